/*
 * Adds excavations to a cave profile, which must already hold the tunnels and chambers lists. The
 * entries authored in the patch asset come first, their points moved from site coordinates into
 * the world, and then one fixed shaft and room at the realm's centre. Any failure returns an error
 * in place of the profile, so a half-extended one never reaches the caller.
 */
#include "world/caves.h"

#include "world/realm.h"
#include "terrain.h"
#include "world/asset.h"
#include "world/waterpark.h"

namespace vandrels {
namespace {

json::JsonValue point(double x, double y, double z) { return to_json(Vec3{x, y, z}); }

// The profile's list `key`, when the profile can hold one.
json::Array *list(json::JsonValue &profile, std::string_view key) {
    // The pointer returned leads into the profile itself, so appending through it changes the
    // profile; it is null when the profile is no object, the key is absent or its value is no
    // array.
    json::Object *o = profile.as_object();
    if (o == nullptr) return nullptr;
    json::JsonValue *v = o->find(key);
    return v ? v->as_array() : nullptr;
}

}  // namespace

Result<json::JsonValue> cave_profile(const std::filesystem::path &assets, json::JsonValue profile) {
    auto patch = asset::read(assets, CAVES_PATCH);
    if (!patch) return fail(patch.error());
    const Vec3 o = waterpark::theatre_origin();
    const Vec3 f = waterpark::site_offset(o);
    auto place = [&](const Vec3 &p) {
        // Adding the site offset and the origin gives a point measured from the planet's centre.
        // Altitude is the distance from that centre less the radius, so it allows for curvature:
        // world (3000, PLANET_RADIUS, 4000) comes out at about 1.96 m, not 0.
        double wx = p.x + f.x + o.x, wy = p.y + f.y + o.y, wz = p.z + f.z + o.z;
        return point(wx, length(Vec3{wx, wy, wz}) - PLANET_RADIUS, wz);
    };
    // A null profile is an empty object, which then lacks its lists.
    if (profile.is_null()) profile = json::Object{};

    const json::JsonValue &excavation = (*patch)["waterpark_excavation"];
    const json::Array *tunnels = excavation["tunnels"].as_array();
    if (tunnels == nullptr) return fail("park tunnels");
    for (const json::JsonValue &t : *tunnels) {
        auto start = vector(t["start"]);
        if (!start) return fail(start.error());
        auto end = vector(t["end"]);
        if (!end) return fail(end.error());
        json::Object tunnel;
        tunnel.set("end", place(*end));
        tunnel.set("radius", t["radius"]);
        tunnel.set("start", place(*start));
        // Looked up only after the points are read, so a bad point is reported ahead of a missing
        // list.
        json::Array *out = list(profile, "tunnels");
        if (out == nullptr) return fail("cave tunnels");
        out->emplace_back(std::move(tunnel));
    }
    const json::Array *chambers = excavation["chambers"].as_array();
    if (chambers == nullptr) return fail("park chambers");
    for (const json::JsonValue &c : *chambers) {
        auto center = vector(c["center"]);
        if (!center) return fail(center.error());
        json::Object chamber;
        chamber.set("center", place(*center));
        chamber.set("radii", c["radii"]);
        json::Array *out = list(profile, "chambers");
        if (out == nullptr) return fail("cave chambers");
        out->emplace_back(std::move(chamber));
    }

    // Must run before center(), whose result is dereferenced without a test.
    realm::initialize();
    const Vec3 c = *realm::center();
    // Checked again because an empty list in the patch skips the loop and its check.
    json::Array *out_tunnels = list(profile, "tunnels");
    if (out_tunnels == nullptr) return fail("cave tunnels");
    json::Object shaft;
    shaft.set("end", point(c.x, -92.95, c.z));
    shaft.set("radius", json::JsonValue(2.6));
    // The altitude here comes from y alone, without the curvature term: 84.5 m below the site's
    // base height, and 33 m along z from the shaft's end.
    shaft.set("start", point(c.x, o.y - PLANET_RADIUS + f.y - 86 + 1.5, c.z + 33));
    out_tunnels->emplace_back(std::move(shaft));
    json::Array *out_chambers = list(profile, "chambers");
    if (out_chambers == nullptr) return fail("cave chambers");
    json::Object room;
    // Shares the x and z of the shaft's end and sits 0.35 m above it, well within the vertical
    // radius of 3, so the shaft opens into the room.
    room.set("center", point(c.x, -92.6, c.z));
    room.set("radii", json::Array{json::JsonValue(4.0), json::JsonValue(3.0), json::JsonValue(4.0)});
    out_chambers->emplace_back(std::move(room));
    return profile;
}

}  // namespace vandrels
