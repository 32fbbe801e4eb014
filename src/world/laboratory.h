// The laboratory and the town zoo: two small sites levelled beside the
// nearest town road, their render triangles kept apart from the venue's so
// that each can be drawn through the other's yarn portal.
#pragma once

#include <filesystem>

#include "vec3.h"
#include "core.h"
#include "world/venue.h"

namespace vandrels {

namespace laboratory {

inline constexpr const char *ASSET = "Procedures/Assets/Laboratory/sites.json";

// Where the researcher stands, where the creature starts, and its place in
// the zoo.
Vec3 researcher(const LaboratorySite &s);
Vec3 mouse_start(const LaboratorySite &s);
Vec3 zoo_home(const LaboratorySite &s);
// Inside the laboratory building (strict bounds; NaN is outside).
bool contains_lab(const LaboratorySite &s, const Vec3 &p);

}  // namespace laboratory

Result<void> add_laboratory(Venue &venue, const std::filesystem::path &assets, Vec3 origin);

}  // namespace vandrels
