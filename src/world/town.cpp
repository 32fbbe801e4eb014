/*
 * Adds an authored town to a venue that already holds the park. The terrain and the existing ramps
 * fix two heights, terrace and approach; the staircase spans the difference, and the mesh and its
 * solids are then shifted onto the terrace. The ramp over (0, -125) must therefore be in the venue
 * before the call. Failures up to the step budget leave the venue untouched, while later ones come
 * after the stairs have been appended.
 */
#include "world/town.h"

#include <cmath>
#include <limits>

#include "terrain.h"
#include "world/asset.h"

namespace vandrels {
namespace {

constexpr std::size_t MAX_SOLIDS = 2048;
// The two extra vertices cannot complete another triangle, so the limit still means MAX_TRIANGLES
// whole ones.
constexpr std::size_t MAX_VERTICES = MAX_TRIANGLES * 3 + 2;  // more than this is over budget

// The cross product's length is twice the area; a NaN fails the comparison and counts as no area.
bool has_area(const Vec3 &a, const Vec3 &b, const Vec3 &c) {
    Vec3 u = sub(b, a), v = sub(c, a);
    return length(Vec3{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x}) >= 1e-10;
}

constexpr double MAX_DIMENSION = 150;  // metres, each side of an authored solid

}  // namespace

Result<void> add_town(Venue &venue, const std::filesystem::path &assets, Vec3 origin) {
    auto read = asset::read(assets, town::ASSET, asset::RECORD_MEMBERS);
    if (!read) return fail(read.error());
    const json::JsonValue &doc = *read;
    if (!asset::supported(doc)) return fail("unsupported town asset");
    auto mesh = asset::mesh(doc["vertices"], 3, 90000, "invalid town mesh");
    if (!mesh) return fail(mesh.error());

    double terrace = -std::numeric_limits<double>::infinity();
    for (int x = 70; x <= 180; x += 2)
        for (int z = -175; z <= -75; z += 2) {
            double h = ground(origin, x, z) + 2.5;
            if (h > terrace) terrace = h;
        }

    // A ramp without depth gives no height (NaN) and so never wins.
    bool covered = false;
    double approach = -std::numeric_limits<double>::infinity();
    for (const Ramp &r : venue.ramps) {
        if (!(r.x0 <= 0 && 0 <= r.x1 && r.z0 <= -125 && -125 <= r.z1)) continue;
        covered = true;
        // Height of the ramp at z = -125 by linear interpolation: z from -150 to -100 and y from 0
        // to 10 give 0 + 25 * 10 / 50 = 5.
        double y = r.y0 + (-125 - r.z0) * (r.y1 - r.y0) / (r.z1 - r.z0);
        if (y > approach) approach = y;
    }
    if (!covered) return fail("town requires the existing park approach");

    if (approach > terrace) terrace = approach;
    const double rise = terrace - approach;
    // Compared as a double first: a rise without bound must fail, not wrap.
    const double wanted = std::fmax(std::ceil(rise / 0.12), 144);
    // A rise of 25 m needs ceil(208.33) = 209 steps, and a low one still gets 144. If only ramps
    // without depth cover the point, approach stays at minus infinity and the endless rise fails
    // here.
    if (!(wanted <= 2048)) return fail("town approach exceeds safe step budget");
    const int n = static_cast<int>(wanted);

    const double run = 72.0 / n;
    for (int i = 0; i < n; ++i) {
        // Half the 0.3 m thickness is taken off, so the last step's top lands exactly on the
        // terrace.
        Vec3 center{3 + (i + 0.5) * run, approach + static_cast<double>(i + 1) / n * rise - 0.15, -125};
        // The extra millimetre makes neighbouring steps overlap instead of merely touching.
        venue.box_mesh(center, {run + 0.001, 0.3, 5}, town::STAIRCASE, 0, true);
    }

    const Vec3 anchor{125, terrace, -125};
    const float fx = static_cast<float>(anchor.x), fy = static_cast<float>(anchor.y), fz = static_cast<float>(anchor.z);
    const std::vector<float> &m = *mesh;
    venue.vertices.reserve(venue.vertices.size() + m.size());
    for (std::size_t i = 0; i < m.size(); i += VERTEX_FLOATS)
        venue.vertices.insert(venue.vertices.end(), {m[i] + fx, m[i + 1] + fy, m[i + 2] + fz, m[i + 3], m[i + 4], m[i + 5], 0.0f});
    // Collision is summed in double precision and skips triangles without area, though these are
    // still drawn. Three vertices are read per pass, so the mesh must hold whole triangles.
    for (std::size_t i = 0; i < m.size(); i += 3 * VERTEX_FLOATS) {
        Vec3 p[3];
        for (int k = 0; k < 3; ++k) {
            const float *v = m.data() + i + k * VERTEX_FLOATS;
            p[k] = {static_cast<double>(v[0]) + anchor.x, static_cast<double>(v[1]) + anchor.y,
                    static_cast<double>(v[2]) + anchor.z};
        }
        if (has_area(p[0], p[1], p[2]))
            venue.acoustic_triangles.insert(venue.acoustic_triangles.end(),
                                            {p[0].x, p[0].y, p[0].z, p[1].x, p[1].y, p[1].z, p[2].x, p[2].y, p[2].z});
    }

    constexpr asset::SolidRules SOLIDS{MAX_SOLIDS, MAX_DIMENSION, "invalid town solids", "invalid town solid dimensions"};
    auto on_anchor = [&anchor](const Vec3 &c) { return add(c, anchor); };
    if (auto ok = asset::solids(doc["solids"], SOLIDS, on_anchor, venue.solids); !ok) return fail(ok.error());

    if (venue.vertex_count() > MAX_VERTICES) return fail("town exceeds shared venue geometry budget");
    return {};
}

}  // namespace vandrels
