// One "NpcSystem.Step" as the engine makes it every frame: the module file
// loaded from the built package by the stand-in engine, the world built on
// the authored park and the three visitors configured, the call made through
// the entry table and its output buffer handed back.
//
// Next to it, the floor of any hook that reads that input and answers that
// output: the project's JSON reader on the same input text and its writer on
// the same output document, and nothing else.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/text.h"
#include "json/writer.h"
#include "session.h"

namespace {

constexpr std::string_view ORIGIN = "[0,6371000.5,0]";

// A frame's step with the player facing Nori's pool and the key up.
std::string step_input() {
    return R"({"context":{"audicle":null,"origin":)" + std::string(ORIGIN) +
           R"(,"output":"saves"},"input":{"dt":0.016,"forward":[0.0,0.0,1.0],"position":[1.5,6371000.8,-280.0],"talk":false}})";
}

struct Fixture {
    std::string error;
    std::optional<standin::Session> session;
};

// A session with the world built and the visitors configured by a first step.
Fixture &configured() {
    static Fixture f = [] {
        Fixture f;
        auto s = standin::Session::open(VANDRELS_PACKAGE_DIR, standin::flat());
        if (!s) return Fixture{"cannot open the package: " + s.error(), {}};
        f.session.emplace(std::move(*s));
        const std::string world = R"({"origin":)" + std::string(ORIGIN) +
                                  R"(,"outside":1.5,"seed":{"acoustic_triangles":[],"ramps":[],"solids":[],"vertices":[]}})";
        if (auto out = f.session->call("Vandrels.BuildWorld", world); out.status != 0)
            return Fixture{"world build failed: " + out.text.substr(0, 200), {}};
        auto out = f.session->call("NpcSystem.Step", step_input());
        if (out.status != 0) return Fixture{"step failed: " + out.text, {}};
        if (f.session->engine().entities().size() != 3) return Fixture{"three visitors expected", {}};
        return f;
    }();
    return f;
}

// The step through the entry table, as the engine calls it.
void BM_NpcStep(benchmark::State &state) {
    Fixture &f = configured();
    if (!f.session) return state.SkipWithError(f.error.c_str());
    standin::Engine &engine = f.session->engine();
    standin::ModInstance &mod = f.session->instance();
    const vandrels::abi::API &api = mod.api();
    const std::string hook = "NpcSystem.Step", input = step_input();
    std::size_t bytes = 0;
    for (auto _ : state) {
        vandrels::abi::Buffer out{nullptr, 0, 0};
        const std::int32_t status = api.call(mod.raw(), engine.host_api(), engine.host_context(),
                                             standin::as_str(hook), standin::as_str(input), &out);
        bytes = out.len;
        api.free_buffer(out);
        if (status != 0) return state.SkipWithError("the step failed");
    }
    state.counters["input_bytes"] = static_cast<double>(input.size());
    state.counters["output_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_NpcStep);

// Reading the step's input text and writing its output document.
void BM_NpcStepJsonFloor(benchmark::State &state) {
    Fixture &f = configured();
    if (!f.session) return state.SkipWithError(f.error.c_str());
    const std::string input = step_input();
    const standin::Outcome out = f.session->call("NpcSystem.Step", input);
    auto answer = vandrels::json::parse(out.text);
    if (out.status != 0 || !answer) return state.SkipWithError("the step failed");
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto doc = vandrels::json::parse(input);
        benchmark::DoNotOptimize(doc);
        vandrels::json::Text text;
        vandrels::json::write(text, *answer);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["input_bytes"] = static_cast<double>(input.size());
    state.counters["output_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_NpcStepJsonFloor);

}  // namespace

BENCHMARK_MAIN();
