/*
 * Checks add_plan and plan_clearings by writing small JSON town plans to a temporary directory and
 * comparing the resulting geometry, or the error text, with values worked out by hand. Most tests
 * start from minimal_plan, change a few keys, store the document through Plan::put and build it
 * with Plan::add, which runs inside a fake host that supplies the terrain. Successful builds are
 * read back from the venue's vertices, solids and collision. Expected heights are sampled from the
 * same fake terrain, so they follow its slope and curvature. The last test builds the packaged
 * plan together with its neighbouring districts, in the order their heights depend on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "fake_host.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform.h"
#include "terrain.h"
#include "world/asset.h"
#include "world/civic_buildings.h"
#include "world/laboratory.h"
#include "world/monastery.h"
#include "world/plan.h"
#include "world/plan_geometry.h"
#include "world/waterpark.h"

namespace vandrels {
namespace {

using testing::FakeHost;
using testing::TempDir;

constexpr double R = PLANET_RADIUS;
// The town's origin is the point of the sphere on the +y axis, so plan x and z are horizontal
// offsets and y is up.
const Vec3 ORIGIN{0, R, 0};
// Triangles that add_plan adds even when a plan has no sites and no roads. The count is the same
// in the drawn mesh and in the collision, so a change to the main street changes the totals in
// several tests.
constexpr std::size_t MAIN_STREET_TRIANGLES = 138;

// Sets or clears the spatial-order switch for one scope.
struct Switch : testing::ScopedEnvironment {
    // A null value clears the variable. The object must exist before add_plan runs and stay alive
    // until it returns.
    explicit Switch(const char *value) : ScopedEnvironment(plan::SPATIAL_ORDER_SWITCH, value) {}
};

// The result is dereferenced without a check, so the text handed in must be valid JSON.
// Deliberately broken JSON is written straight to the asset instead.
json::JsonValue parse(const std::string &text) { return *json::parse(text); }

// Repeats one vertex record of seven numbers n times. The record is parsed once and copied, which
// matters for the cases with 90000 entries. A list that should pass the mesh check needs n
// divisible by three.
json::JsonValue records(std::size_t n, const char *record = "[0,0,0,1,1,1,0]") {
    json::Array a;
    a.reserve(n);
    const json::JsonValue r = parse(record);
    for (std::size_t i = 0; i < n; ++i) a.push_back(r);
    return a;
}

// A valid site with one triangle and one solid. The solid is a 2 m cube centred at y = 1, so its
// underside lies at the site's anchor height. The triangle's three corners coincide, which is
// enough for counting.
json::JsonValue site(double x, double z, double w, double d) {
    json::Object s;
    s.set("center", json::Array{x, 0.0, z});
    s.set("size", json::Array{w, d});
    s.set("vertices", records(3));
    s.set("solids", parse(R"([{"center":[0,1,0],"size":[2,2,2]}])"));
    return s;
}

// The controls are given as JSON text, so a case can pass malformed points such as [[1]] as easily
// as good ones.
json::JsonValue road(const char *from, const char *to, double width = 8, const char *controls = "[]") {
    json::Object r;
    r.set("from", from);
    r.set("to", to);
    r.set("width", width);
    r.set("controls", parse(controls));
    return r;
}

// One site and one road between two nodes well away from it.
json::Object minimal_plan() {
    // The road refers to nodes a and b by name. An edit that replaces the nodes must keep both
    // names or replace the roads too, or the build stops at an unknown road end instead of the
    // rule being tested.
    json::Object o;
    o.set("schema_version", 1);
    o.set("sites", json::Array{site(50, 50, 12, 8)});
    o.set("nodes", parse(R"({"a": [0, -100], "b": [0, -20]})"));
    o.set("roads", json::Array{road("a", "b")});
    return o;
}

// One build environment: a directory for the plan, a host for the terrain and a venue that
// collects the output. A build adds to what the venue already holds, so tests that count geometry
// use a fresh Plan for each build.
struct Plan {
    TempDir dir;
    FakeHost host;
    Venue venue;
    // Collision is stored in the park, so one must exist before building for height_at and the
    // collision counts to have anything to read.
    Plan() { venue.park.emplace(); }
    void put(const json::Object &doc) const { dir.write(plan::ASSET, json::to_string(json::JsonValue(doc))); }
    // The build asks for terrain, so it has to run inside the host. The street argument is the
    // level that a node called "town" takes.
    Result<void> add(double street = 0) {
        return host.run([&] { return add_plan(venue, dir.path, ORIGIN, street); });
    }
    // Asks the host for the ground height exactly as the build does, then removes the recorded
    // call. Without the removal, a test that counts terrain calls would also count its own probes.
    double ground_at(double x, double z) {
        double g = host.run([&] { return ground(ORIGIN, x, z); });
        host.calls.pop_back();
        return g;
    }
    // The top of a site: 0.4 above the highest of its 13 × 13 samples.
    double site_top(double cx, double cz, double w, double d) {
        // Must use the same grid as the build, 12 intervals along each side with both edges
        // included, because some results are compared with exact equality. Starting at -1e300 lets
        // ground below zero win.
        double hi = -1e300;
        for (int i = 0; i <= 12; ++i)
            for (int j = 0; j <= 12; ++j) hi = std::max(hi, ground_at(cx + w * (i / 12.0 - 0.5), cz + d * (j / 12.0 - 0.5)));
        return hi + 0.4;
    }
    // The height of the plan's collision at an exact corner point: road
    // surfaces along an axis put their corners at the node heights.
    std::optional<double> height_at(double x, double z) const {
        // Compares x and z without a tolerance and returns the first match, so callers must give
        // the very coordinates the build computes. An empty result means no collision corner lies
        // there. The park must be present.
        const std::vector<double> &c = venue.park->collision;
        for (std::size_t i = 0; i < c.size(); i += 3)
            if (c[i] == x && c[i + 2] == z) return c[i + 1];
        return std::nullopt;
    }
};

TEST(Plan, EveryRuleAndItsMessage) {
    using Edit = std::function<void(json::Object &)>;
    // The helpers return closures that outlive the call, so they capture their arguments by value.
    auto set = [](const char *key, json::JsonValue value) { return Edit([=](json::Object &o) { o.set(key, value); }); };
    // Replaces one key of an otherwise valid site. Passing nullptr stores a JSON null, and the
    // cases named "missing" that use it rely on null being refused like an absent value.
    auto site_with = [](const char *key, json::JsonValue value) {
        return Edit([=](json::Object &o) {
            json::Object s = *site(50, 50, 12, 8).as_object();
            s.set(key, value);
            o.set("sites", json::Array{s});
        });
    };
    auto sites = [](std::size_t n) {
        return Edit([=](json::Object &o) { o.set("sites", json::Array(n, site(50, 50, 12, 8))); });
    };
    auto roads = [](json::Array list) { return Edit([=](json::Object &o) { o.set("roads", list); }); };
    auto nodes = [](const char *text) { return Edit([=](json::Object &o) { o.set("nodes", parse(text)); }); };
    auto solids = [](std::size_t n, const char *size) {
        json::Array a(n, parse(std::string(R"({"center":[0,0,0],"size":)") + size + "}"));
        return a;
    };
    // The error is a prefix, because some messages continue with details from the JSON reader.
    struct Case {
        const char *name;
        Edit edit;
        std::string error;  // empty: builds; otherwise the error's start
    };
    // Limits come in pairs, the last accepted value and the first refused one, such as 64 and 65
    // sites. The 90003 vertices are still divisible by three, so that case hits the size limit,
    // while 4 vertices hits the rule of whole triangles.
    const Case cases[] = {
        {"version 1", set("schema_version", 1), ""},
        {"version 1.0", set("schema_version", 1.0), "unsupported town plan"},
        {"version missing", [](json::Object &o) { o.erase("schema_version"); }, "unsupported town plan"},
        {"no sites", set("sites", json::Array{}), ""},
        {"64 sites", sites(64), ""},
        {"65 sites", sites(65), "bounded town sites required"},
        {"sites not an array", set("sites", json::Object{}), "bounded town sites required"},
        {"centre missing", site_with("center", nullptr), "audio vector: "},
        {"width 300", site_with("size", json::Array{300, 8}), ""},
        {"width 300.0001", site_with("size", json::Array{300.0001, 8}), "site width"},
        {"width 0", site_with("size", json::Array{0, 8}), "site width"},
        {"width text", site_with("size", json::Array{"12", 8}), "site width"},
        {"depth missing", site_with("size", json::Array{12}), "site depth"},
        {"depth -1", site_with("size", json::Array{12, -1}), "site depth"},
        {"no vertices", site_with("vertices", json::Array{}), ""},
        {"90000 vertices", site_with("vertices", records(90000)), ""},
        {"90003 vertices", site_with("vertices", records(90003)), "invalid plan mesh"},
        {"4 vertices", site_with("vertices", records(4)), "invalid plan mesh"},
        {"vertex beyond float range", site_with("vertices", records(3, "[1e39,0,0,1,1,1,0]")), "invalid plan mesh"},
        {"vertices missing", site_with("vertices", nullptr), "invalid type: null"},
        {"short vertex", site_with("vertices", records(3, "[0,0,0,1,1,1]")), "invalid length 6"},
        {"solids missing", site_with("solids", nullptr), "site solids"},
        {"2047 solids", site_with("solids", solids(2047, "[1,1,1]")), ""},
        {"2048 solids", site_with("solids", solids(2048, "[1,1,1]")), "site solids"},
        {"solid of 300", site_with("solids", solids(1, "[300,300,300]")), ""},
        {"solid of 300.5", site_with("solids", solids(1, "[1,300.5,1]")), "invalid plan solid"},
        {"flat solid", site_with("solids", solids(1, "[1,0,1]")), "invalid plan solid"},
        {"solid without centre", site_with("solids", parse(R"([{"size":[1,1,1]}])")), "audio vector: "},
        {"nodes not an object", set("nodes", json::Array{}), "road graph nodes"},
        {"site checked before nodes", [](json::Object &o) {
             // Both the nodes and the site are wrong here, so the message shows which is examined
             // first.
             o.set("nodes", 5);
             o.set("sites", json::Array{site(0, 0, 0, 1)});
         }, "site width"},
        {"node x missing", nodes(R"({"a": [], "b": [0, 0]})"), "road node x"},
        {"node z text", nodes(R"({"a": [0, "0"], "b": [0, 0]})"), "road node z"},
        {"node at 1400", nodes(R"({"a": [1400, -1400], "b": [0, -20]})"), ""},
        {"node at 1400.5", nodes(R"({"a": [1400.5, 0], "b": [0, -20]})"), "road node bounds"},
        {"node at z -1400.5", nodes(R"({"a": [0, -1400.5], "b": [0, -20]})"), "road node bounds"},
        {"roads not an array", set("roads", json::Object{}), "road graph"},
        {"no roads", roads({}), ""},
        {"from not text", roads({parse(R"({"from": 1, "to": "b", "controls": [], "width": 8})")}), "road from"},
        {"to missing", roads({parse(R"({"from": "a", "controls": [], "width": 8})")}), "road to"},
        {"unknown start", roads({road("x", "b")}), "unknown road start"},
        {"unknown end", roads({road("a", "x")}), "unknown road end"},
        {"controls missing", roads({parse(R"({"from": "a", "to": "b", "width": 8})")}), "controls"},
        {"control x text", roads({road("a", "b", 8, R"([["1", 0]])")}), "curve x"},
        {"control without z", roads({road("a", "b", 8, "[[1]]")}), "curve z"},
        {"width 4", roads({road("a", "b", 4)}), ""},
        {"width 16", roads({road("a", "b", 16)}), ""},
        {"width 3.99", roads({road("a", "b", 3.99)}), "road width"},
        {"width 16.01", roads({road("a", "b", 16.01)}), "road width"},
        {"width missing", roads({parse(R"({"from": "a", "to": "b", "controls": []})")}), "road width"},
        // A road that stays on one spot is not drawn, so its width is never
        // read; its control list still is.
        {"coincident ends, no width", roads({parse(R"({"from": "a", "to": "a", "controls": []})")}), ""},
        {"coincident ends, no controls", roads({parse(R"({"from": "a", "to": "a"})")}), "controls"},
        // The solver reads every road before any width is checked.
        {"solver faults first", roads({road("a", "b", 1), road("x", "b")}), "unknown road start"},
        {"127 roads", roads(json::Array(127, road("a", "b"))), ""},
        {"128 roads", roads(json::Array(128, road("a", "b"))), "road graph"},
    };
    // Each case gets its own document and its own Plan, so neither an edit nor the geometry of an
    // earlier case can affect the next one.
    for (const Case &c : cases) {
        json::Object doc = minimal_plan();
        c.edit(doc);
        Plan p;
        p.put(doc);
        auto ok = p.add();
        if (c.error.empty()) {
            EXPECT_TRUE(ok) << c.name << ": " << ok.error();
        } else {
            ASSERT_FALSE(ok) << c.name;
            EXPECT_TRUE(ok.error().starts_with(c.error)) << c.name << ": " << ok.error();
            // "road graph" is also the start of "road graph nodes", so the prefix test alone could
            // not tell the two apart. These cases need the whole text to match.
            if (c.error == "road graph") {
                EXPECT_EQ(ok.error(), "road graph") << c.name;
            }
        }
    }
}

TEST(Plan, ReaderMessages) {
    Plan p;
    // Nothing has been written yet, so this build meets an absent file and the message must begin
    // with the asset's path.
    auto missing = p.add();
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("Procedures/Assets/Town/plan.json: ")) << missing.error();
    // An object that is opened and not closed makes the parser fail, and the message must give the
    // position.
    p.dir.write(plan::ASSET, "{");
    auto broken = p.add();
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().find("line 1 column"), std::string::npos) << broken.error();
}

// The 128-road plan: the solver still asks the terrain under every road
// before the mesh stage refuses the list.
TEST(Plan, TooManyRoadsFailAfterTheSolver) {
    json::Object doc = minimal_plan();
    // Without sites, the terrain calls come from the roads alone and can be counted exactly.
    doc.set("sites", json::Array{});
    doc.set("roads", json::Array(128, road("a", "b")));
    Plan p;
    p.put(doc);
    auto ok = p.add();
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error(), "road graph");
    // The sample count depends on the curve's end points, so they are lifted 0.3 above the ground
    // as the build does. All 128 roads are identical, which lets one curve stand for them all.
    const std::size_t samples =
        plan::curve(std::vector<Vec3>{{0, p.ground_at(0, -100) + 0.3, -100}, {0, p.ground_at(0, -20) + 0.3, -20}}).size();
    // two node probes, then one pass over every road (flat: nothing moves)
    EXPECT_EQ(p.host.calls.size(), 2 + 128 * samples);
}

TEST(Plan, SitesStandOnTheirHighestGround) {
    Plan p;
    // A plane rising 5 cm per metre along x and falling 2 cm per metre along z. Over the site, the
    // terrain value is highest at (56, 46), 2.80 - 0.92 = 1.88, and lowest at (44, 54), 2.20 -
    // 1.08 = 1.12. The highest and lowest samples therefore differ, and the platform must use
    // both.
    p.host.terrain = [](const Vec3 &d) { return 0.05 * (d.x / d.y * R) - 0.02 * (d.z / d.y * R); };
    json::Object doc = minimal_plan();
    doc.set("roads", json::Array{});
    doc.set("nodes", json::Object{});
    p.put(doc);
    // Keeps triangles in the order they were added. The vertex offset used further down only finds
    // the site's mesh in that order.
    Switch off("0");
    ASSERT_TRUE(p.add());
    double lo = 1e300, hi = -1e300;
    for (int i = 0; i <= 12; ++i)
        for (int j = 0; j <= 12; ++j) {
            // Repeats the build's 13 by 13 grid, this time keeping the lowest sample as well,
            // since the platform's underside depends on it.
            double g = p.ground_at(50 + 12 * (i / 12.0 - 0.5), 50 + 8 * (j / 12.0 - 0.5));
            lo = std::min(lo, g);
            hi = std::max(hi, g);
        }
    const double top = hi + 0.4;
    // One solid is the platform made by the build, the other is the site's own cube. The platform
    // comes first.
    ASSERT_EQ(p.venue.solids.size(), 2u);
    const Solid &platform = p.venue.solids[0];
    EXPECT_NEAR(platform.center.y + platform.size.y / 2, top - 0.04, 1e-9);
    // The box reaches 1 m below the lowest sample, so no gap opens under the downhill side of the
    // site.
    EXPECT_NEAR(platform.center.y - platform.size.y / 2, lo - 1, 1e-9);
    EXPECT_EQ(p.venue.solids[1].center, (Vec3{50, 1 + top, 50})) << "solids move by the anchor";
    EXPECT_EQ(p.venue.solids[1].yaw, 0);
    // The site's own mesh follows the platform box and its four skirts.
    const float *v = p.venue.vertices.data() + (36 + 24) * VERTEX_FLOATS;
    // The site's vertices are stored at the origin, so the first one lands on the anchor itself: x
    // = 50 and y = top. Its red value of 1 confirms that this is the site's mesh and not the
    // platform.
    EXPECT_EQ(v[0], 0.0f + 50.0f);
    EXPECT_EQ(v[1], 0.0f + static_cast<float>(top));
    EXPECT_EQ(v[3], 1.0f);
    // No roads: the main street and no driveway.
    EXPECT_EQ(p.venue.triangle_count(), 12 + 8 + 1 + MAIN_STREET_TRIANGLES);
    // Nine doubles make one collision triangle. Only 8 triangles are added to those of the main
    // street, because the platform is already a solid and the site's own triangle is for drawing
    // only.
    EXPECT_EQ(p.venue.park->collision.size(), (8 + MAIN_STREET_TRIANGLES) * 9);
}

// Node heights before and after the solver, seen at the road ends: a road
// along the z axis has a surface corner at (±width/2, node y, node z).
TEST(Plan, NodeHeights) {
    // Takes the Plan from the caller, so terrain, ramps and solids can be set up before the build
    // and the heights read after it.
    auto build = [](Plan &p, const char *nodes, json::Array roads, json::Array sites, double street) {
        json::Object doc = minimal_plan();
        doc.set("nodes", parse(nodes));
        doc.set("roads", roads);
        doc.set("sites", sites);
        p.put(doc);
        auto ok = p.add(street);
        EXPECT_TRUE(ok) << ok.error();
    };
    {
        // The "town" node stays at the street level above any terrain; the
        // hill under the other end does not lift it.
        Plan p;
        // Ground 30 m high beyond z = -50 and level elsewhere, so the two ends of the road want
        // very different heights.
        p.host.terrain = [](const Vec3 &d) { return d.z / d.y * R < -50 ? 30.0 : 0.0; };
        build(p, R"({"town": [0, 0], "b": [0, -100]})", {road("town", "b")}, {}, 2);
        // The road is 8 m wide and runs along z, so its corners lie at x = 4 and x = -4. The town
        // end is the street level of 2 plus 0.025, with no terrain in it.
        EXPECT_EQ(p.height_at(4, 0), 2 + 0.025);
        EXPECT_EQ(p.height_at(4, -100), p.ground_at(0, -100) + 0.3);
    }
    {
        // 100 m from a node 20 m higher: the low end rises to 10 m below it.
        Plan p;
        // The town end is fixed at 20.025 while the other end starts about 0.3 above flat ground.
        // The solver closes the gap by raising the free end to 10.025, a mean grade of 10 % over
        // 100 m.
        build(p, R"({"town": [0, 0], "b": [0, -100]})", {road("town", "b")}, {}, 20);
        const double low = *p.height_at(4, -100);
        EXPECT_NEAR(low, 20.025 - 10, 1e-9);
        // and the road's grade never exceeds 12 % between samples
        std::vector<std::pair<double, double>> edge;
        const std::vector<double> &c = p.venue.park->collision;
        // Collects the corners along one edge of the road. A corner shared by neighbouring
        // triangles appears more than once. Once sorted, such copies are adjacent with equal z, so
        // the grade test also requires their heights to agree within 1e-9.
        for (std::size_t i = 0; i < c.size(); i += 3)
            if (c[i] == 4 && c[i + 2] >= -100 && c[i + 2] <= 0) edge.push_back({c[i + 2], c[i + 1]});
        std::sort(edge.begin(), edge.end());
        // Guards the loop below, which would pass without checking anything if the filter found no
        // corners.
        ASSERT_GT(edge.size(), 10u);
        for (std::size_t k = 1; k < edge.size(); ++k)
            EXPECT_LE(std::abs(edge[k].second - edge[k - 1].second), 0.12 * (edge[k].first - edge[k - 1].first) + 1e-9);
    }
    {
        // A node 3 m beside a site starts at the site's top; one 5 m away
        // stays on the ground. Coincident nodes share the higher height.
        Plan p;
        // The site's edge is at x = 56, so near is 3.995 m away and twin 4.002 m, one on each side
        // of the margin. The two are 7 mm apart, which counts as coincident. The node far lies
        // well clear of the site in z.
        build(p, R"({"near": [59.995, 50], "far": [61, 20], "twin": [60.002, 50], "x1": [59.995, 0], "x2": [61, -30], "x3": [130, 50]})",
              {road("near", "x1"), road("far", "x2"), road("twin", "x3")}, {site(50, 50, 12, 8)}, 0);
        const double top = p.site_top(50, 50, 12, 8);
        // A node beside a site takes the site's top exactly, without the 0.3 that nodes on open
        // ground receive.
        EXPECT_EQ(p.height_at(63.995, 50), top);
        EXPECT_EQ(p.height_at(65, 20), p.ground_at(61, 20) + 0.3);
        // twin, just outside the site's margin, shares near's height; its
        // road runs along +x, so its start corner is (twin.x, y, 50 + 4).
        EXPECT_EQ(p.height_at(60.002, 54), top);
    }
    {
        // The "park" node stands on the highest ramp over it; "wren" on the
        // large civic solid's top.
        Plan p;
        // The first ramp falls from 10 at z = -150 to 4 at z = -90, so at z = -120 it is 7 high.
        // The second is level at 2 and also covers the node, so the higher one has to be chosen.
        p.venue.ramps.push_back({-3.8, 3.8, -150, -90, 10, 4});
        p.venue.ramps.push_back({-1, 1, -130, -110, 2, 2});
        // The top is 3 + 10 / 2 = 8. The second solid has the same footprint size and a higher top
        // at 35, but its centre is 0.2 m off, so it must not be taken.
        p.venue.solids.push_back({{125, 3, 20}, {96, 10, 40}, 0});
        p.venue.solids.push_back({{125.2, 30, 20}, {96, 10, 40}, 0});  // off centre
        build(p, R"({"park": [0, -120], "wren": [125, 20], "a": [0, -30], "b": [125, -60]})",
              {road("park", "a"), road("wren", "b")}, {}, 0);
        EXPECT_EQ(p.height_at(4, -120), 10 + (-120 - -150) * (4 - 10) / 60.0);
        EXPECT_EQ(p.height_at(129, 20), 8.0);
    }
}

TEST(Plan, DrivewaysJoinTheNearestRoadSample) {
    // A road along z = 0 from x = −50 to 100, and three sites: a narrow one
    // entered at its front, a wide one entered from its nearest edge, and a
    // narrow one straddling the road that must reach past itself.
    json::Object doc = minimal_plan();
    // The samples are rebuilt below from the same two ends and heights, because a driveway has to
    // end on a sample and not just anywhere along the road.
    doc.set("nodes", parse(R"({"w": [-50, 0], "e": [100, 0]})"));
    doc.set("roads", json::Array{road("w", "e")});
    doc.set("sites", json::Array{site(20, 30, 10, 8), site(-10, 40, 40, 20), site(60, 0, 10, 6)});
    Plan p;
    p.put(doc);
    ASSERT_TRUE(p.add());
    const std::vector<Vec3> samples =
        plan::curve(std::vector<Vec3>{{-50, p.ground_at(-50, 0) + 0.3, 0}, {100, p.ground_at(100, 0) + 0.3, 0}});
    const double top = p.ground_at(0, 0) + 0.4;  // within the planet's curvature
    // Finds the closest allowed sample by horizontal distance, keeping the earlier one on a tie.
    // At least one sample must be allowed, since the result is dereferenced.
    auto nearest = [&](double x, double z, auto &&allowed) {
        const Vec3 *best = nullptr;
        for (const Vec3 &s : samples)
            if (allowed(s) && (!best || std::hypot(s.x - x, s.z - z) < std::hypot(best->x - x, best->z - z))) best = &s;
        return *best;
    };
    // The last 3 × 6 collision triangles are the driveways (no ramps, no rows).
    const std::vector<double> &c = p.venue.park->collision;
    auto driveway = [&](int k) {
        // Each driveway is 6 triangles of 9 doubles, 54 in all, so driveway 0 starts 162 from the
        // end and driveway 2 starts 54 from it. Anything that adds collision after the driveways
        // would shift these offsets.
        const double *t = c.data() + c.size() - (3 - k) * 54;
        // The first two corners form the edge at the site, and the last two corners of the second
        // triangle form the edge at the road. Their midpoints are the ends of the centre line,
        // whatever the driveway's width.
        Vec3 a{(t[0] + t[3]) / 2, (t[1] + t[4]) / 2, (t[2] + t[5]) / 2};
        Vec3 b{(t[12] + t[15]) / 2, (t[13] + t[16]) / 2, (t[14] + t[17]) / 2};
        return std::pair{a, b};
    };
    auto any = [](const Vec3 &) { return true; };
    {
        auto [a, b] = driveway(0);
        // The site is 8 deep and centred at z = 30, so its front is at z = 26 and the driveway
        // starts at the middle of it.
        Vec3 q = nearest(20, 26, any);
        EXPECT_NEAR(a.x, 20, 1e-9);
        EXPECT_NEAR(a.y, top, 1e-3);
        EXPECT_NEAR(a.z, 26, 1e-9);
        EXPECT_NEAR(b.x, q.x, 1e-9);
        EXPECT_NEAR(b.z, q.z, 1e-9);
    }
    {
        auto [a, b] = driveway(1);
        Vec3 q = nearest(-10, 40, any);
        EXPECT_NEAR(a.x, q.x, 1e-9) << "the wide site's edge point opposite the sample";
        // The front is at 40 - 20 / 2 = 30. The entry moves along it to the sample's x, so this
        // driveway runs straight along z.
        EXPECT_NEAR(a.z, 30, 1e-9);
        EXPECT_NEAR(b.x, q.x, 1e-9);
    }
    {
        auto [a, b] = driveway(2);
        // The site covers x from 55 to 65 and the road passes through it. Samples within half its
        // width plus 0.1 of the centre are left out, or the driveway would end underneath the
        // site.
        Vec3 q = nearest(60, -3, [](const Vec3 &s) { return std::abs(s.x - 60) > 5.1; });
        EXPECT_NEAR(a.z, -3, 1e-9);
        EXPECT_NEAR(b.x, q.x, 1e-9);
        EXPECT_GT(std::abs(b.x - 60), 5.1);
    }
}

TEST(Plan, SpatialOrderSwitch) {
    struct Case {
        const char *value;
        bool sorted;
    };
    // Only the exact text "0" turns sorting off. An unset variable and even the word "false" leave
    // it on.
    const Case cases[] = {{"0", false}, {nullptr, true}, {"1", true}, {"false", true}};
    for (const Case &c : cases) {
        Switch s(c.value);
        Plan p;
        // A seed triangle far out in +x, +y, +z: last once sorted.
        p.venue.triangle({1000, 1000, 1000}, {1001, 1000, 1000}, {1000, 1000, 1001}, Rgb{0.5f, 0.5f, 0.5f}, false);
        p.put(minimal_plan());
        ASSERT_TRUE(p.add());
        const std::vector<float> &v = p.venue.vertices;
        // The seed was added before the build, so without sorting its first vertex is still at the
        // start of the buffer.
        const bool first = v[0] == 1000.0f && v[1] == 1000.0f;
        // A triangle is 3 vertices of 7 floats, so the last one begins 21 floats from the end,
        // with its x there and its y just after.
        const bool last = v[v.size() - 21] == 1000.0f && v[v.size() - 20] == 1000.0f;
        EXPECT_EQ(first, !c.sorted) << (c.value ? c.value : "unset");
        EXPECT_EQ(last, c.sorted) << (c.value ? c.value : "unset");
    }
}

TEST(Plan, Budget) {
    json::Object doc = minimal_plan();
    doc.set("sites", json::Array{});
    doc.set("roads", json::Array{});
    for (std::size_t extra : {0, 1}) {
        Plan p;
        p.put(doc);
        // Fills the venue so that the main street alone reaches the limit exactly, or goes one
        // triangle past it. Triangles with all corners at zero still count.
        p.venue.vertices.assign((MAX_TRIANGLES - MAIN_STREET_TRIANGLES + extra) * 3 * VERTEX_FLOATS, 0.0f);
        auto ok = p.add();
        if (extra == 0) {
            EXPECT_TRUE(ok) << ok.error();
            EXPECT_EQ(p.venue.triangle_count(), MAX_TRIANGLES);
        } else {
            ASSERT_FALSE(ok);
            // The message carries the total reached, which is one more than the limit of 262144.
            EXPECT_EQ(ok.error(), "planned town exceeds venue budget: 262145");
        }
    }
    // Without a park the plan's collision is dropped, not an error.
    Plan p;
    // With no park there is nowhere to store collision, yet the build must still succeed.
    p.venue.park.reset();
    p.put(doc);
    EXPECT_TRUE(p.add());
}

TEST(Plan, Clearings) {
    TempDir dir;
    json::Object doc = minimal_plan();
    doc.set("schema_version", 1.0);  // not checked here
    doc.set("sites", json::Array{site(100, 50, 40, 20)});
    doc.set("roads", json::Array{road("a", "b", 8, "[[10, -60]]")});
    dir.write(plan::ASSET, json::to_string(json::JsonValue(doc)));
    // Called without a host, because the clearings come from the plan alone and ask for no
    // terrain.
    auto c = plan_clearings(dir.path);
    ASSERT_TRUE(c) << c.error();
    // ceil(40/16) = 3 by ceil(20/16) = 2 intervals: 4 × 3 points, radius 14.
    const std::vector<Vec3> samples = plan::curve(std::vector<Vec3>{{0, 0, -100}, {10, 0, -60}, {0, 0, -20}});
    // Every third road sample gives a clearing, starting with the first. Rounding up through (n +
    // 2) / 3 counts a last, incomplete group: 7 samples would give 3, at 0, 3 and 6.
    ASSERT_EQ(c->size(), 12 + (samples.size() + 2) / 3);
    EXPECT_EQ((*c)[0].position, (Vec3{80, R, 40}));
    // The z index runs fastest. The site spans x from 80 to 120 and z from 40 to 60, so the second
    // point moves 10 m in z and the twelfth is the far corner.
    EXPECT_EQ((*c)[1].position, (Vec3{80, R, 50}));
    EXPECT_EQ((*c)[11].position, (Vec3{120, R, 60}));
    EXPECT_EQ((*c)[11].radius, 14);
    EXPECT_EQ((*c)[12].position, (Vec3{0, R, -100}));
    EXPECT_EQ((*c)[13].position, (Vec3{samples[3].x, R, samples[3].z}));
    EXPECT_EQ((*c)[12].radius, 12);

    using Edit = std::function<void(json::Object &)>;
    auto roads = [](const char *text) { return Edit([=](json::Object &o) { o.set("roads", parse(text)); }); };
    struct Case {
        const char *name;
        Edit edit;
        std::string error;
    };
    // The names in these messages differ from those of the build. An unknown node is reported as
    // "node x", since its absence only shows when the coordinate is read.
    const Case cases[] = {
        {"sites missing", [](json::Object &o) { o.erase("sites"); }, "plan sites"},
        {"width text", [](json::Object &o) { o.set("sites", parse(R"([{"center":[0,0,0],"size":["1",1]}])")); }, "site width"},
        {"depth missing", [](json::Object &o) { o.set("sites", parse(R"([{"center":[0,0,0],"size":[1]}])")); }, "site depth"},
        // A width the build refuses would divide the grid by zero.
        {"width 0", [](json::Object &o) { o.set("sites", parse(R"([{"center":[0,0,0],"size":[0,1]}])")); }, "site width"},
        {"centre missing", [](json::Object &o) { o.set("sites", parse(R"([{"size":[1,1]}])")); }, "audio vector: "},
        {"roads missing", [](json::Object &o) { o.erase("roads"); }, "plan roads"},
        {"from missing", roads(R"([{"to":"b","controls":[]}])"), "node key"},
        {"unknown node", roads(R"([{"from":"q","to":"b","controls":[]}])"), "node x"},
        {"node without z", [](json::Object &o) { o.set("nodes", parse(R"({"a":[0],"b":[0,0]})")); }, "node z"},
        {"nodes missing", [](json::Object &o) { o.erase("nodes"); }, "node x"},
        {"controls missing", roads(R"([{"from":"a","to":"b"}])"), "controls"},
        {"control x", roads(R"([{"from":"a","to":"b","controls":[[null,0]]}])"), "x"},
        {"control z", roads(R"([{"from":"a","to":"b","controls":[[0]]}])"), "z"},
    };
    for (const Case &k : cases) {
        json::Object d = minimal_plan();
        k.edit(d);
        dir.write(plan::ASSET, json::to_string(json::JsonValue(d)));
        auto r = plan_clearings(dir.path);
        ASSERT_FALSE(r) << k.name;
        // Short messages such as "x" must match in full, because as prefixes they would accept too
        // much. Only an expected text ending in a colon and a space is matched as a prefix, with
        // the reader's own detail after it.
        EXPECT_TRUE(r.error() == k.error || (k.error.ends_with(": ") && r.error().starts_with(k.error)))
            << k.name << ": " << r.error();
    }
    auto missing = plan_clearings(dir.path / "nowhere");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("Procedures/Assets/Town/plan.json: "));
}

// The packaged plan between the packaged districts: it builds on flat and on
// sloping ground, its roads reach the laboratory's and the zoo's fronts and
// the monastery's lane, and it stays inside its share of the budget.
TEST(Plan, PackagedPlanServesTheLaboratoryZooAndMonastery) {
    const std::filesystem::path assets = std::filesystem::path(VANDRELS_PACKAGE_DIR) / "Assets";
    const std::function<double(const Vec3 &)> terrains[] = {
        [](const Vec3 &) { return 0.0; },
        [](const Vec3 &d) { return 0.03 * (d.x / d.y * R) - 0.02 * (d.z / d.y * R); },
    };
    for (const auto &terrain : terrains) {
        FakeHost host;
        host.terrain = terrain;
        Venue venue;
        Result<std::vector<Clearing>> clearings;
        // The order matters: the civic buildings return the street level that add_plan needs, and
        // both they and the water park are placed from the same offset. The first failure ends the
        // chain and its message is reported below.
        auto built = host.run([&]() -> Result<void> {
            const Vec3 offset = waterpark::site_offset(ORIGIN);
            if (auto ok = add_waterpark(venue, assets, offset, offset.y - 11, ORIGIN); !ok) return ok;
            auto street = add_civic_buildings(venue, assets, ORIGIN, offset.y - 11);
            if (!street) return fail(street.error());
            // Taken after the water park and the civic buildings, so the limit of 60000 applies to
            // what the plan adds by itself.
            const std::size_t before = venue.triangle_count();
            if (auto ok = add_plan(venue, assets, ORIGIN, *street, &clearings); !ok) return ok;
            EXPECT_LE(venue.triangle_count() - before, 60000u);
            if (auto ok = add_laboratory(venue, assets, ORIGIN); !ok) return ok;
            return add_monastery(venue, ORIGIN);
        });
        ASSERT_TRUE(built) << built.error();
        // The build's clearings come from its own reading of the plan, its
        // meshes packed; the file read again without them gives the same.
        auto again = plan_clearings(assets);
        // Both results must hold a list before either is dereferenced, and the sizes must agree
        // before the two are indexed together.
        ASSERT_TRUE(clearings && again);
        ASSERT_EQ(clearings->size(), again->size());
        for (std::size_t i = 0; i < again->size(); ++i) {
            EXPECT_EQ((*clearings)[i].position, (*again)[i].position);
            EXPECT_EQ((*clearings)[i].radius, (*again)[i].radius);
        }
        // Asphalt close to both front edges and inside the lane window.
        double lab = 1e300, zoo = 1e300;
        bool lane = false;
        const std::vector<float> &v = venue.vertices;
        for (std::size_t i = 0; i + 21 <= v.size(); i += 21) {
            // Asphalt is recognised by the red and green of a triangle's first vertex. The small
            // tolerance absorbs float rounding.
            if (!(std::abs(v[i + 3] - 0.105f) < 0.001f && std::abs(v[i + 4] - 0.12f) < 0.001f)) continue;
            // The centre of the triangle is the mean of its three corners, 7 floats apart, summed
            // in double.
            const double x = (double(v[i]) + v[i + 7] + v[i + 14]) / 3, z = (double(v[i + 2]) + v[i + 9] + v[i + 16]) / 3;
            // Adding 187 measures from z = -187, so the target is (205, -187). The zoo's target is
            // (280, -192) in the same way. One asphalt triangle centred within 6 m of each is
            // enough.
            lab = std::min(lab, std::hypot(x - 205, z + 187));
            zoo = std::min(zoo, std::hypot(x - 280, z + 192));
            lane = lane || (x > 190 && x < 215 && z > -480 && z < -440);
        }
        EXPECT_LT(lab, 6);
        EXPECT_LT(zoo, 6);
        EXPECT_TRUE(lane);
        // The monastery is optional in the venue, so its presence is required before its road
        // position is read.
        ASSERT_TRUE(venue.monastery);
        EXPECT_GT(venue.monastery->road.x, 190);
    }
}

}  // namespace
}  // namespace vandrels
