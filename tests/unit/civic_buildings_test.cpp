/*
 * Builds the civic quarter from a small generated asset on fake terrain and checks what it adds to
 * the venue. Doc makes the asset's text, Quarter writes it to disk, and build returns the street
 * level, which lies 1 m above the higher of the base (an approach ramp or the outside height) and
 * the highest surveyed ground. Many checks rely on the order in venue.solids: five slabs, the
 * steps, six more slabs, then the asset's solids. The remaining tests cover the asset's rules and
 * their messages, the triangle budget, the clearings and the packaged asset.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "fake_host.h"
#include "terrain.h"
#include "world/asset.h"
#include "world/civic_buildings.h"

namespace vandrels {
namespace {

using testing::FakeHost;
using testing::TempDir;

constexpr double R = PLANET_RADIUS;
// With the origin on the pole, local x and z are the world's own axes and y grows straight up from
// the surface.
const Vec3 ORIGIN{0, R, 0};

std::string records(std::size_t n, const char *record = "[1,2,3,0.5,0.5,0.5,7]") {
    return testing::repeated(n, record);
}

std::string solids(std::size_t n, const char *size = "[4,6,8]") {
    return testing::repeated(n, std::string(R"({"center":[10,2,20],"size":)") + size + "}");
}

// A small valid civic asset; a member left empty is omitted.
struct Doc {
    // The qualified name is needed: inside Doc, plain solids means the member being initialised,
    // not the function above.
    std::string version = "1", vertices = records(3), solids = ::vandrels::solids(1);
    std::string text() const {
        std::string s = "{";
        auto member = [&](const char *key, const std::string &v) {
            if (v.empty()) return;
            // A length above 1 means a member already follows the brace, so the commas stay right
            // whichever members are omitted.
            if (s.size() > 1) s += ',';
            s += std::string("\"") + key + "\":" + v;
        };
        member("schema_version", version);
        member("vertices", vertices);
        member("solids", this->solids);
        return s + "}";
    }
};

// One asset folder and one host. Set host.terrain before build and leave it unchanged afterwards,
// because ground_at computes expected values from the same terrain.
struct Quarter {
    TempDir dir;
    FakeHost host;
    explicit Quarter(const Doc &doc = {}) { dir.write(civic::ASSET, doc.text()); }
    Result<double> build(Venue &venue, double outside = 0) {
        return host.run([&] { return add_civic_buildings(venue, dir.path, ORIGIN, outside); });
    }
    double ground_at(double x, double z) {
        return host.run([&] { return ground(ORIGIN, x, z); });
    }
};

// Terrain at height `h` within half a metre of the local point (x, z), `rest`
// elsewhere (origin on the pole: local x = R·d.x/d.y).
std::function<double(const Vec3 &)> spike(double x, double z, double h, double rest = 0) {
    // The host passes a direction from the planet's centre; scaling it by R / d.y meets the plane
    // at the pole, which gives back the local x and z. The comparison is strict, so a sample half
    // a metre away or more sees the rest height.
    return [=](const Vec3 &d) {
        double lx = d.x / d.y * R, lz = d.z / d.y * R;
        return std::abs(lx - x) < 0.5 && std::abs(lz - z) < 0.5 ? h : rest;
    };
}

TEST(CivicBuildings, FlatQuarterWithoutApproach) {
    Quarter q;
    Venue venue;
    auto street = q.build(venue, 0);
    ASSERT_TRUE(street) << street.error();
    EXPECT_EQ(q.host.calls.size(), 23597u);
    // Flat ground lies just under the outside height everywhere, so the
    // survey keeps base = 0; the lowest ground is the farthest corner.
    EXPECT_EQ(*street, 1.0);
    // Slabs reach from the street down to 2 m below the lowest surveyed ground. Curvature puts
    // that corner about 2 cm below zero, so the thickness is about 3.02 m.
    const double thickness = 1 - q.ground_at(492, 162) + 2;

    ASSERT_EQ(venue.solids.size(), 5u + 120 + 6 + 1);
    const Solid &bed = venue.solids[3];
    // This bed spans x from −310 to 492 and z from 135 to 155, with its top at street level.
    EXPECT_EQ(bed.center, (Vec3{91, 1 - thickness / 2, 145}));
    EXPECT_EQ(bed.size, (Vec3{802, thickness, 20}));
    // The first slab has the same thickness but sits 0.25 m lower, so its top is at 0.75.
    EXPECT_EQ(venue.solids[0].center.y, 1 - thickness / 2 - 0.25);
    EXPECT_EQ(venue.solids[5 + 120 + 5].center, (Vec3{330, 1 - thickness / 2, 137}));

    // 120 steps cover the 100 m from x = 0 west to x = −100, about 0.83 m each.
    const double run = 100.0 / 120;
    const Solid &first = venue.solids[5], &last = venue.solids[5 + 119];
    // Subtracting half the thickness puts the first step's top at 1/120 m, one rise above the base
    // of 0.
    EXPECT_EQ(first.center, (Vec3{-(0.5 * run), 0 + 1 * 1.0 / 120 - thickness / 2, -140}));
    EXPECT_EQ(first.size, (Vec3{run + 0.002, thickness, 8}));
    EXPECT_DOUBLE_EQ(last.center.y + thickness / 2, 1.0) << "the last step is flush with the street";
    // The extra 2 mm of length makes neighbouring steps overlap, so the last one ends 1 mm past
    // −100.
    EXPECT_DOUBLE_EQ(last.center.x - last.size.x / 2, -100.001);

    // The asset's solid stands on the street level; its mesh is lifted by it.
    EXPECT_EQ(venue.solids.back().center, (Vec3{10, 3, 20}));
    EXPECT_EQ(venue.solids.back().size, (Vec3{4, 6, 8}));
    // 11 slabs and 120 steps are drawn as boxes of 36 vertices. The asset's solid adds none of its
    // own; just the three vertices of its mesh follow.
    ASSERT_EQ(venue.vertex_count(), (11u + 120) * 36 + 3);
    const float *mesh = venue.vertices.data() + (11 + 120) * 36 * VERTEX_FLOATS;
    EXPECT_EQ(mesh[1], 3.0f);
    EXPECT_EQ(mesh[6], 7.0f) << "the fourth channel is the asset's";

    // Step colours carry the fourth channel 102; slabs 0.
    const float *step = venue.vertices.data() + 5 * 36 * VERTEX_FLOATS;
    EXPECT_EQ(step[3], 0.34f);
    EXPECT_EQ(step[6], 102.0f);
    EXPECT_EQ(venue.vertices[3], 0.45f);
    EXPECT_EQ(venue.vertices[6], 0.0f);

    // Boxes collide; the roof adds 16 triangles that are never drawn.
    ASSERT_EQ(venue.acoustic_triangles.size(), ((11u + 120) * 12 + 16) * 9);
    const double *roof = venue.acoustic_triangles.data() + (11 + 120) * 12 * 9;
    // The first roof strip as two triangles. The hall's middle is at x = −240, so −292 is 52 m
    // west of it; the heights 36 and 45 are raised by the street level of 1.
    const double west[18] = {-292, 37, -92, -279, 46, -92, -279, 46, 92, -292, 37, -92, -279, 46, 92, -292, 37, 92};
    for (int i = 0; i < 18; ++i) EXPECT_EQ(roof[i], west[i]) << i;
    const double *ridge = roof + 3 * 18;  // west side, last pair: (10, 59) → (0, 61)
    EXPECT_EQ(ridge[0], -250);
    EXPECT_EQ(ridge[3], -240);
    EXPECT_EQ(ridge[4], 62);
    // The four eastern strips follow the four western ones, mirrored about x = −240: −292 becomes
    // −188 and −279 becomes −201.
    const double *east = roof + 4 * 18;
    EXPECT_EQ(east[0], -188);
    EXPECT_EQ(east[3], -201);
}

TEST(CivicBuildings, StaircaseStartsOnTheParkApproach) {
    Quarter q;
    Venue venue;
    // A ramp is its x range, its z range, then its heights at the low and the high z end. The
    // first and second both cover the point (0, −140), and the higher one, 15, becomes the base.
    venue.ramps = {
        {-3, 3, -150, -130, 10, 20},   // 15 at z = −140
        {-3, 3, -160, -140, 0, 4},     // 4 at its end: lower
        {1, 5, -150, -130, 90, 90},    // beside x = 0
        {-3, 3, -139, -100, 90, 90},   // north of the line
        {-3, 3, -140, -140, 80, 90},   // no length: no height there
    };
    auto street = q.build(venue, 500);
    ASSERT_TRUE(street) << street.error();
    EXPECT_EQ(*street, 16.0) << "outside is not used when a ramp covers the line";
    const Solid &first = venue.solids[5];
    // The flight climbs from the ramp's 15 to the street's 16, so the first of 120 steps tops out
    // 1/120 m above the ramp.
    EXPECT_EQ(first.center.y + first.size.y / 2, 15 + 1.0 / 120);

    Venue bare;
    EXPECT_EQ(*q.build(bare, 40), 41.0) << "without a ramp the outside height is the base";

    // Both bounds are inclusive: a ramp ending on the line at x = 0 counts.
    Venue edge;
    edge.ramps = {{-5, 0, -160, -140, 0, 30}};
    EXPECT_EQ(*q.build(edge, 0), 31.0);
}

// Only the surveyed samples raise (or lower) the quarter.
TEST(CivicBuildings, SurveyFindsTheExtremeGround) {
    struct Case {
        double x, z;
        bool sampled;
    };
    const Case cases[] = {
        {300, 0, true},      // east plaza
        {-199, 49, true},    // hall plaza
        {-100, -152, true},  // west walk, its southern end
        {145, 300, true},    // north plaza, last sample
        {491, 155, true},    // street line, last sample
        {145, 302, false},   // the north plaza's edge falls between samples
        {492, 145, false},   // past the street's last sample
    };
    for (const Case &c : cases) {
        Quarter q;
        q.host.terrain = spike(c.x, c.z, 20);
        Venue venue;
        auto street = q.build(venue);
        ASSERT_TRUE(street) << street.error();
        // A sampled spike lifts the street to 1 m above the ground there: at (300, 0) the ground
        // is a few millimetres under 20, giving just under 21. A missed spike leaves the flat
        // result of 1.
        double expected = c.sampled ? q.ground_at(c.x, c.z) + 1 : 1.0;
        EXPECT_EQ(*street, expected) << c.x << " " << c.z;
    }
    // A pit deepens every slab to 2 m below it.
    Quarter q;
    // Low ground leaves the street at 1 but counts for the thickness: 1 + 50 + 2, so about 53 m.
    q.host.terrain = spike(-199, 49, -50);
    Venue venue;
    ASSERT_EQ(*q.build(venue), 1.0);
    EXPECT_EQ(venue.solids[0].size.y, 1 - q.ground_at(-199, 49) + 2);
}

TEST(CivicBuildings, StepBudget) {
    struct Case {
        double terrain;  // the highest ground is about 0.6 mm below it
        int steps;       // 0: refused
    };
    // The counts fit a rise of at most 0.15 m per step with a minimum of 120 steps. At 613.3 the
    // street is at about 614.3, and 614.3 / 0.15 rounds up to 4096, the most allowed; at 613.5 it
    // would take 4097. At 25.06 the climb of 26.06 needs 174, and at −3 the street stays at 1,
    // where the minimum applies.
    const Case cases[] = {{613.3, 4096}, {613.5, 0}, {25.06, 174}, {-3.0, 120}};
    for (const Case &c : cases) {
        Quarter q;
        q.host.terrain = [&](const Vec3 &) { return c.terrain; };
        Venue venue;
        auto street = q.build(venue);
        if (c.steps == 0) {
            ASSERT_FALSE(street);
            EXPECT_EQ(street.error(), "civic approach exceeds step budget");
            continue;
        }
        ASSERT_TRUE(street) << street.error();
        EXPECT_EQ(venue.solids.size(), 5u + c.steps + 6 + 1) << c.terrain;
        // Steps begin at index 5, so this is the highest one; however many there are, it must end
        // flush with the street.
        const Solid &top = venue.solids[5 + c.steps - 1];
        EXPECT_NEAR(top.center.y + top.size.y / 2, *street, 1e-9);
        EXPECT_GE(*street, 1.0) << "never below base + 1";
    }
}

TEST(CivicBuildings, EveryRuleAndItsMessage) {
    struct Case {
        const char *name;
        std::function<void(Doc &)> edit;
        std::string error;  // empty: builds; else a prefix
    };
    // Each case changes one member of a valid asset, so the message can come from that member
    // alone. Limits are tried in pairs: 150000 records pass and 150003 fail, 4095 solids pass and
    // 4096 fail, a side of 400 passes and 400.5 fails.
    const Case cases[] = {
        {"version 1.0", [](Doc &d) { d.version = "1.0"; }, "unsupported civic asset"},
        {"version text", [](Doc &d) { d.version = "\"1\""; }, "unsupported civic asset"},
        {"version missing", [](Doc &d) { d.version.clear(); }, "unsupported civic asset"},
        {"version negative integer", [](Doc &d) { d.version = "-1"; }, "unsupported civic asset"},
        {"vertices missing", [](Doc &d) { d.vertices.clear(); }, "invalid type: null"},
        {"vertex record short", [](Doc &d) { d.vertices = "[[0,0,0,1,1,1]]"; }, "invalid length 6"},
        {"empty mesh", [](Doc &d) { d.vertices = "[]"; }, "invalid civic mesh"},
        {"two records", [](Doc &d) { d.vertices = records(2); }, "invalid civic mesh"},
        {"beyond float range", [](Doc &d) { d.vertices = records(3, "[1e39,0,0,1,1,1,0]"); }, "invalid civic mesh"},
        {"150000 records", [](Doc &d) { d.vertices = records(150000); }, ""},
        {"150003 records", [](Doc &d) { d.vertices = records(150003); }, "invalid civic mesh"},
        {"solids missing", [](Doc &d) { d.solids.clear(); }, "invalid civic solids"},
        {"solids an object", [](Doc &d) { d.solids = "{}"; }, "invalid civic solids"},
        {"no solids", [](Doc &d) { d.solids = "[]"; }, ""},
        {"4095 solids", [](Doc &d) { d.solids = solids(4095); }, ""},
        {"4096 solids", [](Doc &d) { d.solids = solids(4096); }, "invalid civic solids"},
        {"size 400", [](Doc &d) { d.solids = solids(1, "[400,400,400]"); }, ""},
        {"size 400.5", [](Doc &d) { d.solids = solids(1, "[1,400.5,1]"); }, "invalid civic solid"},
        {"size 0", [](Doc &d) { d.solids = solids(1, "[1,1,0]"); }, "invalid civic solid"},
        {"size negative", [](Doc &d) { d.solids = solids(1, "[-2,1,1]"); }, "invalid civic solid"},
        {"size short", [](Doc &d) { d.solids = solids(1, "[1,1]"); }, "audio vector: "},
        {"centre missing", [](Doc &d) { d.solids = R"([{"size":[1,1,1]}])"; }, "audio vector: "},
    };
    for (const Case &c : cases) {
        Doc doc;
        c.edit(doc);
        Quarter q(doc);
        Venue venue;
        auto street = q.build(venue);
        if (c.error.empty()) {
            EXPECT_TRUE(street) << c.name << ": " << street.error();
            continue;
        }
        ASSERT_FALSE(street) << c.name;
        EXPECT_TRUE(street.error().starts_with(c.error)) << c.name << ": " << street.error();
        // Faults in the version or the mesh must stop the build before it makes a host call.
        // Faults in the solids are left out of this check, so their place in the order is not
        // fixed here.
        if (c.error.starts_with("unsupported") || c.error.starts_with("invalid civic mesh") ||
            c.error.starts_with("invalid type") || c.error.starts_with("invalid length")) {
            EXPECT_TRUE(q.host.calls.empty()) << c.name << ": the asset is checked before the terrain";
        }
    }
}

TEST(CivicBuildings, ReaderMessages) {
    TempDir dir;
    FakeHost host;
    Venue venue;
    auto missing = host.run([&] { return add_civic_buildings(venue, dir.path, ORIGIN, 0); });
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("Procedures/Assets/Town/civic.json: ")) << missing.error();
    // The text stops after a comma, so the parser fails and reports the position.
    dir.write(civic::ASSET, "{\"schema_version\":1,");
    auto broken = host.run([&] { return add_civic_buildings(venue, dir.path, ORIGIN, 0); });
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().find("line 1 column"), std::string::npos) << broken.error();
    // Both runs share this host, so an empty list shows that neither got as far as the terrain.
    EXPECT_TRUE(host.calls.empty());
}

// The quarter adds 11 slabs, 120 steps and the one-triangle mesh: 1573
// triangles.
TEST(CivicBuildings, SharedBudget) {
    // The first count fills the budget exactly and the second goes one over, to 262145, which the
    // message reports. The 16 roof triangles are not part of the 1573 because they are not drawn.
    for (std::size_t before : {MAX_TRIANGLES - 1573, MAX_TRIANGLES - 1572}) {
        Quarter q;
        Venue venue;
        // Triangles are counted from the vertex list, so zeroed vertices are enough to use up the
        // budget.
        venue.vertices.assign(before * 3 * VERTEX_FLOATS, 0.0f);
        auto street = q.build(venue);
        if (before == MAX_TRIANGLES - 1573) {
            EXPECT_TRUE(street) << street.error();
        } else {
            ASSERT_FALSE(street);
            EXPECT_EQ(street.error(), "civic buildings exceed venue budget: 262145");
        }
    }
}

TEST(CivicBuildings, Clearings) {
    const std::vector<Clearing> c = civic::clearings();
    // 41 on the street line, 17 × 14 on the east plaza, 8 × 12 on the hall plaza, 22 × 8 on the
    // north plaza and 20 on the west walk.
    ASSERT_EQ(c.size(), 571u);
    struct Expect {
        std::size_t index;
        double x, z, radius;
    };
    // Points are 20 m apart, 15 m on the west walk, and z runs fastest on the plazas: from 41 to
    // 54, x stays at 168 while z goes from −130 to 130. A radius of 19 m exceeds the 14.1 m from a
    // plaza cell's corner to its middle, so the circles leave no gaps between them.
    const Expect expected[] = {
        {0, -310, 145, 18},   {40, 490, 145, 18},              // street line
        {41, 168, -130, 19},  {54, 168, 130, 19},  {278, 488, 130, 19},  // east plaza
        {279, -310, -110, 19}, {374, -170, 110, 19},           // hall plaza
        {375, -295, 174, 19}, {550, 125, 314, 19},             // north plaza
        {551, -100, -140, 17}, {570, -100, 145, 17},           // west walk
    };
    for (const Expect &e : expected) {
        // Positions lie in the flat plane through the origin, y = R, and do not follow the curve
        // of the ground.
        EXPECT_EQ(c[e.index].position, (Vec3{e.x, R, e.z})) << e.index;
        EXPECT_EQ(c[e.index].radius, e.radius) << e.index;
    }
}

// The packaged quarter: it installs on flat and on sloping ground, carries
// the raised terrace that the plan's "wren" node stands on, and stays inside
// its share of the venue budget.
TEST(CivicBuildings, PackagedAsset) {
    const std::filesystem::path assets = std::filesystem::path(VANDRELS_PACKAGE_DIR) / "Assets";
    const std::function<double(const Vec3 &)> terrains[] = {
        [](const Vec3 &) { return 0.0; },
        [](const Vec3 &d) { return 0.04 * (d.x / d.y * R) + 0.02 * (d.z / d.y * R); },
    };
    auto doc = asset::read(assets, civic::ASSET);
    ASSERT_TRUE(doc) << doc.error();
    // Three records make a triangle. This limit is tighter than the loader's 150000 records, which
    // would allow 50000 triangles.
    EXPECT_LE((*doc)["vertices"].as_array()->size() / 3, 45000u);
    for (const auto &terrain : terrains) {
        FakeHost host;
        host.terrain = terrain;
        Venue venue;
        auto street = host.run([&] { return add_civic_buildings(venue, assets, ORIGIN, 0); });
        ASSERT_TRUE(street) << street.error();
        int terraces = 0;
        // The terrace is recognised by its shape, a solid centred at x = 125 and more than 90 m
        // long. Its height is compared with the street, because the street rises with the sloping
        // ground.
        for (const Solid &s : venue.solids)
            if (std::abs(s.center.x - 125) < 0.1 && s.size.x > 90) {
                ++terraces;
                EXPECT_NEAR(s.center.y + s.size.y / 2 - *street, 4.5, 1e-9);
            }
        // Without this count the loop would also pass if no solid matched.
        EXPECT_EQ(terraces, 1);
    }
}

}  // namespace
}  // namespace vandrels
