// The numeric query with any kind and any doubles (NaN, infinities,
// subnormals, both zeros), with and without its pointers. Checks: answered
// exactly for kinds 0 to 5 with both pointers; otherwise the output is
// untouched; out3 is 0; kind 0 is the below-equator flag, kind 4 the shaft
// centre, kind 5 the fixed levels; the same question gives the same bits.
//
// Input: four bytes of kind (little-endian; only the low three bits when the
// top byte is 0, so that the valid kinds come up often), one byte of pointer
// flags, then up to four doubles (missing bytes are zero).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host.h"
#include "finding.h"
#include "world/realm.h"

namespace {

namespace abi = vandrels::abi;

using fuzz::finding;

// A flat planet, for computing the shaft centre once.
std::int32_t flat(void *, abi::Str, abi::Str, abi::Buffer *response) {
    auto *p = new std::uint8_t[1]{'0'};
    *response = {p, 1, 1};
    return 0;
}
void release(abi::Buffer b) { delete[] b.ptr; }

bool same(const double *a, const double *b) { return std::memcmp(a, b, 4 * sizeof(double)) == 0; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // "Mod.Activate", as the engine sends it before its first query of kind 2 or 4.
    const abi::HostApi host{nullptr, &flat, &release};
    vandrels::enter(vandrels::Context{&host, nullptr}, [] { vandrels::realm::initialize(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::uint8_t bytes[4 + 1 + 4 * sizeof(double)] = {};
    std::memcpy(bytes, data, std::min(size, sizeof bytes));
    std::uint32_t kind;
    std::memcpy(&kind, bytes, 4);
    if (bytes[3] == 0) kind &= 7;
    const std::uint8_t flags = bytes[4];
    double in[4];
    std::memcpy(in, bytes + 5, sizeof in);

    const abi::API &api = *orvane_mod_v1();
    const double SENTINEL[4] = {1.25, -7.5, 3e300, -0.0};
    double out[4];
    std::memcpy(out, SENTINEL, sizeof out);
    const double *input = (flags & 1) ? nullptr : in;
    double *output = (flags & 2) ? nullptr : out;
    const bool answered = api.query(kind, input, output);

    if (answered != (kind <= 5 && input && output)) finding("answered when it must not be, or refused a valid query");
    if (!answered) {
        if (!same(out, SENTINEL)) finding("an unanswered query wrote its output");
        return 0;
    }
    if (std::memcmp(&out[3], "\0\0\0\0\0\0\0\0", 8) != 0) finding("out3 is not +0");
    const auto centre = vandrels::realm::center();
    switch (kind) {
        case 0:
            if (out[0] != (in[1] < 0 ? 1.0 : 0.0) || out[1] != 0 || out[2] != 0) finding("kind 0 is not the flag");
            break;
        case 4:
            if (out[0] != centre->x || out[1] != centre->y || out[2] != centre->z) finding("kind 4 is not the centre");
            break;
        case 5:
            if (out[0] != -94.6 || out[1] != -96.0 || out[2] != 0) finding("kind 5 is not the fixed levels");
            break;
        case 1:
            if (std::isfinite(in[0]) && std::isfinite(in[1]) && std::isfinite(in[2]) &&
                !(out[0] >= 11.96 && out[0] <= 49.24))
                finding("kind 1 outside the realm's ground heights");
            [[fallthrough]];
        case 2:
            if (std::memcmp(&out[1], "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16) != 0) finding("out1 or out2 is not 0");
            break;
        default: break;
    }
    double twice[4];
    if (!api.query(kind, in, twice) || !same(out, twice)) finding("the same query answered differently");
    return 0;
}
