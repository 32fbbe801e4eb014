/*
 * Turns a view name into cameras placed over a built world, which it only reads. view() compares
 * the name with one branch after another; apart from the map, each branch first checks that what
 * it shows exists and otherwise returns a note. The eye then comes from a downward trace onto the
 * geometry, or from a stored site position plus a fixed offset.
 */
#include "views.h"

#include <algorithm>
#include <cmath>

#include "bvh.h"

namespace standin {

namespace {

constexpr double EYE = 1.7;

// Vertices are flat records of seven floats with x first and z third; y is ignored and the bounds
// are inclusive. Only vertices are tested, not the triangles between them.
bool has_geometry_near(const World &world, double x0, double x1, double z0, double z1) {
    const std::vector<float> &v = world.vertices;
    for (std::size_t i = 0; i + 7 <= v.size(); i += 7)
        if (v[i] >= x0 && v[i] <= x1 && v[i + 2] >= z0 && v[i + 2] <= z1) return true;
    return false;
}

// A skipped view is still a success to the caller: no shots, and the reason in the note.
ViewResult skipped(std::string why) { return {{}, std::move(why)}; }

}  // namespace

// view() compares against its own literals, so a new view needs both an entry here and a branch
// there.
const std::vector<std::string_view> &view_names() {
    static const std::vector<std::string_view> names{"map",        "walkway", "street",    "waterpark",
                                                     "laboratory", "zoo",     "monastery", "horizon"};
    return names;
}

double surface_below(const World &world, double x, double z, double from_y, double fallback) {
    // The length from_y + 2000 ends the ray at y = −2000 whatever its start; from 400 it runs
    // 2,400 m.
    auto hit = trace(world, {x, from_y, z}, {0, -1, 0}, from_y + 2000);
    return hit ? hit->position.y : fallback;
}

std::expected<ViewResult, std::string> view(const World &world, std::string_view name) {
    if (name == "map") return ViewResult{{{"map", Camera::top_down(-350, 520, -520, 340)}}, {}};

    if (name == "walkway") {
        if (!world.park) return skipped("no waterpark, so no approach walkway");
        double y = surface_below(world, 0, -185, 400, world.park->offset.y) + EYE;
        return ViewResult{{{"walkway", Camera::perspective({0, y, -185}, 0, -2, 65, 1500)}}, {}};
    }

    if (name == "street") {
        // The strip reaches 20 m to either side of z = 145. Without this check the fallback height
        // 0 below would still give a picture, of a street that isn't there.
        if (!has_geometry_near(world, -310, 492, 125, 165)) return skipped("no town street at z = 145");
        double y = surface_below(world, -300, 145, 400, 0) + EYE;
        return ViewResult{{{"street", Camera::perspective({-300, y, 145}, 90, -1, 60, 1500)}}, {}};
    }

    if (name == "waterpark") {
        if (!world.park) return skipped("no waterpark in this world");
        double level = world.park->offset.y;
        Vec3d target{0, level, -245};
        Vec3d eye{75, level + 45, -150};
        return ViewResult{{{"waterpark", Camera::looking_at(eye, target, 60, 2000)}}, {}};
    }

    if (name == "laboratory") {
        if (!world.laboratory) return skipped("no laboratory in this world");
        const LaboratorySite &s = *world.laboratory;
        Vec3d eye = s.lab + Vec3d{-3, 1.6, 3};
        return ViewResult{{{"laboratory", Camera::looking_at(eye, s.lab_portal, 75, 600)}}, {}};
    }

    if (name == "zoo") {
        if (!world.laboratory) return skipped("no zoo in this world");
        Vec3d zoo = world.laboratory->zoo;
        Vec3d eye = zoo + Vec3d{-28, 16, -28};
        return ViewResult{{{"zoo", Camera::looking_at(eye, zoo + Vec3d{0, 2, 0}, 60, 1500)}}, {}};
    }

    if (name == "monastery") {
        if (!world.monastery) return skipped("no monastery in this world");
        Vec3d c = world.monastery->center;
        // The eye stands 32·√2 ≈ 45 m away horizontally and 15 m above the aim point, so it looks
        // down by about 18°.
        Vec3d eye = c + Vec3d{-32, 18, -32};
        return ViewResult{{{"monastery", Camera::looking_at(eye, c + Vec3d{0, 3, 0}, 60, 1500)}}, {}};
    }

    if (name == "horizon") {
        if (world.cities.empty()) return skipped("no regional cities in this world");
        double y = surface_below(world, 125, -125, 400, 0) + 40;
        Vec3d eye{125, y, -125};
        constexpr double FAR = 60000, FOV = 22, PITCH = 0.15;
        // One eye serves three shots that differ only in yaw: 90, −90 and 180.
        return ViewResult{{{"horizon_east", Camera::perspective(eye, 90, PITCH, FOV, FAR)},
                           {"horizon_west", Camera::perspective(eye, -90, PITCH, FOV, FAR)},
                           {"horizon_south", Camera::perspective(eye, 180, PITCH, FOV, FAR)}},
                          {}};
    }

    std::string known;
    for (std::string_view n : view_names()) known += (known.empty() ? "" : ", ") + std::string(n);
    return std::unexpected("unknown view " + std::string(name) + " (known: " + known + ")");
}

}  // namespace standin
