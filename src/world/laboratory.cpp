/*
 * Places two levelled sites in the venue, then keeps their render triangles in a LaboratorySite
 * instead of the shared vertex list. Each site takes its height from the nearest asphalt triangle
 * and the ground beneath it, so the town roads must be drawn before add_laboratory runs.
 * place_site builds the slab and ramp through the venue, cuts their vertices back out and joins
 * the authored mesh to them, while the asset's solids stay in the venue. The floor point of each
 * site is the base for the portals, the position helpers and contains_lab.
 */
#include "world/laboratory.h"

#include <cmath>
#include <limits>

#include "terrain.h"
#include "world/asset.h"

namespace vandrels {
namespace {

// x and z are the footprint's centre in world coordinates; name is also the key under "sites" in
// the asset.
struct SiteSpec {
    const char *name;
    double x, z, width, depth;
};

// add_laboratory takes entry 0 as the laboratory and entry 1 as the zoo, so the order matters.
constexpr SiteSpec SITES[] = {
    {"laboratory", 205, -175, 32, 24},
    {"zoo", 280, -170, 44, 44},
};

constexpr std::size_t SITE_BUDGET = 60000;  // vertices per site, all in

// Roads are recognised by their asphalt: the colour of the triangle's first
// vertex.
bool asphalt(const float *vertex) {
    // Blue is not compared. Drawing the roads in another red or green would make road_anchor find
    // nothing and the build fail.
    return std::fabs(vertex[3] - 0.105f) < 0.001f && std::fabs(vertex[4] - 0.12f) < 0.001f;
}

// The centroid of the road triangle nearest to (fx, fz); the earliest wins a
// tie.
std::optional<Vec3> road_anchor(const Venue &venue, double fx, double fz) {
    std::optional<Vec3> best;
    double best_distance = std::numeric_limits<double>::infinity();
    const std::size_t triangles = venue.triangle_count();
    for (std::size_t t = 0; t < triangles; ++t) {
        const float *v = venue.vertices.data() + t * 3 * VERTEX_FLOATS;
        if (!asphalt(v)) continue;
        const float *b = v + VERTEX_FLOATS, *c = b + VERTEX_FLOATS;
        Vec3 centroid{(double(v[0]) + double(b[0]) + double(c[0])) / 3, (double(v[1]) + double(b[1]) + double(c[1])) / 3,
                      (double(v[2]) + double(b[2]) + double(c[2])) / 3};
        double d = std::sqrt((centroid.x - fx) * (centroid.x - fx) + (centroid.z - fz) * (centroid.z - fz));
        if (!best || d < best_distance) best = centroid, best_distance = d;
    }
    return best;
}

// floor is the footprint's centre at floor height; vertices are in world coordinates: slab, ramp
// if there is one, then authored mesh.
struct Placed {
    Vec3 floor;
    std::vector<float> vertices;
};

Result<Placed> place_site(Venue &venue, const SiteSpec &spec, const json::JsonValue &site, Vec3 origin) {
    const std::size_t v0 = venue.vertices.size();
    // Searches from the middle of the low-z edge, where the ramp meets the site: (205, −187) for
    // the laboratory.
    auto anchor = road_anchor(venue, spec.x, spec.z - spec.depth / 2);
    if (!anchor) return fail("laboratory requires town road");
    const Vec3 a = *anchor;

    // f becomes the floor height and m the lowest ground, over 17 by 17 samples. With the road at
    // 10 and ground from 9 to 10.5, f is max(10.15, 10.85) = 10.85, and the slab below runs from 8
    // to 10.65.
    double f = a.y + 0.15, m = std::numeric_limits<double>::infinity();
    for (int i = 0; i <= 16; ++i)
        for (int j = 0; j <= 16; ++j) {
            double g = ground(origin, spec.x + (i / 16.0 - 0.5) * spec.width, spec.z + (j / 16.0 - 0.5) * spec.depth);
            if (g < m) m = g;
            if (g + 0.35 > f) f = g + 0.35;
        }

    const double bottom = m - 1, top = f - 0.2;
    venue.box_mesh({spec.x, (bottom + top) / 2, spec.z}, {spec.width, top - bottom, spec.depth}, Rgb{0.45f, 0.43f, 0.37f}, 0,
                   true);
    const double z0 = spec.z - spec.depth / 2;
    // Within 5 cm of the road the ramp would have next to no depth, so none is built.
    if (std::fabs(z0 - a.z) > 0.05) {
        // The end with the smaller z carries the first height.
        double road = a.y + 0.015, site_end = f + 0.015;
        bool road_first = a.z < z0;
        venue.ramp(Ramp{std::fmin(a.x, spec.x) - 2, std::fmax(a.x, spec.x) + 2, std::fmin(z0, a.z), std::fmax(z0, a.z),
                        road_first ? road : site_end, road_first ? site_end : road},
                   Rgb{0.52f, 0.49f, 0.4f});
    }

    auto mesh = asset::mesh(site["vertices"], 3, SITE_BUDGET, "invalid laboratory site mesh");
    if (!mesh) return fail(mesh.error());
    const float fx = static_cast<float>(spec.x), fy = static_cast<float>(f), fz = static_cast<float>(spec.z);
    for (std::size_t i = 0; i < mesh->size(); i += VERTEX_FLOATS) {
        float *v = mesh->data() + i;
        v[0] = v[0] + fx, v[1] = v[1] + fy, v[2] = v[2] + fz;
    }

    Placed placed;
    placed.floor = {spec.x, f, spec.z};
    placed.vertices.assign(venue.vertices.begin() + static_cast<std::ptrdiff_t>(v0), venue.vertices.end());
    // The slab and ramp vertices were copied out above; dropping them here leaves the venue's
    // vertex list as it was before this site.
    venue.vertices.resize(v0);
    placed.vertices.insert(placed.vertices.end(), mesh->begin(), mesh->end());
    if (placed.vertices.size() / VERTEX_FLOATS > SITE_BUDGET) return fail("laboratory site geometry exceeds budget");

    const json::Array *solids = site["solids"].as_array();
    if (solids == nullptr || solids->size() >= 256) return fail("laboratory solids missing");
    for (const json::JsonValue &solid : *solids) {
        auto size = vector(solid["size"]);
        if (!size) return fail(size.error());
        // Written as a negated range so that NaN is rejected too.
        for (double s : {size->x, size->y, size->z})
            if (!(s > 0 && s <= 64)) return fail("invalid laboratory solid");
        auto center = vector(solid["center"]);
        if (!center) return fail(center.error());
        venue.solids.push_back(Solid{{spec.x + center->x, f + center->y, spec.z + center->z}, *size, 0});
    }
    return placed;
}

}  // namespace

Vec3 laboratory::researcher(const LaboratorySite &s) { return add(s.lab, {-3, 0.8, 3}); }
Vec3 laboratory::mouse_start(const LaboratorySite &s) { return add(s.lab, {-1, 0, 3}); }
Vec3 laboratory::zoo_home(const LaboratorySite &s) { return add(s.zoo, {-6, 0, 4}); }

// A point exactly at floor height is outside, which includes the spot mouse_start returns.
bool laboratory::contains_lab(const LaboratorySite &s, const Vec3 &p) {
    return std::fabs(p.x - s.lab.x) < 14.8 && s.lab.z - 10.5 < p.z && p.z < s.lab.z + 11.5 && s.lab.y < p.y &&
           p.y < s.lab.y + 7.5;
}

Result<void> add_laboratory(Venue &venue, const std::filesystem::path &assets, Vec3 origin) {
    auto doc = asset::read(assets, laboratory::ASSET, asset::RECORD_MEMBERS);
    if (!doc) return fail(doc.error());
    if (!asset::supported(*doc)) return fail("unsupported laboratory asset");

    Placed placed[2];
    for (int i = 0; i < 2; ++i) {
        auto p = place_site(venue, SITES[i], (*doc)["sites"][SITES[i].name], origin);
        if (!p) return fail(p.error());
        placed[i] = std::move(*p);
    }
    auto site = std::make_shared<LaboratorySite>();
    site->lab_vertices = std::move(placed[0].vertices);
    site->zoo_vertices = std::move(placed[1].vertices);
    site->lab = placed[0].floor;
    site->zoo = placed[1].floor;
    site->lab_portal = add(site->lab, {8, 1.8, 7});
    site->zoo_portal = add(site->zoo, {0, 1.8, 17});
    venue.laboratory = std::move(site);

    if (venue.triangle_count() > MAX_TRIANGLES) return fail("laboratory exceeds venue triangle budget");
    return {};
}

}  // namespace vandrels
