// The incense altar in the play mode: the player's view and the interact key
// reach the incense system, and what it answers reaches the timeline; the
// stand's contact sheet over the stick's burn.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "incense_sheet.h"
#include "play.h"
#include "world_build.h"

namespace standin {
namespace {

namespace fs = std::filesystem;

// In the hall 1.3 m before the altar (flat planet): the lighter first, a tap
// on F, then the stick, F held for a moment, far less than the 2 s it takes.
constexpr const char *AT_THE_ALTAR = R"({
  "frame": "theatre",
  "eye_height": 1.7,
  "path": [
    {"position": [120.1, 1.5, -476.7], "yaw": 6.15, "pitch": -30.2},
    {"until": 0.4, "look_at": [120.24, 0.7236, -478]},
    {"until": 2.0, "look_at": [120, 0.8636, -478]}
  ],
  "keys": [{"key": "interact", "at": 0.2}, {"key": "interact", "from": 1.6, "to": 1.8}],
  "duration": 2.0
})";

class IncensePlay : public ::testing::Test {
protected:
    void SetUp() override {
        auto s = Session::open(fs::u8path(VANDRELS_PACKAGE_DIR));
        ASSERT_TRUE(s) << s.error();
        session.emplace(std::move(*s));
        auto b = build_world(*session, BuildRequest{});
        ASSERT_TRUE(b) << b.error();
        built.emplace(std::move(*b));
        out = fs::path(::testing::TempDir()) / "play_incense";
        fs::remove_all(out);
    }
    void TearDown() override { fs::remove_all(out); }

    std::vector<std::string> texts(const PlayResult &r, std::string_view kind) {
        std::vector<std::string> v;
        for (const TimelineLine &l : r.timeline)
            if (l.kind == kind && l.text.find("NpcSystem") == std::string::npos) v.push_back(l.text);
        return v;
    }

    std::optional<Session> session;
    std::optional<Built> built;
    fs::path out;
};

TEST_F(IncensePlay, TheLighterIsPickedUpAndAShortHoldLightsNothing) {
    auto sc = read_scenario(AT_THE_ALTAR);
    ASSERT_TRUE(sc) << sc.error();
    PlayOptions o;
    o.out = out;
    o.pictures = false;
    PlayResult r = play(*session, *built, *sc, o);
    EXPECT_FALSE(r.failed);
    EXPECT_TRUE(r.clean) << timeline_text(r.timeline.back());
    auto captions = texts(r, "caption");
    ASSERT_GE(captions.size(), 4u);
    EXPECT_EQ(captions[0], "F: pick up lighter");
    EXPECT_EQ(captions[1], "F: put lighter back");
    EXPECT_NE(std::find(captions.begin(), captions.end(), "Hold F: light incense"), captions.end());
    auto states = texts(r, "state");
    EXPECT_NE(std::find(states.begin(), states.end(), "MonasterySystem lighter: in hand"), states.end());
    EXPECT_NE(std::find(states.begin(), states.end(), "MonasterySystem incense: igniting"), states.end());
    EXPECT_EQ(std::find(states.begin(), states.end(), "MonasterySystem incense: burning"), states.end());
    // One audicle for the hold, cancelled when it stopped short.
    auto audicles = texts(r, "audicle");
    EXPECT_EQ(std::count_if(audicles.begin(), audicles.end(), [](const std::string &l) { return l.ends_with(" running"); }),
              6);  // three visitors, the hold, the laboratory's researcher and creature
    EXPECT_EQ(std::count_if(audicles.begin(), audicles.end(), [](const std::string &l) { return l.ends_with(" cancelled"); }),
              6);
}

TEST_F(IncensePlay, TheContactSheetHasAFramePerTime) {
    IncenseSheet spec;
    spec.times = {0, 900};
    spec.columns = 2;
    spec.width = 64, spec.height = 36;
    auto sheet = incense_sheet(*session, *built->world, spec);
    ASSERT_TRUE(sheet) << sheet.error();
    EXPECT_EQ(sheet->width, 2 * 64 + 3 * 4);
    EXPECT_EQ(sheet->height, 36 + 2 * 4);
    World empty;
    EXPECT_FALSE(incense_sheet(*session, empty, spec));
}

}  // namespace
}  // namespace standin
