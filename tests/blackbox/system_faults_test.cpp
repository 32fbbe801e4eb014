// A fault at every engine call of the gameplay systems: each system is led to
// the hook that makes its engine calls (the first step that configures it, the
// input that lights the incense, the close), and each of those calls in turn is
// answered with each kind of bad answer. A system carries state from call to
// call, so every case starts from a fresh engine and a module in its initial
// state. The hook fails with the right text, every response buffer comes back
// exactly once, and a good "Close" afterwards (retried while it fails) leaves
// the engine with no entity and no audicle still open: a system must never
// strand what it made. After a faulted close the system's step plays on
// whole: it shows as many entities as before, each one the engine holds.
#include <algorithm>
#include <functional>
#include <memory>

#include "cave_field.h"
#include "faults.h"
#include "hook_cases.h"
#include "json/reader.h"
#include "json/writer.h"
#include "support.h"

namespace blackbox {
namespace {

using standin::Fault;
using standin::Outcome;
using vandrels::json::JsonValue;
using K = Fault::Kind;


// A system led to one of its hooks: the calls before it (each must succeed)
// and the hook whose engine calls are faulted.
struct Scenario {
    std::string name;
    bool world = false;
    std::function<void(standin::Engine &)> engine_setup;
    std::vector<std::pair<std::string, std::string>> before;
    std::string hook, input;
    std::string close;  // the system's close hook and its input
    std::string close_input;
    // The system's own text for an entity created without an id.
    std::string entity_text;
    // Fills in the calls that aim at places of the built world, when run.
    std::function<void(Scenario &)> aim;
    // The first call before is the system's step, made again after the
    // faulted hook (a close): the system plays on whole or not at all.
    bool step_after = false;
};
inline void PrintTo(const Scenario &s, std::ostream *os) { *os << s.name; }

// Written into the JSON inputs as is, so with forward slashes on Windows too.
std::string save_dir() {
    std::string dir = ::testing::TempDir() + "vandrels_system_faults";
    std::replace(dir.begin(), dir.end(), '\\', '/');
    return dir;
}

std::string npc_step() {
    return hook_cases::system_input(save_dir(), R"({"dt":0.1,"forward":[1,0,0],"position":[0,0,0],"talk":false})");
}
std::string lab_step() {
    return hook_cases::system_input(save_dir(), R"({"dt":0.1,"eye_height":1.6,"position":[0,0,0]})");
}
std::string closing() { return hook_cases::system_input(save_dir(), "null"); }

// The world build's answer, made once: the incense frames aim at the site it
// places.
const std::string &world_text() {
    static const std::string text = [] {
        standin::Engine engine;
        auto mod = standin::ModInstance::create(*module_file(), VANDRELS_PACKAGE_DIR);
        if (!mod) return std::string();
        Outcome o = mod->call(engine, "Vandrels.BuildWorld", hook_cases::world_input());
        return o.status == 0 ? o.text : std::string();
    }();
    return text;
}

std::string point(double x, double y, double z) {
    return "[" + number(x) + "," + number(y) + "," + number(z) + "]";
}

// One incense frame from 1 m in front of and 0.3 m above a point, looking at it.
std::string incense_frame(double x, double y, double z, bool interact) {
    constexpr double OY = 6371000.5;
    const double l = std::hypot(0.3, 1.0);
    return hook_cases::system_input(save_dir(), R"({"view":{"forward":)" + point(0, -0.3 / l, -1.0 / l) +
                                                    R"(,"position":)" + point(x, y + 0.3 + OY, z + 1.0) +
                                                    R"(},"window":{"flight":{"focused":true,"phone":{"interact":)" +
                                                    (interact ? "true" : "false") + "}}}}");
}

std::vector<Scenario> scenarios() {
    std::vector<Scenario> out;
    out.push_back({.name = "NpcStep", .world = true, .hook = "NpcSystem.Step", .input = npc_step(),
                   .close = "NpcSystem.Close", .entity_text = "NPC Entity required"});
    out.push_back({.name = "NpcClose", .world = true, .before = {{"NpcSystem.Step", npc_step()}},
                   .hook = "NpcSystem.Close", .input = closing(), .close = "NpcSystem.Close", .step_after = true});

    // The lighter picked up and the key let go, then the key held at the
    // stick: the stick starts igniting, with an audicle of its own.
    auto incense = [](bool lit) {
        return [lit](Scenario &s) {
            double cx = 0, cy = 0, cz = 0;
            if (auto doc = vandrels::json::parse(world_text())) {
                const JsonValue &c = (*doc)["scene"]["monastery"]["center"];
                cx = c.at(0).as_f64().value_or(0), cy = c.at(1).as_f64().value_or(0), cz = c.at(2).as_f64().value_or(0);
            }
            const std::string light = incense_frame(cx - 10, cy + 0.94 + 0.14, cz - 8, true);
            s.before = {{"MonasterySystem.Input", incense_frame(cx - 10 + 0.24, cy + 0.94, cz - 8, true)},
                        {"MonasterySystem.Input", incense_frame(cx - 10 + 0.24, cy + 0.94, cz - 8, false)}};
            if (lit)
                s.before.emplace_back("MonasterySystem.Input", light);
            else
                s.input = light;
        };
    };
    out.push_back({.name = "IncenseInput", .world = true, .hook = "MonasterySystem.Input",
                   .close = "MonasterySystem.Close", .aim = incense(false)});
    out.push_back({.name = "IncenseClose", .world = true, .hook = "MonasterySystem.Close", .input = closing(),
                   .close = "MonasterySystem.Close", .aim = incense(true)});

    out.push_back({.name = "LaboratoryStep", .world = true, .hook = "LaboratorySystem.Step", .input = lab_step(),
                   .close = "LaboratorySystem.Close", .entity_text = "laboratory entity missing"});
    out.push_back({.name = "LaboratoryClose", .world = true, .before = {{"LaboratorySystem.Step", lab_step()}},
                   .hook = "LaboratorySystem.Close", .input = closing(), .close = "LaboratorySystem.Close",
                   .step_after = true});

    // The realm's shell, open between altitudes -96 and -90, and the player
    // 1.5 m above its floor: the first step spawns the crab.
    auto caves = [](standin::Engine &engine) {
        const standin::Vec3d shaft{44, -96, -343};
        auto field = [shaft](standin::Vec3d p) { return standin::realm_distance(p, 30, shaft); };
        engine.set_cave([field](const JsonValue &, const standin::Vec3 &at) {
            const standin::Vec3d p = standin::to_d(at);
            const double e = 0.05;
            const standin::Vec3d n =
                standin::unit({field(p + standin::Vec3d{e, 0, 0}) - field(p - standin::Vec3d{e, 0, 0}),
                               field(p + standin::Vec3d{0, e, 0}) - field(p - standin::Vec3d{0, e, 0}),
                               field(p + standin::Vec3d{0, 0, e}) - field(p - standin::Vec3d{0, 0, e})});
            return standin::CaveSample{standin::to_v(n), field(p)};
        });
    };
    const std::string deep = R"({"context":{"origin":[0,6370950,0],"output":")" + save_dir() +
                             R"("},"input":{"dt":0.1,"forward":[0,0,1],"move":[false,false,false,false],"position":[0,)" +
                             number(6371000.0 - 94.5) + R"(,0],"up":[0,1,0]}})";
    const std::string crab_close = R"({"context":{"origin":[0,6370950,0],"output":")" + save_dir() + R"("},"input":null})";
    out.push_back({.name = "CrabStep", .engine_setup = caves, .hook = "SilverSpiderCrabSystem.Step", .input = deep,
                   .close = "SilverSpiderCrabSystem.Close", .close_input = crab_close,
                   .entity_text = "crab Entity required"});
    out.push_back({.name = "CrabClose", .engine_setup = caves, .before = {{"SilverSpiderCrabSystem.Step", deep}},
                   .hook = "SilverSpiderCrabSystem.Close", .input = crab_close, .close = "SilverSpiderCrabSystem.Close",
                   .close_input = crab_close, .step_after = true});
    for (Scenario &s : out)
        if (s.close_input.empty()) s.close_input = closing();
    return out;
}

// Contexts that cannot make a Host, written into a hook's document, and the
// text the hook then fails with (exact, or how it begins).
struct BadContext {
    const char *name;
    const char *member;
    JsonValue value;
    std::string text;
    bool prefix = false;
};
const BadContext BAD_CONTEXTS[] = {
    {"origin null", "origin", JsonValue(), "audio vector: ", true},
    {"output not a string", "output", JsonValue(7), "mod save directory"},
    {"output empty", "output", JsonValue(std::string()), "mod save directory"},
};

std::string with_context(const std::string &input, const BadContext &bad) {
    auto doc = vandrels::json::parse(input);
    EXPECT_TRUE(doc) << input;
    if (!doc) return input;
    doc->as_object()->find("context")->as_object()->set(bad.member, bad.value);
    return vandrels::json::to_string(*doc);
}

// The engine system hook of an "Orvane.Invoke" request, or the method.
std::string called(const standin::CallRecord &c) {
    if (c.method != "Orvane.Invoke") return c.method;
    auto doc = vandrels::json::parse(c.request);
    const std::string *hook = doc ? (*doc)["hook"].as_string() : nullptr;
    return hook ? *hook : c.method;
}

// The entities a system's step shows: its instances', and the laboratory's
// researcher and creature.
std::vector<std::uint64_t> shown(const std::string &answer) {
    std::vector<std::uint64_t> out;
    auto doc = vandrels::json::parse(answer);
    if (!doc) return out;
    if (const auto *instances = (*doc)["instances"].as_array())
        for (const JsonValue &i : *instances) out.push_back(i["entity"].as_u64().value_or(0));
    for (const char *key : {"researcher", "bramblesnoot"})
        if (auto id = (*doc)[key].as_u64()) out.push_back(*id);
    return out;
}

// What the hook must answer when that call fails this way: the engine's text
// passed through, a malformed buffer refused, and a wrong answer read as the
// system reads it (a handle is kept whole, an entity without an id is the
// system's own failure, a sample without a distance ends the step, and a call
// whose answer is not read goes on).
void expect_failure(const Outcome &o, const std::string &call, const FaultKind &kind, const Scenario &s) {
    if (call == "Orvane.Trace") return;  // a trace that hit nothing
    if (call == "Orvane.TerrainHeight") {
        EXPECT_EQ(o.text, "Vandrels hook panicked");
        return;
    }
    if (kind.fault.kind == K::Body && kind.fault.text != "not json") {
        if (call == "EntitySystem.Create") {
            EXPECT_EQ(o.text, s.entity_text);
        } else if (call == "CaveSystem.Sample") {
            EXPECT_EQ(o.text, "cave distance required");
        } else if (o.status != 0) {
            EXPECT_FALSE(o.text.empty());
        }
        return;
    }
    EXPECT_EQ(o.status, 1) << o.text.substr(0, 200);
    if (kind.fault.kind == K::Status)
        EXPECT_EQ(o.text, kind.fault.text);
    else if (kind.fault.kind != K::Body)
        EXPECT_EQ(o.text, "invalid Orvane SDK response");
    else
        EXPECT_NE(o.text.find(" at line "), std::string::npos) << o.text;
}

// Every call of a short hook with every kind; of a long one (a crab's cave
// search asks hundreds of samples, all read the same way) the first two and
// the last with every kind, every engine call that is not a sample with every
// kind, and an even spread of the samples with one kind each.
std::vector<std::pair<std::size_t, const FaultKind *>> sample(const std::vector<standin::CallRecord> &calls) {
    std::vector<std::pair<std::size_t, const FaultKind *>> out;
    auto all_kinds = [&](std::size_t i) {
        for (const FaultKind &kind : FAULTS) out.emplace_back(i, &kind);
    };
    const std::size_t n = calls.size();
    if (n <= 24) {
        for (std::size_t i = 0; i < n; ++i) all_kinds(i);
        return out;
    }
    std::vector<std::size_t> samples;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string c = called(calls[i]);
        if (i < 2 || i + 1 == n || (c != "CaveSystem.Sample" && c != "WaterSystem.Sample" && c != "Orvane.Trace"))
            all_kinds(i);
        else
            samples.push_back(i);
    }
    const std::size_t spread = std::min<std::size_t>(samples.size(), 2 * std::size(FAULTS));
    for (std::size_t k = 0; k < spread; ++k)
        out.emplace_back(samples[k * samples.size() / spread], &FAULTS[k % std::size(FAULTS)]);
    return out;
}


std::size_t cases_run = 0;

// A module with the world its system needs, and a fresh engine for each case.
// A good "Close" returns every system to its initial state, so a module whose
// last case ended closed serves the next as a fresh one would (the next
// case's calls up to its fault are checked to be the reference's); one that
// could not close is replaced.
struct Trial {
    const Scenario &scenario;
    std::unique_ptr<standin::Engine> engine;
    std::optional<standin::ModInstance> mod;
    std::size_t first_shown = 0;  // entities the first call before showed

    Outcome call(std::string_view hook, std::string_view input) { return mod->call(*engine, hook, input); }

    // The scenario's hook with every bad context: each fails with the Host's
    // text before the system runs, so the engine hears nothing of it.
    void refuse_bad_contexts() {
        const std::size_t before = engine->calls().size();
        for (const BadContext &bad : BAD_CONTEXTS) {
            const Outcome o = call(scenario.hook, with_context(scenario.input, bad));
            EXPECT_EQ(o.status, 1) << bad.name;
            if (bad.prefix)
                EXPECT_TRUE(o.text.starts_with(bad.text)) << bad.name << ": " << o.text;
            else
                EXPECT_EQ(o.text, bad.text) << bad.name;
        }
        EXPECT_EQ(engine->calls().size(), before) << "a bad context reached the engine";
    }

    // Leads a module, made anew unless `reuse`, up to the scenario's hook.
    bool prepare(bool reuse) {
        const Scenario &s = scenario;
        engine = std::make_unique<standin::Engine>();
        if (s.engine_setup) s.engine_setup(*engine);
        if (!reuse || !mod) {
            mod.reset();
            auto m = standin::ModInstance::create(*module_file(), VANDRELS_PACKAGE_DIR);
            EXPECT_TRUE(m) << m.error();
            if (!m) return false;
            mod.emplace(std::move(*m));
            EXPECT_EQ(call("Mod.Activate", "{}").status, 0);
            if (s.world) {
                Outcome built = call("Vandrels.BuildWorld", hook_cases::world_input());
                EXPECT_EQ(built.status, 0) << built.text.substr(0, 200);
                if (built.status != 0) return false;
            }
        }
        for (std::size_t i = 0; i < s.before.size(); ++i) {
            const auto &[hook, input] = s.before[i];
            Outcome o = call(hook, input);
            EXPECT_EQ(o.status, 0) << hook << ": " << o.text.substr(0, 200);
            if (o.status != 0) return false;
            if (i == 0) first_shown = shown(o.text).size();
        }
        engine->clear_calls();
        return true;
    }

    // The system's step after its faulted close succeeds and shows as many
    // entities as the first did, each one the engine holds: what the close
    // left is ended and made again, or still whole, never shown in part.
    void step_again() {
        ASSERT_GT(first_shown, 0u) << "the first step showed nothing to compare with";
        const auto &[hook, input] = scenario.before.front();
        const Outcome o = call(hook, input);
        ASSERT_EQ(o.status, 0) << hook << " after the fault: " << o.text.substr(0, 200);
        const std::vector<std::uint64_t> ids = shown(o.text);
        EXPECT_EQ(ids.size(), first_shown) << o.text.substr(0, 200);
        const std::vector<standin::Entity> held = engine->entities();
        for (const std::uint64_t id : ids)
            EXPECT_TRUE(std::any_of(held.begin(), held.end(), [id](const auto &e) { return e.id == id; }))
                << "entity " << id << " shown but not in the engine";
    }

    // Closes as an engine would after a failed hook: again while it fails (a
// faulted close leaves what it could not end for the next one).
    Outcome close() {
        Outcome o;
        for (int attempt = 0; attempt < 4; ++attempt) {
            o = call(scenario.close, scenario.close_input);
            if (o.status == 0) break;
        }
        return o;
    }
};

// Nothing the system made is left in the engine: no entity, and every
// audicle cancelled or finished. `done` is what a faulted call claimed to
// have ended with a success status: the engine said so, though the stand-in
// never did it.
void expect_nothing_stranded(const standin::Engine &engine, const standin::CallRecord *done = nullptr) {
    std::optional<std::uint64_t> entity, audicle;
    if (done) {
        if (auto doc = vandrels::json::parse(done->request)) {
            const std::string hook = called(*done);
            if (hook == "EntitySystem.Remove") entity = (*doc)["input"]["entity"].as_u64();
            if (hook == "AudicleSystem.Cancel" || hook == "AudicleSystem.Finish")
                audicle = (*doc)["input"]["audicle"].as_u64();
        }
    }
    for (const standin::Entity &e : engine.entities())
        EXPECT_EQ(std::optional(e.id), entity) << "entity " << e.id << " left";
    for (const standin::Audicle &a : engine.audicles()) {
        if (std::optional(a.id) == audicle) continue;
        EXPECT_TRUE(a.state == standin::AudicleState::Cancelled || a.state == standin::AudicleState::Finished)
            << "audicle " << a.id << " left " << standin::state_name(a.state);
    }
}

class SystemFaults : public ::testing::TestWithParam<Scenario> {
protected:
    void SetUp() override {
        ASSERT_TRUE(module_file()) << module_file().error();
    }
};

TEST_P(SystemFaults, EveryEngineCallAnsweredBadly) {
    Scenario s = GetParam();
    if (s.aim) {
        ASSERT_FALSE(world_text().empty());
        s.aim(s);
    }
    Trial run{s};
    ASSERT_TRUE(run.prepare(false));
    const Outcome reference = run.call(s.hook, s.input);
    ASSERT_EQ(reference.status, 0) << reference.text.substr(0, 200);
    const std::vector<standin::CallRecord> calls = run.engine->calls();
    ASSERT_TRUE(run.engine->buffers().clean());
    // The scenario does reach the engine's audicles.
    ASSERT_TRUE(std::any_of(calls.begin(), calls.end(), [](const auto &c) {
        return called(c).starts_with("AudicleSystem.");
    })) << "the hook made no audicle call";
    bool closed = run.close().status == 0;
    EXPECT_TRUE(closed);
    expect_nothing_stranded(*run.engine);

    for (const auto &[i, kind] : sample(calls)) {
        const std::string call = called(calls[i]);
        SCOPED_TRACE(testing::Message() << s.name << ": call " << i << " of " << calls.size() << " (" << call << "), "
                                        << kind->name);
        ASSERT_TRUE(run.prepare(closed));
        run.engine->arm_fault(calls[i].method, nth_of_method(calls, i), kind->fault);
        Outcome o = run.call(s.hook, s.input);
        run.engine->clear_faults();
        const auto b = run.engine->buffers();
        EXPECT_TRUE(b.clean()) << "handed out " << b.handed_out << ", freed " << b.freed << ", double "
                               << b.double_freed << ", refused but freed " << b.malformed_freed;
        run.engine->release_refused();
        ++cases_run;
        const auto made = run.engine->calls();
        ASSERT_GT(made.size(), i);
        for (std::size_t k = 0; k <= i; ++k) ASSERT_EQ(made[k].request, calls[k].request) << "call " << k << " differs";
        expect_failure(o, call, *kind, s);

        // Hooks with contexts that make no Host take nothing away: whatever
        // the fault left, the close still ends.
        run.refuse_bad_contexts();
        if (s.step_after) run.step_again();
        const Outcome after = run.close();
        closed = after.status == 0;
        EXPECT_TRUE(closed) << "close after the fault: " << after.text.substr(0, 200);
        const bool claimed = kind->fault.kind == K::Body && kind->fault.text != "not json";
        expect_nothing_stranded(*run.engine, claimed ? &calls[i] : nullptr);
        if (HasFailure()) return;
    }
}

// A hook whose context cannot make a Host runs nothing of the system: the
// state stays as it was, so the hook after it makes exactly the engine calls
// it would have made anyway (no second set of townsfolk, researcher or crab,
// no close that forgot what to end), and the close ends everything.
TEST_P(SystemFaults, ABadContextLeavesTheSystemAsItWas) {
    Scenario s = GetParam();
    if (s.aim) {
        ASSERT_FALSE(world_text().empty());
        s.aim(s);
    }
    std::vector<std::vector<std::string>> expected;
    {
        Trial run{s};
        ASSERT_TRUE(run.prepare(false));
        for (int i = 0; i < 2; ++i) {
            run.engine->clear_calls();
            const Outcome o = run.call(s.hook, s.input);
            ASSERT_EQ(o.status, 0) << o.text.substr(0, 200);
            auto &made = expected.emplace_back();
            for (const auto &c : run.engine->calls()) made.push_back(called(c) + " " + c.request);
        }
    }
    Trial run{s};
    ASSERT_TRUE(run.prepare(false));
    for (const std::vector<std::string> &made : expected) {
        run.refuse_bad_contexts();
        run.engine->clear_calls();
        const Outcome o = run.call(s.hook, s.input);
        ASSERT_EQ(o.status, 0) << o.text.substr(0, 200);
        std::vector<std::string> now;
        for (const auto &c : run.engine->calls()) now.push_back(called(c) + " " + c.request);
        EXPECT_EQ(now, made);
    }
    EXPECT_EQ(run.close().status, 0);
    expect_nothing_stranded(*run.engine);
}

INSTANTIATE_TEST_SUITE_P(Systems, SystemFaults, ::testing::ValuesIn(scenarios()),
                         [](const auto &info) { return info.param.name; });

const auto *const COUNT = report_cases_at_exit("system", cases_run);

}  // namespace
}  // namespace blackbox
