// The regional cities: building all four rows from scratch (446 terrain
// queries answered by a flat planet) and writing them as the cities packet.
// Both are paid once per process, on the first request for the cities.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "host.h"
#include "json/writer.h"
#include "world/regional_cities.h"

namespace {

using namespace vandrels;

// Every terrain height is 0: the cities stand on the bare sphere.
std::int32_t flat_invoke(void *, abi::Str, abi::Str, abi::Buffer *response) {
    static constexpr char ZERO[] = "0.0";
    auto *p = static_cast<std::uint8_t *>(std::malloc(sizeof ZERO));
    std::memcpy(p, ZERO, sizeof ZERO);
    *response = {p, sizeof ZERO - 1, sizeof ZERO};
    return 0;
}

void flat_free(abi::Buffer b) { std::free(b.ptr); }

const abi::HostApi FLAT{nullptr, &flat_invoke, &flat_free};

template <class F>
decltype(auto) on_flat_planet(F &&f) {
    return enter(Context{&FLAT, nullptr}, std::forward<F>(f));
}

std::size_t triangles(const std::array<City, 4> &rows) {
    std::size_t n = 0;
    for (const City &c : rows) n += c.venue->triangle_count();
    return n;
}

void BM_BuildAllCities(benchmark::State &state) {
    std::size_t count = 0;
    for (auto _ : state) {
        auto rows = on_flat_planet([] { return regional_cities::build_all(); });
        count = triangles(rows);
        benchmark::DoNotOptimize(rows);
    }
    state.counters["triangles"] = static_cast<double>(count);
}
BENCHMARK(BM_BuildAllCities)->Unit(benchmark::kMillisecond);

void BM_WriteCitiesPacket(benchmark::State &state) {
    const auto rows = on_flat_planet([] { return regional_cities::build_all(); });
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out;
        json::JsonWriter w(out);
        regional_cities::packet(rows, w);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["output_bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteCitiesPacket)->Unit(benchmark::kMillisecond);

// The hook's whole first answer: build, then write.
void BM_FirstCitiesPacket(benchmark::State &state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto rows = on_flat_planet([] { return regional_cities::build_all(); });
        std::string out;
        json::JsonWriter w(out);
        regional_cities::packet(rows, w);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["output_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FirstCitiesPacket)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
