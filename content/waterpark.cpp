// The waterpark: a raised platform whose deck is park-local y = 0, with a
// lazy river looping round a palm island in the west, a lap pool in the
// middle, a wave pool and a slide tower in the east, a kids' pool, a hot
// tub and the entrance plaza on the south edge where the approach walkway
// arrives at (0, 0, 43).
//
// Every water body is an axis-aligned box, so the deck, the basins and their
// walls come from one rectilinear grid cut at every box edge: each grid cell
// is either deck or water with a floor level, and a wall stands wherever two
// neighbouring cells have different levels. That keeps the render mesh and
// the collision watertight without any polygon clipping.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "generator.h"
#include "json/writer.h"

namespace vandrels::content {

namespace {

constexpr double WATER = -0.15;  // every surface: a hand's breadth below the deck
constexpr double BASE = -40.0;   // platform walls reach the ground on any terrain
constexpr Rect DECK{-124, 124, -66, 43};

struct Body {
    Rect r;
    double floor;
    int kind;  // index into the surface palette
};

enum Kind { POOL, KIDS, SPA, RIVER };

// Asset order matters: the visitors find their routes by pool index
// (2 the lap pool; 3 and 4 the lazy river's corner basins).
constexpr Body POOLS[] = {
    {{24, 72, -60, -28}, -2.2, POOL},     // 0 wave pool
    {{-28, -12, 4, 16}, -0.6, KIDS},      // 1 kids' pool
    {{-15, 15, -58, -44}, -2.0, POOL},    // 2 lap pool, 30 m by 14 m, seven lanes
    {{-113, -99, -57, -45}, -1.4, POOL},  // 3 river basin at the loop's north-west corner
    {{-51, -37, -15, -3}, -1.4, POOL},    // 4 river basin at the loop's south-east corner
    {{107, 117, -8, 4}, -1.8, POOL},      // 5 splash pool of the spiral slide
    {{82, 98, 14, 28}, -1.8, POOL},       // 6 splash pool of the twin racers
    {{12, 18, 0, 6}, -1.0, SPA},          // 7 hot tub
};

// The river's centre line runs along the rectangle that the drifting visitor
// swims: three metres in from the corner basins' outer corners.
constexpr double RIVER_X0 = -110, RIVER_X1 = -40, RIVER_Z0 = -54, RIVER_Z1 = -6;
constexpr double RIVER_HALF = 3.5, RIVER_FLOOR = -1.2;
constexpr Body REACHES[] = {
    {{RIVER_X0 - RIVER_HALF, RIVER_X1 + RIVER_HALF, RIVER_Z0 - RIVER_HALF, RIVER_Z0 + RIVER_HALF}, RIVER_FLOOR, RIVER},
    {{RIVER_X1 - RIVER_HALF, RIVER_X1 + RIVER_HALF, RIVER_Z0 - RIVER_HALF, RIVER_Z1 + RIVER_HALF}, RIVER_FLOOR, RIVER},
    {{RIVER_X0 - RIVER_HALF, RIVER_X1 + RIVER_HALF, RIVER_Z1 - RIVER_HALF, RIVER_Z1 + RIVER_HALF}, RIVER_FLOOR, RIVER},
    {{RIVER_X0 - RIVER_HALF, RIVER_X0 + RIVER_HALF, RIVER_Z0 - RIVER_HALF, RIVER_Z1 + RIVER_HALF}, RIVER_FLOOR, RIVER},
};

// The realm shaft rises outside the platform; nothing may stand near it.
constexpr double SHAFT_X = 44, SHAFT_Z = -108, SHAFT_CLEAR = 10;

// --- palette -----------------------------------------------------------------
const Colour SAND = rgb(0.86, 0.74, 0.58);
const Colour TERRACOTTA = rgb(0.78, 0.49, 0.36);
const Colour COPING = rgb(0.94, 0.92, 0.87);
const Colour TILE = rgb(0.78, 0.93, 0.96);
const Colour WALL_TILE = rgb(0.88, 0.96, 0.98);
const Colour RIVER_BED = rgb(0.56, 0.70, 0.70);
const Colour RIVER_WALL = rgb(0.66, 0.64, 0.58);
const Colour LANE = rgb(0.12, 0.22, 0.55);
const Colour FOAM = rgb(0.86, 0.95, 1.0);
const Colour SURFACE[] = {rgb(0.22, 0.60, 0.88), rgb(0.36, 0.76, 0.95), rgb(0.48, 0.80, 0.86), rgb(0.16, 0.52, 0.72)};
const Colour PLATFORM[] = {rgb(0.74, 0.52, 0.40), rgb(0.68, 0.47, 0.36)};
const Colour PLATFORM_BAND = rgb(0.88, 0.80, 0.66);
const Colour LAWN = rgb(0.36, 0.62, 0.27);
const Colour HEDGE = rgb(0.20, 0.45, 0.18);
const Colour TRUNK = rgb(0.55, 0.40, 0.26);
const Colour FROND = rgb(0.22, 0.55, 0.20);
const Colour FROND_UNDER = rgb(0.16, 0.42, 0.15);
const Colour STEEL = rgb(0.70, 0.72, 0.74);
const Colour GLASS = rgb(0.70, 0.86, 0.90);
const Colour WHITE = rgb(0.95, 0.95, 0.93);
const Colour CONCRETE = rgb(0.80, 0.78, 0.74);
const Colour TOWER[] = {rgb(0.16, 0.62, 0.66), rgb(0.94, 0.93, 0.88)};
const Colour ROOF = rgb(0.93, 0.45, 0.18);
const Colour ROOF_UNDER = rgb(0.85, 0.82, 0.76);
const Colour BRIGHT[] = {rgb(0.90, 0.16, 0.14), rgb(0.98, 0.80, 0.10), rgb(0.12, 0.42, 0.90),
                         rgb(0.15, 0.72, 0.30), rgb(0.96, 0.50, 0.10), rgb(0.95, 0.95, 0.95)};

// --- small geometry helpers ---------------------------------------------------

// Up-facing horizontal rectangle.
void floor_quad(MeshBuilder &m, Rect r, double y, Colour c) {
    m.quad({r.x0, y, r.z0}, {r.x0, y, r.z1}, {r.x1, y, r.z1}, {r.x1, y, r.z0}, c);
}
void floor_collision(MeshBuilder &m, Rect r, double y) {
    m.collide_quad({r.x0, y, r.z0}, {r.x0, y, r.z1}, {r.x1, y, r.z1}, {r.x1, y, r.z0});
}

// A vertical quad over the segment a..b (horizontal), from y0 to y1, facing
// `out`.
void wall(MeshBuilder &m, V3 a, V3 b, double y0, double y1, V3 out, Colour c, bool solid) {
    V3 p{a.x, y0, a.z}, q{b.x, y0, b.z}, r{b.x, y1, b.z}, s{a.x, y1, a.z};
    m.quad_facing(p, q, r, s, out, c);
    if (solid) {
        if (dot(cross(r - p, s - q), out) < 0) m.collide_quad(p, s, r, q);
        else m.collide_quad(p, q, r, s);
    }
}

// A beam from a to b (any slope), `w` wide sideways and `h` tall, resting on
// the segment.
void beam(MeshBuilder &m, V3 a, V3 b, double w, double h, Colour c, bool solid) {
    V3 dir = b - a;
    V3 side = unit(cross(V3{0, 1, 0}, V3{dir.x, 0, dir.z}));
    if (length(side) == 0) side = {1, 0, 0};
    std::array<V3, 8> k;
    for (int i = 0; i < 8; ++i) {
        V3 base = i & 4 ? b : a;
        k[i] = base + side * (i & 1 ? 0.5 * w : -0.5 * w) + V3{0, i & 2 ? h : 0.0, 0};
    }
    m.hexahedron(k, c, solid);
}

// A glass balustrade with a steel top rail and posts, along a..b (both at
// walking level; a sloped run follows the stair).
void balustrade(MeshBuilder &m, V3 a, V3 b, double h = 1.1) {
    double len = length(b - a);
    int posts = std::max(1, static_cast<int>(std::ceil(len / 2.5)));
    for (int i = 0; i <= posts; ++i) {
        V3 p = lerp(a, b, static_cast<double>(i) / posts);
        m.block({p.x - 0.05, p.y, p.z - 0.05}, {p.x + 0.05, p.y + h, p.z + 0.05}, STEEL);
    }
    V3 up{0, h - 0.08, 0}, lift{0, 0.08, 0};
    m.quad_two_sided(a + lift, b + lift, b + up, a + up, GLASS, GLASS);
    m.collide_quad(a, b, b + up, a + up);
    beam(m, a + up, b + up, 0.09, 0.08, STEEL, true);
}

// --- the deck grid -------------------------------------------------------------

struct Cell {
    bool water = false;
    double level = 0;  // floor of the water, or the deck
    int kind = 0;
};

// Which body holds a point, pools before reaches, and the deepest floor of
// all that hold it (a corner basin is deeper than the river it widens).
Cell classify(double x, double z) {
    Cell c;
    bool first = true;
    auto visit = [&](const Body &b) {
        if (!b.r.contains(x, z)) return;
        if (first) {
            c.kind = b.kind;
            c.level = b.floor;
            first = false;
        }
        c.water = true;
        c.level = std::min(c.level, b.floor);
    };
    for (const Body &b : POOLS) visit(b);
    for (const Body &b : REACHES) visit(b);
    return c;
}

// The promenade from the gate to the lap pool is cut out of the deck too, so
// that its tiles line up with its edges.
constexpr double PROMENADE_HALF = 4.0, PROMENADE_END = -42.0;

std::vector<double> cuts(double lo, double hi, bool along_x) {
    std::vector<double> v{lo, hi};
    if (along_x) v.insert(v.end(), {-PROMENADE_HALF, PROMENADE_HALF});
    else v.push_back(PROMENADE_END);
    auto add = [&](const Body &b) {
        v.push_back(along_x ? b.r.x0 : b.r.z0);
        v.push_back(along_x ? b.r.x1 : b.r.z1);
    };
    for (const Body &b : POOLS) add(b);
    for (const Body &b : REACHES) add(b);
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

// Warm tiles in 2.5 m squares, a terracotta promenade from the gate to the
// lap pool, each tile a slightly different shade.
Colour deck_tile(double x, double z, Rng &rng) {
    bool promenade = std::abs(x) < PROMENADE_HALF && z > PROMENADE_END;
    return shade(promenade ? TERRACOTTA : SAND, rng.range(0.94, 1.04));
}

void deck_and_water(MeshBuilder &m) {
    const std::vector<double> xs = cuts(DECK.x0, DECK.x1, true), zs = cuts(DECK.z0, DECK.z1, false);
    const std::size_t nx = xs.size() - 1, nz = zs.size() - 1;
    std::vector<Cell> cells(nx * nz);
    for (std::size_t j = 0; j < nz; ++j)
        for (std::size_t i = 0; i < nx; ++i)
            cells[j * nx + i] = classify(0.5 * (xs[i] + xs[i + 1]), 0.5 * (zs[j] + zs[j + 1]));
    auto at = [&](std::size_t i, std::size_t j) -> const Cell & { return cells[j * nx + i]; };
    auto same = [](const Cell &a, const Cell &b) { return a.water == b.water && a.level == b.level && a.kind == b.kind; };

    Rng rng(0x5EA5'1DE5ull);
    // Runs of equal cells along x: one collision quad each; the render
    // surface is tiled (deck) or left whole (water).
    for (std::size_t j = 0; j < nz; ++j) {
        std::size_t i = 0;
        while (i < nx) {
            std::size_t e = i + 1;
            while (e < nx && same(at(e, j), at(i, j))) ++e;
            const Cell &c = at(i, j);
            Rect r{xs[i], xs[e], zs[j], zs[j + 1]};
            if (!c.water) {
                int tx = std::max(1, static_cast<int>(std::ceil((r.x1 - r.x0) / 2.5 - 1e-9)));
                int tz = std::max(1, static_cast<int>(std::ceil((r.z1 - r.z0) / 2.5 - 1e-9)));
                for (int b = 0; b < tz; ++b)
                    for (int a = 0; a < tx; ++a) {
                        Rect t{r.x0 + (r.x1 - r.x0) * a / tx, r.x0 + (r.x1 - r.x0) * (a + 1) / tx,
                               r.z0 + (r.z1 - r.z0) * b / tz, r.z0 + (r.z1 - r.z0) * (b + 1) / tz};
                        floor_quad(m, t, 0, deck_tile(0.5 * (t.x0 + t.x1), 0.5 * (t.z0 + t.z1), rng));
                    }
                floor_collision(m, r, 0);
            } else {
                floor_quad(m, r, c.level, c.kind == RIVER ? RIVER_BED : TILE);
                floor_collision(m, r, c.level);
                floor_quad(m, r, WATER, SURFACE[c.kind]);
            }
            i = e;
        }
    }

    // Walls where neighbouring levels differ, facing the lower (water) side,
    // and a pale coping strip on the deck along every basin edge.
    auto edge = [&](const Cell &a, const Cell &b, V3 p, V3 q, V3 toward_b) {
        if (a.level == b.level) return;
        const Cell &low = a.level < b.level ? a : b;
        V3 out = a.level < b.level ? toward_b * -1.0 : toward_b;  // into the lower cell
        Colour c = low.kind == RIVER ? RIVER_WALL : WALL_TILE;
        wall(m, p, q, std::min(a.level, b.level), std::max(a.level, b.level), out, c, true);
        const Cell &high = a.level < b.level ? b : a;
        if (!high.water) {
            V3 inward = out * -0.45;  // onto the deck
            V3 lift{0, 0.02, 0};
            V3 s0{p.x, 0, p.z}, s1{q.x, 0, q.z};
            m.quad_facing(s0 + lift, s1 + lift, s1 + inward + lift, s0 + inward + lift, {0, 1, 0}, COPING);
        }
    };
    for (std::size_t j = 0; j < nz; ++j)
        for (std::size_t i = 0; i + 1 < nx; ++i)
            edge(at(i, j), at(i + 1, j), {xs[i + 1], 0, zs[j]}, {xs[i + 1], 0, zs[j + 1]}, {1, 0, 0});
    for (std::size_t j = 0; j + 1 < nz; ++j)
        for (std::size_t i = 0; i < nx; ++i)
            edge(at(i, j), at(i, j + 1), {xs[i], 0, zs[j + 1]}, {xs[i + 1], 0, zs[j + 1]}, {0, 0, 1});
}

// The platform's sides: panels of two shades under a pale band, down to the
// ground, closed underneath.
void platform(MeshBuilder &m) {
    struct Side {
        V3 a, b, out;
    };
    const Side sides[] = {
        {{DECK.x0, 0, DECK.z0}, {DECK.x1, 0, DECK.z0}, {0, 0, -1}},
        {{DECK.x1, 0, DECK.z0}, {DECK.x1, 0, DECK.z1}, {1, 0, 0}},
        {{DECK.x1, 0, DECK.z1}, {DECK.x0, 0, DECK.z1}, {0, 0, 1}},
        {{DECK.x0, 0, DECK.z1}, {DECK.x0, 0, DECK.z0}, {-1, 0, 0}},
    };
    for (const Side &s : sides) {
        double len = length(s.b - s.a);
        int panels = static_cast<int>(std::ceil(len / 6.0 - 1e-9));
        for (int k = 0; k < panels; ++k) {
            V3 p = lerp(s.a, s.b, static_cast<double>(k) / panels), q = lerp(s.a, s.b, static_cast<double>(k + 1) / panels);
            wall(m, p, q, BASE, -1.2, s.out, PLATFORM[k % 2], true);
            wall(m, p, q, -1.2, 0, s.out, PLATFORM_BAND, true);
        }
    }
    V3 a{DECK.x0, BASE, DECK.z0}, b{DECK.x1, BASE, DECK.z0}, c{DECK.x1, BASE, DECK.z1}, d{DECK.x0, BASE, DECK.z1};
    m.quad_facing(a, b, c, d, {0, -1, 0}, PLATFORM[1]);
    if (dot(cross(c - a, d - b), V3{0, -1, 0}) < 0) m.collide_quad(a, d, c, b);
    else m.collide_quad(a, b, c, d);
}

// --- water details -------------------------------------------------------------------

void pool_details(MeshBuilder &m) {
    const Rect lap = POOLS[2].r;
    const double fl = POOLS[2].floor;
    // Lane lines on the floor and floating lane ropes between the lanes.
    for (int k = 0; k < 7; ++k) {
        double zc = lap.z0 + 1.0 + 2.0 * k;
        floor_quad(m, {lap.x0 + 2, lap.x1 - 2, zc - 0.13, zc + 0.13}, fl + 0.01, LANE);
        floor_quad(m, {lap.x0 + 2, lap.x0 + 2.3, zc - 0.5, zc + 0.5}, fl + 0.01, LANE);
        floor_quad(m, {lap.x1 - 2.3, lap.x1 - 2, zc - 0.5, zc + 0.5}, fl + 0.01, LANE);
        // Starting blocks on the east end.
        m.block({lap.x1 + 0.15, 0, zc - 0.3}, {lap.x1 + 0.85, 0.7, zc + 0.3}, WHITE);
        m.block({lap.x1 + 0.15, 0.7, zc - 0.32}, {lap.x1 + 0.9, 0.76, zc + 0.32}, BRIGHT[2]);
    }
    for (int k = 1; k < 7; ++k) {
        double z = lap.z0 + 2.0 * k;
        for (int s = 0; s < 6; ++s) {
            double x0 = lap.x0 + (lap.x1 - lap.x0) * s / 6, x1 = lap.x0 + (lap.x1 - lap.x0) * (s + 1) / 6;
            V3 rope[] = {{x0, WATER + 0.03, z}, {x1, WATER + 0.03, z}};
            m.tube(rope, 0.06, 4, 1.0, s % 2 ? BRIGHT[0] : WHITE, WHITE, false);
        }
    }
    // Wave crests rolling across the wave pool towards its south beach.
    const Rect wave = POOLS[0].r;
    for (int k = 0; k < 4; ++k) {
        double z = wave.z0 + 7 + 7.5 * k;
        floor_quad(m, {wave.x0 + 0.5, wave.x1 - 0.5, z, z + 0.6 + 0.2 * k}, WATER + 0.01, FOAM);
    }
    // Wave machine house along the deep end.
    m.block({wave.x0 + 4, 0, DECK.z0 + 0.6}, {wave.x1 - 4, 3.2, wave.z0 - 1.2}, rgb(0.42, 0.58, 0.70));
    m.block({wave.x0 + 3.6, 3.2, DECK.z0 + 0.3}, {wave.x1 - 3.6, 3.5, wave.z0 - 0.9}, WHITE);
    for (int k = 0; k < 6; ++k) {
        double x = wave.x0 + 8 + k * 6.4;
        wall(m, {x, 0, wave.z0 - 1.19}, {x + 3.5, 0, wave.z0 - 1.19}, 0.6, 2.6, {0, 0, 1}, rgb(0.20, 0.30, 0.40),
             false);
    }
}

// --- greenery and furniture ------------------------------------------------------------

void palm(MeshBuilder &m, V3 at, Rng &rng) {
    double h = rng.range(6.0, 8.5), lean = rng.range(0.4, 1.4), dir = rng.range(0, 2 * PI);
    V3 sway{cosine(dir) * lean, 0, sine(dir) * lean};
    std::vector<V3> trunk;
    for (int i = 0; i <= 5; ++i) {
        double t = i / 5.0;
        trunk.push_back(at + V3{0, h * t, 0} + sway * (t * t));
    }
    m.tube(trunk, 0.2, 6, 1.0, TRUNK, TRUNK, false);
    m.collide_box(at + V3{0, 1.25, 0}, {0.45, 2.5, 0.45});
    V3 top = trunk.back();
    m.cylinder(top - V3{0, 0.3, 0}, 0.3, 0.15, 0.5, 6, shade(TRUNK, 0.8), true, false);
    int fronds = 7;
    double spin = rng.range(0, 2 * PI);
    for (int f = 0; f < fronds; ++f) {
        double a = spin + 2 * PI * f / fronds;
        V3 d{cosine(a), 0, sine(a)}, side{-d.z, 0, d.x};
        double reach = rng.range(2.8, 3.6);
        V3 mid = top + d * (reach * 0.5) + V3{0, 0.35, 0};
        V3 tip = top + d * reach + V3{0, -1.1, 0};
        Colour c = shade(FROND, rng.range(0.9, 1.1));
        m.quad_two_sided(top, mid + side * 0.45, tip, mid - side * 0.45, c, FROND_UNDER);
    }
}

void umbrella(MeshBuilder &m, V3 at, Colour c) {
    m.cylinder(at, 0.04, 0.04, 2.5, 4, STEEL, false, false);
    m.collide_box(at + V3{0, 1.25, 0}, {0.08, 2.5, 0.08});
    m.canopy(at + V3{0, 2.85, 0}, 1.7, 0.55, 8, c, mix(c, WHITE, 0.5));
}

void lounger(MeshBuilder &m, V3 at, double yaw, Colour cushion) {
    // Along the lounger's own z: foot end at -z, backrest at +z.
    auto place = [&](V3 local) { return at + yaw_rotate(local, yaw); };
    m.box(place({0, 0.18, -0.2}), {0.7, 0.36, 1.5}, WHITE, yaw, true);
    m.box(place({0, 0.4, -0.2}), {0.66, 0.08, 1.46}, cushion, yaw, false);
    std::array<V3, 8> k;
    for (int i = 0; i < 8; ++i) {
        double x = i & 1 ? 0.33 : -0.33;
        double up = i & 2 ? 0.08 : 0.0;
        // The backrest rises from the seat's head end at 40 degrees.
        double t = i & 4 ? 0.7 : 0.0;
        k[i] = place({x, 0.36 + up + t * 0.64, 0.55 + t * 0.54 - up * 0.6});
    }
    m.hexahedron(k, cushion, true);
}

void hedge(MeshBuilder &m, Rect r) {
    m.block({r.x0, 0, r.z0}, {r.x1, 1.1, r.z1}, HEDGE);
    m.block({r.x0 + 0.1, 1.1, r.z0 + 0.1}, {r.x1 - 0.1, 1.3, r.z1 - 0.1}, shade(HEDGE, 1.15), false);
}

// Grass in small squares of varying green, lifted clear of the deck tiles so
// that no depth buffer mixes the two at a distance.
void lawn(MeshBuilder &m, Rect r, Rng &rng) {
    int nx = std::max(1, static_cast<int>(std::ceil((r.x1 - r.x0) / 2.5))),
        nz = std::max(1, static_cast<int>(std::ceil((r.z1 - r.z0) / 2.5)));
    for (int b = 0; b < nz; ++b)
        for (int a = 0; a < nx; ++a)
            floor_quad(m,
                       {r.x0 + (r.x1 - r.x0) * a / nx, r.x0 + (r.x1 - r.x0) * (a + 1) / nx,
                        r.z0 + (r.z1 - r.z0) * b / nz, r.z0 + (r.z1 - r.z0) * (b + 1) / nz},
                       0.05, shade(LAWN, rng.range(0.9, 1.08)));
}

// A small pavilion: walls, a roof slab with an overhang and a coloured fascia.
void pavilion(MeshBuilder &m, Rect r, double h, Colour walls, Colour roof) {
    m.block({r.x0, 0, r.z0}, {r.x1, h, r.z1}, walls);
    m.block({r.x0 - 0.8, h, r.z0 - 0.8}, {r.x1 + 0.8, h + 0.35, r.z1 + 0.8}, roof);
    // Dark openings (doors and serving hatches) on the long sides.
    for (double x = r.x0 + 1.5; x + 1.5 <= r.x1 - 0.5; x += 3.5) {
        wall(m, {x, 0, r.z1 + 0.01}, {x + 1.6, 0, r.z1 + 0.01}, 0.0, 2.2, {0, 0, 1}, rgb(0.22, 0.2, 0.2), false);
        wall(m, {x, 0, r.z0 - 0.01}, {x + 1.6, 0, r.z0 - 0.01}, 0.9, 2.0, {0, 0, -1}, rgb(0.22, 0.2, 0.2), false);
    }
}

void lifeguard_chair(MeshBuilder &m, V3 at) {
    for (int i = 0; i < 4; ++i) {
        double dx = i & 1 ? 0.4 : -0.4, dz = i & 2 ? 0.4 : -0.4;
        m.block({at.x + dx - 0.05, 0, at.z + dz - 0.05}, {at.x + dx + 0.05, 2.2, at.z + dz + 0.05}, WHITE);
    }
    m.block({at.x - 0.5, 2.2, at.z - 0.5}, {at.x + 0.5, 2.3, at.z + 0.5}, BRIGHT[0]);
    m.block({at.x - 0.5, 2.3, at.z + 0.4}, {at.x + 0.5, 3.0, at.z + 0.5}, BRIGHT[0]);
    umbrella(m, at + V3{0, 0.6, 0}, BRIGHT[0]);
}

void bridge(MeshBuilder &m, bool along_z, double across, double a0, double a1, double a2, double a3, double h) {
    const double half = 2.0, thick = 0.3;
    auto pt = [&](double along, double side, double y) {
        return along_z ? V3{across + side, y, along} : V3{along, y, across + side};
    };
    auto slab = [&](double s0, double s1, double y0, double y1) {
        std::array<V3, 8> k;
        for (int i = 0; i < 8; ++i) {
            double along = i & 4 ? s1 : s0, y = i & 4 ? y1 : y0;
            double side = i & 1 ? half : -half;
            double top = i & 2 ? 0 : -thick;
            // Keep the module's corner order right-handed in both orientations.
            if (!along_z) side = -side;
            k[i] = pt(along, side, y + top);
        }
        m.hexahedron(k, rgb(0.62, 0.44, 0.30), true);
    };
    slab(a0, a1, 0, h);
    slab(a1, a2, h, h);
    slab(a2, a3, h, 0);
    for (double side : {-half, half}) {
        balustrade(m, pt(a0 + 0.5, side * 0.95, h * 0.5 / (a1 - a0)), pt(a1, side * 0.95, h));
        balustrade(m, pt(a1, side * 0.95, h), pt(a2, side * 0.95, h));
        balustrade(m, pt(a2, side * 0.95, h), pt(a3 - 0.5, side * 0.95, h * 0.5 / (a3 - a2)));
    }
}

// --- slides ---------------------------------------------------------------------

struct Slide {
    std::vector<V3> path;  // the rider's path
    std::size_t enclosed;  // points drawn as a closed tube, the rest as a trough
    int splash;            // pool index it ends in
    Colour colour;
};

// Tower: a deck at 15 m over a striped core, reached by a switchback stair.
constexpr double TOP = 15.0;
constexpr Rect TOWER_DECK{84, 96, -38, -22};
constexpr Rect TOWER_CORE{86, 94, -36, -24};
constexpr double RIDE_LIFT = 0.45;  // rider's centre above the trough bottom

std::vector<Slide> slides() {
    std::vector<Slide> out;
    // A red spiral: off the east edge, two and a quarter turns round a mast,
    // then a straight run south into splash pool 5.
    {
        const V3 c{105, 0, -23};
        const double r = 7, y_top = TOP + RIDE_LIFT, y_low = 1.3;
        const double turns = 2.25, th0 = 1.5 * PI, th1 = th0 + 2 * PI * turns;
        std::vector<V3> p;
        for (double x = TOWER_DECK.x1 - 0.5; x < c.x; x += 0.5) p.push_back({x, y_top, c.z - r});
        const int n = static_cast<int>(turns * 96);
        for (int i = 0; i <= n; ++i) {
            double t = static_cast<double>(i) / n, th = th0 + (th1 - th0) * t;
            p.push_back({c.x + r * cosine(th), y_top - 0.1 - (y_top - 0.1 - y_low) * t, c.z + r * sine(th)});
        }
        const std::size_t enclosed = p.size();
        const Rect pool = POOLS[5].r;
        const double z_edge = pool.z0, z_end = 0.5 * (pool.z0 + pool.z1) + 1;
        const int runout = static_cast<int>(std::lround((z_end - c.z) / 0.5));
        for (int i = 1; i <= runout; ++i) {
            double z = c.z + (z_end - c.z) * i / runout;
            double y = z < z_edge ? y_low + (RIDE_LIFT - y_low) * (z - c.z) / (z_edge - c.z)
                                  : RIDE_LIFT + (WATER - RIDE_LIFT) * (z - z_edge) / (z_end - z_edge);
            p.push_back({c.x + r, y, z});
        }
        p.back().y = WATER;
        out.push_back({thin_path(p, 0.05), enclosed, 5, BRIGHT[0]});
    }
    // Twin racers, yellow and blue: a steep first drop, two humps, a swerve,
    // side by side into splash pool 6.
    for (int lane = 0; lane < 2; ++lane) {
        const double x0 = lane == 0 ? 87.0 : 93.0;
        const Rect pool = POOLS[6].r;
        const double z0 = TOWER_DECK.z1 - 0.5, z_edge = pool.z0, z_end = pool.z1 - 3;
        // Height keys along z; eased between keys so crests and dips are flat.
        struct Key {
            double z, y;
        };
        const Key keys[] = {{z0, TOP + RIDE_LIFT}, {z0 + 2.0, TOP + RIDE_LIFT - 0.2}, {-8, 6.5},  {-3, 7.2},
                            {3, 3.6},            {7, 4.0},                         {z_edge, RIDE_LIFT},
                            {z_end, WATER}};
        std::vector<V3> p;
        const int n = static_cast<int>(std::lround((z_end - z0) / 0.4));
        for (int i = 0; i <= n; ++i) {
            double z = z0 + (z_end - z0) * i / n;
            std::size_t k = 0;
            while (k + 2 < std::size(keys) && z > keys[k + 1].z) ++k;
            double t = std::clamp((z - keys[k].z) / (keys[k + 1].z - keys[k].z), 0.0, 1.0);
            double e = t * t * (3 - 2 * t);
            double y = keys[k].y + (keys[k + 1].y - keys[k].y) * e;
            double swerve = 1.2 * sine(PI * std::clamp((z - z0) / (z_edge - z0), 0.0, 1.0) * 2.0);
            p.push_back({x0 + swerve, y, z});
        }
        p.back().y = WATER;
        out.push_back({thin_path(p, 0.05), 0, 6, BRIGHT[lane == 0 ? 1 : 2]});
    }
    return out;
}

bool over_water(double x, double z, double margin) {
    for (const Body &b : POOLS)
        if (Rect{b.r.x0 - margin, b.r.x1 + margin, b.r.z0 - margin, b.r.z1 + margin}.contains(x, z)) return true;
    for (const Body &b : REACHES)
        if (Rect{b.r.x0 - margin, b.r.x1 + margin, b.r.z0 - margin, b.r.z1 + margin}.contains(x, z)) return true;
    return false;
}

void draw_slides(MeshBuilder &m, const std::vector<Slide> &all) {
    const double radius = 0.8;
    for (const Slide &s : all) {
        // The trough is centred a little above the rider's path so that the
        // path runs along its bottom.
        std::vector<V3> centre;
        const Rect pool = POOLS[s.splash].r;
        for (const V3 &p : s.path) {
            centre.push_back(p + V3{0, radius - RIDE_LIFT, 0});
            if (pool.contains(p.x, p.z) && std::min({p.z - pool.z0, pool.z1 - p.z, p.x - pool.x0, pool.x1 - p.x}) > 0.8)
                break;
        }
        Colour inner = mix(s.colour, WHITE, 0.35);
        if (s.enclosed > 1) {
            std::size_t n = std::min(s.enclosed, centre.size());
            m.tube(std::span(centre).first(n), radius, 12, 1.0, s.colour, inner, true);
            if (n < centre.size()) m.tube(std::span(centre).subspan(n - 1), radius, 10, 0.6, s.colour, inner, true);
        } else {
            m.tube(centre, radius, 10, 0.6, s.colour, inner, true);
        }
    }
    // Supports: a column from the deck wherever the way down is clear of the
    // other runs and of water; the spiral hangs on arms from its mast.
    const V3 mast{105, 0, -23};
    m.cylinder(mast, 0.6, 0.5, TOP + 1.5, 10, STEEL, true, true);
    for (const Slide &s : all) {
        double since = 1e9;
        for (std::size_t i = 1; i < s.path.size(); ++i) {
            since += length(s.path[i] - s.path[i - 1]);
            if (since < 4.5) continue;
            const V3 p = s.path[i];
            const double bottom = p.y - RIDE_LIFT;
            if (bottom < 1.0 || TOWER_DECK.contains(p.x, p.z)) continue;
            double radial = root((p.x - mast.x) * (p.x - mast.x) + (p.z - mast.z) * (p.z - mast.z));
            if (&s == &all[0] && i < s.enclosed && radial < 7.5) {
                V3 d{(p.x - mast.x) / radial, 0, (p.z - mast.z) / radial};
                beam(m, V3{mast.x, bottom - 0.3, mast.z} + d * 0.5, V3{p.x, bottom - 0.3, p.z} - d * 0.3, 0.25, 0.25,
                     STEEL, true);
                since = 0;
                continue;
            }
            if (over_water(p.x, p.z, 0.4)) continue;
            bool clear = true;
            for (const Slide &o : all)
                for (const V3 &q : o.path)
                    if (q.y < p.y - 0.5 && std::abs(q.x - p.x) < 2.0 && std::abs(q.z - p.z) < 2.0) clear = false;
            if (!clear) continue;
            m.cylinder({p.x, 0, p.z}, 0.16, 0.16, bottom - 0.05, 6, STEEL, false, true);
            since = 0;
        }
    }
}

void tower(MeshBuilder &m) {
    // Striped core and the deck on top.
    for (int k = 0; k < 6; ++k)
        m.block({TOWER_CORE.x0, 2.5 * k, TOWER_CORE.z0}, {TOWER_CORE.x1, 2.5 * (k + 1) - (k == 5 ? 0.4 : 0), TOWER_CORE.z1},
                TOWER[k % 2]);
    m.block({TOWER_DECK.x0, TOP - 0.4, TOWER_DECK.z0}, {TOWER_DECK.x1, TOP, TOWER_DECK.z1}, SAND);
    // Railings, open where the stair arrives and where each slide starts.
    const double y = TOP;
    balustrade(m, {TOWER_DECK.x0, y, -35}, {TOWER_DECK.x0, y, TOWER_DECK.z1});
    balustrade(m, {TOWER_DECK.x0, y, TOWER_DECK.z0}, {TOWER_DECK.x1, y, TOWER_DECK.z0});
    balustrade(m, {TOWER_DECK.x1, y, TOWER_DECK.z0}, {TOWER_DECK.x1, y, -31.2});
    balustrade(m, {TOWER_DECK.x1, y, -28.8}, {TOWER_DECK.x1, y, TOWER_DECK.z1});
    balustrade(m, {TOWER_DECK.x0, y, TOWER_DECK.z1}, {85.6, y, TOWER_DECK.z1});
    balustrade(m, {88.4, y, TOWER_DECK.z1}, {91.6, y, TOWER_DECK.z1});
    balustrade(m, {94.4, y, TOWER_DECK.z1}, {TOWER_DECK.x1, y, TOWER_DECK.z1});
    // A sunshade roof on four posts.
    for (int i = 0; i < 4; ++i) {
        double x = i & 1 ? TOWER_DECK.x1 - 0.4 : TOWER_DECK.x0 + 0.4, z = i & 2 ? TOWER_DECK.z1 - 0.4 : TOWER_DECK.z0 + 0.4;
        m.cylinder({x, TOP, z}, 0.12, 0.12, 3.6, 6, WHITE, false, true);
    }
    m.canopy({90, TOP + 5.2, -30}, 9.2, 1.6, 12, ROOF, ROOF_UNDER);

    // Switchback stair on the west side: six flights of 2.5 m, landings at
    // both ends, two lanes side by side.
    const double lane_a0 = 81.1, lane_a1 = 84.0, lane_b0 = 78.2, lane_b1 = 81.1;
    const double zn = -35, zs = -25;  // flight ends; landings beyond them
    const int steps = 14;
    const double rise = 2.5 / steps, tread = (zs - zn) / steps;
    for (int f = 0; f < 6; ++f) {
        bool north_to_south = f % 2 == 0;
        double x0 = north_to_south ? lane_a0 : lane_b0, x1 = north_to_south ? lane_a1 : lane_b1;
        double base = 2.5 * f;
        for (int i = 0; i < steps; ++i) {
            double top = base + (i + 1) * rise;
            double za = north_to_south ? zn + i * tread : zs - (i + 1) * tread;
            m.block({x0 + 0.05, top - 0.2, za}, {x1 - 0.05, top, za + tread}, CONCRETE);
        }
        double z_from = north_to_south ? zn : zs, z_to = north_to_south ? zs : zn;
        V3 a_out{north_to_south ? lane_a1 - 0.06 : lane_b0 + 0.06, base, z_from};
        V3 b_out{a_out.x, base + 2.5, z_to};
        balustrade(m, a_out, b_out);
        V3 a_in{north_to_south ? lane_a0 + 0.06 : lane_b1 - 0.06, base, z_from};
        balustrade(m, a_in, {a_in.x, base + 2.5, z_to});
        beam(m, {x0 - 0.02, base - 0.35, z_from}, {x0 - 0.02, base + 2.5 - 0.35, z_to}, 0.1, 0.35, STEEL, false);
        beam(m, {x1 + 0.02, base - 0.35, z_from}, {x1 + 0.02, base + 2.5 - 0.35, z_to}, 0.1, 0.35, STEEL, false);
        // The landing this flight arrives at.
        double level = base + 2.5;
        Rect land = north_to_south ? Rect{lane_b0, lane_a1, zs, TOWER_DECK.z1} : Rect{lane_b0, lane_a1, TOWER_DECK.z0, zn};
        m.block({land.x0, level - 0.3, land.z0}, {land.x1, level, land.z1}, CONCRETE);
        double edge_z = north_to_south ? land.z1 : land.z0;
        balustrade(m, {land.x0, level, edge_z}, {land.x1, level, edge_z});
        balustrade(m, {land.x0, level, land.z0}, {land.x0, level, land.z1});
        if (f < 5) balustrade(m, {land.x1, level, land.z0}, {land.x1, level, land.z1});
    }
    for (double x : {lane_b0 - 0.1, lane_a1 + 0.1})
        for (double z : {TOWER_DECK.z0 - 0.1, TOWER_DECK.z1 + 0.1})
            m.cylinder({x, 0, z}, 0.14, 0.14, TOP, 6, STEEL, true, true);
}

// --- water features --------------------------------------------------------------

struct Jet {
    V3 start, end;
    double width;
    bool nozzle = true;  // a fitting of its own at the start (not the mushroom's rim)
};

std::vector<Jet> jets() {
    std::vector<Jet> out;
    // Kids' pool: a mushroom raining from its rim, and floor geysers.
    const Rect kids = POOLS[1].r;
    const V3 mush{0.5 * (kids.x0 + kids.x1), 0, 0.5 * (kids.z0 + kids.z1)};
    for (int k = 0; k < 10; ++k) {
        double a = 2 * PI * k / 10;
        V3 d{cosine(a), 0, sine(a)};
        out.push_back({mush + d * 1.9 + V3{0, 2.2, 0}, mush + d * 3.1 + V3{0, WATER, 0}, 0.05, false});
    }
    for (int k = 0; k < 6; ++k) {
        double x = kids.x0 + 2 + (k % 3) * 6, z = k < 3 ? kids.z0 + 2 : kids.z1 - 2;
        out.push_back({{x, POOLS[1].floor + 0.1, z}, {x, 1.8, z}, 0.08});
    }
    // Plaza fountain: a tall centre jet and a ring of arcs towards it.
    const V3 fountain{0, 0.45, 32};
    out.push_back({fountain, fountain + V3{0, 4.5, 0}, 0.25});
    for (int k = 0; k < 8; ++k) {
        double a = 2 * PI * (k + 0.5) / 8;
        V3 d{cosine(a), 0, sine(a)};
        out.push_back({fountain + d * 2.6, fountain + d * 1.0 + V3{0, 1.8, 0}, 0.06});
    }
    // Lazy river: arcs from the outer banks, two per reach.
    const double half = RIVER_HALF;
    const V3 banks[][2] = {
        {{-90, 0.35, RIVER_Z0 - half - 0.3}, {-90, WATER, RIVER_Z0}},
        {{-60, 0.35, RIVER_Z0 - half - 0.3}, {-60, WATER, RIVER_Z0}},
        {{RIVER_X1 + half + 0.3, 0.35, -42}, {RIVER_X1, WATER, -42}},
        {{RIVER_X1 + half + 0.3, 0.35, -22}, {RIVER_X1, WATER, -22}},
        {{-95, 0.35, RIVER_Z1 + half + 0.3}, {-95, WATER, RIVER_Z1}},
        {{-60, 0.35, RIVER_Z1 + half + 0.3}, {-60, WATER, RIVER_Z1}},
        {{RIVER_X0 - half - 0.3, 0.35, -36}, {RIVER_X0, WATER, -36}},
        {{RIVER_X0 - half - 0.3, 0.35, -20}, {RIVER_X0, WATER, -20}},
    };
    for (const auto &b : banks) out.push_back({b[0], b[1], 0.12});
    // Hot tub bubblers.
    const Rect tub = POOLS[7].r;
    for (int k = 0; k < 4; ++k) {
        double x = k & 1 ? tub.x1 - 1.2 : tub.x0 + 1.2, z = k & 2 ? tub.z1 - 1.2 : tub.z0 + 1.2;
        out.push_back({{x, POOLS[7].floor + 0.2, z}, {x, WATER + 0.35, z}, 0.3});
    }
    // Water cannons on the splash pools' decks.
    for (int p : {5, 6}) {
        const Rect r = POOLS[p].r;
        out.push_back({{r.x0 - 0.6, 0.9, r.z1 - 2}, {r.x0 + 3, WATER, r.z1 - 3}, 0.1});
        out.push_back({{r.x1 + 0.6, 0.9, r.z1 - 2}, {r.x1 - 3, WATER, r.z1 - 3}, 0.1});
    }
    return out;
}

void jet_fixtures(MeshBuilder &m, const std::vector<Jet> &all) {
    for (const Jet &j : all) {
        if (!j.nozzle) continue;
        double floor_y = j.start.y > 0.2 ? 0.0 : j.start.y - 0.12;
        double h = std::max(0.12, j.start.y - floor_y);
        m.cylinder({j.start.x, floor_y, j.start.z}, 0.09, 0.06, h, 6, STEEL, true, false);
    }
}

void kids_pool(MeshBuilder &m) {
    const Rect kids = POOLS[1].r;
    const V3 c{0.5 * (kids.x0 + kids.x1), POOLS[1].floor, 0.5 * (kids.z0 + kids.z1)};
    m.cylinder(c, 0.35, 0.3, 2.2 - c.y, 8, WHITE, false, true);
    m.canopy({c.x, 2.85, c.z}, 2.0, 0.65, 12, BRIGHT[0], BRIGHT[5]);
    // Spotty floor paint.
    Rng rng(0xC1D5ull);
    for (int k = 0; k < 14; ++k) {
        double x = rng.range(kids.x0 + 1, kids.x1 - 1), z = rng.range(kids.z0 + 1, kids.z1 - 1), s = rng.range(0.3, 0.6);
        floor_quad(m, {x - s, x + s, z - s, z + s}, POOLS[1].floor + 0.01, BRIGHT[k % 4]);
    }
}

void plaza(MeshBuilder &m) {
    // Gate: two pillars either side of the walkway and a lintel with a sign.
    for (double s : {-1.0, 1.0}) {
        m.block({s * 6.2 - 0.7, 0, 41.4}, {s * 6.2 + 0.7, 6.0, 42.8}, TERRACOTTA);
        m.block({s * 6.2 - 0.85, 6.0, 41.25}, {s * 6.2 + 0.85, 6.3, 42.95}, WHITE);
        // Ticket kiosks.
        pavilion(m, {s > 0 ? 9.0 : -14.0, s > 0 ? 14.0 : -9.0, 36.5, 40.5}, 3.0, WHITE, BRIGHT[s > 0 ? 2 : 0]);
    }
    m.block({-6.9, 5.0, 41.6}, {6.9, 6.0, 42.6}, TERRACOTTA);
    V3 a{-5.0, 6.1, 42.1}, b{5.0, 6.1, 42.1};
    m.quad_two_sided(a, b, b + V3{0, 1.4, 0}, a + V3{0, 1.4, 0}, BRIGHT[2], BRIGHT[2]);
    for (int k = 0; k < 5; ++k) {
        double x = -4.4 + 2.0 * k;
        V3 p{x, 6.35, 42.15}, q{x + 1.2, 6.35, 42.15};
        m.quad_facing(p, q, q + V3{0, 0.9, 0}, p + V3{0, 0.9, 0}, {0, 0, 1}, BRIGHT[k % 5 == 2 ? 5 : k % 2 ? 1 : 4]);
    }
    // Round fountain basin with its own still water.
    const V3 f{0, 0, 32};
    m.cylinder(f, 3.6, 3.6, 0.5, 24, COPING, false, true);
    for (int j = 0; j < 24; ++j) {
        double a0 = 2 * PI * j / 24, a1 = 2 * PI * (j + 1) / 24;
        V3 o0{cosine(a0), 0, sine(a0)}, o1{cosine(a1), 0, sine(a1)};
        V3 lift{0, 0.5, 0};
        m.quad_facing(f + o0 * 3.25 + lift, f + o1 * 3.25 + lift, f + o1 * 3.6 + lift, f + o0 * 3.6 + lift, {0, 1, 0},
                      WHITE);
        wall(m, f + o0 * 3.25, f + o1 * 3.25, 0.35, 0.5, (o0 + o1) * -1.0, COPING, true);
        m.triangle(f + V3{0, 0.35, 0}, f + o1 * 3.25 + V3{0, 0.35, 0}, f + o0 * 3.25 + V3{0, 0.35, 0}, SURFACE[1]);
    }
    // Changing rooms to the west, café to the east with a sunny terrace.
    pavilion(m, {-42, -26, 26, 36}, 4.0, rgb(0.96, 0.90, 0.78), BRIGHT[2]);
    pavilion(m, {26, 40, 27, 35}, 4.0, rgb(0.98, 0.88, 0.72), BRIGHT[4]);
    for (int k = 0; k < 6; ++k) {
        V3 at{24.0 + 4.5 * (k % 3), 0, 18.5 + 4.0 * (k / 3)};
        umbrella(m, at, BRIGHT[k % 4]);
        m.cylinder(at, 0.5, 0.5, 0.75, 8, WHITE, true, true);
    }
}

void furniture(MeshBuilder &m) {
    Rng rng(0xBEAC4ull);
    // Beach of the wave pool.
    for (int k = 0; k < 9; ++k) {
        double x = 28.0 + 5.0 * k;
        umbrella(m, {x + 2.5, 0, -23.2}, BRIGHT[k % 5]);
        lounger(m, {x + 1.6, 0, -24.5}, 180, BRIGHT[(k + 2) % 4]);
        lounger(m, {x + 3.4, 0, -24.5}, 180, BRIGHT[(k + 3) % 4]);
    }
    // Along the lap pool.
    for (int k = 0; k < 5; ++k) {
        double x = -12.0 + 6.0 * k;
        if (std::abs(x) < 5) continue;
        umbrella(m, {x, 0, -38.5}, BRIGHT[(k + 1) % 5]);
        lounger(m, {x - 0.9, 0, -39.5}, 180, WHITE);
        lounger(m, {x + 0.9, 0, -39.5}, 180, WHITE);
    }
    // On the island and the east lawn.
    const V3 island[] = {{-90, 0, -38}, {-84, 0, -38}, {-66, 0, -22}, {-60, 0, -22}, {-88, 0, -20}};
    for (std::size_t k = 0; k < std::size(island); ++k) {
        umbrella(m, island[k] + V3{0, 0.03, 1.8}, BRIGHT[k % 5]);
        lounger(m, island[k] + V3{-0.6, 0.03, 0}, 0, BRIGHT[(k + 1) % 4]);
        lounger(m, island[k] + V3{0.6, 0.03, 0}, 0, BRIGHT[(k + 2) % 4]);
    }
    for (int k = 0; k < 8; ++k) {
        V3 at{52.0 + 6.0 * (k % 4), 0.03, 10.0 + 12.0 * (k / 4)};
        lounger(m, at, rng.range(-20, 20), BRIGHT[k % 4]);
        umbrella(m, at + V3{1.5, 0, 1.5}, BRIGHT[(k + 1) % 5]);
    }
    // Around the hot tub: a few loungers facing it.
    const Rect tub = POOLS[7].r;
    lounger(m, {tub.x1 + 2.0, 0, 0.5 * (tub.z0 + tub.z1)}, 90, WHITE);
    lounger(m, {tub.x0 - 2.0, 0, 0.5 * (tub.z0 + tub.z1)}, -90, WHITE);
    lifeguard_chair(m, {0, 0, -42.2});
    lifeguard_chair(m, {48, 0, -26.2});
    lifeguard_chair(m, {-75, 0, -60.5});
    // Snack hut on the island.
    pavilion(m, {-80, -72, -34, -28}, 3.2, rgb(0.90, 0.78, 0.55), BRIGHT[1]);
}

void greenery(MeshBuilder &m) {
    Rng rng(0x9A1Bull);
    for (const Rect &r : {Rect{-97, -46, -48, -17}, Rect{-104, -97, -43, -12}, Rect{-97, -53, -17, -12},
                          Rect{-116, -46, 18, 38}, Rect{48, 76, 4, 36}, Rect{100, 120, 10, 38}})
        lawn(m, r, rng);
    const V3 palms[] = {
        // island
        {-100, 0.03, -30}, {-95, 0.03, -44}, {-92, 0.03, -26}, {-85, 0.03, -46}, {-70, 0.03, -44},
        {-64, 0.03, -36}, {-56, 0.03, -44}, {-52, 0.03, -26}, {-78, 0.03, -20}, {-70, 0.03, -14},
        {-100, 0.03, -16},
        // plaza and entrance
        {-17.5, 0, 37.5}, {17.5, 0, 37.5}, {-8, 0, 26}, {8, 0, 26}, {-18, 0, 30}, {18, 0, 30},
        // west lawn
        {-112, 0.03, 22}, {-104, 0.03, 34}, {-96, 0.03, 24}, {-86, 0.03, 32}, {-76, 0.03, 22}, {-66, 0.03, 34},
        {-56, 0.03, 24},
        // around the kids' pool and the hot tub
        {-31, 0, 8}, {-31, 0, 14}, {-9, 0, 18}, {21, 0, 9}, {9, 0, 8},
        // east lawn and the slide area
        {50, 0.03, 6}, {74, 0.03, 6}, {62, 0.03, 20}, {50, 0.03, 34}, {74, 0.03, 34}, {102, 0.03, 12},
        {116, 0.03, 14}, {110, 0.03, 36}, {103, 0.03, 26}, {117, 0.03, 28},
        // the wave pool's corners and the north walk
        {20, 0, -60}, {76, 0, -60}, {20, 0, -26}, {76, 0, -20}, {-30, 0, -60}, {-24, 0, -40},
        {28, 0, -4}, {40, 0, -8}, {66, 0, -6}, {-6, 0, -60}, {6, 0, -60},
    };
    for (const V3 &p : palms) palm(m, p, rng);
    // Hedges inside the fence, broken for paths.
    hedge(m, {DECK.x0 + 0.8, DECK.x0 + 1.8, DECK.z0 + 2, -10});
    hedge(m, {DECK.x0 + 0.8, DECK.x0 + 1.8, 2, DECK.z1 - 2});
    hedge(m, {DECK.x1 - 1.8, DECK.x1 - 0.8, 8, DECK.z1 - 2});
    hedge(m, {DECK.x1 - 1.8, DECK.x1 - 0.8, DECK.z0 + 2, -44});
    hedge(m, {DECK.x0 + 4, -20, DECK.z0 + 0.8, DECK.z0 + 1.8});
    hedge(m, {76, DECK.x1 - 4, DECK.z0 + 0.8, DECK.z0 + 1.8});
    hedge(m, {DECK.x0 + 4, -46, DECK.z1 - 1.8, DECK.z1 - 0.8});
    hedge(m, {46, DECK.x1 - 4, DECK.z1 - 1.8, DECK.z1 - 0.8});
}

// The fence along the deck's edge, open only for the entrance.
void fence(MeshBuilder &m) {
    const double in = 0.3;
    const double x0 = DECK.x0 + in, x1 = DECK.x1 - in, z0 = DECK.z0 + in, z1 = DECK.z1 - in;
    balustrade(m, {x0, 0, z0}, {x1, 0, z0});
    balustrade(m, {x1, 0, z0}, {x1, 0, z1});
    balustrade(m, {x1, 0, z1}, {7.0, 0, z1});
    balustrade(m, {-7.0, 0, z1}, {x0, 0, z1});
    balustrade(m, {x0, 0, z1}, {x0, 0, z0});
}

// --- writing --------------------------------------------------------------------

void vec(json::JsonWriter &w, V3 v) { w.begin_array().f64(v.x).f64(v.y).f64(v.z).end_array(); }

// What the module and the visitors rely on, checked before anything is
// written so that a careless edit fails the build instead of the park.
std::string check(const MeshBuilder &m, const std::vector<Slide> &rides, const std::vector<Jet> &features) {
    if (m.triangle_count() > 100000) return "waterpark mesh over its share of the venue budget";
    if (m.collision_count() > 110000) return "waterpark collision over its bound";
    if (features.size() > 256) return "too many waterpark jets";
    for (const Jet &j : features)
        if (!(j.width >= 0.02 && j.width <= 1)) return "waterpark jet width";
    if (rides.size() < 2 || rides.size() > 4) return "waterpark ride count";
    for (const Slide &s : rides) {
        if (s.path.size() < 2 || s.path.size() > 2048) return "waterpark ride length";
        for (std::size_t i = 1; i < s.path.size(); ++i)
            if (length(s.path[i] - s.path[i - 1]) < 1e-6) return "waterpark ride has repeated points";
        const Rect pool = POOLS[s.splash].r;
        if (!pool.contains(s.path.back().x, s.path.back().z) || s.path.back().y != WATER)
            return "waterpark ride does not end in its splash pool";
    }
    const auto &b = m.bounds();
    if (b.lo.x < DECK.x0 || b.hi.x > DECK.x1 || b.lo.z < DECK.z0 || b.hi.z > DECK.z1)
        return "waterpark geometry outside its platform: " + std::to_string(b.lo.x) + " " + std::to_string(b.hi.x) + " " +
               std::to_string(b.lo.z) + " " + std::to_string(b.hi.z);
    const auto &v = m.vertices();
    for (std::size_t i = 0; i < v.size(); i += 7) {
        double dx = v[i] - SHAFT_X, dz = v[i + 2] - SHAFT_Z;
        if (dx * dx + dz * dz < SHAFT_CLEAR * SHAFT_CLEAR) return "waterpark geometry near the realm shaft";
    }
    const auto &c = m.collision();
    for (std::size_t i = 0; i < c.size(); i += 9) {
        V3 p{c[i], c[i + 1], c[i + 2]}, q{c[i + 3], c[i + 4], c[i + 5]}, r{c[i + 6], c[i + 7], c[i + 8]};
        if (length(cross(q - p, r - p)) < 1e-6) return "waterpark collision has a degenerate triangle";
    }
    return {};
}

}  // namespace

Outputs generate_waterpark() {
    MeshBuilder m;
    deck_and_water(m);
    platform(m);
    pool_details(m);
    kids_pool(m);
    plaza(m);
    greenery(m);
    furniture(m);
    fence(m);
    bridge(m, true, -75, -15.5, -10.5, -1.5, 3.5, 1.4);
    bridge(m, false, -32, -49.5, -44.5, -35.5, -30.5, 1.4);
    tower(m);
    const std::vector<Slide> rides = slides();
    draw_slides(m, rides);
    const std::vector<Jet> features = jets();
    jet_fixtures(m, features);

    if (std::string why = check(m, rides, features); !why.empty()) return std::unexpected(why);

    std::string text;
    text.reserve(24u << 20);
    json::JsonWriter w(text);
    w.begin_object();
    w.key("collision").f64_records(m.collision(), 9);
    w.key("lazy_river").begin_array();
    for (const Body &r : REACHES) {
        w.begin_array();
        vec(w, {r.r.x0, r.floor, r.r.z0});
        vec(w, {r.r.x1, WATER, r.r.z1});
        w.end_array();
    }
    w.end_array();
    w.key("pools").begin_array();
    for (const Body &p : POOLS) {
        w.begin_object().key("max");
        vec(w, {p.r.x1, WATER, p.r.z1});
        w.key("min");
        vec(w, {p.r.x0, p.floor, p.r.z0});
        w.end_object();
    }
    w.end_array();
    w.key("rides").begin_array();
    for (const Slide &s : rides) {
        w.begin_object().key("points").begin_array();
        for (const V3 &p : s.path) vec(w, p);
        w.end_array().end_object();
    }
    w.end_array();
    w.key("schema_version").u64(1);
    w.key("vertices").f32_records_short(m.vertices(), 7);
    w.key("water_features").begin_array();
    for (const Jet &j : features) {
        w.begin_object().key("end");
        vec(w, j.end);
        w.key("start");
        vec(w, j.start);
        w.key("width").f64(j.width);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    text += '\n';
    std::size_t triangles = m.triangle_count();
    return std::vector<Output>{{"Procedures/Assets/Waterpark/waterpark.json", std::move(text), triangles}};
}

}  // namespace vandrels::content
