// The crab system against a scripted engine: a cave of a flat floor and
// ceiling deep below the reference radius (or any field a test gives),
// audicles and entities numbered as they are made, and any engine hook made
// to fail on demand.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fake_host.h"
#include "gameplay/crab_system.h"
#include "json/reader.h"
#include "json/writer.h"
#include "terrain.h"

namespace vandrels::crab_system {
namespace {

using json::JsonValue;
using testing::FakeHost;

// Sends Step and Close to a crab_system State and checks both the JSON it answers and the engine
// calls it makes. Engine plays the host: it unwraps each request, records it and answers from
// fields that a test can set, such as the shape of the cave or the hooks to refuse. Tests start
// either from an empty State, which must first find a place to spawn, or from crab_at, which puts
// a crab in place. The State lasts from step to step while the Host is made anew for each, so
// whatever must survive a step is kept in the State.
constexpr double R = PLANET_RADIUS;
// The open space is 6 m high. Halfway up, at R - 93, the default normal below turns from the
// floor's to the ceiling's.
constexpr double FLOOR = R - 96, CEILING = R - 90;
const Vec3 PLAYER{0, R - 94.5, 0};  // 1.5 m above the floor

JsonValue parse(const std::string &text) { return *json::parse(text); }
std::string text(const JsonValue &v) { return json::to_string(v); }
std::string vec(Vec3 v) { return text(to_json(v)); }

// One request as the engine received it. The audicle is the one the hook ran in, taken from the
// envelope; an audicle that the hook acts on is in the input.
struct Call {
    std::string hook;
    JsonValue audicle, input;
};

struct Engine {
    FakeHost fake;
    // Open space between the floor and the ceiling, by default.
    std::function<double(Vec3)> field = [](Vec3 p) { return std::min(p.y - FLOOR, CEILING - p.y); };
    std::function<Vec3(Vec3)> normal = [](Vec3 p) { return Vec3{0, p.y - FLOOR < CEILING - p.y ? 1.0 : -1.0, 0}; };
    bool water = false;
    std::set<std::string> refuse;   // hooks that fail with "<hook> refused"
    std::string entity_answer = R"({"entity":77})";
    std::string audicle_answer;     // replaces {"audicle": n} when set
    std::string cave_answer;        // replaces the cave's answer when set
    std::uint64_t next_audicle = 40;
    std::vector<Call> calls;

    Engine() {
        fake.other = [this](std::string_view method, std::string_view request) -> FakeHost::Answer {
            EXPECT_EQ(method, "Orvane.Invoke");
            const JsonValue envelope = parse(std::string(request));
            const std::string hook = *envelope["hook"].as_string();
            const JsonValue &in = envelope["input"];
            calls.push_back({hook, envelope["audicle"], in});
            if (refuse.count(hook)) return {1, hook + " refused"};
            if (hook == "PlanetSurfaceSystem.Frame") return {0, R"({"edits":[{"radius":1}]})"};
            if (hook == "CaveSystem.Sample") {
                EXPECT_EQ(text(in["edits"]), R"([{"radius":1}])");
                if (!cave_answer.empty()) return {0, cave_answer};
                const Vec3 p = *vector(in["position"]);
                std::string out;
                json::append_f64(out, field(p));
                return {0, R"({"normal":)" + vec(normal(p)) + R"(,"signed_distance":)" + out + "}"};
            }
            if (hook == "WaterSystem.Sample") return {0, water ? R"({"occupied":true})" : R"({"occupied":"no"})"};
            if (hook == "AudicleSystem.Create") {
                if (!audicle_answer.empty()) return {0, audicle_answer};
                return {0, R"({"audicle":)" + std::to_string(next_audicle++) + "}"};
            }
            if (hook == "EntitySystem.Create") return {0, entity_answer};
            return {0, "null"};
        };
    }

    // The calls other than cave samples, as "hook@audicle".
    std::vector<std::string> story(std::size_t from = 0) const {
        std::vector<std::string> out;
        for (std::size_t i = from; i < calls.size(); ++i)
            if (calls[i].hook != "CaveSystem.Sample") out.push_back(calls[i].hook + "@" + text(calls[i].audicle));
        return out;
    }
    // Positions in the order they were asked for. As in story, from is an index into calls: take
    // calls.size() before a step to see only what that step did.
    std::vector<Vec3> samples(std::size_t from = 0) const {
        std::vector<Vec3> out;
        for (std::size_t i = from; i < calls.size(); ++i)
            if (calls[i].hook == "CaveSystem.Sample") out.push_back(*vector(calls[i].input["position"]));
        return out;
    }

    // Each run gets a new host in audicle 5. The system works in the crab's own audicle for part
    // of a step, and the check after dispatch holds for failed calls as well, so every way out
    // must put the hook's audicle back.
    Result<JsonValue> run(State &state, std::string_view sub, const JsonValue &input) {
        return fake.run([&] {
            auto host = Host::create("/assets", parse(R"({"audicle":5,"origin":[0,0,0],"output":"/saves"})"), nullptr);
            auto out = state.dispatch(sub, *host, input);
            EXPECT_EQ(host->audicle, 5u) << "the hook's audicle is back";
            return out;
        });
    }
    // extra is pasted straight after the position, so it must be empty or begin with a comma.
    Result<JsonValue> step(State &state, const std::string &extra = "", Vec3 p = PLAYER, double dt = 0.1) {
        std::string dt_text;
        json::append_f64(dt_text, dt);
        return run(state, "Step", parse(R"({"dt":)" + dt_text + R"(,"position":)" + vec(p) + extra + "}"));
    }
};

// A crab already out, in the given mode, with its audicle 30.
State crab_at(Vec3 position, Mode mode = Mode::Hunting) {
    State s;
    Animal a;
    a.brain.mode = mode;
    a.audicle = parse(R"({"audicle":30})");
    a.position = position;
    a.up = {0, 1, 0};
    a.forward = {1, 0, 0};
    a.entity = 77;
    s.animal = a;
    // The value that a spawn leaves behind, so a test can see a close bring it back to 0.
    s.spawn_cooldown = 2;
    return s;
}

// The player's view directions while held.
const std::string VIEW = R"(,"forward":[0.0,0.0,1.0],"up":[0.0,1.0,0.0])";

TEST(CrabSystem, ShallowPlayersGetNothingAndCloseAnExistingCrab) {
    Engine e;
    State fresh;
    auto out = e.step(fresh, "", Vec3{0, R - 10, 0});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(text(*out), R"({"instances":[],"locked":false})");
    // The depth is judged before the engine is asked for anything, even the planet's frame.
    EXPECT_TRUE(e.calls.empty());

    struct Case {
        const char *why;
        Vec3 player;
    };
    // Each case is meant to trip one limit. The player at R - 21.9 is 72.6 m from the crab, within
    // the 100 m, so it is the height that closes it; the last case keeps the height and moves only
    // sideways.
    const Case away[] = {
        {"risen above 22 m below", Vec3{0, R - 21.9, 0}},
        {"below the equator", Vec3{0, -(R - 94.5), 0}},
        {"more than 100 m away", Vec3{100.5, R - 94.5, 0}},
    };
    for (const Case &c : away) {
        SCOPED_TRACE(c.why);
        Engine engine;
        State s = crab_at(PLAYER);
        // The mode is still Hunting here: it is the stored audicle, not the mode, that makes the
        // close end the grab's sound.
        s.animal->grab_audicle = parse(R"({"audicle":31})");
        auto r = engine.step(s, "", c.player);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(text(*r), R"({"instances":[],"locked":false})");
        EXPECT_FALSE(s.animal);
        EXPECT_EQ(s.spawn_cooldown, 0);
        // The grab's sound first, then the entity, then its audicle.
        EXPECT_EQ(engine.story(), (std::vector<std::string>{"AudicleSystem.Cancel@31", "EntitySystem.Remove@30",
                                                             "AudicleSystem.Cancel@30"}));
        // calls can be indexed directly because no cave sample comes between the three calls.
        EXPECT_EQ(text(engine.calls[1].input), R"({"entity":77})");
        EXPECT_EQ(text(engine.calls[2].input), R"({"audicle":30})");
    }
}

TEST(CrabSystem, SpawnsOnTheFloorOfTheFirstOpenCandidateAndHunts) {
    Engine e;
    State s;
    auto out = e.step(s);
    ASSERT_TRUE(out) << out.error();
    // Candidate 0, 8 m along +x: open, a clear line (16 samples), then down
    // the descent to 1.0 m above the floor at the second sample.
    const auto samples = e.samples();
    // Sample 0 tests the candidate itself, 1 to 16 run along the line and end on the candidate, 17
    // starts the descent 1.5 m above the floor, and 18 is one step of 0.5 m lower.
    ASSERT_GE(samples.size(), 19u);
    EXPECT_EQ(samples[0], (Vec3{8, PLAYER.y, 0}));
    EXPECT_EQ(samples[16], (Vec3{8, PLAYER.y, 0}));
    EXPECT_EQ(samples[17], (Vec3{8, PLAYER.y, 0}));
    EXPECT_EQ(samples[18], (Vec3{8, PLAYER.y - 0.5, 0}));
    EXPECT_EQ(e.story(), (std::vector<std::string>{"PlanetSurfaceSystem.Frame@5", "AudicleSystem.Create@5",
                                                    "AudicleSystem.Ready@40", "AudicleSystem.Go@40",
                                                    "EntitySystem.Create@40", "AudicleSystem.Resume@40"}));
    // Counted from the end: Resume is at size - 1 and the five samples at size - 2 to size - 6,
    // which leaves Create at size - 7. A move that takes more or fewer samples shifts this index.
    const Call &create = e.calls[e.calls.size() - 1 - 6];  // before the move's five samples and Resume
    ASSERT_EQ(create.hook, "EntitySystem.Create");
    EXPECT_EQ(create.input["kind"], JsonValue("visual"));

    ASSERT_TRUE(s.animal);
    // A successful attempt sets the cooldown too, not only a failed one.
    EXPECT_EQ(s.spawn_cooldown, 2);
    const JsonValue &o = *out;
    EXPECT_EQ(o["mode"], JsonValue("Hunting"));
    EXPECT_EQ(o["locked"], JsonValue(false));
    EXPECT_TRUE(o["caption"].is_null());
    EXPECT_EQ(o["presses"], JsonValue(0));
    // It walked 0.45 m (4.5 m/s) towards the player along the floor.
    const Vec3 at = *vector(o["position"]);
    EXPECT_NEAR(at.x, 7.55, 1e-12);
    // Compared exactly: at 1 m above the floor the crab already has its clearance, so the walk
    // must not change its height.
    EXPECT_EQ(at.y, PLAYER.y - 0.5);
    const JsonValue &inst = o["instances"].at(0);
    EXPECT_EQ(inst["entity"], JsonValue(77));
    EXPECT_EQ(inst["silver_spider_crab"], JsonValue(true));
    const JsonValue &pose = inst["crab_pose"];
    EXPECT_NEAR(vector(pose["forward"])->x, -1, 1e-12);
    EXPECT_EQ(text(pose["up"]), "[0.0,1.0,0.0]");
    EXPECT_EQ(pose["moving"], JsonValue(true));
    EXPECT_EQ(pose["scale"], JsonValue(1.0));
    EXPECT_EQ(pose["time"], JsonValue(0.1));
    // The animal's position is held 1 m off the surface, while the model is drawn from its feet.
    // The origin is therefore 1 m back along up, on the floor.
    EXPECT_EQ(*vector(inst["origin"]), sub(at, Vec3{0, 1, 0}));
}

TEST(CrabSystem, SearchesTheGoldenAngleCandidatesEveryTwoSeconds) {
    Engine e;
    // A candidate in rock costs a single sample, so the number of samples is the number of
    // candidates: 12 to an attempt.
    e.field = [](Vec3) { return -1.0; };  // rock everywhere: every candidate refused at once
    State s;
    ASSERT_TRUE(e.step(s, "", PLAYER, 0.25));
    const auto first = e.samples();
    ASSERT_EQ(first.size(), 12u);
    // Candidate i stands at i times this angle, in radians, and the distances repeat as 8, 12, 16:
    // candidate 3 is back at 8 m.
    const double theta = 2.3999632297;
    EXPECT_EQ(first[0], (Vec3{8, PLAYER.y, 0}));
    EXPECT_NEAR(first[1].x, 12 * std::cos(theta), 1e-12);
    EXPECT_NEAR(first[1].z, 12 * std::sin(theta), 1e-12);
    EXPECT_NEAR(first[2].x, 16 * std::cos(2 * theta), 1e-12);
    EXPECT_NEAR(first[2].z, 16 * std::sin(2 * theta), 1e-12);
    EXPECT_NEAR(first[3].x, 8 * std::cos(3 * theta), 1e-12);
    // Until 2 s of dt have passed, no new attempt.
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(e.step(s, "", PLAYER, 0.25));
    // The first step set the cooldown to 2, and seven steps of 0.25 leave 0.25. The eighth brings
    // it to 0 and searches in that same step. 0.25 is exact in binary, so the count reaches zero
    // without a remainder.
    EXPECT_EQ(e.samples().size(), 12u);
    ASSERT_TRUE(e.step(s, "", PLAYER, 0.25));
    EXPECT_EQ(e.samples().size(), 24u);
}

TEST(CrabSystem, ARefusedCreationEndsTheNewAudicle) {
    struct Case {
        const char *why;
        std::set<std::string> refuse;
        std::string entity, error;
    };
    // When the cancel that cleans up fails too, its error replaces that of the creation. In the
    // last case the hook succeeds but answers -1, which isn't accepted as an id; the new audicle
    // must be ended there as well.
    const Case cases[] = {
        {"refused", {"EntitySystem.Create"}, "", "EntitySystem.Create refused"},
        {"refused, cancel too", {"EntitySystem.Create", "AudicleSystem.Cancel"}, "", "AudicleSystem.Cancel refused"},
        {"no id", {}, R"({"entity":-1})", "crab Entity required"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        Engine e;
        e.refuse = c.refuse;
        if (!c.entity.empty()) e.entity_answer = c.entity;
        State s;
        auto r = e.step(s);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_FALSE(s.animal);
        const auto story = e.story();
        ASSERT_FALSE(story.empty());
        // The cancel must be the last call: the audicle made for the crab would otherwise live on
        // with nothing in the State to end it by.
        EXPECT_EQ(story.back(), "AudicleSystem.Cancel@40");
        EXPECT_EQ(text(e.calls.back().input), R"({"audicle":40})");
    }
}

TEST(CrabSystem, GrabsWithinReachUnlessImmuneOrBehindRock) {
    struct Case {
        const char *why;
        double distance;
        std::string extra;
        bool rock;
        Mode mode;
        bool grabs;
    };
    // The first three cases place the reach of a hunting crab between 2.5 and 2.7 m and show that
    // a passive one reaches further. The last two stay at 2.5 m, where only the immunity or the
    // rock can prevent the grab.
    const Case cases[] = {
        {"2.5 m hunting", 2.5, "", false, Mode::Hunting, true},
        {"2.7 m hunting", 2.7, "", false, Mode::Hunting, false},
        {"2.7 m passive", 2.7, "", false, Mode::Passive, true},
        {"immune", 2.5, R"(,"immune":true)", false, Mode::Hunting, false},
        {"rock between", 2.5, "", true, Mode::Hunting, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        Engine e;
        // The wall spans x = 1.05 to 1.45 and the field is open at both the player and the crab,
        // so only samples taken along the line between them can find it.
        if (c.rock) {
            // A thin wall halfway between the player and the crab.
            e.field = [](Vec3 p) { return std::fabs(p.x - 1.25) < 0.2 ? -0.1 : 1.0; };
        }
        State s = crab_at(add(PLAYER, Vec3{c.distance, 0, 0}), c.mode);
        auto r = e.step(s, VIEW + c.extra);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ((*r)["locked"], JsonValue(c.grabs));
        if (!c.grabs) continue;
        EXPECT_EQ((*r)["mode"], JsonValue("Grabbed"));
        EXPECT_EQ((*r)["caption"], JsonValue("SILVER SPIDER CRAB — Mash W A S D to escape  0/24"));
        // The grab's own sound, begun inside a new audicle.
        const auto story = e.story();
        // The sound's audicle is created inside the crab's own, 30, and gets the engine's first
        // number, 40; Ready and Go then run inside the new one.
        EXPECT_EQ(std::vector<std::string>(story.end() - 3, story.end()),
                  (std::vector<std::string>{"AudicleSystem.Create@30", "AudicleSystem.Ready@40", "AudicleSystem.Go@40"}));
        EXPECT_EQ(text(*s.animal->grab_audicle), R"({"audicle":40})");
        // Held in front of the eyes, facing the player, small.
        const JsonValue &inst = (*r)["instances"].at(0);
        // Compared as text, so the signs of zeros count: the crab faces against the view's forward
        // (0, 0, 1), and negating that gives -0.0 twice.
        EXPECT_EQ(text(inst["crab_pose"]), R"({"forward":[-0.0,-0.0,-1.0],"moving":true,"scale":0.52,"time":0.1,"up":[0.0,1.0,0.0]})");
        // From the player's position this is 1.65 m along the view's forward and 0.62 m down.
        EXPECT_EQ(*vector(inst["origin"]), (Vec3{0, PLAYER.y - 0.62, 1.65}));
        EXPECT_EQ(*vector((*r)["position"]), add(PLAYER, Vec3{c.distance, 0, 0})) << "the crab itself stays";
    }
}

TEST(CrabSystem, MashingFreesThePlayerAndTheCrabRetreatsThenRests) {
    Engine e;
    State s = crab_at(add(PLAYER, Vec3{2, 0, 0}));
    // This step only makes the grab, but the keys held in it are remembered, so the same W in the
    // next step isn't a new press.
    ASSERT_TRUE(e.step(s, VIEW + R"(,"move":[true,false,false,false])"));
    ASSERT_EQ(s.animal->brain.mode, Mode::Grabbed);
    // W held through the grab: no rising edge, no press. Held again later:
    // one press however long.
    auto r = e.step(s, VIEW + R"(,"move":[true,false,false,false])");
    EXPECT_EQ((*r)["presses"], JsonValue(0));
    r = e.step(s, VIEW + R"(,"move":[false,false,false,false])");
    for (int i = 0; i < 5; ++i) r = e.step(s, VIEW + R"(,"move":[true,false,false,false])");
    EXPECT_EQ((*r)["presses"], JsonValue(1));
    // Alternating keys count one press a step; two keys rising at once, one.
    r = e.step(s, VIEW + R"(,"move":[false,true,false,true])");
    EXPECT_EQ((*r)["presses"], JsonValue(2));
    EXPECT_EQ((*r)["caption"], JsonValue("SILVER SPIDER CRAB — Mash W A S D to escape  2/24"));
    const std::size_t before = e.calls.size();
    // Two presses are counted by now, so i is the count expected after each step. Changing between
    // the first and the third key gives every step a key that was up in the step before; holding
    // one key would add nothing.
    for (int i = 3; i <= 24; ++i) {
        r = e.step(s, VIEW + (i % 2 ? R"(,"move":[true,false,false,false])" : R"(,"move":[false,false,true,false])"));
        ASSERT_TRUE(r) << r.error();
    }
    EXPECT_EQ((*r)["mode"], JsonValue("Retreating"));
    EXPECT_EQ((*r)["locked"], JsonValue(false));
    EXPECT_EQ((*r)["presses"], JsonValue(24));
    EXPECT_EQ((*r)["caption"], JsonValue("Escaped — the silver spider crab retreats"));
    EXPECT_FALSE(s.animal->grab_audicle);
    const auto story = e.story(before);
    // An escape finishes the grab's sound, whereas closing the crab cancels it.
    EXPECT_NE(std::find(story.begin(), story.end(), "AudicleSystem.Finish@40"), story.end());
    // Running away from the player, then resting after 5 s of dt.
    const Vec3 let_go = *vector((*r)["position"]);
    // The crab stood at x = 2, so it already runs in the very step that lets the player go.
    EXPECT_GT(let_go.x, 2.0);
    r = e.step(s, "", PLAYER, 0.25);
    EXPECT_TRUE((*r)["caption"].is_null());
    // With the step above this makes nineteen steps of 0.25, or 4.75 s, and the crab still runs.
    // The next one reaches 5 s and it rests.
    for (int i = 0; i < 18; ++i) r = e.step(s, "", PLAYER, 0.25);
    EXPECT_EQ((*r)["mode"], JsonValue("Retreating"));
    r = e.step(s, "", PLAYER, 0.25);
    EXPECT_EQ((*r)["mode"], JsonValue("Passive"));
    EXPECT_EQ((*r)["instances"].at(0)["crab_pose"]["moving"], JsonValue(false));
    const Vec3 rest = *vector((*r)["position"]);
    r = e.step(s);
    EXPECT_EQ(*vector((*r)["position"]), rest) << "a passive crab stands still";
}

TEST(CrabSystem, AGrabSoundThatFailsToEndIsEndedByClose) {
    Engine e;
    State s = crab_at(add(PLAYER, Vec3{2, 0, 0}), Mode::Grabbed);
    s.animal->grab_audicle = parse(R"({"audicle":31})");
    // One short of the 24 needed, so the single key press below frees the player and asks for the
    // sound to finish in the same step.
    s.animal->brain.presses = 23;
    e.refuse = {"AudicleSystem.Finish"};
    auto r = e.step(s, VIEW + R"(,"move":[true,false,false,false])");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "AudicleSystem.Finish refused");
    // The audicle must be kept after the refusal, since it is the only handle by which a later
    // close can end the sound.
    ASSERT_TRUE(s.animal->grab_audicle);

    // A refused cancel keeps it as well; the next close ends everything.
    e.refuse = {"AudicleSystem.Cancel"};
    ASSERT_FALSE(e.run(s, "Close", JsonValue()));
    ASSERT_TRUE(s.animal && s.animal->grab_audicle);
    e.refuse.clear();
    const std::size_t before = e.calls.size();
    auto closed = e.run(s, "Close", JsonValue());
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_TRUE(closed->is_null());
    EXPECT_FALSE(s.animal);
    // Remove is still sent here, so the refused cancel had stopped the earlier close before it
    // reached the entity.
    EXPECT_EQ(e.story(before), (std::vector<std::string>{"AudicleSystem.Cancel@31", "EntitySystem.Remove@30",
                                                          "AudicleSystem.Cancel@30"}));
}

TEST(CrabSystem, ARefusedRemoveOrCancelKeepsTheCrabUntilAnotherClose) {
    struct Case {
        const char *refused;
        std::vector<std::string> retry;  // what the next close sends
    };
    // A close does its work in order and remembers what is done: a refused Remove is sent again,
    // while a Remove that succeeded isn't repeated when only the cancel after it failed.
    const Case cases[] = {
        {"EntitySystem.Remove", {"EntitySystem.Remove@30", "AudicleSystem.Cancel@30"}},
        // The entity is already gone: only its audicle is left to end.
        {"AudicleSystem.Cancel", {"AudicleSystem.Cancel@30"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.refused);
        Engine e;
        e.refuse = {c.refused};
        State s = crab_at(PLAYER);
        auto r = e.run(s, "Close", JsonValue());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), std::string(c.refused) + " refused");
        EXPECT_TRUE(s.animal);
        e.refuse.clear();
        const std::size_t before = e.calls.size();
        ASSERT_TRUE(e.run(s, "Close", JsonValue()));
        EXPECT_FALSE(s.animal);
        EXPECT_EQ(e.story(before), c.retry);
    }
    Engine e;
    State none;
    // Closing with no crab out succeeds without any engine call, but still clears the cooldown, so
    // the next deep step may search at once.
    none.spawn_cooldown = 1.5;
    auto r = e.run(none, "Close", JsonValue());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(none.spawn_cooldown, 0);
    EXPECT_TRUE(e.calls.empty());
}

// A grab sound kept because its finish was refused is ended when the next
// grab begins its own; a refused cancel keeps it, and no second sound starts.
TEST(CrabSystem, ANewGrabEndsTheSoundKeptFromTheLastOne) {
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "cancel refused" : "cancel done");
        Engine e;
        if (refused) e.refuse = {"AudicleSystem.Cancel"};
        State s = crab_at(add(PLAYER, Vec3{2.5, 0, 0}));
        s.animal->grab_audicle = parse(R"({"audicle":31})");
        auto r = e.step(s, VIEW);
        const auto story = e.story();
        if (refused) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), "AudicleSystem.Cancel refused");
            EXPECT_EQ(story.back(), "AudicleSystem.Cancel@31");
            EXPECT_EQ(text(*s.animal->grab_audicle), R"({"audicle":31})");
            continue;
        }
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(std::vector<std::string>(story.end() - 4, story.end()),
                  (std::vector<std::string>{"AudicleSystem.Cancel@31", "AudicleSystem.Create@30",
                                            "AudicleSystem.Ready@40", "AudicleSystem.Go@40"}));
        EXPECT_EQ(text(*s.animal->grab_audicle), R"({"audicle":40})");
    }
}

// Handles that name no audicle have nothing to end: an engine that refuses a
// cancel without an id never hears one, so the crab still closes, by "Close"
// or by the player climbing out.
TEST(CrabSystem, HandlesWithoutAnAudicleIdAreNotCancelled) {
    for (const bool climbing : {false, true}) {
        SCOPED_TRACE(climbing ? "climbing out" : "Close");
        Engine e;
        e.audicle_answer = R"({"kind":"scene"})";
        e.refuse = {"AudicleSystem.Cancel"};
        State s;
        ASSERT_TRUE(e.step(s));
        ASSERT_TRUE(s.animal);
        s.animal->grab_audicle = parse(R"({"kind":"scene"})");
        const std::size_t before = e.calls.size();
        auto r = climbing ? e.step(s, "", Vec3{0, R - 10, 0}) : e.run(s, "Close", JsonValue());
        ASSERT_TRUE(r) << r.error();
        EXPECT_FALSE(s.animal);
        EXPECT_EQ(e.story(before), std::vector<std::string>{"EntitySystem.Remove@null"});
    }
}

// Every deep step resumes the crab's audicle, unless its handle names none:
// an engine that refuses a resume without an id never hears one, and the
// crab goes on hunting. A handle with an id is resumed inside it as always,
// and its refusal fails the step.
TEST(CrabSystem, OnlyAHandleThatNamesAnAudicleIsResumed) {
    struct Case {
        const char *handle;
        bool resumed;
    } cases[] = {
        {R"({"audicle":30})", true},
        {R"({"kind":"scene"})", false},
        {R"({"audicle":-30})", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.handle);
        Engine e;
        e.refuse = {"AudicleSystem.Resume"};
        State s = crab_at(add(PLAYER, Vec3{5, 0, 0}));
        s.animal->audicle = parse(c.handle);
        for (int i = 0; i < 2; ++i) {
            const std::size_t before = e.calls.size();
            auto r = e.step(s);
            const auto story = e.story(before);
            if (c.resumed) {
                ASSERT_FALSE(r);
                EXPECT_EQ(r.error(), "AudicleSystem.Resume refused");
                EXPECT_EQ(story.back(), "AudicleSystem.Resume@30");
                continue;
            }
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(story, std::vector<std::string>{"PlanetSurfaceSystem.Frame@5"});
            EXPECT_EQ((*r)["instances"].at(0)["entity"], JsonValue(77));
        }
    }
}

// A close that removed the entity but could not cancel its audicle leaves no
// crab to show: the next step ends it first (or fails as the cancel does) and
// never reports the removed entity.
TEST(CrabSystem, AStepAfterAHalfDoneCloseNeverShowsTheRemovedEntity) {
    Engine e;
    e.refuse = {"AudicleSystem.Cancel"};
    State s = crab_at(add(PLAYER, Vec3{5, 0, 0}));
    ASSERT_FALSE(e.run(s, "Close", JsonValue()));
    ASSERT_TRUE(s.animal && s.animal->entity_removed);

    auto r = e.step(s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "AudicleSystem.Cancel refused");

    e.refuse.clear();
    e.entity_answer = R"({"entity":78})";
    const std::size_t before = e.calls.size();
    r = e.step(s);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(e.story(before).front(), "AudicleSystem.Cancel@30");
    for (const JsonValue &i : *(*r)["instances"].as_array()) EXPECT_EQ(i["entity"], JsonValue(78));
    EXPECT_EQ(e.story(before).size(), 7u) << "and a new crab is searched for at once";
}

// What an unexpected failure leaves is a fresh state that still holds the
// crab's handles: "Close" ends them, and so does the next step, which shows
// nothing of the old crab.
TEST(CrabSystem, AnAbandonedStateStillEndsItsCrab) {
    for (const bool closing : {true, false}) {
        SCOPED_TRACE(closing ? "Close" : "Step");
        Engine e;
        e.entity_answer = R"({"entity":78})";
        State s = crab_at(add(PLAYER, Vec3{5, 0, 0}), Mode::Grabbed);
        s.animal->grab_audicle = parse(R"({"audicle":31})");
        s = std::move(s).abandoned();
        EXPECT_EQ(s.spawn_cooldown, 0);
        auto r = closing ? e.run(s, "Close", JsonValue()) : e.step(s);
        ASSERT_TRUE(r) << r.error();
        const auto story = e.story();
        ASSERT_GE(story.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(story.begin(), story.begin() + 3),
                  (std::vector<std::string>{"AudicleSystem.Cancel@31", "EntitySystem.Remove@30", "AudicleSystem.Cancel@30"}));
        if (closing) continue;
        for (const JsonValue &i : *(*r)["instances"].as_array()) EXPECT_EQ(i["entity"], JsonValue(78));
    }
}

TEST(CrabSystem, SwimsStraightAndUprightInWater) {
    Engine e;
    e.water = true;
    // Far from rock in every direction, the floor's normal tilted: in water
    // neither matters.
    e.field = [](Vec3) { return 3.0; };
    e.normal = [](Vec3) { return unit(Vec3{1, 1, 0}); };
    const Vec3 start = add(PLAYER, Vec3{4, 3, 0});
    State s = crab_at(start);
    // Water has to be enabled in the input as well. A step without water_enabled doesn't ask the
    // engine about it, as the calls listed in the spawn test show.
    auto r = e.step(s, R"(,"water_enabled":true)");
    ASSERT_TRUE(r) << r.error();
    const Vec3 dir = unit(sub(PLAYER, start));
    const Vec3 at = *vector((*r)["position"]);
    // The player lies 4 m back in x and 3 m down, a direction of (-0.8, -0.6, 0), so the 0.45 m of
    // this step become -0.36 in x and -0.27 in y.
    EXPECT_NEAR(at.x, start.x + dir.x * 0.45, 1e-9);
    EXPECT_NEAR(at.y, start.y + dir.y * 0.45, 1e-6);
    const Vec3 up = s.animal->up;
    EXPECT_NEAR(up.y, 1.0, 1e-12);
    // Without water the same crab is pushed back towards 1 m off the
    // surface, along the tilted normal by at most 0.45 m.
    Engine dry;
    dry.field = e.field;
    dry.normal = e.normal;
    State d = crab_at(start);
    auto moved = dry.step(d);
    ASSERT_TRUE(moved);
    const Vec3 pushed = *vector((*moved)["position"]);
    // The surface is 3 m away, 2 m more than wanted, so the correction is cut to the 0.45 m limit.
    // Along the normal (1, 1, 0) / √2 its share in y is about 0.318 m.
    EXPECT_NEAR(pushed.y, start.y - 0.45 / std::sqrt(2.0), 1e-6);
}

TEST(CrabSystem, AWallAheadStopsTheCrabAndTurnsItOntoTheWall) {
    Engine e;
    // A wall at x = 2.5 between the crab (x = 3) and the player.
    e.field = [](Vec3 p) { return std::min(p.y - FLOOR, p.x - 2.5); };
    e.normal = [](Vec3 p) { return p.x - 2.5 < p.y - FLOOR ? Vec3{1, 0, 0} : Vec3{0, 1, 0}; };
    // The crab starts 1 m above the floor but only 0.5 m from the wall, so the wall is the nearer
    // surface and gives the normal. A full step of 0.45 m would leave it 0.05 m from the rock. At
    // just over 3 m from the player it is also too far away to grab.
    const Vec3 start = add(PLAYER, Vec3{3, -0.5, 0});
    State s = crab_at(start);
    auto r = e.step(s);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*vector((*r)["position"]), start);
    EXPECT_EQ(s.animal->up, (Vec3{1, 0, 0}));
    EXPECT_EQ(text((*r)["instances"].at(0)["crab_pose"]["up"]), "[1.0,0.0,0.0]");
}

TEST(CrabSystem, RefusesBadInput) {
    struct Case {
        std::string input, error;
    };
    const std::string p = R"("position":)" + vec(PLAYER);
    // dt must be a number, not negative and not above the bound: 0.25 is accepted in the tests
    // above, 0.26 is refused here.
    const Case cases[] = {
        {"{" + p + "}", "bounded crab dt required"},
        {"{" + p + R"(,"dt":"0.1"})", "bounded crab dt required"},
        {"{" + p + R"(,"dt":-0.01})", "bounded crab dt required"},
        {"{" + p + R"(,"dt":0.26})", "bounded crab dt required"},
        {R"({"dt":0.1,"position":[1,2]})", "audio vector: invalid length 2, expected an array of length 3"},
    };
    for (const Case &c : cases) {
        Engine e;
        State s;
        auto r = e.run(s, "Step", parse(c.input));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
    Engine e;
    State s;
    auto r = e.run(s, "Snapshot", JsonValue());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "unknown silver spider crab hook");
    e.cave_answer = R"({"normal":[0,1,0],"signed_distance":"far"})";
    EXPECT_EQ(e.step(s).error(), "cave distance required");
    // A new State has no cooldown left from the failed step before, so it searches at once and the
    // cave is sampled.
    State again;
    e.cave_answer = R"({"normal":null,"signed_distance":2})";
    EXPECT_EQ(e.step(again).error(), "audio vector: invalid type: null, expected an array");
    // Held, the view directions must be vectors.
    Engine held;
    // The crab is already grabbed, so the step needs both view directions. Only up is given, and
    // the missing forward is reported as null.
    State g = crab_at(add(PLAYER, Vec3{2, 0, 0}), Mode::Grabbed);
    EXPECT_EQ(held.step(g, R"(,"up":[0,1,0])").error(), "audio vector: invalid type: null, expected an array");
}

}  // namespace
}  // namespace vandrels::crab_system
