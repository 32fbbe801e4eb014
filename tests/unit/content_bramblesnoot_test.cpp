// Checks the generated creature from the package on the terms its users
// rely on: the laboratory system's bound, the shading's hop band and looks,
// and outward winding (for an engine that culls back faces).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/typed.h"

namespace {

struct P {
    double x, y, z;
};
P operator-(P a, P b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
P operator+(P a, P b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
P operator*(P a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(P a, P b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
P cross(P a, P b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double norm(P a) { return std::sqrt(dot(a, a)); }

class GeneratedBramblesnoot : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string path =
            std::string(VANDRELS_PACKAGE_DIR) + "/Assets/Procedures/Assets/Laboratory/bramblesnoot.json";
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        auto doc = vandrels::json::parse(text.str());
        ASSERT_TRUE(doc.has_value()) << path;
        ASSERT_TRUE(vandrels::json::read_f32_records((*doc)["vertices"], 6, records()));
    }
    static std::vector<float> &records() {
        static std::vector<float> r;
        return r;
    }
    static std::size_t count() { return records().size() / 6; }
    static P at(std::size_t i) { return {records()[6 * i], records()[6 * i + 1], records()[6 * i + 2]}; }
    static bool fur(std::size_t i) {
        const float *c = &records()[6 * i + 3];
        return c[0] > 0.65f && c[1] > 0.65f && c[2] > 0.65f;
    }
};

TEST_F(GeneratedBramblesnoot, FitsTheCreatureBoundAndStandsOnItsFeet) {
    ASSERT_GT(count(), 0u);
    EXPECT_EQ(count() % 3, 0u);
    EXPECT_LE(count(), 24576u / 2) << "well under the laboratory system's bound";
    P lo{1e9, 1e9, 1e9}, hi{-1e9, -1e9, -1e9};
    std::size_t nose = 0;
    for (std::size_t i = 0; i < count(); ++i) {
        P p = at(i);
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        if (p.z > at(nose).z) nose = i;
        for (int c = 3; c < 6; ++c) EXPECT_TRUE(records()[6 * i + c] >= 0 && records()[6 * i + c] <= 1);
    }
    EXPECT_GE(lo.y, 0.0);
    EXPECT_LT(lo.y, 0.005) << "the feet touch the ground";
    EXPECT_NEAR(hi.z - lo.z, 0.55, 0.1) << "about half a metre, nose to tail";
    EXPECT_NEAR(hi.x + lo.x, 0.0, 0.05) << "symmetric about x = 0";
    EXPECT_FALSE(fur(nose)) << "the nose, at the front (+z), is skin";
}

// The walk hop lifts vertices below y = 0.23 beyond |x| = 0.15: there must be
// four feet there (both sides, front and back), and only legs and paws.
TEST_F(GeneratedBramblesnoot, FourFeetInTheHopBand) {
    bool quarter[2][2] = {};
    for (std::size_t i = 0; i < count(); ++i) {
        P p = at(i);
        if (!(float(p.y) < 0.23f && std::fabs(float(p.x)) > 0.15f)) continue;
        EXPECT_FALSE(fur(i)) << "vertex " << i << " of the fur lies in the hop band";
        quarter[p.x > 0][p.z > -0.03] = true;
    }
    for (auto &side : quarter)
        for (bool foot : side) EXPECT_TRUE(foot);
}

TEST_F(GeneratedBramblesnoot, FurOnTopSkinBelowAndBehind) {
    std::size_t top = 0, tail = 0;
    for (std::size_t i = 0; i < count(); ++i) {
        if (std::fabs(at(i).x) < 0.02 && at(i).y > at(top).y && at(i).z < 0.05) top = i;
        if (at(i).z < at(tail).z) tail = i;
    }
    EXPECT_TRUE(fur(top)) << "the back is fur";
    EXPECT_FALSE(fur(tail)) << "the tail is skin";
}

// Every part is a closed surface wound outward, so the winding number of the
// whole mesh drops by one across each triangle along its front normal,
// however the parts overlap.
TEST_F(GeneratedBramblesnoot, EveryTriangleWoundOutward) {
    const std::size_t n = count() / 3;
    auto winding = [&](P q) {
        double total = 0;
        for (std::size_t t = 0; t < n; ++t) {
            P a = at(3 * t) - q, b = at(3 * t + 1) - q, c = at(3 * t + 2) - q;
            double la = norm(a), lb = norm(b), lc = norm(c);
            double det = dot(a, cross(b, c));
            double den = la * lb * lc + dot(a, b) * lc + dot(a, c) * lb + dot(b, c) * la;
            total += 2 * std::atan2(det, den);
        }
        return total / (4 * std::numbers::pi);
    };
    int wrong = 0;
    for (std::size_t t = 0; t < n; ++t) {
        P a = at(3 * t), b = at(3 * t + 1), c = at(3 * t + 2);
        P normal = cross(b - a, c - a);
        if (norm(normal) < 1e-12) continue;
        P centre = (a + b + c) * (1.0 / 3), step = normal * (1e-6 / norm(normal));
        double drop = winding(centre - step) - winding(centre + step);
        if (std::fabs(drop - 1) > 0.25 && ++wrong <= 5) ADD_FAILURE() << "triangle " << t << " winding drop " << drop;
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
