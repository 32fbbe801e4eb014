// Every per-frame hook through the entry table of the package's module file,
// alternating in one loop with its conversion limit (see frame_budget.h):
// the time per call of each and their ratio, per hook.
//
// frame_budget_wine.cpp times the same calls against the same limit with the
// DLL under Wine.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>

#include "frame_budget.h"

namespace {

// The static is initialised on the first call and keeps its result, a frame or an error, so main
// and the benchmarks share one Frame and a failed open is not retried.
std::expected<frame_budget::Frame, std::string> &opened() {
    static auto f = frame_budget::Frame::open(VANDRELS_PACKAGE_DIR, VANDRELS_PACKAGE_DIR,
                                              (std::filesystem::temp_directory_path() / "vandrels-frame-budget").string());
    return f;
}

// Null when opening failed; the reason stays in opened().error().
frame_budget::Frame *frame() { return opened() ? &*opened() : nullptr; }

void BM_HookOverLimit(benchmark::State &state, std::size_t index) {
    frame_budget::Frame *f = frame();
    if (f == nullptr) return state.SkipWithError("the frame could not be prepared");
    const frame_budget::Call &call = f->calls[index];
    frame_budget::Limit &limit = f->limits[index];
    bool failed = false;
    // A failure latches: the short circuit then skips f->call, so later timings mean nothing and
    // the run is reported as an error after the loop.
    auto hook = [&] { failed = failed || !f->call(call); };
    std::uint64_t sum = 0;
    auto floor = [&] { sum += limit(); };
    // One trial pair, left out of the sums, sizes the batch.
    const int batch = frame_budget::batch_for(frame_budget::alternate(hook, floor, 1).hook_ns);
    double hook_ns = 0, limit_ns = 0;
    std::vector<double> ratios;
    for (auto _ : state) {
        // Each iteration covers both hook and limit, so the library's own time column mixes them;
        // the counters below separate them.
        const frame_budget::Timing t = frame_budget::alternate(hook, floor, batch);
        hook_ns += t.hook_ns, limit_ns += t.limit_ns;
        ratios.push_back(t.ratio());
    }
    benchmark::DoNotOptimize(sum);
    if (failed) return state.SkipWithError((call.hook + " failed").c_str());
    const double n = static_cast<double>(state.iterations());
    // Mean over iterations, in microseconds: 6,000,000 ns summed over 3 iterations gives 2000.
    state.counters["hook_us"] = hook_ns / n / 1e3;
    state.counters["limit_us"] = limit_ns / n / 1e3;
    // The median resists one disturbed iteration: ratios 0.5, 0.6 and 3.0 give 0.6.
    state.counters["ratio"] = frame_budget::median(ratios);
    state.counters["in_bytes"] = static_cast<double>(call.input_bytes);
    state.counters["out_bytes"] = static_cast<double>(call.output_bytes);
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    frame_budget::Frame *f = frame();
    if (f == nullptr) {
        std::fprintf(stderr, "frame_budget_bench: %s\n", opened().error().c_str());
        return 1;
    }
    // The calls are known only once the frame is open, so registration happens here; i is captured
    // by value because the lambda runs after this loop ends.
    for (std::size_t i = 0; i < f->calls.size(); ++i)
        benchmark::RegisterBenchmark(f->calls[i].label.c_str(), [i](benchmark::State &s) { BM_HookOverLimit(s, i); })
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.5);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
