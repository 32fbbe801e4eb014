#include "world/marsh.h"

#include <algorithm>
#include <cmath>

#include "terrain.h"
#include "world/asset.h"

namespace vandrels {
namespace {

// The authored marsh is placed relative to (240, level, 270).
constexpr double ANCHOR_X = 240, ANCHOR_Z = 270;

// The level survey: x = 168, 170, … 312 and z = 145, 147, … 327, the site
// from the street's edge to the platform's back.
constexpr double SURVEY_X0 = 168, SURVEY_Z0 = 145, SURVEY_STEP = 2;
constexpr int SURVEY_NX = 73, SURVEY_NZ = 92;
constexpr double CLEARANCE = 1.4;  // the platform's top above the highest ground

// The entrance climbs north along x = 240 from the street (z = 145) to
// z = 191, its last step 1.2 m above the platform.
constexpr double ENTRANCE_Z0 = 145, ENTRANCE_RUN = 46, ENTRANCE_LIFT = 1.2, ENTRANCE_WIDTH = 4;
constexpr double STEP_RISE = 0.12, STEP_HEIGHT = 0.6;
constexpr int MIN_STEPS = 92, MAX_STEPS = 2048;

// The platform: x 168 to 312, z 212 to 328, 2 m deep below the level.
constexpr double PLATFORM_X = 240, PLATFORM_Z = 270;
constexpr Vec3 PLATFORM_SIZE{144, 2, 116};

constexpr Rgba STEP_COLOUR{0.34f, 0.32f, 0.3f, 102.0f};
constexpr Rgb PLATFORM_COLOUR{0.23f, 0.25f, 0.12f};

constexpr std::size_t MAX_SOLIDS = 2047;
constexpr double MAX_SOLID_SIZE = 150;

}  // namespace

Result<double> add_marsh(Venue &venue, const std::filesystem::path &assets, Vec3 origin, double street) {
    auto doc = asset::read(assets, marsh::ASSET, asset::RECORD_MEMBERS);
    if (!doc) return fail(doc.error());
    if (!asset::supported(*doc)) return fail("unsupported marsh asset");
    auto mesh = asset::mesh((*doc)["vertices"], 3, 90000, "invalid marsh mesh");
    if (!mesh) return fail(mesh.error());

    double level = street;
    for (int i = 0; i < SURVEY_NX; ++i)
        for (int j = 0; j < SURVEY_NZ; ++j)
            level = std::max(level, ground(origin, SURVEY_X0 + SURVEY_STEP * i, SURVEY_Z0 + SURVEY_STEP * j) + CLEARANCE);

    const double rise = level + ENTRANCE_LIFT - street;
    const double steps = std::max(std::ceil(rise / STEP_RISE), double(MIN_STEPS));
    if (!(steps <= MAX_STEPS)) return fail("marsh entrance exceeds step budget");
    const int n = static_cast<int>(steps);
    const double run = ENTRANCE_RUN / n;
    for (int i = 0; i < n; ++i)
        venue.box_mesh({ANCHOR_X, street + (i + 1) * rise / n - STEP_HEIGHT / 2, ENTRANCE_Z0 + (i + 0.5) * run},
                       {ENTRANCE_WIDTH, STEP_HEIGHT, run + 0.002}, STEP_COLOUR, 0, true);

    venue.box_mesh({PLATFORM_X, level - PLATFORM_SIZE.y / 2, PLATFORM_Z}, PLATFORM_SIZE, PLATFORM_COLOUR, 0, true);

    // Moved in the 32-bit arithmetic the engine draws with.
    const float fx = static_cast<float>(ANCHOR_X), fy = static_cast<float>(level), fz = static_cast<float>(ANCHOR_Z);
    venue.vertices.reserve(venue.vertices.size() + mesh->size());
    for (std::size_t i = 0; i < mesh->size(); i += VERTEX_FLOATS) {
        const float *v = mesh->data() + i;
        venue.vertices.insert(venue.vertices.end(), {v[0] + fx, v[1] + fy, v[2] + fz, v[3], v[4], v[5], v[6]});
    }

    constexpr asset::SolidRules SOLIDS{MAX_SOLIDS, MAX_SOLID_SIZE, "invalid marsh solids", "invalid marsh solid"};
    auto on_anchor = [level](const Vec3 &c) { return add(c, Vec3{ANCHOR_X, level, ANCHOR_Z}); };
    if (auto ok = asset::solids((*doc)["solids"], SOLIDS, on_anchor, venue.solids); !ok) return fail(ok.error());

    if (venue.vertex_count() > MAX_TRIANGLES * 3 + 2) return fail("marsh exceeds shared venue budget");
    return level;
}

std::vector<Clearing> marsh::clearings() {
    constexpr double Y = PLANET_RADIUS;
    std::vector<Clearing> out;
    out.reserve(115);
    for (int i = 0; i < 11; ++i)
        for (int j = 0; j < 10; ++j) out.push_back({{160.0 + 16 * i, Y, 184.0 + 16 * j}, 13});
    for (int i = 0; i < 5; ++i) out.push_back({{240, Y, 152.0 + 8 * i}, 7});
    return out;
}

}  // namespace vandrels
