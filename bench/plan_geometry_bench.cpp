// The spatial order of a full venue: 262,144 triangles, the whole shared
// budget. One set spread over the town's area as districts leave it, one
// crowded into a few cells so that most keys are equal; each run checks that
// triangles of equal keys kept their order.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "world/plan_geometry.h"
#include "world/venue.h"

namespace {

using vandrels::MAX_TRIANGLES;
using vandrels::VERTEX_FLOATS;

constexpr std::size_t TRI = 3 * VERTEX_FLOATS;

// Triangles of about a metre in `extent` metres square around the origin,
// their emission index in the red channel (exact in a float up to 2^24).
std::vector<float> venue_triangles(double extent, std::uint64_t seed) {
    std::vector<float> v;
    v.reserve(MAX_TRIANGLES * TRI);
    std::uint64_t s = seed;
    auto next = [&] {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(s >> 11) * (1.0 / 9007199254740992.0);
    };
    for (std::size_t t = 0; t < MAX_TRIANGLES; ++t) {
        const double x = (next() - 0.5) * extent, y = next() * extent * 0.05, z = (next() - 0.5) * extent;
        const float tag = static_cast<float>(t);
        v.insert(v.end(), {float(x), float(y), float(z), tag, 0, 0, 0, float(x + 1), float(y), float(z), tag, 0, 0, 0,
                           float(x), float(y + 0.5), float(z + 1), tag, 0, 0, 0});
    }
    return v;
}

// True when triangles of equal key appear in emission order.
bool stable(const std::vector<float> &v) {
    std::uint64_t last_key = 0;
    float last_tag = -1;
    for (std::size_t i = 0; i < v.size(); i += TRI) {
        double c[3];
        for (int a = 0; a < 3; ++a)
            c[a] = ((double(v[i + a]) + double(v[i + VERTEX_FLOATS + a])) + double(v[i + 2 * VERTEX_FLOATS + a])) / 3;
        const std::uint64_t key = vandrels::plan::spatial_key(c[0], c[1], c[2]);
        if (key < last_key) return false;
        if (key == last_key && v[i + 3] < last_tag) return false;
        last_key = key;
        last_tag = v[i + 3];
    }
    return true;
}

void order(benchmark::State &state, double extent) {
    const std::vector<float> source = venue_triangles(extent, 42);
    std::vector<float> v;
    for (auto _ : state) {
        state.PauseTiming();
        v = source;
        state.ResumeTiming();
        vandrels::plan::spatial_order(v);
        benchmark::DoNotOptimize(v.data());
    }
    if (!stable(v)) state.SkipWithError("equal keys lost their order");
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(MAX_TRIANGLES));
}

void BM_SpatialOrderSpread(benchmark::State &state) { order(state, 800); }
void BM_SpatialOrderCrowded(benchmark::State &state) { order(state, 0.5); }

BENCHMARK(BM_SpatialOrderSpread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpatialOrderCrowded)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
