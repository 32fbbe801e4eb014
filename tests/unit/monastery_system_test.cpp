#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "fake_host.h"
#include "gameplay/monastery_system.h"
#include "json/reader.h"
#include "json/writer.h"
#include "world/monastery.h"
#include "world/venue.h"

namespace vandrels::monastery_system {
namespace {

using testing::FakeHost;

// The test's clock, in seconds; the State reads it through its seam.
double clock_seconds = 0;
Instant test_clock() noexcept {
    return Instant{} + std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(clock_seconds * 1e9)));
}

constexpr Vec3 ORIGIN{1000, 50, -2000};
constexpr Vec3 CENTER{130, 2, -470};
const Vec3 STICK_BASE = monastery_site::incense(CENTER);   // (120, 2.94, −478)
const Vec3 LIGHTER = monastery_site::lighter(CENTER);      // (120.24, 2.94, −478)
const Vec3 FULL_TIP = add(STICK_BASE, {0, 0.14, 0});

// An engine that answers traces (a miss unless `wall`) and audicle calls,
// failing the hooks named in `failing` with "engine says no".
struct Engine {
    FakeHost fake;
    bool wall = false;
    bool trace_fails = false;
    std::vector<std::string> failing;
    std::uint64_t next_audicle = 41;
    std::vector<std::string> invoked;  // "hook audicle input" per call

    Engine() {
        fake.other = [this](std::string_view method, std::string_view request) -> FakeHost::Answer {
            auto r = *json::parse(request);
            if (method == "Orvane.Trace") {
                if (trace_fails) return {1, "no trace"};
                return {0, wall ? R"({"position":[0,0,0],"normal":[0,0,1],"distance":0.5})" : "null"};
            }
            const std::string hook = *r["hook"].as_string();
            invoked.push_back(hook + " " + json::to_string(r["audicle"]) + " " + json::to_string(r["input"]));
            for (const std::string &f : failing)
                if (f == hook) return {1, "engine says no"};
            if (hook == "AudicleSystem.Create") return {0, "{\"audicle\":" + std::to_string(++next_audicle) + "}"};
            return {0, "null"};
        };
    }
};

struct Frame {
    Vec3 eye;  // theatre-local
    Vec3 forward;
    bool interact = false;
    std::string extra = "";  // more members of the input object
    std::string flight_extra = "";
};

json::JsonValue frame_input(const Frame &f) {
    const Vec3 p = add(f.eye, ORIGIN);
    std::string s = R"({"view":{"position":)" + json::to_string(to_json(p)) + R"(,"forward":)" +
                    json::to_string(to_json(f.forward)) + R"(},"window":{"flight":{"phone":{"interact":)" +
                    (f.interact ? "true" : "false") + "}" + f.flight_extra + "}}" + f.extra + "}";
    return *json::parse(s);
}

// An eye 1.5 m in front of the point, looking straight at it along −z.
Frame looking_at(Vec3 point, bool interact = false) { return {add(point, {0, 0, 1.5}), {0, 0, -1}, interact}; }

struct Ritual : ::testing::Test {
    Engine engine;
    State state;
    Host host;

    Ritual() {
        clock_seconds = 5000;
        state.read_clock = &test_clock;
        host.origin = ORIGIN;
        host.audicle = 7;
        auto venue = std::make_shared<Venue>();
        venue->monastery = MonasterySite{CENTER, {200, 0, -460}};
        host.world = venue;
    }

    Result<json::JsonValue> run(std::string_view sub, const json::JsonValue &input = {}) {
        return engine.fake.run([&] { return state.dispatch(sub, host, input); });
    }
    json::JsonValue step(const Frame &f) {
        auto r = run("Input", frame_input(f));
        EXPECT_TRUE(r) << r.error();
        EXPECT_EQ(host.audicle, std::optional<std::uint64_t>(7)) << "the host's audicle is put back";
        return r ? *r : json::JsonValue();
    }
    // Advances the clock and sends one frame.
    json::JsonValue at(double t, const Frame &f) {
        clock_seconds = 5000 + t;
        return step(f);
    }
};

TEST_F(Ritual, FreshSnapshotWithTheClockUnstarted) {
    clock_seconds = 123;
    auto r = run("Snapshot");
    ASSERT_TRUE(r);
    EXPECT_EQ(json::to_string(*r), R"({"audicle":null,"burning":false,"caption":null,"igniting":false,)"
                                   R"("lighter_held":false,"remaining_length_m":0.14,"remaining_seconds":1800.0,"spent":false})");
    EXPECT_FALSE(state.clock);
    EXPECT_TRUE(engine.fake.calls.empty());
}

TEST_F(Ritual, PickUpLightHoldBurnAndFinish) {
    // The lighter.
    auto s = at(0, looking_at(LIGHTER));
    EXPECT_EQ(*s["caption"].as_string(), "F: pick up lighter");
    EXPECT_EQ(s["caption_changed"], json::JsonValue(true));
    EXPECT_EQ(s["consumed_interact"], json::JsonValue(false));
    s = at(0.1, looking_at(LIGHTER, true));
    EXPECT_EQ(s["lighter_held"], json::JsonValue(true));
    EXPECT_EQ(s["consumed_interact"], json::JsonValue(true));
    EXPECT_EQ(s["caption_changed"], json::JsonValue(false));  // shown before the toggle
    s = at(0.2, looking_at(LIGHTER, true));  // still held down: no second toggle
    EXPECT_EQ(s["lighter_held"], json::JsonValue(true));
    EXPECT_EQ(s["consumed_interact"], json::JsonValue(true));
    s = at(0.3, looking_at(LIGHTER));
    EXPECT_EQ(*s["caption"].as_string(), "F: put lighter back");

    // The hold: 1.9 s is not enough, and letting go starts over.
    s = at(1.0, looking_at(FULL_TIP));
    EXPECT_EQ(*s["caption"].as_string(), "Hold F: light incense");
    EXPECT_TRUE(engine.invoked.empty());
    s = at(1.1, looking_at(FULL_TIP, true));
    EXPECT_EQ(s["igniting"], json::JsonValue(true));
    EXPECT_EQ(state.ignition, 1.1 + 0.0);
    ASSERT_EQ(engine.invoked.size(), 3u);
    EXPECT_EQ(engine.invoked[0], "AudicleSystem.Create 7 null");
    EXPECT_EQ(engine.invoked[1], R"(AudicleSystem.Ready 42 {"audicle":42})");
    EXPECT_EQ(engine.invoked[2], R"(AudicleSystem.Go 42 {"audicle":42})");
    EXPECT_EQ(s["audicle"], json::JsonValue(42));
    s = at(3.0, looking_at(FULL_TIP, true));
    EXPECT_EQ(s["igniting"], json::JsonValue(true));
    EXPECT_EQ(s["burning"], json::JsonValue(false));
    s = at(3.05, looking_at(FULL_TIP));
    EXPECT_EQ(s["igniting"], json::JsonValue(false));
    EXPECT_FALSE(state.audicle);
    ASSERT_EQ(engine.invoked.size(), 4u);
    EXPECT_EQ(engine.invoked[3], R"(AudicleSystem.Cancel 42 {"audicle":42})");

    // Held for 2 s of clock time, however few frames: lit.
    at(4.0, looking_at(FULL_TIP, true));
    s = at(6.0, looking_at(FULL_TIP, true));
    EXPECT_EQ(s["burning"], json::JsonValue(true));
    EXPECT_EQ(s["igniting"], json::JsonValue(false));
    EXPECT_EQ(*s["caption"].as_string(), "Hold F: light incense");  // the prompt of the frame's start
    s = at(6.01, looking_at(FULL_TIP, true));
    EXPECT_EQ(*s["caption"].as_string(), "Incense is burning \u2014 about 30 minutes per stick");
    EXPECT_EQ(s["caption_changed"], json::JsonValue(true));
    EXPECT_EQ(s["audicle"], json::JsonValue(43));
    EXPECT_EQ(engine.invoked.size(), 7u);  // one Create, Ready, Go for the second hold

    // Putting the lighter back does not put the stick out.
    at(6.5, looking_at(LIGHTER));
    at(7.0, looking_at(LIGHTER, true));
    s = at(7.1, looking_at(LIGHTER));
    EXPECT_EQ(s["lighter_held"], json::JsonValue(false));
    EXPECT_EQ(s["burning"], json::JsonValue(true));

    // Half burnt; the tip, aimed at, has come down.
    const Vec3 half_tip = add(STICK_BASE, {0, 0.07, 0});
    s = at(906.0, looking_at(half_tip));
    EXPECT_EQ(s["remaining_seconds"], json::JsonValue(900.0));
    EXPECT_EQ(s["remaining_length_m"], json::JsonValue(0.07));
    EXPECT_EQ(*s["caption"].as_string(), "Incense is burning \u2014 about 30 minutes per stick");

    // Burnt out at exactly 1800 s; finished on the first frame from 1805 s.
    s = at(1806.0, looking_at(STICK_BASE));
    EXPECT_EQ(s["spent"], json::JsonValue(true));
    EXPECT_EQ(s["remaining_seconds"], json::JsonValue(0.0));
    EXPECT_EQ(json::to_string(s["remaining_length_m"]), "0.0");
    EXPECT_EQ(state.finish_at, 6.0 + 1800 + 5);
    s = at(1810.9, looking_at(STICK_BASE));
    EXPECT_EQ(*s["caption"].as_string(), "F: place a fresh incense stick");
    EXPECT_EQ(engine.invoked.size(), 7u);
    s = at(1811.0, looking_at(STICK_BASE));
    ASSERT_EQ(engine.invoked.size(), 8u);
    EXPECT_EQ(engine.invoked[7], R"(AudicleSystem.Finish 43 {"audicle":43})");
    EXPECT_EQ(s["audicle"], json::JsonValue());
    at(1812.0, looking_at(STICK_BASE));
    EXPECT_EQ(engine.invoked.size(), 8u);

    // A fresh stick, with the audicle already gone: nothing more to finish.
    s = at(1813.0, looking_at(STICK_BASE, true));
    EXPECT_EQ(s["spent"], json::JsonValue(false));
    EXPECT_EQ(s["remaining_seconds"], json::JsonValue(1800.0));
    EXPECT_EQ(engine.invoked.size(), 8u);
    EXPECT_FALSE(state.finish_at);
}

TEST_F(Ritual, AFreshStickBeforeTheDelayFinishesTheAudicle) {
    state.spent = true;
    state.finish_at = 100;
    state.audicle = *json::parse(R"({"audicle":9,"extra":[1]})");
    auto s = at(50, looking_at(STICK_BASE, true));
    ASSERT_EQ(engine.invoked.size(), 1u);
    EXPECT_EQ(engine.invoked[0], R"(AudicleSystem.Finish 9 {"audicle":9,"extra":[1]})");
    EXPECT_EQ(s["spent"], json::JsonValue(false));
    EXPECT_FALSE(state.finish_at);
    // The key is still down on the next frame, but not as an edge: the new
    // stick needs the hold, which starts only with the lighter in hand.
    s = at(51, looking_at(FULL_TIP, true));
    EXPECT_EQ(s["igniting"], json::JsonValue(false));
    EXPECT_EQ(*s["caption"].as_string(), "Pick up the lighter beside the incense");
}

TEST_F(Ritual, AFailedAudicleCallKeepsTheHandleForALaterOne) {
    state.lighter_held = true;
    // Create fails: nothing stored, the next frame asks again.
    engine.failing = {"AudicleSystem.Create"};
    auto r = run("Input", frame_input(looking_at(FULL_TIP, true)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "engine says no");
    EXPECT_TRUE(state.ignition);
    EXPECT_FALSE(state.audicle);
    // Ready fails after Create answered: the handle is kept, and the next
    // frame does not create a second audicle.
    engine.failing = {"AudicleSystem.Ready"};
    r = run("Input", frame_input(looking_at(FULL_TIP, true)));
    ASSERT_FALSE(r);
    ASSERT_TRUE(state.audicle);
    EXPECT_EQ(engine.invoked.back(), R"(AudicleSystem.Ready 42 {"audicle":42})");
    engine.failing.clear();
    const std::size_t calls = engine.invoked.size();
    step(looking_at(FULL_TIP, true));
    EXPECT_EQ(engine.invoked.size(), calls);
    // Cancel fails when the hold stops: the audicle is still ours to end.
    engine.failing = {"AudicleSystem.Cancel"};
    r = run("Input", frame_input(looking_at(FULL_TIP)));
    ASSERT_FALSE(r);
    EXPECT_EQ(host.audicle, std::optional<std::uint64_t>(7));
    ASSERT_TRUE(state.audicle);
    EXPECT_FALSE(state.ignition);
    engine.failing.clear();
    auto s = step(looking_at(FULL_TIP));
    EXPECT_EQ(engine.invoked.back(), R"(AudicleSystem.Cancel 42 {"audicle":42})");
    EXPECT_EQ(s["audicle"], json::JsonValue());
    // Finish after burning out fails: tried again on the next frame.
    state.spent = true;
    state.finish_at = 0;
    state.audicle = *json::parse(R"({"audicle":5})");
    engine.failing = {"AudicleSystem.Finish"};
    ASSERT_FALSE(run("Input", frame_input(looking_at(LIGHTER))));
    ASSERT_TRUE(state.audicle);
    engine.failing.clear();
    step(looking_at(LIGHTER));
    EXPECT_EQ(engine.invoked.back(), R"(AudicleSystem.Finish 5 {"audicle":5})");
    EXPECT_FALSE(state.audicle);
    // Finish for a fresh stick fails: still spent, the handle kept.
    state.audicle = *json::parse(R"({"audicle":6})");
    state.finish_at = 1e9;
    engine.failing = {"AudicleSystem.Finish"};
    ASSERT_FALSE(run("Input", frame_input(looking_at(STICK_BASE, true))));
    EXPECT_TRUE(state.spent);
    EXPECT_TRUE(state.audicle);
}

TEST_F(Ritual, CloseCancelsThenStartsOver) {
    state.lighter_held = true;
    at(0, looking_at(FULL_TIP, true));
    ASSERT_TRUE(state.audicle);
    engine.failing = {"AudicleSystem.Cancel"};
    auto r = run("Close");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "engine says no");
    EXPECT_TRUE(state.ignition);
    EXPECT_TRUE(state.audicle);
    engine.failing.clear();
    r = run("Close");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(engine.invoked.back(), R"(AudicleSystem.Cancel 42 {"audicle":42})");
    EXPECT_EQ(host.audicle, std::optional<std::uint64_t>(7));
    clock_seconds = 9999;
    auto s = run("Snapshot");
    EXPECT_EQ(json::to_string(*s), R"({"audicle":null,"burning":false,"caption":null,"igniting":false,)"
                                   R"("lighter_held":false,"remaining_length_m":0.14,"remaining_seconds":1800.0,"spent":false})");
    EXPECT_FALSE(state.clock);
    EXPECT_EQ(state.read_clock, &test_clock);
    // Closing a fresh state calls nothing.
    const std::size_t calls = engine.invoked.size();
    EXPECT_TRUE(run("Close"));
    EXPECT_EQ(engine.invoked.size(), calls);
}

// What an unexpected failure leaves is a fresh state, on the same clock, that
// still holds the audicle: the next input with nothing burning cancels it,
// and so does "Close".
TEST_F(Ritual, AnAbandonedStateStillEndsItsAudicle) {
    for (const char *sub : {"Close", "Input"}) {
        SCOPED_TRACE(sub);
        state = State{.read_clock = &test_clock};
        state.lighter_held = true;
        at(0, looking_at(FULL_TIP, true));
        ASSERT_TRUE(state.audicle);
        const std::uint64_t id = *(*state.audicle)["audicle"].as_u64();
        state = std::move(state).abandoned();
        EXPECT_FALSE(state.ignition);
        EXPECT_FALSE(state.lighter_held);
        EXPECT_EQ(state.read_clock, &test_clock);
        engine.invoked.clear();
        auto r = run(sub, std::string_view(sub) == "Input" ? frame_input(looking_at(FULL_TIP)) : json::JsonValue());
        ASSERT_TRUE(r) << r.error();
        const std::string cancel = "AudicleSystem.Cancel " + std::to_string(id) + R"( {"audicle":)" + std::to_string(id) + "}";
        EXPECT_EQ(engine.invoked, std::vector<std::string>{cancel});
        EXPECT_FALSE(state.audicle);
    }
}

TEST_F(Ritual, NoAimWhenBlockedUnfocusedOrBelowTheWorld) {
    struct Case {
        const char *name;
        Frame frame;
        bool aims;
    };
    Frame below = looking_at(FULL_TIP, true);
    below.eye.y = -ORIGIN.y - 0.5;
    below.forward = unit(sub(FULL_TIP, below.eye));
    const Case cases[] = {
        {"blocked", {add(FULL_TIP, {0, 0, 1.5}), {0, 0, -1}, true, R"(,"blocked":true)"}, false},
        {"unfocused", {add(FULL_TIP, {0, 0, 1.5}), {0, 0, -1}, true, "", R"(,"focused":false)"}, false},
        {"below height 0", below, false},
        {"focused not a boolean", {add(FULL_TIP, {0, 0, 1.5}), {0, 0, -1}, true, R"(,"blocked":1)", R"(,"focused":0)"}, true},
    };
    for (const Case &c : cases) {
        state.ignition = 0.5;
        state.lighter_held = true;
        state.interact_prev = true;
        auto s = at(1, c.frame);
        EXPECT_EQ(s["consumed_interact"], json::JsonValue(c.aims)) << c.name;
        EXPECT_EQ(s["caption"].is_null(), !c.aims) << c.name;
        EXPECT_EQ(state.ignition.has_value(), c.aims) << c.name;
    }
}

TEST_F(Ritual, TheStickMustBeInSight) {
    state.lighter_held = true;
    engine.wall = true;
    auto s = at(0, looking_at(FULL_TIP, true));
    EXPECT_TRUE(s["caption"].is_null());
    EXPECT_EQ(s["consumed_interact"], json::JsonValue(false));
    // The ray runs from the theatre-local eye to 3 cm short of the tip.
    ASSERT_EQ(engine.fake.calls.size(), 1u);  // the lighter is not aimed: no trace for it
    auto trace = *json::parse(engine.fake.calls[0].second);
    const Vec3 eye = *vector(trace["position"]), dir = *vector(trace["direction"]);
    EXPECT_NEAR(length(sub(eye, looking_at(FULL_TIP).eye)), 0, 1e-9);
    EXPECT_NEAR(length(sub(dir, {0, 0, -1})), 0, 1e-9);
    EXPECT_NEAR(*trace["distance"].as_f64(), 1.5 - 0.03, 1e-9);
    // A trace that fails sees nothing in the way.
    engine.trace_fails = true;
    s = at(0.1, looking_at(FULL_TIP, true));
    EXPECT_EQ(*s["caption"].as_string(), "Hold F: light incense");
}

TEST_F(Ritual, AimRulesReachAndRadius) {
    struct Case {
        Vec3 point;
        bool hit;
    };
    const Vec3 eye{0, 0, 0}, f{0, 0, -1};
    for (const Case &c : {Case{{0, 0, -2.19}, true}, Case{{0, 0, -2.2}, false}, Case{{0, 0, 0}, false},
                          Case{{0, 0, 0.5}, false}, Case{{0.119, 0, -1}, true}, Case{{0.12, 0, -1}, false}})
        EXPECT_EQ(State::target(eye, f, c.point), c.hit) << c.point.x << " " << c.point.z;
}

TEST_F(Ritual, AimingAtBothShowsTheSticksCaptionAndStillTogglesTheLighter) {
    // An eye on the line through the tip and the lighter sees both on its ray.
    const Vec3 f = unit(sub(LIGHTER, FULL_TIP));
    Frame both{sub(FULL_TIP, mul(f, 0.5)), f, true};
    auto s = at(0, both);
    EXPECT_EQ(s["lighter_held"], json::JsonValue(true));
    EXPECT_EQ(*s["caption"].as_string(), "Hold F: light incense");
    EXPECT_EQ(s["igniting"], json::JsonValue(true));
}

TEST_F(Ritual, WithoutAMonasteryInputOnlyStartsTheClock) {
    host.world = std::make_shared<Venue>();
    auto r = run("Input", *json::parse(R"({"view":7})"));
    ASSERT_TRUE(r);
    EXPECT_FALSE((*r)["consumed_interact"].is_bool());
    EXPECT_FALSE(r->as_object()->find("caption_changed"));
    EXPECT_TRUE(state.clock);
    host.world.reset();
    EXPECT_TRUE(run("Input", json::JsonValue()));
    EXPECT_TRUE(engine.fake.calls.empty());
}

TEST_F(Ritual, BadViewsAndUnknownHooks) {
    auto r = run("Input", *json::parse(R"({"view":{"position":[1,2],"forward":[0,0,-1]}})"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("audio vector: ", 0), 0u) << r.error();
    EXPECT_TRUE(state.clock);
    r = run("Input", *json::parse(R"({"view":{"position":[1,2,3],"forward":null}})"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("audio vector: ", 0), 0u) << r.error();
    r = run("Step");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "unknown monastery hook");
}

TEST_F(Ritual, EvolveFollowsTheClock) {
    State s;
    s.evolve(10, true);
    EXPECT_EQ(s.ignition, 10.0);
    s.evolve(11.999, true);
    EXPECT_TRUE(s.ignition);
    s.evolve(12, true);
    EXPECT_EQ(s.lit, 12.0);
    EXPECT_FALSE(s.ignition);
    s.evolve(1811.9, false);
    EXPECT_FALSE(s.spent);
    s.evolve(1812, false);
    EXPECT_TRUE(s.spent);
    EXPECT_EQ(s.finish_at, 1817.0);
    EXPECT_FALSE(s.lit);
    s.evolve(2000, true);  // spent sticks do not light
    EXPECT_FALSE(s.ignition);
    // A NaN clock neither lights nor burns out.
    State n;
    n.evolve(NAN, true);
    n.evolve(NAN, true);
    EXPECT_FALSE(n.lit);
    n.lit = 0;
    n.evolve(NAN, false);
    EXPECT_FALSE(n.spent);
}

TEST_F(Ritual, ClockCountsSecondsAndNanosecondsFromTheFirstInput) {
    clock_seconds = 1.25;
    step(looking_at(LIGHTER));
    clock_seconds = 1.25 + 3600.000000001;
    EXPECT_EQ(state.now(), 3600 + 1 / 1e9);
}

}  // namespace
}  // namespace vandrels::monastery_system
