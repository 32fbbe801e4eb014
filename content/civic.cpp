// The civic quarter, authored in theatre x and z with heights above the
// street level (y = 0). The module lays the plaza slabs (tops at −0.25 on the
// three squares, 0 on the street bed and the walks); everything here stands
// on them:
//
// - the great hall on the west square under the vaulted roof that the module
//   adds as collision (eaves at x −292 and −188, 36 m; ridge at x −240,
//   61 m; z −92 to 92), with porticoes on both gables;
// - shop rows facing the main street (z = 145) from both sides, on paved
//   forecourts that bridge to the street bed;
// - the east square with the town hall, its clock tower, a fountain and a
//   market; the north square with a fountain and the guild hall;
// - the Wren terrace: one raised block at x 77 to 173, z 166 to 210, top
//   4.5 m above the street, open on its east side where a plan road climbs
//   onto it, with the library on its west half;
// - lamps along the street.
//
// Collision is given as solids (axis-aligned boxes); the civic mesh itself
// never collides.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "generator.h"
#include "json/writer.h"

namespace vandrels::content {

namespace {

constexpr double PLAZA = -0.25;  // top of the three squares' slabs
constexpr double BASE = -40.0;   // plinths reach the ground on any terrain

// --- palette -------------------------------------------------------------------
const Colour STONE = rgb(0.78, 0.74, 0.66);
const Colour STONE_DARK = rgb(0.62, 0.58, 0.52);
const Colour PLINTH = rgb(0.52, 0.49, 0.44);
const Colour PAVING = rgb(0.66, 0.62, 0.55);
const Colour FLOOR_A = rgb(0.80, 0.76, 0.68);
const Colour FLOOR_B = rgb(0.40, 0.36, 0.32);
const Colour CARPET = rgb(0.55, 0.12, 0.14);
const Colour SLATE = rgb(0.30, 0.34, 0.40);
const Colour TIMBER = rgb(0.45, 0.31, 0.20);
const Colour TIMBER_DARK = rgb(0.30, 0.20, 0.13);
const Colour GLASS = rgb(0.22, 0.32, 0.42);
const Colour GLASS_LIT = rgb(0.86, 0.78, 0.52);
const Colour BRONZE = rgb(0.55, 0.42, 0.24);
const Colour WATER = rgb(0.24, 0.50, 0.66);
const Colour LEAF = rgb(0.22, 0.42, 0.18);
const Colour LEAF_DARK = rgb(0.16, 0.32, 0.14);
const Colour BARK = rgb(0.36, 0.26, 0.17);
const Colour LAMP = rgb(0.98, 0.92, 0.70);
const Colour IRON = rgb(0.16, 0.17, 0.18);
const Colour WHITE = rgb(0.93, 0.92, 0.88);
const Colour WALLS[] = {rgb(0.86, 0.80, 0.68), rgb(0.74, 0.52, 0.40), rgb(0.88, 0.86, 0.80), rgb(0.66, 0.70, 0.66),
                        rgb(0.82, 0.70, 0.52), rgb(0.70, 0.62, 0.70)};
const Colour ROOFS[] = {rgb(0.55, 0.24, 0.18), rgb(0.34, 0.36, 0.40), rgb(0.46, 0.30, 0.22)};
const Colour ACCENTS[] = {rgb(0.70, 0.16, 0.14), rgb(0.14, 0.36, 0.60), rgb(0.20, 0.50, 0.28),
                          rgb(0.86, 0.62, 0.14), rgb(0.50, 0.22, 0.50), rgb(0.90, 0.90, 0.86)};

// --- the great hall ------------------------------------------------------------
constexpr double HALL_AXIS = -240, HALL_X0 = -292, HALL_X1 = -188, HALL_Z = 92, WALL = 1.2;
constexpr double EAVE = 36;
struct RoofPoint {
    double offset, height;
};
constexpr RoofPoint ROOF[] = {{52, 36}, {39, 45}, {24, 54}, {10, 59}, {0, 61}};
constexpr double DOOR_HALF = 6, DOOR_TOP = 14;

// The roof's collision height above x.
double roof_height(double x) {
    double o = std::abs(x - HALL_AXIS);
    for (std::size_t i = 0; i + 1 < std::size(ROOF); ++i) {
        const RoofPoint a = ROOF[i], b = ROOF[i + 1];
        if (o <= a.offset && o >= b.offset) return a.height + (b.height - a.height) * (a.offset - o) / (a.offset - b.offset);
    }
    return o > ROOF[0].offset ? ROOF[0].height : ROOF[std::size(ROOF) - 1].height;
}

// --- the Wren terrace ------------------------------------------------------------
constexpr double WREN_X0 = 77, WREN_X1 = 173, WREN_Z0 = 166, WREN_Z1 = 210, WREN_TOP = 4.5;
constexpr double WREN_BOTTOM = -30;
// Drawn a little below the walking surface so that a road laid at the
// terrace's height never fights with its paving.
constexpr double WREN_PAVING = WREN_TOP - 0.02;

struct Box {
    V3 lo, hi;
};

class Quarter {
public:
    MeshBuilder m;
    std::vector<Box> solids;
    Rng rng{0xC1B1C'0001ull};

    // Drawn and collided.
    void solid(V3 lo, V3 hi, Colour c) {
        m.block(lo, hi, c, false);
        solids.push_back({lo, hi});
    }
    void collide(V3 lo, V3 hi) { solids.push_back({lo, hi}); }
    void triangle_facing(V3 a, V3 b, V3 c, V3 out, Colour colour) {
        if (dot(cross(b - a, c - a), out) >= 0) m.triangle(a, b, c, colour);
        else m.triangle(a, c, b, colour);
    }
    void block(V3 lo, V3 hi, Colour c) { m.block(lo, hi, c, false); }
    // An up-facing rectangle.
    void floor(double x0, double x1, double z0, double z1, double y, Colour c) {
        m.quad_facing({x0, y, z0}, {x1, y, z0}, {x1, y, z1}, {x0, y, z1}, {0, 1, 0}, c);
    }
    // A vertical rectangle in the plane z = const, facing ±z.
    void face_z(double x0, double x1, double y0, double y1, double z, double out, Colour c) {
        m.quad_facing({x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}, {0, 0, out}, c);
    }
    void face_x(double z0, double z1, double y0, double y1, double x, double out, Colour c) {
        m.quad_facing({x, y0, z0}, {x, y0, z1}, {x, y1, z1}, {x, y1, z0}, {out, 0, 0}, c);
    }
    void column(V3 base, double r, double h, Colour c, int segments = 10) {
        m.cylinder(base, r, r * 0.9, h, segments, c, false, false);
        block({base.x - r * 1.3, base.y, base.z - r * 1.3}, {base.x + r * 1.3, base.y + 0.5, base.z + r * 1.3}, c);
        block({base.x - r * 1.3, base.y + h - 0.5, base.z - r * 1.3}, {base.x + r * 1.3, base.y + h, base.z + r * 1.3}, c);
        collide({base.x - r, base.y, base.z - r}, {base.x + r, base.y + h, base.z + r});
    }
    void tree(V3 base) {
        double h = rng.range(5.5, 8.0), r = rng.range(2.2, 3.2);
        m.cylinder(base, 0.25, 0.18, h * 0.55, 6, BARK, false, false);
        collide({base.x - 0.25, base.y, base.z - 0.25}, {base.x + 0.25, base.y + h * 0.55, base.z + 0.25});
        m.canopy(base + V3{0, h, 0}, r, h * 0.45, 8, LEAF, LEAF_DARK);
        m.canopy(base + V3{0, h * 0.8, 0}, r * 1.15, h * 0.35, 8, LEAF_DARK, LEAF_DARK);
    }
    // A square stone planter with a tree.
    void planter(double x, double z) {
        solid({x - 1.6, PLAZA, z - 1.6}, {x + 1.6, 0.45, z + 1.6}, STONE_DARK);
        floor(x - 1.4, x + 1.4, z - 1.4, z + 1.4, 0.46, rgb(0.30, 0.22, 0.14));
        tree({x, 0.45, z});
    }
    void bench(double x, double z, bool along_x) {
        double hx = along_x ? 1.0 : 0.25, hz = along_x ? 0.25 : 1.0;
        solid({x - hx, PLAZA, z - hz}, {x + hx, 0.45, z + hz}, TIMBER);
    }
    void lamp(double x, double y, double z) {
        solid({x - 0.12, y, z - 0.12}, {x + 0.12, y + 4.6, z + 0.12}, IRON);
        block({x - 0.3, y + 4.6, z - 0.3}, {x + 0.3, y + 5.1, z + 0.3}, LAMP);
        block({x - 0.36, y + 5.1, z - 0.36}, {x + 0.36, y + 5.2, z + 0.36}, IRON);
    }
    // A round fountain: basin, water, a column and a bowl.
    void fountain(double x, double z, double radius) {
        m.cylinder({x, PLAZA, z}, radius, radius, 1.05, 20, STONE, false, false);
        m.cylinder({x, PLAZA, z}, radius - 0.5, radius - 0.5, 1.05, 20, STONE_DARK, false, false);
        for (int j = 0; j < 20; ++j) {
            double a0 = 2 * PI * j / 20, a1 = 2 * PI * (j + 1) / 20;
            V3 c{x, 0.6, z};
            V3 p0 = c + V3{cosine(a0), 0, sine(a0)} * (radius - 0.5), p1 = c + V3{cosine(a1), 0, sine(a1)} * (radius - 0.5);
            m.triangle(c, p1, p0, WATER);
            // The rim's top.
            V3 q0 = p0 + V3{cosine(a0), 0, sine(a0)} * 0.5, q1 = p1 + V3{cosine(a1), 0, sine(a1)} * 0.5;
            V3 up{0, 0.45, 0};
            m.quad_facing(p0 + up, p1 + up, q1 + up, q0 + up, {0, 1, 0}, STONE);
        }
        m.cylinder({x, 0.6, z}, 0.8, 0.6, 3.0, 10, STONE, false, false);
        m.canopy({x, 3.4, z}, 2.4, -0.6, 12, STONE, STONE_DARK);
        m.cylinder({x, 3.4, z}, 0.3, 0.1, 1.2, 8, BRONZE, true, false);
        double s = radius * 0.72;
        collide({x - s, PLAZA, z - s}, {x + s, 0.8, z + s});
    }
};

// --- great hall ---------------------------------------------------------------------

void hall(Quarter &q) {
    MeshBuilder &m = q.m;
    // Long walls: inside the eaves, buttressed between the tall windows.
    for (int side : {-1, 1}) {
        double xo = side < 0 ? HALL_X0 : HALL_X1;         // outer face
        double xi = xo - side * WALL;                     // inner face
        q.solid({std::min(xo, xi), PLAZA, -HALL_Z - 0.6}, {std::max(xo, xi), EAVE, HALL_Z + 0.6}, STONE);
        for (int k = 0; k < 11; ++k) {
            double z = -80 + 16.0 * k;
            // Tall arched windows, glass on both faces.
            for (double x : {xo + side * 0.02, xi - side * 0.02}) {
                double out = x == xo + side * 0.02 ? side : -side;
                q.face_x(z - 2.6, z + 2.6, 10, 27, x, out, GLASS);
                q.triangle_facing({x, 27, z - 2.6}, {x, 27, z + 2.6}, {x, 29.5, z}, {out, 0, 0}, GLASS);
            }
            q.face_x(z - 2.9, z + 2.9, 9.6, 10, xo + side * 0.03, side, WHITE);  // sill
        }
        for (int k = 0; k < 12; ++k) {
            double z = -88 + 16.0 * k;
            double x0 = side < 0 ? xo - 2.2 : xo, x1 = side < 0 ? xo : xo + 2.2;
            q.solid({x0, PLAZA, z - 1.1}, {x1, 33, z + 1.1}, STONE_DARK);
            q.block({x0 - 0.2, 33, z - 1.3}, {x1 + 0.2, 34, z + 1.3}, STONE);
            // Banners inside between the windows.
            if (k > 0 && k < 11) q.face_x(z - 1.2, z + 1.2, 13, 25, xi - side * 0.03, -side, ACCENTS[k % 5]);
        }
        // A cornice along the eave.
        q.block({std::min(xo, xi) - 0.6, EAVE - 1.2, -HALL_Z - 1.2}, {std::max(xo, xi) + 0.6, EAVE, HALL_Z + 1.2}, STONE_DARK);
    }

    // Gables: columns between the roof's breakpoints, the doorway cut out.
    const double xs[] = {-292, -279, -264, -250, -246, -240, -234, -230, -216, -201, -188};
    for (int end : {-1, 1}) {
        double zo = end * (HALL_Z + 0.6), zi = end * (HALL_Z - 0.6);
        for (std::size_t i = 0; i + 1 < std::size(xs); ++i) {
            double xa = xs[i], xb = xs[i + 1];
            bool door = xa >= HALL_AXIS - DOOR_HALF && xb <= HALL_AXIS + DOOR_HALF;
            double bottom = door ? DOOR_TOP : PLAZA;
            double ha = roof_height(xa), hb = roof_height(xb);
            for (auto [z, out] : {std::pair{zo, double(end)}, std::pair{zi, double(-end)}})
                m.quad_facing({xa, bottom, z}, {xb, bottom, z}, {xb, hb, z}, {xa, ha, z}, {0, 0, out}, STONE);
            q.collide({xa, bottom, std::min(zo, zi)}, {xb, std::min(ha, hb), std::max(zo, zi)});
        }
        // Doorway reveals, lintel and a carved frame.
        double lo = std::min(zo, zi), hi = std::max(zo, zi);
        q.face_x(lo, hi, PLAZA, DOOR_TOP, HALL_AXIS - DOOR_HALF, 1, STONE_DARK);
        q.face_x(lo, hi, PLAZA, DOOR_TOP, HALL_AXIS + DOOR_HALF, -1, STONE_DARK);
        m.quad_facing({HALL_AXIS - DOOR_HALF, DOOR_TOP, lo}, {HALL_AXIS + DOOR_HALF, DOOR_TOP, lo},
                      {HALL_AXIS + DOOR_HALF, DOOR_TOP, hi}, {HALL_AXIS - DOOR_HALF, DOOR_TOP, hi}, {0, -1, 0}, STONE_DARK);
        double zf = end > 0 ? hi : lo - 0.4, zb = end > 0 ? hi + 0.4 : lo;
        q.block({HALL_AXIS - DOOR_HALF - 1.2, PLAZA, zf}, {HALL_AXIS - DOOR_HALF, DOOR_TOP + 1.5, zb}, WHITE);
        q.block({HALL_AXIS + DOOR_HALF, PLAZA, zf}, {HALL_AXIS + DOOR_HALF + 1.2, DOOR_TOP + 1.5, zb}, WHITE);
        q.block({HALL_AXIS - DOOR_HALF - 1.2, DOOR_TOP, zf}, {HALL_AXIS + DOOR_HALF + 1.2, DOOR_TOP + 1.5, zb}, WHITE);
        // Rose window over the door, on both faces.
        for (auto [z, out] : {std::pair{zo + end * 0.03, double(end)}, std::pair{zi - end * 0.03, double(-end)}}) {
            V3 c{HALL_AXIS, 34, z};
            for (int j = 0; j < 16; ++j) {
                double a0 = 2 * PI * j / 16, a1 = 2 * PI * (j + 1) / 16;
                V3 p0 = c + V3{cosine(a0) * 7, sine(a0) * 7, 0}, p1 = c + V3{cosine(a1) * 7, sine(a1) * 7, 0};
                Colour glass = j % 2 ? GLASS_LIT : ACCENTS[(j / 2) % 5];
                if (dot(cross(p0 - c, p1 - c), V3{0, 0, out}) > 0) m.triangle(c, p0, p1, glass);
                else m.triangle(c, p1, p0, glass);
            }
        }
        // Portico: four columns and a pediment before the door.
        double zc = end * (HALL_Z + 4.6);
        for (double x : {-252.0, -246.5, -233.5, -228.0}) q.column({x, PLAZA, zc}, 0.8, 16.25, STONE);
        double pz0 = std::min(end * (HALL_Z + 0.6), end * (HALL_Z + 6.0)), pz1 = std::max(end * (HALL_Z + 0.6), end * (HALL_Z + 6.0));
        q.block({-254, 16, pz0}, {-226, 18, pz1}, STONE);
        V3 l0{-254, 18, pz0}, r0{-226, 18, pz0}, t0{-240, 23, pz0}, l1{-254, 18, pz1}, r1{-226, 18, pz1}, t1{-240, 23, pz1};
        m.quad_facing(l0, l1, t1, t0, {-5, 14, 0}, SLATE);
        m.quad_facing(r0, t0, t1, r1, {5, 14, 0}, SLATE);
        if (end > 0) m.triangle_two_sided(l1, r1, t1, STONE, STONE);
        else m.triangle_two_sided(l0, r0, t0, STONE, STONE);
    }

    // The roof as drawn: slate above the collision surface, timber below it,
    // with ribs along the vault.
    for (double k : {-1.0, 1.0})
        for (std::size_t i = 0; i + 1 < std::size(ROOF); ++i) {
            const RoofPoint a = ROOF[i], b = ROOF[i + 1];
            double xa = HALL_AXIS + k * a.offset, xb = HALL_AXIS + k * b.offset;
            V3 top_a{xa, a.height + 0.7, 0}, top_b{xb, b.height + 0.7, 0};
            // Outward: away from the ridge, upwards.
            V3 n{k * (b.height - a.height), a.offset - b.offset, 0};
            m.quad_facing({top_a.x, top_a.y, -HALL_Z - 1.4}, {top_b.x, top_b.y, -HALL_Z - 1.4},
                          {top_b.x, top_b.y, HALL_Z + 1.4}, {top_a.x, top_a.y, HALL_Z + 1.4}, n, SLATE);
            m.quad_facing({xa, a.height - 0.05, -HALL_Z + 0.6}, {xb, b.height - 0.05, -HALL_Z + 0.6},
                          {xb, b.height - 0.05, HALL_Z - 0.6}, {xa, a.height - 0.05, HALL_Z - 0.6}, n * -1.0, TIMBER);
            for (double z : {-HALL_Z - 1.4, HALL_Z + 1.4})
                m.quad_facing({xa, a.height - 0.05, z}, {xb, b.height - 0.05, z}, {top_b.x, top_b.y, z},
                              {top_a.x, top_a.y, z}, {0, 0, z}, TIMBER_DARK);
            for (int r = 1; r <= 10; ++r) {
                double z = -88 + 16.0 * r;
                std::array<V3, 8> k8;
                for (int c = 0; c < 8; ++c) {
                    bool at_b = (c & 1) != 0;
                    double x = at_b ? xb : xa, h = at_b ? b.height : a.height;
                    double y = (c & 2) ? h - 0.06 : h - 1.3;
                    double zz = (c & 4) ? z + 0.45 : z - 0.45;
                    k8[c] = {x, y, zz};
                }
                if (xa > xb) {
                    for (int c = 0; c < 8; c += 2) std::swap(k8[c], k8[c + 1]);
                }
                m.hexahedron(k8, TIMBER_DARK, false);
            }
        }
    // Ridge cap.
    q.block({HALL_AXIS - 0.6, 61.5, -HALL_Z - 1.5}, {HALL_AXIS + 0.6, 62.2, HALL_Z + 1.5}, SLATE);

    // Floor: stone squares and a carpet down the nave.
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 18; ++j) {
            double x0 = -290 + 10.0 * i, z0 = -90 + 10.0 * j;
            q.floor(x0, x0 + 10, z0, z0 + 10, PLAZA + 0.02, (i + j) % 2 ? FLOOR_A : FLOOR_B);
        }
    q.floor(HALL_AXIS - 3, HALL_AXIS + 3, -71, HALL_Z - 0.6, PLAZA + 0.04, CARPET);
    // Colonnades carrying architraves.
    for (double x : {-266.0, -214.0}) {
        for (int k = 0; k < 11; ++k) q.column({x, PLAZA, -80 + 16.0 * k}, 1.1, 30.25, STONE, 12);
        q.block({x - 1.3, 30, -86}, {x + 1.3, 32, 86}, STONE_DARK);
    }
    // Dais at the south end with a seat of honour.
    q.solid({-262, PLAZA, -88}, {-218, 1.25, -74}, STONE_DARK);
    q.solid({-258, PLAZA, -74}, {-222, 0.5, -71}, STONE);
    q.floor(-260, -220, -87, -75, 1.26, CARPET);
    q.solid({-241.2, 1.25, -86}, {-238.8, 2.0, -83.6}, BRONZE);
    q.solid({-241.2, 2.0, -86}, {-238.8, 4.6, -85.5}, BRONZE);
    // Benches in rows either side of the aisle.
    for (int row = 0; row < 34; ++row) {
        double z = -60 + 4.0 * row;
        for (auto [x0, x1] : {std::pair{-262.0, -245.0}, std::pair{-235.0, -218.0}}) {
            q.solid({x0, PLAZA, z}, {x1, 0.2, z + 0.5}, TIMBER);
            q.block({x0, 0.2, z + 0.45}, {x1, 0.95, z + 0.6}, TIMBER_DARK);
        }
    }
}

// --- shops ----------------------------------------------------------------------------

// One shop: `front` is the z of its street face, `dir` +1 when it faces +z.
void shop(Quarter &q, double x0, double x1, double front, double dir, double floor_y) {
    MeshBuilder &m = q.m;
    Rng &rng = q.rng;
    const double depth = rng.range(11, 15);
    const int storeys = rng.unit() < 0.55 ? 2 : 1;
    const double h = storeys == 2 ? rng.range(7.2, 8.4) : rng.range(4.6, 5.4);
    const Colour wall = WALLS[rng.next() % std::size(WALLS)];
    const Colour accent = ACCENTS[rng.next() % std::size(ACCENTS)];
    const double back = front - dir * depth;
    const double zlo = std::min(front, back), zhi = std::max(front, back);
    q.solid({x0, floor_y, zlo}, {x1, h, zhi}, wall);
    const double f = front + dir * 0.02;
    // Shopfront: a door and a display window, a sign band, an awning.
    const double door0 = x0 + 0.8 + (x1 - x0 - 3.2) * rng.unit();
    q.face_z(door0, door0 + 1.6, 0, 2.5, f, dir, TIMBER_DARK);
    if (door0 - (x0 + 0.6) > 0.6) q.face_z(x0 + 0.6, door0 - 0.3, 0.7, 3.0, f, dir, GLASS_LIT);
    if ((x1 - 0.6) - (door0 + 1.9) > 0.6) q.face_z(door0 + 1.9, x1 - 0.6, 0.7, 3.0, f, dir, GLASS_LIT);
    q.face_z(x0 + 0.3, x1 - 0.3, 3.45, 4.2, f, dir, accent);
    V3 a0{x0 + 0.2, 3.3, front}, a1{x1 - 0.2, 3.3, front};
    V3 b0{x0 + 0.2, 2.75, front + dir * 2.2}, b1{x1 - 0.2, 2.75, front + dir * 2.2};
    m.quad_two_sided(a0, a1, b1, b0, accent, shade(accent, 0.7));
    if (storeys == 2) {
        int windows = std::max(1, static_cast<int>((x1 - x0) / 3.2));
        double step = (x1 - x0) / windows;
        for (int k = 0; k < windows; ++k) {
            double cx = x0 + step * (k + 0.5);
            q.face_z(cx - 0.6, cx + 0.6, 5.0, 6.6, f, dir, GLASS);
            q.face_z(cx - 0.75, cx + 0.75, 4.85, 5.0, f + dir * 0.01, dir, WHITE);
        }
    }
    // Roof: a gable along the street or a flat top behind a parapet.
    const Colour roof = ROOFS[rng.next() % std::size(ROOFS)];
    if (rng.unit() < 0.6) {
        double ridge = h + rng.range(2.0, 3.2), zm = (front + back) / 2, o = 0.5;
        V3 f0{x0 - 0.2, h, front + dir * o}, f1{x1 + 0.2, h, front + dir * o};
        V3 r0{x0 - 0.2, ridge, zm}, r1{x1 + 0.2, ridge, zm};
        V3 k0{x0 - 0.2, h, back - dir * o}, k1{x1 + 0.2, h, back - dir * o};
        m.quad_facing(f0, f1, r1, r0, {0, 1, dir}, roof);
        m.quad_facing(k0, k1, r1, r0, {0, 1, -dir}, roof);
        for (double x : {x0, x1}) {
            V3 g0{x, h, front}, g1{x, h, back}, g2{x, ridge - 0.3, zm};
            m.triangle_two_sided(g0, g1, g2, wall, wall);
        }
    } else {
        q.block({x0, h, zlo}, {x1, h + 0.6, zhi}, shade(wall, 0.9));
        q.floor(x0 + 0.3, x1 - 0.3, zlo + 0.3, zhi - 0.3, h + 0.61, roof);
    }
}

// A row of shops of varied widths filling x0..x1.
void shop_row(Quarter &q, double x0, double x1, double front, double dir) {
    double x = x0;
    while (x1 - x > 9) {
        double w = std::min(q.rng.range(9, 16), x1 - x);
        if (x1 - (x + w) < 9) w = x1 - x;
        shop(q, x + 0.15, x + w - 0.15, front, dir, PLAZA);
        x += w;
    }
}

// A paved forecourt from the shop fronts to the street bed, flush with it.
void forecourt(Quarter &q, double x0, double x1, double z0, double z1) {
    q.block({x0, BASE, z0}, {x1, -0.01, z1}, PLINTH);
    q.floor(x0, x1, z0, z1, 0.0, PAVING);
    q.collide({x0, -3, z0}, {x1, 0, z1});
}

void shops(Quarter &q) {
    // South of the street, on the east square's north edge, either side of
    // the walk at x 322..338.
    forecourt(q, 172, 322, 121, 135);
    forecourt(q, 338, 488, 121, 135);
    shop_row(q, 176, 320, 121, 1);
    shop_row(q, 340, 486, 121, 1);
    // North of the street, with passages opposite the hall's avenue and the
    // west walk.
    forecourt(q, -295, -60, 155, 173);
    forecourt(q, -60, 77, 155, 173);
    forecourt(q, 77, 175, 155, WREN_Z0);
    shop_row(q, -292, -252, 173, -1);
    shop_row(q, -228, -92, 173, -1);
    shop_row(q, -68, 72, 173, -1);
}

// --- squares -------------------------------------------------------------------------------

void town_hall(Quarter &q) {
    MeshBuilder &m = q.m;
    const double x0 = 290, x1 = 370, z0 = -118, z1 = -86, h = 14;
    q.solid({x0, PLAZA, z0}, {x1, h, z1}, STONE);
    q.block({x0 - 0.5, h, z0 - 0.5}, {x1 + 0.5, h + 1.0, z1 + 0.5}, STONE_DARK);
    q.floor(x0, x1, z0, z1, h + 1.01, SLATE);
    // Steps and a colonnade facing the square.
    q.solid({x0 + 10, PLAZA, z1}, {x1 - 10, 0.25, z1 + 6}, STONE_DARK);
    for (int k = 0; k < 8; ++k) q.column({x0 + 14 + k * (52.0 / 7), 0.25, z1 + 3.5}, 0.7, h - 0.25, WHITE);
    q.block({x0 + 12, h - 1.2, z1}, {x1 - 12, h, z1 + 5}, STONE);
    V3 l{x0 + 12, h, z1 + 5}, r{x1 - 12, h, z1 + 5}, t{330, h + 4, z1 + 5};
    m.triangle_two_sided(l, r, t, WHITE, WHITE);
    m.quad_facing(l, t, V3{330, h + 4, z1}, V3{x0 + 12, h, z1}, {-1, 3, 0}, SLATE);
    m.quad_facing(r, V3{x1 - 12, h, z1}, V3{330, h + 4, z1}, t, {1, 3, 0}, SLATE);
    for (int k = 0; k < 9; ++k) {
        double x = x0 + 5 + k * 8.75;
        if (x > 305 && x < 355) continue;
        q.face_z(x - 1.2, x + 1.2, 3, 10, z1 + 0.02, 1, GLASS);
    }
    q.face_z(326, 334, 0, 5, z1 + 0.02, 1, TIMBER_DARK);
    // Clock tower over the middle.
    q.solid({325, h, -107}, {335, 32, -97}, STONE);
    q.block({324.5, 32, -107.5}, {335.5, 33, -96.5}, STONE_DARK);
    V3 apex{330, 41, -102};
    V3 c[4] = {{324.5, 33, -107.5}, {335.5, 33, -107.5}, {335.5, 33, -96.5}, {324.5, 33, -96.5}};
    for (int k = 0; k < 4; ++k) {
        V3 a = c[k], b = c[(k + 1) % 4];
        V3 out = (a + b) * 0.5 - V3{330, 33, -102};
        if (dot(cross(b - a, apex - a), out) > 0) m.triangle(a, b, apex, SLATE);
        else m.triangle(b, a, apex, SLATE);
    }
    // Clock faces on all four sides.
    for (int k = 0; k < 4; ++k) {
        V3 n = k == 0 ? V3{0, 0, 1} : k == 1 ? V3{0, 0, -1} : k == 2 ? V3{1, 0, 0} : V3{-1, 0, 0};
        V3 centre = V3{330, 28, -102} + n * 5.03;
        V3 u = k < 2 ? V3{1, 0, 0} : V3{0, 0, 1};
        for (int j = 0; j < 12; ++j) {
            double a0 = 2 * PI * j / 12, a1 = 2 * PI * (j + 1) / 12;
            V3 p0 = centre + u * (cosine(a0) * 2.6) + V3{0, sine(a0) * 2.6, 0};
            V3 p1 = centre + u * (cosine(a1) * 2.6) + V3{0, sine(a1) * 2.6, 0};
            if (dot(cross(p0 - centre, p1 - centre), n) > 0) m.triangle(centre, p0, p1, WHITE);
            else m.triangle(centre, p1, p0, WHITE);
        }
        V3 hand0 = centre + n * 0.02;
        m.quad_facing(hand0 + u * -0.08, hand0 + u * 0.08, hand0 + u * 0.08 + V3{0, 2.0, 0},
                      hand0 + u * -0.08 + V3{0, 2.0, 0}, n, IRON);
        m.quad_facing(hand0 + V3{0, -0.08, 0}, hand0 + u * 1.5 + V3{0, -0.08, 0}, hand0 + u * 1.5 + V3{0, 0.08, 0},
                      hand0 + V3{0, 0.08, 0}, n, IRON);
    }
}

void market_stall(Quarter &q, double x, double z, Colour cloth) {
    MeshBuilder &m = q.m;
    q.solid({x - 1.6, PLAZA, z - 0.6}, {x + 1.6, 0.9, z + 0.6}, TIMBER);
    for (double dx : {-1.5, 1.5})
        for (double dz : {-1.1, 1.1}) q.block({x + dx - 0.06, PLAZA, z + dz - 0.06}, {x + dx + 0.06, 2.4, z + dz + 0.06}, TIMBER_DARK);
    m.quad_two_sided({x - 1.8, 2.6, z - 1.4}, {x + 1.8, 2.6, z - 1.4}, {x + 1.8, 2.2, z + 1.4}, {x - 1.8, 2.2, z + 1.4}, cloth,
                     shade(cloth, 0.75));
}

void east_square(Quarter &q) {
    town_hall(q);
    q.fountain(330, 10, 9);
    for (int k = 0; k < 8; ++k) {
        double a = 2 * PI * k / 8;
        double x = 330 + cosine(a) * 13, z = 10 + sine(a) * 13;
        q.bench(x, z, std::abs(sine(a)) > 0.7);
    }
    for (double x = 200; x <= 460; x += 40)
        for (double z : {-60.0, 80.0}) q.planter(x, z);
    for (double z = -40; z <= 60; z += 50) {
        q.planter(190, z);
        q.planter(470, z);
    }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 6; ++c) market_stall(q, 210 + c * 7.0, -20 + r * 9.0, ACCENTS[(r * 6 + c) % 5]);
    for (double x = 180; x <= 480; x += 30) {
        q.lamp(x, PLAZA, -122);
        q.lamp(x, PLAZA, 100);
    }
}

void north_square(Quarter &q) {
    MeshBuilder &m = q.m;
    q.fountain(-80, 240, 8);
    q.solid({-81.2, 1.0, 238.8}, {-78.8, 2.0, 241.2}, STONE);
    // Guild hall on the north edge, facing the square.
    const double x0 = -232, x1 = -168, z0 = 266, z1 = 298, h = 12;
    q.solid({x0, PLAZA, z0}, {x1, h, z1}, WALLS[1]);
    V3 f0{x0 - 0.5, h, z0 - 0.5}, f1{x1 + 0.5, h, z0 - 0.5}, r0{x0 - 0.5, h + 7, 282}, r1{x1 + 0.5, h + 7, 282},
        b0{x0 - 0.5, h, z1 + 0.5}, b1{x1 + 0.5, h, z1 + 0.5};
    m.quad_facing(f0, f1, r1, r0, {0, 1, -1}, ROOFS[0]);
    m.quad_facing(b0, b1, r1, r0, {0, 1, 1}, ROOFS[0]);
    for (double x : {x0, x1}) m.triangle_two_sided({x, h, z0}, {x, h, z1}, {x, h + 6.8, 282}, WALLS[1], WALLS[1]);
    for (int k = 0; k < 8; ++k) {
        double x = x0 + 4 + k * 8;
        q.face_z(x - 1, x + 1, 2.5, 8, z0 - 0.02, -1, GLASS);
    }
    q.face_z(-203, -197, 0, 4.5, z0 - 0.02, -1, TIMBER_DARK);
    for (double x = -280; x <= 60; x += 25) {
        q.planter(x, 205);
        if (x < x0 - 4 || x > x1 + 4) q.planter(x, 290);
    }
    for (int k = 0; k < 6; ++k) {
        double a = 2 * PI * k / 6 + 0.3;
        q.bench(-80 + cosine(a) * 12, 240 + sine(a) * 12, std::abs(sine(a)) > 0.7);
    }
    for (int c = 0; c < 8; ++c) market_stall(q, -40 + c * 7.0, 262, ACCENTS[(c + 2) % 5]);
    for (double x = -280; x <= 60; x += 40) q.lamp(x, PLAZA, 226);
}

// --- the Wren terrace --------------------------------------------------------------------

void wren(Quarter &q) {
    MeshBuilder &m = q.m;
    q.block({WREN_X0, BASE, WREN_Z0}, {WREN_X1, WREN_PAVING, WREN_Z1}, PLINTH);
    q.collide({WREN_X0, WREN_BOTTOM, WREN_Z0}, {WREN_X1, WREN_TOP, WREN_Z1});
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 5; ++j) {
            double x0 = WREN_X0 + 8.0 * i, z0 = WREN_Z0 + 8.8 * j;
            q.floor(x0, x0 + 8, z0, z0 + 8.8, WREN_PAVING + 0.005, (i + j) % 2 ? PAVING : shade(PAVING, 0.9));
        }
    // A coping band round the top of the retaining walls.
    for (auto [z, out] : {std::pair{WREN_Z0 - 0.02, -1.0}, std::pair{WREN_Z1 + 0.02, 1.0}})
        q.face_z(WREN_X0, WREN_X1, WREN_PAVING - 0.6, WREN_PAVING, z, out, STONE);
    for (auto [x, out] : {std::pair{WREN_X0 - 0.02, -1.0}, std::pair{WREN_X1 + 0.02, 1.0}})
        q.face_x(WREN_Z0, WREN_Z1, WREN_PAVING - 0.6, WREN_PAVING, x, out, STONE);
    // Balustrades on the west, north and south edges; the east edge stays open
    // for the road, and a stair climbs the south face.
    auto rail = [&](V3 lo, V3 hi) {
        q.block(lo, {hi.x, lo.y + 0.15, hi.z}, STONE);
        q.block({lo.x, hi.y - 0.15, lo.z}, hi, STONE);
        q.collide(lo, hi);
    };
    const double y0 = WREN_TOP, y1 = WREN_TOP + 1.0;
    rail({WREN_X0, y0, WREN_Z0}, {WREN_X0 + 0.4, y1, WREN_Z1});
    // In two halves: the plan finds the terrace as the one wide solid
    // centred on x = 125, and a rail that long would read as a second one.
    rail({WREN_X0, y0, WREN_Z1 - 0.4}, {125, y1, WREN_Z1});
    rail({125, y0, WREN_Z1 - 0.4}, {WREN_X1, y1, WREN_Z1});
    rail({WREN_X0, y0, WREN_Z0}, {90, y1, WREN_Z0 + 0.4});
    rail({110, y0, WREN_Z0}, {WREN_X1 - 12, y1, WREN_Z0 + 0.4});
    for (double x = WREN_X0 + 2; x < WREN_X1 - 12; x += 2) {
        if (x > 89 && x < 111) continue;
        q.block({x - 0.1, y0 + 0.15, WREN_Z0 + 0.1}, {x + 0.1, y1 - 0.15, WREN_Z0 + 0.3}, WHITE);
    }
    for (double x = WREN_X0 + 2; x < WREN_X1; x += 2) q.block({x - 0.1, y0 + 0.15, WREN_Z1 - 0.3}, {x + 0.1, y1 - 0.15, WREN_Z1 - 0.1}, WHITE);
    for (double z = WREN_Z0 + 2; z < WREN_Z1; z += 2) q.block({WREN_X0 + 0.1, y0 + 0.15, z - 0.1}, {WREN_X0 + 0.3, y1 - 0.15, z + 0.1}, WHITE);
    const int steps = 25;
    for (int i = 0; i < steps; ++i) {
        double top = WREN_TOP * (i + 1) / steps;
        double z0 = 158 + 8.0 * i / steps;
        q.solid({90, 0, z0}, {110, top, WREN_Z0}, i % 2 ? STONE : STONE_DARK);
    }
    // The library on the west half, its portico facing the street.
    const double lx0 = 84, lx1 = 124, lz0 = 186, lz1 = 206, lh = WREN_TOP + 11;
    q.solid({lx0, WREN_TOP, lz0}, {lx1, lh, lz1}, WALLS[2]);
    q.block({lx0 - 0.5, lh, lz0 - 0.5}, {lx1 + 0.5, lh + 0.8, lz1 + 0.5}, STONE);
    q.floor(lx0, lx1, lz0, lz1, lh + 0.81, SLATE);
    for (int k = 0; k < 6; ++k) q.column({lx0 + 4 + k * 6.4, WREN_TOP, lz0 - 3.5}, 0.6, 8.5, WHITE);
    q.block({lx0 + 2, WREN_TOP + 8.5, lz0 - 5}, {lx1 - 2, WREN_TOP + 9.8, lz0}, STONE);
    V3 l{lx0 + 2, WREN_TOP + 9.8, lz0 - 5}, r{lx1 - 2, WREN_TOP + 9.8, lz0 - 5}, t{104, WREN_TOP + 13, lz0 - 5};
    m.triangle_two_sided(l, r, t, WHITE, WHITE);
    m.quad_facing(l, t, {104, WREN_TOP + 13, lz0}, {lx0 + 2, WREN_TOP + 9.8, lz0}, {-1, 3, 0}, SLATE);
    m.quad_facing(r, {lx1 - 2, WREN_TOP + 9.8, lz0}, {104, WREN_TOP + 13, lz0}, t, {1, 3, 0}, SLATE);
    for (int k = 0; k < 5; ++k) q.face_z(lx0 + 5 + k * 7.5 - 1, lx0 + 5 + k * 7.5 + 1, WREN_TOP + 2, WREN_TOP + 7, lz0 - 0.02, -1, GLASS);
    q.face_z(102, 106, WREN_TOP, WREN_TOP + 3.5, lz0 - 0.03, -1, TIMBER_DARK);
    // Trees and lamps on the open half.
    for (double x : {134.0, 150.0})
        for (double z : {172.0, 204.0}) {
            q.solid({x - 1.4, WREN_TOP, z - 1.4}, {x + 1.4, WREN_TOP + 0.5, z + 1.4}, STONE_DARK);
            q.tree({x, WREN_TOP + 0.5, z});
        }
    q.lamp(128, WREN_TOP, 188);
}

// --- the street --------------------------------------------------------------------------

void street_lamps(Quarter &q) {
    for (double x = -298; x <= 482; x += 24) {
        q.lamp(x, 0.035, 136);
        // The road up to the Wren terrace leaves the street between x 180
        // and 232 on the north side.
        if (x < 180 || x > 232) q.lamp(x, 0.035, 154);
    }
    // Along the west walk from the staircase to the street.
    for (double z = -125; z <= 125; z += 25) {
        q.lamp(-109.2, 0, z);
        q.lamp(-90.8, 0, z);
    }
}

// --- writing -------------------------------------------------------------------------------

std::string check(const Quarter &q) {
    if (q.m.triangle_count() > 45000) return "civic mesh over its share of the venue budget: " + std::to_string(q.m.triangle_count());
    if (q.solids.size() > 4095) return "too many civic solids";
    int terraces = 0;
    for (const Box &b : q.solids) {
        V3 size = b.hi - b.lo, centre = (b.lo + b.hi) * 0.5;
        if (!(size.x > 0 && size.y > 0 && size.z > 0 && size.x <= 400 && size.y <= 400 && size.z <= 400))
            return "civic solid out of bounds";
        if (std::abs(centre.x - 125) < 0.1 && size.x > 90) {
            ++terraces;
            if (b.hi.y != WREN_TOP) return "the Wren terrace's top moved";
        }
    }
    if (terraces != 1) return "the plan needs exactly one Wren terrace";
    const auto &v = q.m.vertices();
    for (std::size_t i = 0; i < v.size(); i += 7)
        if (v[i] < -330 || v[i] > 500 || v[i + 2] < -140 || v[i + 2] > 305) return "civic geometry outside the quarter";
    return {};
}

}  // namespace

Outputs generate_civic() {
    Quarter q;
    hall(q);
    shops(q);
    east_square(q);
    north_square(q);
    wren(q);
    street_lamps(q);
    if (std::string why = check(q); !why.empty()) return std::unexpected(why);

    std::string text;
    text.reserve(12u << 20);
    json::JsonWriter w(text);
    w.begin_object();
    w.key("schema_version").u64(1);
    w.key("solids").begin_array();
    for (const Box &b : q.solids) {
        V3 c = (b.lo + b.hi) * 0.5, s = b.hi - b.lo;
        w.begin_object().key("center").begin_array().f64(c.x).f64(c.y).f64(c.z).end_array();
        w.key("size").begin_array().f64(s.x).f64(s.y).f64(s.z).end_array().end_object();
    }
    w.end_array();
    w.key("vertices").f32_records_short(q.m.vertices(), 7);
    w.end_object();
    text += '\n';
    return std::vector<Output>{{"Procedures/Assets/Town/civic.json", std::move(text), q.m.triangle_count()}};
}

}  // namespace vandrels::content
