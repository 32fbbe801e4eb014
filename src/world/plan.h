// The town plan: the authored building sites, road nodes and roads between
// the fixed districts. Sites are levelled above their terrain, node heights
// are solved so that no road is steeper than the ground allows, and the
// roads, driveways and the main street are drawn in the asphalt that the
// laboratory and the monastery later look for.
#pragma once

#include <filesystem>
#include <vector>

#include "vec3.h"
#include "core.h"
#include "world/venue.h"

namespace vandrels {

namespace plan {

inline constexpr const char *ASSET = "Procedures/Assets/Town/plan.json";

}  // namespace plan

// Builds the plan into the venue. `street` is the street level of the civic
// quarter (the "town" node and the main street sit on it); the park ramps and
// the civic solids must already be in the venue. Geometry added before a
// failure stays in the venue, which the caller discards. With `clearings`,
// a build that succeeds also gives plan_clearings' answer from the same
// reading of the plan, its failure left for the caller to report in turn.
Result<void> add_plan(Venue &venue, const std::filesystem::path &assets, Vec3 origin, double street,
                      Result<std::vector<Clearing>> *clearings = nullptr);

// The vegetation clearings over the plan's sites and along its roads, read
// from the plan file (it is not cached between builds).
Result<std::vector<Clearing>> plan_clearings(const std::filesystem::path &assets);

}  // namespace vandrels
