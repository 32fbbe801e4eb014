// Bramblesnoot, the laboratory's Vandrel: a round, mouse-like creature about
// half a metre from nose to tail, facing +z with its feet on y = 0.
//
// The mesh is made for the creature shading of the laboratory appearance,
// which reads it in model space:
// - fur (body, head, cheeks) is light, every channel above 0.65, so it takes
//   the soft fur look; snout, nose, ears, eyes, legs, paws and tail are skin or
//   dark colours and take the skin look. A triangle's look follows its first
//   vertex, so every part is one colour per triangle.
// - the four feet sit wholly below y = 0.23 and beyond |x| = 0.15, where the
//   walk hop lifts them; everything else stays inside that band.
//
// Every part is a closed surface (a deformed sphere, or a tube with a round
// tip), wound counter-clockwise seen from outside, so that the engine may cull
// back faces. Records are x, y, z, r, g, b: the creature's vertex form.
#include <array>
#include <string>
#include <vector>

#include "generator.h"
#include "json/writer.h"

namespace vandrels::content {

namespace {

const Colour FUR = rgb(1.0, 0.77, 0.66);
const Colour BELLY = rgb(1.0, 0.92, 0.82);
const Colour SNOUT = rgb(0.95, 0.74, 0.64);
const Colour NOSE = rgb(0.86, 0.36, 0.44);
const Colour EAR = rgb(0.84, 0.6, 0.56);
const Colour EAR_INSIDE = rgb(0.96, 0.58, 0.63);
const Colour EYE = rgb(0.05, 0.04, 0.06);
const Colour GLINT = rgb(0.98, 0.98, 1.0);
const Colour PAW = rgb(0.92, 0.62, 0.6);
const Colour TAIL = rgb(0.86, 0.6, 0.58);
const Colour WHISKER = rgb(0.35, 0.28, 0.25);

// The bound of the creature asset and the hop band of its shading.
constexpr std::size_t MAX_RECORDS = 24576;
constexpr double HOP_TOP = 0.23, HOP_SIDE = 0.15;

// An orthonormal frame for a part: its own x, y and z axes in model space.
struct Frame {
    V3 x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
    V3 apply(V3 p) const { return x * p.x + y * p.y + z * p.z; }
};

// Turned about model x (pitch, positive tips +z up) and then about z (roll,
// positive tips +y towards −x).
Frame turned(double pitch_degrees, double roll_degrees = 0, double yaw_degrees = 0) {
    auto rot = [](V3 v, V3 axis, double degrees) {
        double t = degrees * PI / 180, c = cosine(t), s = sine(t);
        return v * c + cross(axis, v) * s + axis * (dot(axis, v) * (1 - c));
    };
    Frame f;
    for (V3 *a : {&f.x, &f.y, &f.z}) {
        *a = rot(*a, {1, 0, 0}, -pitch_degrees);
        *a = rot(*a, {0, 0, 1}, roll_degrees);
        *a = rot(*a, {0, 1, 0}, yaw_degrees);
    }
    return f;
}

class Creature {
public:
    // A triangle wound so that its front faces away from `inside`, a point
    // within the closed part it belongs to.
    void triangle(V3 a, V3 b, V3 c, V3 inside, Colour colour) {
        V3 n = cross(b - a, c - a);
        if (dot(n, (a + b + c) * (1.0 / 3) - inside) < 0) std::swap(b, c);
        for (V3 p : {a, b, c}) {
            for (double v : {p.x, p.y, p.z}) records_.push_back(static_cast<float>(v));
            for (float v : {colour.r, colour.g, colour.b}) records_.push_back(v);
        }
    }

    // An ellipsoid of radii r about `center` in `frame`, `bands` rings from
    // pole to pole. `colour_at` picks each triangle's colour from its
    // direction on the unit sphere (the part's own frame).
    template <class ColourAt>
    void blob(V3 center, V3 r, const Frame &frame, int bands, int segments, ColourAt colour_at) {
        auto point = [&](int k, int j) {
            double theta = PI * k / bands, phi = 2 * PI * j / segments;
            V3 u{sine(theta) * cosine(phi), cosine(theta), sine(theta) * sine(phi)};
            return u;
        };
        auto place = [&](V3 u) { return center + frame.apply({u.x * r.x, u.y * r.y, u.z * r.z}); };
        for (int k = 0; k < bands; ++k)
            for (int j = 0; j < segments; ++j) {
                V3 a = point(k, j), b = point(k, j + 1), c = point(k + 1, j), d = point(k + 1, j + 1);
                if (k > 0) triangle(place(a), place(b), place(c), center, colour_at(unit(a + b + c)));
                if (k < bands - 1) triangle(place(b), place(d), place(c), center, colour_at(unit(b + c + d)));
            }
    }
    void blob(V3 center, V3 r, const Frame &frame, int bands, int segments, Colour colour) {
        blob(center, r, frame, bands, segments, [&](V3) { return colour; });
    }

    // A tube along `path` whose radius runs from r0 to r1, closed with a
    // round cap at the start and a rounded tip at the end.
    void tube(const std::vector<V3> &path, double r0, double r1, int segments, Colour colour) {
        const std::size_t n = path.size();
        std::vector<std::vector<V3>> rings(n);
        const std::vector<TubeFrame> frames = tube_frames(path, {1, 0, 0});
        for (std::size_t i = 0; i < n; ++i) {
            const V3 side = frames[i].side, up = frames[i].up;
            double radius = r0 + (r1 - r0) * double(i) / double(n - 1);
            for (int j = 0; j < segments; ++j) {
                double phi = 2 * PI * j / segments;
                rings[i].push_back(path[i] + (side * cosine(phi) + up * sine(phi)) * radius);
            }
        }
        for (std::size_t i = 0; i + 1 < n; ++i)
            for (int j = 0; j < segments; ++j) {
                int j1 = (j + 1) % segments;
                V3 inside = (path[i] + path[i + 1]) * 0.5;
                triangle(rings[i][j], rings[i][j1], rings[i + 1][j], inside, colour);
                triangle(rings[i][j1], rings[i + 1][j1], rings[i + 1][j], inside, colour);
            }
        // The start is hidden in the body: a flat cap closes it. The end
        // comes to a short rounded point.
        V3 back = path[0] + unit(path[0] - path[1]) * (r0 * 0.3);
        V3 tip = path[n - 1] + unit(path[n - 1] - path[n - 2]) * (r1 * 1.5);
        V3 inside0 = (path[0] + path[1]) * 0.5, inside1 = (path[n - 2] + path[n - 1]) * 0.5;
        for (int j = 0; j < segments; ++j) {
            int j1 = (j + 1) % segments;
            triangle(rings[0][j], rings[0][j1], back, inside0, colour);
            triangle(rings[n - 1][j], rings[n - 1][j1], tip, inside1, colour);
        }
    }

    const std::vector<float> &records() const { return records_; }
    std::size_t count() const { return records_.size() / 6; }

private:
    std::vector<float> records_;
};

// The tail's spine: a chain of quadratic Bézier arcs, joined at the
// midpoints of its control polygon so that it bends without corners.
std::vector<V3> tail_path() {
    const V3 p0{0, 0.1, -0.17}, p1{0, 0.03, -0.26}, p2{0.03, 0.08, -0.3}, p3{0.07, 0.18, -0.29}, p4{0.08, 0.26, -0.24};
    std::vector<V3> out;
    auto bezier = [&](V3 a, V3 b, V3 c, int steps, bool first) {
        for (int i = first ? 0 : 1; i <= steps; ++i) {
            double t = double(i) / steps;
            out.push_back(a * ((1 - t) * (1 - t)) + b * (2 * t * (1 - t)) + c * (t * t));
        }
    };
    V3 m1 = (p1 + p2) * 0.5, m2 = (p2 + p3) * 0.5;
    bezier(p0, p1, m1, 6, true);
    bezier(m1, p2, m2, 4, false);
    bezier(m2, p3, p4, 5, false);
    return out;
}

Creature bramblesnoot() {
    Creature c;
    const Frame level;
    // Body: a plump pear, belly paler underneath and in front.
    c.blob({0, 0.14, -0.03}, {0.142, 0.118, 0.165}, level, 12, 20,
           [](V3 u) { return (u.y < -0.25 || (u.z > 0.55 && u.y < 0.35)) ? BELLY : FUR; });
    // Head, a little forward and up, with soft cheeks.
    c.blob({0, 0.225, 0.12}, {0.098, 0.09, 0.092}, level, 10, 18, FUR);
    for (double s : {-1.0, 1.0}) c.blob({s * 0.05, 0.19, 0.16}, {0.045, 0.04, 0.045}, level, 6, 10, BELLY);
    // Snout and nose, tipped slightly down.
    c.blob({0, 0.2, 0.21}, {0.045, 0.04, 0.06}, turned(-12), 7, 12, SNOUT);
    c.blob({0, 0.205, 0.268}, {0.017, 0.015, 0.013}, level, 5, 8, NOSE);
    // Eyes, big and dark, each with a glint.
    for (double s : {-1.0, 1.0}) {
        c.blob({s * 0.048, 0.258, 0.19}, {0.021, 0.024, 0.016}, turned(0, 0, s * 28), 6, 10, EYE);
        c.blob({s * 0.043, 0.268, 0.204}, {0.006, 0.006, 0.004}, turned(0, 0, s * 28), 4, 6, GLINT);
    }
    // Round ears, leaning outwards, with a pink inside facing forward.
    for (double s : {-1.0, 1.0}) {
        const Frame ear = turned(-8, -s * 28);
        V3 at{s * 0.078, 0.315, 0.095};
        c.blob(at, {0.062, 0.062, 0.014}, ear, 8, 14, EAR);
        c.blob(at + ear.apply({0, -0.004, 0.012}), {0.045, 0.045, 0.006}, ear, 6, 12, EAR_INSIDE);
    }
    // Whiskers: thin dark rods fanning from the snout.
    for (double s : {-1.0, 1.0})
        for (double lift : {-0.012, 0.004, 0.02}) {
            V3 from{s * 0.03, 0.2 + lift * 0.3, 0.235}, to{s * 0.125, 0.2 + lift * 2.2, 0.2};
            c.tube({from, (from + to) * 0.5, to}, 0.0022, 0.0014, 4, WHISKER);
        }
    // Legs and paws: short legs angled out to feet beside the body, wholly
    // in the band where the walk hop lifts them.
    for (double z : {0.07, -0.11})
        for (double s : {-1.0, 1.0}) {
            V3 hip{s * 0.118, 0.08, z}, ankle{s * 0.168, 0.036, z + 0.01};
            V3 mid = (hip + ankle) * 0.5, along = unit(ankle - hip);
            Frame leg;
            leg.y = along;
            leg.x = unit(cross(along, V3{0, 0, 1}));
            leg.z = cross(leg.x, leg.y);
            c.blob(mid, {0.03, length(ankle - hip) * 0.5 + 0.015, 0.034}, leg, 6, 10, PAW);
            c.blob({s * 0.18, 0.024, z + 0.025}, {0.024, 0.022, 0.045}, level, 6, 10, PAW);
        }
    // Round haunches over the hind legs.
    for (double s : {-1.0, 1.0}) c.blob({s * 0.088, 0.105, -0.1}, {0.056, 0.062, 0.075}, level, 8, 12, FUR);
    // The long tail curls up behind.
    c.tube(tail_path(), 0.02, 0.006, 8, TAIL);
    return c;
}

// The checks the creature's users rely on; a change that breaks one fails the
// build instead of the shading.
std::string check(const Creature &c) {
    if (c.count() == 0 || c.count() % 3 != 0 || c.count() > MAX_RECORDS / 2) return "Bramblesnoot mesh size";
    const std::vector<float> &r = c.records();
    for (std::size_t i = 0; i < r.size(); i += 6) {
        const float x = r[i], y = r[i + 1];
        const bool lifted = y < float(HOP_TOP) && (x > float(HOP_SIDE) || x < -float(HOP_SIDE));
        if (y < 0) return "Bramblesnoot below its feet";
        // Only the legs and paws (PAW) may enter the hop band.
        if (lifted && r[i + 3] != PAW.r) return "Bramblesnoot part in the hop band";
    }
    return {};
}

}  // namespace

Outputs generate_bramblesnoot() {
    Creature c = bramblesnoot();
    if (std::string why = check(c); !why.empty()) return std::unexpected(why);
    std::string text;
    json::JsonWriter w(text);
    w.begin_object().key("schema_version").u64(1).key("vertices").f32_records_short(c.records(), 6).end_object();
    text += '\n';
    return std::vector<Output>{{"Procedures/Assets/Laboratory/bramblesnoot.json", std::move(text), c.count() / 3}};
}

}  // namespace vandrels::content
