// The town block: an authored mesh and its solids on a level terrace east of
// the park approach, reached by a straight staircase of thin boxes that climbs
// from the approach ramp along z = −125.
#pragma once

#include <filesystem>

#include "vec3.h"
#include "core.h"
#include "world/venue.h"

namespace vandrels {

namespace town {

inline constexpr const char *ASSET = "Procedures/Assets/Town/town.json";

// The staircase's colour; its steps are the venue solids centred on
// z = −125 with depth 5 and centre x between 3 and 75.
inline constexpr Rgb STAIRCASE{0.53f, 0.5f, 0.43f};

}  // namespace town

// Reads the town asset, levels the terrace 2.5 m above the highest ground of
// x 70..180, z −175..−75 (2856 terrain queries, never below the approach),
// climbs to it from the park approach over (0, −125) and places the mesh and
// solids relative to the anchor (125, terrace, −125).
Result<void> add_town(Venue &venue, const std::filesystem::path &assets, Vec3 origin);

}  // namespace vandrels
