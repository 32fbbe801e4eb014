// What a townsperson looks like in the engine: a softly shaded ball of one
// colour, a fixed sphere mesh drawn with the engine's unlit surface shader,
// its vertex colours darkening toward the bottom.
#pragma once

#include <array>
#include <cstddef>

#include "core.h"
#include "json/text.h"
#include "json/value.h"

namespace vandrels::npc_appearance {

struct Colour {
    float r = 0, g = 0, b = 0;
};

// 8 latitude bands by 16 longitude segments, the poles' bands one triangle a
// segment: 224 triangles, 672 vertex records of x, y, z, r, g, b.
inline constexpr std::size_t TRIANGLES = 224;
inline constexpr std::size_t RECORDS = 3 * TRIANGLES;
using Mesh = std::array<float, RECORDS * 6>;

// The sphere of radius 0.48 about the entity's origin, in 32-bit floats.
Mesh mesh(Colour colour);

// The engine's appearance value: {"kind":"visual","shader":"unlit_surface",
// "vertices":[[x,y,z,r,g,b],...]}, numbers widened from 32 bits.
json::JsonValue spec(Colour colour);

// "Vandrels.NpcSpec": the input is an array of exactly three numbers, the
// colour; a malformed one fails with the reader's mismatch text.
Result<json::Text> spec_hook(const json::JsonValue &input);

}  // namespace vandrels::npc_appearance
