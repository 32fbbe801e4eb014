// The laboratory and the town zoo, each authored relative to its floor point
// (y = 0 is the finished floor; the module adds the foundation below it and
// the ramp from the road, which arrives at the front edge, local z = −depth/2).
//
// The laboratory is one hall whose inside is exactly the volume the story
// treats as "in the laboratory" (|x| < 14.8, −10.5 < z < 11.5, 0 < y < 7.5):
// walls stand just outside it. The door faces the road. The red-yarn portal
// hangs in the plane z = 7 around (8, 1.8, 7); the researcher's place at
// (−3, 0.8, 3) is kept clear.
//
// The zoo is an open park: paths, fenced enclosures, a pond, the creature's
// house near (−6, 0, 4) and the zoo's own portal ring around (0, 1.8, 17).
#include <algorithm>
#include <string>
#include <vector>

#include "generator.h"
#include "json/writer.h"

namespace vandrels::content {

namespace {

struct SolidBox {
    V3 center, size;
};

struct Site {
    MeshBuilder mesh;
    std::vector<SolidBox> solids;

    // A drawn block that the player also collides with.
    void wall(V3 lo, V3 hi, Colour c) {
        mesh.block(lo, hi, c, false);
        solids.push_back({(lo + hi) * 0.5, hi - lo});
    }
};

const Colour FLOOR = rgb(0.78, 0.78, 0.74);
const Colour WALL = rgb(0.86, 0.86, 0.82);
const Colour WALL_OUT = rgb(0.62, 0.66, 0.7);
const Colour TRIM = rgb(0.3, 0.32, 0.36);
const Colour GLASS = rgb(0.45, 0.66, 0.8);
const Colour BENCH = rgb(0.9, 0.9, 0.88);
const Colour BENCH_TOP = rgb(0.18, 0.2, 0.22);
const Colour STEEL = rgb(0.6, 0.62, 0.66);
const Colour YARN = rgb(0.8, 0.08, 0.1);
const Colour YARN_DARK = rgb(0.55, 0.04, 0.06);
const Colour WOOD = rgb(0.5, 0.34, 0.2);
const Colour LAMP = [] {
    Colour c = rgb(1.0, 0.97, 0.86);
    c.w = 70;  // emissive: the ceiling lights glow
    return c;
}();

// A ring of yarn: a torus around `center` in the plane z = center.z.
void yarn_ring(MeshBuilder &m, V3 center, double radius, double thickness) {
    constexpr int AROUND = 48, TUBE = 8;
    auto point = [&](int i, int j) {
        double a = 2 * PI * i / AROUND, b = 2 * PI * j / TUBE;
        double r = radius + thickness * cosine(b);
        return V3{center.x + r * cosine(a), center.y + r * sine(a), center.z + thickness * sine(b)};
    };
    for (int i = 0; i < AROUND; ++i)
        for (int j = 0; j < TUBE; ++j) {
            // Alternate strands give the yarn its twist.
            Colour c = ((i + j) % 4 < 2) ? YARN : YARN_DARK;
            m.quad(point(i, j), point(i + 1, j), point(i + 1, j + 1), point(i, j + 1), c);
        }
}

// A portal installation: the ring on two posts over a plinth.
void portal(Site &s, V3 center, double radius) {
    yarn_ring(s.mesh, center, radius, 0.07);
    for (double side : {-1.0, 1.0}) {
        double x = center.x + side * (radius + 0.25);
        s.mesh.block({x - 0.08, 0, center.z - 0.08}, {x + 0.08, center.y + 0.3, center.z + 0.08}, STEEL, false);
    }
    s.wall({center.x - radius - 0.6, 0, center.z - 0.5}, {center.x + radius + 0.6, 0.08, center.z + 0.5}, TRIM);
}

void bench(Site &s, V3 lo, V3 hi, Rng &rng) {
    s.wall(lo, {hi.x, hi.y - 0.05, hi.z}, BENCH);
    s.mesh.block({lo.x - 0.03, hi.y - 0.05, lo.z - 0.03}, {hi.x + 0.03, hi.y, hi.z + 0.03}, BENCH_TOP, false);
    // Instruments: flasks, boxes and a microscope, spaced along the top.
    bool along_x = hi.x - lo.x > hi.z - lo.z;
    double length_ = along_x ? hi.x - lo.x : hi.z - lo.z;
    int count = static_cast<int>(length_ / 1.1);
    for (int k = 0; k < count; ++k) {
        double t = (k + 0.5) / count;
        V3 at = along_x ? V3{lo.x + t * (hi.x - lo.x), hi.y, (lo.z + hi.z) / 2}
                        : V3{(lo.x + hi.x) / 2, hi.y, lo.z + t * (hi.z - lo.z)};
        switch (rng.next() % 4) {
            case 0: s.mesh.cylinder(at, 0.09, 0.03, 0.28, 10, GLASS, true, false); break;
            case 1: s.mesh.box(at + V3{0, 0.15, 0}, {0.4, 0.3, 0.3}, STEEL, rng.range(-20, 20), false); break;
            case 2:
                s.mesh.block(at + V3{-0.12, 0, -0.1}, at + V3{0.12, 0.05, 0.1}, TRIM, false);
                s.mesh.cylinder(at + V3{0, 0.05, 0}, 0.03, 0.03, 0.35, 8, TRIM, true, false);
                s.mesh.cylinder(at + V3{0, 0.4, 0}, 0.05, 0.02, 0.12, 8, STEEL, true, false);
                break;
            default: break;
        }
    }
}

Site laboratory() {
    Site s;
    Rng rng(0x1ab5);
    constexpr double X = 14.8, Z0 = -10.5, Z1 = 11.5, H = 7.5, T = 0.4;
    // Floor, forecourt and the step up to the door.
    s.mesh.block({-X - T, -0.2, Z0 - T}, {X + T, 0, Z1 + T}, FLOOR, false);
    s.mesh.block({-16, -0.2, -12}, {16, -0.02, Z0 - T}, rgb(0.55, 0.53, 0.48), false);
    // Walls just outside the interior volume; the door opening faces the road.
    s.wall({-X - T, 0, Z0 - T}, {-X, H + T, Z1 + T}, WALL_OUT);
    s.wall({X, 0, Z0 - T}, {X + T, H + T, Z1 + T}, WALL_OUT);
    s.wall({-X, 0, Z1}, {X, H + T, Z1 + T}, WALL_OUT);
    s.wall({-X, 0, Z0 - T}, {-1.6, H + T, Z0}, WALL_OUT);
    s.wall({1.6, 0, Z0 - T}, {X, H + T, Z0}, WALL_OUT);
    s.wall({-1.6, 3.0, Z0 - T}, {1.6, H + T, Z0}, WALL_OUT);
    // Roof slab and a parapet.
    s.wall({-X - T, H, Z0 - T}, {X + T, H + T, Z1 + T}, TRIM);
    for (double x : {-X - T, X}) s.mesh.block({x, H + T, Z0 - T}, {x + T, H + T + 0.5, Z1 + T}, WALL, false);
    // Inner faces a lighter colour than the façade.
    s.mesh.quad_facing({-X + 0.01, 0, Z0}, {-X + 0.01, 0, Z1}, {-X + 0.01, H, Z1}, {-X + 0.01, H, Z0}, {1, 0, 0}, WALL);
    s.mesh.quad_facing({X - 0.01, 0, Z0}, {X - 0.01, 0, Z1}, {X - 0.01, H, Z1}, {X - 0.01, H, Z0}, {-1, 0, 0}, WALL);
    s.mesh.quad_facing({-X, 0, Z1 - 0.01}, {X, 0, Z1 - 0.01}, {X, H, Z1 - 0.01}, {-X, H, Z1 - 0.01}, {0, 0, -1}, WALL);
    // Window bands on the long sides, outside, and the door frame.
    for (int k = 0; k < 6; ++k) {
        double z = Z0 + 1.5 + k * 3.5;
        s.mesh.quad_facing({-X - T - 0.01, 2.2, z}, {-X - T - 0.01, 2.2, z + 2.4}, {-X - T - 0.01, 5.2, z + 2.4},
                           {-X - T - 0.01, 5.2, z}, {-1, 0, 0}, GLASS);
        s.mesh.quad_facing({X + T + 0.01, 2.2, z}, {X + T + 0.01, 2.2, z + 2.4}, {X + T + 0.01, 5.2, z + 2.4},
                           {X + T + 0.01, 5.2, z}, {1, 0, 0}, GLASS);
    }
    s.mesh.block({-1.8, 0, Z0 - T - 0.06}, {-1.6, 3.2, Z0 - T}, TRIM, false);
    s.mesh.block({1.6, 0, Z0 - T - 0.06}, {1.8, 3.2, Z0 - T}, TRIM, false);
    s.mesh.block({-1.8, 3.0, Z0 - T - 0.06}, {1.8, 3.2, Z0 - T}, TRIM, false);
    // A sign over the door.
    s.mesh.block({-4, 3.6, Z0 - T - 0.08}, {4, 4.6, Z0 - T}, rgb(0.1, 0.3, 0.5), false);
    // Ceiling lights.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j) {
            double x = -10.5 + 7 * i, z = Z0 + 4 + 7 * j;
            s.mesh.quad_facing({x - 1.2, H - 0.02, z - 0.3}, {x + 1.2, H - 0.02, z - 0.3}, {x + 1.2, H - 0.02, z + 0.3},
                               {x - 1.2, H - 0.02, z + 0.3}, {0, -1, 0}, LAMP);
        }
    // Benches along the walls and an island, clear of the researcher's spot
    // and of the portal.
    bench(s, {-14.6, 0, -6}, {-13.6, 0.92, 9}, rng);
    bench(s, {13.6, 0, -8}, {14.6, 0.92, 3}, rng);
    bench(s, {-12, 0, 10.4}, {4, 0.92, 11.4}, rng);
    bench(s, {-9, 0, -4}, {-3, 0.92, -2.8}, rng);
    // Tall cabinets and a fume hood.
    for (int k = 0; k < 4; ++k) s.wall({-12 + 1.3 * k, 0, -10.4}, {-10.9 + 1.3 * k, 2.4, -9.8}, STEEL);
    s.wall({7, 0, -10.4}, {12, 2.6, -9.4}, rgb(0.85, 0.86, 0.86));
    s.mesh.block({7.2, 1.0, -9.42}, {11.8, 2.3, -9.38}, GLASS, false);
    // Floor tiles: thin joints every 1.5 m so the hall reads its size.
    const Colour JOINT = rgb(0.62, 0.62, 0.58);
    for (double x = -13.5; x < X; x += 1.5) s.mesh.block({x - 0.02, 0, Z0}, {x + 0.02, 0.004, Z1}, JOINT, false);
    for (double z = Z0 + 1.5; z < Z1; z += 1.5) s.mesh.block({-X, 0, z - 0.02}, {X, 0.004, z + 0.02}, JOINT, false);
    // Shelves of jars along the back wall, above the long bench.
    for (int level = 0; level < 3; ++level) {
        double y = 1.6 + 0.55 * level;
        s.mesh.block({-12, y, 11.15}, {4, y + 0.04, 11.5}, WOOD, false);
        for (int k = 0; k < 22; ++k) {
            double x = -11.6 + 0.72 * k;
            const Colour JAR[] = {GLASS, rgb(0.55, 0.75, 0.45), rgb(0.85, 0.7, 0.35), rgb(0.7, 0.45, 0.6)};
            s.mesh.cylinder({x, y + 0.04, 11.32}, 0.09, 0.09, 0.22 + 0.06 * ((k + level) % 3), 8, JAR[(k * 7 + level) % 4],
                            true, false);
        }
    }
    // A whiteboard with the story's notes on the west wall, and a terrarium
    // on the island bench where the creature is first shown.
    s.mesh.quad_facing({-X + 0.02, 1.2, -8}, {-X + 0.02, 1.2, -3}, {-X + 0.02, 2.6, -3}, {-X + 0.02, 2.6, -8}, {1, 0, 0},
                       rgb(0.96, 0.96, 0.94));
    for (int k = 0; k < 5; ++k)
        s.mesh.quad_facing({-X + 0.03, 2.3 - 0.22 * k, -7.6}, {-X + 0.03, 2.3 - 0.22 * k, -4.2 - 0.5 * (k % 3)},
                           {-X + 0.03, 2.34 - 0.22 * k, -4.2 - 0.5 * (k % 3)}, {-X + 0.03, 2.34 - 0.22 * k, -7.6}, {1, 0, 0},
                           rgb(0.15, 0.25, 0.6));
    s.mesh.block({-7.4, 0.92, -3.9}, {-5.6, 1.5, -2.9}, GLASS, false);
    s.mesh.block({-7.35, 0.92, -3.85}, {-5.65, 1.0, -2.95}, rgb(0.45, 0.35, 0.2), false);
    // The researcher's mat.
    s.mesh.block({-4, 0, 2}, {-2, 0.02, 4}, rgb(0.25, 0.45, 0.35), false);
    portal(s, {8, 1.8, 7}, 1.7);
    return s;
}

void fence(Site &s, V3 a, V3 b, Colour c) {
    V3 d = b - a;
    double len = length(d);
    int posts = static_cast<int>(len / 2.5) + 1;
    for (int k = 0; k <= posts; ++k) {
        V3 p = lerp(a, b, double(k) / posts);
        s.mesh.block(p + V3{-0.06, 0, -0.06}, p + V3{0.06, 1.2, 0.06}, c, false);
    }
    for (double y : {0.5, 1.05}) {
        V3 lo{std::min(a.x, b.x) - 0.03, y, std::min(a.z, b.z) - 0.03};
        V3 hi{std::max(a.x, b.x) + 0.03, y + 0.07, std::max(a.z, b.z) + 0.03};
        s.mesh.block(lo, hi, c, false);
    }
    V3 lo{std::min(a.x, b.x) - 0.05, 0, std::min(a.z, b.z) - 0.05};
    V3 hi{std::max(a.x, b.x) + 0.05, 1.2, std::max(a.z, b.z) + 0.05};
    s.solids.push_back({(lo + hi) * 0.5, hi - lo});
}

void tree(Site &s, V3 at, Rng &rng) {
    double h = rng.range(3.5, 5.5);
    s.mesh.cylinder(at, 0.18, 0.12, h, 8, rgb(0.36, 0.25, 0.16), false, false);
    s.mesh.canopy(at + V3{0, h + 1.6, 0}, rng.range(1.6, 2.4), 2.2, 10, rgb(0.2, 0.45, 0.18), rgb(0.14, 0.32, 0.12));
    s.mesh.canopy(at + V3{0, h + 0.6, 0}, rng.range(2.0, 2.8), 1.6, 10, rgb(0.24, 0.5, 0.2), rgb(0.16, 0.34, 0.14));
    s.solids.push_back({at + V3{0, h / 2, 0}, {0.4, h, 0.4}});
}

Site zoo() {
    Site s;
    Rng rng(0x200);
    const Colour GRASS = rgb(0.32, 0.52, 0.22), PATH = rgb(0.72, 0.64, 0.5), FENCE = rgb(0.42, 0.3, 0.18);
    // Lawn, and paths: the entrance avenue from the road, a cross path, and
    // a ring round the middle.
    s.mesh.block({-22, -0.2, -22}, {22, 0, 22}, GRASS, false);
    s.mesh.block({-2, 0, -22}, {2, 0.03, 22}, PATH, false);
    s.mesh.block({-22, 0, -2}, {22, 0.03, 2}, PATH, false);
    s.mesh.block({-16, 0, -16}, {16, 0.025, -13}, PATH, false);
    s.mesh.block({-16, 0, 13}, {16, 0.025, 16}, PATH, false);
    s.mesh.block({-16, 0, -13}, {-13, 0.025, 13}, PATH, false);
    s.mesh.block({13, 0, -13}, {16, 0.025, 13}, PATH, false);
    // Perimeter fence with the gate on the road side.
    fence(s, {-22, 0, -21.8}, {-2.5, 0, -21.8}, FENCE);
    fence(s, {2.5, 0, -21.8}, {22, 0, -21.8}, FENCE);
    fence(s, {-21.8, 0, -21.8}, {-21.8, 0, 21.8}, FENCE);
    fence(s, {21.8, 0, -21.8}, {21.8, 0, 21.8}, FENCE);
    fence(s, {-22, 0, 21.8}, {22, 0, 21.8}, FENCE);
    for (double x : {-2.6, 2.6}) s.wall({x - 0.3, 0, -22.2}, {x + 0.3, 3.4, -21.6}, WOOD);
    s.mesh.block({-3, 3.4, -22.2}, {3, 3.9, -21.6}, rgb(0.2, 0.45, 0.3), false);
    // Enclosures in the four quarters, each fenced with its own features.
    const Rect pens[] = {{-12, -4, -12, -4}, {4, 12, -12, -4}, {4, 12, 4, 12}};
    for (const Rect &p : pens) {
        fence(s, {p.x0, 0, p.z0}, {p.x1, 0, p.z0}, FENCE);
        fence(s, {p.x0, 0, p.z1}, {p.x1, 0, p.z1}, FENCE);
        fence(s, {p.x0, 0, p.z0}, {p.x0, 0, p.z1}, FENCE);
        fence(s, {p.x1, 0, p.z0}, {p.x1, 0, p.z1}, FENCE);
        s.mesh.box({(p.x0 + p.x1) / 2 + 1, 0.4, (p.z0 + p.z1) / 2}, {2.4, 0.8, 1.8}, rgb(0.5, 0.5, 0.48), 15, false);
    }
    // The pond in the south-east pen.
    s.mesh.block({5, 0.01, 5}, {11, 0.05, 11}, rgb(0.25, 0.5, 0.7), false);
    // The creature's house: a small hut with a pitched roof and a round door.
    const V3 home{-6, 0, 4};
    s.wall(home + V3{-2.2, 0, -0.2}, home + V3{2.2, 2.2, 3.6}, rgb(0.82, 0.7, 0.52));
    s.mesh.block(home + V3{-0.5, 0, -0.24}, home + V3{0.5, 1.1, -0.2}, rgb(0.3, 0.2, 0.12), false);
    V3 r0 = home + V3{-2.5, 2.2, -0.5}, r1 = home + V3{2.5, 2.2, -0.5}, r2 = home + V3{2.5, 2.2, 3.9},
       r3 = home + V3{-2.5, 2.2, 3.9}, ridge0 = home + V3{-2.5, 3.6, 1.7}, ridge1 = home + V3{2.5, 3.6, 1.7};
    const Colour ROOF = rgb(0.62, 0.24, 0.16);
    s.mesh.quad_two_sided(r0, r1, ridge1, ridge0, ROOF, shade(ROOF, 0.7));
    s.mesh.quad_two_sided(r3, ridge0, ridge1, r2, ROOF, shade(ROOF, 0.7));
    s.mesh.triangle_two_sided(r0, ridge0, r3, rgb(0.82, 0.7, 0.52), rgb(0.82, 0.7, 0.52));
    s.mesh.triangle_two_sided(r1, r2, ridge1, rgb(0.82, 0.7, 0.52), rgb(0.82, 0.7, 0.52));
    // Benches, trees, a kiosk by the gate.
    for (double x : {-9.0, 9.0}) s.wall({x - 0.9, 0, -18.6}, {x + 0.9, 0.45, -18.1}, WOOD);
    s.wall({-19, 0, -19}, {-15, 2.6, -16}, rgb(0.9, 0.82, 0.4));
    s.mesh.canopy({-17, 3.4, -17.5}, 3.0, 0.8, 8, rgb(0.85, 0.3, 0.2), rgb(0.6, 0.2, 0.15));
    const V3 trees[] = {{-18, 0, 8}, {-18, 0, 18}, {-8, 0, 18}, {18, 0, 18}, {18, 0, -8}, {18, 0, 0},
                        {-18, 0, -6}, {8, 0, 18}, {-12, 0, 11}, {11, 0, -17}};
    for (V3 t : trees) tree(s, t, rng);
    portal(s, {0, 1.8, 17}, 1.7);
    return s;
}

void write_solids(json::JsonWriter &w, const std::vector<SolidBox> &solids) {
    w.begin_array();
    for (const SolidBox &b : solids) {
        w.begin_object();
        w.key("center").begin_array().f64(b.center.x).f64(b.center.y).f64(b.center.z).end_array();
        w.key("size").begin_array().f64(b.size.x).f64(b.size.y).f64(b.size.z).end_array();
        w.end_object();
    }
    w.end_array();
}

}  // namespace

Outputs generate_laboratory() {
    Site lab = laboratory(), park = zoo();
    for (const Site *s : {&lab, &park}) {
        // The module adds a foundation (36 vertices) and perhaps a ramp (30)
        // inside the same 60,000-vertex site budget, and takes 255 solids.
        if (s->mesh.vertices().size() / 7 > 59934) return std::unexpected("laboratory site mesh over its budget");
        if (s->solids.size() > 255) return std::unexpected("laboratory site has too many solids");
        for (const SolidBox &b : s->solids)
            if (!(b.size.x > 0 && b.size.y > 0 && b.size.z > 0 && b.size.x <= 64 && b.size.y <= 64 && b.size.z <= 64))
                return std::unexpected("laboratory solid out of bounds");
    }
    std::string text;
    json::JsonWriter w(text);
    w.begin_object().key("schema_version").u64(1).key("sites").begin_object();
    w.key("laboratory").begin_object().key("solids");
    write_solids(w, lab.solids);
    w.key("vertices").f32_records_short(lab.mesh.vertices(), 7).end_object();
    w.key("zoo").begin_object().key("solids");
    write_solids(w, park.solids);
    w.key("vertices").f32_records_short(park.mesh.vertices(), 7).end_object();
    w.end_object().end_object();
    text += '\n';
    return std::vector<Output>{
        {"Procedures/Assets/Laboratory/sites.json", std::move(text), lab.mesh.triangle_count() + park.mesh.triangle_count()}};
}

}  // namespace vandrels::content
