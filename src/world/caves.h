// The venue's excavations in the engine's cave profile: the tunnels and
// chambers authored under the waterpark, and the realm shaft's own tunnel and
// chamber.
#pragma once

#include <filesystem>

#include "core.h"
#include "json/value.h"

namespace vandrels {

inline constexpr const char *CAVES_PATCH = "Procedures/caves.patch.json";

// Appends to the engine's profile (taken over) and returns it. Cave points
// are world x and z with y the altitude above the planet's sphere.
Result<json::JsonValue> cave_profile(const std::filesystem::path &assets, json::JsonValue profile);

}  // namespace vandrels
