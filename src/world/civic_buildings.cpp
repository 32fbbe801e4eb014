#include "world/civic_buildings.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>

#include "terrain.h"
#include "world/asset.h"

namespace vandrels {
namespace {

// Ground sampled every 3 m, x0 to x1 and z0 to z1 inclusive.
struct Survey {
    double x0, x1, z0, z1;
};

constexpr Survey SURVEY[] = {
    {168, 492, -132, 162},
    {-310, -170, -110, 162},
    {-115, -85, -152, 162},
    {-290, 145, 168, 302},
};

// The main street's bed is surveyed along three lines across its width.
constexpr double STREET_X0 = -310, STREET_X1 = 491;
constexpr double STREET_LINES[] = {135, 145, 155};

// A plaza slab, `sink` metres below the street level at its top.
struct Slab {
    double x, z, size_x, size_z, sink;
};

constexpr Slab SLABS_BEFORE_STAIRS[] = {
    {330, 0, 316, 252, 0.25},
    {-240, 0, 136, 196, 0.25},
    {-80, 235, 430, 134, 0.25},
    {91, 145, 802, 20, 0},  // the street bed, x −310 to 492, z 135 to 155
    {-100, -3.5, 20, 277, 0},
};

constexpr Slab SLABS_AFTER_STAIRS[] = {
    {-318, 2, 8, 286, 0},
    {162, 8, 8, 274, 0},
    {-279, -101, 86, 10, 0},
    {246, -130, 176, 10, 0},
    {-240, 121, 16, 48, 0},
    {330, 137, 16, 26, 0},
};

constexpr Rgb SLAB_COLOUR{0.45f, 0.43f, 0.37f};
constexpr Rgba STAIR_COLOUR{0.34f, 0.32f, 0.3f, 102.0f};

// The vaulted roof over the great hall, one side from eave to ridge: offset
// from the hall's axis x = −240 and height above the street level.
struct RoofPoint {
    double offset, height;
};

constexpr double HALL_AXIS = -240, HALL_Z0 = -92, HALL_Z1 = 92;
constexpr RoofPoint ROOF[] = {{52, 36}, {39, 45}, {24, 54}, {10, 59}, {0, 61}};

// The staircase: along z = −140 from x = 0 west to x = −100, at least 120
// steps, none rising more than 0.15 m.
constexpr double STAIR_Z = -140, STAIR_RUN = 100, STAIR_RISE = 0.15, STAIR_DEPTH = 8;
constexpr int MIN_STEPS = 120, MAX_STEPS = 4096;

constexpr std::size_t MAX_SOLIDS = 4095;
constexpr double MAX_SOLID_SIZE = 400;

void add_slabs(Venue &venue, std::span<const Slab> slabs, double street, double thickness) {
    for (const Slab &s : slabs)
        venue.box_mesh({s.x, street - thickness / 2 - s.sink, s.z}, {s.size_x, thickness, s.size_z}, SLAB_COLOUR, 0,
                       true);
}

// Where the park approach crosses the staircase's line, the highest ramp
// there; a ramp whose height there is not a number (one with z0 = z1) does
// not count.
std::optional<double> approach(const Venue &venue) {
    std::optional<double> best;
    for (const Ramp &r : venue.ramps) {
        if (!(r.x0 <= 0 && 0 <= r.x1 && r.z0 <= STAIR_Z && STAIR_Z <= r.z1)) continue;
        double y = r.y0 + (STAIR_Z - r.z0) * (r.y1 - r.y0) / (r.z1 - r.z0);
        if (std::isnan(y)) continue;
        if (!best || y > *best) best = y;
    }
    return best;
}

void hall_roof(Venue &venue, double street) {
    for (double k : {-1.0, 1.0})
        for (std::size_t i = 0; i + 1 < std::size(ROOF); ++i) {
            const RoofPoint a = ROOF[i], b = ROOF[i + 1];
            double xa = HALL_AXIS + k * a.offset, xb = HALL_AXIS + k * b.offset;
            double ya = street + a.height, yb = street + b.height;
            venue.acoustic_triangles.insert(venue.acoustic_triangles.end(),
                                            {xa, ya, HALL_Z0, xb, yb, HALL_Z0, xb, yb, HALL_Z1,  //
                                             xa, ya, HALL_Z0, xb, yb, HALL_Z1, xa, ya, HALL_Z1});
        }
}

}  // namespace

Result<double> add_civic_buildings(Venue &venue, const std::filesystem::path &assets, Vec3 origin, double outside) {
    auto doc = asset::read(assets, civic::ASSET, asset::RECORD_MEMBERS);
    if (!doc) return fail(doc.error());
    if (!asset::supported(*doc)) return fail("unsupported civic asset");
    auto mesh = asset::mesh((*doc)["vertices"], 3, 150000, "invalid civic mesh");
    if (!mesh) return fail(mesh.error());

    const double base = approach(venue).value_or(outside);
    double hi = base, lo = base;
    auto probe = [&](double x, double z) {
        double h = ground(origin, x, z);
        hi = std::max(hi, h);
        lo = std::min(lo, h);
    };
    for (const Survey &s : SURVEY)
        for (int i = 0; s.x0 + 3.0 * i <= s.x1; ++i)
            for (int j = 0; s.z0 + 3.0 * j <= s.z1; ++j) probe(s.x0 + 3.0 * i, s.z0 + 3.0 * j);
    for (int i = 0; STREET_X0 + 3.0 * i <= STREET_X1; ++i)
        for (double z : STREET_LINES) probe(STREET_X0 + 3.0 * i, z);

    const double street = hi + 1;
    // Every slab reaches 2 m below the lowest surveyed ground.
    const double thickness = street - lo + 2;

    add_slabs(venue, SLABS_BEFORE_STAIRS, street, thickness);

    const double rise = street - base;
    const double steps = std::max(std::ceil(rise / STAIR_RISE), double(MIN_STEPS));
    if (!(steps <= MAX_STEPS)) return fail("civic approach exceeds step budget");
    const int n = static_cast<int>(steps);
    const double run = STAIR_RUN / n;
    for (int j = 0; j < n; ++j)
        venue.box_mesh({-((j + 0.5) * run), base + (j + 1) * rise / n - thickness / 2, STAIR_Z},
                       {run + 0.002, thickness, STAIR_DEPTH}, STAIR_COLOUR, 0, true);

    add_slabs(venue, SLABS_AFTER_STAIRS, street, thickness);

    // Heights are authored relative to the street; the lift happens in the
    // 32-bit arithmetic the engine draws with.
    const float lift = static_cast<float>(street);
    venue.vertices.reserve(venue.vertices.size() + mesh->size());
    for (std::size_t i = 0; i < mesh->size(); i += VERTEX_FLOATS) {
        const float *v = mesh->data() + i;
        venue.vertices.insert(venue.vertices.end(), {v[0], v[1] + lift, v[2], v[3], v[4], v[5], v[6]});
    }

    hall_roof(venue, street);

    constexpr asset::SolidRules SOLIDS{MAX_SOLIDS, MAX_SOLID_SIZE, "invalid civic solids", "invalid civic solid"};
    auto on_street = [street](const Vec3 &c) { return Vec3{c.x, c.y + street, c.z}; };
    if (auto ok = asset::solids((*doc)["solids"], SOLIDS, on_street, venue.solids); !ok) return fail(ok.error());

    if (auto ok = check_budget(venue, "civic buildings exceed venue budget: "); !ok) return fail(ok.error());
    return street;
}

std::vector<Clearing> civic::clearings() {
    constexpr double Y = PLANET_RADIUS;
    std::vector<Clearing> out;
    out.reserve(571);
    // Along the main street.
    for (int i = 0; i <= 40; ++i) out.push_back({{-310.0 + 20 * i, Y, 145}, 18});
    // The three plazas, each a grid every 20 m over its rectangle.
    struct Grid {
        double cx, cz, w, d;
    };
    constexpr Grid GRIDS[] = {{330, 0, 324, 260}, {-240, 0, 140, 220}, {-80, 244, 430, 140}};
    for (const Grid &g : GRIDS)
        for (int i = 0; -g.w / 2 + 20.0 * i <= g.w / 2; ++i)
            for (int j = 0; -g.d / 2 + 20.0 * j <= g.d / 2; ++j)
                out.push_back({{g.cx + (-g.w / 2 + 20.0 * i), Y, g.cz + (-g.d / 2 + 20.0 * j)}, 19});
    // The west walk from the staircase's top to the street.
    for (int i = 0; i < 20; ++i) out.push_back({{-100, Y, -140.0 + 15 * i}, 17});
    return out;
}

}  // namespace vandrels
