// The glTF export of the whole venue next to the world build it exports,
// both through the stand-in engine and the package's module file, on either
// terrain:
//
//   * BM_WorldBuild: build_world, as `orvane-standin build` runs it (the
//     start-up hooks, the cities, the packets read into the world);
//   * BM_Export: what `orvane-standin export` adds to that: the creatures
//     asked of the module, the module's version, the GLB laid out and written
//     to a file;
//   * BM_ExportOverBuild: the two alternated in one loop, counter `ratio`
//     (export time over build time; the target is at most 1.0).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "gltf_export.h"
#include "session.h"
#include "world_build.h"

namespace {

namespace fs = std::filesystem;
using namespace standin;

const fs::path PACKAGE = fs::u8path(VANDRELS_PACKAGE_DIR);

Terrain terrain_of(int which) { return which == 0 ? flat() : *terrain_by_name("hills"); }
const char *name_of(int which) { return which == 0 ? "flat" : "hills"; }

Session open_session(int which) {
    auto s = Session::open(PACKAGE, terrain_of(which));
    if (!s) throw std::runtime_error(s.error());
    return std::move(*s);
}

Built build(Session &s, int which) {
    auto b = build_world(s, BuildRequest{name_of(which), terrain_of(which), std::nullopt, std::nullopt});
    if (!b || !b->errors.empty()) throw std::runtime_error("the world build failed");
    return std::move(*b);
}

std::size_t export_once(Session &s, const Built &b, int which) {
    auto creatures = gather_creatures(s, PACKAGE, *b.world);
    auto version = module_version(s);
    if (!creatures || !version) throw std::runtime_error("the module did not answer");
    const fs::path file = fs::temp_directory_path() / "vandrels_export_bench.glb";
    auto stats = export_gltf(file, *b.world, *creatures, ExportInfo{name_of(which), *version});
    if (!stats) throw std::runtime_error(stats.error());
    return stats->bytes;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_WorldBuild(benchmark::State &state) {
    const int which = static_cast<int>(state.range(0));
    Session s = open_session(which);
    for (auto _ : state) benchmark::DoNotOptimize(build(s, which));
    state.SetLabel(name_of(which));
}

void BM_Export(benchmark::State &state) {
    const int which = static_cast<int>(state.range(0));
    Session s = open_session(which);
    const Built b = build(s, which);
    std::size_t bytes = 0;
    for (auto _ : state) bytes = export_once(s, b, which);
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetLabel(name_of(which));
}

void BM_ExportOverBuild(benchmark::State &state) {
    const int which = static_cast<int>(state.range(0));
    Session s = open_session(which);
    double build_s = 0, export_s = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        Built b = build(s, which);
        build_s += seconds_since(t0);
        t0 = std::chrono::steady_clock::now();
        export_once(s, b, which);
        export_s += seconds_since(t0);
    }
    state.counters["ratio"] = export_s / build_s;
    state.counters["build_s"] = build_s / static_cast<double>(state.iterations());
    state.counters["export_s"] = export_s / static_cast<double>(state.iterations());
    state.SetLabel(name_of(which));
}

BENCHMARK(BM_WorldBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Export)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExportOverBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
