// The civic quarter: a level plaza of large slabs that fixes the street
// level, the staircase that climbs to it from the park approach, the authored
// buildings standing on it, and the great hall's vaulted roof.
#pragma once

#include <filesystem>
#include <vector>

#include "vec3.h"
#include "core.h"
#include "world/venue.h"

namespace vandrels {

namespace civic {

inline constexpr const char *ASSET = "Procedures/Assets/Town/civic.json";

// The quarter's fixed vegetation clearings (571 of them), whatever the asset.
std::vector<Clearing> clearings();

}  // namespace civic

// Lays out the quarter and returns the street level. The staircase starts on
// the park approach ramp over (0, −140), or at `outside` when there is none.
// Geometry added before a failure stays in the venue, which the caller
// discards.
Result<double> add_civic_buildings(Venue &venue, const std::filesystem::path &assets, Vec3 origin, double outside);

}  // namespace vandrels
