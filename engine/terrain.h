// Terrain models of the stand-in engine: the planet's height above the sphere
// of radius 6,371,000 m as a pure function of a unit direction from its centre.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace standin {

struct Vec3 {
    double x = 0, y = 0, z = 0;
    friend bool operator==(const Vec3 &, const Vec3 &) = default;
};

inline constexpr double PLANET_RADIUS = 6371000.0;

using Terrain = std::function<double(const Vec3 &direction)>;

// 0 m everywhere.
Terrain flat();

// Rolling hills around the north pole. With a = R·d.x and b = R·d.z (metres
// along the surface near the pole, R = 6,371,000) and u = 0.8a + 0.6b,
// v = 0.6a − 0.8b:
//
//   h = 11.5 + 6.5·sin(2π·u/600) + 4·sin(2π·v/500 + 1) + 1·sin(2π·(a + b)/(200·√2) + 2)
//
// so 0 ≤ h ≤ 23 m, and since every wave runs along a unit direction in (a, b)
// the slope never exceeds 2π·(6.5/600 + 4/500 + 1/200) ≈ 0.149.
Terrain hills();
double hills_height(const Vec3 &direction);

// The hills of another shape, for plays that must not depend on one terrain:
// with a, b, u, v as above,
//
//   h = 15 + 9·sin(2π·u/600 + 2) + 5·sin(2π·v/500 + 3) + 1.5·sin(2π·(a + b)/(200·√2) + 0.5)
//
// so 0 ≤ h ≤ 30.5 m and the slope stays below 2π·(9/600 + 5/500 + 1.5/200) ≈ 0.204.
Terrain downs();
double downs_height(const Vec3 &direction);

// A plane that rises 3 m in 100 towards +x and 2 m in 100 towards −z from
// 20 m at the pole, h = 20 + 0.03·a − 0.02·b, levelling off at 0 and 60 m
// (beyond the venue: the regional cities lie kilometres away).
Terrain tilted();

// By name: terrain_names() in order; empty for any other name.
std::optional<Terrain> terrain_by_name(std::string_view name);
// "flat", "hills", "downs", "tilted".
const std::vector<std::string_view> &terrain_names();

}  // namespace standin
