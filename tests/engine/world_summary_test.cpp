/*
 * Reads one small JSON packet into a World with read_build_text and compares the summary and
 * landmark text with figures that can be worked out by hand from the packet. The line-based tests
 * first index the output by label or landmark name, so they do not depend on the order of the
 * lines. Each test fills its own World, and one leaves it empty to cover the case without a venue.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "scene.h"
#include "summary.h"

namespace standin {
namespace {

// A small packet with every member the summary counts, so each figure can
// be checked against what the packet holds.
constexpr const char *PACKET = R"({"clearings":[[[0,6371000,0],5],[[1,6371000,1],8],[[2,6371000,2],70]],
  "scene":{"acoustic_triangles":[[0,0,0,1,0,0,0,0,1],[0,0,0,0,1,0,1,0,0]],
  "laboratory":{"lab":[205,1,-175],"lab_portal":[213,2.8,-168],"lab_vertices":[[0,0,0,1,1,1,0],[1,0,0,1,1,1,0],[0,0,1,1,1,1,0]],
                "zoo":[280,2,-170],"zoo_portal":[280,3.8,-153],"zoo_vertices":[]},
  "monastery":{"center":[130,3,-470],"road":[200,2,-460]},
  "park":{"collision":[[0,0,0,1,0,0,0,0,1]],"features":[[[0,0,0],[0,2,0],0.2]],"offset":[0,14,-235],
          "pools":[[[0,-2,0],[10,-0.1,10]],[[20,-1,0],[25,-0.1,5]]],
          "rides":[[[0,10,0],[0,0,5]],[[1,10,0],[1,0,5]]],
          "river":[[[0,-1,0],[1,0,1]],[[0,-1,0],[1,0,1]],[[0,-1,0],[1,0,1]],[[0,-1,0],[1,0,1]]]},
  "ramps":[{"x":[0,1],"y":[0,1],"z":[0,1]}],
  "solids":[{"center":[0,0,0],"size":[1,1,1],"yaw":0},{"center":[1,0,0],"size":[1,1,1],"yaw":0},{"center":[2,0,0],"size":[1,1,1],"yaw":0}],
  "vertices":[[0,0,0,1,0,0,0],[1,0,0,1,0,0,0],[0,0,1,1,0,0,0],[0,0,0,1,0,0,0],[1,0,0,1,0,0,0],[0,0,1,1,0,0,0]]}})";

TEST(WorldSummary, FiguresAreThePacketsCounts) {
    World world;
    auto r = read_build_text(PACKET, world);
    ASSERT_TRUE(r) << r.error();
    std::map<std::string, std::string> lines;
    // A label the summary does not produce reads back from this map as an empty string, so a
    // missing line shows up as a text mismatch.
    for (const SummaryLine &l : world_summary(world, true)) lines[l.label] = l.text;
    // Six scene vertices make two triangles, and 2 / 262,144 is about 0.0008 %, which rounds to
    // 0.0.
    EXPECT_EQ(lines["render triangles"], "2 of 262,144 (0.0 %)");
    EXPECT_EQ(lines["solids"], "3");
    EXPECT_EQ(lines["ramps"], "1");
    EXPECT_EQ(lines["acoustic triangles"], "2");
    EXPECT_EQ(lines["clearings"], "3");
    EXPECT_EQ(lines["collision triangles"], "1");
    EXPECT_EQ(lines["park"], "2 pools, 4 river reaches, 2 rides, 1 jets, offset (0.00, 14.00, -235.00)");
    // The three lab_vertices make the one triangle; zoo_vertices is empty and adds none.
    EXPECT_EQ(lines["laboratory"], "lab (205.00, 1.00, -175.00), zoo (280.00, 2.00, -170.00), 1 triangles of their own");
    EXPECT_EQ(lines["monastery"], "centre (130.00, 3.00, -470.00), road (200.00, 2.00, -460.00)");
    EXPECT_EQ(lines["cities"], "none");
}

TEST(WorldSummary, LandmarksInTheirOwnFramesAndEveryOther) {
    World world;
    auto r = read_build_text(PACKET, world);
    ASSERT_TRUE(r) << r.error();
    std::map<std::string, std::string> lines;
    // The key is the text before the first colon, which is the landmark's name.
    for (const SummaryLine &l : landmark_lines(world)) lines[l.text.substr(0, l.text.find(':'))] = l.text;
    // The laboratory frame is the theatre position less the lab's: 213 - 205 = 8, 2.8 - 1 = 1.8,
    // -168 + 175 = 7.
    EXPECT_EQ(lines["laboratory portal"],
              "laboratory portal: (213.00, 2.80, -168.00) theatre, (8.00, 1.80, 7.00) laboratory, normal (0.00, 0.00, 1.00), "
              "radius 1.70");
    EXPECT_EQ(lines["lighter at rest"], "lighter at rest: (120.24, 3.94, -478.00) theatre, (-9.76, 0.94, -8.00) monastery");
    EXPECT_EQ(lines["zoo door"], "zoo door: (280.00, 2.00, -192.00) theatre, (0.00, 0.00, -22.00) zoo");
    // Uses count because operator[] would insert the missing key.
    EXPECT_EQ(lines.count("realm cave entrance"), 0u) << "no caves in the packet";

    // build.json: every frame the world has, so a point found in one site's
    // frame can be used from another's.
    const auto all = landmarks_json(world);
    const auto &stick = all["incense stick tip (unlit)"];
    EXPECT_EQ(*stick["home"].as_string(), "monastery");
    const auto *in_lab = stick["frames"]["laboratory"].as_array();
    ASSERT_TRUE(in_lab != nullptr && in_lab->size() == 3);
    // The stick belongs to the monastery, yet its theatre position less the lab's at (205, 1,
    // -175) gives its place in the laboratory frame.
    EXPECT_NEAR(*(*in_lab)[0].as_f64(), 120 - 205, 1e-6);
    EXPECT_NEAR(*(*in_lab)[1].as_f64(), 3 + 1.08 - 1, 1e-6);
    EXPECT_NEAR(*(*in_lab)[2].as_f64(), -478 + 175, 1e-6);
    EXPECT_TRUE(stick["frames"]["cave"].is_null());
    EXPECT_TRUE(all["zoo portal"]["frames"]["world"].is_array());
}

TEST(WorldSummary, WithoutAVenueOnlyTheRestIsShown) {
    World world;
    auto lines = world_summary(world, false);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].label, "cities");
    // Six digits take one separator, three take none and seven take two.
    EXPECT_EQ(count_text(169048), "169,048");
    EXPECT_EQ(count_text(999), "999");
    EXPECT_EQ(count_text(1000000), "1,000,000");
}

}  // namespace
}  // namespace standin
