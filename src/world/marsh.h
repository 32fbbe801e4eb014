// The marsh north of the main street: a raised platform carrying the
// authored boardwalks, pools and reeds, reached by an entrance staircase
// that climbs from the street level.
#pragma once

#include <filesystem>
#include <vector>

#include "vec3.h"
#include "core.h"
#include "world/venue.h"

namespace vandrels {

namespace marsh {

inline constexpr const char *ASSET = "Procedures/Assets/Town/marsh.json";

// The marsh's fixed vegetation clearings (115 of them), whatever the asset.
std::vector<Clearing> clearings();

}  // namespace marsh

// Places the marsh above the highest ground of its site and never below
// `street`; returns the platform's top (the marsh level). Geometry added
// before a failure stays in the venue, which the caller discards.
Result<double> add_marsh(Venue &venue, const std::filesystem::path &assets, Vec3 origin, double street);

}  // namespace vandrels
