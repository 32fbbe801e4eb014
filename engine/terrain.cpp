/*
 * Gives the planet's height as a stateless function of direction, so the same direction repeats
 * the same height in any order of calls. The two wavy terrains share one sum of three sines and
 * differ in their constants alone. One lookup turns a terrain's name into its function.
 */
#include "terrain.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace standin {

Terrain flat() {
    return [](const Vec3 &) { return 0.0; };
}

namespace {

// Three waves over the surface near the pole, as hills() describes.
struct Waves {
    double base, a1, phase1, a2, phase2, a3, phase3;
};

double waves(const Vec3 &d, const Waves &w) {
    constexpr double two_pi = 2.0 * std::numbers::pi;
    const double a = PLANET_RADIUS * d.x;
    const double b = PLANET_RADIUS * d.z;
    const double u = 0.8 * a + 0.6 * b;
    const double v = 0.6 * a - 0.8 * b;
    const double s = (a + b) / std::numbers::sqrt2;
    return w.base + w.a1 * std::sin(two_pi * u / 600.0 + w.phase1) + w.a2 * std::sin(two_pi * v / 500.0 + w.phase2) +
           w.a3 * std::sin(two_pi * s / 200.0 + w.phase3);
}

}  // namespace

double hills_height(const Vec3 &d) { return waves(d, {11.5, 6.5, 0.0, 4.0, 1.0, 1.0, 2.0}); }

Terrain hills() { return hills_height; }

double downs_height(const Vec3 &d) { return waves(d, {15.0, 9.0, 2.0, 5.0, 3.0, 1.5, 0.5}); }

Terrain downs() { return downs_height; }

// 2,000 m towards +x gives 20 + 60 = 80, clamped to 60.
Terrain tilted() {
    return [](const Vec3 &d) { return std::clamp(20.0 + 0.03 * PLANET_RADIUS * d.x - 0.02 * PLANET_RADIUS * d.z, 0.0, 60.0); };
}

const std::vector<std::string_view> &terrain_names() {
    static const std::vector<std::string_view> names{"flat", "hills", "downs", "tilted"};
    return names;
}

// Matches exactly, case included; a new terrain needs a line here and a name in terrain_names().
std::optional<Terrain> terrain_by_name(std::string_view name) {
    if (name == "flat") return flat();
    if (name == "hills") return hills();
    if (name == "downs") return downs();
    if (name == "tilted") return tilted();
    return std::nullopt;
}

}  // namespace standin
