/*
 * Checks realm::query, which takes a kind number and four input doubles and fills four output
 * doubles, or returns false. Kinds 0, 1, 3 and 5 are asked without any activation, and kinds 1 and
 * 3 are compared exactly with formulas written out here, so the order of operations in those
 * formulas matters. Kinds 2 and 4 depend on a shaft centre that realm::initialize() sets for the
 * whole process, which is why one test walks through the states before, after a failed and after a
 * good activation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "fake_host.h"
#include "world/realm.h"
#include "terrain.h"

namespace vandrels {
namespace {

constexpr double R = 6.371e6;

// A lopsided triangle wave of period 1 and range 0 to 1, rising over 0.78 and falling over 0.22:
// 0.39 and 0.89 both give 0.5. fmod keeps the sign of its input, so −0.25 has to be shifted to
// 0.75 first.
double wave(double value) {
    double f = std::fmod(value, 1.0);
    if (f < 0) f += 1;
    return f < 0.78 ? f / 0.78 : (1 - f) / 0.22;
}

// The ground height written out independently, with the authored factor.
double expected_height(double x, double y, double z) {
    double seven_two;
    // This bit pattern is one step below the double that the literal 7.2 yields. Writing 7.2
    // instead could break the exact comparisons.
    std::uint64_t bits = 0x401CCCCCCCCCCCCCull;
    std::memcpy(&seven_two, &bits, 8);
    double r = std::sqrt(x * x + y * y + z * z);
    // Scales the point onto the sphere of radius R, so height depends on direction alone. The
    // origin would divide by zero, so its height is checked as a plain 12 instead.
    double sx = x * (1 / r) * R, sz = z * (1 / r) * R;
    double u = 0.8 * sx + 0.6 * sz, v = 0.8 * sz - 0.6 * sx;
    double a = (2.1 * std::sin(u / 137) + (v + 7 * std::sin(u / 410))) / 61;
    double b = (seven_two * std::sin(u / 137) + (v + 24 * std::sin(u / 410))) / 264;
    return ((34 * wave(b) + 12) + 3.2 * wave(a)) + 0.035 * std::sin(0.3 * std::sin(0.5 * u) + 11 * v);
}

// Inputs left out are passed as zero. The list must not exceed four values, or the copy runs past
// the array.
bool ask(std::uint32_t kind, std::initializer_list<double> in, double out[4]) {
    double input[4] = {0, 0, 0, 0};
    std::copy(in.begin(), in.end(), input);
    return realm::query(kind, input, out);
}

TEST(Realm, RefusesBadQueriesWithoutWriting) {
    double out[4] = {7, 7, 7, 7};
    double in[4] = {0, 0, 0, 0};
    EXPECT_FALSE(realm::query(6, in, out));
    EXPECT_FALSE(realm::query(0, nullptr, out));
    EXPECT_FALSE(realm::query(0, in, nullptr));
    for (double v : out) EXPECT_EQ(v, 7);
}

TEST(Realm, PureKinds) {
    double out[4];
    ASSERT_TRUE(ask(0, {0, -0.0, 0}, out));
    EXPECT_EQ(out[0], 0.0);
    // Only values strictly below zero give 1, and negative zero does not. 1e-300 would vanish in a
    // 32-bit float, so the comparison must be made in double.
    ASSERT_TRUE(ask(0, {0, -1e-300, 0}, out));
    EXPECT_EQ(out[0], 1.0);

    ASSERT_TRUE(ask(1, {0, 0, 0}, out));
    EXPECT_EQ(out[0], 12.0);
    for (auto p : {std::array{123.0, R, -456.0}, std::array{-5000.0, 6.3e6, 91.0}, std::array{1.0, -R, 1e5}}) {
        ASSERT_TRUE(ask(1, {p[0], p[1], p[2]}, out));
        EXPECT_EQ(out[0], expected_height(p[0], p[1], p[2]));
        EXPECT_EQ(out[1], 0.0);
        EXPECT_EQ(out[3], 0.0);
    }

    ASSERT_TRUE(ask(5, {1, 2, 3}, out));
    EXPECT_EQ(out[0], -94.6);
    EXPECT_EQ(out[1], -96.0);
    EXPECT_EQ(out[2], 0.0);
    EXPECT_EQ(out[3], 0.0);
}

TEST(Realm, ColourSumsAreThirtyTwoBit) {
    double out[4];
    const double x = 3.25, z = -17.5;
    ASSERT_TRUE(ask(3, {x, 99, z}, out));
    double s1 = std::sin(0.5 * std::sin(x / 1.7) + (8.8 * z + 6.6 * x));
    double g = std::sin(237.1 * z + 179.3 * x) * 43758.5453;
    // The fraction is taken towards zero, so g = −2.3 gives 0.3 and not 0.7. The sum is narrowed
    // to float before the constants are added; adding in double would change the last digits.
    float t = static_cast<float>(0.004 * (std::fabs(g - std::trunc(g)) - 0.5) + 0.025 * s1);
    EXPECT_EQ(out[0], double(t + 0.72f));
    EXPECT_EQ(out[1], double(t + 0.53f));
    EXPECT_EQ(out[2], double(t + 0.3f));
    EXPECT_EQ(out[3], 0.0);
    // At the origin t is 0.004·(0 − 0.5), so the constants show through as 32-bit.
    ASSERT_TRUE(ask(3, {0, 0, 0}, out));
    EXPECT_EQ(out[0], double(float(-0.002) + 0.72f));
}

// The shaft centre is process-wide: before activation kinds 2 and 4 are
// refused, a failed activation leaves it unset, a good one fixes it.
TEST(Realm, ShaftCentreAfterActivation) {
    double out[4] = {5, 5, 5, 5};
    // The centre may already be set if activation ran earlier in this process, and the checks for
    // the unset state would then fail, so they are skipped.
    if (!realm::center()) {
        EXPECT_FALSE(ask(4, {0, 0, 0}, out));
        EXPECT_FALSE(ask(2, {0, 0, 0, 0}, out));
        EXPECT_EQ(out[0], 5);

        testing::FakeHost failing;
        failing.other = [](std::string_view, std::string_view) { return testing::FakeHost::Answer{1, "down"}; };
        EXPECT_THROW(failing.run([] { realm::initialize(); }), Panic);
        EXPECT_FALSE(realm::center());
    }
    testing::FakeHost flat;
    flat.run([] { realm::initialize(); });
    ASSERT_TRUE(ask(4, {0, 0, 0}, out));
    EXPECT_EQ(out[0], 44.0);
    EXPECT_EQ(out[1], -96.0);
    EXPECT_EQ(out[2], -343.0);

    // On the shaft axis at altitude −93 with w = 0 the shell decides: 3.
    double y = std::sqrt(std::pow(R - 93, 2) - 44.0 * 44 - 343.0 * 343);
    ASSERT_TRUE(ask(2, {44, y, -343, 0}, out));
    EXPECT_NEAR(out[0], 3.0, 1e-6);
    // Deep in solid ground far from the shaft: h − w dominates, negative.
    ASSERT_TRUE(ask(2, {1000, R - 50, 0, 0}, out));
    double h = std::sqrt(1000.0 * 1000 + (R - 50) * (R - 50)) - R;
    // Here h is about −49.92, so the shell term −90 − h is about −40.08. The shaft term is near
    // −1009.5, from offsets of 956 and 343 to the centre, and cannot win the maximum.
    EXPECT_EQ(out[0], std::fmin(std::fmax(std::fmax(h, std::fmin(h + 96, -90 - h)), std::fmin(6.2 - std::hypot(956, 343), h + 96)), h + 96));
    EXPECT_LT(out[0], 0);
}

}  // namespace
}  // namespace vandrels
