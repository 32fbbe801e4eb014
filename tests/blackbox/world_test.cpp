// The whole venue through the module file, as the engine builds it: every
// district on the authored content, on a flat and on a hilly planet.
#include <gtest/gtest.h>

#include <cmath>

#include "json/reader.h"
#include "session.h"
#include "support.h"
#include "terrain.h"

namespace blackbox {
namespace {

constexpr double R = 6371000.0;
constexpr const char *EMPTY_SEED = R"({"acoustic_triangles":[],"ramps":[],"solids":[],"vertices":[]})";

// The default theatre origin, as the engine works it out on its own terrain.
double origin_height(const standin::Terrain &terrain) {
    double best = terrain({0, 1, 0});
    for (int i = -8; i <= 8; ++i)
        for (int j = -8; j <= 8; ++j) {
            if (i * i + j * j > 64) continue;
            double x = 10.0 * i, z = 10.0 * j, l = std::sqrt(x * x + R * R + z * z);
            best = std::max(best, terrain({x / l, R / l, z / l}));
        }
    return R + best + 0.5;
}

struct Case {
    const char *name;
    standin::Terrain terrain;
};

// A module on the built package itself, so that its assets are found.
class PackageTest : public ::testing::Test {
protected:
    void open(standin::Terrain terrain = standin::flat()) {
        auto s = standin::Session::open(utf8_path(VANDRELS_PACKAGE_DIR), VANDRELS_PACKAGE_DIR, std::move(terrain));
        ASSERT_TRUE(s) << s.error();
        session.emplace(std::move(*s));
    }
    void SetUp() override { open(); }
    standin::Outcome call(std::string_view hook, std::string_view input) { return session->call(hook, input); }
    standin::Engine &engine() { return session->engine(); }
    std::optional<standin::Session> session;
};

class WorldBuild : public PackageTest, public ::testing::WithParamInterface<Case> {};

TEST_P(WorldBuild, EveryDistrictOnTheAuthoredContent) {
    open(GetParam().terrain);
    const double oy = origin_height(GetParam().terrain);
    std::string input = R"({"origin":[0,)" + number(oy) + R"(,0],"outside":)" + number(2.0 - 0.5) + R"(,"seed":)" + EMPTY_SEED + "}";
    auto out = call("Vandrels.BuildWorld", input);
    ASSERT_EQ(out.status, 0) << out.text;
    auto doc = vandrels::json::parse(out.text);
    ASSERT_TRUE(doc) << doc.error();
    const auto &scene = (*doc)["scene"];
    const std::size_t vertices = scene["vertices"].as_array()->size();
    EXPECT_EQ(vertices % 3, 0u);
    EXPECT_LE(vertices / 3, 262144u - 25000) << "the venue leaves room in the shared budget";
    EXPECT_FALSE(scene["park"].is_null());
    EXPECT_FALSE(scene["laboratory"].is_null());
    EXPECT_FALSE(scene["monastery"].is_null());
    // Civic 571, marsh 115, the plan's own, the monastery's, nine along the
    // approach and twelve along the staircase, in that order.
    const auto &clearings = *(*doc)["clearings"].as_array();
    ASSERT_GT(clearings.size(), 571u + 115 + 1 + 21);
    EXPECT_EQ(clearings.back().at(1).as_f64(), 70.0);
    EXPECT_EQ(clearings.back().at(0).at(0).as_f64(), 175.0);
    EXPECT_EQ(clearings[clearings.size() - 21].at(0).at(2).as_f64(), -300.0);
    EXPECT_EQ(clearings[clearings.size() - 22].at(1).as_f64(), 40.0) << "the monastery's clearing";
    EXPECT_EQ(clearings[0].at(0).at(1).as_f64(), R);
    EXPECT_TRUE(engine().buffers().clean());
}

INSTANTIATE_TEST_SUITE_P(Terrains, WorldBuild,
                         ::testing::Values(Case{"flat", standin::flat()}, Case{"hills", standin::hills()}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PackageTest, EveryStageBuildsOnItsOwn) {
    const std::string origin = R"("origin":[0,6371000.5,0],"seed":)" + std::string(EMPTY_SEED);
    for (const char *stage : {"waterpark", "town", "civic", "marsh", "plan"}) {
        std::string input = "{" + origin + R"(,"stage":")" + stage + R"(","offset":[0,14,-235],"value":3})";
        auto out = call("Vandrels.BuildStage", input);
        // The town needs the park's approach ramps in its seed; alone it
        // reports what is missing, which is the stage's documented answer.
        if (std::string(stage) == "town") {
            EXPECT_EQ(out.status, 1);
            continue;
        }
        EXPECT_EQ(out.status, 0) << stage << ": " << out.text.substr(0, 200);
    }
    // The laboratory and the monastery look for the town's roads.
    auto lab = call("Vandrels.BuildStage", "{" + origin + R"(,"stage":"laboratory"})");
    EXPECT_EQ(lab.status, 1);
    EXPECT_EQ(lab.text, "laboratory requires town road");
    auto monastery = call("Vandrels.BuildStage", "{" + origin + R"(,"stage":"monastery"})");
    EXPECT_EQ(monastery.text, "monastery requires western town lane");
}

TEST_F(PackageTest, CitiesAreTheSameEveryTime) {
    auto first = call("Vandrels.BuildCities", "null");
    ASSERT_EQ(first.status, 0) << first.text;
    const auto queries = engine().terrain_queries();
    auto second = call("Vandrels.BuildCities", "{}");
    ASSERT_EQ(second.status, 0);
    EXPECT_EQ(first.text, second.text);
    EXPECT_EQ(engine().terrain_queries(), queries) << "the table is built once per process";
    auto doc = vandrels::json::parse(first.text);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->as_array()->size(), 4u);
    const std::size_t triangles[] = {88576, 43584, 88576, 26636};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(doc->at(i)["scene"]["vertices"].as_array()->size(), triangles[i] * 3);
}

// An engine may answer a terrain probe by running a hook of another module on
// the same thread. When that hook needs the process-wide value that the probe
// is building, it fails at once instead of waiting on itself, and the outer
// build still finishes. (Under Wine the whole binary is one process, so the
// value may already be built; then there is nothing nested to see.)
TEST_F(PackageTest, AProcessValueNeededInsideItsOwnBuildFailsOnlyTheNestedHook) {
    for (const char *hook : {"Vandrels.BuildCities", "Mod.Activate"}) {
        SCOPED_TRACE(hook);
        standin::Engine inner_engine;
        auto other = standin::ModInstance::create(session->file(), VANDRELS_PACKAGE_DIR);
        ASSERT_TRUE(other) << other.error();
        std::optional<standin::Outcome> nested;
        engine().set_terrain([&](const standin::Vec3 &) {
            if (!nested) nested = other->call(inner_engine, hook, "{}");
            return 0.0;
        });
        auto outer = call(hook, "{}");
        EXPECT_EQ(outer.status, 0) << outer.text.substr(0, 200);
        if (!nested) continue;
        EXPECT_EQ(nested->status, 1);
        EXPECT_EQ(nested->text, "Vandrels hook panicked");
        auto after = other->call(inner_engine, hook, "{}");
        EXPECT_EQ(after.status, 0) << after.text.substr(0, 200);
        EXPECT_EQ(after.text, outer.text);
        EXPECT_EQ(inner_engine.terrain_queries(), 0u);
    }
}

// The numeric entry answers the realm once "Mod.Activate" fixed the shaft.
TEST_F(PackageTest, RealmQueriesThroughTheEntryTable) {
    const auto &api = session->file().api();
    double in[4] = {0, 0, 0, 0}, out[4] = {9, 9, 9, 9};
    ASSERT_TRUE(api.query(1, in, out));
    EXPECT_EQ(out[0], 12.0);
    EXPECT_EQ(out[3], 0.0);
    EXPECT_FALSE(api.query(6, in, out));
    EXPECT_FALSE(api.query(0, nullptr, out));
    auto activated = call("Mod.Activate", "{}");
    ASSERT_EQ(activated.status, 0);
    EXPECT_EQ(activated.text, "null");
    ASSERT_TRUE(api.query(4, in, out));
    EXPECT_EQ(out[0], 44.0);
    EXPECT_EQ(out[1], -96.0);
    EXPECT_EQ(out[2], -343.0);
    ASSERT_TRUE(api.query(5, in, out));
    EXPECT_EQ(out[0], -94.6);
}

}  // namespace
}  // namespace blackbox
