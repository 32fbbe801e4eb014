/*
 * Turns rig vertices into clip triangles in two stages. A view is read once into a Projector,
 * whose axes, scales and depth terms then stay read-only while triangles and boxes are tested
 * against them. Projecting from a view builds that Projector and hands over to the appending
 * overload, which tests and transforms each group of three vertices. The validity check is not
 * called from here: reading a view rejects missing or non-numeric required values but lets an
 * out-of-range aspect through, so the check belongs before it.
 */
#include "orvane_mod_api/projection.h"

#include <cmath>

namespace orvane_mod_api::projection {
namespace {

using vandrels::json::Array;

// The sums are grouped as the engine groups them, so that results match it
// bit for bit.
double dot(Vector a, Vector b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }

double required_number(const JsonValue &value, const char *what) {
    if (auto n = value.as_f64()) return *n;
    throw ViewError(std::string("view ") + what + " is not a number");
}

// The first three elements of an array, which must be numbers.
Vector three_numbers(const Array &a, const char *what) {
    if (a.size() < 3) throw ViewError(std::string("view ") + what + " has fewer than three numbers");
    return {required_number(a[0], what), required_number(a[1], what), required_number(a[2], what)};
}

// An axis that is not an array takes its default.
Vector axis(const JsonValue &value, const char *what, Vector fallback) {
    // Only a value that is no array falls back; an array that is too short or holds a non-number
    // throws. Elements past the third are ignored.
    const Array *a = value.as_array();
    return a ? three_numbers(*a, what) : fallback;
}

bool finite_number(const JsonValue &v) {
    auto n = v.as_f64();
    return n && std::isfinite(*n);
}

bool three_finite(const JsonValue &v) {
    const Array *a = v.as_array();
    return a && a->size() == 3 && finite_number((*a)[0]) && finite_number((*a)[1]) && finite_number((*a)[2]);
}

}  // namespace

Projector Projector::from_view(const JsonValue &view) {
    Projector p;
    const Array *position = view["position"].as_array();
    if (!position) throw ViewError("view position is not an array");
    p.position = three_numbers(*position, "position");
    const double yaw = required_number(view["yaw"], "yaw");
    const double pitch = required_number(view["pitch"], "pitch");
    // At yaw 0 and pitch 0 this gives right (1, 0, 0), up (0, 1, 0) and forward (0, 0, -1); a
    // positive pitch tilts forward towards +y. The local sy is a sine, unrelated to the scale
    // p.sy.
    const double sy = std::sin(yaw), cy = std::cos(yaw), sp = std::sin(pitch), cp = std::cos(pitch);
    p.right = axis(view["right"], "right", {cy, 0, sy});
    p.up = axis(view["up"], "up", {-sy * sp, cp, cy * sp});
    p.forward = axis(view["forward"], "forward", {sy * cp, sp, -cy * cp});
    double near_plane = view["near"].as_f64().value_or(0.05);
    if (!(near_plane >= 0.01)) near_plane = 0.01;  // NaN too
    const double far_plane = view["far"].as_f64().value_or(1000.0);
    const double aspect = view["aspect"].as_f64().value_or(4.0 / 3.0);
    p.sx = FOCAL / aspect;
    p.sy = FOCAL;
    // With z = scale × w − offset, w = near gives 0 and w = far gives z = far, hence z/w = 1.
    p.depth_scale = far_plane / (far_plane - near_plane);
    p.depth_offset = far_plane * near_plane / (far_plane - near_plane);
    p.two_sided = view["two_sided"].as_bool().value_or(false);
    return p;
}

std::optional<ClipTriangle> Projector::triangle(std::span<const RigVertex, 3> c) const {
    ClipTriangle out;
    if (!triangle(c, out)) return std::nullopt;
    return out;
}

bool Projector::triangle(std::span<const RigVertex, 3> c, ClipTriangle &out) const {
    if (!two_sided) {
        // The edges are taken in the vertices' own 32-bit precision, as the
        // engine's rasteriser sees them; the facing test itself in 64 bits.
        const double e1x = static_cast<float>(c[1][0] - c[0][0]), e1y = static_cast<float>(c[1][1] - c[0][1]),
                     e1z = static_cast<float>(c[1][2] - c[0][2]);
        const double e2x = static_cast<float>(c[2][0] - c[0][0]), e2y = static_cast<float>(c[2][1] - c[0][1]),
                     e2z = static_cast<float>(c[2][2] - c[0][2]);
        // Cross product of the edges, pointing at a viewer who sees the corners counter-clockwise:
        // (0,0,0), (1,0,0), (0,1,0) gives (0,0,1), kept for an eye at z = 5 and culled at z = -5.
        const Vector n{e1y * e2z - e1z * e2y, e1z * e2x - e1x * e2z, e1x * e2y - e1y * e2x};
        const Vector to_eye{position.x - c[0][0], position.y - c[0][1], position.z - c[0][2]};
        // Zero counts as facing away, so edge-on and zero-area triangles are dropped too. This
        // comes before any write to out, which keeps it untouched on a cull.
        if (dot(n, to_eye) <= 0) return false;  // NaN keeps the triangle
    }
    for (int v = 0; v < 3; ++v) {
        const Vector d{c[v][0] - position.x, c[v][1] - position.y, c[v][2] - position.z};
        const double w = dot(d, forward);
        out[4 * v + 0] = static_cast<float>(sx * dot(d, right));
        out[4 * v + 1] = static_cast<float>(sy * dot(d, up));
        out[4 * v + 2] = static_cast<float>(depth_scale * w - depth_offset);
        out[4 * v + 3] = static_cast<float>(w);
        out[12 + 4 * v + 0] = c[v][3];
        out[12 + 4 * v + 1] = c[v][4];
        out[12 + 4 * v + 2] = c[v][5];
        out[12 + 4 * v + 3] = 1.0f;
    }
    return true;
}

bool Projector::bounds_visible(Vector a, Vector b, Vector offset) const {
    // One bit per plane: set while every corner so far lies beyond it.
    enum : unsigned { RIGHT = 1, LEFT = 2, TOP = 4, BOTTOM = 8, IN_FRONT = 16, BEYOND_FAR = 32, ALL = 63 };
    unsigned beyond = ALL;
    for (int k = 0; k < 8; ++k) {
        // The bits of k pick the corner: k = 5 takes b.x, a.y and b.z.
        const Vector c{k & 1 ? b.x : a.x, k & 2 ? b.y : a.y, k & 4 ? b.z : a.z};
        // The corner as it is stored: 32-bit, relative to the offset.
        const Vector d{static_cast<double>(static_cast<float>(c.x - offset.x)) - position.x,
                       static_cast<double>(static_cast<float>(c.y - offset.y)) - position.y,
                       static_cast<double>(static_cast<float>(c.z - offset.z)) - position.z};
        const double x = sx * dot(d, right), y = sy * dot(d, up), w = dot(d, forward);
        const double z = depth_scale * w - depth_offset;
        // The tolerance grows with the coordinates, so rounding cannot reject a box touching a
        // plane: w = z = 10 with x = y = 0 gives 0.00021.
        const double eps = ((((std::abs(w) + std::abs(z)) + std::abs(y)) + std::abs(x)) + 1) * 1e-5;
        unsigned corner = 0;
        if (x > w + eps) corner |= RIGHT;
        if (x < -w - eps) corner |= LEFT;
        if (y > w + eps) corner |= TOP;
        if (y < -w - eps) corner |= BOTTOM;
        if (z < -eps) corner |= IN_FRONT;
        if (z > w + eps) corner |= BEYOND_FAR;
        // Only planes that every corner so far lies beyond survive. One corner off to the left and
        // another off to the right leave 0, so the box counts as visible. A corner of NaNs sets no
        // bit and does the same.
        beyond &= corner;
        if (beyond == 0) return true;
    }
    return false;
}

void project(std::span<const RigVertex> vertices, const Projector &projector, std::vector<ClipTriangle> &out) {
    const std::size_t triangles = vertices.size() / 3;
    ClipTriangle clip;
    for (std::size_t t = 0; t < triangles; ++t)
        if (projector.triangle(vertices.subspan(3 * t).first<3>(), clip)) out.push_back(clip);
}

std::vector<ClipTriangle> project(std::span<const RigVertex> vertices, const JsonValue &view) {
    const Projector projector = Projector::from_view(view);
    std::vector<ClipTriangle> out;
    out.reserve(vertices.size() / 3);
    project(vertices, projector, out);
    return out;
}

bool valid(const JsonValue &view) {
    const JsonValue &aspect = view["aspect"];
    // A null aspect passes because from_view then takes 4/3; a non-numeric one is refused here,
    // though from_view would default it as well.
    if (!aspect.is_null()) {
        auto a = aspect.as_f64();
        if (!a || !std::isfinite(*a) || !(*a >= 0.2 && *a <= 8)) return false;
    }
    for (const char *axis : {"right", "up", "forward"}) {
        const JsonValue &v = view[axis];
        if (!v.is_null() && !three_finite(v)) return false;
    }
    auto entity = view["entity"].as_u64();
    if (!entity || *entity == 0) return false;
    if (!three_finite(view["position"])) return false;
    return finite_number(view["yaw"]) && finite_number(view["pitch"]);
}

}  // namespace orvane_mod_api::projection
