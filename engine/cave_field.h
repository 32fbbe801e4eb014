// What the stand-in engine answers for "CaveSystem.Sample" and
// "WaterSystem.Sample": a signed distance field of the open space under and
// above the ground, and the park's water volumes.
//
// The field, in world coordinates, positive in open space:
//   ground  = altitude − terrain height (open above the surface);
//   realm   = the module's realm distance (query kind 2) with that ground as
//             its w: the shell between altitudes −96 and −90 and the shaft of
//             radius 6.2 around the shaft axis, nothing open below −96;
//   caves   = the union of the cave profile's tunnels (capsules) and chambers
//             (ellipsoids), in cave coordinates (x, altitude, z);
//   field   = max(realm, caves), then the planet edits in order.
//
// Planet edits, the stand-in engine's form of the "edits" that
// "PlanetSurfaceSystem.Frame" answers and "CaveSystem.Sample" carries back:
// an array (null or missing means none) of spheres in world coordinates,
//   {"center": [x, y, z], "radius": r, "carve": true | false}
// applied in order: a carving sphere opens its inside (field = max(field,
// r − |p − c|)), a filling one closes it (field = min(field, |p − c| − r)).
// "carve" defaults to true.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine.h"
#include "json/value.h"
#include "scene.h"

namespace standin {

struct PlanetEdit {
    Vec3d center;
    double radius = 0;
    bool carve = true;
};

std::expected<std::vector<PlanetEdit>, std::string> read_edits(const vandrels::json::JsonValue &edits);
vandrels::json::JsonValue write_edits(std::span<const PlanetEdit> edits);

// Signed distance of a capsule / an ellipsoid, negative inside. The ellipsoid
// uses the gradient-scaled bound k0·(k0 − 1)/k1 (k0 = |p/r|, k1 = |p/r²|),
// exact on the surface and at the centre's axes and never far off elsewhere.
double capsule_distance(Vec3d p, Vec3d a, Vec3d b, double radius);
double ellipsoid_distance(Vec3d p, Vec3d center, Vec3d radii);

// The module's realm distance D(p, w) for a shaft centre (kind 2 of its query).
double realm_distance(Vec3d p, double w, Vec3d shaft_center);

struct CaveField {
    double signed_distance = 0;
    Vec3d normal{0, 1, 0};  // towards open space
};

// The field at a world point; without a shaft axis the realm is left out
// (only the ground and the caves count).
double cave_distance(const World &world, Vec3d world_point, std::span<const PlanetEdit> edits);
// The distance and its normal by central differences (step 0.05 m).
CaveField cave_sample(const World &world, Vec3d world_point, std::span<const PlanetEdit> edits);

// Inside a pool or a lazy river reach of the park; `world_point` is world,
// the park's boxes are theatre-local.
bool water_occupied(const World &world, Vec3d world_point);

// The engine's answers for "CaveSystem.Sample" and "WaterSystem.Sample" from
// a world (kept alive by them). Edits the stand-in cannot read count as none.
std::function<CaveSample(const vandrels::json::JsonValue &edits, const Vec3 &position)> world_cave_sampler(
    std::shared_ptr<const World> world);
std::function<bool(const Vec3 &position)> world_water(std::shared_ptr<const World> world);

}  // namespace standin
