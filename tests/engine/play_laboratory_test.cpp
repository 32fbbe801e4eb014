// The laboratory story played on the built package: the player stands in the
// hall while the story runs, then walks through the red-yarn portal.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "play_fixture.h"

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

using PlayLaboratory = PackagePlay;

TEST_F(PlayLaboratory, TheStoryPlaysSavesTheGiftAndThePortalCarriesThePlayer) {
    PlayResult r = run(IN_THE_HALL, false);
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
    PlayResult again = run(IN_THE_HALL, false);
    EXPECT_TRUE(again.clean);
    bool zoo_first = false;
    for (const TimelineLine &l : again.timeline)
        if (l.kind == "state" && l.text == "LaboratorySystem stage: Zoo") zoo_first = l.time < 0.02;
    EXPECT_TRUE(zoo_first);
}

TEST_F(PlayLaboratory, TheEyeRidesOverTheFloorsOfTheHallAndTheZoo) {
    // Spots clear of the furniture, the mat, the paths and the tiles' joints.
    struct Spot {
        const char *frame;
        double x, z;
    } spots[] = {{"laboratory", 0.75, -8.25}, {"laboratory", 8.25, 3.75}, {"laboratory", -8.25, 6.75},
                 {"laboratory", 11.25, -5.25}, {"zoo", -8, 8.5},          {"zoo", 18, -12}};
    const World &w = *built->world;
    ASSERT_TRUE(w.laboratory);
    for (const Spot &s : spots) {
        char text[160];
        std::snprintf(text, sizeof text, R"({"frame": "%s", "eye_height": 1.7, "path": [{"position": [%g, 1.7, %g]}]})",
                      s.frame, s.x, s.z);
        auto sc = read_scenario(text);
        ASSERT_TRUE(sc) << sc.error();
        ScenarioPlayer p(*sc, w);
        const double floor = std::string_view(s.frame) == "zoo" ? w.laboratory->zoo.y : w.laboratory->lab.y;
        EXPECT_NEAR(p.eye().y - w.origin.y - floor, 1.7, 1e-3) << s.frame << " " << s.x << ", " << s.z;
    }
}

}  // namespace
}  // namespace standin
