/*
 * Answers how far a world point lies from rock and whether it lies in park water. cave_distance
 * folds ground, realm, tunnels, chambers and edits into one number, using fmax to open space and
 * fmin to close it, and cave_sample calls it seven times to get a value and a normal. The two
 * factories at the end wrap this for a host: they convert the vector types, read the edits on each
 * call and share ownership of the world. No state is kept between calls.
 */
#include "cave_field.h"

#include <algorithm>
#include <cmath>

#include "json/typed.h"

namespace standin {

namespace json = vandrels::json;
using json::JsonValue;

std::expected<std::vector<PlanetEdit>, std::string> read_edits(const JsonValue &edits) {
    std::vector<PlanetEdit> out;
    if (edits.is_null()) return out;
    const json::Array *a = edits.as_array();
    if (!a) return std::unexpected("planet edits: " + json::type_mismatch(edits, "array"));
    for (const JsonValue &e : *a) {
        double c[3];
        if (auto r = json::read_f64_array(e["center"], 3, c); !r) return std::unexpected("planet edit center: " + r.error());
        auto r = json::read_f64(e["radius"]);
        if (!r) return std::unexpected("planet edit radius: " + r.error());
        // Zero passes; NaN and infinity fail isfinite, so they cannot spread through the field by
        // way of the radius.
        if (!std::isfinite(*r) || *r < 0) return std::unexpected("planet edit radius: must be finite and not negative");
        bool carve = true;
        // Only null leaves the default in place. Any other non-boolean rejects the whole list,
        // since no partial result is returned.
        if (const JsonValue &k = e["carve"]; !k.is_null()) {
            auto b = k.as_bool();
            if (!b) return std::unexpected("planet edit carve: " + json::type_mismatch(k, "a boolean"));
            carve = *b;
        }
        out.push_back({{c[0], c[1], c[2]}, *r, carve});
    }
    return out;
}

JsonValue write_edits(std::span<const PlanetEdit> edits) {
    json::Array a;
    for (const PlanetEdit &e : edits) {
        json::Object o;
        o.set("carve", e.carve);
        o.set("center", json::Array{e.center.x, e.center.y, e.center.z});
        o.set("radius", e.radius);
        a.emplace_back(std::move(o));
    }
    return a;
}

double capsule_distance(Vec3d p, Vec3d a, Vec3d b, double radius) {
    Vec3d ab = b - a, ap = p - a;
    double len2 = dot(ab, ab);
    // The share of the segment nearest to p, held to its ends. With a = (0,0,0), b = (10,0,0) and
    // p = (12,0,0) it is 1.2, clamped to 1, so radius 1 gives a distance of 1. Equal ends skip the
    // 0/0 and make a sphere.
    double t = len2 > 0 ? std::clamp(dot(ap, ab) / len2, 0.0, 1.0) : 0.0;
    return length(ap - ab * t) - radius;
}

double ellipsoid_distance(Vec3d p, Vec3d center, Vec3d r) {
    Vec3d q = p - center;
    double k0 = length({q.x / r.x, q.y / r.y, q.z / r.z});
    double k1 = length({q.x / (r.x * r.x), q.y / (r.y * r.y), q.z / (r.z * r.z)});
    // At the centre the formula below would be 0/0, so the shortest radius is the depth.
    if (k1 == 0) return -std::min({r.x, r.y, r.z});
    return k0 * (k0 - 1.0) / k1;
}

double realm_distance(Vec3d p, double w, Vec3d c) {
    double h = std::sqrt((p.x * p.x + p.y * p.y) + p.z * p.z) - PLANET_RADIUS;
    double floor = h + 96;
    double shell = std::fmin(h + 96, -90 - h);
    double q = std::hypot(p.x - c.x, p.z - c.z);
    double shaft = std::fmin(6.2 - q, floor);
    // The floor comes last and caps everything: at h = -100 it is -4, so neither shell nor shaft
    // can open that point. At h = -93, away from the shaft and under the terrain, the shell gives
    // 3.
    return std::fmin(std::fmax(std::fmax(h - w, shell), shaft), floor);
}

double cave_distance(const World &world, Vec3d p, std::span<const PlanetEdit> edits) {
    double r = length(p);
    double h = r - PLANET_RADIUS;
    double ground = 1e9;
    if (world.terrain && r > 1e-10) ground = h - world.terrain(to_v(p * (1.0 / r)));
    else if (world.terrain) ground = h - world.terrain(Vec3{});
    double field = ground;
    // h - ground is the terrain height again. The realm already contains the ground term, so it
    // replaces the field.
    if (auto c = shaft_axis(world)) field = realm_distance(p, h - ground, *c);
    if (world.caves) {
        Vec3d cp{p.x, h, p.z};
        for (const Tunnel &t : world.caves->tunnels)
            field = std::fmax(field, -capsule_distance(cp, t.start, t.end, t.radius));
        for (const Chamber &c : world.caves->chambers) field = std::fmax(field, -ellipsoid_distance(cp, c.center, c.radii));
    }
    for (const PlanetEdit &e : edits) {
        double d = length(p - e.center) - e.radius;
        // Order decides overlaps: a carve reaching 3 followed by a fill at -2 ends at -2, closed;
        // the other way round it ends at 3, open.
        field = e.carve ? std::fmax(field, -d) : std::fmin(field, d);
    }
    return field;
}

CaveField cave_sample(const World &world, Vec3d p, std::span<const PlanetEdit> edits) {
    constexpr double e = 0.05;
    auto f = [&](Vec3d q) { return cave_distance(world, q, edits); };
    CaveField out;
    out.signed_distance = f(p);
    Vec3d g{f(p + Vec3d{e, 0, 0}) - f(p - Vec3d{e, 0, 0}), f(p + Vec3d{0, e, 0}) - f(p - Vec3d{0, e, 0}),
            f(p + Vec3d{0, 0, e}) - f(p - Vec3d{0, 0, e})};
    Vec3d n = unit(g);
    // The differences are not divided by the step, as unit drops the scale. A flat or non-finite
    // gradient keeps the default normal.
    if (length(n) > 0 && std::isfinite(n.x + n.y + n.z)) out.normal = n;
    return out;
}

bool water_occupied(const World &world, Vec3d p) {
    if (!world.park) return false;
    Vec3d local = p - world.origin;
    for (const AaBox &b : world.park->pools)
        if (b.contains(local)) return true;
    for (const AaBox &b : world.park->river)
        if (b.contains(local)) return true;
    return false;
}

std::function<CaveSample(const JsonValue &, const Vec3 &)> world_cave_sampler(std::shared_ptr<const World> world) {
    return [world](const JsonValue &edits, const Vec3 &position) {
        auto e = read_edits(edits);
        CaveField f = cave_sample(*world, to_d(position), e ? std::span<const PlanetEdit>(*e) : std::span<const PlanetEdit>());
        CaveSample s;
        s.signed_distance = f.signed_distance;
        s.normal = to_v(f.normal);
        return s;
    };
}

std::function<bool(const Vec3 &)> world_water(std::shared_ptr<const World> world) {
    return [world](const Vec3 &position) { return water_occupied(*world, to_d(position)); };
}

}  // namespace standin
