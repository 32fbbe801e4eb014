// Clip-space projection of mod-built triangles for the engine's overlay pass.
//
// The engine describes its camera as a JSON view object; a Projector built
// from it turns triangles of rig vertices (x, y, z, r, g, b as 32-bit floats,
// in the frame of the view's "position") into clip triangles: three clip
// positions (x, y, z, w), perspective divide left to the engine, x right,
// y up, z/w from 0 at the near plane to 1 at the far plane, then three
// colours (r, g, b, 1). Nothing is clipped here: triangles partly or wholly
// behind the eye go to the engine's clipper as they are.
//
// The view is read as the mod's own JSON value: mods hand the library the
// view they received in a hook input, and converting it into another form
// first would cost every frame what the projection itself costs.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "json/value.h"

namespace orvane_mod_api::projection {

using vandrels::json::JsonValue;

using RigVertex = std::array<float, 6>;      // x, y, z, r, g, b
using ClipTriangle = std::array<float, 24>;  // 3 × (x, y, z, w), then 3 × (r, g, b, 1)

struct Vector {
    double x = 0, y = 0, z = 0;
};

// A view that cannot be projected from: a "position", "yaw" or "pitch" that
// is missing or not numeric, or an axis array with a non-numeric element.
// It is the caller's broken assumption, not a condition to answer: callers
// that take views from outside check them with `valid` first.
class ViewError : public std::runtime_error {
public:
    explicit ViewError(const std::string &what) : std::runtime_error(what) {}
};

// 1 / tan 35°: the fixed 70° vertical field of view.
inline constexpr double FOCAL = 1.4281480067421146;

struct Projector {
    Vector position, right, up, forward;
    double sx = FOCAL / (4.0 / 3.0);
    double sy = FOCAL;
    double depth_scale = 0;   // far / (far − near)
    double depth_offset = 0;  // far × near / (far − near)
    bool two_sided = false;

    // Reads the view: "position", "yaw" and "pitch" (radians) are required;
    // "right", "up" and "forward" default to the axes of yaw and pitch and
    // are used as given; "near" (at least 0.01, default 0.05), "far"
    // (default 1000), "aspect" (default 4/3) and "two_sided" (default false).
    // Throws ViewError for a view it cannot read.
    static Projector from_view(const JsonValue &view);

    // The clip triangle of three rig vertices, or none when it faces away
    // from the eye (unless two-sided). A triangle whose facing is NaN is kept.
    std::optional<ClipTriangle> triangle(std::span<const RigVertex, 3> corners) const;
    // The same written into `out`; false, leaving `out` as it was, when culled.
    bool triangle(std::span<const RigVertex, 3> corners, ClipTriangle &out) const;

    // Whether the box with corners a and b, stored as 32-bit floats relative
    // to `offset`, may be seen: false only when all eight corners lie beyond
    // one plane of the frustum.
    bool bounds_visible(Vector a, Vector b, Vector offset) const;
};

// Projects each complete group of three vertices in order (a trailing
// incomplete group is ignored); culled triangles are left out.
std::vector<ClipTriangle> project(std::span<const RigVertex> vertices, const JsonValue &view);
// The same with a projector already built, appending to `out`.
void project(std::span<const RigVertex> vertices, const Projector &projector, std::vector<ClipTriangle> &out);

// Whether a view is complete and sane: "aspect" within 0.2 … 8, axes of three
// finite numbers, a camera "entity" above 0, a finite "position", "yaw" and
// "pitch". "near", "far" and "two_sided" are not checked.
bool valid(const JsonValue &view);

}  // namespace orvane_mod_api::projection
