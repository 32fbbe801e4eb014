// The town block: a paved terrace east of the park approach, its deck at
// town-local y = 0, with retaining walls reaching down to any terrain. The
// staircase from the walkway arrives at the west edge, (-50, 0, 0), through a
// gate; a lane leads east between two gardens to the square with its
// fountain and market stalls. Two rows of houses face the square's streets
// from the north and the south, and a block of shops closes it to the east.
//
// Town-local coordinates: the module places (0, 0, 0) at the anchor
// (125, terrace, -125), so the deck spans theatre x 75 to 180 and z -175 to
// -75, the area whose ground sets the terrace height.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "generator.h"
#include "json/writer.h"

namespace vandrels::content {

namespace {

constexpr Rect DECK{-50, 55, -50, 50};
constexpr double BASE = -40;  // retaining walls reach the ground on any terrain
constexpr double LANE = 3;    // the lane and the gate are 6 m wide; the stair is 5 m
constexpr Rect SQUARE{-10, 22, -16, 16};
constexpr double FOUNTAIN_X = 6, FOUNTAIN_Z = 0;
constexpr double ROW_FRONT = 20;  // house fronts at z = ±20
constexpr double SHOP_FRONT = 30;  // shop fronts at x = 30

// --- palette -----------------------------------------------------------------
const Colour COBBLE = rgb(0.58, 0.55, 0.50);
const Colour FLAG = rgb(0.74, 0.70, 0.62);
const Colour BRICK_PAVING = rgb(0.66, 0.44, 0.34);
const Colour LAWN = rgb(0.33, 0.55, 0.24);
const Colour EARTH = rgb(0.42, 0.33, 0.24);
const Colour STONE = rgb(0.56, 0.52, 0.46);
const Colour COPING = rgb(0.78, 0.75, 0.68);
const Colour PLASTER[] = {rgb(0.93, 0.88, 0.76), rgb(0.90, 0.78, 0.62), rgb(0.82, 0.86, 0.80),
                          rgb(0.94, 0.84, 0.80), rgb(0.80, 0.84, 0.90), rgb(0.96, 0.93, 0.86)};
const Colour ROOF[] = {rgb(0.64, 0.28, 0.20), rgb(0.36, 0.38, 0.44), rgb(0.55, 0.34, 0.24), rgb(0.46, 0.24, 0.20)};
const Colour ROOF_UNDER = rgb(0.45, 0.36, 0.28);
const Colour TRIM = rgb(0.96, 0.95, 0.92);
const Colour GLASS = rgb(0.24, 0.34, 0.46);
const Colour LIT_GLASS = rgb(0.62, 0.58, 0.40);
const Colour DOOR[] = {rgb(0.36, 0.22, 0.14), rgb(0.16, 0.30, 0.26), rgb(0.42, 0.14, 0.14), rgb(0.18, 0.22, 0.38)};
const Colour SHUTTER[] = {rgb(0.22, 0.40, 0.30), rgb(0.30, 0.36, 0.52), rgb(0.52, 0.26, 0.20)};
const Colour AWNING[] = {rgb(0.80, 0.22, 0.18), rgb(0.20, 0.46, 0.30), rgb(0.86, 0.66, 0.20), rgb(0.24, 0.40, 0.66)};
const Colour CHIMNEY = rgb(0.50, 0.32, 0.26);
const Colour BARK = rgb(0.38, 0.27, 0.18);
const Colour LEAVES[] = {rgb(0.22, 0.44, 0.18), rgb(0.28, 0.50, 0.20), rgb(0.18, 0.38, 0.20)};
const Colour WATER = rgb(0.30, 0.56, 0.70);
const Colour IRON = rgb(0.16, 0.17, 0.18);
const Colour LAMP = rgb(1.0, 0.92, 0.66);
const Colour WOOD = rgb(0.54, 0.38, 0.24);
const Colour HEDGE = rgb(0.20, 0.38, 0.16);

// --- solids -------------------------------------------------------------------

struct Box {
    V3 center, size;
};

// What the module collides with besides the mesh: axis-aligned boxes.
class Solids {
public:
    void add(V3 lo, V3 hi) { boxes_.push_back({(lo + hi) * 0.5, hi - lo}); }
    const std::vector<Box> &boxes() const { return boxes_; }

private:
    std::vector<Box> boxes_;
};

// --- small geometry helpers -----------------------------------------------------

// A triangle whose front faces `outward`.
void triangle_facing(MeshBuilder &m, V3 a, V3 b, V3 c, V3 outward, Colour colour) {
    if (dot(cross(b - a, c - a), outward) < 0) m.triangle(a, c, b, colour);
    else m.triangle(a, b, c, colour);
}

// Up-facing rectangle at height y.
void floor_quad(MeshBuilder &m, Rect r, double y, Colour c) {
    m.quad_facing({r.x0, y, r.z0}, {r.x1, y, r.z0}, {r.x1, y, r.z1}, {r.x0, y, r.z1}, {0, 1, 0}, c);
}

// A house's own frame: its front faces -z, its width runs along x, centred on
// x = 0, its depth from z = 0 back to z = depth. Quarter turns keep every
// corner exact, so solids stay axis-aligned and on the grid.
struct Frame {
    V3 origin;
    int turns = 0;  // quarter turns of yaw: 0 faces -z, 1 faces -x, 2 faces +z

    V3 at(V3 p) const {
        switch (turns & 3) {
            case 1: return origin + V3{p.z, p.y, -p.x};
            case 2: return origin + V3{-p.x, p.y, -p.z};
            case 3: return origin + V3{-p.z, p.y, p.x};
            default: return origin + p;
        }
    }
    V3 dir(V3 d) const { return at(d) - origin; }

    void quad(MeshBuilder &m, V3 a, V3 b, V3 c, V3 d, V3 outward, Colour colour) const {
        m.quad_facing(at(a), at(b), at(c), at(d), dir(outward), colour);
    }
    void block(MeshBuilder &m, V3 lo, V3 hi, Colour colour) const {
        V3 p = at(lo), q = at(hi);
        m.block({std::min(p.x, q.x), std::min(p.y, q.y), std::min(p.z, q.z)},
                {std::max(p.x, q.x), std::max(p.y, q.y), std::max(p.z, q.z)}, colour, false);
    }
    void solid(Solids &s, V3 lo, V3 hi) const {
        V3 p = at(lo), q = at(hi);
        s.add({std::min(p.x, q.x), std::min(p.y, q.y), std::min(p.z, q.z)},
              {std::max(p.x, q.x), std::max(p.y, q.y), std::max(p.z, q.z)});
    }
};

// A window on a wall of the frame: the wall plane z = face (front at 0, back
// at depth), facing `out` (-z or +z); a trim frame, the glass, a sill and
// optionally shutters.
void window(MeshBuilder &m, const Frame &f, double x, double y0, double y1, double face, double out, Colour glass,
            const Colour *shutter) {
    const double hw = 0.5, z1 = face + out * 0.03, z2 = face + out * 0.05;
    const V3 o{0, 0, out};
    f.quad(m, {x - hw - 0.1, y0 - 0.1, z1}, {x + hw + 0.1, y0 - 0.1, z1}, {x + hw + 0.1, y1 + 0.1, z1},
           {x - hw - 0.1, y1 + 0.1, z1}, o, TRIM);
    f.quad(m, {x - hw, y0, z2}, {x + hw, y0, z2}, {x + hw, y1, z2}, {x - hw, y1, z2}, o, glass);
    // The sill: its top and its front.
    const double zs = face + out * 0.18;
    f.quad(m, {x - hw - 0.15, y0 - 0.1, z1}, {x + hw + 0.15, y0 - 0.1, z1}, {x + hw + 0.15, y0 - 0.1, zs},
           {x - hw - 0.15, y0 - 0.1, zs}, {0, 1, 0}, TRIM);
    f.quad(m, {x - hw - 0.15, y0 - 0.2, zs}, {x + hw + 0.15, y0 - 0.2, zs}, {x + hw + 0.15, y0 - 0.1, zs},
           {x - hw - 0.15, y0 - 0.1, zs}, o, TRIM);
    if (shutter) {
        for (double side : {-1.0, 1.0}) {
            const double a = x + side * (hw + 0.12), b = x + side * (hw + 0.62);
            f.quad(m, {std::min(a, b), y0 - 0.05, z2}, {std::max(a, b), y0 - 0.05, z2}, {std::max(a, b), y1 + 0.05, z2},
                   {std::min(a, b), y1 + 0.05, z2}, o, *shutter);
        }
    }
}

struct House {
    double width, depth, wall, ridge;  // ridge: rise of the roof above the walls
    Colour plaster, roof, door;
    const Colour *shutter;  // null: none
    bool shop;               // a shop front with an awning on the ground floor
    const Colour *awning;
};

void house(MeshBuilder &m, Solids &solids, const Frame &f, const House &h, Rng &rng) {
    const double x0 = -h.width / 2, x1 = h.width / 2, d = h.depth, top = h.wall;
    // Walls: the four sides of the body, and a stone plinth.
    f.block(m, {x0, 0, 0}, {x1, top, d}, h.plaster);
    f.block(m, {x0 - 0.05, 0, -0.05}, {x1 + 0.05, 0.5, d + 0.05}, STONE);
    f.solid(solids, {x0, 0, 0}, {x1, top + h.ridge, d});
    // A cornice under the eaves.
    f.block(m, {x0 - 0.12, top - 0.3, -0.12}, {x1 + 0.12, top, d + 0.12}, TRIM);

    // The gabled roof, ridge along the width, overhanging 0.5 m all round;
    // both sides drawn so that the eaves show from below.
    const double o = 0.5, zc = d / 2, ry = top + h.ridge;
    const V3 fe0{x0 - o, top - 0.12, -o}, fe1{x1 + o, top - 0.12, -o}, r0{x0 - o, ry, zc}, r1{x1 + o, ry, zc};
    const V3 be0{x0 - o, top - 0.12, d + o}, be1{x1 + o, top - 0.12, d + o};
    f.quad(m, fe0, fe1, r1, r0, {0, 1, -1}, h.roof);
    f.quad(m, fe0, fe1, r1, r0, {0, -1, 1}, ROOF_UNDER);
    f.quad(m, be0, be1, r1, r0, {0, 1, 1}, h.roof);
    f.quad(m, be0, be1, r1, r0, {0, -1, -1}, ROOF_UNDER);
    // The gables close the roof space over the side walls.
    for (double side : {-1.0, 1.0}) {
        const double x = side < 0 ? x0 : x1;
        triangle_facing(m, f.at({x, top, 0}), f.at({x, top, d}), f.at({x, ry - 0.1, zc}), f.dir({side, 0, 0}), h.plaster);
    }
    // The ridge cap.
    f.block(m, {x0 - o, ry - 0.05, zc - 0.12}, {x1 + o, ry + 0.1, zc + 0.12}, shade(h.roof, 0.8));

    // A chimney through the back slope.
    const double cx = x0 + h.width * rng.range(0.2, 0.8);
    f.block(m, {cx - 0.4, top, zc + 0.6}, {cx + 0.4, ry + 1.0, zc + 1.4}, CHIMNEY);
    f.block(m, {cx - 0.5, ry + 1.0, zc + 0.5}, {cx + 0.5, ry + 1.15, zc + 1.5}, shade(CHIMNEY, 0.8));

    // Windows: columns every 2.4 m or so, floors every 2.9 m.
    const int columns = std::max(2, static_cast<int>(h.width / 2.4));
    const double pitch = h.width / columns;
    const int floors = top >= 8.4 ? 3 : top >= 5.6 ? 2 : 1;
    const int door_column = columns / 2;
    for (int fl = 0; fl < floors; ++fl) {
        const double y0 = 1.0 + 2.9 * fl, y1 = y0 + 1.4;
        for (int c = 0; c < columns; ++c) {
            const double x = x0 + pitch * (c + 0.5);
            const Colour glass = rng.unit() < 0.25 ? LIT_GLASS : GLASS;
            // The front: on the ground floor the door, or the shop window.
            if (fl == 0 && (c == door_column || h.shop)) continue;
            window(m, f, x, y0, y1, 0, -1, glass, h.shutter);
        }
        for (int c = 0; c < columns; ++c) window(m, f, x0 + pitch * (c + 0.5), y0, y1, d, 1, GLASS, nullptr);
    }

    const double dx = x0 + pitch * (door_column + 0.5);
    const V3 front{0, 0, -1};
    if (h.shop) {
        // A glazed shop front across the ground floor, the door in it, and a
        // striped awning over the pavement.
        f.quad(m, {x0 + 0.4, 0.5, -0.04}, {x1 - 0.4, 0.5, -0.04}, {x1 - 0.4, 2.7, -0.04}, {x0 + 0.4, 2.7, -0.04}, front,
               TRIM);
        f.quad(m, {x0 + 0.5, 0.6, -0.06}, {x1 - 0.5, 0.6, -0.06}, {x1 - 0.5, 2.6, -0.06}, {x0 + 0.5, 2.6, -0.06}, front,
               LIT_GLASS);
        f.quad(m, {dx - 0.6, 0, -0.08}, {dx + 0.6, 0, -0.08}, {dx + 0.6, 2.3, -0.08}, {dx - 0.6, 2.3, -0.08}, front, h.door);
        const int stripes = std::max(3, static_cast<int>(h.width / 0.8));
        for (int s = 0; s < stripes; ++s) {
            const double a = x0 + 0.3 + (h.width - 0.6) * s / stripes, b = x0 + 0.3 + (h.width - 0.6) * (s + 1) / stripes;
            const Colour c = s % 2 ? TRIM : *h.awning;
            f.quad(m, {a, 3.1, -0.05}, {b, 3.1, -0.05}, {b, 2.5, -1.6}, {a, 2.5, -1.6}, {0, 1, -0.4}, c);
            f.quad(m, {a, 3.1, -0.05}, {b, 3.1, -0.05}, {b, 2.5, -1.6}, {a, 2.5, -1.6}, {0, -1, 0.4}, shade(c, 0.75));
            f.quad(m, {a, 2.5, -1.6}, {b, 2.5, -1.6}, {b, 2.2, -1.6}, {a, 2.2, -1.6}, front, c);
        }
        // A sign board over the awning.
        f.block(m, {x0 + 1.0, 3.3, -0.15}, {x1 - 1.0, 3.9, -0.02}, shade(*h.awning, 0.7));
    } else {
        // The door in a trim surround, and its step.
        f.quad(m, {dx - 0.75, 0.5, -0.03}, {dx + 0.75, 0.5, -0.03}, {dx + 0.75, 2.55, -0.03}, {dx - 0.75, 2.55, -0.03},
               front, TRIM);
        f.quad(m, {dx - 0.6, 0.5, -0.05}, {dx + 0.6, 0.5, -0.05}, {dx + 0.6, 2.4, -0.05}, {dx - 0.6, 2.4, -0.05}, front,
               h.door);
        f.block(m, {dx - 0.9, 0, -0.6}, {dx + 0.9, 0.25, -0.05}, STONE);
        // A lamp by the door.
        f.block(m, {dx + 0.95, 2.1, -0.25}, {dx + 1.15, 2.4, -0.05}, LAMP);
    }
}

// A round tree: a trunk and a crown of three stacked frustums.
void tree(MeshBuilder &m, Solids &solids, V3 base, Rng &rng) {
    const double height = rng.range(3.0, 4.2), r = rng.range(1.6, 2.4);
    const Colour leaves = shade(LEAVES[rng.next() % 3], rng.range(0.9, 1.08));
    m.cylinder(base, 0.22, 0.16, height, 6, BARK, false, false);
    const V3 c = base + V3{0, height - 0.5, 0};
    m.cylinder(c, r * 0.55, r, r * 0.6, 9, shade(leaves, 0.85), false, false);
    m.cylinder(c + V3{0, r * 0.6, 0}, r, r * 0.8, r * 0.6, 9, leaves, false, false);
    m.cylinder(c + V3{0, r * 1.2, 0}, r * 0.8, 0, r * 0.9, 9, shade(leaves, 1.08), false, false);
    // The underside of the crown.
    for (int j = 0; j < 9; ++j) {
        const double a0 = 2 * PI * j / 9, a1 = 2 * PI * (j + 1) / 9;
        triangle_facing(m, c, c + V3{cosine(a0), 0, sine(a0)} * (r * 0.55), c + V3{cosine(a1), 0, sine(a1)} * (r * 0.55),
                        {0, -1, 0}, shade(leaves, 0.7));
    }
    solids.add(base + V3{-0.25, 0, -0.25}, base + V3{0.25, height, 0.25});
}

// A lamp post: a slim iron post with a lantern.
void lamp_post(MeshBuilder &m, Solids &solids, V3 base) {
    m.cylinder(base, 0.09, 0.06, 3.6, 6, IRON, false, false);
    m.block(base + V3{-0.22, 3.6, -0.22}, base + V3{0.22, 4.1, 0.22}, LAMP, false);
    m.block(base + V3{-0.28, 4.1, -0.28}, base + V3{0.28, 4.2, 0.28}, IRON, false);
    solids.add(base + V3{-0.1, 0, -0.1}, base + V3{0.1, 4.2, 0.1});
}

// A bench along x (or z), seat, back and two feet.
void bench(MeshBuilder &m, V3 c, bool along_x, bool back_to_plus) {
    const double l = 0.9, s = along_x ? 1 : 0, t = 1 - s;
    auto block = [&](double a0, double a1, double y0, double y1, double b0, double b1, Colour col) {
        V3 lo = c + V3{s * a0 + t * b0, y0, t * a0 + s * b0}, hi = c + V3{s * a1 + t * b1, y1, t * a1 + s * b1};
        m.block({std::min(lo.x, hi.x), lo.y, std::min(lo.z, hi.z)}, {std::max(lo.x, hi.x), hi.y, std::max(lo.z, hi.z)},
                col, false);
    };
    const double back = back_to_plus ? 1 : -1;
    block(-l, l, 0.42, 0.48, -0.22, 0.22, WOOD);
    block(-l, l, 0.5, 0.9, back * 0.2, back * 0.26, WOOD);
    for (double e : {-l + 0.1, l - 0.1}) block(e - 0.05, e + 0.05, 0, 0.42, -0.2, 0.2, IRON);
}

// --- the terrace ------------------------------------------------------------------

// What a deck cell is paved with.
Colour paving(double x, double z, Rng &rng) {
    const double jitter = rng.range(0.94, 1.05);
    if (x < SQUARE.x0 && std::abs(z) <= LANE) return shade(BRICK_PAVING, jitter);
    if (SQUARE.contains(x, z)) {
        const double r = root((x - FOUNTAIN_X) * (x - FOUNTAIN_X) + (z - FOUNTAIN_Z) * (z - FOUNTAIN_Z));
        return shade(static_cast<int>(r / 2.5) % 2 ? FLAG : COBBLE, jitter);
    }
    if (x < SQUARE.x0 && std::abs(z) < ROW_FRONT - 4) return shade(LAWN, jitter);  // the gardens by the lane
    if (std::abs(z) > ROW_FRONT + 11 || (x > SHOP_FRONT + 12 && std::abs(z) < ROW_FRONT - 4))
        return shade(LAWN, jitter);  // back yards
    return shade(COBBLE, jitter);
}

void terrace(MeshBuilder &m, Solids &solids, Rng &rng) {
    constexpr double CELL = 2.0;
    for (double z = DECK.z0; z < DECK.z1; z += CELL)
        for (double x = DECK.x0; x < DECK.x1; x += CELL) {
            Rect r{x, std::min(x + CELL, DECK.x1), z, std::min(z + CELL, DECK.z1)};
            floor_quad(m, r, 0, paving(0.5 * (r.x0 + r.x1), 0.5 * (r.z0 + r.z1), rng));
        }
    solids.add({DECK.x0, BASE, DECK.z0}, {DECK.x1, 0, DECK.z1});

    // Retaining walls in courses of dressed stone, each course a shade apart.
    const double course = 2.5;
    auto wall = [&](V3 a, V3 b, V3 out) {
        const double len = length(b - a);
        const int panels = static_cast<int>(std::ceil(len / 5));
        for (int i = 0; i < panels; ++i) {
            V3 p = lerp(a, b, static_cast<double>(i) / panels), q = lerp(a, b, static_cast<double>(i + 1) / panels);
            for (double y = BASE; y < 0; y += course) {
                const double y1 = std::min(y + course, 0.0);
                m.quad_facing({p.x, y, p.z}, {q.x, y, q.z}, {q.x, y1, q.z}, {p.x, y1, p.z}, out,
                              shade(STONE, rng.range(0.9, 1.06)));
            }
        }
    };
    wall({DECK.x0, 0, DECK.z0}, {DECK.x1, 0, DECK.z0}, {0, 0, -1});
    wall({DECK.x1, 0, DECK.z0}, {DECK.x1, 0, DECK.z1}, {1, 0, 0});
    wall({DECK.x1, 0, DECK.z1}, {DECK.x0, 0, DECK.z1}, {0, 0, 1});
    wall({DECK.x0, 0, DECK.z1}, {DECK.x0, 0, DECK.z0}, {-1, 0, 0});

    // A parapet round the deck, open only at the gate.
    const double t = 0.4, h = 0.95;
    auto parapet = [&](V3 lo, V3 hi) {
        m.block(lo, hi - V3{0, 0.1, 0}, STONE, false);
        m.block(lo + V3{0, hi.y - lo.y - 0.1, 0}, hi, COPING, false);
        solids.add(lo, hi + V3{0, 0.3, 0});
    };
    parapet({DECK.x0, 0, DECK.z0}, {DECK.x1, h, DECK.z0 + t});
    parapet({DECK.x0, 0, DECK.z1 - t}, {DECK.x1, h, DECK.z1});
    parapet({DECK.x1 - t, 0, DECK.z0 + t}, {DECK.x1, h, DECK.z1 - t});
    parapet({DECK.x0, 0, DECK.z0 + t}, {DECK.x0 + t, h, -LANE - 0.9});
    parapet({DECK.x0, 0, LANE + 0.9}, {DECK.x0 + t, h, DECK.z1 - t});

    // The gate: two pillars and a lintel high over the lane.
    for (double side : {-1.0, 1.0}) {
        const double z0 = side * (LANE + 0.1), z1 = side * (LANE + 0.9);
        m.block({DECK.x0, 0, std::min(z0, z1)}, {DECK.x0 + 0.8, 4.6, std::max(z0, z1)}, COPING, false);
        m.block({DECK.x0, 4.6, std::min(z0, z1) - 0.1}, {DECK.x0 + 0.9, 4.8, std::max(z0, z1) + 0.1}, STONE, false);
        solids.add({DECK.x0, 0, std::min(z0, z1)}, {DECK.x0 + 0.8, 4.8, std::max(z0, z1)});
    }
    m.block({DECK.x0, 4.8, -LANE - 0.9}, {DECK.x0 + 0.8, 5.4, LANE + 0.9}, STONE, false);
    m.block({DECK.x0 + 0.05, 5.4, -2.2}, {DECK.x0 + 0.75, 6.0, 2.2}, AWNING[1], false);
}

// The square: a fountain, benches round it, market stalls and lamps.
void square(MeshBuilder &m, Solids &solids, Rng &rng) {
    const V3 c{FOUNTAIN_X, 0, FOUNTAIN_Z};
    m.cylinder(c, 4.2, 4.2, 0.6, 20, STONE, false, false);
    m.cylinder(c + V3{0, 0.6, 0}, 4.35, 4.35, 0.12, 20, COPING, true, false);
    m.cylinder(c + V3{0, 0.5, 0}, 3.9, 3.9, 0.01, 20, WATER, true, false);
    m.cylinder(c, 0.5, 0.35, 2.2, 10, COPING, false, false);
    m.cylinder(c + V3{0, 2.2, 0}, 0.3, 1.4, 0.4, 12, STONE, true, false);
    m.cylinder(c + V3{0, 2.55, 0}, 1.25, 1.25, 0.01, 12, WATER, true, false);
    m.cylinder(c + V3{0, 2.6, 0}, 0.18, 0.05, 1.0, 8, COPING, true, false);
    solids.add(c + V3{-4.2, 0, -4.2}, c + V3{4.2, 0.72, 4.2});

    for (int k = 0; k < 8; ++k) {
        const double a = 2 * PI * (k + 0.5) / 8;
        const V3 p = c + V3{cosine(a), 0, sine(a)} * 7.0;
        const bool along_x = std::abs(sine(a)) > std::abs(cosine(a));
        bench(m, p, along_x, along_x ? sine(a) > 0 : cosine(a) > 0);
    }

    // Market stalls on the square's north and south edges.
    for (int k = 0; k < 4; ++k) {
        const double x = SQUARE.x0 + 4 + 8 * k, z = k % 2 ? SQUARE.z1 - 2.5 : SQUARE.z0 + 2.5;
        const Colour cloth = AWNING[(k + 1) % 4];
        m.block({x - 1.6, 0, z - 0.8}, {x + 1.6, 0.9, z + 0.8}, WOOD, false);
        for (double dx : {-1.5, 1.5})
            for (double dz : {-0.7, 0.7}) m.block({x + dx - 0.05, 0.9, z + dz - 0.05}, {x + dx + 0.05, 2.3, z + dz + 0.05}, WOOD, false);
        m.quad_facing({x - 1.8, 2.3, z - 1.0}, {x + 1.8, 2.3, z - 1.0}, {x + 1.8, 2.6, z}, {x - 1.8, 2.6, z}, {0, 1, -1}, cloth);
        m.quad_facing({x - 1.8, 2.3, z + 1.0}, {x + 1.8, 2.3, z + 1.0}, {x + 1.8, 2.6, z}, {x - 1.8, 2.6, z}, {0, 1, 1}, cloth);
        m.quad_facing({x - 1.8, 2.3, z - 1.0}, {x + 1.8, 2.3, z - 1.0}, {x + 1.8, 2.6, z}, {x - 1.8, 2.6, z}, {0, -1, 0}, shade(cloth, 0.7));
        m.quad_facing({x - 1.8, 2.3, z + 1.0}, {x + 1.8, 2.3, z + 1.0}, {x + 1.8, 2.6, z}, {x - 1.8, 2.6, z}, {0, -1, 0}, shade(cloth, 0.7));
        // Crates of produce on the counter.
        for (int i = 0; i < 3; ++i) {
            const double cx = x - 1.0 + i;
            m.block({cx - 0.4, 0.9, z - 0.5}, {cx + 0.4, 1.15, z + 0.3}, shade(WOOD, 1.15), false);
            m.block({cx - 0.35, 1.15, z - 0.45}, {cx + 0.35, 1.25, z + 0.25}, AWNING[(i + k) % 4], false);
        }
        solids.add({x - 1.6, 0, z - 0.8}, {x + 1.6, 0.9, z + 0.8});
    }
    for (double x : {SQUARE.x0, SQUARE.x1})
        for (double z : {SQUARE.z0, SQUARE.z1}) lamp_post(m, solids, {x, 0, z});
    (void)rng;
}

// The lane from the gate to the square, with lamps, and the two gardens
// beside it: lawns, trees, hedges and benches.
void lane_and_gardens(MeshBuilder &m, Solids &solids, Rng &rng) {
    for (double x = -44; x < SQUARE.x0; x += 10)
        for (double side : {-1.0, 1.0}) lamp_post(m, solids, {x, 0, side * (LANE + 0.6)});
    for (double side : {-1.0, 1.0}) {
        // Low hedges along the lane and the street, with gaps for paths.
        const double zl = side * (LANE + 1.0), zs = side * (ROW_FRONT - 4.6);
        for (double x0 : {-47.0, -30.0}) {
            const double x1 = x0 + 14;
            for (double z : {zl, zs}) {
                m.block({x0, 0, z - 0.3}, {x1, 0.8, z + 0.3}, HEDGE, false);
                m.block({x0 + 0.05, 0.8, z - 0.25}, {x1 - 0.05, 0.9, z + 0.25}, shade(HEDGE, 1.2), false);
                solids.add({x0, 0, z - 0.3}, {x1, 0.8, z + 0.3});
            }
        }
        for (double x : {-43.0, -35.0, -26.0, -18.0}) tree(m, solids, {x + rng.range(-1, 1), 0, side * rng.range(8.5, 10.5)}, rng);
        bench(m, {-39, 0, side * (LANE + 2.2)}, true, side > 0);
        bench(m, {-22, 0, side * (LANE + 2.2)}, true, side > 0);
        // Flower beds.
        for (double x : {-31.0, -14.0}) {
            m.block({x - 1.5, 0, side * 12 - 1}, {x + 1.5, 0.3, side * 12 + 1}, EARTH, false);
            for (int i = 0; i < 5; ++i)
                m.block({x - 1.3 + 0.55 * i, 0.3, side * 12 - 0.7}, {x - 0.95 + 0.55 * i, 0.55, side * 12 + 0.7},
                        AWNING[(i + (side > 0)) % 4], false);
        }
    }
}

House make_house(Rng &rng, double width, bool shop) {
    House h;
    h.width = width;
    h.depth = rng.range(8.5, 10.5);
    h.wall = shop ? rng.range(6.2, 8.0) : rng.range(5.8, 9.2);
    h.ridge = rng.range(2.4, 3.6);
    h.plaster = shade(PLASTER[rng.next() % 6], rng.range(0.95, 1.03));
    h.roof = shade(ROOF[rng.next() % 4], rng.range(0.92, 1.05));
    h.door = DOOR[rng.next() % 4];
    h.shutter = rng.unit() < 0.5 ? &SHUTTER[rng.next() % 3] : nullptr;
    h.shop = shop;
    h.awning = &AWNING[rng.next() % 4];
    return h;
}

// A row of houses along x facing the square's street: fronts at z = ±20.
void row(MeshBuilder &m, Solids &solids, Rng &rng, bool north) {
    double x = -46;
    while (true) {
        const double width = rng.range(7.0, 10.0);
        if (x + width > 52.5) break;
        const bool shop = x + width > SQUARE.x0 && x < SQUARE.x1;  // shops where the row faces the square
        House h = make_house(rng, width, shop);
        const double cx = x + width / 2;
        Frame f{north ? V3{cx, 0, ROW_FRONT} : V3{cx, 0, -ROW_FRONT}, north ? 0 : 2};
        house(m, solids, f, h, rng);
        // Each house has a tree in its back yard.
        const double zt = north ? ROW_FRONT + h.depth + rng.range(5, 9) : -ROW_FRONT - h.depth - rng.range(5, 9);
        tree(m, solids, {cx + rng.range(-2, 2), 0, zt}, rng);
        x += width + 1.2;
    }
}

// The shops closing the square to the east, fronts at x = 30 facing west.
void shops(MeshBuilder &m, Solids &solids, Rng &rng) {
    const double z0[] = {-15, -4.5, 6};
    for (double z : z0) {
        House h = make_house(rng, 9.5, true);
        h.depth = 11;
        Frame f{{SHOP_FRONT, 0, z + 4.75}, 1};
        house(m, solids, f, h, rng);
        tree(m, solids, {SHOP_FRONT + 17 + rng.range(-1, 1), 0, z + 4.75}, rng);
    }
    for (double z : {-13.0, 0.0, 13.0}) lamp_post(m, solids, {SHOP_FRONT - 3, 0, z});
}

// What the module and the staircase rely on, checked before anything is
// written so that a careless edit fails the build instead of the town.
std::string check(const MeshBuilder &m, const Solids &solids) {
    if (m.triangle_count() < 15000 || m.triangle_count() > 25000)
        return "town mesh outside its share of the venue budget: " + std::to_string(m.triangle_count());
    if (solids.boxes().size() > 2048) return "too many town solids";
    for (const Box &b : solids.boxes())
        for (double s : {b.size.x, b.size.y, b.size.z})
            if (!(s > 0 && s <= 150)) return "town solid out of bounds";
    const auto &bounds = m.bounds();
    if (bounds.lo.x < DECK.x0 || bounds.hi.x > DECK.x1 || bounds.lo.z < DECK.z0 || bounds.hi.z > DECK.z1)
        return "town geometry off its terrace: " + std::to_string(bounds.lo.x) + " " + std::to_string(bounds.hi.x) + " " +
               std::to_string(bounds.lo.z) + " " + std::to_string(bounds.hi.z);
    // The staircase arrives at (-50, 0, 0), 5 m wide: nothing may stand on its
    // landing below head height.
    const auto &v = m.vertices();
    for (std::size_t i = 0; i < v.size(); i += 21) {
        double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9, z0 = 1e9, z1 = -1e9;
        for (int k = 0; k < 3; ++k) {
            x0 = std::min<double>(x0, v[i + 7 * k]), x1 = std::max<double>(x1, v[i + 7 * k]);
            y0 = std::min<double>(y0, v[i + 7 * k + 1]), y1 = std::max<double>(y1, v[i + 7 * k + 1]);
            z0 = std::min<double>(z0, v[i + 7 * k + 2]), z1 = std::max<double>(z1, v[i + 7 * k + 2]);
        }
        if (x1 > DECK.x0 && x0 < DECK.x0 + 4 && z1 > -LANE && z0 < LANE && y1 > 0.02 && y0 < 2.5)
            return "town geometry blocks the staircase landing";
    }
    return {};
}

}  // namespace

Outputs generate_town() {
    MeshBuilder m;
    Solids solids;
    Rng rng(0x70E7Bull);
    terrace(m, solids, rng);
    square(m, solids, rng);
    lane_and_gardens(m, solids, rng);
    row(m, solids, rng, true);
    row(m, solids, rng, false);
    shops(m, solids, rng);

    if (std::string why = check(m, solids); !why.empty()) return std::unexpected(why);

    std::string text;
    text.reserve(8u << 20);
    json::JsonWriter w(text);
    w.begin_object();
    w.key("schema_version").u64(1);
    w.key("solids").begin_array();
    for (const Box &b : solids.boxes()) {
        w.begin_object().key("center").begin_array().f64(b.center.x).f64(b.center.y).f64(b.center.z).end_array();
        w.key("size").begin_array().f64(b.size.x).f64(b.size.y).f64(b.size.z).end_array().end_object();
    }
    w.end_array();
    w.key("vertices").f32_records_short(m.vertices(), 7);
    w.end_object();
    text += '\n';
    std::size_t triangles = m.triangle_count();
    return std::vector<Output>{{"Procedures/Assets/Town/town.json", std::move(text), triangles}};
}

}  // namespace vandrels::content
