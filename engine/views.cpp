/*
 * Turns a view's name into cameras placed in a built world, and draws the key over a picture taken
 * from above. Each site's view first checks that the world has its feature, then derives the eye
 * from the site's own position or from a ray dropped onto the ground. A missing feature is a
 * success with a note and no shots, while an unknown name is an error. The key reads its scale and
 * edges back from the camera, so it needs the same camera that drew the picture.
 */
#include "views.h"

#include <algorithm>
#include <cmath>

#include "bvh.h"
#include "label.h"

namespace standin {

namespace {

constexpr double EYE = 1.7;

// Vertices are seven floats each, with x first and z third; the loop bound leaves out an
// incomplete last one. Only vertices are tested, so a triangle that spans the rectangle without a
// corner in it does not count.
bool has_geometry_near(const World &world, double x0, double x1, double z0, double z1) {
    const std::vector<float> &v = world.vertices;
    for (std::size_t i = 0; i + 7 <= v.size(); i += 7)
        if (v[i] >= x0 && v[i] <= x1 && v[i + 2] >= z0 && v[i + 2] <= z1) return true;
    return false;
}

ViewResult skipped(std::string why) { return {{}, std::move(why)}; }

}  // namespace

const std::vector<std::string_view> &view_names() {
    static const std::vector<std::string_view> names{"map",        "walkway", "street",    "waterpark",
                                                     "laboratory", "zoo",     "monastery", "horizon"};
    return names;
}

// The two conventions run in opposite senses, half a turn apart: yaw 0 becomes 180, 90 stays 90
// and 180 becomes 0.
Camera eye_camera(Vec3d eye, double yaw, double pitch, double fov, double far_plane) {
    // The rasterizer's own yaw looks along +z at 0.
    return Camera::perspective(eye, 180.0 - yaw, pitch, fov, far_plane);
}

void draw_map_key(Image &img, const Camera &camera) {
    // The left edge has the largest x and the top edge the largest z, so a column is (left_x - x)
    // · ppm and a row is (top_z - z) · ppm.
    const TopDownArea a = top_down_area(camera, img.width, img.height);
    const double ppm = a.pixels_per_metre;
    const int scale = std::max(1, img.height / 360), lh = label_height(scale);
    static constexpr std::uint8_t WHITE[3] = {255, 255, 255}, BLACK[3] = {0, 0, 0};
    // Lightens a line of the grid; the axes themselves (x = 0, z = 0) more.
    auto line = [&](int x0, int y0, int x1, int y1, bool axis) {
        // The share of the distance from white that is kept: a channel of 100 becomes 138 on a
        // grid line and 185 on an axis.
        const float keep = axis ? 0.45f : 0.75f;
        for (int y = std::max(0, y0); y < std::min(img.height, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(img.width, x1); ++x) {
                std::uint8_t *p = img.at(x, y);
                for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(255 - (255 - p[k]) * keep);
            }
    };
    // A grid line every round distance that leaves room for its coordinate.
    double step = 1000;
    // Ascending order makes the first fit the finest grid; if even 500 m is too narrow for a
    // label, 1000 stays.
    for (double s : {10.0, 20.0, 50.0, 100.0, 200.0, 500.0})
        if (s * ppm >= label_width("-0000", scale) + 4 * scale) {
            step = s;
            break;
        }
    const double right_x = a.left_x - img.width / ppm, bottom_z = a.top_z - img.height / ppm;
    // Starts at the first multiple of the step inside the picture: a right edge at -347 with a
    // step of 50 starts at -300.
    for (double x = std::ceil(right_x / step) * step; x <= a.left_x; x += step) {
        const int col = static_cast<int>(std::lround((a.left_x - x) * ppm));
        line(col, 0, col + scale, img.height, std::abs(x) < step / 2);
    }
    for (double z = std::ceil(bottom_z / step) * step; z <= a.top_z; z += step) {
        const int row = static_cast<int>(std::lround((a.top_z - z) * ppm));
        line(0, row, img.width, row + scale, std::abs(z) < step / 2);
    }
    // The coordinates, x along the bottom edge and z along the left edge.
    for (double x = std::ceil(right_x / step) * step; x <= a.left_x; x += step) {
        const int col = static_cast<int>(std::lround((a.left_x - x) * ppm));
        const std::string t = std::to_string(std::lround(x));
        const int w = label_width(t, scale);
        // A label that would be cut by either side is left out, though its grid line stays.
        if (col - w / 2 >= 0 && col + w / 2 < img.width) draw_label(img, col - w / 2, img.height - lh, t, scale);
    }
    for (double z = std::ceil(bottom_z / step) * step; z <= a.top_z; z += step) {
        const int row = static_cast<int>(std::lround((a.top_z - z) * ppm));
        // Keeps the z labels clear of the "^ +z" mark at the top and of the "< +x" mark and x
        // coordinates at the bottom.
        if (row - lh / 2 >= 2 * lh && row + lh < img.height - 3 * lh)
            draw_label(img, 0, row - lh / 2, std::to_string(std::lround(z)), scale);
    }
    // Which way the axes run: seen from above, +x is to the left.
    draw_label(img, 0, img.height - 3 * lh, "< +x", scale);
    draw_label(img, 0, 0, "^ +z", scale);
    // The scale bar, bottom right: a round length of at most a sixth of the width.
    double bar = 10;
    // The last length that fits wins, so the list must ascend: 1,200 pixels at 1 pixel per metre
    // allow 200, giving a 200 m bar. 10 m stays when nothing longer fits.
    for (double s : {20.0, 50.0, 100.0, 200.0, 500.0, 1000.0})
        if (s * ppm <= img.width / 6.0) bar = s;
    const int len = static_cast<int>(std::lround(bar * ppm));
    const int x1 = img.width - 6 * scale, x0 = x1 - len, y1 = img.height - 2 * lh;
    fill_rect(img, x0 - scale, y1 - 3 * scale, x1 + scale, y1 + scale, BLACK);
    fill_rect(img, x0, y1 - 2 * scale, x1, y1, WHITE);
    const std::string t = std::to_string(std::lround(bar)) + " m";
    draw_label(img, x1 - label_width(t, scale), y1 - 3 * scale - lh, t, scale);
}

// The ray's length grows with its start, so it ends at y = -2000 whatever from_y is.
double surface_below(const World &world, double x, double z, double from_y, double fallback) {
    auto hit = trace(world, {x, from_y, z}, {0, -1, 0}, from_y + 2000);
    return hit ? hit->position.y : fallback;
}

// Sites are optional in World, so each branch must test its site before reading it. A new view
// needs a branch here and its name in view_names(), which also supplies the list in the error
// text.
std::expected<ViewResult, std::string> view(const World &world, std::string_view name) {
    if (name == "map") return ViewResult{{{"map", Camera::top_down(-350, 520, -520, 340)}}, {}};

    if (name == "walkway") {
        if (!world.park) return skipped("no waterpark, so no approach walkway");
        // The ray starts at 400 m, above the ground it looks for; if it meets nothing, the park's
        // own level stands in.
        double y = surface_below(world, 0, -185, 400, world.park->offset.y) + EYE;
        return ViewResult{{{"walkway", eye_camera({0, y, -185}, 180, -2, 65, 1500)}}, {}};
    }

    if (name == "street") {
        // The rectangle reaches 20 m to each side of the street's line and contains the eye's
        // place at x = -300.
        if (!has_geometry_near(world, -310, 492, 125, 165)) return skipped("no town street at z = 145");
        double y = surface_below(world, -300, 145, 400, 0) + EYE;
        return ViewResult{{{"street", eye_camera({-300, y, 145}, 90, -1, 60, 1500)}}, {}};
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
        // The eye is about 39.6 m away horizontally and 14 m above its target, so it looks down by
        // roughly 19 degrees.
        Vec3d eye = zoo + Vec3d{-28, 16, -28};
        return ViewResult{{{"zoo", Camera::looking_at(eye, zoo + Vec3d{0, 2, 0}, 60, 1500)}}, {}};
    }

    if (name == "monastery") {
        if (!world.monastery) return skipped("no monastery in this world");
        Vec3d c = world.monastery->center;
        Vec3d eye = c + Vec3d{-32, 18, -32};
        return ViewResult{{{"monastery", Camera::looking_at(eye, c + Vec3d{0, 3, 0}, 60, 1500)}}, {}};
    }

    if (name == "horizon") {
        if (world.cities.empty()) return skipped("no regional cities in this world");
        // One ground height serves all three shots, which differ only in yaw.
        double y = surface_below(world, 125, -125, 400, 0) + 40;
        Vec3d eye{125, y, -125};
        constexpr double FAR = 60000, FOV = 22, PITCH = 0.15;
        return ViewResult{{{"horizon_east", eye_camera(eye, 90, PITCH, FOV, FAR)},
                           {"horizon_west", eye_camera(eye, -90, PITCH, FOV, FAR)},
                           {"horizon_south", eye_camera(eye, 0, PITCH, FOV, FAR)}},
                          {}};
    }

    std::string known;
    for (std::string_view n : view_names()) known += (known.empty() ? "" : ", ") + std::string(n);
    return std::unexpected("unknown view " + std::string(name) + " (known: " + known + ")");
}

}  // namespace standin
