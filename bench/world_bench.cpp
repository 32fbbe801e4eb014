// Ray queries and pictures of a world: a synthetic one of about 250,000
// triangles and 2,000 solids, and a real world build packet when
// VANDRELS_WORLD_PACKET names one (a "Vandrels.BuildWorld" result file).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "bvh.h"
#include "raster.h"
#include "scene.h"
#include "views.h"

namespace {

using namespace standin;

// A bumpy ground sheet of 352 × 352 quads (247,808 triangles) over the
// venue's extent, with boxes standing on it.
std::shared_ptr<World> synthetic() {
    auto w = std::make_shared<World>();
    constexpr int N = 352;
    // A step is about 2.47, so the sheet runs from -350 to 520 in x and from -520 to 350 in z.
    constexpr double X0 = -350, Z0 = -520, STEP = 870.0 / N;
    // Stays within ±4. The sheet and the boxes both take their ground from it, so a box's base
    // meets the surface at its centre.
    auto height = [](double x, double z) { return 3 * std::sin(x / 37) * std::cos(z / 29) + std::sin(x / 5 + z / 7); };
    // Appends one vertex to both arrays, seven floats to one and three doubles to the other. The
    // height is rounded to float first, so both hold the same y.
    auto add = [&](double x, double z, float shade) {
        float y = static_cast<float>(height(x, z));
        w->vertices.insert(w->vertices.end(), {static_cast<float>(x), y, static_cast<float>(z), shade, 0.5f, 0.3f, 0.0f});
        w->acoustic.insert(w->acoustic.end(), {x, static_cast<double>(y), z});
    };
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) {
            double xa = X0 + i * STEP, za = Z0 + j * STEP, xb = xa + STEP, zb = za + STEP;
            float s = 0.3f + 0.2f * ((i + j) & 1);
            // The two triangles share the diagonal from (xa, za) to (xb, zb); corners are repeated
            // because no index list joins them.
            add(xa, za, s), add(xb, za, s), add(xb, zb, s);
            add(xa, za, s), add(xb, zb, s), add(xa, zb, s);
        }
    // The fixed seed gives each run the same boxes.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> x(-350, 520), z(-520, 340), size(1, 12), yaw(0, 360);
    for (int i = 0; i < 2000; ++i) {
        double sx = size(rng), sy = size(rng) * 2, sz = size(rng), cx = x(rng), cz = z(rng);
        // Raising the centre by half the height rests the box on the ground: with sy = 10 it sits
        // 5 above it.
        w->solids.push_back({{cx, height(cx, cz) + sy / 2, cz}, {sx, sy, sz}, yaw(rng)});
    }
    w->index();
    return w;
}

const std::shared_ptr<World> &synthetic_world() {
    static const std::shared_ptr<World> w = synthetic();
    return w;
}

const World *real_world() {
    // Runs once, so a null result is kept too and later callers skip again without another read.
    static const std::unique_ptr<World> w = [] () -> std::unique_ptr<World> {
        const char *path = std::getenv("VANDRELS_WORLD_PACKET");
        if (!path) return nullptr;
        std::ifstream f(path, std::ios::binary);
        std::ostringstream s;
        s << f.rdbuf();
        auto world = std::make_unique<World>();
        // A file that did not open leaves f failed; an empty one passes that test and is left to
        // the parser.
        if (!f || !read_build_text(s.str(), *world)) return nullptr;
        // The packet does not carry its origin: take the flat planet's
        // default one, so that rays also meet the ground.
        world->terrain = flat();
        world->origin = {0, PLANET_RADIUS + 0.5, 0};
        world->index();
        return world;
    }();
    return w.get();
}

// Rays as the module sends them: mostly down onto the ground from a few
// metres up, some level across the venue.
void trace_rays(benchmark::State &state, const World &w) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> x(-350, 520), z(-520, 340), u(-1, 1);
    std::vector<std::pair<Vec3d, Vec3d>> rays(4096);
    for (auto &[o, d] : rays) {
        o = {x(rng), 40, z(rng)};
        // u spans -1 to 1, so three rays in four are steep. A level ray with horizontal length 1
        // drops about 25 over the 500 traced, ending near y = 15: above the synthetic sheet, but
        // low enough to meet a tall box.
        d = unit(u(rng) < 0.5 ? Vec3d{u(rng) * 0.3, -1, u(rng) * 0.3} : Vec3d{u(rng), -0.05, u(rng)});
    }
    std::size_t i = 0, hits = 0;
    for (auto _ : state) {
        // The mask wraps the counter and works only while the ray count is a power of two.
        auto &[o, d] = rays[i++ & 4095];
        auto h = w.index().trace(o, d, 500);
        hits += h.has_value();
        benchmark::DoNotOptimize(h);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["hit_ratio"] = static_cast<double>(hits) / std::max<std::size_t>(1, state.iterations());
}

void BM_TraceSynthetic(benchmark::State &state) { trace_rays(state, *synthetic_world()); }
BENCHMARK(BM_TraceSynthetic);

void BM_TraceRealWorld(benchmark::State &state) {
    const World *w = real_world();
    if (!w) {
        state.SkipWithError("set VANDRELS_WORLD_PACKET to a world build result file");
        return;
    }
    trace_rays(state, *w);
}
BENCHMARK(BM_TraceRealWorld);

void BM_BuildIndex(benchmark::State &state) {
    const World &w = *synthetic_world();
    for (auto _ : state) {
        TraceIndex index(w);
        benchmark::DoNotOptimize(index);
    }
    // Nine doubles make a triangle, so the rate reads as triangles per second; solids are not
    // counted.
    state.SetItemsProcessed(state.iterations() * static_cast<long>(w.acoustic.size() / 9));
}
BENCHMARK(BM_BuildIndex)->Unit(benchmark::kMillisecond);

void render_map(benchmark::State &state, const World &w) {
    RenderOptions o;
    o.width = 1024;
    o.height = 1024;
    // The camera is copied out once, before timing starts, so the loop measures rendering alone.
    Camera map = view(w, "map")->shots.at(0).camera;
    for (auto _ : state) {
        Image img = render(w, map, o);
        benchmark::DoNotOptimize(img.rgb.data());
    }
}

void BM_RenderMapSynthetic(benchmark::State &state) { render_map(state, *synthetic_world()); }
BENCHMARK(BM_RenderMapSynthetic)->Unit(benchmark::kMillisecond);

void BM_RenderMapRealWorld(benchmark::State &state) {
    const World *w = real_world();
    if (!w) {
        state.SkipWithError("set VANDRELS_WORLD_PACKET to a world build result file");
        return;
    }
    render_map(state, *w);
}
BENCHMARK(BM_RenderMapRealWorld)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
