// The play mode against the built package: a second of a player at the lap
// pool, with the timeline it leaves and the end state it checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "play_fixture.h"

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

class PlayTest : public PackagePlay {
protected:
    static std::vector<std::string> lines(const PlayResult &r, std::string_view kind) {
        std::vector<std::string> out;
        for (const TimelineLine &l : r.timeline)
            if (l.kind == kind) out.push_back(timeline_text(l));
        return out;
    }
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
              "    0.500 s  end      clean: no live entities, every audicle cancelled or finished, every response buffer returned (" +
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

TEST_F(PlayTest, ExpectationsAreCheckedAsThePlayRuns) {
    // Met, missed at its time, missed at the end (one whose time is past the
    // end, one with none), and a "never" that happens.
    const std::string text = std::string(AT_THE_POOL).substr(0, std::string(AT_THE_POOL).rfind('}')) + R"(,
      "realtime": {"from": 0.1, "to": 0.4},
      "expect": [
        {"caption": "NPC | Nori \u00b7 T talk", "exact": true, "by": 0.1},
        {"state": "NpcSystem Pip", "is": "resting", "by": 0.3},
        {"event": "teleport"},
        {"caption": "count a lap", "after": 0.4, "by": 2}
      ],
      "never": [{"caption": "One more lap"}, {"event": "engine"}]
    })";
    const auto t0 = std::chrono::steady_clock::now();
    PlayResult r = run(text.c_str(), false);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(wall, 0.29) << "0.1 to 0.4 s paced to the wall clock";
    EXPECT_FALSE(r.failed);
    EXPECT_TRUE(r.clean) << "expectations do not touch the end state";
    EXPECT_EQ(r.unmet, (std::vector<std::string>{
                           "never a caption with \"One more lap\", but at 0.05 s: caption NPC | Nori: One more lap! I "
                           "like the quiet end of this pool. \u00b7 T talk again",
                           "NpcSystem Pip \"resting\" by 0.30 s; the timeline showed, last at 0.02 s: NpcSystem Pip: moving",
                           "a teleport line by the end; no teleport line",
                           "a caption with \"count a lap\" after 0.40 s by 2.00 s; the timeline showed, last at 0.50 s: "
                           "(none) (the play ended at 0.50 s)",
                       }));
    auto expect = lines(r, "expect");
    // One met, one broken, three missed, then the list of the four unmet.
    ASSERT_EQ(expect.size(), 1u + 1 + 3 + 1 + 4);
    EXPECT_EQ(expect[0], "    0.017 s  expect   met: caption \"NPC | Nori \u00b7 T talk\" by 0.10 s");
    EXPECT_EQ(expect[2].substr(0, 35), "    0.317 s  expect   missed: NpcSy") << "once its time has passed";
    EXPECT_EQ(expect[5], "    0.500 s  expect   4 of 6 expectations unmet:");
}

TEST_F(PlayTest, ASteppedLoopPlaysWhatPlayPlaysAndTakesLiveInput) {
    auto sc = read_scenario(AT_THE_POOL);
    ASSERT_TRUE(sc) << sc.error();
    PlayOptions o;
    o.out = out;
    o.pictures = false;
    const PlayResult whole = play(*session, *built, *sc, o);

    // The same play frame by frame, then, in a second loop, a live player
    // who walks forward for half a second facing +x, past the scenario's end.
    PlayLoop loop(*session, *built, *sc, o);
    ASSERT_TRUE(loop.start());
    std::uint64_t steps = 0;
    while (loop.step()) ++steps;
    EXPECT_EQ(steps + 1, whole.frames) << "the last step says the play is over";
    EXPECT_NEAR(loop.time(), 0.5, 1e-9);
    ASSERT_EQ(loop.systems().size(), system_drivers().size());
    EXPECT_EQ(loop.systems()[0].name, "NpcSystem");
    EXPECT_EQ(loop.frame_times().frames(), whole.frames);
    const PlayResult stepped = loop.finish();
    ASSERT_EQ(stepped.timeline.size(), whole.timeline.size());
    // Entity and audicle ids go on counting on the one engine.
    for (std::size_t i = 0; i < whole.timeline.size(); ++i) {
        const TimelineLine &a = stepped.timeline[i], &b = whole.timeline[i];
        EXPECT_EQ(a.time, b.time);
        EXPECT_EQ(a.kind, b.kind);
        if (a.kind != "entity" && a.kind != "audicle" && a.kind != "end") EXPECT_EQ(a.text, b.text);
    }
    EXPECT_FALSE(loop.step()) << "nothing after the end";

    PlayLoop live(*session, *built, *sc, o);
    ASSERT_TRUE(live.start());
    const Vec3d from = live.player().position;
    PlayerControl control{{"W"}, 3.14159265358979 / 2, 0};
    live.set_control(control);
    for (int k = 0; k < 60; ++k) ASSERT_TRUE(live.step()) << "a live play outlasts the scenario's 0.5 s";
    const Vec3d moved = live.player().position - from;
    EXPECT_NEAR(moved.x, 1.4, 0.05) << "a second at the move speed along +x";
    EXPECT_NEAR(moved.z, 0, 1e-6);
    EXPECT_NEAR(live.player().yaw, control.yaw, 1e-9);
    EXPECT_EQ(live.player().held, std::vector<std::string>{"W"});
    EXPECT_TRUE(live.finish().clean);
}

}  // namespace
}  // namespace standin
