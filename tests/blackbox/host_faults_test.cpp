// A fault at every host call: for every hook that calls the engine, each of
// its calls in turn (a spread of them for the hooks that make hundreds) is
// answered with each kind of bad answer the stand-in engine can give. The hook
// fails with the right text, every response buffer comes back exactly once
// and no refused one does, the world survives a failed build, and the next
// good call answers as before.
#include <algorithm>
#include <map>

#include "faults.h"
#include "hook_cases.h"
#include "support.h"

namespace blackbox {
namespace {

using standin::Fault;
using standin::Outcome;
using K = Fault::Kind;


// What the hook must answer when this call of `method` fails this way. A
// terrain height the module cannot use ends the hook; an engine system's
// failure is passed through; a malformed buffer is refused. A sub-hook that
// treats a failure otherwise (a trace counts as no hit, say) says so here.
void expect_failure(const Outcome &o, const std::string &method, const FaultKind &kind) {
    // A failed trace is a trace that hit nothing; the hook goes on.
    if (method == "Orvane.Trace") return;
    EXPECT_EQ(o.status, 1) << o.text.substr(0, 200);
    if (method == "Orvane.TerrainHeight") {
        EXPECT_EQ(o.text, "Vandrels hook panicked");
    } else if (kind.fault.kind == K::Status) {
        EXPECT_EQ(o.text, kind.fault.text);
    } else if (kind.fault.kind != K::Body) {
        EXPECT_EQ(o.text, "invalid Orvane SDK response");
    } else if (kind.fault.text == "not json") {
        EXPECT_NE(o.text.find(" at line "), std::string::npos) << o.text;
    }
}

// The calls to fault and how: every call of a short hook with every kind; of
// a long one the first two and the last with every kind, and an even
// spread between with one kind each, in turn. A terrain height takes every
// kind of bad answer the same way, and the bridge is the same code at every
// call; what differs along a build is the district that asked.
std::vector<std::pair<std::size_t, const FaultKind *>> sample(std::size_t calls) {
    std::vector<std::pair<std::size_t, const FaultKind *>> out;
    auto all_kinds = [&](std::size_t i) {
        for (const FaultKind &kind : FAULTS) out.emplace_back(i, &kind);
    };
    if (calls <= 24) {
        for (std::size_t i = 0; i < calls; ++i) all_kinds(i);
        return out;
    }
    for (std::size_t i : {std::size_t{0}, std::size_t{1}, calls - 1}) all_kinds(i);
    const std::size_t spread = std::size(FAULTS);
    for (std::size_t k = 1; k <= spread; ++k) out.emplace_back(k * (calls - 1) / (spread + 1), &FAULTS[k - 1]);
    return out;
}


std::size_t cases_run = 0;

class HostFaults : public ModuleTest, public ::testing::WithParamInterface<hook_cases::Case> {
protected:
    // The built package, whose assets the hooks read.
    std::string_view root() const override { return VANDRELS_PACKAGE_DIR; }
    // Runs the hook with the fault armed and checks the boundary.
    Outcome faulted(const std::string &method, std::uint64_t nth, const FaultKind &kind) {
        engine.clear_calls();
        engine.arm_fault(method, nth, kind.fault);
        Outcome o = call(GetParam().hook, GetParam().input);
        engine.clear_faults();
        const auto b = engine.buffers();
        EXPECT_TRUE(b.clean()) << "handed out " << b.handed_out << ", freed " << b.freed << ", double "
                               << b.double_freed << ", refused but freed " << b.malformed_freed;
        engine.release_refused();
        ++cases_run;
        return o;
    }
    // The module answers describe, and still holds the world it had.
    void expect_state(const Outcome &portal_before) {
        EXPECT_EQ(call("Vandrels.Describe", "{}").status, 0);
        Outcome portal = call("Vandrels.PortalView", "{}");
        EXPECT_EQ(portal.status, portal_before.status);
        EXPECT_EQ(portal.text, portal_before.text) << "the world changed";
    }
};

TEST_P(HostFaults, EveryCallAnsweredBadly) {
    const hook_cases::Case &c = GetParam();
    if (c.once_calls) {
        // Faults first: each failed build leaves the value unbuilt, so the
        // next run makes the same calls again.
        const Outcome portal = call("Vandrels.PortalView", "{}");
        for (const auto &[i, kind] : sample(c.once_calls)) {
            SCOPED_TRACE(testing::Message() << "call " << i << ", " << kind->name);
            Outcome o = faulted("Orvane.TerrainHeight", i + 1, *kind);
            if (engine.calls().empty()) GTEST_SKIP() << "built earlier in this process (one process under Wine)";
            expect_failure(o, "Orvane.TerrainHeight", *kind);
            expect_state(portal);
        }
        engine.clear_calls();
        Outcome good = call(c.hook, c.input);
        EXPECT_EQ(good.status, 0) << good.text.substr(0, 200);
        EXPECT_EQ(engine.calls().size(), c.once_calls);
        return;
    }

    // The shaft centre first, as the engine sends it before it needs the
    // realm: then the hook's calls are its own every time. A good world too,
    // so that a failed build has one to keep.
    ASSERT_EQ(call("Mod.Activate", "{}").status, 0);
    engine.clear_calls();
    Outcome reference = call(c.hook, c.input);
    if (engine.calls().empty()) GTEST_SKIP() << "no host calls";
    if (c.hook != "Vandrels.BuildWorld") {
        ASSERT_EQ(call("Vandrels.BuildWorld", hook_cases::world_input()).status, 0);
        engine.clear_calls();
        reference = call(c.hook, c.input);
    }
    ASSERT_EQ(reference.status, 0) << reference.text.substr(0, 200);
    const auto calls = engine.calls();
    ASSERT_TRUE(engine.buffers().clean());
    const Outcome portal = call("Vandrels.PortalView", "{}");
    ASSERT_NE(portal.text, "Vandrels laboratory is not configured");

    for (const auto &[i, kind] : sample(calls.size())) {
        SCOPED_TRACE(testing::Message() << "call " << i << " of " << calls.size() << " (" << calls[i].method << "), "
                                        << kind->name);
        Outcome o = faulted(calls[i].method, nth_of_method(calls, i), *kind);
        expect_failure(o, calls[i].method, *kind);
        expect_state(portal);
    }
    // The next good call answers as the first did.
    engine.clear_calls();
    Outcome again = call(c.hook, c.input);
    EXPECT_EQ(again.status, reference.status);
    if (c.repeatable) {
        EXPECT_TRUE(again.text == reference.text) << again.text.substr(0, 200);
    }
    EXPECT_EQ(engine.calls().size(), calls.size());
}

INSTANTIATE_TEST_SUITE_P(Hooks, HostFaults, ::testing::ValuesIn(hook_cases::host_calling()),
                         [](const auto &info) {
                             std::string name = info.param.hook + "_" + std::to_string(info.index);
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

const auto *const COUNT = report_cases_at_exit("host", cases_run);

}  // namespace
}  // namespace blackbox
