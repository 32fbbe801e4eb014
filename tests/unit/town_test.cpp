/*
 * Checks how a town read from a JSON asset is added to a venue that already has an approach ramp.
 * The town is moved onto a terrace above the surveyed ground, and a staircase is built from the
 * ramp up to it. Each case writes a document into a temporary directory, adjusts the ramps or
 * terrain, and runs add_town under a fake host. Steps are stored ahead of the town's own geometry,
 * so the tests skip them by count. Bad input comes back as an error, while a failed terrain query
 * throws.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "fake_host.h"
#include "json/reader.h"
#include "json/writer.h"
#include "terrain.h"
#include "world/asset.h"
#include "world/plan_geometry.h"
#include "world/town.h"

namespace vandrels {
namespace {

using testing::FakeHost;
using testing::TempDir;

constexpr double R = PLANET_RADIUS;
const Vec3 ORIGIN{0, R, 0};
// The walkway's flat end over z −125, as the waterpark leaves it.
constexpr Ramp APPROACH{-3, 3, -130, -120, 3, 3};

// One triangle whose fourth channel the town must clear, one without area.
json::Object minimal_town() {
    // The second triangle's corners lie on one line, so it has no area: it is still drawn but adds
    // nothing to the acoustic mesh.
    auto doc = json::parse(R"({
      "schema_version": 1,
      "vertices": [[0,0,0,0.5,0.25,0.75,0.7],[1,0,0,0.5,0.25,0.75,0.7],[0,0,1.5,0.5,0.25,0.75,0.7],
                   [0,0,0,1,1,1,0],[1,0,0,1,1,1,0],[2,0,0,1,1,1,0]],
      "solids": [{"center": [1,2,3], "size": [4,5,6]}]
    })");
    return *doc->as_object();
}

// All records are the same point, so the triangles have no area; these lists serve to test counts.
json::JsonValue records(std::size_t n) {
    json::Array a;
    for (std::size_t i = 0; i < n; ++i) a.push_back(*json::parse("[0,0,0,1,1,1,0]"));
    return a;
}

json::JsonValue solids(std::size_t n, const char *size = "[1,1,1]") {
    json::Array a;
    for (std::size_t i = 0; i < n; ++i) a.push_back(*json::parse(std::string(R"({"center":[0,0,0],"size":)") + size + "}"));
    return a;
}

// Holds what one add_town call needs: the asset directory, the host and a venue that starts with
// the flat approach. A test calls put() before add(), unless it is the missing file that it
// checks.
struct Town {
    TempDir dir;
    FakeHost host;
    Venue venue;
    Town() { venue.ramps.push_back(APPROACH); }
    void put(const json::Object &doc) const { dir.write(town::ASSET, json::to_string(json::JsonValue(doc))); }
    Result<void> add() {
        return host.run([&] { return add_town(venue, dir.path, ORIGIN); });
    }
    double ground_at(double x, double z) {
        double g = host.run([&] { return ground(ORIGIN, x, z); });
        // Takes the query just made off the log, so that host.calls keeps counting add_town's
        // queries alone.
        host.calls.pop_back();
        return g;
    }
    std::size_t steps() const {
        std::size_t n = 0;
        // A step is known by its centre at z −125 together with its 5 m depth. The default town
        // solid ends up at z 3 − 125 = −122 and is not counted.
        for (const Solid &s : venue.solids) n += s.center.z == -125 && s.size.z == 5;
        return n;
    }
};

TEST(Town, PlacesTheMeshAndSolidsOnTheTerrace) {
    Town t;
    t.put(minimal_town());
    t.host.terrain = [](const Vec3 &) { return 6.0; };
    ASSERT_TRUE(t.add());
    // The count matches a 2 m grid over the terrace: 56 samples from x 70 to 180 times 51 from z
    // −175 to −75.
    EXPECT_EQ(t.host.calls.size(), 2856u);
    // On an even planet the highest ground of the survey is its corner
    // nearest the pole.
    const double terrace = t.ground_at(70, -75) + 2.5;
    // Steps rise at most 0.12 m and number at least 144. Here the rise is about 8.5 − 3 = 5.5 m,
    // which needs just 46 steps, so the minimum applies.
    const std::size_t n = static_cast<std::size_t>(std::fmax(std::ceil((terrace - 3) / 0.12), 144));
    ASSERT_EQ(t.steps(), n);
    ASSERT_EQ(t.venue.triangle_count(), 12 * n + 2);

    const float *v = t.venue.vertices.data() + 36 * n * VERTEX_FLOATS;
    // Render positions move in 32 bits, so the terrace height is narrowed before it is added. The
    // town's own origin lands at x 125, z −125.
    const float ty = static_cast<float>(terrace);
    EXPECT_EQ(v[0], 125.0f);
    EXPECT_EQ(v[1], 0.0f + ty);
    EXPECT_EQ(v[2], -125.0f);
    // Index 7 is the second vertex's x and 14 + 2 the third vertex's z, so these two also confirm
    // the stride of seven floats.
    EXPECT_EQ(v[7], 1.0f + 125.0f);
    EXPECT_EQ(v[14 + 2], 1.5f + -125.0f);
    EXPECT_EQ(v[3], 0.5f);
    EXPECT_EQ(v[4], 0.25f);
    EXPECT_EQ(v[5], 0.75f);
    for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(v[k * VERTEX_FLOATS + 6], 0.0f) << "fourth channel of vertex " << k;

    // Acoustic: the steps' boxes, then the one town triangle with area, moved
    // in full precision.
    ASSERT_EQ(t.venue.acoustic_triangles.size(), 9 * (12 * n + 1));
    const double *a = t.venue.acoustic_triangles.data() + 9 * 12 * n;
    EXPECT_EQ(a[1], terrace);
    EXPECT_EQ(a[8], 1.5 - 125);

    const Solid &s = t.venue.solids.back();
    EXPECT_EQ(s.center, (Vec3{126, 2 + terrace, -122}));
    EXPECT_EQ(s.size, (Vec3{4, 5, 6}));
    EXPECT_EQ(s.yaw, 0);
}

TEST(Town, StaircaseClimbsFromTheApproachToTheTerrace) {
    Town t;
    t.put(minimal_town());
    // A hill under one sample of the survey (x even, z odd) sets the terrace.
    t.host.terrain = [](const Vec3 &d) { return std::abs(d.x * R - 150) < 0.5 && std::abs(d.z * R + 99) < 0.5 ? 40.0 : 0.0; };
    ASSERT_TRUE(t.add());
    const double terrace = t.ground_at(150, -99) + 2.5;
    const double rise = terrace - 3;
    // The hill puts the terrace near 42.5 m, a rise of about 39.5 m and so 330 steps. That is
    // above the minimum of 144, which is why no minimum appears here.
    const int n = static_cast<int>(std::ceil(rise / 0.12));
    ASSERT_EQ(t.steps(), static_cast<std::size_t>(n));
    const double run = 72.0 / n;
    const Solid &first = t.venue.solids.front(), &last = t.venue.solids[n - 1];
    // The first step begins at the ramp's edge, x 3, and its top is one rise above the approach.
    // The box is 0.3 m thick, so its centre lies 0.15 m below the top.
    EXPECT_EQ(first.center, (Vec3{3 + 0.5 * run, 3 + 1.0 / n * rise - 0.15, -125}));
    // The extra millimetre makes each step slightly longer than its run, so neighbours overlap
    // instead of just touching.
    EXPECT_EQ(first.size, (Vec3{run + 0.001, 0.3, 5}));
    EXPECT_NEAR(last.center.y + 0.15, terrace, 1e-9) << "the last step is flush with the terrace";
    // The 72 m staircase runs from x 3 to x 75, whatever the number of steps.
    EXPECT_NEAR(last.center.x + run / 2, 75, 1e-9);
    EXPECT_EQ(t.venue.vertices[3], town::STAIRCASE.r);
    EXPECT_EQ(t.venue.vertices[5], town::STAIRCASE.b);

    // The steps are what the plan's first bank row selects.
    plan::Collision banks;
    Venue row;
    // Nothing but the solids is copied, so a triangle in row can only come from row_banks
    // accepting one of them.
    row.solids = t.venue.solids;
    t.host.run([&] { plan::row_banks(row, banks, ORIGIN); });
    EXPECT_GT(row.triangle_count(), 0u);
}

TEST(Town, AnApproachAboveTheGroundGivesFlatSteps) {
    Town t;
    t.put(minimal_town());
    t.venue.ramps = {{-3, 3, -130, -120, 10, 20}};  // 15 at z −125
    ASSERT_TRUE(t.add());
    ASSERT_EQ(t.steps(), 144u);
    for (std::size_t i = 0; i < 144; ++i) {
        EXPECT_EQ(t.venue.solids[i].center.y, 15 - 0.15);
        // With 144 steps the run is 72 / 144 = 0.5 m, the longest a step gets.
        EXPECT_EQ(t.venue.solids[i].size.x, 0.5 + 0.001);
    }
    EXPECT_EQ(t.venue.solids.back().center.y, 2 + 15.0) << "the terrace is the approach";
}

TEST(Town, TheHighestCoveringRampIsTheApproach) {
    const std::string NONE = "town requires the existing park approach";
    struct Case {
        std::vector<Ramp> ramps;
        double approach;
        std::string error;
    };
    // The cases fit a probe at x 0, z −125 with inclusive edges: a ramp from x −3 to 0 counts, and
    // one from 1 to 3 does not. Height is interpolated along z before ramps are compared, so in
    // the three-ramp case they stand at 45, 60 and 40, and 60 wins.
    const Case cases[] = {
        {{}, 0, NONE},
        {{{1, 3, -130, -120, 50, 50}}, 0, NONE},
        {{{-3, 3, -124, -100, 50, 50}}, 0, NONE},
        {{{-3, 0, -125, -100, 40, 50}}, 40, ""},
        {{{-3, 3, -130, -125, 40, 50}}, 50, ""},
        {{{-3, 3, -130, -120, 40, 50}, {-5, 5, -126, -124, 60, 60}, {-3, 3, -130, -120, 50, 30}}, 60, ""},
        // A ramp without depth has no height to climb from: it never wins,
        // and alone it leaves a climb without bound.
        {{{-3, 3, -125, -125, 90, 90}, {-3, 3, -130, -120, 40, 40}}, 40, ""},
        {{{-3, 3, -125, -125, 90, 90}}, 0, "town approach exceeds safe step budget"},
    };
    for (const Case &c : cases) {
        Town t;
        t.put(minimal_town());
        t.venue.ramps = c.ramps;
        auto r = t.add();
        if (!c.error.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
            continue;
        }
        ASSERT_TRUE(r) << r.error();
        // Each accepted approach is at least 40 m, well above the ground, so the terrace takes its
        // height and the first step is already level with it.
        EXPECT_EQ(t.venue.solids.front().center.y, c.approach - 0.15) << "no rise: flat steps";
    }
}

TEST(Town, StepBudget) {
    struct Case {
        double rise;
        bool ok;
        std::size_t steps;
    };
    // Dividing by 0.12 and rounding up shows the limits: 245.7 gives 2048 steps, the largest
    // allowed, and 245.8 gives 2049. At the low end 17.2 needs 144, equal to the minimum, and
    // 17.35 needs 145.
    const Case cases[] = {{245.7, true, 2048}, {245.8, false, 0}, {17.2, true, 144}, {17.35, true, 145}};
    for (const Case &c : cases) {
        Town t;
        t.put(minimal_town());
        const double terrace = t.ground_at(70, -75) + 2.5;
        // The ramp is placed below the terrace by the wanted rise. It is flat, so interpolation
        // along it cannot shift that rise.
        const double approach = terrace - c.rise;
        t.venue.ramps = {{-3, 3, -130, -120, approach, approach}};
        auto r = t.add();
        if (!c.ok) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), "town approach exceeds safe step budget");
            EXPECT_EQ(t.venue.vertex_count(), 0u) << "nothing is added before the step check";
            continue;
        }
        ASSERT_TRUE(r) << c.rise << ": " << r.error();
        EXPECT_EQ(t.steps(), c.steps) << c.rise;
    }
}

TEST(Town, EveryRuleAndItsMessage) {
    using Edit = std::function<void(json::Object &)>;
    // The edit captures the value by copy, so it can run later on a fresh document.
    auto set = [](const char *key, json::JsonValue value) {
        return Edit([=](json::Object &o) { o.set(key, value); });
    };
    auto parsed = [](const char *text) { return *json::parse(text); };
    struct Case {
        const char *name;
        Edit edit;
        std::string error;  // empty: builds; otherwise the start of the message
    };
    // Limits are tested from both sides. A version of 1.0 is refused although it equals 1, and
    // 1e39 is a valid double but exceeds the largest float, about 3.4e38. After 90000 records the
    // next whole number of triangles is 90003, so the limit alone rejects it. A solid's size may
    // reach 150 but must be above 0 on each axis, and one bad solid after a good one still fails
    // the whole town.
    const Case cases[] = {
        {"version 1.0", set("schema_version", parsed("1.0")), "unsupported town asset"},
        {"version text", set("schema_version", parsed("\"1\"")), "unsupported town asset"},
        {"version missing", [](json::Object &o) { o.erase("schema_version"); }, "unsupported town asset"},
        {"version -1", set("schema_version", parsed("-1")), "unsupported town asset"},
        {"mesh missing", [](json::Object &o) { o.erase("vertices"); }, "invalid type: null"},
        {"mesh empty", set("vertices", parsed("[]")), "invalid town mesh"},
        {"one record", set("vertices", records(1)), "invalid town mesh"},
        {"record too short", set("vertices", parsed("[[0,0,0,1,1,1]]")), "invalid length 6"},
        {"mesh beyond float range", set("vertices", parsed("[[1e39,0,0,1,1,1,0],[0,0,0,1,1,1,0],[0,0,0,1,1,1,0]]")),
         "invalid town mesh"},
        {"90000 records", set("vertices", records(90000)), ""},
        {"90003 records", set("vertices", records(90003)), "invalid town mesh"},
        {"solids missing", [](json::Object &o) { o.erase("solids"); }, "invalid town solids"},
        {"solids an object", set("solids", parsed("{}")), "invalid town solids"},
        {"no solids", set("solids", solids(0)), ""},
        {"2048 solids", set("solids", solids(2048)), ""},
        {"2049 solids", set("solids", solids(2049)), "invalid town solids"},
        {"size 150", set("solids", solids(1, "[150,150,150]")), ""},
        {"size 150.01", set("solids", solids(1, "[150.01,1,1]")), "invalid town solid dimensions"},
        {"size 0", set("solids", solids(1, "[0,1,1]")), "invalid town solid dimensions"},
        {"size negative z", set("solids", solids(1, "[1,1,-1]")), "invalid town solid dimensions"},
        {"size of two", set("solids", solids(1, "[1,1]")), "audio vector: "},
        {"centre missing", set("solids", parsed(R"([{"size":[1,1,1]}])")), "audio vector: "},
        {"later solid bad", set("solids", parsed(R"([{"center":[0,0,0],"size":[1,1,1]},{"center":[0,0,0],"size":[1,0,1]}])")),
         "invalid town solid dimensions"},
    };
    for (const Case &c : cases) {
        json::Object doc = minimal_town();
        c.edit(doc);
        Town t;
        t.put(doc);
        auto r = t.add();
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.name << ": " << r.error();
        } else {
            ASSERT_FALSE(r) << c.name;
            // Only the start is compared, so a message may go on with further detail, as those
            // beginning with "audio vector: " do.
            EXPECT_TRUE(r.error().starts_with(c.error)) << c.name << ": " << r.error();
        }
    }
}

TEST(Town, ChecksRunInOrder) {
    // A bad mesh is reported before the terrain is asked or a ramp looked
    // for; a missing approach before bad solids.
    {
        Town t;
        json::Object doc = minimal_town();
        doc.set("vertices", json::Array{});
        t.put(doc);
        t.venue.ramps.clear();
        auto r = t.add();
        EXPECT_EQ(r.error(), "invalid town mesh");
        EXPECT_TRUE(t.host.calls.empty());
        EXPECT_EQ(t.venue.vertex_count(), 0u);
    }
    {
        Town t;
        json::Object doc = minimal_town();
        // The number 5 is no list of solids, yet the missing ramp is reported, so the approach is
        // looked up before the solids are judged.
        doc.set("solids", 5);
        t.put(doc);
        t.venue.ramps.clear();
        EXPECT_EQ(t.add().error(), "town requires the existing park approach");
        EXPECT_EQ(t.host.calls.size(), 2856u) << "the terrace survey comes first";
    }
    {
        Town t;
        json::Object doc = minimal_town();
        // The document has two faults, and the version is the one reported, ahead of the empty
        // mesh.
        doc.set("schema_version", 2);
        doc.set("vertices", json::Array{});
        t.put(doc);
        EXPECT_EQ(t.add().error(), "unsupported town asset");
    }
}

TEST(Town, AFailedTerrainQueryIsUnexpected) {
    Town t;
    // The asset has to be valid, because it is read first and a fault in it would return an error
    // before any terrain query.
    t.put(minimal_town());
    t.host.other = [](std::string_view, std::string_view) { return FakeHost::Answer{1, "no terrain"}; };
    EXPECT_THROW(t.add(), Panic);
}

TEST(Town, ReaderMessages) {
    Town t;
    auto missing = t.add();
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("Procedures/Assets/Town/town.json: ")) << missing.error();
    t.dir.write(town::ASSET, "{");
    EXPECT_NE(t.add().error().find("line 1 column"), std::string::npos);
    // One byte over the limit. Blank text is no valid JSON either, so the budget message shows
    // that the size is checked before parsing.
    t.dir.write(town::ASSET, std::string(asset::MAX_ASSET_BYTES + 1, ' '));
    EXPECT_EQ(t.add().error(), "Vandrels asset exceeds budget");
}

TEST(Town, Budget) {
    // The minimal town on flat ground adds 144 steps and two triangles.
    const std::size_t adds = 144 * 12 + 2;
    for (std::size_t extra : {0, 1}) {
        Town t;
        t.put(minimal_town());
        t.venue.ramps = {{-3, 3, -130, -120, 10, 10}};
        // Fills the venue until exactly 144 × 12 + 2 = 1730 triangles are left. The town then
        // reaches MAX_TRIANGLES, which is allowed, and with one more triangle in place it is
        // refused.
        t.venue.vertices.assign((MAX_TRIANGLES - adds + extra) * 3 * VERTEX_FLOATS, 0.0f);
        auto r = t.add();
        if (extra == 0) {
            EXPECT_TRUE(r) << r.error();
            EXPECT_EQ(t.venue.triangle_count(), MAX_TRIANGLES);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), "town exceeds shared venue geometry budget");
        }
    }
}

// The package's own town: it installs on any ground, lies on its terrace
// and leaves the top of the staircase open.
TEST(Town, TheAuthoredTownInstalls) {
    const std::filesystem::path assets = std::filesystem::path(VANDRELS_PACKAGE_DIR) / "Assets";
    // The second terrain climbs 12% along x and 5% towards −z. Its highest corner, x 180, z −175,
    // is about 21.6 + 8.75 = 30.35 m up, which puts the terrace near 32.85 m and takes more than
    // the minimum number of steps.
    const std::function<double(const Vec3 &)> terrains[] = {
        [](const Vec3 &) { return 0.0; },
        [](const Vec3 &d) { return 0.12 * d.x * R - 0.05 * d.z * R; },
    };
    for (const auto &terrain : terrains) {
        FakeHost host;
        host.terrain = terrain;
        Venue venue;
        venue.ramps.push_back(APPROACH);
        auto r = host.run([&] { return add_town(venue, assets, ORIGIN); });
        ASSERT_TRUE(r) << r.error();

        // The steps come first, then the town's own solids.
        std::size_t steps = 0;
        while (steps < venue.solids.size() && venue.solids[steps].size.y == 0.3 && venue.solids[steps].center.z == -125) ++steps;
        // At least one step is needed before the terrace can be read back from the last one, as
        // its centre plus half of the 0.3 m thickness.
        ASSERT_GT(steps, 0u);
        const double terrace = venue.solids[steps - 1].center.y + 0.15;
        ASSERT_GE(steps, 144u);
        const std::size_t town_triangles = venue.triangle_count() - 12 * steps;
        EXPECT_GE(town_triangles, 15000u);
        EXPECT_LE(town_triangles, 25000u);
        EXPECT_GT(venue.solids.size(), steps + 20) << "houses and trees collide";

        bool landing = false;
        // Each step is a box of twelve triangles, so the town's own mesh starts at triangle 12 ×
        // steps.
        for (std::size_t t = 12 * steps; t < venue.triangle_count(); ++t) {
            const float *v = venue.vertices.data() + 3 * t * VERTEX_FLOATS;
            // The bounds start inside out, so the first corner replaces them all. The checks below
            // use this box rather than the exact triangle.
            double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9, z0 = 1e9, z1 = -1e9;
            for (int k = 0; k < 3; ++k) {
                const float *p = v + k * VERTEX_FLOATS;
                x0 = std::min<double>(x0, p[0]), x1 = std::max<double>(x1, p[0]);
                y0 = std::min<double>(y0, p[1]), y1 = std::max<double>(y1, p[1]);
                z0 = std::min<double>(z0, p[2]), z1 = std::max<double>(z1, p[2]);
            }
            // The limits are the rectangle covered by the survey, so no part of the town lies over
            // ground that was not sampled.
            ASSERT_TRUE(x0 >= 70 && x1 <= 180 && z0 >= -175 && z1 <= -75) << "triangle " << t << " off the terrace";
            // The deck meets the top step at the terrace height.
            if (y0 == y1 && std::abs(y0 - terrace) < 0.01 && x0 <= 75.5 && x1 >= 75.5 && z0 <= -125 && z1 >= -125)
                landing = true;
            // Nothing stands on the landing where the staircase arrives.
            bool over_landing = x1 > 75 && x0 < 78 && z1 > -127.5 && z0 < -122.5;
            // The clear space is 3 m long, as wide as the 5 m steps, and reaches from 0.05 to 2.5
            // m above the terrace. The lower margin lets the deck itself pass. A slanted triangle
            // counts as blocking if its box enters the space, even if its surface does not.
            EXPECT_FALSE(over_landing && y1 > terrace + 0.05 && y0 < terrace + 2.5) << "triangle " << t << " blocks the landing";
        }
        EXPECT_TRUE(landing);
    }
}

}  // namespace
}  // namespace vandrels
