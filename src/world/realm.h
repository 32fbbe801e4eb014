// The realm below the park: a thin underground shell between altitudes -96
// and -90 reached by a vertical shaft, answered through the numeric query
// entry without JSON and without a Mod.
#pragma once

#include <cstdint>
#include <optional>

#include "vec3.h"

namespace vandrels::realm {

// Computes the shaft centre once per process from the waterpark placement. It
// asks the terrain, so it only succeeds inside a hook; a failure (Panic)
// leaves the centre unset so that the next call tries again.
void initialize();

// The shaft centre, once computed.
std::optional<Vec3> center() noexcept;

double height(double x, double y, double z) noexcept;
double distance(const Vec3 &center, double x, double y, double z, double w) noexcept;
void color(double x, double z, double out[3]) noexcept;

// The entry table's query. Kinds 2 and 4 need the shaft centre; before
// "Mod.Activate" has computed it they are refused (false, output untouched):
// the entry has no engine context from which to compute it.
bool query(std::uint32_t kind, const double *input, double *output) noexcept;

}  // namespace vandrels::realm
