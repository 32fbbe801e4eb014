// The play mode against the built package: a second of a player at the lap
// pool, with the timeline it leaves and the end state it checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "play.h"
#include "world_build.h"

namespace standin {
namespace {

namespace fs = std::filesystem;

// Nori sets off from three metres inside the lap pool's corner; the player
// stands at the edge a few metres away, looking at her.
constexpr const char *AT_THE_POOL = R"({
  "frame": "park",
  "path": [{"position": [-12, 1.7, -51.5], "yaw": 0, "pitch": -22}],
  "keys": [{"key": "talk", "at": 0.05}, {"key": "talk", "from": 0.35, "to": 0.45}],
  "duration": 0.5
})";

class PlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto s = Session::open(fs::u8path(VANDRELS_PACKAGE_DIR));
        ASSERT_TRUE(s) << s.error();
        session.emplace(std::move(*s));
        auto b = build_world(*session, BuildRequest{});
        ASSERT_TRUE(b) << b.error();
        ASSERT_TRUE(b->errors.empty()) << b->errors.front();
        built.emplace(std::move(*b));
        out = fs::path(::testing::TempDir()) / ("play_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(out);
    }
    void TearDown() override { fs::remove_all(out); }

    PlayResult run(const char *text) {
        auto sc = read_scenario(text);
        EXPECT_TRUE(sc) << sc.error();
        PlayOptions o;
        o.out = out;
        return play(*session, *built, *sc, o);
    }

    static std::vector<std::string> lines(const PlayResult &r, std::string_view kind) {
        std::vector<std::string> out;
        for (const TimelineLine &l : r.timeline)
            if (l.kind == kind) out.push_back(timeline_text(l));
        return out;
    }

    std::optional<Session> session;
    std::optional<Built> built;
    fs::path out;
};

TEST_F(PlayTest, TalkingToNoriLeavesATimelineAndACleanEnd) {
    PlayResult r = run(AT_THE_POOL);
    EXPECT_FALSE(r.failed);
    EXPECT_TRUE(r.clean) << timeline_text(r.timeline.back());
    EXPECT_EQ(r.frames, 30u);
    // The prompt at the first frame, a line for each press (the first key
    // released before the second), and the caption gone when the systems close.
    EXPECT_EQ(lines(r, "caption"),
              (std::vector<std::string>{
                  "    0.017 s  caption  NPC | Nori \u00b7 T talk",
                  "    0.050 s  caption  NPC | Nori: One more lap! I like the quiet end of this pool. \u00b7 T talk again",
                  "    0.350 s  caption  NPC | Nori: I'm practicing my turns. Want to count a lap? \u00b7 T talk again",
                  "    0.500 s  caption  (none)",
              }));
    // The three visitors, then the laboratory's researcher and creature.
    auto entities = lines(r, "entity");
    ASSERT_EQ(entities.size(), 10u);
    EXPECT_EQ(entities[0], "    0.017 s  entity   entity 1 created: visual unlit_surface, 224 triangles, in audicle 1");
    EXPECT_EQ(entities[7], "    0.500 s  entity   entity 1 removed") << "removed newest first";
    auto audicles = lines(r, "audicle");
    EXPECT_EQ(std::count_if(audicles.begin(), audicles.end(),
                            [](const std::string &l) { return l.ends_with(" cancelled"); }),
              5);
    EXPECT_EQ(timeline_text(r.timeline.back()),
              "    0.500 s  end      clean: no live entities, every audicle cancelled, every response buffer returned (" +
                  std::to_string(session->engine().buffers().freed) + ")");
    EXPECT_TRUE(fs::exists(out / "save")) << "the systems' save directory";
}

TEST_F(PlayTest, EngineRefusalsStopThePlayOrSpoilTheEnd) {
    // An entity the engine will not create fails the step at its frame; the
    // system closes what it made. An entity it will not remove outlives the
    // play. Both on one module object: a failed play leaves it usable.
    const struct {
        const char *hook;
        const char *error_line;
        const char *end;
    } cases[] = {
        {"EntitySystem.Create", "    0.017 s  error    NpcSystem.Step: no more entities", "clean: "},
        {"EntitySystem.Remove", "    0.500 s  error    NpcSystem.Close: no more entities", "NOT clean: 2 live entities"},
    };
    for (const auto &c : cases) {
        session->engine().arm_fault("Orvane.Invoke", 2, Fault::failure(1, "no more entities"), c.hook);
        PlayResult r = run(AT_THE_POOL);
        EXPECT_TRUE(r.failed) << c.hook;
        EXPECT_EQ(lines(r, "error"), std::vector<std::string>{c.error_line});
        EXPECT_EQ(r.clean, c.end[0] == 'c');
        EXPECT_NE(timeline_text(r.timeline.back()).find(c.end), std::string::npos) << timeline_text(r.timeline.back());
    }
}

}  // namespace
}  // namespace standin
