#include "crab_model.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace vandrels::content::crab {
namespace {

constexpr double PI = 3.14159265358979323846;

// sin and cos by their series after reducing to [-pi, pi]: additions and
// products only, so the blob does not depend on a platform's libm.
double series_sin(double x) {
    const double turns = std::floor(x / (2 * PI) + 0.5);
    x -= turns * (2 * PI);
    double term = x, sum = x;
    const double x2 = x * x;
    for (int k = 1; k <= 14; ++k) {
        term *= -x2 / ((2.0 * k) * (2.0 * k + 1));
        sum += term;
    }
    return sum;
}
double series_cos(double x) { return series_sin(x + PI / 2); }

struct P {
    double x = 0, y = 0, z = 0;
};
P operator+(P a, P b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
P operator-(P a, P b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
P operator*(P a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(P a, P b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
P cross(P a, P b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double norm(P a) { return std::sqrt(dot(a, a)); }
P unit(P a) {
    const double l = norm(a);
    return l > 1e-12 ? a * (1 / l) : P{};
}
P lerp(P a, P b, double t) { return a + (b - a) * t; }

// The four colours: shell, joints, eyes, claw and leg points. Only the eyes
// are red enough (r >= 0.8, g <= 0.5) to keep their brightness in the rig.
enum Colour : int { SHELL, JOINT, EYE, POINT };
constexpr std::array<std::array<float, 3>, 4> COLOURS{{
    {0.80f, 0.82f, 0.86f},
    {0.30f, 0.31f, 0.35f},
    {0.95f, 0.10f, 0.08f},
    {0.55f, 0.52f, 0.50f},
}};

struct Vertex {
    P p;
    int colour;
};

class Mesh {
public:
    std::vector<Vertex> v;

    void tri(P a, P b, P c, int colour) {
        v.push_back({a, colour});
        v.push_back({b, colour});
        v.push_back({c, colour});
    }
    void quad(P a, P b, P c, P d, int colour) {
        tri(a, b, c, colour);
        tri(a, c, d, colour);
    }
    std::size_t triangles() const { return v.size() / 3; }

    // The unit directions of a ring of `sides` around the axis from a to b;
    // `ref` picks the first one and must not lie along the axis, so that the
    // rings keep their vertex order through every frame.
    static std::vector<P> ring(P a, P b, int sides, P ref) {
        const P axis = unit(b - a);
        const P e1 = unit(ref - axis * dot(ref, axis));
        const P e2 = cross(axis, e1);
        std::vector<P> out;
        for (int i = 0; i <= sides; ++i) {
            const double t = 2 * PI * i / sides;
            out.push_back(e1 * series_cos(t) + e2 * series_sin(t));
        }
        return out;
    }
    // A tapered tube from a to b without caps (joints and points close it).
    void tube(P a, P b, double ra, double rb, int sides, P ref, int colour) {
        const auto d = ring(a, b, sides, ref);
        for (int i = 0; i < sides; ++i) quad(a + d[i] * ra, a + d[i + 1] * ra, b + d[i + 1] * rb, b + d[i] * rb, colour);
    }
    // A cone from a ring around `base` to the point `tip`.
    void cone(P base, P tip, double r, int sides, P ref, int colour) {
        const auto d = ring(base, tip, sides, ref);
        for (int i = 0; i < sides; ++i) tri(base + d[i] * r, base + d[i + 1] * r, tip, colour);
    }
    // An ellipsoid of latitude rings: 2 × slices × (stacks − 1) triangles.
    void ellipsoid(P c, P radii, int slices, int stacks, int colour) {
        auto at = [&](int i, int j) {
            const double v = PI * j / stacks, u = 2 * PI * i / slices;
            return P{c.x + radii.x * series_sin(v) * series_sin(u), c.y + radii.y * series_cos(v),
                     c.z + radii.z * series_sin(v) * series_cos(u)};
        };
        for (int i = 0; i < slices; ++i)
            for (int j = 0; j < stacks; ++j) {
                const P a = at(i, j), b = at(i + 1, j), cc = at(i + 1, j + 1), d = at(i, j + 1);
                if (j == 0)
                    tri(a, cc, d, colour);
                else if (j == stacks - 1)
                    tri(a, b, d, colour);
                else
                    quad(a, b, cc, d, colour);
            }
    }
    void sphere(P c, double r, int slices, int stacks, int colour) { ellipsoid(c, {r, r, r}, slices, stacks, colour); }
};

constexpr int TRIANGLES = static_cast<int>(VERTICES / 3);

// The body's pose in one frame: a slight bob twice per step cycle.
struct Body {
    P offset;
    double phase = 0;  // the cycle's angle, 0 … 2π over the sixteen frames
};

// The carapace: a dome, wider behind than in front, flatter underneath.
constexpr P BODY_CENTER{0, 1.0, 0.2};
P carapace_point(double u, double v) {
    const double su = series_sin(u), cu = series_cos(u), sv = series_sin(v), cv = series_cos(v);
    const double narrowing = 1 - 0.3 * std::max(0.0, cu * sv);  // towards the front
    const double ry = cv > 0 ? 0.42 : 0.26;
    return {BODY_CENTER.x + 0.66 * narrowing * sv * su, BODY_CENTER.y + ry * cv, BODY_CENTER.z + 0.8 * sv * cu};
}
P carapace_normal(double u, double v) {
    const double e = 1e-4;
    const P du = carapace_point(u + e, v) - carapace_point(u - e, v);
    const P dv = carapace_point(u, v + e) - carapace_point(u, v - e);
    return unit(cross(dv, du));
}

void add_carapace(Mesh &m, const Body &body) {
    constexpr int SLICES = 32, STACKS = 16;
    auto at = [&](int i, int j) { return carapace_point(2 * PI * i / SLICES, PI * j / STACKS) + body.offset; };
    for (int i = 0; i < SLICES; ++i)
        for (int j = 0; j < STACKS; ++j) {
            const P a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
            if (j == 0)
                m.tri(a, c, d, SHELL);
            else if (j == STACKS - 1)
                m.tri(a, b, d, SHELL);
            else
                m.quad(a, b, c, d, SHELL);
        }
}

// A spine on the carapace at (u, v): a four-sided point along the surface
// normal, or fewer sides for the last ones that fill the triangle count.
void add_spine(Mesh &m, const Body &body, double u, double v, double height, int sides) {
    const P base = carapace_point(u, v) + body.offset;
    const P n = carapace_normal(u, v);
    const P tip = base + (n + P{0, 0.25, -0.2}) * height;
    if (sides >= 3) {
        m.cone(base - n * 0.01, tip, 0.035, sides, P{0, 0, 1}, SHELL);
        return;
    }
    const P side = unit(cross(n, P{0, 0, 1})) * 0.035;
    m.tri(base - side, base + side, tip, SHELL);
    if (sides == 2) m.tri(base - side * 0.2 + P{0, 0, 0.03}, base + side * 0.2 - P{0, 0, 0.03}, tip, SHELL);
}

// The spines' places: rings over the dome's upper half, the count per ring
// growing towards the rim, each ring turned half a step against the last.
struct SpinePlace {
    double u, v, height;
};
std::vector<SpinePlace> spine_places(std::size_t count) {
    std::vector<SpinePlace> out;
    const std::array<double, 5> rings{0.22, 0.48, 0.74, 1.0, 1.25};
    const std::array<int, 5> per_ring{5, 10, 14, 18, 22};
    for (std::size_t r = 0; r < rings.size() && out.size() < count; ++r)
        for (int k = 0; k < per_ring[r] && out.size() < count; ++k) {
            const double u = 2 * PI * (k + 0.5 * (r % 2)) / per_ring[r];
            // The spines stand tallest along the middle of the back.
            out.push_back({u, rings[r], 0.16 - 0.02 * static_cast<double>(r)});
        }
    while (out.size() < count) {  // further ones between the rings
        const std::size_t k = out.size();
        out.push_back({2.3999632297 * static_cast<double>(k), 0.35 + 0.8 * static_cast<double>(k % 7) / 7, 0.08});
    }
    return out;
}

void add_eyes(Mesh &m, const Body &body) {
    for (double s : {-1.0, 1.0}) {
        const P root = P{s * 0.15, 1.2, 0.88} + body.offset;
        const P eye = P{s * 0.22, 1.36, 0.98} + body.offset;
        m.tube(root, eye, 0.03, 0.026, 6, P{0, 0, 1}, JOINT);
        m.sphere(eye, 0.065, 10, 6, EYE);
    }
}

// The rostrum: two horns above the mouth, pointing forward and apart.
void add_rostrum(Mesh &m, const Body &body) {
    for (double s : {-1.0, 1.0}) {
        const P base = P{s * 0.06, 1.16, 0.9} + body.offset;
        const P tip = P{s * 0.16, 1.3, 1.32} + body.offset;
        m.cone(base, tip, 0.05, 6, P{0, 1, 0}, SHELL);
    }
}

// A walking leg: coxa on the body, the long femur up to a high knee, the
// tibia down to the ankle, the dactyl to its point on the ground. The knee
// is solved from the segment lengths, so the leg keeps its length as the
// point moves.
struct LegDesign {
    double base_z, base_x, tip_x, tip_z;
};
constexpr std::array<LegDesign, 4> LEGS{{
    {0.62, 0.46, 1.75, 1.28},
    {0.36, 0.6, 2.12, 0.52},
    {0.08, 0.63, 2.1, -0.28},
    {-0.2, 0.55, 1.78, -0.9},
}};
constexpr double STRIDE = 0.2, LIFT = 0.24;

struct Leg {
    P base, knee, ankle, tip;
};

// Ankle above the point, a little inwards: the dactyl comes down steeply.
P ankle_of(P tip, double s) { return tip + P{-s * 0.16, 0.44, 0}; }
P knee_rest(P base, P ankle) { return lerp(base, ankle, 0.4) + P{0, 0.9, 0}; }

Leg solve_leg(const LegDesign &d, double s, const Body &body, double psi) {
    const P rest_base{s * d.base_x, 0.92, d.base_z};
    const P rest_tip{s * d.tip_x, 0, d.tip_z};
    const P rest_ankle = ankle_of(rest_tip, s);
    const P rest_knee = knee_rest(rest_base, rest_ankle);
    const double l1 = norm(rest_knee - rest_base), l2 = norm(rest_ankle - rest_knee);

    Leg leg;
    leg.base = rest_base + body.offset;
    // Stance while sin ψ > 0 (the point slides back under the body), swing
    // while it is negative (lifted, carried forward).
    const double sn = series_sin(psi);
    const double lift = sn < 0 ? LIFT * sn * sn : 0;
    leg.tip = rest_tip + P{0, lift, STRIDE * series_cos(psi)};
    leg.ankle = ankle_of(leg.tip, s);
    const P to = leg.ankle - leg.base;
    const double dist = std::min(norm(to), l1 + l2 - 1e-6);
    const P axis = unit(to);
    const double along = (dist * dist + l1 * l1 - l2 * l2) / (2 * dist);
    const double h = std::sqrt(std::max(0.0, l1 * l1 - along * along));
    const P up = unit(P{0, 1, 0} - axis * axis.y);
    leg.knee = leg.base + axis * along + up * h;
    return leg;
}

void add_leg(Mesh &m, const Leg &leg, double s) {
    const P ref{0, 0, 1};
    const P coxa_in = leg.base - P{s * 0.12, 0.02, 0};
    m.tube(coxa_in, leg.base, 0.07, 0.062, 8, ref, SHELL);
    m.sphere(leg.base, 0.07, 8, 4, JOINT);
    m.tube(leg.base, leg.knee, 0.058, 0.046, 8, ref, SHELL);
    m.sphere(leg.knee, 0.058, 8, 4, JOINT);
    m.tube(leg.knee, leg.ankle, 0.046, 0.036, 8, ref, SHELL);
    m.sphere(leg.ankle, 0.045, 8, 4, JOINT);
    m.cone(leg.ankle, leg.tip, 0.036, 8, ref, POINT);
    // Small spines along the femur's upper edge.
    const P axis = unit(leg.knee - leg.base);
    const P upward = unit(P{0, 1, 0} - axis * axis.y);
    for (int k = 1; k <= 3; ++k) {
        const P at = lerp(leg.base, leg.knee, 0.25 * k) + upward * 0.04;
        m.cone(at, at + upward * 0.07 + axis * 0.03, 0.018, 3, axis, SHELL);
    }
}

// A claw: shoulder, elbow and wrist joints, a slender palm and two fingers.
void add_claw(Mesh &m, const Body &body, double s, double psi) {
    const double sway = 0.05 * series_sin(psi);
    const P shoulder = P{s * 0.34, 0.86, 0.78} + body.offset;
    const P elbow = P{s * 0.62, 0.98, 1.38 + 0.5 * sway} + body.offset;
    const P wrist = P{s * 0.46, 0.8, 1.86 + sway} + body.offset;
    const P palm_end = P{s * 0.4, 0.72, 2.2 + sway} + body.offset;
    const P ref{0, 1, 0};
    m.sphere(shoulder, 0.085, 8, 4, JOINT);
    m.tube(shoulder, elbow, 0.075, 0.065, 8, ref, SHELL);
    m.sphere(elbow, 0.075, 8, 4, JOINT);
    m.tube(elbow, wrist, 0.065, 0.06, 8, ref, SHELL);
    m.sphere(wrist, 0.07, 8, 4, JOINT);
    const P palm_mid = lerp(wrist, palm_end, 0.5);
    m.ellipsoid(palm_mid, P{0.11, 0.14, 0.24}, 10, 6, SHELL);
    const double open = 0.03 + 0.02 * series_cos(psi);
    const P upper_tip = P{s * 0.36, 0.74 + open, 2.5 + sway} + body.offset;
    const P lower_tip = P{s * 0.37, 0.62 - open, 2.46 + sway} + body.offset;
    m.cone(palm_end + P{0, 0.04, 0}, upper_tip, 0.045, 8, ref, POINT);
    m.cone(palm_end - P{0, 0.04, 0}, lower_tip, 0.04, 8, ref, POINT);
}

Mesh crab_frame(int frame) {
    const double phase = 2 * PI * frame / FRAMES;
    Body body;
    body.phase = phase;
    body.offset = P{0, 0.025 * series_cos(2 * phase), 0.0};
    Mesh m;
    add_carapace(m, body);
    add_eyes(m, body);
    add_rostrum(m, body);
    for (double s : {-1.0, 1.0})
        for (std::size_t j = 0; j < LEGS.size(); ++j) {
            // Alternating groups: left 1 and 3 with right 2 and 4, and the
            // other four half a cycle later.
            const bool first_group = (j % 2 == 0) == (s < 0);
            const double psi = phase + (first_group ? 0 : PI) + 0.35 * static_cast<double>(j);
            add_leg(m, solve_leg(LEGS[j], s, body, psi), s);
        }
    for (double s : {-1.0, 1.0}) add_claw(m, body, s, phase + (s < 0 ? 0 : PI));
    // The spines fill the rest of the triangle budget exactly.
    const std::size_t left = static_cast<std::size_t>(TRIANGLES) - m.triangles();
    const std::size_t full = left / 4, rest = left % 4;
    const auto places = spine_places(full + (rest ? 1 : 0));
    for (std::size_t k = 0; k < places.size(); ++k)
        add_spine(m, body, places[k].u, places[k].v, places[k].height, k < full ? 4 : static_cast<int>(rest));
    if (m.triangles() != static_cast<std::size_t>(TRIANGLES)) throw std::logic_error("crab triangle count");
    return m;
}

// The model's bounds, which the frames are fitted into, a hair inside.
constexpr double X_HALF = 2.195, Y0 = 0.0255, Y1 = 1.6745, Z0 = -1.1195, Z1 = 2.5395;

void put_u32(std::string &out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_f32(std::string &out, float f) { put_u32(out, std::bit_cast<std::uint32_t>(f)); }

}  // namespace

std::string model_blob() {
    std::vector<Mesh> frames;
    frames.reserve(FRAMES);
    for (std::uint32_t f = 0; f < FRAMES; ++f) frames.push_back(crab_frame(static_cast<int>(f)));

    double x_max = 0, y_min = 1e9, y_max = -1e9, z_min = 1e9, z_max = -1e9;
    for (const Mesh &m : frames)
        for (const Vertex &v : m.v) {
            x_max = std::max(x_max, std::fabs(v.p.x));
            y_min = std::min(y_min, v.p.y), y_max = std::max(y_max, v.p.y);
            z_min = std::min(z_min, v.p.z), z_max = std::max(z_max, v.p.z);
        }
    auto fit = [](double v, double lo, double hi, double to_lo, double to_hi) {
        return to_lo + (v - lo) * ((to_hi - to_lo) / (hi - lo));
    };

    std::string out;
    out.reserve(BLOB_SIZE);
    out += "SSC1";
    put_u32(out, VERTICES);
    put_u32(out, FRAMES);
    for (const Vertex &v : frames[0].v)
        for (float c : COLOURS[static_cast<std::size_t>(v.colour)]) put_f32(out, c);
    for (const Mesh &m : frames)
        for (const Vertex &v : m.v) {
            put_f32(out, static_cast<float>(v.p.x * (X_HALF / x_max)));
            put_f32(out, static_cast<float>(fit(v.p.y, y_min, y_max, Y0, Y1)));
            put_f32(out, static_cast<float>(fit(v.p.z, z_min, z_max, Z0, Z1)));
        }
    if (out.size() != BLOB_SIZE) throw std::logic_error("crab blob size");
    return out;
}

}  // namespace vandrels::content::crab
