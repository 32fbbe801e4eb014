/*
 * Turns the parsed JSON of a world build, the regional cities and the cave profile into the flat
 * arrays of a World, and answers a few geometric questions about that world. The readers build
 * local values first and move them into the world once everything has been read, so a failed read
 * changes nothing. Errors travel up as strings prefixed with the part of the packet at fault. The
 * trace index is cached in the world and dropped whenever a new scene replaces the geometry.
 */
#include "scene.h"

#include "bvh.h"
#include "json/reader.h"
#include "json/typed.h"

namespace standin {

using vandrels::json::JsonValue;
namespace json = vandrels::json;

// The terrain is asked by direction from the planet centre, so the point is reduced to a unit
// vector d; scaling d back to radius plus terrain height and taking its y gives the ground's world
// height. With the origin at (0, PLANET_RADIUS, 0) and x = z = 0, d is (0, 1, 0) and the result is
// the terrain height itself. Away from there d.y drops below 1, so the curve of the planet lowers
// the result.
double ground_height(const Terrain &terrain, Vec3d origin, double x, double z) {
    Vec3d p{origin.x + x, origin.y, origin.z + z};
    double l = length(p);
    // Guards the division at the planet centre, where there is no direction to take.
    Vec3d d = l > 1e-10 ? p * (1.0 / l) : Vec3d{};
    return (PLANET_RADIUS + terrain(to_v(d))) * d.y - origin.y;
}

static constexpr double DEG = 0.017453292519943295;

// Turns about +y first and adds the centre last. At yaw 90 the offset (1, 0, 0) becomes (0, 0, −1)
// from the centre.
Vec3d Solid::world(Vec3d p) const {
    double t = yaw * DEG, s = std::sin(t), c = std::cos(t);
    return Vec3d{c * p.x + s * p.z, p.y, -s * p.x + c * p.z} + center;
}

// Undoes `world` in the opposite order: the centre comes off first, then the turn is reversed by
// swapping the signs of the sine terms. At yaw 90 a point at centre + (0, 0, −1) gives (1, 0, 0)
// again.
Vec3d Solid::local(Vec3d w) const {
    double t = yaw * DEG, s = std::sin(t), c = std::cos(t);
    Vec3d p = w - center;
    return {c * p.x - s * p.z, p.y, s * p.x + c * p.z};
}

// A move carries a built index along and leaves the source without one. Declaring the moves also
// rules out copying a World.
World::World() = default;
World::~World() = default;
World::World(World &&) noexcept = default;
World &World::operator=(World &&) noexcept = default;

// Const, yet it fills the mutable `index_` on the first call; later calls return the same object
// until `reindex` drops it.
const TraceIndex &World::index() const {
    if (!index_) index_ = std::make_shared<const TraceIndex>(*this);
    return *index_;
}

// Only drops the index; the next `index()` call pays for the rebuild. References taken from
// `index()` earlier must not be used after this.
void World::reindex() { index_.reset(); }

namespace {

std::string at(std::string_view where, const std::string &what) { return std::string(where) + ": " + what; }

std::expected<Vec3d, std::string> vec(const JsonValue &v, std::string_view where) {
    double a[3];
    if (auto r = json::read_f64_array(v, 3, a); !r) return std::unexpected(at(where, r.error()));
    return Vec3d{a[0], a[1], a[2]};
}

std::expected<double, std::string> num(const JsonValue &v, std::string_view where) {
    auto r = json::read_f64(v);
    if (!r) return std::unexpected(at(where, r.error()));
    return *r;
}

const json::Array *array_of(const JsonValue &v) { return v.as_array(); }

// Each entry is a pair of corners, taken as min and max in that order without sorting. The input
// must have them ordered, since `AaBox::contains` holds for no point when min exceeds max on an
// axis.
std::expected<std::vector<AaBox>, std::string> boxes(const JsonValue &v, std::string_view where) {
    std::vector<AaBox> out;
    const json::Array *a = array_of(v);
    if (!a) return std::unexpected(at(where, json::type_mismatch(v, "array")));
    for (const JsonValue &e : *a) {
        auto lo = vec(e.at(0), where);
        if (!lo) return std::unexpected(lo.error());
        auto hi = vec(e.at(1), where);
        if (!hi) return std::unexpected(hi.error());
        out.push_back({*lo, *hi});
    }
    return out;
}

// The first member that cannot be read ends the whole park, and the partly filled local is
// discarded with it.
std::expected<Park, std::string> read_park(const JsonValue &v) {
    Park park;
    if (auto r = json::read_f64_records(v["collision"], 9, park.collision); !r)
        return std::unexpected(at("park collision", r.error()));
    auto pools = boxes(v["pools"], "park pools");
    if (!pools) return std::unexpected(pools.error());
    park.pools = std::move(*pools);
    auto river = boxes(v["river"], "park river");
    if (!river) return std::unexpected(river.error());
    park.river = std::move(*river);
    const json::Array *rides = v["rides"].as_array();
    if (!rides) return std::unexpected(at("park rides", json::type_mismatch(v["rides"], "array")));
    // A ride is an array of points. One with no points is kept as an empty path, so ride indices
    // match the packet.
    for (const JsonValue &ride : *rides) {
        const json::Array *pts = ride.as_array();
        if (!pts) return std::unexpected(at("park rides", json::type_mismatch(ride, "array")));
        std::vector<Vec3d> path;
        for (const JsonValue &p : *pts) {
            auto q = vec(p, "park rides");
            if (!q) return std::unexpected(q.error());
            path.push_back(*q);
        }
        park.rides.push_back(std::move(path));
    }
    const json::Array *jets = v["features"].as_array();
    if (!jets) return std::unexpected(at("park features", json::type_mismatch(v["features"], "array")));
    // A jet is a positional triple: start, end, width.
    for (const JsonValue &j : *jets) {
        auto s = vec(j.at(0), "park features");
        if (!s) return std::unexpected(s.error());
        auto e = vec(j.at(1), "park features");
        if (!e) return std::unexpected(e.error());
        auto w = num(j.at(2), "park features");
        if (!w) return std::unexpected(w.error());
        park.jets.push_back({*s, *e, *w});
    }
    auto off = vec(v["offset"], "park offset");
    if (!off) return std::unexpected(off.error());
    park.offset = *off;
    return park;
}

std::expected<LaboratorySite, std::string> read_laboratory(const JsonValue &v) {
    LaboratorySite site;
    if (auto r = json::read_f32_records(v["lab_vertices"], 7, site.lab_vertices); !r)
        return std::unexpected(at("laboratory lab_vertices", r.error()));
    if (auto r = json::read_f32_records(v["zoo_vertices"], 7, site.zoo_vertices); !r)
        return std::unexpected(at("laboratory zoo_vertices", r.error()));
    struct Field {
        const char *key;
        Vec3d LaboratorySite::*member;
    };
    // Pairs each JSON key with the member it fills, so the loop below reads all four points alike
    // and its error names the key. Another site point needs only a row here.
    static constexpr Field fields[] = {{"lab", &LaboratorySite::lab},
                                       {"lab_portal", &LaboratorySite::lab_portal},
                                       {"zoo", &LaboratorySite::zoo},
                                       {"zoo_portal", &LaboratorySite::zoo_portal}};
    for (const Field &f : fields) {
        auto p = vec(v[f.key], std::string("laboratory ") + f.key);
        if (!p) return std::unexpected(p.error());
        site.*f.member = *p;
    }
    return site;
}

// The venue part of a world, filled apart so that a failed read leaves the
// caller's world untouched.
struct Venue {
    std::vector<float> vertices;
    std::vector<double> acoustic;
    std::vector<Solid> solids;
    std::vector<Ramp> ramps;
    std::optional<Park> park;
    std::optional<LaboratorySite> laboratory;
    std::optional<MonasterySite> monastery;
};

std::expected<Venue, std::string> read_venue(const JsonValue &scene) {
    if (!scene.is_object()) return std::unexpected(at("scene", json::type_mismatch(scene, "object")));
    Venue out;
    if (auto r = json::read_f32_records(scene["vertices"], 7, out.vertices); !r)
        return std::unexpected(at("scene vertices", r.error()));
    if (auto r = json::read_f64_records(scene["acoustic_triangles"], 9, out.acoustic); !r)
        return std::unexpected(at("scene acoustic_triangles", r.error()));
    const JsonValue &solids = scene["solids"];
    if (!solids.is_array()) return std::unexpected(at("scene solids", json::type_mismatch(solids, "array")));
    for (const JsonValue &s : *solids.as_array()) {
        auto c = vec(s["center"], "scene solids");
        if (!c) return std::unexpected(c.error());
        auto z = vec(s["size"], "scene solids");
        if (!z) return std::unexpected(z.error());
        auto y = num(s["yaw"], "scene solids");
        if (!y) return std::unexpected(y.error());
        out.solids.push_back({*c, *z, *y});
    }
    const JsonValue &ramps = scene["ramps"];
    if (!ramps.is_array()) return std::unexpected(at("scene ramps", json::type_mismatch(ramps, "array")));
    for (const JsonValue &r : *ramps.as_array()) {
        // The packet groups ramp ends by axis in the order x, y, z, but Ramp holds x, z, then y.
        // For x [0, 4], y [0, 1], z [2, 6] the ramp becomes {0, 4, 2, 6, 0, 1}.
        double x[2], y[2], z[2];
        for (auto [key, dst] : {std::pair{"x", x}, std::pair{"y", y}, std::pair{"z", z}})
            if (auto ok = json::read_f64_array(r[key], 2, dst); !ok) return std::unexpected(at("scene ramps", ok.error()));
        out.ramps.push_back({x[0], x[1], z[0], z[1], y[0], y[1]});
    }
    // Null counts as absent and leaves the optional empty; anything else must get through
    // `read_park`, or the whole scene fails. The laboratory and monastery below follow the same
    // rule.
    if (const JsonValue &p = scene["park"]; !p.is_null()) {
        auto park = read_park(p);
        if (!park) return std::unexpected(park.error());
        out.park = std::move(*park);
    }
    if (const JsonValue &l = scene["laboratory"]; !l.is_null()) {
        auto lab = read_laboratory(l);
        if (!lab) return std::unexpected(lab.error());
        out.laboratory = std::move(*lab);
    }
    if (const JsonValue &m = scene["monastery"]; !m.is_null()) {
        auto c = vec(m["center"], "monastery center");
        if (!c) return std::unexpected(c.error());
        auto r = vec(m["road"], "monastery road");
        if (!r) return std::unexpected(r.error());
        out.monastery = MonasterySite{*c, *r};
    }
    return out;
}

}  // namespace

std::expected<void, std::string> read_scene(const JsonValue &scene, World &world) {
    auto v = read_venue(scene);
    if (!v) return std::unexpected(v.error());
    // Nothing below can fail. Each member is replaced outright, so a packet without a park also
    // clears the park of the previous scene. Origin, terrain, clearings, cities and caves stay as
    // they were.
    world.vertices = std::move(v->vertices);
    world.acoustic = std::move(v->acoustic);
    world.solids = std::move(v->solids);
    world.ramps = std::move(v->ramps);
    world.park = std::move(v->park);
    world.laboratory = std::move(v->laboratory);
    world.monastery = std::move(v->monastery);
    // An index built before this point describes the old geometry, so it has to go after the
    // members are replaced.
    world.reindex();
    return {};
}

// Clearings are parsed before the scene because `read_scene` alters the world as soon as it
// succeeds; a bad clearing found after that would leave the world half updated.
std::expected<void, std::string> read_build(const JsonValue &result, World &world) {
    std::vector<Clearing> clearings;
    if (const JsonValue &c = result["clearings"]; !c.is_null()) {
        if (!c.is_array()) return std::unexpected(at("clearings", json::type_mismatch(c, "array")));
        for (const JsonValue &e : *c.as_array()) {
            auto p = vec(e.at(0), "clearings");
            if (!p) return std::unexpected(p.error());
            auto r = num(e.at(1), "clearings");
            if (!r) return std::unexpected(r.error());
            clearings.push_back({*p, *r});
        }
    }
    if (auto r = read_scene(result["scene"], world); !r) return r;
    // Also assigned when the result had no clearings, which empties the list of an earlier build.
    world.clearings = std::move(clearings);
    return {};
}

// Replaces the whole city list, so an empty array leaves the world with no cities.
std::expected<void, std::string> read_cities(const JsonValue &packet, World &world) {
    const json::Array *rows = packet.as_array();
    if (!rows) return std::unexpected(at("cities", json::type_mismatch(packet, "array")));
    std::vector<City> cities;
    for (const JsonValue &row : *rows) {
        City city;
        auto c = vec(row["center"], "city center");
        if (!c) return std::unexpected(c.error());
        auto o = vec(row["origin"], "city origin");
        if (!o) return std::unexpected(o.error());
        const JsonValue &scene = row["scene"];
        if (auto r = json::read_f32_records(scene["vertices"], 7, city.vertices); !r)
            return std::unexpected(at("city vertices", r.error()));
        // Only the entry counts of these two arrays are kept, not their contents. If one is absent
        // or not an array, its count stays 0.
        if (const json::Array *a = scene["acoustic_triangles"].as_array()) city.acoustic_triangles = a->size();
        if (const json::Array *a = scene["solids"].as_array()) city.solids = a->size();
        city.center = *c;
        city.origin = *o;
        cities.push_back(std::move(city));
    }
    world.cities = std::move(cities);
    return {};
}

std::expected<void, std::string> read_caves(const JsonValue &profile, World &world) {
    CaveProfile caves;
    const JsonValue &tunnels = profile["tunnels"];
    if (!tunnels.is_array()) return std::unexpected(at("cave tunnels", json::type_mismatch(tunnels, "array")));
    for (const JsonValue &t : *tunnels.as_array()) {
        auto s = vec(t["start"], "cave tunnel start");
        if (!s) return std::unexpected(s.error());
        auto e = vec(t["end"], "cave tunnel end");
        if (!e) return std::unexpected(e.error());
        auto r = t["radius"].as_f64();
        // Skips the tunnel rather than failing. Its start and end have been read by now, so a
        // tunnel with a bad end is still an error even when its radius is unusable.
        if (!r || !std::isfinite(*r) || *r <= 0) continue;
        caves.tunnels.push_back({*s, *e, *r});
    }
    const JsonValue &chambers = profile["chambers"];
    if (!chambers.is_array()) return std::unexpected(at("cave chambers", json::type_mismatch(chambers, "array")));
    for (const JsonValue &c : *chambers.as_array()) {
        auto p = vec(c["center"], "cave chamber center");
        if (!p) return std::unexpected(p.error());
        auto radii = vec(c["radii"], "cave chamber radii");
        if (!radii) continue;
        // Written as a negated test so that a NaN radius is skipped as well as zero and negative
        // ones; radii of (3, 0, 3) drop the chamber.
        if (!(radii->x > 0 && radii->y > 0 && radii->z > 0)) continue;
        caves.chambers.push_back({*p, *radii});
    }
    world.caves = std::move(caves);
    return {};
}

namespace {
// Parses the text and hands the tree to f. The inner block destroys the tree before the function
// returns; the result is declared outside it and owns its error text, so it outlives the tree.
template <class F>
std::expected<void, std::string> parsed(std::string_view text, F &&f) {
    std::expected<void, std::string> result;
    {
        auto tree = json::parse(text);
        if (!tree) return std::unexpected(tree.error());
        result = f(*tree);
    }
    return result;
}
}  // namespace

std::expected<void, std::string> read_build_text(std::string_view text, World &world) {
    return parsed(text, [&](const JsonValue &v) { return read_build(v, world); });
}
std::expected<void, std::string> read_cities_text(std::string_view text, World &world) {
    return parsed(text, [&](const JsonValue &v) { return read_cities(v, world); });
}
std::expected<void, std::string> read_caves_text(std::string_view text, World &world) {
    return parsed(text, [&](const JsonValue &v) { return read_caves(v, world); });
}

// An explicit centre wins over the park. With the origin at x = z = 0 and a park offset of (10, 0,
// −20), the derived axis is at x = 54, z = −128. Its y is fixed at −96 and takes nothing from the
// origin or the offset.
std::optional<Vec3d> shaft_axis(const World &world) {
    if (world.shaft_center) return world.shaft_center;
    if (world.park)
        return Vec3d{world.origin.x + world.park->offset.x + 44, -96, world.origin.z + world.park->offset.z - 108};
    return std::nullopt;
}

}  // namespace standin
