// The crab in the stand-in engine: the caves meshed for its pictures, and
// the crab scenario played on the built package, whose timeline must tell
// the whole encounter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "cave_mesh.h"
#include "play_fixture.h"

namespace standin {
namespace {

namespace fs = std::filesystem;

// Colours every point the same, so a vertex colour that differs from 0.5 can only come from the
// mesher's shading.
Vec3d grey(Vec3d) { return {0.5, 0.5, 0.5}; }

TEST(CaveMesh, ASphericalCavityIsMeshedOnItsSurface) {
    // The centre lies about a planet radius up the y axis. The vertices are expected relative to
    // it, which is why the radius below is measured from the origin without subtracting c.
    const Vec3d c{10, 6371000 - 50, -3};
    // The field is positive in open space and zero on the rock face: 3 at the centre, 0 at radius
    // 3, negative beyond.
    auto field = [c](Vec3d p) { return 3 - length(p - c); };  // open inside
    const CaveMesh m = mesh_caves(field, c, 5, 0.5, grey);
    // A triangle takes 18 floats, three vertices of six (position, then colour), so this asks for
    // more than 200 triangles.
    ASSERT_GT(m.vertices.size(), 18u * 200);
    ASSERT_EQ(m.vertices.size() % 18, 0u);
    for (std::size_t i = 0; i < m.vertices.size(); i += 6) {
        const double r = length(Vec3d{m.vertices[i], m.vertices[i + 1], m.vertices[i + 2]});
        ASSERT_NEAR(r, 3, 0.1) << i / 6;
        // Shaded, never black nor brighter than the rock.
        EXPECT_GE(m.vertices[i + 3], 0.5f * 0.35f - 1e-6f);
        EXPECT_LE(m.vertices[i + 3], 0.5f + 1e-6f);
    }
}

TEST(CaveMesh, APassageLeavingTheGridEndsInAWall) {
    // A tunnel along x, open through the whole grid: the border closes it.
    auto field = [](Vec3d p) { return 2 - std::hypot(p.y, p.z); };
    const CaveMesh m = mesh_caves(field, Vec3d{}, 4, 0.5, grey);
    std::size_t capped = 0;
    // The tunnel's own wall lies 2 from the axis. A vertex less than 1.5 from it and near the
    // grid's end at x = ±4 can therefore only belong to the closing cap.
    for (std::size_t i = 0; i < m.vertices.size(); i += 6)
        if (std::fabs(m.vertices[i]) > 3.5 && std::hypot(m.vertices[i + 1], m.vertices[i + 2]) < 1.5) ++capped;
    EXPECT_GT(capped, 0u);
}

using CrabPlay = PackagePlay;

TEST_F(CrabPlay, TheScenarioTellsTheWholeEncounter) {
    auto scenario = read_scenario_file((fs::u8path(VANDRELS_SCENARIOS_DIR) / "crab.json").string());
    ASSERT_TRUE(scenario) << scenario.error();
    PlayOptions options;
    options.out = out;
    options.pictures = false;
    const PlayResult r = play(*session, *built, *scenario, options);
    EXPECT_FALSE(r.failed);
    EXPECT_TRUE(r.clean);

    std::vector<std::string> story;
    for (const TimelineLine &l : r.timeline)
        if (l.text.find("SilverSpiderCrab") != std::string::npos || l.text.find("spider crab") != std::string::npos ||
            l.text.find("SILVER") != std::string::npos || l.text.find("3772 triangles") != std::string::npos)
            story.push_back(l.text);
    auto has = [&](const std::string &text) { return std::find(story.begin(), story.end(), text) != story.end(); };
    // Gives the first match, or story.size() when there is none, so a missing line would pass as
    // the latest. The presence check below has to come before the order is compared.
    auto index = [&](const std::string &text) {
        return std::find(story.begin(), story.end(), text) - story.begin();
    };
    const std::string hunting = "SilverSpiderCrabSystem crab: Hunting", locked = "SilverSpiderCrabSystem locked: true",
                      counted = "SILVER SPIDER CRAB — Mash W A S D to escape  12/24",
                      escaped = "Escaped — the silver spider crab retreats",
                      passive = "SilverSpiderCrabSystem crab: Passive", gone = "SilverSpiderCrabSystem crab: none";
    for (const std::string &s : {hunting, locked, counted, escaped, passive}) ASSERT_TRUE(has(s)) << s;
    EXPECT_LT(index(hunting), index(locked));
    EXPECT_LT(index(locked), index(counted));
    EXPECT_LT(index(counted), index(escaped));
    EXPECT_LT(index(escaped), index(passive));
    // Taken away after resting, when the player has climbed out.
    const auto last_gone = std::find(story.rbegin(), story.rend(), gone);
    ASSERT_NE(last_gone, story.rend());
    // Turns the reverse iterator into a forward index: with ten lines, a match on the last gives
    // 10 - 0 - 1 = 9. The last "none" is used because the same text may also stand earlier in the
    // story.
    EXPECT_GT(story.rend() - last_gone - 1, index(passive));
    EXPECT_TRUE(std::any_of(story.begin(), story.end(),
                            [](const std::string &s) { return s.find("3772 triangles") != std::string::npos; }));
}

}  // namespace
}  // namespace standin
