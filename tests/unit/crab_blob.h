// The embedded crab blob read straight from its bytes, so that tests check
// the rig's decoded model against the layout rather than against itself.
#pragma once

#include <cstdint>
#include <cstring>

#include "render/crab_rig.h"

namespace vandrels::testing::crab_blob {

inline std::uint32_t u32_at(std::size_t offset) {
    const auto b = crab_rig::blob();
    return static_cast<std::uint32_t>(b[offset]) | static_cast<std::uint32_t>(b[offset + 1]) << 8 |
           static_cast<std::uint32_t>(b[offset + 2]) << 16 | static_cast<std::uint32_t>(b[offset + 3]) << 24;
}
inline float f32_at(std::size_t offset) {
    const std::uint32_t bits = u32_at(offset);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
inline float colour(std::size_t k, int c) { return f32_at(12 + 12 * k + 4 * c); }
inline float position(std::size_t frame, std::size_t k, int c) {
    return f32_at(12 + 12 * crab_rig::VERTICES * (1 + frame) + 12 * k + 4 * c);
}

}  // namespace vandrels::testing::crab_blob
