/*
 * Answers numeric questions about a thin underground realm: terrain height, signed clearance,
 * surface colour and the shaft centre. query picks one of the plain functions by kind number. The
 * only value kept between calls is the shaft centre, which initialize fills and center hands out,
 * so kinds 2 and 4 answer only after initialize has succeeded.
 */
#include "world/realm.h"

#include <cmath>
#include <cstring>

#include "once.h"
#include "terrain.h"
#include "world/waterpark.h"

namespace vandrels::realm {
namespace {

constexpr double R = PLANET_RADIUS;

// Written 7.2 where it was authored, but the factor is the double just below
// 7.2 (bit pattern 0x401CCCCCCCCCCCCC), and the heights depend on it.
const double SEVEN_POINT_TWO = [] {
    std::uint64_t bits = 0x401CCCCCCCCCCCCCull;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}();

// Built at most once; a failed computation leaves it unset.
OnceGuard center_once;
Vec3 CENTER;

// A lopsided triangle wave of period 1: it climbs from 0 to 1 over the first 0.78 and falls back
// over the last 0.22. Negative input wraps upward, so -0.11 becomes 0.89 and gives 0.11 / 0.22 =
// 0.5.
double wave(double value) {
    double f = std::fmod(value, 1.0);
    if (f < 0) f = f + 1;
    return f < 0.78 ? f / 0.78 : (1 - f) / 0.22;
}

}  // namespace

void initialize() {
    center_once.run([] {
        Vec3 o = waterpark::theatre_origin();
        Vec3 s = waterpark::site_offset(o);
        CENTER = Vec3{(o.x + s.x) + 44, -96, (o.z + s.z) - 108};
    });
}

std::optional<Vec3> center() noexcept {
    if (!center_once.done()) return std::nullopt;
    return CENTER;
}

double height(double x, double y, double z) noexcept {
    double r = std::sqrt((x * x + y * y) + z * z);
    double sx = 0, sz = 0;
    // Only the point's direction counts, as it is scaled to the sphere; near the origin there is
    // none, and sx and sz stay 0.
    if (r > 1e-10) {
        sx = x * (1 / r) * R;
        sz = z * (1 / r) * R;
    }
    double u = 0.8 * sx + 0.6 * sz;
    double v = 0.8 * sz - 0.6 * sx;
    double a = (2.1 * std::sin(u / 137) + (v + 7 * std::sin(u / 410))) / 61;
    double b = (SEVEN_POINT_TWO * std::sin(u / 137) + (v + 24 * std::sin(u / 410))) / 264;
    return ((34 * wave(b) + 12) + 3.2 * wave(a)) + 0.035 * std::sin(0.3 * std::sin(0.5 * u) + 11 * v);
}

// Positive in open space, negative in rock: max joins the space above w, the shell and the shaft,
// and the last min cuts off what lies below -96. At h = -93 with w = 0, shell is min(3, 3) = 3, so
// the point is open.
double distance(const Vec3 &c, double x, double y, double z, double w) noexcept {
    double h = std::sqrt((x * x + y * y) + z * z) - R;
    double floor = h + 96;
    double shell = std::fmin(h + 96, -90 - h);
    double q = std::hypot(x - c.x, z - c.z);
    double shaft = std::fmin(6.2 - q, floor);
    return std::fmin(std::fmax(std::fmax(h - w, shell), shaft), floor);
}

void color(double x, double z, double out[3]) noexcept {
    double s1 = std::sin(0.5 * std::sin(x / 1.7) + (8.8 * z + 6.6 * x));
    double g = std::sin(237.1 * z + 179.3 * x) * 43758.5453;
    double frac = std::fabs(g - std::trunc(g));
    float t = static_cast<float>(0.004 * (frac - 0.5) + 0.025 * s1);
    out[0] = static_cast<double>(t + 0.72f);
    out[1] = static_cast<double>(t + 0.53f);
    out[2] = static_cast<double>(t + 0.3f);
}

bool query(std::uint32_t kind, const double *input, double *output) noexcept {
    if (input == nullptr || output == nullptr || kind > 5) return false;
    double x = input[0], y = input[1], z = input[2];
    double r[3] = {0, 0, 0};
    switch (kind) {
        case 0: r[0] = y < 0 ? 1.0 : 0.0; break;
        case 1: r[0] = height(x, y, z); break;
        case 2: {
            auto c = center();
            if (!c) return false;
            r[0] = distance(*c, x, y, z, input[3]);
            break;
        }
        case 3: color(x, z, r); break;
        case 4: {
            auto c = center();
            if (!c) return false;
            r[0] = c->x, r[1] = c->y, r[2] = c->z;
            break;
        }
        case 5: r[0] = -94.6, r[1] = -96.0; break;
    }
    // Success writes four values, so output needs room for four; input[3] is read for kind 2
    // alone.
    output[0] = r[0], output[1] = r[1], output[2] = r[2], output[3] = 0;
    return true;
}

}  // namespace vandrels::realm
