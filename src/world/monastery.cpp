/*
 * Builds a walled compound on a levelled stone slab and joins it to the town by a footpath. The
 * western lane is found by its asphalt colour in the venue's vertices, so the roads must be drawn
 * first; its height and the ground survey then fix the base level. Fixed tables of boxes and
 * triangles, given as offsets from the compound's centre at that level, are added in building
 * order, with the raked gravel and rocks between them. The footpath's walking surface is handed to
 * the park's collision, so a park must be installed before this runs for that to happen. The
 * centre and the lane point are stored in venue.monastery.
 */
#include "world/monastery.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "terrain.h"

namespace vandrels {
namespace {

constexpr Rgb STONE{0.46f, 0.47f, 0.42f};
constexpr Rgb PLASTER{0.82f, 0.79f, 0.66f};
constexpr Rgb TIMBER{0.27f, 0.16f, 0.09f};
constexpr Rgb SLATE{0.18f, 0.23f, 0.22f};

// y is measured from the base level, so 0 is the finished floor and not the slab's top, which lies
// 0.06 lower.
struct BoxPiece {
    double x, y, z;     // offset from the compound's centre
    double sx, sy, sz;  // size
    Rgb colour;
    bool solid;
};

struct TrianglePiece {
    double corners[3][3];
    Rgb colour;
};

// The compound before the gravel garden's rocks, in building order.
// Triangles sit between the boxes where the table places them, so the table
// is split at those points.
constexpr BoxPiece WALLS_AND_HALL[] = {
    {-29.7, 0.65, 0, 0.45, 1.3, 48, PLASTER, true},    // west wall
    {29.7, 0.65, 0, 0.45, 1.3, 48, PLASTER, true},     // east wall
    {0, 0.65, -23.7, 59, 1.3, 0.45, PLASTER, true},    // north wall
    {-17, 0.65, 23.7, 25, 1.3, 0.45, PLASTER, true},   // south wall, west part
    {17, 0.65, 23.7, 25, 1.3, 0.45, PLASTER, true},    // south wall, east part
    {-10, -0.04, -8, 26, 0.08, 22, TIMBER, true},      // hall floor
    {-23, 2.1, -8, 0.22, 4.2, 22, PLASTER, true},      // hall west wall
    {3, 2.1, -8, 0.22, 4.2, 22, PLASTER, true},        // hall east wall
    {-10, 2.1, -19, 26, 4.2, 0.22, PLASTER, true},     // hall back wall
    {-23, 2.1, 3, 0.25, 4.2, 0.25, TIMBER, true},      // front posts
    {-17, 2.1, 3, 0.25, 4.2, 0.25, TIMBER, true},
    {-3, 2.1, 3, 0.25, 4.2, 0.25, TIMBER, true},
    {3, 2.1, 3, 0.25, 4.2, 0.25, TIMBER, true},
    {-20, 2, 3, 5.8, 3.9, 0.1, PLASTER, true},         // west screen
    {-20, 0.45, 3.07, 5.8, 0.035, 0.035, TIMBER, false},
    {-20, 1.45, 3.07, 5.8, 0.035, 0.035, TIMBER, false},
    {-20, 2.45, 3.07, 5.8, 0.035, 0.035, TIMBER, false},
    {-20, 3.45, 3.07, 5.8, 0.035, 0.035, TIMBER, false},
    {0, 2, 3, 5.8, 3.9, 0.1, PLASTER, true},           // east screen
    {0, 0.45, 3.07, 5.8, 0.035, 0.035, TIMBER, false},
    {0, 1.45, 3.07, 5.8, 0.035, 0.035, TIMBER, false},
    {0, 2.45, 3.07, 5.8, 0.035, 0.035, TIMBER, false},
    {0, 3.45, 3.07, 5.8, 0.035, 0.035, TIMBER, false},
};
// Each slope is a rectangle cut into two triangles. It rises from 4.3 at the eave to 6.5 at the
// ridge, z = −8, and overhangs the hall's walls by 2 on every side.
constexpr TrianglePiece NORTH_ROOF[] = {
    {{{-25, 4.3, -21}, {5, 4.3, -21}, {5, 6.5, -8}}, SLATE},
    {{{-25, 4.3, -21}, {5, 6.5, -8}, {-25, 6.5, -8}}, SLATE},
};
constexpr BoxPiece NORTH_EAVE[] = {{-10, 4.27, -21, 30, 0.16, 0.2, TIMBER, false}};
constexpr TrianglePiece SOUTH_ROOF[] = {
    {{{-25, 4.3, 5}, {5, 4.3, 5}, {5, 6.5, -8}}, SLATE},
    {{{-25, 4.3, 5}, {5, 6.5, -8}, {-25, 6.5, -8}}, SLATE},
};
constexpr BoxPiece SOUTH_EAVE_AND_RIDGE[] = {
    {-10, 4.27, 5, 30, 0.16, 0.2, TIMBER, false},  // south eave beam
    {-10, 6.5, -8, 30, 0.18, 0.22, SLATE, false},  // ridge beam
};
// These fill the hall's two ends from the wall tops at 4.2 up to the ridge.
constexpr TrianglePiece GABLES[] = {
    {{{-23, 4.2, -19}, {-23, 4.2, 3}, {-23, 6.5, -8}}, PLASTER},
    {{{3, 4.2, -19}, {3, 4.2, 3}, {3, 6.5, -8}}, PLASTER},
};
constexpr BoxPiece FURNISHING[] = {
    {-10, -0.025, 6, 29, 0.05, 6, TIMBER, true},                     // veranda deck
    {-10, 0.43, -8, 3, 0.86, 0.9, TIMBER, true},                     // altar
    {-10, 0.9, -8, 0.65, 0.08, 0.3, {0.3f, 0.39f, 0.36f}, false},    // incense tray
    {-19, 0.09, -2, 0.8, 0.18, 0.8, {0.22f, 0.23f, 0.25f}, false},   // cushions
    {-13, 0.09, -2, 0.8, 0.18, 0.8, {0.22f, 0.23f, 0.25f}, false},
    {-7, 0.09, -2, 0.8, 0.18, 0.8, {0.22f, 0.23f, 0.25f}, false},
    {-1, 0.09, -2, 0.8, 0.18, 0.8, {0.22f, 0.23f, 0.25f}, false},
    {-20, 0.4, 7, 4, 0.8, 0.7, TIMBER, true},                        // bench
    {17, 0.015, -4, 20, 0.03, 29, {0.71f, 0.7f, 0.61f}, false},      // gravel garden
};

// An offset from the compound's centre, and a scale for the rock, its solid and the green patch
// beneath it.
struct Rock {
    double dx, dz, w;
};
constexpr Rock ROCKS[] = {{13, -12, 1.4}, {16, -10, 0.9}, {22, 2, 1.2}};

constexpr Rgb LAMP{0.64f, 0.59f, 0.43f};
// The gate stands in the 9 m opening that the two south wall parts leave between x = −4.5 and 4.5.
constexpr BoxPiece GATE_AND_GROUNDS[] = {
    {-4, 1.65, 23.5, 0.28, 3.3, 0.28, TIMBER, true},  // gate posts
    {4, 1.65, 23.5, 0.28, 3.3, 0.28, TIMBER, true},
    {0, 3.4, 23.5, 10, 0.32, 1.6, SLATE, false},      // gate lintel
    {-25, 0.55, 18, 0.25, 1.1, 0.25, STONE, true},    // lantern: post, lamp, cap
    {-25, 1.25, 18, 0.6, 0.35, 0.6, LAMP, false},
    {-25, 1.5, 18, 0.9, 0.14, 0.9, STONE, false},
    {25, 0.55, 18, 0.25, 1.1, 0.25, STONE, true},
    {25, 1.25, 18, 0.6, 0.35, 0.6, LAMP, false},
    {25, 1.5, 18, 0.9, 0.14, 0.9, STONE, false},
    {25, 0.55, -20, 0.25, 1.1, 0.25, STONE, true},
    {25, 1.25, -20, 0.6, 0.35, 0.6, LAMP, false},
    {25, 1.5, -20, 0.9, 0.14, 0.9, STONE, false},
    {0, 0.025, 12, 3, 0.05, 2.8, STONE, true},        // stepping stones
    {0, 0.025, 16, 3, 0.05, 2.8, STONE, true},
    {0, 0.025, 20, 3, 0.05, 2.8, STONE, true},
};

// The lane window: centroids strictly inside it qualify.
constexpr double LANE_X0 = 190, LANE_X1 = 215, LANE_Z0 = -480, LANE_Z1 = -440;
// The middle of the slab's south edge in world coordinates: −470 + 24 = −446. It must move
// together with the centre and survey figures in add_monastery.
constexpr double GATE_X = 130, GATE_Z = -446;

// Tests red and green of the first vertex only. The colours used in this compound do not match, so
// its own triangles are never taken for road.
bool asphalt(const float *v) { return std::fabs(v[3] - 0.105f) < 0.001f && std::fabs(v[4] - 0.12f) < 0.001f; }

std::optional<Vec3> western_lane(const Venue &venue) {
    std::optional<Vec3> best;
    double best_distance = std::numeric_limits<double>::infinity();
    for (std::size_t t = 0; t < venue.triangle_count(); ++t) {
        const float *a = venue.vertices.data() + t * 3 * VERTEX_FLOATS;
        if (!asphalt(a)) continue;
        const float *b = a + VERTEX_FLOATS, *c = b + VERTEX_FLOATS;
        Vec3 m{(double(c[0]) + (double(b[0]) + double(a[0]))) / 3, (double(c[1]) + (double(b[1]) + double(a[1]))) / 3,
               (double(c[2]) + (double(b[2]) + double(a[2]))) / 3};
        // Negated so that a NaN centroid is skipped as well.
        if (!(m.x > LANE_X0 && m.x < LANE_X1 && m.z > LANE_Z0 && m.z < LANE_Z1)) continue;
        double d = std::hypot(m.x - GATE_X, m.z - GATE_Z);
        if (!best || d < best_distance) best = m, best_distance = d;
    }
    return best;
}

void boxes(Venue &v, const Vec3 &center, std::span<const BoxPiece> pieces) {
    for (const BoxPiece &p : pieces) v.box_mesh(add(center, {p.x, p.y, p.z}), {p.sx, p.sy, p.sz}, p.colour, 0, p.solid);
}

void triangles(Venue &v, const Vec3 &center, std::span<const TrianglePiece> pieces) {
    for (const TrianglePiece &p : pieces) {
        auto at = [&](int k) { return add(center, {p.corners[k][0], p.corners[k][1], p.corners[k][2]}); };
        v.triangle(at(0), at(1), at(2), p.colour, true);
    }
}

// A rough rock: five rings from apex to bottom, eight segments each.
void rock(Venue &v, const Vec3 &center, const Rock &r) {
    // Ring b runs from the apex (0) to the bottom (4), and the sine term shifts the radius by up
    // to 8 %. For w = 1.4 the rock is 1.26 high, and its middle ring has radii of about 1.05 in x
    // and 0.84 in z.
    auto point = [&](int b, int j) {
        double phi = b * std::numbers::pi / 4, theta = j * (2 * std::numbers::pi) / 8;
        double n = 1 + 0.08 * std::sin(3 * theta + b);
        return add(center, {r.dx + n * (std::cos(theta) * (std::sin(phi) * 0.75 * r.w)), (std::cos(phi) + 1) * 0.45 * r.w,
                            r.dz + n * (std::sin(theta) * (std::sin(phi) * 0.6 * r.w))});
    };
    for (int b = 0; b < 4; ++b)
        for (int j = 0; j < 8; ++j) {
            // Rings 0 and 4 shrink to a point, so the triangle with two corners there is left out
            // at each end. That leaves 48 triangles per rock.
            if (b > 0) v.triangle(point(b, j), point(b, j + 1), point(b + 1, j + 1), STONE, false);
            if (b < 3) v.triangle(point(b, j), point(b + 1, j + 1), point(b + 1, j), STONE, false);
        }
}

}  // namespace

// 0.94 is the top of the incense tray (0.9 + 0.04). The lighter's shift of 0.24 keeps it on the
// tray, which reaches 0.325 to each side.
Vec3 monastery_site::incense(const Vec3 &c) { return {c.x - 10, c.y + 0.94, c.z - 8}; }
Vec3 monastery_site::lighter(const Vec3 &c) { return {(c.x - 10) + 0.24, c.y + 0.94, c.z - 8}; }

Result<void> add_monastery(Venue &venue, Vec3 origin) {
    auto lane = western_lane(venue);
    if (!lane) return fail("monastery requires western town lane");
    const Vec3 road = *lane;

    // Starting hi at the lane's height keeps the compound from lying below the road. The 13 by 13
    // samples cover exactly the 60 by 48 footprint, edges included.
    double lo = std::numeric_limits<double>::infinity(), hi = road.y;
    for (int i = 0; i <= 12; ++i)
        for (int j = 0; j <= 12; ++j) {
            double h = ground(origin, 100 + 5 * i, -494 + 4 * j);
            lo = std::fmin(lo, h);
            hi = std::fmax(hi, h + 0.3);
        }
    const double base = hi;
    const Vec3 center{130, base, -470};

    // The slab reaches from lo − 1 to hi − 0.06. With lo = 10 and hi = 12 it is centred at 10.47
    // and 2.94 high, so it spans 9 to 11.94, just under the floor boards.
    venue.box_mesh({130, ((hi + (lo - 1)) - 0.06) * 0.5, -470}, {60, (hi - lo) + 0.94, 48}, STONE, 0, true);
    boxes(venue, center, WALLS_AND_HALL);
    triangles(venue, center, NORTH_ROOF);
    boxes(venue, center, NORTH_EAVE);
    triangles(venue, center, SOUTH_ROOF);
    boxes(venue, center, SOUTH_EAVE_AND_RIDGE);
    triangles(venue, center, GABLES);
    boxes(venue, center, FURNISHING);

    // Thirty strips 0.022 wide, from x = 7.4 to 25.96. Their height of 0.042 clears the gravel's
    // top at 0.03, so the two surfaces do not coincide.
    constexpr Rgb RAKED{0.56f, 0.55f, 0.48f};
    for (int k = 0; k < 30; ++k) {
        double s = 0.64 * k + 7.4, y = 0.042;
        venue.triangle(add(center, {s - 0.011, y, -18}), add(center, {s + 0.011, y, -18}), add(center, {s + 0.011, y, 10}),
                       RAKED, false);
        venue.triangle(add(center, {s - 0.011, y, -18}), add(center, {s + 0.011, y, 10}), add(center, {s - 0.011, y, 10}),
                       RAKED, false);
    }
    for (const Rock &r : ROCKS) {
        venue.box_mesh(add(center, {r.dx, 0.07, r.dz}), {3.3 * r.w, 0.1, 2.8 * r.w}, Rgb{0.27f, 0.38f, 0.18f}, 15, false);
        rock(venue, center, r);
        // One box stands for the rock in the venue's solids, as high as the mesh but narrower than
        // its widest ring.
        venue.solids.push_back(Solid{add(center, {r.dx, 0.45 * r.w, r.dz}), {1.35 * r.w, 0.9 * r.w, r.w}, 0});
    }
    boxes(venue, center, GATE_AND_GROUNDS);

    // The footpath: 33 points from the lane to the gate, on the ground or on
    // the straight line between the two heights, whichever is higher.
    Vec3 path[33];
    for (int k = 0; k <= 32; ++k) {
        double t = k / 32.0;
        double x = road.x * (1 - t) + GATE_X * t, z = road.z * (1 - t) + GATE_Z * t;
        // With the road at 10 and the base at 12, the line is at 11.01 halfway; ground at 11.5
        // there lifts the path to 11.54. At the gate the line always wins, because the survey
        // sampled that point and put the base at least 0.3 above it.
        double y = std::fmax(ground(origin, x, z) + 0.04, (1 - t) * road.y + t * (base + 0.02));
        path[k] = {x, y, z};
    }
    // Skirts end 0.2 below the ground so that no gap shows under the path's edges.
    auto foot = [&](const Vec3 &p) { return Vec3{p.x, ground(origin, p.x, p.z) - 0.2, p.z}; };
    std::vector<double> collision;
    collision.reserve(64 * 9);
    for (int k = 0; k < 32; ++k) {
        const Vec3 a = path[k], b = path[k + 1];
        double dx = b.x - a.x, dz = b.z - a.z, len = std::sqrt(dx * dx + dz * dz);
        // A sideways offset of 1.6, giving a path 3.2 wide. The points lie on one straight line in
        // plan, so neighbouring pieces share their edges. The length test avoids a division by
        // zero.
        Vec3 o = len > 1e-10 ? Vec3{1.6 * -dz / len, 0, 1.6 * dx / len} : Vec3{0, 0, 0};
        const Vec3 al{a.x - o.x, a.y, a.z - o.z}, ar{a.x + o.x, a.y, a.z + o.z};
        const Vec3 bl{b.x - o.x, b.y, b.z - o.z}, br{b.x + o.x, b.y, b.z + o.z};
        // Walking surface: each triangle is both drawn and recorded for collision, whereas the
        // skirts are only drawn.
        auto top = [&](Vec3 p, Vec3 q, Vec3 r) {
            venue.triangle(p, q, r, STONE, false);
            collision.insert(collision.end(), {p.x, p.y, p.z, q.x, q.y, q.z, r.x, r.y, r.z});
        };
        top(al, br, ar);
        top(al, bl, br);
        const Vec3 bl_down = foot(bl), al_down = foot(al);
        venue.triangle(al, bl, bl_down, STONE, false);
        venue.triangle(al, bl_down, al_down, STONE, false);
        const Vec3 br_down = foot(br), ar_down = foot(ar);
        venue.triangle(ar, br, br_down, STONE, false);
        venue.triangle(ar, br_down, ar_down, STONE, false);
    }
    if (venue.park) venue.park->extend_collision(collision);
    venue.monastery = MonasterySite{center, road};
    // Checked last, so on failure the geometry and venue.monastery are already in place.
    return check_budget(venue, "monastery exceeds venue budget: ");
}

}  // namespace vandrels
