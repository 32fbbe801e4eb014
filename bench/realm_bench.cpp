// The realm's numeric queries through the entry table, kinds 1 (ground
// height), 2 (signed distance) and 3 (colour), each beside the same formula
// written inline here, which is the floor: a query should cost the formula
// plus one indirect call and a switch. Every run also counts the heap
// allocations made while the measured loop runs; the engine calls `query`
// for every sample of its frame, so the count must stay 0.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "vandrels/abi.h"

extern "C" const vandrels::abi::API *orvane_mod_v1(void);

// --- Allocation counter ----------------------------------------------------------
// Every way into the heap goes through these: the C allocation functions
// (interposed over glibc's, which they forward to) and every form of the
// global operator new, which forward to malloc.

namespace {
std::atomic<std::uint64_t> allocations{0};
inline void counted() { allocations.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void *__libc_memalign(std::size_t, std::size_t);

void *malloc(std::size_t n) {
    counted();
    return __libc_malloc(n);
}
void *calloc(std::size_t n, std::size_t size) {
    counted();
    return __libc_calloc(n, size);
}
void *realloc(void *p, std::size_t n) {
    counted();
    return __libc_realloc(p, n);
}
void *aligned_alloc(std::size_t alignment, std::size_t n) {
    counted();
    return __libc_memalign(alignment, n);
}
int posix_memalign(void **out, std::size_t alignment, std::size_t n) {
    counted();
    void *p = __libc_memalign(alignment, n);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
}

namespace {
void *allocate(std::size_t n) {
    if (void *p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void *allocate_aligned(std::size_t n, std::align_val_t a) {
    void *p = nullptr;
    if (posix_memalign(&p, std::max(static_cast<std::size_t>(a), sizeof(void *)), n ? n : 1) != 0)
        throw std::bad_alloc();
    return p;
}
}  // namespace

void *operator new(std::size_t n) { return allocate(n); }
void *operator new[](std::size_t n) { return allocate(n); }
void *operator new(std::size_t n, const std::nothrow_t &) noexcept { return std::malloc(n ? n : 1); }
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept { return std::malloc(n ? n : 1); }
void *operator new(std::size_t n, std::align_val_t a) { return allocate_aligned(n, a); }
void *operator new[](std::size_t n, std::align_val_t a) { return allocate_aligned(n, a); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

namespace abi = vandrels::abi;

constexpr double R = 6.371e6;

// --- The realm's formulas, written out from its description ----------------------

// The factor written 7.2 is the double just below it.
const double K72 = std::bit_cast<double>(std::uint64_t{0x401CCCCCCCCCCCCC});

inline double triangle_wave(double value) {
    double f = std::fmod(value, 1.0);
    if (f < 0) f = f + 1;
    return f < 0.78 ? f / 0.78 : (1 - f) / 0.22;
}

inline double ground_height(double x, double y, double z) {
    const double r = std::sqrt((x * x + y * y) + z * z);
    double sx = 0, sz = 0;
    if (r > 1e-10) {
        sx = x * (1 / r) * R;
        sz = z * (1 / r) * R;
    }
    const double u = 0.8 * sx + 0.6 * sz;
    const double v = 0.8 * sz - 0.6 * sx;
    const double a = (2.1 * std::sin(u / 137) + (v + 7 * std::sin(u / 410))) / 61;
    const double b = (K72 * std::sin(u / 137) + (v + 24 * std::sin(u / 410))) / 264;
    return ((34 * triangle_wave(b) + 12) + 3.2 * triangle_wave(a)) + 0.035 * std::sin(0.3 * std::sin(0.5 * u) + 11 * v);
}

struct Centre {
    double x, z;
};

inline double signed_distance(Centre c, double x, double y, double z, double w) {
    const double h = std::sqrt((x * x + y * y) + z * z) - R;
    const double floor = h + 96;
    const double shell = std::fmin(h + 96, -90 - h);
    const double q = std::hypot(x - c.x, z - c.z);
    const double shaft = std::fmin(6.2 - q, floor);
    return std::fmin(std::fmax(std::fmax(h - w, shell), shaft), floor);
}

inline void colour(double x, double z, double out[3]) {
    const double s1 = std::sin(0.5 * std::sin(x / 1.7) + (8.8 * z + 6.6 * x));
    const double g = std::sin(237.1 * z + 179.3 * x) * 43758.5453;
    const double frac = std::fabs(g - std::trunc(g));
    const float t = static_cast<float>(0.004 * (frac - 0.5) + 0.025 * s1);
    out[0] = static_cast<double>(t + 0.72f);
    out[1] = static_cast<double>(t + 0.53f);
    out[2] = static_cast<double>(t + 0.3f);
}

// --- Fixed sample points ----------------------------------------------------------

// Where the engine samples: around the venue near the pole, from the realm's
// floor up through the terrain, and a share near the shaft itself. Four
// numbers per point: x, y, z and the separating altitude w of kind 2.
constexpr std::size_t POINTS = 4096;

const std::vector<double> &points() {
    static const std::vector<double> p = [] {
        std::mt19937_64 rng(0x7ea1);
        std::uniform_real_distribution<double> across(-600, 600), altitude(-110, 60), ground(10, 50), unit(0, 1);
        std::vector<double> v;
        v.reserve(POINTS * 4);
        for (std::size_t i = 0; i < POINTS; ++i) {
            double x = across(rng), z = across(rng) - 200;
            if (unit(rng) < 0.25) {
                x = 44 + (unit(rng) - 0.5) * 16;
                z = -343 + (unit(rng) - 0.5) * 16;
            }
            const double h = altitude(rng);
            const double y = std::sqrt((R + h) * (R + h) - x * x - z * z);
            v.insert(v.end(), {x, y, z, ground(rng)});
        }
        return v;
    }();
    return p;
}

// --- The shaft centre, computed once through "Mod.Activate" -----------------------

// The smallest engine that lets the centre be computed: every terrain height
// is 0, and any other method is unknown.
std::int32_t zero_terrain(void *, abi::Str method, abi::Str, abi::Buffer *response) {
    const std::string_view name(reinterpret_cast<const char *>(method.ptr), method.len);
    const std::string_view body = name == "Orvane.TerrainHeight" ? "0.0" : "unknown method";
    auto *p = static_cast<std::uint8_t *>(std::malloc(body.size()));
    std::memcpy(p, body.data(), body.size());
    *response = {p, body.size(), body.size()};
    return name == "Orvane.TerrainHeight" ? 0 : 1;
}

void release(abi::Buffer b) { std::free(b.ptr); }

const abi::HostApi ZERO_TERRAIN{nullptr, &zero_terrain, &release};

// The text of a failed activation; empty once the centre is set.
std::string activate() {
    static const std::string failure = []() -> std::string {
        const abi::API &api = *orvane_mod_v1();
        constexpr std::string_view root = VANDRELS_PACKAGE_DIR;
        abi::Buffer error{nullptr, 0, 0};
        abi::Mod *mod = api.create({reinterpret_cast<const std::uint8_t *>(root.data()), root.size()}, &error);
        if (mod == nullptr) {
            std::string text(reinterpret_cast<const char *>(error.ptr), error.len);
            api.free_buffer(error);
            return "create: " + text;
        }
        constexpr std::string_view hook = "Mod.Activate", input = "null";
        abi::Buffer out{nullptr, 0, 0};
        const std::int32_t status =
            api.call(mod, &ZERO_TERRAIN, nullptr, {reinterpret_cast<const std::uint8_t *>(hook.data()), hook.size()},
                     {reinterpret_cast<const std::uint8_t *>(input.data()), input.size()}, &out);
        std::string text(reinterpret_cast<const char *>(out.ptr), out.len);
        api.free_buffer(out);
        api.destroy(mod);
        if (status != 0) return "Mod.Activate: " + text;
        double centre[4] = {};
        const double origin[3] = {0, 0, 0};
        if (!api.query(4, origin, centre)) return "kind 4 refused after Mod.Activate";
        if (centre[0] != 44 || centre[1] != -96 || centre[2] != -343)
            return "unexpected shaft centre " + std::to_string(centre[0]) + ", " + std::to_string(centre[1]) + ", " +
                   std::to_string(centre[2]);
        return {};
    }();
    return failure;
}

constexpr Centre SHAFT{44, -343};

// --- Benchmarks ---------------------------------------------------------------------

// The floor is only a floor if it computes the same thing: every point is
// checked bit for bit against the entry table before anything is timed.
bool same(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

std::string mismatch(std::uint32_t kind) {
    const abi::API &api = *orvane_mod_v1();
    const std::vector<double> &p = points();
    for (std::size_t i = 0; i < POINTS; ++i) {
        const double *in = &p[4 * i];
        double got[4] = {1, 1, 1, 1}, want[4] = {0, 0, 0, 0};
        if (!api.query(kind, in, got)) return "query refused kind " + std::to_string(kind);
        if (kind == 1) want[0] = ground_height(in[0], in[1], in[2]);
        if (kind == 2) want[0] = signed_distance(SHAFT, in[0], in[1], in[2], in[3]);
        if (kind == 3) colour(in[0], in[2], want);
        for (int k = 0; k < 4; ++k)
            if (!same(got[k], want[k]))
                return "kind " + std::to_string(kind) + " differs from the inline formula at point " +
                       std::to_string(i);
    }
    return {};
}

bool prepare(benchmark::State &state, std::uint32_t kind) {
    // A 0 only means something if the counter sees allocations at all.
    const std::uint64_t seen = allocations.load();
    auto *probe = new std::vector<double>(3);
    benchmark::DoNotOptimize(probe);
    delete probe;
    if (allocations.load() - seen < 2) {
        state.SkipWithError("the allocation counter does not see the heap");
        return false;
    }
    if (kind == 2) {
        if (std::string failure = activate(); !failure.empty()) {
            state.SkipWithError(failure.c_str());
            return false;
        }
    }
    if (std::string failure = mismatch(kind); !failure.empty()) {
        state.SkipWithError(failure.c_str());
        return false;
    }
    return true;
}

void report(benchmark::State &state, std::uint64_t allocated) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * POINTS));
    state.counters["per_call"] = benchmark::Counter(static_cast<double>(POINTS),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
    state.counters["allocations"] = static_cast<double>(allocated);
}

// One pass over all points per iteration, four output numbers per point, as
// the engine fills a sample buffer.
void BM_Query(benchmark::State &state) {
    const auto kind = static_cast<std::uint32_t>(state.range(0));
    if (!prepare(state, kind)) return;
    auto *const query = orvane_mod_v1()->query;
    const std::vector<double> &p = points();
    std::vector<double> out(POINTS * 4);
    const std::uint64_t before = allocations.load();
    for (auto _ : state) {
        for (std::size_t i = 0; i < POINTS; ++i) benchmark::DoNotOptimize(query(kind, &p[4 * i], &out[4 * i]));
        benchmark::ClobberMemory();
    }
    report(state, allocations.load() - before);
}

void BM_Inline(benchmark::State &state) {
    const auto kind = static_cast<std::uint32_t>(state.range(0));
    if (!prepare(state, kind)) return;
    const std::vector<double> &p = points();
    std::vector<double> out(POINTS * 4);
    const std::uint64_t before = allocations.load();
    for (auto _ : state) {
        for (std::size_t i = 0; i < POINTS; ++i) {
            const double *in = &p[4 * i];
            double *o = &out[4 * i];
            switch (kind) {
            case 1: o[0] = ground_height(in[0], in[1], in[2]), o[1] = o[2] = 0; break;
            case 2: o[0] = signed_distance(SHAFT, in[0], in[1], in[2], in[3]), o[1] = o[2] = 0; break;
            default: colour(in[0], in[2], o); break;
            }
            o[3] = 0;
        }
        benchmark::ClobberMemory();
    }
    report(state, allocations.load() - before);
}

BENCHMARK(BM_Query)->ArgName("kind")->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Inline)->ArgName("kind")->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
