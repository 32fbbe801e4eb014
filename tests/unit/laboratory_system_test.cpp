#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fake_host.h"
#include "gameplay/laboratory_system.h"
#include "json/reader.h"
#include "json/writer.h"
#include "world/laboratory.h"

#ifndef _WIN32
#include <csignal>
#include <random>
#include <sys/wait.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <dlfcn.h>

#include <mutex>

// Every fsync of this test program, by the path of what it synced: the
// module's objects are linked in, so their calls come here before the C
// library's.
namespace {
std::mutex synced_lock;
std::vector<std::string> synced_paths;
}  // namespace

extern "C" int fsync(int fd) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target);
    if (n > 0) {
        std::lock_guard hold(synced_lock);
        synced_paths.emplace_back(target, static_cast<std::size_t>(n));
    }
    static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}
#endif

namespace vandrels {
namespace {

namespace fs = std::filesystem;
using laboratory_system::State;
using testing::FakeHost;
using testing::TempDir;

json::JsonValue parse(std::string_view s) { return testing::parsed(s); }

std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string point(Vec3 v) { return json::to_string(to_json(v)); }

// The components are all non-zero, so a position that misses or repeats the shift between world
// and local coordinates cannot pass unnoticed.
constexpr Vec3 ORIGIN{10, 6371000, -20};
// The smallest mesh the system accepts: a single group of three records.
constexpr const char *CREATURE = R"({"vertices":[[0,0,0,1,1,1],[1,0,0,0.5,0.5,0.5],[0,1,0,0.2,0.2,0.2]]})";

// The laboratory's sites on a flat venue, an engine that hands out audicles
// 1, 2, ... and entities 101, 102, ..., and a player who walks about in
// theatre-local coordinates.
struct Story {
    TempDir dir;
    FakeHost engine;
    State state;
    std::shared_ptr<Venue> venue = std::make_shared<Venue>();
    std::set<std::string> failing;  // engine hooks that answer with an error
    std::set<std::string> failing_calls;  // calls() texts that answer with an error
    std::string entity_answer;      // replaces {"entity": n} when set
    std::vector<json::JsonValue> invoked;  // the "Orvane.Invoke" envelopes
    int audicles = 0, entities = 100;

    Story() {
        auto site = std::make_shared<LaboratorySite>();
        site->lab = {205, 1, -175};
        site->zoo = {280, 2, -170};
        site->lab_portal = add(site->lab, {8, 1.8, 7});
        site->zoo_portal = add(site->zoo, {0, 1.8, 17});
        venue->laboratory = site;
        dir.write(laboratory_system::CREATURE_ASSET, CREATURE);
        engine.other = [this](std::string_view method, std::string_view request) {
            EXPECT_EQ(method, "Orvane.Invoke");
            json::JsonValue envelope = parse(request);
            invoked.push_back(envelope);
            const std::string hook = *envelope["hook"].as_string();
            if (failing.count(hook) || failing_calls.count(call_text(envelope))) return FakeHost::Answer{1, hook + " refused"};
            if (hook == "AudicleSystem.Create")
                return FakeHost::Answer{0, "{\"audicle\":" + std::to_string(++audicles) + ",\"kind\":\"scene\"}"};
            if (hook == "EntitySystem.Create")
                return FakeHost::Answer{0, entity_answer.empty() ? "{\"entity\":" + std::to_string(++entities) + "}"
                                                                 : entity_answer};
            return FakeHost::Answer{0, "null"};
        };
    }
    static std::string call_text(const json::JsonValue &envelope) {
        return *envelope["hook"].as_string() + " " + json::to_string(envelope["input"]);
    }
    // The engine calls made, as "hook input".
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        for (const json::JsonValue &e : invoked) out.push_back(call_text(e));
        return out;
    }
    const LaboratorySite &site() const { return *venue->laboratory; }
    fs::path save() const { return dir.path / "Saves" / "laboratory.json"; }
    void gift_saved() const { dir.write("Saves/laboratory.json", std::string(laboratory_system::SAVE_TEXT)); }

    Result<json::JsonValue> hook(std::string_view sub, const std::string &input, bool with_world = true) {
        std::string context = R"({"audicle":7,"origin":)" + point(ORIGIN) + R"(,"output":)" +
                              json::to_string(json::JsonValue(dir.path.string())) + "}";
        // The context names audicle 7 as the hook's own and the temporary directory as the output.
        // The check after the run also covers failed calls: work done inside another audicle must
        // switch back to 7 even when it ends in an error.
        auto host = Host::create(dir.path, parse(context), with_world ? venue : nullptr);
        EXPECT_TRUE(host);
        auto r = engine.run([&] { return state.dispatch(sub, *host, parse(input)); });
        EXPECT_EQ(host->audicle, std::optional<std::uint64_t>(7)) << "the hook's audicle is back";
        return r;
    }
    // One step of the player at theatre-local `p` (the eye).
    Result<json::JsonValue> step(Vec3 p, double dt = 0.25, bool talk = false, double eye = 1.6) {
        // The default of 0.25 is the longest step the hook accepts, so four steps make a second
        // and the scene lengths below are counts of quarter seconds.
        std::string in = R"({"dt":)" + json::to_string(json::JsonValue(dt)) + R"(,"eye_height":)" +
                         json::to_string(json::JsonValue(eye)) + R"(,"position":)" + point(add(ORIGIN, p)) +
                         (talk ? R"(,"talk":true})" : "}");
        return hook("Step", in);
    }
    // Standing here, at eye height over the laboratory's own point, counts as being inside the
    // hall and starts the story.
    Vec3 in_lab() const { return add(site().lab, {0, 1.6, 0}); }
    Vec3 in_zoo(double dx, double dz) const { return add(site().zoo, {dx, 1.6, dz}); }
};

// The value has to be a list of three numbers, since the result is opened directly.
Vec3 read(const json::JsonValue &v) { return *vector(v); }

TEST(LaboratorySystem, StepInputIsCheckedInOrderAndLeavesTheStateAlone) {
    struct Case {
        const char *input, *error;
    };
    // The order is dt, then position, then eye height: the fifth case has a bad position and a bad
    // eye height and reports the position. The limits themselves are allowed, 0 to 0.25 for dt and
    // 0.5 to 3 for the eye, and so is a dt of -0.0.
    const Case cases[] = {
        {R"({"position":[0,0,0],"eye_height":1.6})", "bounded laboratory dt required"},
        {R"({"dt":0.2500001,"position":[0,0,0],"eye_height":1.6})", "bounded laboratory dt required"},
        {R"({"dt":-0.01,"position":[0,0,0],"eye_height":1.6})", "bounded laboratory dt required"},
        {R"({"dt":"0.1","position":[0,0,0],"eye_height":1.6})", "bounded laboratory dt required"},
        {R"({"dt":0.1,"position":[0,0],"eye_height":0.4})", "audio vector: "},
        {R"({"dt":0.1,"position":[0,0,0],"eye_height":0.49})", "laboratory eye height required"},
        {R"({"dt":0.1,"position":[0,0,0],"eye_height":3.01})", "laboratory eye height required"},
        {R"({"dt":0.1,"position":[0,0,0]})", "laboratory eye height required"},
    };
    for (const Case &c : cases) {
        // Each case needs a fresh Story, otherwise an earlier accepted step could have configured
        // the state and the last two checks would say nothing.
        Story s;
        auto r = s.hook("Step", c.input);
        ASSERT_FALSE(r) << c.input;
        EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << c.input << " gave " << r.error();
        EXPECT_TRUE(s.invoked.empty()) << c.input;
        EXPECT_FALSE(s.state.configured);
    }
    for (const char *ok : {R"({"dt":0.25,"position":[0,0,0],"eye_height":0.5})",
                           R"({"dt":-0.0,"position":[0,0,0],"eye_height":3})", R"({"dt":0,"position":[0,0,0],"eye_height":1})"}) {
        Story s;
        EXPECT_TRUE(s.hook("Step", ok)) << ok;
    }
    Story s;
    auto r = s.hook("Jump", "{}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "unknown laboratory hook");
}

TEST(LaboratorySystem, WithoutABuiltLaboratoryTheStepOnlyReports) {
    Story s;
    // With no world there is nothing to configure from, and the step answers with the untouched
    // state. The whole text is compared, so a renamed, added or retyped field shows up here.
    auto r = s.hook("Step", R"({"dt":0.1,"position":[0,0,0],"eye_height":1.6})", false);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(json::to_string(*r),
              R"({"bramblesnoot":null,"caption":null,"custody":"laboratory","gait":0.0,"locked":false,"mouse":[0.0,0.0,0.0],)"
              R"("owned":false,"portal_open":false,"researcher":null,"stage":"Waiting","yaw":0.0})");
    EXPECT_TRUE(s.invoked.empty());
    EXPECT_FALSE(s.state.configured);
}

TEST(LaboratorySystem, EachEntityIsMadeInsideItsOwnAudicle) {
    Story s;
    auto r = s.step({0, 0, 0});
    ASSERT_TRUE(r) << r.error();
    const char *order[] = {"AudicleSystem.Create", "EntitySystem.Create", "AudicleSystem.Ready", "AudicleSystem.Go"};
    // Two objects take four calls each, the researcher first. An index modulo 4 gives the kind of
    // call, and an index below 4 means the researcher.
    ASSERT_EQ(s.invoked.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        const json::JsonValue &e = s.invoked[i];
        EXPECT_EQ(*e["hook"].as_string(), order[i % 4]);
        // The create goes out in the hook's audicle; the rest inside the new one.
        EXPECT_EQ(e["audicle"], i % 4 == 0 ? json::JsonValue(i < 4 ? 7 : 1) : json::JsonValue(i < 4 ? 1 : 2)) << i;
        if (i % 4 >= 2) {
            // Ready and Go are handed the complete answer of the create call, kind included, and
            // not just the number.
            EXPECT_EQ(json::to_string(e["input"]), i < 4 ? R"({"audicle":1,"kind":"scene"})" : R"({"audicle":2,"kind":"scene"})");
        }
    }
    const json::JsonValue &researcher = s.invoked[1]["input"], &creature = s.invoked[5]["input"];
    EXPECT_EQ(*researcher["shader"].as_string(), "unlit_surface");
    EXPECT_EQ(researcher["vertices"].as_array()->size(), 672u);
    EXPECT_EQ(*creature["shader"].as_string(), "material_surface");
    EXPECT_EQ(*creature["kind"].as_string(), "visual");
    EXPECT_EQ(creature["vertices"], parse(CREATURE)["vertices"]) << "the asset's records go to the engine unchanged";
    EXPECT_EQ((*r)["researcher"], json::JsonValue(101));
    EXPECT_EQ((*r)["bramblesnoot"], json::JsonValue(102));
    EXPECT_EQ(read((*r)["mouse"]), laboratory::mouse_start(s.site()));
    // A heading is atan2 of dx and dz, so π faces along -z.
    EXPECT_EQ((*r)["yaw"], json::JsonValue(M_PI));
    // Configured once: the next step makes nothing.
    ASSERT_TRUE(s.step({0, 0, 0}));
    EXPECT_EQ(s.invoked.size(), 8u);
}

// The whole story at 4 steps a second, the player standing in the hall,
// away from the researcher.
TEST(LaboratorySystem, TheStoryPlaysFromWelcomeToFarewell) {
    Story s;
    ASSERT_TRUE(s.step({0, 0, 0}));  // outside: waiting
    struct Expect {
        const char *stage;
        int steps;
        const char *caption_start;
    };
    // The counts are quarter seconds: 5, 5, 7, 8 and 6 seconds, 124 steps or 31 seconds in all.
    // The step that enters the hall is already the first of the introduction.
    const Expect story[] = {
        {"Introduction", 20, "Researcher: Welcome to the Vandrel laboratory!"},
        {"Gift", 20, "Researcher: This is Bramblesnoot."},
        {"Follow", 28, "Researcher: Until you have an enclosure"},
        {"Portal", 32, "Researcher: This red-yarn installation"},
        {"Farewell", 24, "Researcher: There he goes!"},
    };
    // The player stands 8 m to the side of the camera's place, which tells the scene camera apart
    // from the player's own eye. It is also far enough from the researcher for his free-play
    // caption to stay away.
    const Vec3 eye = add(s.site().lab, {8, 1.6, -6});
    for (const Expect &e : story) {
        for (int i = 0; i < e.steps; ++i) {
            // The check comes before the step, so the save written by the last portal step is
            // first allowed at the start of the farewell.
            if (std::string(e.stage) != "Farewell") {
                ASSERT_FALSE(fs::exists(s.save())) << e.stage;
            }
            auto r = s.step(eye);
            ASSERT_TRUE(r) << r.error();
            const json::JsonValue &o = *r;
            const bool last = i + 1 == e.steps;
            const std::string *caption = o["caption"].as_string();
            ASSERT_TRUE(caption) << e.stage << " step " << i;
            EXPECT_EQ(caption->rfind(e.caption_start, 0), 0u) << e.stage << " step " << i << ": " << *caption;
            EXPECT_EQ(o["locked"], json::JsonValue(true));
            EXPECT_EQ(read(o["camera_position"]), add(add(ORIGIN, s.site().lab), {0, 1.6, -6}));
            ASSERT_TRUE(o["destination"].is_null());
            // The last step of a scene still carries that scene's caption but already reports the
            // next stage, so the stage is compared only before it.
            if (!last) {
                EXPECT_EQ(*o["stage"].as_string(), e.stage) << i;
            }
            // The focus follows the stage in the reply and not the scene being counted. The last
            // Follow step already looks at the creature, and the last Portal step already looks
            // back at the researcher.
            const bool portal_scene = *o["stage"].as_string() == "Portal";
            EXPECT_EQ(read(o["camera_focus"]),
                      portal_scene ? add(ORIGIN, add(read(o["mouse"]), {0, 0.5, 0})) : add(ORIGIN, laboratory::researcher(s.site())));
        }
    }
    // The step that ended the farewell entered free play with its caption.
    auto r = s.step(eye);
    ASSERT_TRUE(r);
    EXPECT_EQ(*(*r)["stage"].as_string(), "Zoo");
    EXPECT_EQ((*r)["locked"], json::JsonValue(false));
    // In free play the camera fields are left out altogether and are not sent as null.
    EXPECT_FALSE((*r).as_object()->find("camera_position"));
    EXPECT_TRUE((*r)["caption"].is_null()) << "4.5 m or more from the researcher";
    EXPECT_EQ(slurp(s.save()), laboratory_system::SAVE_TEXT);
    EXPECT_EQ(read((*r)["mouse"]), laboratory::zoo_home(s.site()));
    EXPECT_EQ(*(*r)["custody"].as_string(), "town_zoo");
    EXPECT_EQ((*r)["portal_open"], json::JsonValue(true));
    // Beside the researcher he points the way.
    r = s.step(laboratory::researcher(s.site()));
    EXPECT_EQ(*(*r)["caption"].as_string(), "Researcher: Your Bramblesnoot is waiting at the zoo. The yarn portal will take you there.");
}

TEST(LaboratorySystem, TheCreatureWalksToTheResearchersSideAndThenToThePortal) {
    Story s;
    const Vec3 eye = s.in_lab();
    // Twenty steps of introduction and twenty of the gift. The creature becomes the player's at
    // the end of the gift, while the save is only written when he leaves through the portal.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(s.step(eye));  // introduction and gift
    EXPECT_EQ(s.state.stage, laboratory_system::Stage::Follow);
    EXPECT_TRUE(s.state.owned);
    const Vec3 start = s.state.mouse, side = add(s.site().lab, {1, 0, -3});
    // One step covers 1.2 × 0.25 = 0.3 m and moves the gait on by 2.1, seven times the distance.
    // The heading is fixed by where he started and where he is going.
    ASSERT_TRUE(s.step(eye));
    EXPECT_NEAR(length(sub(s.state.mouse, start)), 0.3, 1e-12) << "1.2 m/s";
    EXPECT_NEAR(s.state.gait, 2.1, 1e-12);
    EXPECT_DOUBLE_EQ(s.state.yaw, std::atan2(side.x - start.x, side.z - start.z));
    // The count starts at 1 because the step above was the first of the 28. At 0.3 m a step the
    // scene leaves room for at most 8.4 m of walking.
    for (int i = 1; i < 28; ++i) ASSERT_TRUE(s.step(eye));
    EXPECT_LE(length(sub(s.state.mouse, side)), 0.03) << "arrived and stood";
    EXPECT_EQ(s.state.stage, laboratory_system::Stage::Portal);
    // One step short of the scene's 32, so that he has reached the portal while the save is still
    // missing. The single step after it must both write the save and change the stage.
    for (int i = 0; i < 31; ++i) ASSERT_TRUE(s.step(eye));
    // His goal is on the floor below the portal and 0.6 m before it on the +z side, so he stops in
    // front of the ring and not in its plane.
    const Vec3 gate{s.site().lab_portal.x, s.site().lab.y, s.site().lab_portal.z + 0.6};
    EXPECT_LE(length(sub(s.state.mouse, gate)), 0.03);
    EXPECT_FALSE(fs::exists(s.save()));
    ASSERT_TRUE(s.step(eye));
    EXPECT_EQ(s.state.stage, laboratory_system::Stage::Farewell);
    EXPECT_TRUE(fs::exists(s.save()));
}

TEST(LaboratorySystem, AFailedSaveKeepsThePortalSceneAndRetries) {
    Story s;
    const Vec3 eye = s.in_lab();
    // 99 steps leave the portal scene one step from its end, which makes the next step the one
    // that saves.
    for (int i = 0; i < 20 + 20 + 28 + 31; ++i) ASSERT_TRUE(s.step(eye));
    EXPECT_EQ(s.state.stage, laboratory_system::Stage::Portal);
    fs::create_directories(s.dir.path / "Saves" / "laboratory.pending");  // the pending file cannot be made
    auto r = s.step(eye);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("os error"), std::string::npos) << r.error();
    EXPECT_EQ(s.state.stage, laboratory_system::Stage::Portal);
    // The timer is set back to 0 and not left at its end, so the scene plays its full 32 steps
    // again before the next attempt. The engine objects are kept, as configured shows.
    EXPECT_EQ(s.state.timer, 0);
    EXPECT_TRUE(s.state.configured);
    fs::remove(s.dir.path / "Saves" / "laboratory.pending");
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(s.step(eye));
    EXPECT_EQ(s.state.stage, laboratory_system::Stage::Farewell);
    EXPECT_EQ(slurp(s.save()), laboratory_system::SAVE_TEXT);
}

// A failure that does not pass holds the player only for a bounded number of
// tries: then the story goes on with the gift kept for this play, the step
// says why, and whatever is on disk stays as it was.
TEST(LaboratorySystem, ASaveThatKeepsFailingLetsTheStoryGoOn) {
    struct Case {
        const char *why;
        const char *foreign;  // a save that appeared, not ours
        const char *error;    // each failure's text (the system's own when null)
    } cases[] = {
        {"the pending file cannot be made", nullptr, nullptr},
        {"a foreign save appeared", R"({"schema_version":1,"vandrel":"other"})",
         "unsupported laboratory save; retained without overwrite"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        Story s;
        const Vec3 eye = s.in_lab();
        for (int i = 0; i < 20 + 20 + 28 + 31; ++i) ASSERT_TRUE(s.step(eye));
        ASSERT_EQ(s.state.stage, laboratory_system::Stage::Portal);
        if (c.foreign)
            s.dir.write("Saves/laboratory.json", c.foreign);
        else
            fs::create_directories(s.dir.path / "Saves" / "laboratory.pending");
        std::vector<std::string> errors;
        int steps = 0;
        for (; steps < 100 && s.state.stage == laboratory_system::Stage::Portal; ++steps)
            if (auto r = s.step(eye); !r) errors.push_back(r.error());
        EXPECT_EQ(steps, 1 + 32 + 32) << "three tries, 8 s apart";
        ASSERT_EQ(errors.size(), laboratory_system::SAVE_ATTEMPTS);
        if (c.error)
            EXPECT_EQ(errors[0], c.error);
        else
            EXPECT_NE(errors[0].find("(os error "), std::string::npos) << errors[0];
        for (std::size_t i = 1; i + 1 < errors.size(); ++i) EXPECT_EQ(errors[i], errors[0]);
        EXPECT_EQ(errors.back(), errors[0] + "; the gift is kept for this play only");
        EXPECT_EQ(s.state.stage, laboratory_system::Stage::Farewell);
        EXPECT_TRUE(s.state.owned);
        EXPECT_EQ(s.state.mouse, laboratory::zoo_home(s.site()));
        if (c.foreign)
            EXPECT_EQ(slurp(s.save()), c.foreign);
        else
            EXPECT_FALSE(fs::exists(s.save()));
        // Farewell plays its 6 s, then the player is free.
        for (int i = 0; i < 25; ++i) ASSERT_TRUE(s.step(eye));
        EXPECT_EQ(s.state.stage, laboratory_system::Stage::Zoo);
        EXPECT_FALSE(s.state.locked);
    }
}

// The first step is taken outside the hall, so the stage comes from the save alone. The creature
// starts at his zoo home facing +z, and the portals are open at once.
TEST(LaboratorySystem, ASavedGiftStartsTheStoryInTheZoo) {
    Story s;
    s.gift_saved();
    auto r = s.step({0, 0, 0});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*(*r)["stage"].as_string(), "Zoo");
    EXPECT_EQ((*r)["owned"], json::JsonValue(true));
    EXPECT_EQ(*(*r)["custody"].as_string(), "town_zoo");
    EXPECT_EQ((*r)["portal_open"], json::JsonValue(true));
    EXPECT_EQ(read((*r)["mouse"]), laboratory::zoo_home(s.site()));
    EXPECT_EQ((*r)["yaw"], json::JsonValue(0.0));
    // Walking into the hall now plays nothing.
    r = s.step(s.in_lab());
    EXPECT_EQ(*(*r)["stage"].as_string(), "Zoo");
    EXPECT_EQ((*r)["locked"], json::JsonValue(false));
}

TEST(LaboratorySystem, AnUnrecognisedSaveStopsTheStoryAndIsKept) {
    struct Case {
        const char *text, *error;
    };
    // All three known fields must match, and the version must be the integer 1: 1.0 is refused. A
    // save that parses but is not recognised gets one fixed message, while text that does not
    // parse gets the prefix followed by the reader's own error.
    const Case cases[] = {
        {R"({"schema_version":1,"vandrel":"other","custody":"town_zoo"})", "unsupported laboratory save; retained without overwrite"},
        {R"({"schema_version":1.0,"vandrel":"bramblesnoot","custody":"town_zoo"})", "unsupported laboratory save; retained without overwrite"},
        {R"({"schema_version":1,"vandrel":"bramblesnoot","custody":"laboratory"})", "unsupported laboratory save; retained without overwrite"},
        {R"([1])", "unsupported laboratory save; retained without overwrite"},
        {"{\"schema_version\":", "laboratory save: "},
        {"", "laboratory save: "},
    };
    for (const Case &c : cases) {
        Story s;
        s.dir.write("Saves/laboratory.json", c.text);
        // The refusal must repeat. The state stays unconfigured, so each step reads the file again
        // and never falls back to a new story.
        for (int i = 0; i < 3; ++i) {
            auto r = s.step(s.in_lab());
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
            EXPECT_NE(r.error(), "laboratory save: ") << "the reader's own words follow";
        }
        EXPECT_FALSE(s.state.configured);
        EXPECT_EQ(slurp(s.save()), c.text);
        EXPECT_TRUE(s.invoked.empty()) << "nothing is made before the save is understood";
    }
    // owner and enclosure are the player's business.
    Story s;
    // Fields beyond the three that are checked do not make a save unacceptable.
    s.dir.write("Saves/laboratory.json", R"({"schema_version":1,"vandrel":"bramblesnoot","custody":"town_zoo","owner":7})");
    EXPECT_TRUE(s.step({0, 0, 0}));
    // A save that cannot be read for another reason than absence.
    Story d;
    // A directory under the save's name exists but cannot be read as a file. Only a missing file
    // means a new story; this must stop the step with the system's error.
    fs::create_directories(d.save());
    auto r = d.step({0, 0, 0});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("laboratory save: ", 0), 0u);
    EXPECT_NE(r.error().find("os error"), std::string::npos) << r.error();
}

TEST(LaboratorySystem, ABadCreatureAssetFailsTheStep) {
    struct Case {
        const char *text, *error;
    };
    // The mesh must be a non-empty list whose length divides by three, so [1,2] fails on its
    // length. The final case is cut short and fails in the reader, which gives a line and column.
    const Case cases[] = {
        {R"({"vertices":[]})", "invalid Bramblesnoot mesh"},
        {R"({"vertices":[1,2]})", "invalid Bramblesnoot mesh"},
        {R"({"vertices":{}})", "invalid Bramblesnoot mesh"},
        {R"({"vertex":[1,2,3]})", "invalid Bramblesnoot mesh"},
        {R"({"vertices":[1,2,3])", "line 1 column"},
    };
    for (const Case &c : cases) {
        Story s;
        s.dir.write(laboratory_system::CREATURE_ASSET, c.text);
        auto r = s.step({0, 0, 0});
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find(c.error), std::string::npos) << c.text << ": " << r.error();
    }
    Story s;
    s.dir.write(laboratory_system::CREATURE_ASSET, testing::repeated(24576, "0"));
    s.dir.write(laboratory_system::CREATURE_ASSET, "{\"vertices\":" + testing::repeated(24576, "0") + "}");
    EXPECT_TRUE(s.step({0, 0, 0})) << "24,576 records, unchecked, pass";
    Story t;
    // 24,579 still divides by three, so only the upper limit of 24,576 can refuse it.
    t.dir.write(laboratory_system::CREATURE_ASSET, "{\"vertices\":" + testing::repeated(24579, "0") + "}");
    EXPECT_FALSE(t.step({0, 0, 0}));
    Story m;
    fs::remove(m.dir.path / laboratory_system::CREATURE_ASSET);
    auto r = m.step({0, 0, 0});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("os error"), std::string::npos) << r.error();
}

TEST(LaboratorySystem, AFailedConfigureClosesWhatItMadeAndStartsAgainNextStep) {
    Story s;
    // A negative number is not an entity id, so the answer counts as having no entity although the
    // engine reported success.
    s.entity_answer = R"({"entity":-4})";
    auto r = s.step({0, 0, 0});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "laboratory entity missing");
    // The researcher's audicle was made; its entity never was: the audicle is
    // cancelled inside itself.
    ASSERT_EQ(s.invoked.size(), 3u);
    EXPECT_EQ(*s.invoked[2]["hook"].as_string(), "AudicleSystem.Cancel");
    EXPECT_EQ(s.invoked[2]["audicle"], json::JsonValue(1));
    EXPECT_FALSE(s.state.configured);
    EXPECT_TRUE(s.state.audicles.empty());
    s.entity_answer.clear();
    // This failure comes later, after the entity exists. Its cleanup is allowed to succeed, so the
    // third attempt starts with nothing left over.
    s.failing = {"AudicleSystem.Go"};
    r = s.step({0, 0, 0});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "AudicleSystem.Go refused");
    s.failing.clear();
    r = s.step({0, 0, 0});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*(*r)["stage"].as_string(), "Waiting");
}

// A configure that fails and then cannot close leaves engine objects behind;
// the next step closes them before it makes new ones.
TEST(LaboratorySystem, LeftoversOfAFailedCloseAreClosedBeforeConfiguringAgain) {
    Story s;
    // The first Go fails, and then the cleanup fails on its first removal. That leaves entity 101
    // and its audicle in the state, which is the only record of what still has to be closed.
    s.failing = {"AudicleSystem.Go", "EntitySystem.Remove"};
    ASSERT_FALSE(s.step({0, 0, 0}));
    EXPECT_EQ(s.state.entities, (std::vector<std::uint64_t>{101}));
    s.failing.clear();
    s.invoked.clear();
    auto r = s.step({0, 0, 0});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*s.invoked[0]["hook"].as_string(), "EntitySystem.Remove");
    EXPECT_EQ(json::to_string(s.invoked[0]["input"]), R"({"entity":101})");
    EXPECT_EQ(*s.invoked[1]["hook"].as_string(), "AudicleSystem.Cancel");
    // The leftover 101 is gone and both objects are new. Keeping the old entity would have shown
    // up here as 101.
    EXPECT_EQ((*r)["researcher"], json::JsonValue(102));
    EXPECT_EQ((*r)["bramblesnoot"], json::JsonValue(103));
}

// What an unexpected failure leaves is a fresh state that still holds the
// researcher and the creature: "Close" ends them, and so does the next step,
// before it configures anew.
TEST(LaboratorySystem, AnAbandonedStateStillEndsItsEntitiesAndAudicles) {
    for (const bool closing : {true, false}) {
        SCOPED_TRACE(closing ? "Close" : "Step");
        Story s;
        ASSERT_TRUE(s.step(s.in_lab()));
        s.state = std::move(s.state).abandoned();
        EXPECT_FALSE(s.state.configured);
        EXPECT_EQ(s.state.stage, laboratory_system::Stage::Waiting);
        s.invoked.clear();
        auto r = closing ? s.hook("Close", "null") : s.step({0, 0, 0});
        ASSERT_TRUE(r) << r.error();
        const std::vector<std::string> hooks = s.calls();
        ASSERT_GE(hooks.size(), 4u);
        EXPECT_EQ(std::vector<std::string>(hooks.begin(), hooks.begin() + 4),
                  (std::vector<std::string>{R"(EntitySystem.Remove {"entity":102})", R"(EntitySystem.Remove {"entity":101})",
                                            R"(AudicleSystem.Cancel {"audicle":2,"kind":"scene"})",
                                            R"(AudicleSystem.Cancel {"audicle":1,"kind":"scene"})"}));
        EXPECT_EQ(hooks.size(), closing ? 4u : 12u);
    }
}

TEST(LaboratorySystem, CloseRemovesNewestFirstAndResumesAfterAFailure) {
    Story s;
    ASSERT_TRUE(s.step({0, 0, 0}));
    s.invoked.clear();
    // Closing begins with the newest entity, 102, and stops at its refusal. An id leaves the list
    // only after its removal has succeeded, so both are still there for the next try.
    s.failing = {"EntitySystem.Remove"};
    auto r = s.hook("Close", "null");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "EntitySystem.Remove refused");
    EXPECT_EQ(s.state.entities, (std::vector<std::uint64_t>{101, 102}));
    s.failing.clear();
    s.invoked.clear();
    r = s.hook("Close", "null");
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
    std::vector<std::string> calls;
    for (const json::JsonValue &e : s.invoked) calls.push_back(*e["hook"].as_string() + " " + json::to_string(e["audicle"]) + " " + json::to_string(e["input"]));
    // Entities go before audicles, and each group goes newest first. Removals are sent in the
    // hook's own audicle 7, while each cancel is sent from inside the audicle that it ends.
    EXPECT_EQ(calls, (std::vector<std::string>{
                         R"(EntitySystem.Remove 7 {"entity":102})",
                         R"(EntitySystem.Remove 7 {"entity":101})",
                         R"(AudicleSystem.Cancel 2 {"audicle":2,"kind":"scene"})",
                         R"(AudicleSystem.Cancel 1 {"audicle":1,"kind":"scene"})",
                     }));
    EXPECT_FALSE(s.state.configured);
    auto snap = s.hook("Snapshot", "null");
    EXPECT_TRUE((*snap)["researcher"].is_null());
    // A later step configures again.
    ASSERT_TRUE(s.step({0, 0, 0}));
    // The engine's numbering runs on, so 103 and 104 show that two new objects were made and that
    // the closed ids were dropped from the list.
    EXPECT_EQ(s.state.entities, (std::vector<std::uint64_t>{103, 104}));
}

// A "Close" the engine stopped part-way leaves a pair that is no longer
// whole: the next step closes what is left and starts the story afresh, as
// after a whole close, instead of playing on without the removed entity.
TEST(LaboratorySystem, AStepAfterAStoppedCloseEndsTheRestAndStartsAfresh) {
    const std::string cancel_2 = R"(AudicleSystem.Cancel {"audicle":2,"kind":"scene"})";
    const std::string cancel_1 = R"(AudicleSystem.Cancel {"audicle":1,"kind":"scene"})";
    struct Case {
        std::string refused;
        std::vector<std::string> rest;  // what the close left, ended first by the step
    } cases[] = {
        {R"(EntitySystem.Remove {"entity":101})", {R"(EntitySystem.Remove {"entity":101})", cancel_2, cancel_1}},
        {cancel_1, {cancel_1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.refused);
        Story s;
        ASSERT_TRUE(s.step(s.in_lab()));
        ASSERT_EQ(s.state.stage, laboratory_system::Stage::Introduction);
        s.failing_calls = {c.refused};
        auto r = s.hook("Close", "null");
        ASSERT_FALSE(r);
        s.failing_calls.clear();
        s.invoked.clear();
        r = s.step({0, 0, 0});
        ASSERT_TRUE(r) << r.error();
        const std::vector<std::string> calls = s.calls();
        ASSERT_EQ(calls.size(), c.rest.size() + 8) << "then a new pair";
        EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + c.rest.size()), c.rest);
        EXPECT_EQ((*r)["researcher"], json::JsonValue(103));
        EXPECT_EQ((*r)["bramblesnoot"], json::JsonValue(104));
        EXPECT_EQ(*(*r)["stage"].as_string(), "Waiting");
        EXPECT_EQ((*r)["locked"], json::JsonValue(false));
    }
}

TEST(LaboratorySystem, InTheZooHeFollowsAndStopsTwoMetresShort) {
    Story s;
    s.gift_saved();
    const Vec3 home = laboratory::zoo_home(s.site());
    const Vec3 player = s.in_zoo(10, -10);
    auto r = s.step(player);
    ASSERT_TRUE(r);
    EXPECT_EQ(*(*r)["caption"].as_string(), "Bramblesnoot follows you. The town zoo is his temporary home until you have an enclosure.");
    // In the zoo he walks faster than in the laboratory: 1.7 m/s gives 0.425 m for this step.
    EXPECT_NEAR(length(sub(s.state.mouse, home)), 1.7 * 0.25, 1e-12);
    EXPECT_EQ(s.state.mouse.y, s.site().zoo.y) << "on the zoo floor, not at the eye";
    // At 0.425 m a step this allows up to 85 m, far more than he needs, so he has come to rest
    // before the distance is measured.
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(s.step(player));
    const Vec3 ground{player.x, s.site().zoo.y, player.z};
    // The distance is taken along the floor, with the player's point lowered to the zoo's y; the
    // height of the eye must not count towards the 2 m.
    EXPECT_NEAR(length(sub(ground, s.state.mouse)), 2, 1e-9);
    const double gait = s.state.gait;
    ASSERT_TRUE(s.step(player));
    EXPECT_EQ(s.state.gait, gait) << "standing still within 2 m";
    // Squeek only on a fresh press.
    std::vector<std::string> captions;
    // The state remembers whether the button was down on the step before. The first press speaks,
    // the two held steps do not, the fourth releases it and the fifth speaks again.
    for (bool talk : {true, true, true, false, true}) captions.push_back(*(*s.step(player, 0.25, talk))["caption"].as_string());
    EXPECT_EQ(captions[0], "Bramblesnoot: Squeek!");
    EXPECT_NE(captions[1], "Bramblesnoot: Squeek!");
    EXPECT_NE(captions[2], "Bramblesnoot: Squeek!");
    EXPECT_EQ(captions[4], "Bramblesnoot: Squeek!");
    // Outside the zoo the press says nothing.
    r = s.step(add(s.site().zoo, {0, 1.6, 25}), 0.25, true);
    EXPECT_TRUE((*r)["caption"].is_null());
}

// The stop 2 m short is (G − mouse) × (r − 2), then / r, as the walk's own
// step is: at this spot the other grouping lands a bit off on the z axis.
TEST(LaboratorySystem, TheStopShortOfThePlayerIsScaledInOrder) {
    Story s;
    s.gift_saved();
    const Vec3 home = laboratory::zoo_home(s.site());
    const Vec3 player = s.in_zoo(17, -5);
    ASSERT_TRUE(s.step(player));
    // The player's position is sent through the world origin and back, because that trip may round
    // it and the final comparison is exact. The height is replaced by the zoo floor before the
    // distance is taken.
    const Vec3 p = sub(add(ORIGIN, player), ORIGIN), d = sub(Vec3{p.x, s.site().zoo.y, p.z}, home);
    const double r = length(d);
    Vec3 expected = home;
    // The goal lies on the line from home to the player, shortened by 2 m, and approach then moves
    // expected towards it by one step, as the system does for the creature.
    laboratory_system::approach(expected, add(home, {d.x * (r - 2) / r, d.y * (r - 2) / r, d.z * (r - 2) / r}), 1.7, 0.25);
    EXPECT_EQ(s.state.mouse, expected);
}

TEST(LaboratorySystem, PortalsCarryThePlayerTurnedRoundAndRearmAway) {
    Story s;
    s.gift_saved();
    const Vec3 q = s.site().lab_portal, far = s.site().zoo_portal;
    // A crossing needs a position to start from, and this step supplies it at 0.4 m on the +z
    // side.
    ASSERT_TRUE(s.step(add(q, {0.5, 0.1, 0.4})));  // within 3.2 m: armed from configure
    // Through the laboratory portal from +z to -z, half a metre to the right.
    const Vec3 p = add(q, {0.5, 0.1, -0.2});
    auto r = s.step(p);
    ASSERT_TRUE(r);
    ASSERT_FALSE((*r)["destination"].is_null());
    // The sideways offset changes sign, the height above the portal's centre is kept, and the
    // player is set 1.5 m clear of the plane: locally (279.5, 3.9, -151.5). The height is written
    // as a difference so that it rounds the way the system's does.
    EXPECT_EQ(read((*r)["destination"]), add(ORIGIN, Vec3{far.x - 0.5, far.y + (p.y - q.y), far.z + 1.5}));
    // Arrived beside the zoo portal, walking back through it does nothing
    // until the player has been away from both.
    const Vec3 arrived = sub(read((*r)["destination"]), ORIGIN);
    ASSERT_TRUE(s.step(arrived));
    // This does cross the zoo portal, from 1.5 m on one side to 0.3 m on the other, so only the
    // disarming can hold it back. Otherwise an arrival could send the player straight back.
    r = s.step(add(far, {0, 0.1, -0.3}));
    EXPECT_TRUE((*r)["destination"].is_null()) << "disarmed";
    // 3.5 m is outside the 3.2 m within which a portal counts as near. It is also on the same side
    // as the step before, so the move itself crosses nothing.
    ASSERT_TRUE(s.step(add(far, {0, 0.1, -3.5})));  // away: armed again
    ASSERT_TRUE(s.step(add(far, {0.2, 0.1, -0.2})));
    r = s.step(add(far, {0.2, 0.1, 0.5}));
    ASSERT_FALSE((*r)["destination"].is_null()) << "through the zoo portal the other way";
    const Vec3 zoo_side{0.2, 0.1, 0.5};
    // Going through towards +z brings the player out on the -z side, locally at (212.8, 2.9,
    // -169.5). The 1.5 m takes its sign from the direction of travel.
    EXPECT_EQ(read((*r)["destination"]), add(ORIGIN, Vec3{q.x - zoo_side.x, q.y + zoo_side.y, q.z - 1.5}));
}

TEST(LaboratorySystem, PortalsAreShutDuringTheStory) {
    Story s;
    const Vec3 q = s.site().lab_portal;
    ASSERT_TRUE(s.step(add(q, {0, 0.1, 0.3})));  // inside the hall: the story starts
    // The same kind of move carries the player in free play. Here the first step has started the
    // introduction, which keeps the portals shut.
    auto r = s.step(add(q, {0, 0.1, -0.3}));
    EXPECT_TRUE((*r)["destination"].is_null());
}

TEST(LaboratorySystem, CrossingNeedsTheWholeBodyInsideTheDisc) {
    const Vec3 q{0, 2, 0};
    struct Case {
        const char *name;
        Vec3 from, to;
        double eye;
        bool crossed;
    };
    // The feet are one eye height below the eye and must fit as well. At 1.3 m to the side an eye
    // height of 0.5 puts them √(1.69 + 0.25) ≈ 1.39 m from the centre, which passes, and a height
    // of 1.0 puts them 1.64 m away, which does not. Reaching the plane counts as crossing it, but
    // moving within it does not, and a NaN gives false.
    const Case cases[] = {
        {"through the middle", {0, 2, 1}, {0, 2, -1}, 1.6, true},
        {"the other way", {0, 2, -1}, {0, 2, 1}, 1.6, true},
        {"1.3 m to the side, crouching", {1.3, 2, 1}, {1.3, 2, -1}, 0.5, true},
        {"1.3 m to the side, standing", {1.3, 2, 1}, {1.3, 2, -1}, 1.0, false},
        {"1.6 m to the side", {1.6, 2, 1}, {1.6, 2, -1}, 0.5, false},
        {"feet too low: a tall eye", {0, 2, 1}, {0, 2, -1}, 3.0, false},
        {"on one side", {0, 2, 1}, {0, 2, 0.5}, 1.6, false},
        {"along the plane", {0, 2, 0}, {1, 2, 0}, 1.6, false},
        {"ending on the plane", {0, 2, 1}, {0, 2, 0}, 1.6, true},
        {"NaN", {NAN, 2, 1}, {0, 2, -1}, 1.6, false},
    };
    for (const Case &c : cases) EXPECT_EQ(laboratory_system::crossed(c.from, c.to, q, c.eye), c.crossed) << c.name;
}

TEST(LaboratorySystem, ApproachStopsAtTheTarget) {
    Vec3 p{0, 0, 0};
    // The target is 5 m away and the step is 2 × 0.5 = 1 m, so the point moves a fifth of the way
    // to (0.6, 0, 0.8). The return value is the distance covered.
    EXPECT_EQ(laboratory_system::approach(p, {3, 0, 4}, 2, 0.5), 1.0);
    EXPECT_EQ(p, (Vec3{0.6, 0, 0.8}));
    // A step of 50 m is cut to the 4 m that remain, so the target is not overshot.
    EXPECT_EQ(laboratory_system::approach(p, {3, 0, 4}, 100, 0.5), 4.0);
    EXPECT_NEAR(p.x, 3, 1e-12);
    // With no distance left there is no direction to divide out; the answer must be a plain 0 and
    // not NaN.
    EXPECT_EQ(laboratory_system::approach(p, p, 2, 0.5), 0.0);
}

// --- the save file

TEST(LaboratorySave, TheGiftIsExactly111BytesInACreatedDirectory) {
    EXPECT_EQ(laboratory_system::SAVE_TEXT.size(), 111u);
    TempDir dir;
    const fs::path save = dir.path / "not" / "yet" / "Saves" / "laboratory.json";
    ASSERT_TRUE(laboratory_system::write_gift(save));
    EXPECT_EQ(slurp(save), laboratory_system::SAVE_TEXT);
    EXPECT_FALSE(fs::exists(dir.path / "not" / "yet" / "Saves" / "laboratory.pending")) << "the pending file was renamed";
    EXPECT_TRUE(laboratory_system::accepted(parse(laboratory_system::SAVE_TEXT)));
    // Written again over an accepted save (a retried farewell): the same bytes.
    ASSERT_TRUE(laboratory_system::write_gift(save));
    EXPECT_EQ(slurp(save), laboratory_system::SAVE_TEXT);
}

#ifdef __linux__
// A folder the save creates is a new entry of its parent: each is synced
// there, or the folder (and the save in it) may vanish on power loss.
TEST(LaboratorySave, EveryCreatedFolderIsSyncedIntoItsParent) {
    TempDir dir;
    const fs::path root = fs::canonical(dir.path);
    {
        std::lock_guard hold(synced_lock);
        synced_paths.clear();
    }
    ASSERT_TRUE(laboratory_system::write_gift(root / "not" / "yet" / "Saves" / "laboratory.json"));
    std::lock_guard hold(synced_lock);
    const std::vector<std::string> expected = {
        root.string(), (root / "not").string(), (root / "not" / "yet").string(),
        (root / "not" / "yet" / "Saves" / "laboratory.pending").string(), (root / "not" / "yet" / "Saves").string()};
    EXPECT_EQ(synced_paths, expected);
}
#endif

TEST(LaboratorySave, RefusalsLeaveWhatIsThere) {
    auto r = laboratory_system::write_gift("laboratory.json");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "save directory required");

    // Tests run as root, so a read-only directory would not stop the write:
    // a file where the directory must be does.
    TempDir dir;
    dir.write("Saves", "a file, not a folder");
    r = laboratory_system::write_gift(dir.path / "Saves" / "laboratory.json");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("os error"), std::string::npos) << r.error();
    EXPECT_EQ(slurp(dir.path / "Saves"), "a file, not a folder");
    r = laboratory_system::write_gift(dir.path / "Saves" / "deeper" / "laboratory.json");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("os error"), std::string::npos) << r.error();

    // A save that is not ours, appeared since the story began, stays.
    TempDir other;
    other.write("Saves/laboratory.json", R"({"schema_version":2})");
    r = laboratory_system::write_gift(other.path / "Saves" / "laboratory.json");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "unsupported laboratory save; retained without overwrite");
    EXPECT_EQ(slurp(other.path / "Saves" / "laboratory.json"), R"({"schema_version":2})");
}

#ifndef _WIN32
// A process killed at any moment while saving leaves either no save or the
// whole gift: never an empty or torn file under the save's name.
TEST(LaboratorySave, AKilledWriterNeverLeavesATornSave) {
    std::mt19937 random(20261221);
    int found_whole = 0, found_none = 0;
    // The kill must land both before and after a whole write for the test to
    // mean anything. How long a write takes depends on how busy the disk and
    // the processors are, so the window the kill is drawn from widens while no
    // whole save has been seen, and the runs go on (within a bound) until both
    // outcomes have been.
    int window_us = 6000;
    for (int run = 0; run < 1000 && (run < 200 || found_whole == 0 || found_none == 0); ++run) {
        if (run > 0 && run % 50 == 0 && found_whole == 0) window_us = std::min(window_us * 2, 400000);
        TempDir dir;
        const fs::path save = dir.path / "Saves" / "laboratory.json";
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;) {
                (void)laboratory_system::write_gift(save);
                std::error_code ec;
                fs::remove(save, ec);  // start over, so the kill may land anywhere in the write
            }
        }
        // The first write also syncs the new Saves folder into its parent: on
        // a busy machine it alone can take milliseconds.
        usleep(std::uniform_int_distribution<int>(0, window_us)(random));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        if (fs::exists(save)) {
            ++found_whole;
            ASSERT_EQ(slurp(save), laboratory_system::SAVE_TEXT) << "run " << run;
        } else {
            ++found_none;
        }
    }
    EXPECT_GT(found_whole, 0);
    EXPECT_GT(found_none, 0);
}
#endif

}  // namespace
}  // namespace vandrels
