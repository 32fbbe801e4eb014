// The town plan built from the packaged plan on rolling hills: the time of one
// build, how many terrain queries it asks the engine, and the triangles it
// leaves in the venue.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "host.h"
#include "json/reader.h"
#include "json/writer.h"
#include "terrain.h"
#include "world/plan.h"
#include "world/venue.h"

namespace {

using namespace vandrels;

constexpr double R = PLANET_RADIUS;

// A minimal engine that answers terrain heights from rolling hills and
// counts the questions.
struct Hills {
    std::size_t queries = 0;
    abi::HostApi api{nullptr, &invoke, &release};

    static std::int32_t invoke(void *ctx, abi::Str method, abi::Str request, abi::Buffer *response) {
        auto *self = static_cast<Hills *>(ctx);
        std::string body = "null";
        if (std::string_view(reinterpret_cast<const char *>(method.ptr), method.len) == "Orvane.TerrainHeight") {
            ++self->queries;
            auto v = json::parse(std::string_view(reinterpret_cast<const char *>(request.ptr), request.len));
            auto d = vector(*v);
            const double x = d->x / d->y * R, z = d->z / d->y * R;
            body.clear();
            json::append_f64(body, 6 * std::sin(x / 83) * std::cos(z / 61) + 2 * std::sin(x / 17 + z / 23));
        }
        auto *p = static_cast<std::uint8_t *>(std::malloc(body.size()));
        std::memcpy(p, body.data(), body.size());
        *response = {p, body.size(), body.size()};
        return 0;
    }
    static void release(abi::Buffer b) { std::free(b.ptr); }
};

void BM_PlanOnRollingHills(benchmark::State &state) {
    const std::filesystem::path assets = std::filesystem::path(VANDRELS_PACKAGE_DIR) / "Assets";
    Hills hills;
    const Vec3 origin{0, R, 0};
    std::size_t triangles = 0;
    for (auto _ : state) {
        hills.queries = 0;
        Venue venue;
        auto ok = enter(Context{&hills.api, &hills}, [&] { return add_plan(venue, assets, origin, 12.0); });
        if (!ok) {
            state.SkipWithError(ok.error().c_str());
            return;
        }
        triangles = venue.triangle_count();
        benchmark::DoNotOptimize(venue.vertices.data());
    }
    state.counters["terrain_queries"] = static_cast<double>(hills.queries);
    state.counters["triangles"] = static_cast<double>(triangles);
}
BENCHMARK(BM_PlanOnRollingHills)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
