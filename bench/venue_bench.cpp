// Writing the scene packet of a large venue: 250,000 render triangles
// (750,000 vertices of seven 32-bit floats) and 100,000 acoustic triangles
// (nine 64-bit floats each), about as much as a full world holds. The floor
// is a bare std::to_chars pass over the same numbers, one separator after
// each, into a buffer allocated once: every byte of the packet that is not a
// digit, and every step of the writer beyond the conversion, is overhead.
#include <benchmark/benchmark.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "json/writer.h"
#include "world/venue.h"

namespace {

using namespace vandrels;

constexpr std::size_t TRIANGLES = 250000;
constexpr std::size_t ACOUSTIC = 100000;

// Positions anywhere across the venue with all the digits a narrowed double
// carries; colours from a small palette, as authored meshes use; a fourth
// channel that is mostly 0 with some tagged surfaces; acoustic corners with
// the full 17 digits of unnarrowed doubles.
Venue make_venue() {
    std::mt19937_64 rng(0x9ac4e7);
    std::uniform_real_distribution<double> across(-600, 600), up(-20, 80);
    std::uniform_int_distribution<int> pick(0, 15), tag(0, 9);
    std::array<Rgb, 16> palette;
    std::uniform_real_distribution<float> channel(0, 1);
    for (Rgb &c : palette) c = {channel(rng), channel(rng), channel(rng)};

    Venue v;
    v.vertices.reserve(TRIANGLES * 3 * VERTEX_FLOATS);
    for (std::size_t t = 0; t < TRIANGLES; ++t) {
        const Rgb c = palette[pick(rng)];
        const float fourth = tag(rng) == 0 ? 71.0f : 0.0f;
        for (int k = 0; k < 3; ++k)
            v.vertices.insert(v.vertices.end(), {static_cast<float>(across(rng)), static_cast<float>(up(rng)),
                                                 static_cast<float>(across(rng)), c.r, c.g, c.b, fourth});
    }
    v.acoustic_triangles.reserve(ACOUSTIC * 9);
    for (std::size_t t = 0; t < ACOUSTIC * 3; ++t)
        v.acoustic_triangles.insert(v.acoustic_triangles.end(), {across(rng), up(rng), across(rng)});
    return v;
}

const Venue &venue() {
    static const Venue v = make_venue();
    return v;
}

std::size_t packet_bytes() {
    static const std::size_t n = [] {
        std::string out;
        json::JsonWriter w(out);
        venue().packet(w);
        return out.size();
    }();
    return n;
}

void report(benchmark::State &state, std::size_t bytes) {
    state.counters["output_bytes"] = static_cast<double>(bytes);
    state.counters["numbers"] = static_cast<double>(venue().vertices.size() + venue().acoustic_triangles.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// As a hook writes it: into a fresh string that grows as it goes.
void BM_VenuePacket(benchmark::State &state) {
    const Venue &v = venue();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out;
        json::JsonWriter w(out);
        v.packet(w);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    report(state, bytes);
}
BENCHMARK(BM_VenuePacket)->Unit(benchmark::kMillisecond);

// The same into a string reserved for the whole packet up front: the
// difference to the run above is what the string's growth costs.
void BM_VenuePacketReserved(benchmark::State &state) {
    const Venue &v = venue();
    const std::size_t size = packet_bytes();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out;
        out.reserve(size + 64);
        json::JsonWriter w(out);
        v.packet(w);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    report(state, bytes);
}
BENCHMARK(BM_VenuePacketReserved)->Unit(benchmark::kMillisecond);

// Into one string kept across iterations, cleared but not released: no
// growth and no fresh pages, only the writer's own work over the numbers,
// which is what compares like for like with the bare pass below.
void BM_VenuePacketWarm(benchmark::State &state) {
    const Venue &v = venue();
    std::string out;
    out.reserve(packet_bytes() + 64);
    std::size_t bytes = 0;
    for (auto _ : state) {
        out.clear();
        json::JsonWriter w(out);
        v.packet(w);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    report(state, bytes);
}
BENCHMARK(BM_VenuePacketWarm)->Unit(benchmark::kMillisecond);

// The floor: shortest round-trip digits of every number, as a double (the
// 32-bit channels widened first, as the packet writes them).
void BM_BareToChars(benchmark::State &state) {
    const Venue &v = venue();
    std::vector<char> buffer((v.vertices.size() + v.acoustic_triangles.size()) * 26);
    std::size_t bytes = 0;
    for (auto _ : state) {
        char *p = buffer.data();
        char *const end = buffer.data() + buffer.size();
        for (float f : v.vertices) {
            p = std::to_chars(p, end, static_cast<double>(f)).ptr;
            *p++ = ',';
        }
        for (double d : v.acoustic_triangles) {
            p = std::to_chars(p, end, d).ptr;
            *p++ = ',';
        }
        bytes = static_cast<std::size_t>(p - buffer.data());
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    report(state, bytes);
}
BENCHMARK(BM_BareToChars)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
