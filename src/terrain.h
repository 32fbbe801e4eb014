// The engine's terrain, asked through the host bridge.
#pragma once

#include "vec3.h"

namespace vandrels {

// The planet's radius; terrain heights are measured above this sphere.
inline constexpr double PLANET_RADIUS = 6371000.0;

// Terrain height in metres above the sphere along the unit direction `d`. A
// failed query or a non-number answer is an unexpected failure of the hook
// (throws Panic).
double height(const Vec3 &d);

// P / |P| when |P| > 1e-10, else zero. Terrain probes divide (unlike `unit`,
// which multiplies by the reciprocal): the last bit of a height depends on it.
Vec3 direction(const Vec3 &p);

// The local ground height at the theatre-local point (x, z): the world point
// (origin.x + x, origin.y, origin.z + z) along its direction d gives
// (R + height(d)) * d.y - origin.y. A point at the planet's centre uses the
// zero direction.
double ground(const Vec3 &origin, double x, double z);

}  // namespace vandrels
