// Every scenario in scenarios/ plays its whole story on every test terrain:
// the world is built once per terrain, each scenario is played on that same
// module object without pictures, and must end clean with every expectation
// met. Its unmet expectations are the failure message.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "play.h"
#include "terrain.h"
#include "world_build.h"

namespace standin {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> shipped_scenarios() {
    std::vector<fs::path> files;
    for (const auto &e : fs::directory_iterator(fs::u8path(VANDRELS_SCENARIOS_DIR)))
        if (e.path().extension() == ".json") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

class ShippedScenarios : public ::testing::TestWithParam<std::string_view> {};

TEST_P(ShippedScenarios, TellTheirWholeStory) {
    const std::string terrain_name(GetParam());
    auto terrain = terrain_by_name(terrain_name);
    ASSERT_TRUE(terrain);
    auto s = Session::open(fs::u8path(VANDRELS_PACKAGE_DIR), *terrain);
    ASSERT_TRUE(s) << s.error();
    auto built = build_world(*s, BuildRequest{terrain_name, *terrain, {}, {}});
    ASSERT_TRUE(built) << built.error();
    ASSERT_TRUE(built->errors.empty()) << built->errors.front();
    const fs::path out = fs::path(::testing::TempDir()) / ("shipped_" + terrain_name);
    fs::remove_all(out);

    const auto files = shipped_scenarios();
    ASSERT_GE(files.size(), 6u) << "laboratory and its return, incense, crab, npcs, portals at least";
    for (const fs::path &file : files) {
        const std::string name = file.stem().string();
        auto sc = read_scenario_file(file.string());
        ASSERT_TRUE(sc) << sc.error();
        EXPECT_FALSE(sc->expect.empty()) << name << " tells a story: it says what must happen";
        // A return visit plays into the folder of the visit it follows, which
        // sorts before it.
        PlayOptions o;
        o.out = out / (sc->follows.empty() ? name : sc->follows);
        if (!sc->follows.empty())
            EXPECT_TRUE(fs::exists(o.out / "save")) << name << " follows " << sc->follows << ", which must be shipped";
        o.pictures = false;
        const auto t0 = std::chrono::steady_clock::now();
        const PlayResult r = play(*s, *built, *sc, o);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::string unmet;
        for (const std::string &u : r.unmet) unmet += "\n  " + u;
        EXPECT_FALSE(r.failed) << name << " on " << terrain_name << ": " << timeline_text(r.timeline.back());
        EXPECT_TRUE(r.clean) << name << " on " << terrain_name;
        EXPECT_TRUE(r.unmet.empty()) << name << " on " << terrain_name << ":" << unmet;
        std::printf("  %-12s on %-7s %6.2f s\n", name.c_str(), terrain_name.c_str(), seconds);
    }
    fs::remove_all(out);
}

INSTANTIATE_TEST_SUITE_P(Terrains, ShippedScenarios, ::testing::ValuesIn(terrain_names()),
                         [](const auto &info) { return std::string(info.param); });

}  // namespace
}  // namespace standin
