/*
 * Checks the building of a marsh: a raised platform, a flight of steps leading up from street
 * level, and an authored mesh with its solids. Doc composes the asset text, Site writes it to a
 * temporary directory, and build runs add_marsh under a fake host whose terrain the test can
 * replace. The call returns the platform level, which is the street level or the highest sampled
 * ground plus 1.4 m, whichever is higher. Steps, platform and authored parts are appended to the
 * venue in that order, and the tests index its arrays by it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "fake_host.h"
#include "terrain.h"
#include "world/asset.h"
#include "world/marsh.h"

namespace vandrels {
namespace {

using testing::FakeHost;
using testing::TempDir;

constexpr double R = PLANET_RADIUS;
const Vec3 ORIGIN{0, R, 0};

std::string records(std::size_t n, const char *record = "[1,2,3,0.5,0.5,0.5,7]") {
    return testing::repeated(n, record);
}

// The size is pasted in as raw JSON, so a test can pass one that must be refused. The solids share
// one centre, as only their number and size matter to the checks.
std::string solids(std::size_t n, const char *size = "[4,6,8]") {
    std::string s = "[";
    for (std::size_t i = 0; i < n; ++i) {
        if (i) s += ',';
        s += std::string(R"({"center":[10,2,-20],"size":)") + size + "}";
    }
    return s + "]";
}

// A small valid marsh asset; a member left empty is omitted.
struct Doc {
    // Each member holds raw JSON text. The member named solids hides the function of that name
    // inside this struct, so the call needs its full qualification.
    std::string version = "1", vertices = records(3), solids = ::vandrels::solids(1);
    std::string text() const {
        std::string s = "{";
        auto member = [&](const char *key, const std::string &v) {
            if (v.empty()) return;
            // A size above 1 means that something follows the opening brace. Testing this, and not
            // the position of the member, keeps the commas right when the first member is omitted.
            if (s.size() > 1) s += ',';
            s += std::string("\"") + key + "\":" + v;
        };
        member("schema_version", version);
        member("vertices", vertices);
        member("solids", this->solids);
        return s + "}";
    }
};

struct Site {
    TempDir dir;
    FakeHost host;
    // The asset is written here, so a Doc must be edited before its Site is constructed.
    explicit Site(const Doc &doc = {}) { dir.write(marsh::ASSET, doc.text()); }
    Result<double> build(Venue &venue, double street) {
        return host.run([&] { return add_marsh(venue, dir.path, ORIGIN, street); });
    }
    double ground_at(double x, double z) {
        return host.run([&] { return ground(ORIGIN, x, z); });
    }
};

// Terrain at `h` within half a metre of the local point (x, z), 0 elsewhere.
std::function<double(const Vec3 &)> spike(double x, double z, double h) {
    return [=](const Vec3 &d) {
        // Dividing by d.y projects the direction back onto the plane that touches the pole: the
        // direction of (x, R, z) gives x and z again.
        double lx = d.x / d.y * R, lz = d.z / d.y * R;
        return std::abs(lx - x) < 0.5 && std::abs(lz - z) < 0.5 ? h : 0.0;
    };
}

TEST(Marsh, LowGroundKeepsTheStreetLevel) {
    Site site;
    Venue venue;
    auto level = site.build(venue, 5);
    ASSERT_TRUE(level) << level.error();
    // Samples lie 2 m apart, in 73 columns from x 168 to 312 and 92 rows from z 145 to 327: 73 *
    // 92 = 6716.
    EXPECT_EQ(site.host.calls.size(), 6716u);
    EXPECT_EQ(*level, 5.0);

    // 92 steps rising 1.2 m in all, then the platform, then the asset's solid.
    ASSERT_EQ(venue.solids.size(), 92u + 1 + 1);
    const double rise = 5 + 1.2 - 5, run = 46.0 / 92;
    // Tops rise evenly, and each centre lies half of the 0.6 m thickness below its top. The first
    // step is centred at z 145.25, half a run past the start. The extra 0.002 in depth makes
    // neighbouring steps overlap slightly.
    EXPECT_EQ(venue.solids[0].center, (Vec3{240, 5 + 1 * rise / 92 - 0.3, 145 + 0.5 * run}));
    EXPECT_EQ(venue.solids[0].size, (Vec3{4, 0.6, run + 0.002}));
    const Solid &top = venue.solids[91];
    EXPECT_DOUBLE_EQ(top.center.y + 0.3, 6.2) << "the last step is 1.2 m above the platform";
    EXPECT_DOUBLE_EQ(top.center.z + top.size.z / 2, 191.001);
    // The platform is 2 m thick, so a centre at 4 puts its top at the level of 5. In plan its
    // centre (240, 270) is also the origin of the authored parts: solid (10, 2, -20) moves to
    // (250, 7, 250).
    EXPECT_EQ(venue.solids[92].center, (Vec3{240, 4, 270}));
    EXPECT_EQ(venue.solids[92].size, (Vec3{144, 2, 116}));
    EXPECT_EQ(venue.solids[93].center, (Vec3{250, 7, 250}));
    EXPECT_EQ(venue.solids[93].size, (Vec3{4, 6, 8}));

    ASSERT_EQ(venue.vertex_count(), 93u * 36 + 3);
    EXPECT_EQ(venue.vertices[6], 102.0f) << "steps carry the fourth channel 102";
    const float *platform = venue.vertices.data() + 92 * 36 * VERTEX_FLOATS;
    EXPECT_EQ(platform[3], 0.23f);
    EXPECT_EQ(platform[6], 0.0f);
    const float *mesh = platform + 36 * VERTEX_FLOATS;
    // The first record (1, 2, 3) is moved by (240, 5, 270); its last channel stays as authored.
    EXPECT_EQ(mesh[0], 241.0f);
    EXPECT_EQ(mesh[1], 7.0f);
    EXPECT_EQ(mesh[2], 273.0f);
    EXPECT_EQ(mesh[6], 7.0f);
    // Each of the 93 boxes gives 12 triangles of 9 floats.
    EXPECT_EQ(venue.acoustic_triangles.size(), 93u * 12 * 9) << "the mesh itself does not collide";
}

TEST(Marsh, LevelFollowsTheHighestSample) {
    struct Case {
        double x, z;
        bool sampled;
    };
    const Case cases[] = {
        {168, 145, true}, {312, 327, true}, {240, 191, true},
        {312, 329, false},  // beyond the last row
        {170, 146, false},  // between rows
        {314, 200, false},  // beyond the last column
    };
    for (const Case &c : cases) {
        Site site;
        site.host.terrain = spike(c.x, c.z, 30);
        Venue venue;
        auto level = site.build(venue, 2);
        ASSERT_TRUE(level) << level.error();
        // The expected ground is computed, not written as 30, because the planet curves away from
        // the pole and local heights come out slightly lower. An unsampled spike leaves the street
        // level of 2, since 0 + 1.4 is below it.
        EXPECT_EQ(*level, c.sampled ? site.ground_at(c.x, c.z) + 1.4 : 2.0) << c.x << " " << c.z;
        // The asset's single solid is last, so the platform is the one before it.
        EXPECT_EQ(venue.solids[venue.solids.size() - 2].center.y, *level - 1) << "the platform tops out at the level";
    }
}

TEST(Marsh, StepBudget) {
    struct Case {
        double terrain;  // the highest sample is about 3.9 mm below it
        int steps;       // 0: refused
    };
    // The counts fit a rise of at most 0.12 m a step, up to 1.2 m above the platform. For 243.1
    // the climb is about 243.096 + 1.4 + 1.2 = 245.696 m, or 2047.5 steps, rounded up to 2048. For
    // 243.2 it would take 2049, one more than allowed. For 10.0 it is 12.596 m, or 105 steps.
    const Case cases[] = {{243.1, 2048}, {243.2, 0}, {10.0, 105}};
    for (const Case &c : cases) {
        Site site;
        site.host.terrain = [&](const Vec3 &) { return c.terrain; };
        Venue venue;
        auto level = site.build(venue, 0);
        if (c.steps == 0) {
            ASSERT_FALSE(level);
            EXPECT_EQ(level.error(), "marsh entrance exceeds step budget");
            continue;
        }
        ASSERT_TRUE(level) << level.error();
        ASSERT_EQ(venue.solids.size(), c.steps + 2u);
        const Solid &top = venue.solids[c.steps - 1];
        EXPECT_NEAR(top.center.y + 0.3, *level + 1.2, 1e-9);
    }
}

TEST(Marsh, EveryRuleAndItsMessage) {
    struct Case {
        const char *name;
        std::function<void(Doc &)> edit;
        std::string error;  // empty: builds; else a prefix
    };
    // Each edit starts from a fresh valid Doc, so one rule is tested at a time. Limits are tried
    // from both sides, such as 90000 and 90003 records, both whole triangles. The value -1e39 is a
    // valid double but exceeds the range of float, about 3.4e38.
    const Case cases[] = {
        {"version 1.0", [](Doc &d) { d.version = "1.0"; }, "unsupported marsh asset"},
        {"version 2", [](Doc &d) { d.version = "2"; }, "unsupported marsh asset"},
        {"version missing", [](Doc &d) { d.version.clear(); }, "unsupported marsh asset"},
        {"vertices missing", [](Doc &d) { d.vertices.clear(); }, "invalid type: null"},
        {"vertex record long", [](Doc &d) { d.vertices = "[[0,0,0,1,1,1,0,0]]"; }, "invalid length 8"},
        {"empty mesh", [](Doc &d) { d.vertices = "[]"; }, "invalid marsh mesh"},
        {"four records", [](Doc &d) { d.vertices = records(4); }, "invalid marsh mesh"},
        {"beyond float range", [](Doc &d) { d.vertices = records(3, "[0,0,0,1,-1e39,1,0]"); }, "invalid marsh mesh"},
        {"90000 records", [](Doc &d) { d.vertices = records(90000); }, ""},
        {"90003 records", [](Doc &d) { d.vertices = records(90003); }, "invalid marsh mesh"},
        {"solids missing", [](Doc &d) { d.solids.clear(); }, "invalid marsh solids"},
        {"2047 solids", [](Doc &d) { d.solids = solids(2047); }, ""},
        {"2048 solids", [](Doc &d) { d.solids = solids(2048); }, "invalid marsh solids"},
        {"size 150", [](Doc &d) { d.solids = solids(1, "[150,150,150]"); }, ""},
        {"size 150.01", [](Doc &d) { d.solids = solids(1, "[150.01,1,1]"); }, "invalid marsh solid"},
        {"size 0", [](Doc &d) { d.solids = solids(1, "[1,0,1]"); }, "invalid marsh solid"},
        {"centre missing", [](Doc &d) { d.solids = R"([{"size":[1,1,1]}])"; }, "audio vector: "},
    };
    for (const Case &c : cases) {
        Doc doc;
        c.edit(doc);
        Site site(doc);
        Venue venue;
        auto level = site.build(venue, 0);
        if (c.error.empty()) {
            EXPECT_TRUE(level) << c.name << ": " << level.error();
            continue;
        }
        ASSERT_FALSE(level) << c.name;
        EXPECT_TRUE(level.error().starts_with(c.error)) << c.name << ": " << level.error();
        // The prefix "invalid marsh solid" also matches "invalid marsh solids", so both messages
        // are exempt from the check on terrain calls.
        if (!c.error.starts_with("invalid marsh solid") && !c.error.starts_with("audio")) {
            EXPECT_TRUE(site.host.calls.empty()) << c.name << ": the asset is checked before the terrain";
        }
    }

    // Nothing is written to this directory, so reading the asset fails and the error starts with
    // the asset's relative path.
    TempDir empty;
    FakeHost host;
    Venue venue;
    auto missing = host.run([&] { return add_marsh(venue, empty.path, ORIGIN, 0); });
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("Procedures/Assets/Town/marsh.json: ")) << missing.error();
}

// The marsh adds 92 steps, the platform and the one-triangle mesh: 1117
// triangles, 3351 vertices. The limit counts vertices, so a seed whose
// vertex count is not a multiple of three meets it exactly.
TEST(Marsh, SharedBudget) {
    for (std::size_t total : {std::size_t{786434}, std::size_t{786435}}) {
        Site site;
        Venue venue;
        venue.vertices.assign((total - 3351) * VERTEX_FLOATS, 0.0f);
        // With street and ground near 0 the climb is about 2.6 m, which still needs no more than
        // the usual 92 steps. A higher street or terrain could add steps and upset the vertex
        // count used for the seed.
        auto level = site.build(venue, 0);
        if (total == 786434) {
            EXPECT_TRUE(level) << level.error();
        } else {
            ASSERT_FALSE(level);
            EXPECT_EQ(level.error(), "marsh exceeds shared venue budget");
        }
    }
}

TEST(Marsh, Clearings) {
    const std::vector<Clearing> c = marsh::clearings();
    // A grid of 11 columns in x by 10 rows in z, 16 m apart, gives 110 clearings, and five more
    // follow along x 240 at the entrance. Rows vary fastest: index 9 ends the first column and
    // index 10 starts the next, at x 176. A radius of 13 exceeds half the grid's diagonal, about
    // 11.3, so the circles leave no gaps between them.
    ASSERT_EQ(c.size(), 115u);
    struct Expect {
        std::size_t index;
        double x, z, radius;
    };
    const Expect expected[] = {
        {0, 160, 184, 13}, {9, 160, 328, 13}, {10, 176, 184, 13}, {109, 320, 328, 13},
        {110, 240, 152, 7}, {114, 240, 184, 7},
    };
    for (const Expect &e : expected) {
        EXPECT_EQ(c[e.index].position, (Vec3{e.x, R, e.z})) << e.index;
        EXPECT_EQ(c[e.index].radius, e.radius) << e.index;
    }
}

// The packaged marsh installs on flat and on sloping ground, keeps its
// geometry over its platform and the entrance, and stays inside its share of
// the venue budget.
TEST(Marsh, PackagedAsset) {
    const std::filesystem::path assets = std::filesystem::path(VANDRELS_PACKAGE_DIR) / "Assets";
    auto doc = asset::read(assets, marsh::ASSET);
    ASSERT_TRUE(doc) << doc.error();
    // Three records make a triangle, so this allows 60000 records, tighter than the 90000 that
    // add_marsh accepts.
    EXPECT_LE((*doc)["vertices"].as_array()->size() / 3, 20000u);
    const std::function<double(const Vec3 &)> terrains[] = {
        [](const Vec3 &) { return 0.0; },
        [](const Vec3 &d) { return 0.05 * (d.z / d.y * R) - 0.03 * (d.x / d.y * R); },
    };
    for (const auto &terrain : terrains) {
        FakeHost host;
        host.terrain = terrain;
        Venue venue;
        auto level = host.run([&] { return add_marsh(venue, assets, ORIGIN, 3); });
        ASSERT_TRUE(level) << level.error();
        EXPECT_GE(*level, 3.0);
        const std::size_t authored = (*doc)["vertices"].as_array()->size();
        // The authored mesh is appended last, so its vertices are found by counting back from the
        // end, whatever number of steps the terrain required.
        for (std::size_t i = venue.vertex_count() - authored; i < venue.vertex_count(); ++i) {
            const float *v = venue.vertices.data() + i * VERTEX_FLOATS;
            ASSERT_TRUE(v[0] >= 166 && v[0] <= 314 && v[2] >= 185 && v[2] <= 330) << v[0] << " " << v[2];
        }
    }
}

}  // namespace
}  // namespace vandrels
