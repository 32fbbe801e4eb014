/*
 * Turns authored shapes into flat arrays of triangles, on top of vector maths, sine and cosine,
 * palette colours and random numbers. The solid shapes reduce to quads, quads to triangles, and a
 * triangle to three appended vertices; collision triangles take a parallel path into their own
 * array. Both paths widen one shared bounding box. Nothing is indexed or removed, so triangles
 * stay in the order of the calls. The path functions at the end are independent of the builder and
 * prepare point lists such as a tube takes.
 */
#include "mesh.h"

#include <algorithm>
#include <cmath>

namespace vandrels::content {

double root(double v) { return std::sqrt(v); }

double length(V3 a) { return root(dot(a, a)); }

V3 unit(V3 a) {
    double l = length(a);
    // Written as a negated comparison so that a NaN length also gives the zero vector. Callers
    // rely on the zero: tube_frames tests for it, and the two-sided shapes then get no offset.
    if (!(l > 1e-12)) return {};
    return a * (1.0 / l);
}

V3 lerp(V3 a, V3 b, double t) { return a + (b - a) * t; }

namespace {

// pi/2 split so that k·HI is exact for every |k| < 2^20 (Cody and Waite).
constexpr double HALF_PI_HI = 1.57079632673412561417e+00;
// The part of pi/2 that HALF_PI_HI leaves out; reduce subtracts it second, once the large parts
// have cancelled.
constexpr double HALF_PI_LO = 6.07710050650619224932e-11;

// Taylor series on |r| <= pi/4, to the term below half an ulp.
double sin_kernel(double r) {
    // Horner evaluation from the highest power inwards, in r squared because the series has odd
    // powers only.
    double r2 = r * r;
    double p = -1.0 / 1307674368000.0;  // 1/15!
    p = 1.0 / 6227020800.0 + r2 * p;      // 1/13!
    p = -1.0 / 39916800.0 + r2 * p;       // 1/11!
    p = 1.0 / 362880.0 + r2 * p;          // 1/9!
    p = -1.0 / 5040.0 + r2 * p;           // 1/7!
    p = 1.0 / 120.0 + r2 * p;
    p = -1.0 / 6.0 + r2 * p;
    // r is added last and whole, so rounding in the polynomial touches only the small correction.
    return r + r * r2 * p;
}

double cos_kernel(double r) {
    double r2 = r * r;
    double p = 1.0 / 20922789888000.0;  // 1/16!
    p = -1.0 / 87178291200.0 + r2 * p;  // 1/14!
    p = 1.0 / 479001600.0 + r2 * p;     // 1/12!
    p = -1.0 / 3628800.0 + r2 * p;      // 1/10!
    p = 1.0 / 40320.0 + r2 * p;         // 1/8!
    p = -1.0 / 720.0 + r2 * p;
    p = 1.0 / 24.0 + r2 * p;
    p = -0.5 + r2 * p;
    return 1.0 + r2 * p;
}

// Quadrant and remainder of x over pi/2.
void reduce(double x, long long &quadrant, double &r) {
    // Rounds to the nearest multiple of pi/2, which keeps r within about pi/4 of zero, where the
    // kernels hold. For x = 3, k is 2 and r is about -0.1416, so sine returns -sin_kernel(r),
    // about 0.1411.
    double k = std::floor(x * (2.0 / PI) + 0.5);
    r = (x - k * HALF_PI_HI) - k * HALF_PI_LO;
    // The remainder takes the sign of k, so k = -1 gives -1 and the next line lifts it to quadrant
    // 3.
    long long q = static_cast<long long>(k) % 4;
    quadrant = q < 0 ? q + 4 : q;
}

}  // namespace

double sine(double x) {
    long long q;
    double r;
    reduce(x, q, r);
    switch (q) {
    case 0: return sin_kernel(r);
    case 1: return cos_kernel(r);
    case 2: return -sin_kernel(r);
    default: return -cos_kernel(r);
    }
}

// The same table as sine moved on by one quadrant, since cos x = sin(x + pi/2).
double cosine(double x) {
    long long q;
    double r;
    reduce(x, q, r);
    switch (q) {
    case 0: return cos_kernel(r);
    case 1: return -sin_kernel(r);
    case 2: return -cos_kernel(r);
    default: return sin_kernel(r);
    }
}

// A yaw of 90 turns +x into -z: (1, 0, 0) becomes (0, 0, -1), within rounding.
V3 yaw_rotate(V3 p, double yaw_degrees) {
    double t = yaw_degrees * 0.017453292519943295;
    double s = sine(t), c = cosine(t);
    return {c * p.x + s * p.z, p.y, -s * p.x + c * p.z};
}

namespace {
float snap(double v) {
    // Rounds to the nearest step after clamping: 0.86 becomes 220/256 = 0.859375. A multiple of
    // 1/256 in this range fits a float exactly, so the cast loses nothing.
    double q = std::floor(std::clamp(v, 0.0, 1.0) * 256.0 + 0.5) / 256.0;
    return static_cast<float>(q);
}
}  // namespace

Colour rgb(double r, double g, double b) { return {snap(r), snap(g), snap(b), 0.0f}; }
Colour shade(Colour c, double f) { return {snap(c.r * f), snap(c.g * f), snap(c.b * f), c.w}; }
// The fourth channel comes from a alone and is not blended. A t outside 0 to 1 extrapolates, and
// snap then clamps the result.
Colour mix(Colour a, Colour b, double t) {
    return {snap(a.r + (b.r - a.r) * t), snap(a.g + (b.g - a.g) * t), snap(a.b + (b.b - a.b) * t), a.w};
}

std::uint64_t Rng::next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Keeps the top 53 bits, as many as a double holds exactly, and scales by 2^-53. The largest
// result is 1 - 2^-53, so 1 is never returned.
double Rng::unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

// ---------------------------------------------------------------------------

void MeshBuilder::grow(V3 p) {
    // The box starts inverted, so the first point sets both corners.
    bounds_.lo = {std::min(bounds_.lo.x, p.x), std::min(bounds_.lo.y, p.y), std::min(bounds_.lo.z, p.z)};
    bounds_.hi = {std::max(bounds_.hi.x, p.x), std::max(bounds_.hi.y, p.y), std::max(bounds_.hi.z, p.z)};
}

void MeshBuilder::vertex(V3 p, Colour c) {
    grow(p);
    // Seven floats a vertex, hence the 21 a triangle that triangle_count divides by.
    vertices_.insert(vertices_.end(), {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z),
                                       c.r, c.g, c.b, c.w});
}

void MeshBuilder::triangle(V3 a, V3 b, V3 c, Colour colour) {
    vertex(a, colour);
    vertex(b, colour);
    vertex(c, colour);
}

void MeshBuilder::quad(V3 a, V3 b, V3 c, V3 d, Colour colour) {
    triangle(a, b, c, colour);
    triangle(a, c, d, colour);
}

void MeshBuilder::quad_facing(V3 a, V3 b, V3 c, V3 d, V3 outward, Colour colour) {
    // The cross product of the diagonals still gives a normal when one edge has shrunk to a point,
    // as at the tip of a cone.
    V3 n = cross(c - a, d - b);
    if (dot(n, outward) < 0) quad(a, d, c, b, colour);
    else quad(a, b, c, d, colour);
}

void MeshBuilder::quad_two_sided(V3 a, V3 b, V3 c, V3 d, Colour front, Colour back, double gap) {
    quad(a, b, c, d, front);
    V3 o = unit(cross(c - a, d - b)) * -gap;
    // Reversed corner order makes this copy face the other way.
    quad(a + o, d + o, c + o, b + o, back);
}

void MeshBuilder::triangle_two_sided(V3 a, V3 b, V3 c, Colour front, Colour back, double gap) {
    triangle(a, b, c, front);
    V3 o = unit(cross(b - a, c - a)) * -gap;
    triangle(a + o, c + o, b + o, back);
}

namespace {
// The module's box faces: -x, +x, -y, +y, -z, +z.
constexpr int FACES[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
}  // namespace

void MeshBuilder::hexahedron(const std::array<V3, 8> &k, Colour colour, bool solid) {
    for (const auto &f : FACES) {
        quad(k[f[0]], k[f[1]], k[f[2]], k[f[3]], colour);
        if (solid) collide_quad(k[f[0]], k[f[1]], k[f[2]], k[f[3]]);
    }
}

namespace {
std::array<V3, 8> box_corners(V3 center, V3 size, double yaw) {
    std::array<V3, 8> k;
    for (int i = 0; i < 8; ++i) {
        // Bits 0, 1 and 2 of i choose the sign on x, y and z: corner 5 is +x, -y, +z. The offset
        // is turned before the centre is added, so the box spins about its own middle.
        V3 local{(i & 1 ? 0.5 : -0.5) * size.x, (i & 2 ? 0.5 : -0.5) * size.y, (i & 4 ? 0.5 : -0.5) * size.z};
        k[i] = center + (yaw == 0 ? local : yaw_rotate(local, yaw));
    }
    return k;
}
}  // namespace

std::array<V3, 8> block_corners(V3 lo, V3 hi) {
    std::array<V3, 8> k;
    for (int i = 0; i < 8; ++i) k[i] = {i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z};
    return k;
}

void MeshBuilder::box(V3 center, V3 size, Colour colour, double yaw, bool solid) {
    hexahedron(box_corners(center, size, yaw), colour, solid);
}

void MeshBuilder::block(V3 lo, V3 hi, Colour colour, bool solid) { hexahedron(block_corners(lo, hi), colour, solid); }

void MeshBuilder::cylinder(V3 base, double r0, double r1, double height, int segments, Colour colour, bool cap,
                           bool solid) {
    V3 top = base + V3{0, height, 0};
    for (int j = 0; j < segments; ++j) {
        double a0 = 2 * PI * j / segments, a1 = 2 * PI * (j + 1) / segments;
        V3 d0{cosine(a0), 0, sine(a0)}, d1{cosine(a1), 0, sine(a1)};
        V3 b0 = base + d0 * r0, b1 = base + d1 * r0, t0 = top + d0 * r1, t1 = top + d1 * r1;
        // Points outwards through the middle of the segment. It lacks the slope of a frustum's
        // side, but only its sign against the normal matters.
        V3 out = unit(d0 + d1);
        quad_facing(b0, b1, t1, t0, out, colour);
        if (solid) {
            // Repeats the test in quad_facing, because collide_quad takes corners as given; both
            // surfaces thus face the same way.
            V3 n = cross(t1 - b0, t0 - b1);
            if (dot(n, out) < 0) collide_quad(b0, t0, t1, b1);
            else collide_quad(b0, b1, t1, t0);
        }
        // With a zero top radius the cap would consist of triangles without area.
        if (cap && r1 > 0) {
            triangle(top, t1, t0, colour);
            if (solid) collide(top, t1, t0);
        }
    }
}

void MeshBuilder::canopy(V3 apex, double radius, double drop, int segments, Colour top, Colour under) {
    V3 centre = apex - V3{0, drop, 0};
    for (int j = 0; j < segments; ++j) {
        double a0 = 2 * PI * j / segments, a1 = 2 * PI * (j + 1) / segments;
        V3 p0 = centre + V3{cosine(a0), 0, sine(a0)} * radius;
        V3 p1 = centre + V3{cosine(a1), 0, sine(a1)} * radius;
        triangle_two_sided(apex, p1, p0, top, under, 0.02);
    }
}

std::vector<TubeFrame> tube_frames(std::span<const V3> path, V3 reference) {
    const std::size_t n = path.size();
    std::vector<TubeFrame> frames(n);
    V3 side_prev{1, 0, 0};
    for (std::size_t i = 0; i < n; ++i) {
        // Takes the direction between the two neighbours, or to the single neighbour at an end: of
        // three points, the middle one uses p2 - p0 and the first p1 - p0.
        V3 t = unit(path[std::min(i + 1, n - 1)] - path[i == 0 ? 0 : i - 1]);
        V3 side = unit(cross(t, reference));
        // A path parallel to the reference has no sideways direction, so the last one is carried
        // on; +x serves if the path starts that way.
        if (length(side) == 0) side = side_prev;
        side_prev = side;
        frames[i] = {side, cross(side, t)};
    }
    return frames;
}

void MeshBuilder::tube(std::span<const V3> path, double radius, int segments, double arc, Colour outer,
                       Colour inner, bool draw_inner) {
    const std::size_t n = path.size();
    if (n < 2 || segments < 1) return;
    const bool closed = arc >= 1.0;
    // An open arc needs a closing column of points: 8 segments take 9, while a closed ring reuses
    // its first.
    const int ring = closed ? segments : segments + 1;
    const double inset = draw_inner ? std::max(0.0, radius - 0.03) : radius;
    std::vector<V3> rings(n * ring), inner_rings(n * ring), centres(n);
    const std::vector<TubeFrame> frames = tube_frames(path, {0, 1, 0});
    for (std::size_t i = 0; i < n; ++i) {
        const V3 side = frames[i].side, up = frames[i].up;
        centres[i] = path[i];
        for (int j = 0; j < ring; ++j) {
            // Measured from the bottom of the section, so an open arc opens upwards.
            double phi = closed ? 2 * PI * j / segments : PI * arc * (2.0 * j / segments - 1.0);
            // Angle 0 points down. With arc 0.5 and 8 segments, phi runs from -pi/2 at j = 0
            // through 0 at j = 4 to pi/2 at j = 8.
            V3 radial = side * sine(phi) - up * cosine(phi);
            rings[i * ring + j] = path[i] + radial * radius;
            inner_rings[i * ring + j] = path[i] + radial * inset;
        }
    }
    for (std::size_t i = 0; i + 1 < n; ++i) {
        for (int j = 0; j < segments; ++j) {
            int j1 = closed ? (j + 1) % segments : j + 1;
            V3 a = rings[i * ring + j], b = rings[i * ring + j1], c = rings[(i + 1) * ring + j1],
               d = rings[(i + 1) * ring + j];
            V3 mid = (a + b + c + d) * 0.25;
            // From the axis to the middle of the face, which gives quad_facing the outer side; the
            // inner wall uses its opposite.
            V3 out = mid - (centres[i] + centres[i + 1]) * 0.5;
            quad_facing(a, b, c, d, out, outer);
            if (draw_inner)
                quad_facing(inner_rings[i * ring + j], inner_rings[i * ring + j1], inner_rings[(i + 1) * ring + j1],
                            inner_rings[(i + 1) * ring + j], out * -1.0, inner);
        }
    }
}

void MeshBuilder::collide(V3 a, V3 b, V3 c) {
    // Collision widens the bounds too, so an undrawn collider still counts.
    grow(a);
    grow(b);
    grow(c);
    collision_.insert(collision_.end(), {a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z});
}

void MeshBuilder::collide_quad(V3 a, V3 b, V3 c, V3 d) {
    collide(a, b, c);
    collide(a, c, d);
}

void MeshBuilder::collide_box(V3 center, V3 size, double yaw) {
    auto k = box_corners(center, size, yaw);
    for (const auto &f : FACES) collide_quad(k[f[0]], k[f[1]], k[f[2]], k[f[3]]);
}

// ---------------------------------------------------------------------------

std::vector<V3> smooth_path(std::span<const V3> p, int per_span) {
    std::vector<V3> out;
    const std::size_t n = p.size();
    if (n == 0) return out;
    for (std::size_t k = 0; k + 1 < n; ++k) {
        // Past either end the end control stands in for the missing neighbour.
        V3 p0 = p[k == 0 ? 0 : k - 1], p1 = p[k], p2 = p[k + 1], p3 = p[std::min(k + 2, n - 1)];
        // t stops short of 1, since the next span starts on that control. Four controls at 5 per
        // span give 15 points, plus the last one added after the loop.
        for (int i = 0; i < per_span; ++i) {
            double t = static_cast<double>(i) / per_span, t2 = t * t, t3 = t2 * t;
            out.push_back(0.5 * ((2.0 * p1) + (p2 - p0) * t + (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) * t2 +
                                 (3.0 * p1 - p0 - 3.0 * p2 + p3) * t3));
        }
    }
    out.push_back(p[n - 1]);
    return out;
}

std::vector<V3> thin_path(std::span<const V3> points, double min_gap) {
    std::vector<V3> out;
    for (const V3 &p : points) {
        // Measures from the last kept point, not the previous input, so a run of tiny steps still
        // yields a point once it has gone far enough.
        if (out.empty() || length(p - out.back()) >= min_gap) out.push_back(p);
    }
    // The last point is where the ride ends: keep it exactly, in place of
    // the kept point just before it when the two are too close.
    if (!points.empty() && length(points.back() - out.back()) > 0) {
        // With a gap of 1, points at 0, 0.6, 1.2 and 1.5 on a line keep 0 and 1.2, then 1.5
        // replaces 1.2. The start is never replaced, so a path shorter than the gap keeps both
        // ends.
        if (out.size() > 1) out.back() = points.back();
        else out.push_back(points.back());
    }
    return out;
}

}  // namespace vandrels::content
