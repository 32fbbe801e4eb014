// The stand-in engine's copy of a built world: everything the module handed
// back from a world build (or a single stage), the regional cities and the
// cave profile, held as flat arrays so that tracing and drawing never walk a
// JSON tree. Positions are theatre-local metres unless a field says world.
#pragma once

#include <cmath>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "terrain.h"

namespace standin {

// The module's shared budget of render triangles for one venue.
inline constexpr std::size_t TRIANGLE_BUDGET = 262144;

// The world view's own vector, with arithmetic; `Vec3` is the boundary form.
struct Vec3d {
    double x = 0, y = 0, z = 0;
};
inline Vec3d to_d(const Vec3 &v) { return {v.x, v.y, v.z}; }
inline Vec3 to_v(Vec3d v) { return {v.x, v.y, v.z}; }
inline Vec3d operator+(Vec3d a, Vec3d b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3d operator-(Vec3d a, Vec3d b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3d operator*(Vec3d a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3d operator-(Vec3d a) { return {-a.x, -a.y, -a.z}; }
inline double dot(Vec3d a, Vec3d b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3d cross(Vec3d a, Vec3d b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double length(Vec3d a) { return std::sqrt(dot(a, a)); }
inline Vec3d unit(Vec3d a) {
    double l = length(a);
    return l > 1e-300 ? a * (1.0 / l) : Vec3d{};
}

// The local ground height under a theatre-local (x, z): the terrain point
// straight below (origin.x + x, origin.y, origin.z + z), measured from
// origin.y. NaN when the terrain answers NaN.
double ground_height(const Terrain &terrain, Vec3d origin, double x, double z);

// An oriented box: full extents, turned by yaw degrees about +y.
struct Solid {
    Vec3d center, size;
    double yaw = 0;
    // Box-frame offset to theatre-local: (c·x + s·z, y, −s·x + c·z) + center.
    Vec3d world(Vec3d local) const;
    // Theatre-local to box frame (the inverse turn, centre removed).
    Vec3d local(Vec3d world) const;
};

struct Ramp {
    double x0 = 0, x1 = 0, z0 = 0, z1 = 0, y0 = 0, y1 = 0;
};

struct AaBox {
    Vec3d min, max;
    bool contains(Vec3d p) const {
        return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y && p.z >= min.z && p.z <= max.z;
    }
};

struct Jet {
    Vec3d start, end;
    double width = 0;
};

struct Park {
    std::vector<double> collision;  // nine per triangle
    std::vector<std::vector<Vec3d>> rides;
    std::vector<AaBox> pools;
    std::vector<AaBox> river;
    std::vector<Jet> jets;
    Vec3d offset;
};

struct LaboratorySite {
    std::vector<float> lab_vertices;  // seven per vertex
    std::vector<float> zoo_vertices;
    Vec3d lab, zoo, lab_portal, zoo_portal;
};

struct MonasterySite {
    Vec3d center, road;
};

struct Clearing {
    Vec3d position;
    double radius = 0;
};

// One regional city; its mesh is relative to `center` (world).
struct City {
    Vec3d center, origin;
    std::vector<float> vertices;
    std::size_t acoustic_triangles = 0;
    std::size_t solids = 0;
};

// Cave coordinates: x and z world, y the altitude above PLANET_RADIUS.
struct Tunnel {
    Vec3d start, end;
    double radius = 0;
};
struct Chamber {
    Vec3d center, radii;
};
struct CaveProfile {
    std::vector<Tunnel> tunnels;
    std::vector<Chamber> chambers;
};

class TraceIndex;

struct World {
    Vec3d origin{0, PLANET_RADIUS, 0};  // theatre origin, world
    Terrain terrain;                  // may be empty: no ground then

    std::vector<float> vertices;            // seven per vertex: x y z r g b code
    std::vector<double> acoustic;           // nine per triangle
    std::vector<Solid> solids;
    std::vector<Ramp> ramps;
    std::optional<Park> park;
    std::optional<LaboratorySite> laboratory;
    std::optional<MonasterySite> monastery;
    std::vector<Clearing> clearings;
    std::vector<City> cities;
    std::optional<CaveProfile> caves;
    // The realm shaft axis (world x, z; y is the shell floor). Taken from the
    // module's numeric query when the engine has one, else derived from the
    // park as the module does.
    std::optional<Vec3d> shaft_center;

    std::size_t triangle_count() const { return vertices.size() / 21; }

    // The trace index, built on first use from the geometry, terrain and
    // origin as they are then; after changing any of them call `reindex()`.
    // The first use is not safe to race: build it (or take `world_tracer`,
    // which does) before sharing the world between threads.
    const TraceIndex &index() const;
    void reindex();

    World();
    ~World();
    World(World &&) noexcept;
    World &operator=(World &&) noexcept;

private:
    mutable std::shared_ptr<const TraceIndex> index_;
};

// Reads a scene packet ({"acoustic_triangles", "laboratory", "monastery",
// "park", "ramps", "solids", "vertices"}) into `world`, replacing its venue
// geometry. Missing optional members ("laboratory", "monastery", "park") read
// as absent. On failure `world` is left unchanged.
std::expected<void, std::string> read_scene(const vandrels::json::JsonValue &scene, World &world);

// A world build result {"clearings", "scene"}, or a stage result
// {"result", "scene"} (no clearings then).
std::expected<void, std::string> read_build(const vandrels::json::JsonValue &result, World &world);

// The cities packet: an array of {"center", "origin", "scene"}.
std::expected<void, std::string> read_cities(const vandrels::json::JsonValue &packet, World &world);

// A cave profile {"chambers": [{"center","radii"}], "tunnels": [{"end","radius","start"}]}.
// Entries whose radius or radii are not numbers are skipped, as the engine
// would not carve them; anything else malformed is an error.
std::expected<void, std::string> read_caves(const vandrels::json::JsonValue &profile, World &world);

// The same readers over JSON text; the tree is dropped once converted.
std::expected<void, std::string> read_build_text(std::string_view text, World &world);
std::expected<void, std::string> read_cities_text(std::string_view text, World &world);
std::expected<void, std::string> read_caves_text(std::string_view text, World &world);

// The realm shaft axis: the explicit one, else the park's (offset + (44, ·, −108)
// from the origin), else none.
std::optional<Vec3d> shaft_axis(const World &world);

}  // namespace standin
