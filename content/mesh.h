// The authoring toolkit shared by every generator: vectors, a fixed-seed
// random source, platform-independent trigonometry, and a mesh builder that
// collects render vertices and collision triangles in the module's layouts.
//
// Output must be the same bytes on every build host (the Windows build runs
// the generator under an emulator with another C library), so nothing here
// calls the C library's transcendental functions: sin and cos are our own,
// built only from correctly rounded operations.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vandrels::content {

inline constexpr double PI = 3.14159265358979323846;

struct V3 {
    double x = 0, y = 0, z = 0;
};

inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline V3 operator*(double s, V3 a) { return a * s; }
inline double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double length(V3 a);
// Zero for a vector shorter than 1e-12.
V3 unit(V3 a);
V3 lerp(V3 a, V3 b, double t);

// sin and cos accurate to a few units in the last place, identical on every
// IEEE-754 host.
double sine(double radians);
double cosine(double radians);
double root(double v);  // square root; correctly rounded everywhere

// The yaw rotation of the module's boxes: degrees about +y, a local offset
// (x, y, z) becomes (c·x + s·z, y, −s·x + c·z).
V3 yaw_rotate(V3 local, double yaw_degrees);

// A colour with the vertex's fourth channel (0 for ordinary surfaces).
struct Colour {
    float r = 0, g = 0, b = 0, w = 0;
};

// Colours are snapped to 1/256 so that the asset text stays short and
// every generator's palette reads back exactly.
Colour rgb(double r, double g, double b);
Colour shade(Colour c, double factor);
Colour mix(Colour a, Colour b, double t);

// SplitMix64: a small, fixed-seed generator for authored variety.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    // Uniform in [0, 1).
    double unit();
    double range(double lo, double hi) { return lo + (hi - lo) * unit(); }

private:
    std::uint64_t state_;
};

// An axis-aligned rectangle on the horizontal plane.
struct Rect {
    double x0 = 0, x1 = 0, z0 = 0, z1 = 0;
    bool contains(double x, double z) const { return x >= x0 && x <= x1 && z >= z0 && z <= z1; }
};

class MeshBuilder {
public:
    // --- render triangles (wound counter-clockwise seen from the front)
    void triangle(V3 a, V3 b, V3 c, Colour colour);
    // Triangles (a, b, c) and (a, c, d).
    void quad(V3 a, V3 b, V3 c, V3 d, Colour colour);
    // A quad whose front faces `outward` whatever the order of its corners
    // (they must still go round the quad, not across it).
    void quad_facing(V3 a, V3 b, V3 c, V3 d, V3 outward, Colour colour);
    // Both sides, for thin things seen from anywhere (fronds, canopies, signs).
    // The back sits `gap` behind the front so that a renderer that does not
    // cull back faces shows no flicker between the two colours.
    void quad_two_sided(V3 a, V3 b, V3 c, V3 d, Colour front, Colour back, double gap = 0.01);
    void triangle_two_sided(V3 a, V3 b, V3 c, Colour front, Colour back, double gap = 0.01);

    // Eight corners in the module's box order (bit 0 = +x, bit 1 = +y,
    // bit 2 = +z of the box's own frame); six faces, outward.
    void hexahedron(const std::array<V3, 8> &corner, Colour colour, bool solid);
    // The module's oriented box: `size` is the full extent, `yaw` in degrees.
    void box(V3 center, V3 size, Colour colour, double yaw = 0, bool solid = true);
    // An axis-aligned box from its lower and upper corners.
    void block(V3 lo, V3 hi, Colour colour, bool solid = true);

    // A vertical frustum (cylinder when the radii agree) standing on `base`,
    // with a top cap when `cap`. Collision, when `solid`, is its side and cap.
    void cylinder(V3 base, double r0, double r1, double height, int segments, Colour colour, bool cap,
                  bool solid);
    // A cone or flat disc opening downwards from `apex` to a rim of `radius`
    // at `drop` below it, seen from both sides (umbrellas, roofs).
    void canopy(V3 apex, double radius, double drop, int segments, Colour top, Colour under);
    // A round tube along a polyline. `arc` is the part of the circumference
    // drawn, in turns (1 closed, 0.5 a half-pipe opening upwards); `inner`
    // draws the inside too (riders see it), 3 cm in from the outside. The
    // cross-section is centred on each point, kept level sideways.
    void tube(std::span<const V3> path, double radius, int segments, double arc, Colour outer,
              Colour inner, bool draw_inner);

    // --- collision only (nine doubles per triangle, same winding rule)
    void collide(V3 a, V3 b, V3 c);
    void collide_quad(V3 a, V3 b, V3 c, V3 d);
    void collide_box(V3 center, V3 size, double yaw = 0);

    std::size_t triangle_count() const { return vertices_.size() / 21; }
    std::size_t collision_count() const { return collision_.size() / 9; }
    const std::vector<float> &vertices() const { return vertices_; }
    const std::vector<double> &collision() const { return collision_; }

    // Horizontal and vertical extent of everything drawn (and collided).
    struct Bounds {
        V3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    };
    const Bounds &bounds() const { return bounds_; }

private:
    void vertex(V3 p, Colour c);
    void grow(V3 p);
    std::vector<float> vertices_;
    std::vector<double> collision_;
    Bounds bounds_;
};

// The cross-section axes of a tube along a polyline: `side` level with the
// plane normal to `reference` (the previous side where the path runs along
// `reference`), `up` = side × tangent.
struct TubeFrame {
    V3 side, up;
};
std::vector<TubeFrame> tube_frames(std::span<const V3> path, V3 reference);

// Box corners of an axis-aligned box, in the module's corner order.
std::array<V3, 8> block_corners(V3 lo, V3 hi);

// A smooth curve through control points (centripetal-free uniform
// Catmull-Rom), `per_span` samples between consecutive controls, ends
// included once.
std::vector<V3> smooth_path(std::span<const V3> controls, int per_span);

// Drops points closer than `min_gap` to the one kept before them, so that
// ride paths never hold near-duplicate points.
std::vector<V3> thin_path(std::span<const V3> points, double min_gap);

}  // namespace vandrels::content
