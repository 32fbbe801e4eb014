// The waterpark district: its placement from the terrain of the park site,
// the installation of the authored park, and the approach walkway to the town.
#pragma once

#include <filesystem>

#include "vec3.h"
#include "core.h"
#include "world/venue.h"

namespace vandrels {

namespace waterpark {

inline constexpr const char *ASSET = "Procedures/Assets/Waterpark/waterpark.json";

// The park offset for a theatre origin: 14 m above the highest ground of the
// park site (289 terrain queries), at z = −235.
Vec3 site_offset(const Vec3 &origin);

// The default world position of the theatre origin: half a metre above the
// highest terrain around the pole (198 terrain queries).
Vec3 theatre_origin();

}  // namespace waterpark

// Installs the park at `offset` and lays the walkway from the park's entrance
// to the town, meeting it at the height `outside`.
Result<void> add_waterpark(Venue &venue, const std::filesystem::path &assets, Vec3 offset, double outside, Vec3 origin);

}  // namespace vandrels
