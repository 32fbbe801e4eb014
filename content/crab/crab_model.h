// The silver spider crab's model, authored here: a triangle soup with one
// colour per vertex and sixteen frames of a closed walk cycle, written as the
// "SSC1" blob that the module embeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vandrels::content::crab {

inline constexpr std::uint32_t VERTICES = 11316;
inline constexpr std::uint32_t FRAMES = 16;
inline constexpr std::size_t BLOB_SIZE = 12 + 17 * std::size_t{VERTICES} * 12;

// The whole blob: "SSC1", the vertex and frame counts, the colours, then the
// frames. Only IEEE-exact arithmetic goes into it (the trigonometry is our
// own series), so every platform writes the same bytes.
std::string model_blob();

}  // namespace vandrels::content::crab
