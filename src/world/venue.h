// The venue: the accumulating world geometry of one build. District builders
// append to it with a few primitives; at the end it is written to the engine
// as one scene packet, straight from its flat arrays.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vec3.h"
#include "core.h"
#include "json/value.h"
#include "json/writer.h"
#include "world/park.h"

namespace vandrels {

// The shared budget of render triangles for a whole venue.
inline constexpr std::size_t MAX_TRIANGLES = 262144;

// Seven 32-bit floats per render vertex: position, colour, and a fourth colour
// channel handed to the engine unchanged.
inline constexpr std::size_t VERTEX_FLOATS = 7;

struct Rgb {
    float r, g, b;
};
struct Rgba {
    float r, g, b, a;
};

struct Solid {
    Vec3 center;
    Vec3 size;  // full extents along the box's own axes
    double yaw = 0;  // degrees about +y

    // A point of the solid's own frame in theatre-local coordinates.
    Vec3 world(Vec3 local) const;
};

struct Ramp {
    double x0, x1, z0, z1, y0, y1;
};

struct TraceHit {
    Vec3 position, normal;
    double distance = 0;
};

struct MonasterySite {
    Vec3 center, road;
};

// The laboratory and zoo sites, whose render triangles travel apart from the
// venue's shared vertex list.
struct LaboratorySite {
    std::vector<float> lab_vertices;  // VERTEX_FLOATS per vertex
    std::vector<float> zoo_vertices;
    Vec3 lab, zoo, lab_portal, zoo_portal;
};

// A circle in which the engine removes vegetation: [[x, y, z], radius].
struct Clearing {
    Vec3 position;
    double radius = 0;
};

// A point in a packet: [x, y, z] as floats.
template <class Writer>
void write_point(Writer &w, const Vec3 &v) {
    const double c[3] = {v.x, v.y, v.z};
    w.f64_array(c);
}

// Rotation by yaw degrees about +y: (c·x + s·z, y, −s·x + c·z).
Vec3 rotate_yaw(Vec3 local, double yaw);

struct Venue {
    std::optional<MonasterySite> monastery;
    std::vector<float> vertices;  // VERTEX_FLOATS per vertex
    std::vector<Solid> solids;
    std::vector<Ramp> ramps;
    std::vector<double> acoustic_triangles;  // nine numbers per triangle
    std::optional<Park> park;
    std::shared_ptr<const LaboratorySite> laboratory;

    static Result<Venue> seed(const json::JsonValue &scene);

    std::size_t vertex_count() const { return vertices.size() / VERTEX_FLOATS; }
    std::size_t triangle_count() const { return vertex_count() / 3; }

    void triangle(Vec3 a, Vec3 b, Vec3 c, Rgba colour, bool acoustic);
    void triangle(Vec3 a, Vec3 b, Vec3 c, Rgb colour, bool acoustic);
    void box_mesh(Vec3 center, Vec3 size, Rgba colour, double yaw, bool solid);
    void box_mesh(Vec3 center, Vec3 size, Rgb colour, double yaw, bool solid);
    void ramp(const Ramp &ramp, Rgba colour);
    void ramp(const Ramp &ramp, Rgb colour);

    // The scene packet, written as one JSON object (into a JsonWriter or a
    // TextWriter).
    template <class Writer>
    void packet(Writer &w) const;

    // The engine's first hit of a ray (theatre-local); every failure is a miss.
    static std::optional<TraceHit> trace_local(Vec3 position, Vec3 direction, double distance);
};

// The districts' budget check: fails with `message` followed by the triangle
// count when the venue holds more than MAX_TRIANGLES.
Result<void> check_budget(const Venue &venue, std::string_view message);

}  // namespace vandrels
