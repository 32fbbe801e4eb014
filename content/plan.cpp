// The town plan: the streets and building plots between the fixed districts.
//
// - A lane leaves the park walkway eastwards north of the park, passes south
//   of the town block and becomes the laboratory road, which runs along the
//   fronts of the laboratory and the zoo a few metres off their front edges.
// - From the laboratory corner the western lane runs south along x = 200 to
//   the monastery's side, past a ring road round a block of houses; footpaths
//   join the ring to the lane through the workshop yard.
// - North of the main street a road climbs from the "town" node onto the
//   Wren terrace's open east side, with a footpath to the marsh stairs.
//
// Plots are houses (gabled roofs, windows, doors, chimneys, garden fences),
// shops (awnings, shop windows, signs) and workshops (wide sheds with yard
// gates), each authored relative to its anchor: the middle of the levelled
// platform, whose top is y = 0, the front (the side facing −z) at z = −d/2.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "generator.h"
#include "json/writer.h"

namespace vandrels::content {

namespace {

// --- palette (no plan surface may look like the road asphalt) ---------------
const Colour WALLS[] = {rgb(0.86, 0.80, 0.68), rgb(0.78, 0.58, 0.44), rgb(0.90, 0.88, 0.82), rgb(0.70, 0.74, 0.68),
                        rgb(0.84, 0.72, 0.54), rgb(0.72, 0.64, 0.72)};
const Colour ROOFS[] = {rgb(0.56, 0.25, 0.19), rgb(0.33, 0.36, 0.42), rgb(0.47, 0.31, 0.22), rgb(0.30, 0.40, 0.30)};
const Colour AWNINGS[] = {rgb(0.72, 0.18, 0.16), rgb(0.16, 0.38, 0.62), rgb(0.22, 0.52, 0.30), rgb(0.86, 0.64, 0.16)};
const Colour TRIM = rgb(0.94, 0.93, 0.89);
const Colour GLASS = rgb(0.26, 0.36, 0.46);
const Colour DOOR = rgb(0.38, 0.24, 0.15);
const Colour PLINTH = rgb(0.48, 0.45, 0.41);
const Colour BRICK = rgb(0.58, 0.33, 0.26);
const Colour TIMBER = rgb(0.46, 0.33, 0.22);
const Colour LAWN = rgb(0.33, 0.56, 0.25);
const Colour HEDGE = rgb(0.19, 0.42, 0.17);
const Colour BARK = rgb(0.38, 0.27, 0.18);
const Colour LEAF = rgb(0.24, 0.47, 0.20);
const Colour LEAF_UNDER = rgb(0.17, 0.35, 0.15);
const Colour SHED = rgb(0.60, 0.62, 0.62);
const Colour SHED_ROOF = rgb(0.44, 0.46, 0.50);
const Colour GRAVEL = rgb(0.66, 0.64, 0.58);

enum Kind { HOUSE, SHOP, WORKSHOP };

struct Plot {
    double x, z, w, d;
    Kind kind;
};

// Every plot keeps clear of the roads' verges (7.8 m from an 8 m road's
// centre line, 4 m from a footpath's) and of the other districts.
constexpr Plot PLOTS[] = {
    // beside the park lane, fronts to the lane
    {22, -141, 12, 10, HOUSE},
    {45, -141, 12, 10, HOUSE},
    // the laboratory's and the zoo's neighbours on the laboratory road
    {240, -175, 14, 16, SHOP},
    {320, -178, 12, 14, SHOP},
    // west of the western lane
    {170, -220, 12, 12, HOUSE},
    {170, -250, 12, 12, HOUSE},
    {170, -280, 12, 12, SHOP},
    {170, -310, 12, 12, HOUSE},
    {170, -340, 12, 12, HOUSE},
    {170, -370, 12, 12, HOUSE},
    {170, -400, 12, 12, HOUSE},
    // east of the lane, west of the ring
    {225, -215, 12, 12, SHOP},
    {225, -250, 12, 12, HOUSE},
    {225, -270, 12, 10, HOUSE},
    {225, -315, 12, 12, HOUSE},
    {225, -345, 12, 12, HOUSE},
    {225, -372, 12, 12, HOUSE},
    {225, -405, 12, 12, HOUSE},
    // the block inside the ring
    {275, -265, 14, 12, SHOP},
    {310, -265, 16, 12, HOUSE},
    {275, -310, 14, 14, HOUSE},
    {310, -310, 16, 14, SHOP},
    // east of the ring
    {365, -260, 12, 12, HOUSE},
    {365, -295, 12, 12, HOUSE},
    {365, -330, 12, 12, HOUSE},
    // the workshop yard south of the ring
    {295, -370, 36, 18, WORKSHOP},
    {295, -410, 36, 18, WORKSHOP},
    // north of the main street, between the Wren road and the marsh
    {198, 204, 16, 12, SHOP},
    {229, 204, 14, 12, HOUSE},
};

struct Node {
    const char *name;
    double x, z;
};

constexpr Node NODES[] = {
    {"park", 0, -160},          // on the approach walkway
    {"mews", 55, -183.5},       // between the town block and the park
    {"south_bend", 140, -184},
    {"lab_corner", 200, -193},  // the western lane leaves the laboratory road here
    {"zoo_east", 340, -198},
    {"ring_a", 250, -240},
    {"ring_b", 340, -240},
    {"ring_c", 340, -340},
    {"ring_d", 250, -340},
    {"ring_w", 250, -290},
    {"lane_mid", 200, -290},
    {"lane_south", 200, -380},
    {"monastery_lane", 200, -476},  // the lane ends beside the monastery's gate path
    {"yard_e", 340, -390},
    {"yard_w", 255, -390},
    {"town", 215, 145},         // on the main street
    {"bend", 215, 176},
    {"wren_ramp", 182, 188},
    {"wren", 170, 188},         // on the Wren terrace
    {"marsh_path", 232, 180},   // beside the marsh stairs, clear of them
};

struct Control {
    double x, z;
};

struct Road {
    const char *from, *to;
    double width;
    std::vector<Control> controls;
};

std::vector<Road> roads() {
    return {
        {"park", "mews", 6, {{30, -166}}},
        {"mews", "south_bend", 6, {}},
        {"south_bend", "lab_corner", 8, {{170, -190}}},
        {"lab_corner", "zoo_east", 8, {{225, -193.5}, {255, -198}, {300, -198}}},
        {"zoo_east", "ring_b", 8, {}},
        {"ring_a", "ring_b", 8, {}},
        {"ring_b", "ring_c", 8, {}},
        {"ring_c", "ring_d", 8, {}},
        {"ring_d", "ring_w", 8, {}},
        {"ring_w", "ring_a", 8, {}},
        {"lab_corner", "lane_mid", 8, {}},
        {"lane_mid", "lane_south", 8, {}},
        {"lane_south", "monastery_lane", 8, {}},
        {"lane_mid", "ring_w", 8, {}},
        {"ring_c", "yard_e", 4, {}},
        {"yard_e", "yard_w", 4, {}},
        {"lane_south", "yard_w", 4, {}},
        {"town", "bend", 8, {}},
        {"bend", "wren_ramp", 8, {{205, 186}}},
        {"wren_ramp", "wren", 8, {}},
        {"bend", "marsh_path", 4, {}},
    };
}

// Other districts' footprints (x0, x1, z0, z1), with the verges' margin the
// plots must keep from them.
constexpr Rect RESERVED[] = {
    {-124, 124, -301, -192},   // the waterpark
    {-10, 10, -192, -94},      // its approach walkway and skirts
    {70, 180, -175, -75},      // the town block
    {3, 75, -132, -118},       // the town staircase and its banks
    {-100, 0, -148, -132},     // the civic staircase
    {-292, -188, -92, 92},     // the great hall
    {-310, 492, 135, 155},     // the main street
    {77, 173, 166, 210},       // the Wren terrace
    {168, 312, 212, 328},      // the marsh
    {234, 246, 145, 191},      // the marsh stairs and their banks
    {189, 221, -187, -163},    // the laboratory
    {258, 302, -192, -148},    // the zoo
    {100, 160, -494, -446},    // the monastery
    {130, 200, -470, -440},    // the monastery's gate path
    {34, 54, -353, -333},      // the realm shaft
};

bool overlaps(const Rect &a, const Rect &b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.z0 < b.z1 && b.z0 < a.z1; }

Rect footprint(const Plot &p) { return {p.x - p.w / 2, p.x + p.w / 2, p.z - p.d / 2, p.z + p.d / 2}; }

// --- the plots' meshes -------------------------------------------------------

struct Box {
    V3 lo, hi;
};

// A plot's mesh and its wall solids, relative to its anchor.
struct Building {
    MeshBuilder m;
    std::vector<Box> solids;
    void wall(V3 lo, V3 hi, Colour c) {
        m.block(lo, hi, c, false);
        solids.push_back({lo, hi});
    }
};

void tree(MeshBuilder &m, V3 base, double scale) {
    m.cylinder(base, 0.18 * scale, 0.12 * scale, 2.2 * scale, 6, BARK, false, false);
    m.canopy(base + V3{0, 5.2 * scale, 0}, 1.9 * scale, 2.2 * scale, 8, LEAF, LEAF_UNDER);
    m.canopy(base + V3{0, 4.0 * scale, 0}, 2.3 * scale, 1.9 * scale, 8, LEAF, LEAF_UNDER);
}

// A window on a wall facing `out` (±1 along z), centred at (x, y) on the wall
// plane z: frame, glass, sill and mullions, just proud of the wall.
void window_z(MeshBuilder &m, double x, double y, double z, double out, double w, double h) {
    const double f = z + out * 0.03, g = z + out * 0.05;
    m.quad_facing({x - w / 2 - 0.08, y - h / 2 - 0.08, f}, {x + w / 2 + 0.08, y - h / 2 - 0.08, f},
                  {x + w / 2 + 0.08, y + h / 2 + 0.08, f}, {x - w / 2 - 0.08, y + h / 2 + 0.08, f}, {0, 0, out}, TRIM);
    m.quad_facing({x - w / 2, y - h / 2, g}, {x + w / 2, y - h / 2, g}, {x + w / 2, y + h / 2, g}, {x - w / 2, y + h / 2, g},
                  {0, 0, out}, GLASS);
    m.block({x - w / 2 - 0.12, y - h / 2 - 0.14, std::min(z, z + out * 0.16)},
            {x + w / 2 + 0.12, y - h / 2 - 0.06, std::max(z, z + out * 0.16)}, TRIM, false);
    m.block({x - 0.03, y - h / 2, std::min(g, g + out * 0.02)}, {x + 0.03, y + h / 2, std::max(g, g + out * 0.02)}, TRIM,
            false);
    m.block({x - w / 2, y - 0.03, std::min(g, g + out * 0.02)}, {x + w / 2, y + 0.03, std::max(g, g + out * 0.02)}, TRIM,
            false);
}

// The same on a wall facing ±x.
void window_x(MeshBuilder &m, double z, double y, double x, double out, double w, double h) {
    const double f = x + out * 0.03, g = x + out * 0.05;
    m.quad_facing({f, y - h / 2 - 0.08, z - w / 2 - 0.08}, {f, y - h / 2 - 0.08, z + w / 2 + 0.08},
                  {f, y + h / 2 + 0.08, z + w / 2 + 0.08}, {f, y + h / 2 + 0.08, z - w / 2 - 0.08}, {out, 0, 0}, TRIM);
    m.quad_facing({g, y - h / 2, z - w / 2}, {g, y - h / 2, z + w / 2}, {g, y + h / 2, z + w / 2}, {g, y + h / 2, z - w / 2},
                  {out, 0, 0}, GLASS);
    m.block({std::min(x, x + out * 0.16), y - h / 2 - 0.14, z - w / 2 - 0.12},
            {std::max(x, x + out * 0.16), y - h / 2 - 0.06, z + w / 2 + 0.12}, TRIM, false);
    m.block({std::min(g, g + out * 0.02), y - 0.03, z - w / 2}, {std::max(g, g + out * 0.02), y + 0.03, z + w / 2}, TRIM,
            false);
}

// A gabled roof over the rectangle, ridge along x, eaves overhanging.
void gable_roof(MeshBuilder &m, double x0, double x1, double z0, double z1, double eave, double rise, Colour roof,
                Colour gable) {
    const double o = 0.5, zm = (z0 + z1) / 2, top = eave + rise;
    V3 a{x0 - o, eave - 0.2, z0 - o}, b{x1 + o, eave - 0.2, z0 - o}, c{x1 + o, top, zm}, d{x0 - o, top, zm};
    V3 e{x0 - o, eave - 0.2, z1 + o}, f{x1 + o, eave - 0.2, z1 + o};
    m.quad_two_sided(a, b, c, d, roof, shade(roof, 0.7), 0.03);
    m.quad_two_sided(f, e, d, c, roof, shade(roof, 0.7), 0.03);
    m.triangle_two_sided({x0, eave, z0}, {x0, eave, z1}, {x0, top - 0.05, zm}, gable, gable);
    m.triangle_two_sided({x1, eave, z1}, {x1, eave, z0}, {x1, top - 0.05, zm}, gable, gable);
    m.block({x0 - o - 0.05, top - 0.05, zm - 0.12}, {x1 + o + 0.05, top + 0.12, zm + 0.12}, shade(roof, 0.8), false);
}

void fence(Building &b, double x0, double x1, double z, double spacing) {
    for (double x = x0; x <= x1 + 1e-9; x += spacing) b.m.block({x - 0.05, 0, z - 0.05}, {x + 0.05, 0.9, z + 0.05}, TRIM, false);
    b.m.block({x0, 0.55, z - 0.03}, {x1, 0.65, z + 0.03}, TRIM, false);
    b.m.block({x0, 0.25, z - 0.03}, {x1, 0.33, z + 0.03}, TRIM, false);
}

// A fence running along z at x.
void fence_x(Building &b, double z0, double z1, double x, double spacing) {
    for (double z = z0; z <= z1 + 1e-9; z += spacing) b.m.block({x - 0.05, 0, z - 0.05}, {x + 0.05, 0.9, z + 0.05}, TRIM, false);
    b.m.block({x - 0.03, 0.55, z0}, {x + 0.03, 0.65, z1}, TRIM, false);
    b.m.block({x - 0.03, 0.25, z0}, {x + 0.03, 0.33, z1}, TRIM, false);
}

Building house(const Plot &p, int variant) {
    Building b;
    MeshBuilder &m = b.m;
    const double hw = p.w / 2, hd = p.d / 2;
    // The house stands at the back of the plot behind a front garden.
    const double x0 = -hw + 1.5, x1 = hw - 1.5, z0 = -hd + 3.5, z1 = hd - 1.0;
    const int floors = 1 + variant % 2;
    const double storey = 2.9, eave = floors * storey + 0.4;
    const Colour wall = WALLS[variant % 6], roof = ROOFS[variant % 4];
    m.block({-hw, 0, -hd}, {hw, 0.02, hd}, LAWN, false);
    m.block({x0 - 0.1, 0, z0 - 0.1}, {x1 + 0.1, 0.4, z1 + 0.1}, PLINTH, false);
    b.wall({x0, 0.4, z0}, {x1, eave, z0 + 0.25}, wall);
    b.wall({x0, 0.4, z1 - 0.25}, {x1, eave, z1}, wall);
    b.wall({x0, 0.4, z0}, {x0 + 0.25, eave, z1}, wall);
    b.wall({x1 - 0.25, 0.4, z0}, {x1, eave, z1}, wall);
    m.block({x0 + 0.25, 0.4, z0 + 0.25}, {x1 - 0.25, 0.45, z1 - 0.25}, TIMBER, false);
    gable_roof(m, x0, x1, z0, z1, eave, 0.45 * (z1 - z0), roof, wall);
    // Door with its step and canopy in the middle of the front.
    m.quad_facing({-0.55, 0.4, z0 - 0.04}, {0.55, 0.4, z0 - 0.04}, {0.55, 2.5, z0 - 0.04}, {-0.55, 2.5, z0 - 0.04}, {0, 0, -1}, DOOR);
    m.block({-0.7, 0.4, z0 - 0.06}, {-0.55, 2.6, z0}, TRIM, false);
    m.block({0.55, 0.4, z0 - 0.06}, {0.7, 2.6, z0}, TRIM, false);
    m.block({-0.9, 0, z0 - 0.9}, {0.9, 0.4, z0}, PLINTH, false);
    m.block({-1.0, 2.7, z0 - 1.0}, {1.0, 2.8, z0}, roof, false);
    for (int f = 0; f < floors; ++f) {
        const double y = 0.4 + f * storey + 1.55;
        for (double x : {x0 + 1.6, x1 - 1.6}) {
            window_z(m, x, y, z0, -1, 1.1, 1.3);
            window_z(m, x, y, z1, 1, 1.1, 1.3);
        }
        if (f > 0) window_z(m, 0, y, z0, -1, 1.1, 1.3);
        window_z(m, 0, y, z1, 1, 1.1, 1.3);
        for (double z : {z0 + 2.0, z1 - 2.0}) {
            window_x(m, z, y, x0, -1, 1.0, 1.3);
            window_x(m, z, y, x1, 1, 1.0, 1.3);
        }
    }
    // Chimney through the back slope.
    const double cx = x1 - 1.6, cz = z1 - 1.6;
    b.wall({cx - 0.4, eave - 0.5, cz - 0.4}, {cx + 0.4, eave + 0.45 * (z1 - z0) + 0.6, cz + 0.4}, BRICK);
    // Front garden: path, hedges and a fence with a gap for the path.
    m.block({-0.7, 0, -hd}, {0.7, 0.04, z0 - 0.9}, GRAVEL, false);
    fence(b, -hw + 0.2, -1.0, -hd + 0.2, 0.5);
    fence(b, 1.0, hw - 0.2, -hd + 0.2, 0.5);
    m.block({-hw + 0.3, 0, -hd + 0.6}, {-1.2, 0.7, -hd + 1.2}, HEDGE, false);
    m.block({1.2, 0, -hd + 0.6}, {hw - 0.3, 0.7, -hd + 1.2}, HEDGE, false);
    tree(m, {-hw + 1.6, 0, -hd + 2.2}, 0.8 + 0.1 * (variant % 3));
    tree(m, {hw - 1.4, 0, -hd + 2.0}, 0.7 + 0.1 * (variant % 2));
    // Picket fences round the sides of the plot.
    fence_x(b, -hd + 0.2, hd - 0.2, -hw + 0.2, 0.4);
    fence_x(b, -hd + 0.2, hd - 0.2, hw - 0.2, 0.4);
    fence(b, -hw + 0.2, hw - 0.2, hd - 0.2, 0.4);
    return b;
}

Building shop(const Plot &p, int variant) {
    Building b;
    MeshBuilder &m = b.m;
    const double hw = p.w / 2, hd = p.d / 2;
    const double x0 = -hw + 0.8, x1 = hw - 0.8, z0 = -hd + 4.0, z1 = hd - 0.8;
    const double eave = 7.2;
    const Colour wall = WALLS[(variant + 2) % 6], awning = AWNINGS[variant % 4], roof = ROOFS[(variant + 1) % 4];
    m.block({-hw, 0, -hd}, {hw, 0.03, hd}, GRAVEL, false);
    b.wall({x0, 0, z1 - 0.3}, {x1, eave, z1}, wall);
    b.wall({x0, 0, z0}, {x0 + 0.3, eave, z1}, wall);
    b.wall({x1 - 0.3, 0, z0}, {x1, eave, z1}, wall);
    // The front: a shop window either side of the door below, windows above.
    b.wall({x0, 3.4, z0}, {x1, eave, z0 + 0.3}, wall);
    b.wall({x0, 0, z0}, {x0 + 0.6, 3.4, z0 + 0.3}, wall);
    b.wall({x1 - 0.6, 0, z0}, {x1, 3.4, z0 + 0.3}, wall);
    m.block({x0 + 0.6, 0, z0 + 0.1}, {-0.9, 0.6, z0 + 0.3}, PLINTH, false);
    m.block({0.9, 0, z0 + 0.1}, {x1 - 0.6, 0.6, z0 + 0.3}, PLINTH, false);
    m.quad_facing({x0 + 0.6, 0.6, z0 + 0.15}, {-0.9, 0.6, z0 + 0.15}, {-0.9, 3.4, z0 + 0.15}, {x0 + 0.6, 3.4, z0 + 0.15}, {0, 0, -1}, GLASS);
    m.quad_facing({0.9, 0.6, z0 + 0.15}, {x1 - 0.6, 0.6, z0 + 0.15}, {x1 - 0.6, 3.4, z0 + 0.15}, {0.9, 3.4, z0 + 0.15}, {0, 0, -1}, GLASS);
    m.quad_facing({-0.9, 0, z0 + 0.2}, {0.9, 0, z0 + 0.2}, {0.9, 2.8, z0 + 0.2}, {-0.9, 2.8, z0 + 0.2}, {0, 0, -1}, DOOR);
    b.solids.push_back({{x0 + 0.6, 0, z0 + 0.1}, {x1 - 0.6, 3.4, z0 + 0.3}});
    for (double x = x0 + 1.6; x < x1 - 1.0; x += 2.2) window_z(m, x, 5.3, z0, -1, 1.0, 1.4);
    for (double z = z0 + 2.0; z < z1 - 1.0; z += 3.0) {
        window_x(m, z, 5.3, x0, -1, 1.0, 1.4);
        window_x(m, z, 5.3, x1, 1, 1.0, 1.4);
    }
    // Flat roof with a parapet, the sign board and a striped awning.
    m.block({x0 - 0.2, eave, z0 - 0.2}, {x1 + 0.2, eave + 0.25, z1 + 0.2}, roof, false);
    m.block({x0 - 0.2, eave + 0.25, z0 - 0.2}, {x1 + 0.2, eave + 0.8, z0 + 0.05}, wall, false);
    m.block({x0 + 1.0, 3.6, z0 - 0.12}, {x1 - 1.0, 4.4, z0}, TRIM, false);
    m.block({x0 + 1.3, 3.75, z0 - 0.16}, {x1 - 1.3, 4.25, z0 - 0.12}, awning, false);
    const int stripes = 8;
    for (int k = 0; k < stripes; ++k) {
        const double a = x0 + 0.6 + (x1 - x0 - 1.2) * k / stripes, c = x0 + 0.6 + (x1 - x0 - 1.2) * (k + 1) / stripes;
        const Colour col = k % 2 ? TRIM : awning;
        m.quad_two_sided({a, 3.45, z0}, {c, 3.45, z0}, {c, 2.7, z0 - 2.2}, {a, 2.7, z0 - 2.2}, col, shade(col, 0.75));
        m.quad_two_sided({a, 2.7, z0 - 2.2}, {c, 2.7, z0 - 2.2}, {c, 2.4, z0 - 2.25}, {a, 2.4, z0 - 2.25}, col, shade(col, 0.75));
    }
    // Crates and a bench out front, planters at the corners.
    m.block({x0 + 0.8, 0, z0 - 1.6}, {x0 + 1.6, 0.8, z0 - 0.8}, TIMBER, false);
    m.block({x0 + 1.7, 0, z0 - 1.5}, {x0 + 2.4, 0.6, z0 - 0.9}, TIMBER, false);
    m.block({x1 - 2.6, 0.4, z0 - 1.2}, {x1 - 0.8, 0.48, z0 - 0.7}, TIMBER, false);
    for (double x : {x1 - 2.5, x1 - 0.9}) m.block({x - 0.05, 0, z0 - 1.15}, {x + 0.05, 0.4, z0 - 0.75}, TIMBER, false);
    for (double x : {-hw + 0.6, hw - 0.6}) {
        m.block({x - 0.4, 0, -hd + 0.3}, {x + 0.4, 0.5, -hd + 1.1}, PLINTH, false);
        m.canopy({x, 1.3, -hd + 0.7}, 0.5, 0.8, 6, HEDGE, LEAF_UNDER);
    }
    return b;
}

Building workshop(const Plot &p, int variant) {
    Building b;
    MeshBuilder &m = b.m;
    const double hw = p.w / 2, hd = p.d / 2;
    const double x0 = -hw + 1.0, x1 = hw - 12.0, z0 = -hd + 2.0, z1 = hd - 1.0;
    const double eave = 5.5;
    m.block({-hw, 0, -hd}, {hw, 0.03, hd}, GRAVEL, false);
    b.wall({x0, 0, z0}, {x1, eave, z0 + 0.3}, SHED);
    b.wall({x0, 0, z1 - 0.3}, {x1, eave, z1}, SHED);
    b.wall({x0, 0, z0}, {x0 + 0.3, eave, z1}, SHED);
    b.wall({x1 - 0.3, 0, z0}, {x1, eave, z1}, SHED);
    gable_roof(m, x0, x1, z0, z1, eave, 2.5, SHED_ROOF, SHED);
    // Ribbed cladding, roller doors on the front, high windows at the back.
    for (double x = x0 + 0.6; x < x1 - 0.3; x += 0.6) {
        m.block({x - 0.04, 0.2, z0 - 0.06}, {x + 0.04, eave - 0.1, z0}, shade(SHED, 0.85), false);
        m.block({x - 0.04, 0.2, z1}, {x + 0.04, eave - 0.1, z1 + 0.06}, shade(SHED, 0.85), false);
    }
    for (double x : {x0 + 4.0, x0 + 12.0}) {
        m.quad_facing({x - 2, 0, z0 - 0.08}, {x + 2, 0, z0 - 0.08}, {x + 2, 4, z0 - 0.08}, {x - 2, 4, z0 - 0.08}, {0, 0, -1},
                      AWNINGS[(variant + 1) % 4]);
        for (double y = 0.4; y < 4; y += 0.4) m.block({x - 2, y - 0.02, z0 - 0.1}, {x + 2, y + 0.02, z0 - 0.08}, shade(SHED, 0.7), false);
    }
    for (double x = x0 + 2; x < x1 - 1.5; x += 3) window_z(m, x, 4.4, z1, 1, 1.8, 0.7);
    // The yard: a fenced stack of timber and a gate.
    const double yx0 = x1 + 1.0, yx1 = hw - 0.5;
    fence(b, yx0, yx1, -hd + 0.5, 1.0);
    fence(b, yx0, yx1, hd - 0.5, 1.0);
    for (int k = 0; k < 6; ++k) {
        const double y = 0.25 * k;
        m.block({yx0 + 1, y, -2.0}, {yx1 - 1.5, y + 0.22, -0.8}, TIMBER, false);
        m.block({yx0 + 1, y, 0.8}, {yx1 - 1.5, y + 0.22, 2.0}, shade(TIMBER, 0.85), false);
    }
    b.solids.push_back({{yx0 + 1, 0, -2.0}, {yx1 - 1.5, 1.5, 2.0}});
    m.block({yx1 - 1.0, 0, -hd + 2}, {yx1 - 0.6, 2.2, -hd + 2.4}, TIMBER, false);
    tree(m, {yx1 - 1.2, 0, hd - 2.0}, 1.0);
    return b;
}

// --- writing -------------------------------------------------------------------

std::string check(const std::vector<Road> &rs) {
    if (std::size(PLOTS) > 64) return "town plan: too many plots";
    if (rs.size() > 127) return "town plan: too many roads";
    for (std::size_t i = 0; i < std::size(PLOTS); ++i) {
        const Rect f = footprint(PLOTS[i]);
        for (const Rect &r : RESERVED)
            if (overlaps(f, r)) return "town plan: plot " + std::to_string(i) + " inside another district";
        for (std::size_t j = 0; j < i; ++j)
            if (overlaps(f, footprint(PLOTS[j]))) return "town plan: plots " + std::to_string(j) + " and " + std::to_string(i) + " overlap";
    }
    for (const Node &n : NODES)
        if (!(std::abs(n.x) <= 1400 && std::abs(n.z) <= 1400)) return std::string("town plan: node out of bounds: ") + n.name;
    for (const Road &r : rs) {
        bool from = false, to = false;
        for (const Node &n : NODES) {
            from = from || std::string(n.name) == r.from;
            to = to || std::string(n.name) == r.to;
        }
        if (!from || !to) return std::string("town plan: road to an unknown node: ") + r.from + " " + r.to;
        if (!(r.width >= 4 && r.width <= 16)) return "town plan: road width";
    }
    return {};
}

}  // namespace

Outputs generate_plan() {
    const std::vector<Road> rs = roads();
    if (std::string why = check(rs); !why.empty()) return std::unexpected(why);

    std::string text;
    json::JsonWriter w(text);
    std::size_t triangles = 0;
    w.begin_object();
    w.key("nodes").begin_object();
    // The writer does not sort: members go out in ascending byte order.
    std::vector<const Node *> sorted;
    for (const Node &n : NODES) sorted.push_back(&n);
    std::sort(sorted.begin(), sorted.end(), [](const Node *a, const Node *b) { return std::string(a->name) < b->name; });
    for (const Node *n : sorted) w.key(n->name).begin_array().f64(n->x).f64(n->z).end_array();
    w.end_object();
    w.key("roads").begin_array();
    for (const Road &r : rs) {
        w.begin_object().key("controls").begin_array();
        for (const Control &c : r.controls) w.begin_array().f64(c.x).f64(c.z).end_array();
        w.end_array();
        w.key("from").string(r.from).key("to").string(r.to).key("width").f64(r.width).end_object();
    }
    w.end_array();
    w.key("schema_version").u64(1);
    w.key("sites").begin_array();
    int variant = 0;
    for (const Plot &p : PLOTS) {
        Building b = p.kind == HOUSE ? house(p, variant) : p.kind == SHOP ? shop(p, variant) : workshop(p, variant);
        ++variant;
        if (b.m.vertices().size() / 7 > 90000) return std::unexpected(std::string("town plan: plot mesh over its bound"));
        if (b.solids.size() > 2047) return std::unexpected(std::string("town plan: too many plot solids"));
        triangles += b.m.triangle_count();
        w.begin_object();
        w.key("center").begin_array().f64(p.x).f64(0.0).f64(p.z).end_array();
        w.key("size").begin_array().f64(p.w).f64(p.d).end_array();
        w.key("solids").begin_array();
        for (const Box &s : b.solids) {
            const V3 c = (s.lo + s.hi) * 0.5, size = s.hi - s.lo;
            if (!(size.x > 0 && size.y > 0 && size.z > 0 && size.x <= 300 && size.y <= 300 && size.z <= 300))
                return std::unexpected(std::string("town plan: plot solid out of bounds"));
            w.begin_object();
            w.key("center").begin_array().f64(c.x).f64(c.y).f64(c.z).end_array();
            w.key("size").begin_array().f64(size.x).f64(size.y).f64(size.z).end_array();
            w.end_object();
        }
        w.end_array();
        w.key("vertices").f32_records_short(b.m.vertices(), 7);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    text += '\n';
    return std::vector<Output>{{"Procedures/Assets/Town/plan.json", std::move(text), triangles}};
}

}  // namespace vandrels::content
