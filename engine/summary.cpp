/*
 * Turns a built world into text lines and JSON: counts of its parts, and the named places in it.
 * landmarks() is the single source of those places and holds them in world coordinates;
 * landmark_lines() and landmarks_json() each call it afresh and subtract frame bases to get local
 * positions. Parts that a world lacks are either reported as none or left out. Nothing here
 * changes the world or keeps state between calls.
 */
#include "summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "views.h"

namespace standin {

std::string vec_text(Vec3d v) {
    char b[128];
    std::snprintf(b, sizeof b, "(%.2f, %.2f, %.2f)", v.x, v.y, v.z);
    return b;
}

std::string count_text(std::size_t n) {
    std::string s = std::to_string(n);
    // Commas go in from the right, so the indexes still to come stay valid: 1234567 has 7 digits,
    // gets one at 4 (1234,567), then one at 1 (1,234,567). With three digits or fewer i starts at
    // 0 or below and nothing is inserted. The cast to int matters, as an unsigned size minus 3
    // would wrap.
    for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<std::size_t>(i), ",");
    return s;
}

std::vector<SummaryLine> world_summary(const World &w, bool have_venue) {
    std::vector<SummaryLine> out;
    auto line = [&](std::string label, std::string text) { out.push_back({std::move(label), std::move(text)}); };
    // Shared by several lines: line() takes a std::string, so each text is copied out before the
    // next snprintf overwrites it.
    char buf[256];
    if (have_venue) {
        std::snprintf(buf, sizeof buf, "%s of %s (%.1f %%)", count_text(w.triangle_count()).c_str(),
                      count_text(TRIANGLE_BUDGET).c_str(), 100.0 * w.triangle_count() / TRIANGLE_BUDGET);
        line("render triangles", buf);
        line("solids", count_text(w.solids.size()));
        line("ramps", count_text(w.ramps.size()));
        // The array is flat, nine elements to a triangle; the vertex arrays of the cities,
        // laboratory and zoo take 21.
        line("acoustic triangles", count_text(w.acoustic.size() / 9));
        line("clearings", count_text(w.clearings.size()));
        if (w.park) {
            const Park &p = *w.park;
            line("collision triangles", count_text(p.collision.size() / 9));
            std::snprintf(buf, sizeof buf, "%zu pools, %zu river reaches, %zu rides, %zu jets, offset %s",
                          p.pools.size(), p.river.size(), p.rides.size(), p.jets.size(), vec_text(p.offset).c_str());
            line("park", buf);
        } else {
            line("park", "none");
        }
        if (w.laboratory)
            line("laboratory", "lab " + vec_text(w.laboratory->lab) + ", zoo " + vec_text(w.laboratory->zoo) + ", " +
                                   count_text((w.laboratory->lab_vertices.size() + w.laboratory->zoo_vertices.size()) / 21) +
                                   " triangles of their own");
        else
            line("laboratory", "none");
        line("monastery",
             w.monastery ? "centre " + vec_text(w.monastery->center) + ", road " + vec_text(w.monastery->road) : "none");
    }
    if (w.cities.empty()) line("cities", "none");
    for (std::size_t i = 0; i < w.cities.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%zu: centre %s, %s triangles", i, vec_text(w.cities[i].center).c_str(),
                      count_text(w.cities[i].vertices.size() / 21).c_str());
        // Only the first city carries the label; a blank one marks the lines that continue the
        // list.
        line(i == 0 ? "cities" : "", buf);
    }
    if (w.caves) {
        std::snprintf(buf, sizeof buf, "%zu tunnels, %zu chambers", w.caves->tunnels.size(), w.caves->chambers.size());
        line("caves", buf);
    }
    // Printed in cave coordinates, as shaft_axis gives them; landmarks() converts the same point
    // with from_cave.
    if (auto c = shaft_axis(w)) line("realm shaft", vec_text(*c));
    return out;
}

namespace {

// Cave coordinates (x, z world, y the altitude) as a world position.
Vec3d from_cave(Vec3d c) {
    // The point lies r from the world's centre, so its height solves x² + y² + z² = r²; at x = z =
    // 0 that is just PLANET_RADIUS plus the altitude. The positive root keeps it on the upper half
    // of the sphere, and the clamp to 0 avoids the NaN that a horizontal distance beyond r would
    // give.
    const double r = PLANET_RADIUS + c.y;
    return {c.x, std::sqrt(std::max(r * r - c.x * c.x - c.z * c.z, 0.0)), c.z};
}

}  // namespace

std::vector<Landmark> landmarks(const World &w) {
    std::vector<Landmark> out;
    const Vec3d o = w.origin;
    // Leaves the normal and radius empty; the two portals, which have both, are pushed directly
    // instead.
    auto add = [&](std::string name, Frame home, Vec3d world) { out.push_back({std::move(name), home, world, {}, {}}); };
    if (w.laboratory) {
        const LaboratorySite &s = *w.laboratory;
        // The yarn portals are vertical discs of radius 1.7 m in the plane
        // z = centre.z; the doors are the middle of each site's front edge,
        // where its ramp from the road arrives.
        add("laboratory floor", Frame::Laboratory, o + s.lab);
        add("laboratory door", Frame::Laboratory, o + s.lab + Vec3d{0, 0, -12});
        add("researcher", Frame::Laboratory, o + s.lab + Vec3d{-3, 0.8, 3});
        out.push_back({"laboratory portal", Frame::Laboratory, o + s.lab_portal, Vec3d{0, 0, 1}, 1.7});
        add("zoo floor", Frame::Zoo, o + s.zoo);
        add("zoo door", Frame::Zoo, o + s.zoo + Vec3d{0, 0, -22});
        add("Bramblesnoot's place", Frame::Zoo, o + s.zoo + Vec3d{-6, 0, 4});
        out.push_back({"zoo portal", Frame::Zoo, o + s.zoo_portal, Vec3d{0, 0, 1}, 1.7});
    }
    if (w.monastery) {
        const Vec3d c = o + w.monastery->center;
        add("monastery floor", Frame::Monastery, c);
        add("monastery gate", Frame::Monastery, c + Vec3d{0, 0, 24});
        add("altar top", Frame::Monastery, c + Vec3d{-10, 0.86, -8});
        add("incense holder", Frame::Monastery, c + Vec3d{-10, 0.94, -8});
        // 0.14 above the holder, so 1.08 above the monastery floor.
        add("incense stick tip (unlit)", Frame::Monastery, c + Vec3d{-10, 0.94 + 0.14, -8});
        add("lighter at rest", Frame::Monastery, c + Vec3d{-9.76, 0.94, -8});
        add("footpath at the lane", Frame::Monastery, o + w.monastery->road);
    }
    if (w.park) add("park deck", Frame::Park, o + w.park->offset);
    if (auto cave = frame_base(Frame::Cave, w)) add("realm cave entrance", Frame::Cave, *cave);
    if (auto shaft = shaft_axis(w)) add("realm shaft floor", Frame::Cave, from_cave(*shaft));
    // The great hall (x = -240) stands on the civic plaza at the street
    // level; the main street passes before it at z = 145, at that level.
    if (w.park) {
        // A result that is not finite, such as the NaN passed in here, leaves the landmark out.
        // The height found is relative to the origin, so o is added like for the others.
        const double street = surface_below(w, -240, 145, 400, std::nan(""));
        if (std::isfinite(street)) add("street level at the great hall", Frame::Theatre, o + Vec3d{-240, street, 145});
    }
    return out;
}

std::vector<SummaryLine> landmark_lines(const World &w) {
    std::vector<SummaryLine> out;
    for (const Landmark &l : landmarks(w)) {
        std::string text = vec_text(l.world - w.origin) + " theatre";
        if (l.home != Frame::Theatre)
            if (auto base = frame_base(l.home, w)) text += ", " + vec_text(l.world - *base) + " " + std::string(frame_name(l.home));
        // Cave landmarks get a third position, the raw world one, after the theatre and cave ones.
        if (l.home == Frame::Cave) text += ", " + vec_text(l.world) + " world";
        if (l.normal) text += ", normal " + vec_text(*l.normal);
        if (l.radius) {
            char b[32];
            std::snprintf(b, sizeof b, ", radius %.2f", *l.radius);
            text += b;
        }
        out.push_back({out.empty() ? "landmarks" : "", l.name + ": " + text});
    }
    return out;
}

vandrels::json::JsonValue landmarks_json(const World &w) {
    namespace json = vandrels::json;
    auto vec = [](Vec3d v) { return json::JsonValue(json::Array{json::JsonValue(v.x), json::JsonValue(v.y), json::JsonValue(v.z)}); };
    json::Object all;
    for (const Landmark &l : landmarks(w)) {
        json::Object frames;
        // Each place is given in every frame that has a base in this world, not just its home; a
        // frame without one has no key, so a reader must allow for its absence.
        for (Frame f : all_frames())
            if (auto base = frame_base(f, w)) frames.set(std::string(frame_name(f)), vec(l.world - *base));
        json::Object entry;
        entry.set("frames", json::JsonValue(std::move(frames)));
        entry.set("home", json::JsonValue(std::string(frame_name(l.home))));
        if (l.normal) entry.set("normal", vec(*l.normal));
        if (l.radius) entry.set("radius", json::JsonValue(*l.radius));
        all.set(l.name, json::JsonValue(std::move(entry)));
    }
    return json::JsonValue(std::move(all));
}

}  // namespace standin
