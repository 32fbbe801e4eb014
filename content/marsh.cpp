// The marsh, authored relative to its anchor: y = 0 is the top of the
// module's platform (x −72 to 72, z −58 to 58), and the entrance staircase
// arrives from the street at x = 0, z = −79, 1.2 m above it.
//
// A boardwalk at the staircase's height carries visitors across: a bridge
// from the stairs to the platform, a spine north, branches to a bird hide in
// the west and a lookout in the east, and a loop along the north. Pools lie
// flush on the platform, fringed with reeds and cattails; a few willows
// stand between them. Only the boardwalk, its rails and the buildings
// collide (as solids); the reeds and the water do not.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "generator.h"
#include "json/writer.h"

namespace vandrels::content {

namespace {

constexpr double DECK = 1.2;  // boardwalk top: level with the last entrance step
constexpr double DECK_THICK = 0.15;
constexpr double DEEP = -30.0;  // the bridge's posts reach the ground on any terrain
constexpr Rect PLATFORM{-72, 72, -58, 58};

// The boardwalk as rectangles; where two meet, neither has a rail.
constexpr Rect WALKS[] = {
    {-2, 2, -79, -58},    // bridge from the entrance stairs
    {-2, 2, -58, 33.5},   // spine
    {-50, -2, -6, -2},    // west branch
    {-62, -50, -14, 6},   // bird hide platform
    {2, 48, 10, 13.5},    // east branch
    {48, 62, 2, 22},      // lookout
    {-32, 32, 30, 33.5},  // north cross walk
    {-32, -28.5, 33.5, 48},
    {28.5, 32, 33.5, 48},
    {-38, -22, 48, 54},   // north-west pier
    {22, 38, 48, 54},     // north-east pier
};

struct Pool {
    double x, z, radius, wobble, phase;
};

constexpr Pool POOLS[] = {
    {-30, -34, 13, 0.22, 0.4}, {24, -30, 15, 0.18, 1.7}, {-42, 22, 11, 0.25, 2.9},
    {12, 42, 9, 0.2, 0.9},     {50, -8, 8, 0.3, 4.1},    {-8, 8, 7, 0.2, 5.3},
};

// --- palette -----------------------------------------------------------------
const Colour WOOD = rgb(0.50, 0.38, 0.24);
const Colour WOOD_DARK = rgb(0.34, 0.25, 0.16);
const Colour WOOD_GREY = rgb(0.56, 0.52, 0.46);
const Colour WATER = rgb(0.18, 0.32, 0.30);
const Colour WATER_DEEP = rgb(0.12, 0.24, 0.24);
const Colour MUD = rgb(0.30, 0.25, 0.17);
const Colour MOSS = rgb(0.28, 0.36, 0.16);
const Colour LILY = rgb(0.26, 0.50, 0.22);
const Colour BLOSSOM = rgb(0.95, 0.86, 0.90);
const Colour REEDS[] = {rgb(0.42, 0.52, 0.22), rgb(0.52, 0.56, 0.26), rgb(0.60, 0.58, 0.32), rgb(0.36, 0.46, 0.20)};
const Colour CATTAIL = rgb(0.36, 0.22, 0.12);
const Colour BARK = rgb(0.34, 0.28, 0.20);
const Colour WILLOW = rgb(0.42, 0.56, 0.26);
const Colour WILLOW_DARK = rgb(0.32, 0.46, 0.20);
const Colour THATCH = rgb(0.62, 0.52, 0.30);
const Colour LAMP = rgb(0.98, 0.90, 0.64);

struct Box {
    V3 lo, hi;
};

class Marsh {
public:
    MeshBuilder m;
    std::vector<Box> solids;
    Rng rng{0x3A25'4001ull};

    void solid(V3 lo, V3 hi, Colour c) {
        m.block(lo, hi, c, false);
        solids.push_back({lo, hi});
    }
    void block(V3 lo, V3 hi, Colour c) { m.block(lo, hi, c, false); }
    void floor(double x0, double x1, double z0, double z1, double y, Colour c) {
        m.quad_facing({x0, y, z0}, {x1, y, z0}, {x1, y, z1}, {x0, y, z1}, {0, 1, 0}, c);
    }
    // A flat irregular disc seen from above.
    void blob(double x, double z, double radius, double wobble, double phase, double y, Colour c, int segments = 28) {
        V3 centre{x, y, z};
        for (int j = 0; j < segments; ++j) {
            double a0 = 2 * PI * j / segments, a1 = 2 * PI * (j + 1) / segments;
            V3 p0 = centre + V3{cosine(a0), 0, sine(a0)} * pool_radius(radius, wobble, phase, a0);
            V3 p1 = centre + V3{cosine(a1), 0, sine(a1)} * pool_radius(radius, wobble, phase, a1);
            m.triangle(centre, p1, p0, c);  // counter-clockwise seen from above
        }
    }
    static double pool_radius(double radius, double wobble, double phase, double a) {
        return radius * (1 + wobble * 0.6 * sine(3 * a + phase) + wobble * 0.4 * sine(5 * a + 2 * phase));
    }
};

bool on_walk(double x, double z, double margin) {
    for (const Rect &r : WALKS)
        if (x > r.x0 - margin && x < r.x1 + margin && z > r.z0 - margin && z < r.z1 + margin) return true;
    return false;
}

bool in_pool(double x, double z, double scale) {
    for (const Pool &p : POOLS) {
        // The widest the wobbling edge reaches, so nothing lands in the water.
        double dx = x - p.x, dz = z - p.z;
        if (root(dx * dx + dz * dz) < p.radius * (1 + p.wobble) * scale) return true;
    }
    return false;
}

// --- the boardwalk ---------------------------------------------------------------

void boardwalk(Marsh &w) {
    for (std::size_t i = 0; i < std::size(WALKS); ++i) {
        const Rect &r = WALKS[i];
        w.solid({r.x0, DECK - DECK_THICK, r.z0}, {r.x1, DECK, r.z1}, WOOD);
        // Planks across the walk's length.
        bool along_z = (r.z1 - r.z0) >= (r.x1 - r.x0);
        double len = along_z ? r.z1 - r.z0 : r.x1 - r.x0;
        int planks = static_cast<int>(len / 1.2);
        for (int k = 0; k < planks; ++k) {
            double t0 = (along_z ? r.z0 : r.x0) + len * k / planks + 0.04;
            double t1 = t0 + 0.05;
            if (along_z) w.floor(r.x0, r.x1, t0, t1, DECK + 0.005, WOOD_DARK);
            else w.floor(t0, t1, r.z0, r.z1, DECK + 0.005, WOOD_DARK);
        }
        // Posts under both long edges; the bridge's reach down to the ground.
        double bottom = i == 0 ? DEEP : -0.3;
        for (int k = 0; k <= static_cast<int>(len / 4); ++k) {
            double t = (along_z ? r.z0 : r.x0) + std::clamp(4.0 * k, 0.15, len - 0.15);
            for (double side : {0.0, 1.0}) {
                double x = along_z ? (side ? r.x1 - 0.2 : r.x0 + 0.2) : t;
                double z = along_z ? t : (side ? r.z1 - 0.2 : r.z0 + 0.2);
                w.block({x - 0.12, bottom, z - 0.12}, {x + 0.12, DECK - DECK_THICK, z + 0.12}, WOOD_GREY);
            }
        }
    }
    // Rails along every edge, in pieces of up to 4 m, left open where walks meet
    // and at the bridge's foot where the stairs arrive.
    for (const Rect &r : WALKS) {
        struct Edge {
            V3 a, b, in;
        };
        const Edge edges[] = {
            {{r.x0, DECK, r.z0}, {r.x1, DECK, r.z0}, {0, 0, 1}},
            {{r.x1, DECK, r.z0}, {r.x1, DECK, r.z1}, {-1, 0, 0}},
            {{r.x1, DECK, r.z1}, {r.x0, DECK, r.z1}, {0, 0, -1}},
            {{r.x0, DECK, r.z1}, {r.x0, DECK, r.z0}, {1, 0, 0}},
        };
        for (const Edge &e : edges) {
            double len = length(e.b - e.a);
            int pieces = std::max(1, static_cast<int>(std::ceil(len / 4.0)));
            for (int k = 0; k < pieces; ++k) {
                V3 p = lerp(e.a, e.b, double(k) / pieces), q = lerp(e.a, e.b, double(k + 1) / pieces);
                V3 mid = (p + q) * 0.5;
                V3 outside = mid - e.in * 0.3;
                if (on_walk(outside.x, outside.z, 0) || outside.z < -79) continue;
                V3 lo{std::min(p.x, q.x), DECK, std::min(p.z, q.z)}, hi{std::max(p.x, q.x), DECK + 1.0, std::max(p.z, q.z)};
                lo = lo - V3{0.05, 0, 0.05};
                hi = hi + V3{0.05, 0, 0.05};
                w.block({lo.x, DECK + 0.88, lo.z}, {hi.x, DECK + 1.0, hi.z}, WOOD);
                w.block({p.x - 0.07, DECK, p.z - 0.07}, {p.x + 0.07, DECK + 1.0, p.z + 0.07}, WOOD_DARK);
                w.solids.push_back({lo, hi});
            }
        }
    }
    // A gate over the bridge where it reaches the platform.
    for (double x : {-2.3, 2.3}) w.solid({x - 0.2, DECK, -58.4}, {x + 0.2, DECK + 3.4, -58.0}, WOOD_DARK);
    w.block({-2.8, DECK + 3.4, -58.5}, {2.8, DECK + 3.8, -57.9}, WOOD_DARK);
    w.m.quad_two_sided({-1.6, DECK + 2.6, -58.55}, {1.6, DECK + 2.6, -58.55}, {1.6, DECK + 3.3, -58.55},
                       {-1.6, DECK + 3.3, -58.55}, THATCH, THATCH);
    // Lanterns along the spine.
    for (double z = -50; z <= 26; z += 12) {
        double x = 2.25;
        w.block({x - 0.06, DECK, z - 0.06}, {x + 0.06, DECK + 2.2, z + 0.06}, WOOD_DARK);
        w.block({x - 0.16, DECK + 2.2, z - 0.16}, {x + 0.16, DECK + 2.55, z + 0.16}, LAMP);
    }
}

// --- buildings -------------------------------------------------------------------------

void bird_hide(Marsh &w) {
    const double x0 = -61, x1 = -53, z0 = -12, z1 = 4, h = DECK + 2.6;
    // Walls on three sides, a viewing slot facing west over the pool.
    w.solid({x0, DECK, z0}, {x0 + 0.2, DECK + 1.0, z1}, WOOD_GREY);
    w.solid({x0, DECK + 1.6, z0}, {x0 + 0.2, h, z1}, WOOD_GREY);
    w.solid({x0, DECK, z0}, {x1, h, z0 + 0.2}, WOOD_GREY);
    w.solid({x0, DECK, z1 - 0.2}, {x1, h, z1}, WOOD_GREY);
    w.solid({x0 + 0.3, DECK, z0 + 0.5}, {x0 + 0.9, DECK + 0.45, z1 - 0.5}, WOOD);  // bench
    V3 e0{x0 - 0.6, h, z0 - 0.4}, e1{x0 - 0.6, h, z1 + 0.4}, r0{(x0 + x1) / 2, h + 1.8, z0 - 0.4},
        r1{(x0 + x1) / 2, h + 1.8, z1 + 0.4}, f0{x1 + 0.6, h, z0 - 0.4}, f1{x1 + 0.6, h, z1 + 0.4};
    w.m.quad_two_sided(e0, e1, r1, r0, THATCH, WOOD_DARK);
    w.m.quad_two_sided(f0, r0, r1, f1, THATCH, WOOD_DARK);
    w.m.triangle_two_sided({x0, h, z0}, {x1, h, z0}, {(x0 + x1) / 2, h + 1.75, z0}, WOOD_GREY, WOOD_GREY);
    w.m.triangle_two_sided({x0, h, z1}, {x1, h, z1}, {(x0 + x1) / 2, h + 1.75, z1}, WOOD_GREY, WOOD_GREY);
}

void lookout(Marsh &w) {
    const double x0 = 50, x1 = 60, z0 = 6, z1 = 18, h = DECK + 3.0;
    for (double x : {x0, x1})
        for (double z : {z0, z1}) w.solid({x - 0.15, DECK, z - 0.15}, {x + 0.15, h, z + 0.15}, WOOD_DARK);
    V3 a{x0 - 0.8, h, z0 - 0.8}, b{x1 + 0.8, h, z0 - 0.8}, c{x1 + 0.8, h, z1 + 0.8}, d{x0 - 0.8, h, z1 + 0.8};
    V3 top{(x0 + x1) / 2, h + 2.2, (z0 + z1) / 2};
    for (auto [p, q] : {std::pair{a, b}, std::pair{b, c}, std::pair{c, d}, std::pair{d, a}})
        w.m.triangle_two_sided(p, q, top, THATCH, WOOD_DARK);
    for (double z : {z0 + 2.0, z1 - 2.0}) w.solid({x1 - 1.2, DECK, z - 1.5}, {x1 - 0.7, DECK + 0.45, z + 1.5}, WOOD);
}

// --- water and plants ----------------------------------------------------------------------

void pools(Marsh &w) {
    for (const Pool &p : POOLS) {
        w.blob(p.x, p.z, p.radius * 1.18, p.wobble, p.phase, 0.02, MUD);
        w.blob(p.x, p.z, p.radius, p.wobble, p.phase, 0.05, WATER);
        w.blob(p.x, p.z, p.radius * 0.55, p.wobble, p.phase + 0.5, 0.06, WATER_DEEP, 20);
        int pads = static_cast<int>(p.radius * 1.2);
        for (int k = 0; k < pads; ++k) {
            double a = w.rng.range(0, 2 * PI), d = w.rng.range(0.3, 0.85) * p.radius * (1 - p.wobble);
            double x = p.x + cosine(a) * d, z = p.z + sine(a) * d;
            if (on_walk(x, z, 0.5)) continue;
            w.blob(x, z, w.rng.range(0.35, 0.7), 0.1, a, 0.075, LILY, 7);
            if (w.rng.unit() < 0.25) w.blob(x + 0.1, z, 0.14, 0.0, 0, 0.085, BLOSSOM, 5);
        }
    }
    // Moss and mud patches over the rest of the floor.
    for (int k = 0; k < 26; ++k) {
        double x = w.rng.range(-64, 64), z = w.rng.range(-50, 50);
        if (in_pool(x, z, 1.3)) continue;
        w.blob(x, z, w.rng.range(2.0, 5.5), 0.3, w.rng.range(0, 6), 0.01, k % 3 ? MOSS : MUD, 12);
    }
}

// One blade: a tall thin triangle seen from both sides, leaning a little.
void blade(Marsh &w, double x, double z, double height, Colour c) {
    double yaw = w.rng.range(0, PI), lean = w.rng.range(0, 0.25) * height;
    double la = w.rng.range(0, 2 * PI);
    double half = w.rng.range(0.03, 0.06);
    V3 s{cosine(yaw) * half, 0, sine(yaw) * half};
    V3 base{x, -0.02, z};
    V3 tip{x + cosine(la) * lean, height, z + sine(la) * lean};
    w.m.triangle_two_sided(base - s, base + s, tip, c, shade(c, 0.8));
}

void reed_clump(Marsh &w, double x, double z, int n, double tall) {
    for (int k = 0; k < n; ++k) {
        double a = w.rng.range(0, 2 * PI), d = w.rng.range(0, 1.1);
        double bx = x + cosine(a) * d, bz = z + sine(a) * d;
        if (!PLATFORM.contains(bx, bz) || on_walk(bx, bz, 0.4)) continue;
        double h = tall * w.rng.range(0.6, 1.1);
        blade(w, bx, bz, h, REEDS[w.rng.next() % std::size(REEDS)]);
        if (w.rng.unit() < 0.12) {
            // A cattail head on its own stem.
            double cy = h * 0.85;
            double yaw = w.rng.range(0, PI);
            V3 s{cosine(yaw) * 0.05, 0, sine(yaw) * 0.05};
            V3 c{bx + 0.05, cy, bz};
            w.m.quad_two_sided(c - s, c + s, c + s + V3{0, 0.32, 0}, c - s + V3{0, 0.32, 0}, CATTAIL, CATTAIL);
        }
    }
}

void reeds(Marsh &w) {
    // Fringes round every pool, just inside and outside its edge.
    for (const Pool &p : POOLS) {
        int clumps = static_cast<int>(p.radius * 4.0);
        for (int k = 0; k < clumps; ++k) {
            double a = w.rng.range(0, 2 * PI);
            double r = Marsh::pool_radius(p.radius, p.wobble, p.phase, a) * w.rng.range(0.88, 1.2);
            reed_clump(w, p.x + cosine(a) * r, p.z + sine(a) * r, 9, 2.1);
        }
    }
    // Scattered beds elsewhere, and low sedge.
    for (int k = 0; k < 70; ++k) {
        double x = w.rng.range(-68, 68), z = w.rng.range(-54, 54);
        if (in_pool(x, z, 1.0)) continue;
        reed_clump(w, x, z, 8, 1.6);
    }
    for (int k = 0; k < 1000; ++k) {
        double x = w.rng.range(-70, 70), z = w.rng.range(-56, 56);
        if (in_pool(x, z, 1.05) || on_walk(x, z, 0.3)) continue;
        blade(w, x, z, w.rng.range(0.25, 0.6), k % 2 ? MOSS : REEDS[3]);
    }
}

void willow(Marsh &w, double x, double z) {
    double h = w.rng.range(6.5, 8.5);
    w.m.cylinder({x, -0.2, z}, 0.45, 0.3, h * 0.7, 7, BARK, false, false);
    w.solids.push_back({{x - 0.4, 0, z - 0.4}, {x + 0.4, h * 0.7, z + 0.4}});
    double r = w.rng.range(3.8, 4.8);
    w.m.canopy({x, h, z}, r, h * 0.3, 10, WILLOW, WILLOW_DARK);
    // Hanging curtains of leaves from the crown's rim.
    for (int j = 0; j < 10; ++j) {
        double a0 = 2 * PI * j / 10, a1 = 2 * PI * (j + 1) / 10;
        V3 p0{x + cosine(a0) * r, h - h * 0.3, z + sine(a0) * r}, p1{x + cosine(a1) * r, h - h * 0.3, z + sine(a1) * r};
        double drop = w.rng.range(2.5, 4.0);
        V3 q0 = p0 + V3{cosine(a0) * 0.3, -drop, sine(a0) * 0.3}, q1 = p1 + V3{cosine(a1) * 0.3, -drop, sine(a1) * 0.3};
        w.m.quad_two_sided(p0, p1, q1, q0, j % 2 ? WILLOW : WILLOW_DARK, WILLOW_DARK);
    }
}

std::string check(const Marsh &w) {
    if (w.m.triangle_count() > 20000) return "marsh mesh over its share of the venue budget: " + std::to_string(w.m.triangle_count());
    if (w.solids.size() > 2047) return "too many marsh solids";
    for (const Box &b : w.solids) {
        V3 s = b.hi - b.lo;
        if (!(s.x > 0 && s.y > 0 && s.z > 0 && s.x <= 150 && s.y <= 150 && s.z <= 150)) return "marsh solid out of bounds";
    }
    const auto &v = w.m.vertices();
    for (std::size_t i = 0; i < v.size(); i += 7) {
        bool platform = v[i] >= -73 && v[i] <= 73 && v[i + 2] >= -59 && v[i + 2] <= 59;
        bool bridge = v[i] >= -3 && v[i] <= 3 && v[i + 2] >= -79.1 && v[i + 2] <= -57;
        if (!platform && !bridge) return "marsh geometry off its platform: " + std::to_string(v[i]) + " " + std::to_string(v[i + 2]);
    }
    return {};
}

}  // namespace

Outputs generate_marsh() {
    Marsh w;
    pools(w);
    boardwalk(w);
    bird_hide(w);
    lookout(w);
    for (auto [x, z] : {std::pair{-60.0, 40.0}, std::pair{-14.0, -48.0}, std::pair{44.0, 36.0}, std::pair{62.0, -44.0},
                        std::pair{-64.0, -40.0}, std::pair{10.0, 20.0}})
        willow(w, x, z);
    reeds(w);
    if (std::string why = check(w); !why.empty()) return std::unexpected(why);

    std::string text;
    text.reserve(4u << 20);
    json::JsonWriter out(text);
    out.begin_object();
    out.key("schema_version").u64(1);
    out.key("solids").begin_array();
    for (const Box &b : w.solids) {
        V3 c = (b.lo + b.hi) * 0.5, s = b.hi - b.lo;
        out.begin_object().key("center").begin_array().f64(c.x).f64(c.y).f64(c.z).end_array();
        out.key("size").begin_array().f64(s.x).f64(s.y).f64(s.z).end_array().end_object();
    }
    out.end_array();
    out.key("vertices").f32_records_short(w.m.vertices(), 7);
    out.end_object();
    text += '\n';
    return std::vector<Output>{{"Procedures/Assets/Town/marsh.json", std::move(text), w.m.triangle_count()}};
}

}  // namespace vandrels::content
