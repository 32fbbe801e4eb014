// One "NpcSystem.Step" as the engine makes it every frame: the module file
// loaded from the built package by the stand-in engine, the world built on
// the authored park and the three visitors configured, the call made through
// the entry table and its output buffer handed back.
//
// Next to it, the floor of any hook that reads that input and answers that
// output: the project's JSON reader on the same input text and its writer on
// the same output document, and nothing else.
#include <benchmark/benchmark.h>

#include <chrono>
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

// One step through the entry table, as the engine calls it.
struct Stepper {
    standin::Engine &engine;
    standin::ModInstance &mod;
    std::string hook = "NpcSystem.Step", input = step_input();
    std::size_t bytes = 0;

    bool operator()() {
        vandrels::abi::Buffer out{nullptr, 0, 0};
        const std::int32_t status = mod.api().call(mod.raw(), engine.host_api(), engine.host_context(),
                                                   standin::as_str(hook), standin::as_str(input), &out);
        bytes = out.len;
        mod.api().free_buffer(out);
        return status == 0;
    }
};

// The floor: reading the step's input text and writing its output document.
struct Floor {
    std::string input = step_input();
    vandrels::json::JsonValue answer;
    std::size_t bytes = 0;

    void operator()() {
        auto doc = vandrels::json::parse(input);
        benchmark::DoNotOptimize(doc);
        vandrels::json::Text text;
        vandrels::json::write(text, answer);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
};

std::optional<Floor> floor_of(Fixture &f) {
    Floor floor;
    const standin::Outcome out = f.session->call("NpcSystem.Step", floor.input);
    auto answer = vandrels::json::parse(out.text);
    if (out.status != 0 || !answer) return std::nullopt;
    floor.answer = std::move(*answer);
    return floor;
}

void counters(benchmark::State &state, std::size_t input, std::size_t output) {
    state.counters["input_bytes"] = static_cast<double>(input);
    state.counters["output_bytes"] = static_cast<double>(output);
}

void BM_NpcStep(benchmark::State &state) {
    Fixture &f = configured();
    if (!f.session) return state.SkipWithError(f.error.c_str());
    Stepper step{f.session->engine(), f.session->instance()};
    for (auto _ : state)
        if (!step()) return state.SkipWithError("the step failed");
    counters(state, step.input.size(), step.bytes);
}
BENCHMARK(BM_NpcStep);

void BM_NpcStepJsonFloor(benchmark::State &state) {
    Fixture &f = configured();
    if (!f.session) return state.SkipWithError(f.error.c_str());
    auto floor = floor_of(f);
    if (!floor) return state.SkipWithError("the step failed");
    for (auto _ : state) (*floor)();
    counters(state, floor->input.size(), floor->bytes);
}
BENCHMARK(BM_NpcStepJsonFloor);

// Both side by side in alternating batches, so that a busy machine slows
// them alike: the ratio of their times, which the two benchmarks above,
// run minutes apart, cannot give reliably.
void BM_NpcStepOverFloor(benchmark::State &state) {
    Fixture &f = configured();
    if (!f.session) return state.SkipWithError(f.error.c_str());
    Stepper step{f.session->engine(), f.session->instance()};
    auto floor = floor_of(f);
    if (!floor) return state.SkipWithError("the step failed");
    constexpr int BATCH = 64;
    std::chrono::nanoseconds step_time{0}, floor_time{0};
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < BATCH; ++i)
            if (!step()) return state.SkipWithError("the step failed");
        const auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < BATCH; ++i) (*floor)();
        const auto t2 = std::chrono::steady_clock::now();
        step_time += t1 - t0;
        floor_time += t2 - t1;
    }
    const double calls = static_cast<double>(state.iterations()) * BATCH;
    state.counters["step_ns"] = static_cast<double>(step_time.count()) / calls;
    state.counters["floor_ns"] = static_cast<double>(floor_time.count()) / calls;
    state.counters["ratio"] = static_cast<double>(step_time.count()) / static_cast<double>(floor_time.count());
}
BENCHMARK(BM_NpcStepOverFloor);

}  // namespace

BENCHMARK_MAIN();
