// The laboratory story played on the built package: the player stands in the
// hall while the story runs, then walks through the red-yarn portal.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "play.h"
#include "world_build.h"

namespace standin {
namespace {

namespace fs = std::filesystem;

// Inside the hall, 5 m before the portal (plane z = −168, centre x = 213),
// facing it; the story runs 31 s, then W walks the player through.
constexpr const char *IN_THE_HALL = R"({
  "frame": "theatre",
  "eye_height": 1.7,
  "path": [{"position": [213, 1.6, -173], "yaw": 180, "pitch": 0}],
  "keys": [{"key": "W", "from": 32, "to": 36}],
  "duration": 36.5
})";

TEST(PlayLaboratory, TheStoryPlaysSavesTheGiftAndThePortalCarriesThePlayer) {
    auto s = Session::open(fs::u8path(VANDRELS_PACKAGE_DIR));
    ASSERT_TRUE(s) << s.error();
    auto built = build_world(*s, BuildRequest{});
    ASSERT_TRUE(built) << built.error();
    ASSERT_TRUE(built->errors.empty()) << built->errors.front();
    const fs::path out = fs::path(::testing::TempDir()) / "play_laboratory";
    fs::remove_all(out);
    auto sc = read_scenario(IN_THE_HALL);
    ASSERT_TRUE(sc) << sc.error();
    PlayOptions o;
    o.out = out;
    o.pictures = false;

    PlayResult r = play(*s, *built, *sc, o);
    EXPECT_FALSE(r.failed);
    EXPECT_TRUE(r.clean) << timeline_text(r.timeline.back());
    std::vector<std::string> captions, states, teleports;
    for (const TimelineLine &l : r.timeline) {
        if (l.kind == "caption" && l.text.starts_with("Researcher")) captions.push_back(l.text.substr(0, l.text.find('!') + 1));
        if (l.kind == "state" && l.text.starts_with("LaboratorySystem")) states.push_back(timeline_text(l));
        if (l.kind == "teleport") teleports.push_back(l.text);
    }
    EXPECT_EQ(captions.size(), 5u) << "welcome, gift, zoo, portal, farewell";
    EXPECT_EQ(captions.front(), "Researcher: Welcome to the Vandrel laboratory!");
    // Sixtieths of a second add up to a hair under each stage's length, so
    // most stages end one frame late.
    EXPECT_EQ(states, (std::vector<std::string>{
                          "    0.017 s  state    LaboratorySystem stage: Introduction",
                          "    0.017 s  state    LaboratorySystem custody: laboratory",
                          "    0.017 s  state    LaboratorySystem save: none",
                          "    5.017 s  state    LaboratorySystem stage: Gift",
                          "   10.033 s  state    LaboratorySystem stage: Follow",
                          "   10.033 s  state    LaboratorySystem custody: town_zoo",
                          "   17.050 s  state    LaboratorySystem stage: Portal",
                          "   25.067 s  state    LaboratorySystem stage: Farewell",
                          "   25.067 s  state    LaboratorySystem save: Saves/laboratory.json, 111 bytes",
                          "   31.083 s  state    LaboratorySystem stage: Zoo",
                      }));
    ASSERT_EQ(teleports.size(), 1u);
    EXPECT_EQ(teleports[0].substr(0, 9), "(280.00, ") << teleports[0];
    EXPECT_NE(teleports[0].find("-154.50)"), std::string::npos) << "1.5 m into the zoo beyond its portal";

    // Played again, the saved gift puts the creature in the zoo from the start.
    PlayResult again = play(*s, *built, *sc, o);
    EXPECT_TRUE(again.clean);
    bool zoo_first = false;
    for (const TimelineLine &l : again.timeline)
        if (l.kind == "state" && l.text == "LaboratorySystem stage: Zoo") zoo_first = l.time < 0.02;
    EXPECT_TRUE(zoo_first);
    fs::remove_all(out);
}

}  // namespace
}  // namespace standin
