#include "world/regional_cities.h"

#include <cmath>

#include "terrain.h"

namespace vandrels {
namespace {

constexpr double R = PLANET_RADIUS;

// The tower-grid cities read the terrain as seen from the pole.
constexpr Vec3 POLE{0, R, 0};

// Fourth-channel tags, handed to the engine unchanged: glass, plain surfaces,
// and the deck strip.
constexpr float GLOW = 70, PLAIN = 71, STRIP = 72;

struct Palette {
    Rgb main;
    Rgb crown;  // used by the spired towers only
};
constexpr Palette PALE{{0.67f, 0.88f, 0.96f}, {0.68f, 0.94f, 1.0f}};
constexpr Palette SPIRED{{0.86f, 0.73f, 0.48f}, {0.96f, 0.7f, 0.24f}};
constexpr Palette PLAIN_CITY{{0.84f, 0.91f, 0.91f}, {0, 0, 0}};

// The spired, not pale city's stained glass, picked per pane.
constexpr Rgb WINDOW_TABLE[5] = {
    {0.95f, 0.12f, 0.25f}, {0.12f, 0.65f, 0.95f}, {0.98f, 0.64f, 0.1f}, {0.38f, 0.92f, 0.68f}, {0.65f, 0.25f, 0.94f},
};

constexpr Rgb ROOF_GARDEN{0.28f, 0.48f, 0.23f};

// Metropolis colours.
constexpr Rgba CONCRETE{0.74f, 0.87f, 0.84f, PLAIN};
constexpr Rgba TEAL_GLASS{0.18f, 0.84f, 0.81f, GLOW};
constexpr Rgba DECK_STRIP{1.0f, 0.2f, 0.015f, STRIP};
constexpr Rgb ROOF_PLATE{0.08f, 0.34f, 0.16f};
constexpr Rgb LAMP{0.64f, 0.91f, 0.95f};

// The metropolis stands on the ground point of the sphere in this direction.
constexpr Vec3 METROPOLIS_DIRECTION{0.000019604208177429645, 0.9991872822590218, 0.04030849274662629};

Rgba glowing(Rgb c) { return {c.r, c.g, c.b, GLOW}; }

// The channels are 32-bit values, so the column shades are summed in 32 bits.
Rgb window_colour(bool spired, bool pale, int seed, int side, int column, int row) {
    float shade = static_cast<float>(column % 3);
    if (pale) return {0.45f, 0.85f + 0.02f * shade, 0.98f};
    if (spired) return WINDOW_TABLE[(seed + side + column + row) % 5];
    return {0.22f, 0.72f + 0.03f * shade, 0.82f};
}

// A rectangle in a façade plane: `a` runs along the side (a0 towards −x on
// the ±z sides, towards −z on the ±x sides), `y` up; ac and ym are the
// middles used by the six-piece panes.
struct Rect {
    double a0, a1, y0, y1, ac, ym;
};

// One side of a tier, its plane `reach` metres out from the tower's axis.
// Sides are numbered in façade order: −z, +z, −x, +x.
struct Facade {
    Venue &venue;
    double x, z, reach;
    int side;

    Vec3 at(double a, double y) const {
        switch (side) {
            case 0: return {x + a, y, z - reach};
            case 1: return {x + a, y, z + reach};
            case 2: return {x - reach, y, z + a};
            default: return {x + reach, y, z + a};
        }
    }

    template <class Colour>
    void plain(const Rect &q, Colour colour) const {
        Vec3 bl = at(q.a0, q.y0), br = at(q.a1, q.y0), tr = at(q.a1, q.y1), tl = at(q.a0, q.y1);
        venue.triangle(bl, br, tr, colour, false);
        venue.triangle(bl, tr, tl, colour, false);
    }

    // Four corner pieces and a diamond whose channels are turned (g, b, r).
    void spired_pane(const Rect &q, Rgb colour) const {
        Vec3 bl = at(q.a0, q.y0), br = at(q.a1, q.y0), tr = at(q.a1, q.y1), tl = at(q.a0, q.y1);
        Vec3 bc = at(q.ac, q.y0), tc = at(q.ac, q.y1), ml = at(q.a0, q.ym), mr = at(q.a1, q.ym);
        Rgba outer = glowing(colour);
        venue.triangle(bl, ml, bc, outer, false);
        venue.triangle(br, bc, mr, outer, false);
        venue.triangle(tr, mr, tc, outer, false);
        venue.triangle(tl, tc, ml, outer, false);
        Rgba diamond{colour.g, colour.b, colour.r, GLOW};
        venue.triangle(ml, bc, mr, diamond, false);
        venue.triangle(ml, mr, tc, diamond, false);
    }
};

// Triangles of one block, for reserving the city's vertex list up front.
constexpr std::size_t SPIRED_BLOCK = 1384, PLAIN_BLOCK = 684;

void tower_block(Venue &venue, const Palette &palette, bool spired, bool pale, int i, int g, double x, double z,
                 double base) {
    const int seed = 31 * i + 17 * g + 240;
    const double W = spired ? 48 : 42;
    const double H = spired ? (seed % 6) * 13 + 38 : (seed % 7) * 22 + 60;
    const Rgb main = palette.main;

    venue.box_mesh({x, base + 1, z}, {W + 9, 2, W + 9}, main, 0, true);

    for (int k = 0; k < 3; ++k) {
        const double bottom = base + 2 + k * H / 3;
        const double top = bottom + H / 3;
        const double O = W - 8 * k;

        // The façade covers the tier's walls, so only its floor and ceiling
        // are drawn; collision keeps the whole box.
        const std::size_t start = venue.vertices.size();
        venue.box_mesh({x, (bottom + top) / 2, z}, {O, H / 3, O}, main, 0, true);
        const auto first = venue.vertices.begin() + static_cast<std::ptrdiff_t>(start);
        constexpr std::ptrdiff_t TRIANGLE = 3 * VERTEX_FLOATS;
        venue.vertices.erase(first + 8 * TRIANGLE, first + 12 * TRIANGLE);
        venue.vertices.erase(first, first + 4 * TRIANGLE);

        venue.box_mesh({x, top, z}, {O + 2, 0.7, O + 2}, main, 0, false);

        for (int side = 0; side < 4; ++side) {
            const Facade f{venue, x, z, O / 2 + 0.04, side};
            for (int p = 0; p <= 5; ++p) {
                double u = (p - 2.5) * O / 5;
                f.plain(Rect{u - 0.3, u + 0.3, bottom, top, u, (bottom + top) / 2}, main);
            }
            for (int j = 0; j <= 3; ++j) {
                double h = bottom + j * H / 9;
                f.plain(Rect{-O / 2, O / 2, h - 0.6, h + 0.6, 0, h}, main);
            }
            const double width = O / 5 - 0.6, tall = H / 9 - 1.2;
            for (int c = 0; c <= 4; ++c)
                for (int r = 0; r <= 2; ++r) {
                    double u = (c - 2) * O / 5;
                    double middle = bottom + (r + 0.5) * H / 9;
                    Rect pane{u - width / 2, u + width / 2, middle - tall / 2, middle + tall / 2, u, middle};
                    Rgb colour = window_colour(spired, pale, seed, side, c, r);
                    if (spired)
                        f.spired_pane(pane, colour);
                    else
                        f.plain(pane, glowing(colour));
                }
        }
    }

    const double T = base + 2 + H;
    if (spired) {
        const Rgba crown = glowing(palette.crown);
        const Vec3 apex{x, T + 18, z};
        const Vec3 sw{x - 16, T, z - 16}, se{x + 16, T, z - 16}, nw{x - 16, T, z + 16}, ne{x + 16, T, z + 16};
        // Sides in façade order, each from its −x (or −z) end to the other.
        venue.triangle(sw, se, apex, crown, false);
        venue.triangle(nw, ne, apex, crown, false);
        venue.triangle(sw, nw, apex, crown, false);
        venue.triangle(se, ne, apex, crown, false);
    } else {
        venue.box_mesh({x, T + 0.6, z}, {22, 0.5, 22}, ROOF_GARDEN, 0, false);
        // Bridges reach east to the next block; the avenue and the last
        // column have none.
        if (i != -1 && i != 4) venue.box_mesh({x + 52.5, base + 25, z}, {65, 1.4, 8}, main, 0, true);
    }
}

void check(const Venue &venue) {
    if (auto ok = check_budget(venue, "regional city exceeds geometry budget: "); !ok) panic(ok.error());
}

regional_cities::CityTable CITIES;

}  // namespace

City regional_cities::build(double a, double b, bool spired, bool pale) {
    const double x_c = a + 125, z_c = -125 - b;
    const double y0 = ground(POLE, x_c, z_c);
    const Palette &palette = pale ? PALE : spired ? SPIRED : PLAIN_CITY;

    Venue venue;
    venue.vertices.reserve((64 * (spired ? SPIRED_BLOCK : PLAIN_BLOCK) + 8) * 3 * VERTEX_FLOATS);
    for (int g = -4; g <= 4; ++g) {
        if (g == 0) continue;
        for (int i = -4; i <= 4; ++i) {
            if (i == 0) continue;
            const double x = x_c + 105 * i, z = z_c + 105 * g;
            const double base = ground(POLE, x, z) + 0.12;
            tower_block(venue, palette, spired, pale, i, g, x, z, base);
        }
    }
    check(venue);

    // Vertices are already 32-bit, so they move in 32-bit arithmetic; the
    // collision keeps full precision.
    const float fx = static_cast<float>(x_c), fy = static_cast<float>(y0), fz = static_cast<float>(z_c);
    for (std::size_t v = 0; v < venue.vertices.size(); v += VERTEX_FLOATS) {
        float *p = &venue.vertices[v];
        p[0] = p[0] - fx;
        p[1] = p[1] - fy;
        p[2] = p[2] - fz;
        if (p[6] == 0.0f) p[6] = PLAIN;
    }
    const Vec3 shift{x_c, y0, z_c};
    for (Solid &s : venue.solids) s.center = sub(s.center, shift);
    for (std::size_t t = 0; t < venue.acoustic_triangles.size(); t += 3) {
        double *p = &venue.acoustic_triangles[t];
        p[0] = p[0] - x_c;
        p[1] = p[1] - y0;
        p[2] = p[2] - z_c;
    }

    const Vec3 center{x_c, R + y0, z_c};
    return City{std::make_shared<const Venue>(std::move(venue)), center, center};
}

City regional_cities::metropolis() {
    const Vec3 c = mul(METROPOLIS_DIRECTION, R + height(METROPOLIS_DIRECTION));
    // Ground under a centre-relative point, taken on the true sphere rather
    // than on the centre's tangent plane.
    auto local = [&c](double x, double z) {
        const double X = c.x + x, Z = c.z + z;
        const double Y = std::sqrt((R * R - X * X) - Z * Z);
        const Vec3 d = direction(Vec3{X, Y, Z});
        return d.y * (R + height(d)) - c.y;
    };

    Venue venue;
    for (int m = -4; m <= 4; ++m) {
        if (m == 0) continue;
        for (int o = -4; o <= 4; ++o) {
            if (o == 0) continue;
            const double x = 90 * o, z = 90 * m;
            const double s = local(x, z);
            // The low three bits of the two's-complement value, then XOR 4:
            // heights from 45 to 150 m in a shuffled pattern.
            const double U = (((5 * m - o) & 7) ^ 4) * 15 + 45;
            venue.box_mesh({x, s + 1, z}, {65, 2, 65}, CONCRETE, 0, true);
            venue.box_mesh({x, s + 2 + U / 2, z}, {36, U, 36}, TEAL_GLASS, 0, true);
            const int floors = static_cast<int>(std::floor(U / 12));
            for (int f = 0; f <= floors; ++f)
                venue.box_mesh({x, s + 2 + 12 * f, z}, {40, 0.65, 40}, CONCRETE, 0, false);
            venue.box_mesh({x, s + U + 3, z}, {32, 1, 32}, ROOF_PLATE, 0, false);
        }
    }

    for (bool along_x : {true, false}) {
        // Arm-relative (along, across) to centre-relative (x, z), and the
        // x-arm's sizes turned for the z arm.
        auto at = [along_x](double along, double y, double across) {
            return along_x ? Vec3{along, y, across} : Vec3{across, y, along};
        };
        auto size = [along_x](double sx, double sy, double sz) {
            return along_x ? Vec3{sx, sy, sz} : Vec3{sz, sy, sx};
        };
        for (int k = -45; k <= 45; ++k) {
            const double d = 10 * k;
            const double v = along_x ? local(d, 0) : local(0, d);
            venue.box_mesh(at(d, v + 0.4, 0), size(10, 0.5, 14), CONCRETE, 0, true);
            venue.box_mesh(at(d, v + 0.75, 0), size(9.8, 0.08, 11), DECK_STRIP, 0, false);
            // Walkers stand on this undrawn surface, level with the railing
            // bars, rather than on the drawn deck below it.
            venue.solids.push_back(Solid{at(d, v + 2.1, 0), size(10, 0.2, 12), 0});
            constexpr double EDGES[2][2] = {{-6, -6.2}, {6, 6.2}};  // bar, top rail
            for (const auto &e : EDGES) {
                venue.box_mesh(at(d, v + 2.1, e[0]), size(10, 0.22, 0.14), TEAL_GLASS, 0, false);
                venue.box_mesh(at(d, v + 3.15, e[1]), size(10, 0.1, 0.1), TEAL_GLASS, 0, true);
            }
            venue.box_mesh(at(d, v + 2.12, 0), size(0.12, 0.08, 12), TEAL_GLASS, 0, false);
            const Vec3 lamp = along_x ? Vec3{d + 1, v + 2.22, 0} : Vec3{1, v + 2.22, d};
            venue.box_mesh(lamp, size(0.05, 0.01, 7), LAMP, 25, false);
        }
    }

    // The z arm comes down to the ground at both ends.
    const double south_low = local(0, -467), south_high = local(0, -455);
    venue.ramp(Ramp{-6, 6, -467, -455, south_low + 0.02, south_high + 2.2}, CONCRETE);
    const double north_high = local(0, 455), north_low = local(0, 467);
    venue.ramp(Ramp{-6, 6, 455, 467, north_high + 2.2, north_low + 0.02}, CONCRETE);

    check(venue);
    return City{std::make_shared<const Venue>(std::move(venue)), c, c};
}

std::array<City, 4> regional_cities::build_all() {
    std::array<City, 4> rows;
    rows[0] = build(24500, 0, true, false);
    rows[1] = build(-11000, 0, false, false);
    rows[2] = build(0, 43000, true, true);
    rows[3] = metropolis();
    return rows;
}

template <class Writer>
void regional_cities::packet(std::span<const City> rows, Writer &w) {
    w.begin_array();
    for (const City &city : rows) {
        w.begin_object();
        w.key("center");
        write_point(w, city.center);
        w.key("origin");
        write_point(w, city.origin);
        w.key("scene");
        city.venue->packet(w);
        w.end_object();
    }
    w.end_array();
}

template void regional_cities::packet(std::span<const City>, json::JsonWriter &);
template void regional_cities::packet(std::span<const City>, json::TextWriter &);

const std::array<City, 4> &regional_cities::CityTable::rows() {
    // Built aside and stored whole: a throw leaves nothing half-filled.
    once_.run([this] { rows_ = build_all(); });
    return rows_;
}

const std::array<City, 4> &cities() { return CITIES.rows(); }

Result<json::Text> cities_packet() {
    const auto &rows = cities();
    // About 16 bytes per number written; one allocation instead of a dozen
    // copies of a packet that runs to some 80 MB.
    std::size_t numbers = 0;
    for (const City &c : rows) numbers += c.venue->vertices.size() + c.venue->acoustic_triangles.size();
    json::Text out;
    out.reserve(numbers * 16 + 4096);
    json::TextWriter w(out);
    regional_cities::packet(rows, w);
    return out;
}

}  // namespace vandrels
