/*
 * Drives the NPC system through its dispatch entry against a scripted engine, then checks the
 * snapshots it returns, the state it keeps and the engine calls it makes. A step given a world
 * with a park first creates three visitors, and later steps move them, choose a talk target and
 * manage the caption. The fixture tests share one engine, state and host per test, while the close
 * tests after it build their own so that they can loop over cases. Many expectations rest on exact
 * ids and call counts: a visitor takes four engine calls to make and two to end, and ids are
 * handed out upwards from 11 and 101.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "dispatch.h"
#include "fake_host.h"
#include "gameplay/npc_system.h"
#include "json/reader.h"
#include "json/writer.h"
#include "mod.h"
#include "render/npc_appearance.h"
#include "world/venue.h"

namespace vandrels {
namespace {

using json::JsonValue;
using npc_system::State;
using npc_system::Visitor;
using testing::FakeHost;

// An engine that hands out audicle and entity ids and keeps every engine
// system call in order; an answer can be scripted for the nth call of a hook.
struct Engine {
    // One logged call. The audicle is the one the request named as current, and stays empty if the
    // request carried none, so tests can check where a call was made as well as what it asked.
    struct Call {
        std::optional<std::uint64_t> audicle;
        std::string hook;
        JsonValue input;
    };
    FakeHost host;
    std::vector<Call> invoked;
    // Calls so far per hook name. The count runs for the engine's whole life and is not reset when
    // a test clears the log, so scripted positions have to be offset by it.
    std::map<std::string, int> seen;
    // Answers keyed by hook name and its running call number, counted from 1. An entry stays in
    // the map after use but cannot match again, as the number only grows.
    std::map<std::pair<std::string, int>, FakeHost::Answer> scripted;
    // The two id ranges start apart, so an audicle id passed where an entity id belongs shows up
    // in a comparison.
    std::uint64_t next_audicle = 11, next_entity = 101;

    // The handler captures this, so an Engine has to stay where it was built: a copied or moved
    // one would still answer through the old object.
    Engine() {
        host.other = [this](std::string_view method, std::string_view request) -> FakeHost::Answer {
            if (method != "Orvane.Invoke") return {1, "unexpected method"};
            JsonValue r = *json::parse(request);
            const std::string hook = *r["hook"].as_string();
            // Logged before the scripted answers are looked up, so a refused call is in the log
            // too. The clean-up checks need that to find where the refusal happened.
            invoked.push_back({r["audicle"].as_u64(), hook, r["input"]});
            // The count goes up on each call, scripted or not. A scripted answer returns before
            // the id counters are touched, so a refused Create uses up no id.
            auto s = scripted.find({hook, ++seen[hook]});
            if (s != scripted.end()) return s->second;
            if (hook == "AudicleSystem.Create") return {0, R"({"audicle":)" + std::to_string(next_audicle++) + "}"};
            if (hook == "EntitySystem.Create") return {0, R"({"entity":)" + std::to_string(next_entity++) + "}"};
            return {0, "null"};
        };
    }
    // Position is relative to now: nth 1 is the next call of the hook. After three Cancel calls,
    // refuse with nth 2 scripts the fifth. The leading 1 in the answer marks a failure, whose text
    // becomes the hook's error.
    void refuse(const std::string &hook, int nth, std::string text) { scripted[{hook, seen[hook] + nth}] = {1, text}; }
    std::vector<std::string> hooks() const {
        std::vector<std::string> out;
        for (const Call &c : invoked) out.push_back(c.hook);
        return out;
    }
};

// Added to every venue point to give a world point, and non-zero on each axis so that a forgotten
// or swapped offset shows.
constexpr Vec3 ORIGIN{100, 10, -50};

// Seven pools, of which the routes use 2 (Nori and Pip) and 3, 4 (Jun).
std::shared_ptr<const Venue> park_world(std::size_t pools = 7) {
    // With five or more pools, indexes 2 to 4 are overwritten with the corners the route
    // expectations are worked out from; the others sit at x = 200 and beyond, where using one by
    // mistake would give a visibly different route.
    auto venue = std::make_shared<Venue>();
    venue->park.emplace();
    for (std::size_t i = 0; i < pools; ++i) venue->park->pools.push_back({{200.0 + i, -1, 0}, {210.0 + i, -0.5, 5}});
    if (pools >= 5) {
        venue->park->pools[2] = {{0, -2, 0}, {20, -0.5, 10}};
        venue->park->pools[3] = {{30, -1, 0}, {40, -0.2, 10}};
        venue->park->pools[4] = {{40, -1, 0}, {60, -0.7, 20}};
    }
    return venue;
}

// The talk flag is written even when false, so a default step counts as the key being up and ends
// an earlier press.
JsonValue step_input(double dt, Vec3 position, Vec3 forward = {1, 0, 0}, bool talk = false) {
    json::Object o;
    o.set("dt", dt);
    o.set("position", to_json(position));
    o.set("forward", to_json(forward));
    o.set("talk", talk);
    return o;
}

// A visitor made by hand, for the step rules on their own; it has no entity,
// so a step makes no engine call.
Visitor townsperson(std::vector<Vec3> route, double speed = 1, double dwell = 0, std::string_view name = "Nori") {
    // The position is read from the route before the route is moved into the visitor; the other
    // way round it would read from an emptied vector. The route must therefore have at least one
    // point.
    Visitor v;
    v.position = route.front();
    v.route = std::move(route);
    v.name = name;
    v.routine = "pool laps";
    v.lines = {"first", "second", "third"};
    v.speed = speed;
    v.dwell = dwell;
    return v;
}

// The host starts with no world, so tests that place visitors by hand can step without the town
// being made. Tests that want the town set a park world first.
class NpcSystem : public ::testing::Test {
protected:
    // Dispatch runs inside the fake host's run, so that engine calls made by the hook reach the
    // scripted engine. The input defaults to null, which suits Close and Snapshot.
    Result<JsonValue> call(std::string_view sub, const JsonValue &input = {}) {
        return engine.host.run([&] { return state.dispatch(sub, host, input); });
    }
    // A step that must succeed; its snapshot.
    JsonValue step(double dt, Vec3 position, Vec3 forward = {1, 0, 0}, bool talk = false) {
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
        // returning void. A failed step is reported and then yields a null value.
        auto out = call("Step", step_input(dt, position, forward, talk));
        EXPECT_TRUE(out) << out.error();
        return out ? *out : JsonValue();
    }
    // This is a real step, not a look at the state: it uses up time and records whether the key is
    // held. Tests call it with talk false just to let go of the key.
    JsonValue caption(double dt, Vec3 position, Vec3 forward = {1, 0, 0}, bool talk = false) {
        return step(dt, position, forward, talk)["caption"];
    }
    // A step of dt 0 makes the town without moving anyone. The log is then cleared so that tests
    // see only later calls, but ids and the per-hook counts carry on.
    void configure() {
        host.world = park_world();
        step(0, {0, 0, 0});
        ASSERT_EQ(state.visitors.size(), 3u);
        engine.invoked.clear();
    }

    Engine engine;
    State state;
    Host host{std::nullopt, {}, {}, ORIGIN, nullptr};
};

// The vectors are compared exactly, so the expected heights repeat the arithmetic instead of using
// rounded literals. Nori's pool spans x 0 to 20 and z 0 to 10, and a 3 m inset gives 3 to 17 and 3
// to 7.
TEST_F(NpcSystem, RoutesComeFromThePoolsMovedIntoTheWorld) {
    host.world = park_world();
    host.audicle = 5;
    const JsonValue snap = step(0, {0, 0, 0});
    ASSERT_EQ(state.visitors.size(), 3u);
    auto world = [](double x, double y, double z) { return Vec3{x + 100, y + 10, z - 50}; };
    // Heights start from the pool's upper y. Jun's route spans two pools with tops at -0.2 and
    // -0.7, and the higher one counts: -0.2 + 0.35 = 0.15 before the origin is added.
    const double nori = -0.5 + 0.4, pip = -0.5 + 0.55, jun = -0.2 + 0.35;
    EXPECT_EQ(state.visitors[0].route,
              (std::vector<Vec3>{world(3, nori, 3), world(17, nori, 3), world(17, nori, 7), world(3, nori, 7)}));
    EXPECT_EQ(state.visitors[1].route, (std::vector<Vec3>{world(5, pip, 6), world(15, pip, 6)}));
    EXPECT_EQ(state.visitors[2].route,
              (std::vector<Vec3>{world(33, jun, 3), world(57, jun, 3), world(57, jun, 17), world(33, jun, 17)}));

    // Each visitor's entity is made inside its own audicle, which is then
    // readied and started with the engine's own answer.
    ASSERT_EQ(engine.invoked.size(), 12u);
    const npc_appearance::Colour colours[] = {{0.2f, 0.95f, 1.0f}, {1.0f, 0.5f, 0.15f}, {0.85f, 0.35f, 1.0f}};
    for (std::size_t i = 0; i < 3; ++i) {
        // Four consecutive calls belong to one visitor, so visitor i starts at index 4 * i; Pip's
        // calls are 4 to 7, in audicle 12.
        const Engine::Call *c = &engine.invoked[4 * i];
        const std::uint64_t audicle = 11 + i;
        EXPECT_EQ(c[0].hook, "AudicleSystem.Create");
        // The first Create runs in the hook's own audicle, 5. Each later one runs in the audicle
        // made just before it, as the current audicle is put back only when the whole hook ends:
        // Pip's Create is made in 11 and Jun's in 12.
        EXPECT_EQ(c[0].audicle, i == 0 ? std::optional<std::uint64_t>(5) : std::optional<std::uint64_t>(audicle - 1));
        EXPECT_TRUE(c[0].input.is_null());
        EXPECT_EQ(c[1].hook, "EntitySystem.Create");
        EXPECT_EQ(c[1].audicle, audicle);
        EXPECT_EQ(c[1].input, npc_appearance::spec(colours[i]));
        const JsonValue handle = *json::parse(R"({"audicle":)" + std::to_string(audicle) + "}");
        EXPECT_EQ(c[2].hook, "AudicleSystem.Ready");
        EXPECT_EQ(c[2].input, handle);
        EXPECT_EQ(c[3].hook, "AudicleSystem.Go");
        EXPECT_EQ(c[3].input, handle);
        EXPECT_EQ(c[3].audicle, audicle);
        // The handle is kept as the engine gave it, since closing has to pass the same value to
        // Cancel.
        EXPECT_EQ(state.visitors[i].sound, handle);
    }
    EXPECT_EQ(host.audicle, 5u) << "the hook's own audicle is back after the hook";

    const std::string text = json::to_string(snap);
    auto point = [](Vec3 v) { return json::to_string(to_json(v)); };
    EXPECT_TRUE(text.starts_with(R"({"capacity":3,"caption":null,"instances":[{"entity":101,"npc":true,"origin":)" +
                                 point(world(3, nori, 3)) + "},"))
        << text;
    // Ids in the snapshot count from 1 in list order, so Pip at index 1 has id 2. They are
    // separate from the engine's entity ids.
    EXPECT_NE(text.find(R"({"id":2,"name":"Pip","position":)" + point(world(5, pip, 6)) +
                        R"(,"routine":"wade and rest","waiting":false})"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("id":3,"name":"Jun")"), std::string::npos);
    // Equal text is possible because the step had dt 0 and left no caption or talk target behind.
    EXPECT_EQ(json::to_string(*call("Snapshot")), text);

    // A second step does not configure again.
    step(0, {0, 0, 0});
    EXPECT_EQ(engine.invoked.size(), 12u);
}

// Both a missing world and a venue without a park give an empty town instead of an error, even
// with the talk key pressed.
TEST_F(NpcSystem, NoParkNoVisitors) {
    auto no_park = std::make_shared<Venue>();
    for (std::shared_ptr<const Venue> world : {std::shared_ptr<const Venue>(), std::shared_ptr<const Venue>(no_park)}) {
        host.world = world;
        EXPECT_EQ(json::to_string(step(0.1, {0, 0, 0}, {1, 0, 0}, true)),
                  R"({"capacity":3,"caption":null,"instances":[],"visitors":[]})");
    }
    EXPECT_TRUE(engine.invoked.empty());
}

// Six pools cover the indexes the routes read, yet the count is still refused. The second pass
// shows that a failure does not leave the state looking configured, which would let the next step
// succeed with nobody in it.
TEST_F(NpcSystem, AParkWithoutTheAuthoredPoolsFailsEveryStep) {
    host.world = park_world(6);
    for (int i = 0; i < 2; ++i) {
        auto out = call("Step", step_input(0.1, {0, 0, 0}));
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), "NPC waterpark requires the authored pools");
    }
    EXPECT_TRUE(engine.invoked.empty());
}

// Both ends of the dt range, 0 and 0.25, are accepted. A missing forward is read as null and fails
// as a vector, while a zero forward passes, and so does a talk value that is not a boolean. Hook
// names must match exactly, including case.
TEST_F(NpcSystem, StepInputIsChecked) {
    struct Case {
        const char *input, *error;
    } cases[] = {
        {R"({"dt":0.26,"position":[0,0,0],"forward":[1,0,0]})", "bounded NPC dt required"},
        {R"({"dt":-0.01,"position":[0,0,0],"forward":[1,0,0]})", "bounded NPC dt required"},
        {R"({"dt":1,"position":[0,0,0],"forward":[1,0,0]})", "bounded NPC dt required"},
        {R"({"dt":"0.1","position":[0,0,0],"forward":[1,0,0]})", "bounded NPC dt required"},
        {R"({"position":[0,0,0],"forward":[1,0,0]})", "bounded NPC dt required"},
        {R"({"dt":0.1,"position":[0,0],"forward":[1,0,0]})", "audio vector: invalid length 2, expected an array of length 3"},
        {R"({"dt":0.1,"position":[0,0,0]})", "audio vector: invalid type: null, expected an array"},
    };
    for (const Case &c : cases) {
        auto out = call("Step", *json::parse(c.input));
        ASSERT_FALSE(out) << c.input;
        EXPECT_EQ(out.error(), c.error) << c.input;
    }
    for (const char *ok : {R"({"dt":0,"position":[0,0,0],"forward":[0,0,0]})",
                           R"({"dt":0.25,"position":[0,0,0],"forward":[1,0,0],"talk":1})"})
        EXPECT_TRUE(call("Step", *json::parse(ok))) << ok;
    for (const char *sub : {"", "step", "Steps"}) {
        auto out = call(sub);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), "unknown NPC hook");
    }
}

// Leg is the index of the route point last reached, so it stays 0 while the visitor is still
// between the first two points.
TEST_F(NpcSystem, MovementAlongTheRoute) {
    // Part of a segment: 2 m/s for 0.25 s along a 10 m leg.
    state.visitors.push_back(townsperson({{0, 0, 0}, {10, 0, 0}}, 2));
    step(0.25, {50, 0, 0});
    EXPECT_EQ(state.visitors[0].position, (Vec3{0.5, 0, 0}));
    EXPECT_EQ(state.visitors[0].leg, 0u);
    // dt 0 moves nobody.
    step(0, {50, 0, 0});
    EXPECT_EQ(state.visitors[0].position, (Vec3{0.5, 0, 0}));

    // Points 1 cm apart at 1 m/s: a quarter second would pass 25 of them, but
    // one step stops at the 16th and drops the rest.
    std::vector<Vec3> line;
    for (int i = 0; i < 40; ++i) line.push_back({0.01 * i, 0, 0});
    state.visitors = {townsperson(line)};
    step(0.25, {50, 0, 0});
    EXPECT_EQ(state.visitors[0].leg, 16u);
    EXPECT_EQ(state.visitors[0].position, line[16]);
}

// After 47 steps Pip has gone 47 * 0.25 * 0.85 = 9.9875 m, just short of the end; the 48th would
// make 10.2 m, so he is held exactly on the end point. The loop counts from 0, so that step is i =
// 47 and the 16 waiting snapshots are i = 47 to 62.
TEST_F(NpcSystem, PipRestsAtEachEndOfTheRoute) {
    configure();
    // 10 m at 0.85 m/s is reached during the 48th quarter second; the rest of
    // 4 s then shows as waiting in 16 snapshots.
    std::vector<bool> waiting;
    for (int i = 0; i < 70; ++i) {
        const JsonValue snap = step(0.25, {0, 0, 0});
        waiting.push_back(snap["visitors"].at(1)["waiting"].is_true());
        EXPECT_FALSE(snap["visitors"].at(0)["waiting"].is_true());
        EXPECT_FALSE(snap["visitors"].at(2)["waiting"].is_true());
        if (i == 47) {
            EXPECT_EQ(state.visitors[1].position, state.visitors[1].route[1]);
        }
    }
    for (int i = 0; i < 70; ++i) EXPECT_EQ(waiting[i], i >= 47 && i < 63) << "step " << i + 1;
    // Leg still names the far end he left, as he has not yet reached the first point again.
    EXPECT_EQ(state.visitors[1].leg, 1u);
    EXPECT_LT(state.visitors[1].position.x, state.visitors[1].route[1].x) << "on the way back";
    EXPECT_TRUE(engine.invoked.empty()) << "steps make no engine calls";
}

// The range of 4.5 m is inclusive, and the limit on the angle lies between the two cosines noted
// below: 3 / √13 = 0.832 passes and 3 / √13.84 = 0.806 does not. A visitor 5 mm away is skipped
// even though straight ahead.
TEST_F(NpcSystem, TheTalkTargetIsNearAndInFront) {
    struct Case {
        Vec3 at;
        bool selected;
    } cases[] = {
        {{-2, 0, 0}, false},    // behind
        {{4.5, 0, 0}, true},    // at the range
        {{4.6, 0, 0}, false},   // beyond it
        {{3, 0, 2}, true},      // cos 0.832
        {{3, 0, 2.2}, false},   // cos 0.806
        {{0, 3, 0}, false},     // above
        {{0.005, 0, 0}, false}, // on top of the player
    };
    for (const Case &c : cases) {
        // The visitor is replaced for each case and the step has dt 0, so the distance tested is
        // exactly the one in the table.
        state.visitors = {townsperson({c.at, {c.at.x, c.at.y, c.at.z + 1}})};
        // Forward need not be of unit length.
        const JsonValue cap = caption(0, {0, 0, 0}, {3, 0, 0});
        EXPECT_EQ(cap.is_null(), !c.selected) << c.at.x << " " << c.at.y << " " << c.at.z;
        if (c.selected) {
            EXPECT_EQ(*cap.as_string(), "NPC | Nori \u00B7 T talk");
        }
    }
    // The nearest wins, the first in list order on a tie.
    state.visitors = {townsperson({{4, 0, 0}, {4, 0, 1}}, 1, 0, "Nori"),
                      townsperson({{3, 0, 0}, {3, 0, 1}}, 1, 0, "Pip"),
                      townsperson({{3, 0, 0}, {3, 0, 1}}, 1, 0, "Jun")};
    // Pip and Jun are both 3 m away, so Pip wins by standing earlier in the list; Nori comes first
    // but is 4 m away.
    EXPECT_EQ(*caption(0, {0, 0, 0}).as_string(), "NPC | Pip \u00B7 T talk");
    EXPECT_TRUE(call("Snapshot")->operator[]("caption").is_null()) << "a snapshot has no talk target";
}

// A press counts only when the key goes from up to down, which is why a step without talk stands
// between presses. The steps use dt 0 so that no caption runs out meanwhile.
TEST_F(NpcSystem, OneLinePerPressInTurn) {
    state.visitors = {townsperson({{2, 0, 0}, {2, 0, 1}})};
    auto said = [](const JsonValue &cap) { return cap.is_null() ? std::string("-") : *cap.as_string(); };
    const std::string first = "NPC | Nori: first \u00B7 T talk again";
    // Held over three steps: one line.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(said(caption(0, {0, 0, 0}, {1, 0, 0}, true)), first);
    // This is the index of the line to say next. With three lines, four presses take it through 1,
    // 2, 0 and 1, so the fourth press says the first line again.
    EXPECT_EQ(state.visitors[0].line, 1u);
    EXPECT_EQ(said(caption(0, {0, 0, 0})), first) << "the caption stays after the key is let go";
    EXPECT_EQ(said(caption(0, {0, 0, 0}, {1, 0, 0}, true)), "NPC | Nori: second \u00B7 T talk again");
    caption(0, {0, 0, 0});
    EXPECT_EQ(said(caption(0, {0, 0, 0}, {1, 0, 0}, true)), "NPC | Nori: third \u00B7 T talk again");
    caption(0, {0, 0, 0});
    EXPECT_EQ(said(caption(0, {0, 0, 0}, {1, 0, 0}, true)), first);
    // Pressing with nobody in front says nothing and uses no line.
    caption(0, {0, 0, 0});
    // The old caption is still showing because the speaker is only 2 m away and no time has
    // passed; the unchanged index below is what proves the press was not used.
    EXPECT_EQ(said(caption(0, {0, 0, 0}, {-1, 0, 0}, true)), first);
    EXPECT_EQ(state.visitors[0].line, 1u);
}

// The player looks along -z, at a right angle to the speaker, so that no talk prompt fills the
// caption once the line has ended. 27 steps make 6.75 s and the 28th reaches 7 s, which already
// ends it. At 0.01 m/s the speaker moves at most 7 cm, so distance plays no part.
TEST_F(NpcSystem, CaptionsEndAfterSevenSecondsOrSixMetres) {
    state.visitors = {townsperson({{2, 0, 0}, {2, 0, 1}}, 0.01)};
    caption(0, {0, 0, 0}, {1, 0, 0}, true);
    for (int i = 1; i <= 27; ++i) ASSERT_FALSE(caption(0.25, {0, 0, 0}, {0, 0, -1}).is_null()) << i;
    EXPECT_TRUE(caption(0.25, {0, 0, 0}, {0, 0, -1}).is_null());
    // The stored caption is dropped as well, not just left out of the snapshot.
    EXPECT_FALSE(state.caption);

    // The speaker at (2, 0, 0): 6 m keeps the caption, a little more ends it.
    state.visitors = {townsperson({{2, 0, 0}, {2, 0, 1}})};
    caption(0, {0, 0, 0}, {1, 0, 0}, true);
    // The speaker is straight ahead here but 6 m off, beyond the 4.5 m talk range, so what shows
    // can only be the kept caption and not a prompt.
    EXPECT_FALSE(caption(0, {-4, 0, 0}).is_null());
    EXPECT_TRUE(caption(0, {-4.01, 0, 0}).is_null());
    EXPECT_TRUE(caption(0, {0, 0, 0}, {0, 0, -1}).is_null()) << "coming back does not bring it back";
}

// The cases run on one state and engine in turn. Each relies on the one before having left no
// visitors, since otherwise the step would begin with leftovers and the call positions would
// shift.
TEST_F(NpcSystem, AFailedConfigurationIsClosedAtOnce) {
    host.world = park_world();
    struct Case {
        const char *hook;
        int nth;
        FakeHost::Answer answer;
        const char *error;
        std::vector<std::string> cleanup;
    } cases[] = {
        // Pip's entity is refused: Pip's audicle, then Nori's entity and audicle.
        {"EntitySystem.Create", 2, {1, "no more entities"}, "no more entities",
         {"AudicleSystem.Cancel", "EntitySystem.Remove", "AudicleSystem.Cancel"}},
        {"EntitySystem.Create", 1, {0, R"({"entity":-1})"}, "NPC Entity required", {"AudicleSystem.Cancel"}},
        {"AudicleSystem.Create", 3, {1, "audicles exhausted"}, "audicles exhausted",
         {"EntitySystem.Remove", "AudicleSystem.Cancel", "EntitySystem.Remove", "AudicleSystem.Cancel"}},
        {"AudicleSystem.Go", 1, {1, "cannot start"}, "cannot start", {"EntitySystem.Remove", "AudicleSystem.Cancel"}},
    };
    for (const Case &c : cases) {
        engine.scripted.clear();
        // The hook's earlier calls are added because the counts go on from case to case, while nth
        // in the table is meant within this case.
        engine.scripted[{c.hook, engine.seen[c.hook] + c.nth}] = c.answer;
        engine.invoked.clear();
        state.talk_held = false;
        auto out = call("Step", step_input(0.1, {0, 0, 0}, {1, 0, 0}, true));
        ASSERT_FALSE(out) << c.hook;
        EXPECT_EQ(out.error(), c.error);
        EXPECT_TRUE(state.visitors.empty());
        // The step was sent with talk pressed, so this shows that a failed step does not record
        // the key as held; a press still held at the next step can then count as new.
        EXPECT_FALSE(state.talk_held);
        // The engine calls after the refused one are the cleanup, newest
        // first, each in its visitor's audicle.
        std::vector<std::string> hooks = engine.hooks();
        // Finds the refused call in this case's log by counting the hook's occurrences up to nth.
        // What follows it is the clean-up. For Pip's refused entity it stops at index 5, after
        // Nori's four calls and Pip's Create.
        std::size_t refused = 0;
        for (int seen = 0; refused < hooks.size(); ++refused)
            if (hooks[refused] == c.hook && ++seen == c.nth) break;
        EXPECT_EQ(std::vector<std::string>(hooks.begin() + static_cast<std::ptrdiff_t>(refused) + 1, hooks.end()),
                  c.cleanup)
            << c.hook;
        // The last clean-up call is a Cancel in each of these cases, so its input names the
        // audicle that should also have been current when it was made.
        const Engine::Call &last = engine.invoked.back();
        EXPECT_EQ(last.audicle, last.input["audicle"].as_u64());
    }
}

// Close works from the back of the list and stops at the first refusal, with what it has already
// ended marked in the state. A retry can then go on without ending anything twice.
TEST_F(NpcSystem, CloseRemovesNewestFirstAndRetriesAfterAFailure) {
    configure();
    state.caption = "Nori: hello";
    engine.refuse("AudicleSystem.Cancel", 1, "engine busy");
    auto first = call("Close");
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), "engine busy");
    ASSERT_EQ(state.visitors.size(), 3u) << "the visitor whose audicle failed stays";
    // Zero stands for no entity, and keeps the retry from removing 103 again.
    EXPECT_EQ(state.visitors[2].entity, 0u) << "but its entity is gone";
    EXPECT_TRUE(state.caption);
    // Only Jun's Remove and the refused Cancel were made; Pip and Nori were not touched after the
    // failure.
    ASSERT_EQ(engine.invoked.size(), 2u);
    EXPECT_EQ(engine.invoked[0].input, *json::parse(R"({"entity":103})"));
    EXPECT_EQ(engine.invoked[0].audicle, 13u);

    engine.invoked.clear();
    auto again = call("Close");
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->is_null());
    // Five calls instead of six, as Jun has only an audicle left to cancel.
    EXPECT_EQ(engine.hooks(), (std::vector<std::string>{"AudicleSystem.Cancel", "EntitySystem.Remove",
                                                        "AudicleSystem.Cancel", "EntitySystem.Remove",
                                                        "AudicleSystem.Cancel"}));
    // The audicle expected to be current at each of the five calls: one for Jun, then two each for
    // Pip and Nori.
    const std::uint64_t audicles[] = {13, 12, 12, 11, 11};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(engine.invoked[i].audicle, audicles[i]);
        if (engine.invoked[i].hook == "AudicleSystem.Cancel") {
            EXPECT_EQ(engine.invoked[i].input, *json::parse(R"({"audicle":)" + std::to_string(audicles[i]) + "}"));
        }
    }
    EXPECT_TRUE(state.visitors.empty());
    EXPECT_FALSE(state.caption);

    // Closed is unconfigured: closing again calls nothing, the next step
    // configures anew.
    engine.invoked.clear();
    EXPECT_TRUE(call("Close"));
    EXPECT_TRUE(engine.invoked.empty());
    step(0, {0, 0, 0});
    EXPECT_EQ(state.visitors.size(), 3u);
    EXPECT_EQ(engine.invoked.size(), 12u);
}

// A close the engine stopped part-way (the clean-up of a failed configure,
// or a "Close" hook) leaves some visitors: the next step ends them before it
// makes the town again, whole.
TEST(NpcSystemClose, WhatAStoppedCloseLeftIsClosedBeforeTheTownIsMadeAgain) {
    struct Case {
        const char *why;
        const char *sub;
        const char *refused, *error;
    } cases[] = {
        {"a failed configure's clean-up", "Step", "AudicleSystem.Go", "cannot start"},
        {"a close", "Close", nullptr, "engine busy"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        Engine engine;
        State state;
        Host host{std::nullopt, {}, {}, ORIGIN, park_world()};
        auto call = [&](std::string_view sub, const JsonValue &input) {
            return engine.host.run([&] { return state.dispatch(sub, host, input); });
        };
        if (c.refused) {
            // The third Go is Jun's, so all three visitors hold an entity and an audicle when the
            // clean-up begins.
            engine.refuse(c.refused, 3, c.error);
        } else {
            ASSERT_TRUE(call("Step", step_input(0, {0, 0, 0})));
        }
        // The second removal (Pip's entity) is refused.
        engine.refuse("EntitySystem.Remove", 2, "engine busy");
        auto failed = call(c.sub, c.refused ? step_input(0.1, {0, 0, 0}) : JsonValue());
        ASSERT_FALSE(failed);
        // For the failed configure this is the error that caused it, not the "engine busy" met
        // during its clean-up.
        EXPECT_EQ(failed.error(), c.error);
        ASSERT_EQ(state.visitors.size(), 2u) << "Nori and Pip are left";
        ASSERT_EQ(state.visitors[1].entity, 102u);

        engine.invoked.clear();
        auto out = call("Step", step_input(0.1, {0, 0, 0}));
        ASSERT_TRUE(out) << out.error();
        const std::vector<std::string> hooks = engine.hooks();
        // Four calls end Pip and Nori, then twelve make three new visitors.
        ASSERT_EQ(hooks.size(), 16u);
        EXPECT_EQ(std::vector<std::string>(hooks.begin(), hooks.begin() + 4),
                  (std::vector<std::string>{"EntitySystem.Remove", "AudicleSystem.Cancel", "EntitySystem.Remove",
                                            "AudicleSystem.Cancel"}));
        EXPECT_EQ(engine.invoked[0].input, *json::parse(R"({"entity":102})"));
        const json::Array &instances = *(*out)["instances"].as_array();
        ASSERT_EQ(instances.size(), 3u);
        // New entities start at 104 because 101 to 103 were given out the first time. An old id
        // here would mean that a leftover visitor had been kept.
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(instances[i]["entity"], JsonValue(std::uint64_t{104 + i}));
        EXPECT_EQ((*out)["visitors"].as_array()->size(), 3u);
    }
}

// What an unexpected failure leaves is a fresh state that still holds the
// visitors' entities and audicles: "Close" ends them, and so does the next
// step, before it makes the town anew.
TEST(NpcSystemClose, AnAbandonedStateStillEndsItsVisitors) {
    for (const std::string sub : {"Close", "Step"}) {
        SCOPED_TRACE(sub);
        Engine engine;
        State state;
        Host host{std::nullopt, {}, {}, ORIGIN, park_world()};
        auto call = [&](std::string_view sub, const JsonValue &input) {
            return engine.host.run([&] { return state.dispatch(sub, host, input); });
        };
        ASSERT_TRUE(call("Step", step_input(0, {0, 0, 0})));
        state.caption = "Nori: hello";
        state = std::move(state).abandoned();
        EXPECT_FALSE(state.caption);
        engine.invoked.clear();
        auto out = call(sub, sub == "Step" ? step_input(0.1, {0, 0, 0}) : JsonValue());
        ASSERT_TRUE(out) << out.error();
        const std::vector<std::string> hooks = engine.hooks();
        // Ending three visitors takes six calls; a step then adds the twelve that make the town
        // again.
        ASSERT_EQ(hooks.size(), sub == "Step" ? 18u : 6u);
        EXPECT_EQ(std::vector<std::string>(hooks.begin(), hooks.begin() + 6),
                  (std::vector<std::string>{"EntitySystem.Remove", "AudicleSystem.Cancel", "EntitySystem.Remove",
                                            "AudicleSystem.Cancel", "EntitySystem.Remove", "AudicleSystem.Cancel"}));
    }
}

// An unexpected failure part-way through the town's making (here the engine
// bridge throwing at Jun's entity) loses the system's state, but not the
// visitors already made: the next "Close" ends every one of them.
TEST(NpcSystemClose, AnUnexpectedFailureLeavesWhatWasMadeToTheNextClose) {
    Engine engine;
    // The original handler is copied before it is replaced, so the wrapper can pass requests on
    // and they are still logged.
    auto answer = engine.host.other;
    int created = 0;
    engine.host.other = [&](std::string_view method, std::string_view request) {
        // Matches the raw request text, so it depends on the JSON being written without spaces.
        // The throw comes before the request is passed on, so Jun's entity gets neither a log
        // entry nor an id; the count moves past 3 afterwards and it throws only once.
        if (request.find(R"("hook":"EntitySystem.Create")") != std::string_view::npos && ++created == 3)
            throw Panic("the engine went away");
        return answer(method, request);
    };
    Mod mod;
    mod.world = park_world();
    auto hook = [&](std::string_view name, std::string_view input) {
        return engine.host.run([&] {
            return dispatch(mod, name, testing::parsed(R"({"context":{"origin":[100,10,-50],"output":"saves"},"input":)" +
                                             std::string(input) + "}"));
        });
    };
    EXPECT_THROW(hook("NpcSystem.Step", R"({"dt":0.1,"forward":[1,0,0],"position":[0,0,0]})"), Panic);
    engine.invoked.clear();
    auto closed = hook("NpcSystem.Close", "null");
    ASSERT_TRUE(closed) << closed.error();
    std::vector<std::string> ended;
    for (const Engine::Call &c : engine.invoked) ended.push_back(c.hook + " " + json::to_string(c.input));
    // Jun comes first with only a Cancel, as audicle 13 was made but its entity was not. Pip and
    // Nori follow with both calls each.
    EXPECT_EQ(ended, (std::vector<std::string>{R"(AudicleSystem.Cancel {"audicle":13})", R"(EntitySystem.Remove {"entity":102})",
                                               R"(AudicleSystem.Cancel {"audicle":12})", R"(EntitySystem.Remove {"entity":101})",
                                               R"(AudicleSystem.Cancel {"audicle":11})"}));
}

// The world has a park, so this also shows that Close does not make the town first in order to end
// it.
TEST_F(NpcSystem, CloseOnAFreshStateCallsNothing) {
    host.world = park_world();
    auto out = call("Close");
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->is_null());
    EXPECT_TRUE(engine.host.calls.empty());
}

}  // namespace
}  // namespace vandrels
