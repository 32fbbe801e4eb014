/*
 * Checks how a JSON view becomes a camera and what that camera does to triangles and boxes. The
 * tests parse a view with doc(), build a Projector from it, and read back clip-space floats or a
 * visible/culled answer. The expected numbers are worked out by hand from the view's near, far,
 * aspect and axes, many compared exactly, so a change in the order or precision of the arithmetic
 * can fail them. Separate tests cover the two ways of refusing a view: from_view() and project()
 * throw ViewError, while valid() returns false.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "json/reader.h"
#include "orvane_mod_api/projection.h"

namespace orvane_mod_api::projection {
namespace {

// Bad JSON records a failure with the text and yields a default JsonValue, so the calling test
// carries on instead of dereferencing an empty result.
JsonValue doc(std::string_view text) {
    auto v = vandrels::json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : JsonValue();
}

RigVertex at(float x, float y, float z) { return {x, y, z, 0.25f, 0.5f, 0.75f}; }

// Counter-clockwise as seen from an eye on +z of it: facing that eye.
std::array<RigVertex, 3> facing(float z) { return {at(-1, -1, z), at(1, -1, z), at(0, 1, z)}; }

// For triangles expected to survive culling. A culled one is reported as a failure and replaced by
// a zeroed ClipTriangle, so the caller can still index the result.
ClipTriangle one(const Projector &p, const std::array<RigVertex, 3> &t) {
    auto clip = p.triangle(t);
    EXPECT_TRUE(clip);
    return clip ? *clip : ClipTriangle{};
}

TEST(Projection, DefaultAxesLookAlongMinusZ) {
    const Projector p = Projector::from_view(doc(R"({"position":[0,0,0],"yaw":0,"pitch":0})"));
    // (0, 0, −1), (1, 0, −1) and (0, 1, −1) as the corners of one triangle.
    const ClipTriangle c = one(p, {at(0, 0, -1), at(1, 0, -1), at(0, 1, -1)});
    // With the defaults near 0.05 and far 1000, clip z is depth × a − b. At depth 1 that is 950 /
    // 999.95, about 0.95005, hence the looser check against 0.95 below.
    const double a = 1000 / (1000 - 0.05), b = 1000 * 0.05 / (1000 - 0.05);
    EXPECT_EQ(c[0], 0.0f);
    EXPECT_EQ(c[1], 0.0f);
    EXPECT_EQ(c[2], static_cast<float>(a - b));
    EXPECT_NEAR(c[2], 0.95, 1e-4);
    EXPECT_EQ(c[3], 1.0f);
    EXPECT_EQ(c[4], static_cast<float>(FOCAL * 0.75));  // aspect 4/3
    EXPECT_EQ(c[9], static_cast<float>(FOCAL));
    // Floats 0 to 11 hold x, y, z, w for each of the three corners. The colours follow from 12 in
    // the same corner order, with an alpha of 1 added.
    for (int v = 0; v < 3; ++v) {
        EXPECT_EQ(c[12 + 4 * v], 0.25f);
        EXPECT_EQ(c[13 + 4 * v], 0.5f);
        EXPECT_EQ(c[14 + 4 * v], 0.75f);
        EXPECT_EQ(c[15 + 4 * v], 1.0f);
    }
}

TEST(Projection, YawAndPitchTurnTheDefaultAxes) {
    // Yaw a quarter turn: looking along +x with right = +z. Pitch up 30°.
    const Projector p = Projector::from_view(doc(R"({"position":[1,2,3],"yaw":1.5707963267948966,"pitch":0.5235987755982988,"two_sided":true})"));
    const double s = 0.5, c = std::sqrt(3.0) / 2;
    // A point 4 m along the viewing direction, one to the right of it.
    const ClipTriangle t = one(p, {at(1 + 4 * c, 2 + 4 * s, 3 + 1), at(1, 2, 3), at(1, 2, 3)});
    EXPECT_NEAR(t[0], p.sx, 1e-6);
    EXPECT_NEAR(t[1], 0, 1e-6);
    EXPECT_NEAR(t[3], 4, 1e-6);
    EXPECT_NEAR(p.up.x, -s, 1e-12);
    EXPECT_NEAR(p.up.y, c, 1e-12);
}

TEST(Projection, GivenAxesAreUsedAsTheyAre) {
    // Not normalised: a right axis of length 2 doubles x; a non-array axis
    // takes its default; extra elements are ignored.
    const Projector p = Projector::from_view(
        doc(R"({"position":[0,0,0],"yaw":0,"pitch":0,"right":[2,0,0,"x"],"up":5,"aspect":1})"));
    // Float 0 is the first corner's x: 1 along a right axis of length 2, with aspect 1, gives 2 ×
    // FOCAL. Float 5 is the second corner's y, measured along the default up axis because "up" is
    // the number 5.
    const ClipTriangle c = one(p, {at(1, 0, -1), at(1, 1, -1), at(0, 0, -1)});
    EXPECT_EQ(c[0], static_cast<float>(2 * FOCAL));
    EXPECT_EQ(c[5], static_cast<float>(FOCAL));
}

TEST(Projection, DepthRunsFromZeroAtNearToWAtFar) {
    const Projector p = Projector::from_view(doc(R"({"position":[0,0,0],"yaw":0,"pitch":0,"near":0.5,"far":100,"two_sided":true})"));
    // Depth 0.5 gives (100 × 0.5 − 50) / 99.5 = 0, and depth 100 gives (10000 − 50) / 99.5 = 100,
    // equal to w. The repeated far corner leaves no area, so this view must be two-sided as well.
    const ClipTriangle c = one(p, {at(-1, -1, -0.5f), at(0, 0, -100), at(0, 0, -100)});
    EXPECT_NEAR(c[2], 0, 1e-7);
    EXPECT_EQ(c[3], 0.5f);
    EXPECT_FLOAT_EQ(c[6], c[7]);
    EXPECT_EQ(c[7], 100.0f);
}

TEST(Projection, NearPlaneIsClampedToOneCentimetre) {
    struct Case {
        const char *near;
        double expected;
    };
    // Zero, negative and too small values rise to 0.01 and 0.02 passes through, while a near that
    // is not a number takes the default 0.05 rather than the minimum.
    for (const Case &k : {Case{"0", 0.01}, Case{"-3", 0.01}, Case{"0.009", 0.01}, Case{"0.02", 0.02}, Case{"\"x\"", 0.05}}) {
        const Projector p = Projector::from_view(
            doc(std::string(R"({"position":[0,0,0],"yaw":0,"pitch":0,"far":10,"near":)") + k.near + "}"));
        EXPECT_EQ(p.depth_scale, 10 / (10 - k.expected)) << k.near;
        EXPECT_EQ(p.depth_offset, 10 * k.expected / (10 - k.expected)) << k.near;
    }
}

TEST(Projection, CullsTrianglesFacingAwayUnlessTwoSided) {
    const JsonValue one_sided = doc(R"({"position":[0,0,0],"yaw":0,"pitch":0})");
    const JsonValue two_sided = doc(R"({"position":[0,0,0],"yaw":0,"pitch":0,"two_sided":true})");
    auto front = facing(-2);
    // Swapping the last two corners reverses the winding and leaves the positions alone.
    std::array<RigVertex, 3> back{front[0], front[2], front[1]};
    // Edge-on (the eye in the triangle's plane) faces nowhere: dropped.
    std::array<RigVertex, 3> edge_on{at(0, 0, -1), at(0, 0, -2), at(0, 1, -1)};
    // A NaN corner makes every ordered comparison on the facing value false. The triangle must be
    // kept, so culling has to test for "faces away" and drop on true; a test that keeps only on
    // "faces the eye" would lose it.
    std::array<RigVertex, 3> nan{at(NAN, 0, -1), at(1, 0, -1), at(0, 1, -1)};
    const Projector p = Projector::from_view(one_sided), q = Projector::from_view(two_sided);
    EXPECT_TRUE(p.triangle(front));
    EXPECT_FALSE(p.triangle(back));
    EXPECT_FALSE(p.triangle(edge_on));
    EXPECT_TRUE(p.triangle(nan));
    EXPECT_TRUE(q.triangle(back));
    EXPECT_TRUE(q.triangle(edge_on));
    // Facing is judged from the eye, not the view direction: a triangle
    // behind the eye that faces it is kept and left to the engine's clipper.
    std::array<RigVertex, 3> behind{at(-1, -1, 2), at(0, 1, 2), at(1, -1, 2)};
    EXPECT_TRUE(p.triangle(behind));
}

TEST(Projection, ProjectIgnoresAnIncompleteLastGroupAndDropsCulled) {
    const JsonValue view = doc(R"({"position":[0,0,0],"yaw":0,"pitch":0})");
    auto a = facing(-2), b = facing(-3);
    std::vector<RigVertex> seven{a[0], a[1], a[2], b[0], b[1], b[2], at(5, 5, -5)};
    auto out = project(seven, view);
    ASSERT_EQ(out.size(), 2u);
    // The w of 3 identifies the triangle at z = −3, so this also pins the output to input order.
    // Further down the same value shows that a culled first triangle leaves no gap.
    EXPECT_EQ(out[1][3], 3.0f);
    std::vector<RigVertex> with_back{a[0], a[2], a[1], b[0], b[1], b[2]};
    out = project(with_back, view);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][3], 3.0f);
}

TEST(Projection, UnreadableViewsThrow) {
    // Position, yaw and pitch are required and must be numeric. An axis that is an array must hold
    // three numbers, unlike the non-array "up":5 accepted above, which falls back to its default.
    for (const char *text : {
             R"({"yaw":0,"pitch":0})",
             R"({"position":[0,0],"yaw":0,"pitch":0})",
             R"({"position":[0,"0",0],"yaw":0,"pitch":0})",
             R"({"position":[0,0,0],"pitch":0})",
             R"({"position":[0,0,0],"yaw":0})",
             R"({"position":[0,0,0],"yaw":"0","pitch":0})",
             R"({"position":[0,0,0],"yaw":0,"pitch":0,"forward":[0,0]})",
             R"({"position":[0,0,0],"yaw":0,"pitch":0,"up":[0,null,1]})",
         })
        EXPECT_THROW(Projector::from_view(doc(text)), ViewError) << text;
    std::vector<RigVertex> none;
    // The view is read even when there are no vertices to project, so an empty list does not hide
    // a bad view.
    EXPECT_THROW(project(none, doc("{}")), ViewError);
}

TEST(Projection, ValidChecksEachRuleInOrder) {
    // Kept without its braces so that each case can append one more field to an otherwise
    // acceptable view.
    const std::string good = R"("entity":3,"position":[1,2,3],"yaw":0.5,"pitch":-0.25)";
    struct Case {
        std::string view;
        bool expected;
    };
    // A null optional field counts as absent, and near, far and two_sided are not checked at all.
    // Aspect accepts both 0.2 and 8. Axes are held to a stricter rule than in from_view(): four
    // elements or a non-array are refused here. Entity must be a positive integer, and 1.0 does
    // not count as one.
    const Case cases[] = {
        {"{" + good + "}", true},
        {"{" + good + R"(,"aspect":null,"right":null,"up":[0,1,0],"forward":[0,0,-1],"near":"x","far":[],"two_sided":7})", true},
        {"{" + good + R"(,"aspect":0.2})", true},
        {"{" + good + R"(,"aspect":8})", true},
        {"{" + good + R"(,"aspect":0.1})", false},
        {"{" + good + R"(,"aspect":9})", false},
        {"{" + good + R"(,"aspect":"wide"})", false},
        {"{" + good + R"(,"up":[0,1]})", false},
        {"{" + good + R"(,"right":[1,0,0,0]})", false},
        {"{" + good + R"(,"forward":5})", false},
        {R"({"entity":0,"position":[1,2,3],"yaw":0,"pitch":0})", false},
        {R"({"entity":-1,"position":[1,2,3],"yaw":0,"pitch":0})", false},
        {R"({"entity":1.0,"position":[1,2,3],"yaw":0,"pitch":0})", false},
        {R"({"position":[1,2,3],"yaw":0,"pitch":0})", false},
        {R"({"entity":1,"position":[1,2,3,4],"yaw":0,"pitch":0})", false},
        {R"({"entity":1,"position":[1,2,3],"pitch":0})", false},
        {R"({"entity":1,"position":[1,2,3],"yaw":0,"pitch":true})", false},
        {"[]", false},
    };
    for (const Case &c : cases) EXPECT_EQ(valid(doc(c.view)), c.expected) << c.view;
}

TEST(Projection, BoundsOutsideOnePlaneAreInvisible) {
    const Projector p = Projector::from_view(doc(R"({"position":[0,0,0],"yaw":0,"pitch":0,"near":1,"far":50,"aspect":1})"));
    struct Case {
        const char *name;
        Vector a, b;
        bool visible;
    };
    // A box is hidden only when all its corners lie outside the same plane. In "around the eye"
    // the deepest corners are at depth 1, exactly on the near plane, so touching a plane must not
    // count as outside.
    const Case cases[] = {
        {"ahead", {-1, -1, -11}, {1, 1, -9}, true},
        {"around the eye", {-1, -1, -1}, {1, 1, 1}, true},
        {"right", {20, -1, -11}, {21, 1, -9}, false},
        {"left", {-21, -1, -11}, {-20, 1, -9}, false},
        {"above", {-1, 20, -11}, {1, 21, -9}, false},
        {"below", {-1, -21, -11}, {1, -20, -9}, false},
        {"nearer than the near plane", {-0.1, -0.1, -0.5}, {0.1, 0.1, -0.2}, false},
        {"behind", {-1, -1, 5}, {1, 1, 6}, false},
        {"beyond far", {-1, -1, -60}, {1, 1, -55}, false},
        {"across far", {-1, -1, -60}, {1, 1, -45}, true},
        // Each corner beyond a different plane: no single plane hides it.
        {"across the right and left planes", {-21, -1, -11}, {21, 1, -9}, true},
    };
    for (const Case &c : cases) EXPECT_EQ(p.bounds_visible(c.a, c.b, {0, 0, 0}), c.visible) << c.name;
    // The offset moves the box into the projector's frame.
    EXPECT_TRUE(p.bounds_visible({99, 99, 89}, {101, 101, 91}, {100, 100, 100}));
    // The offset is subtracted, which puts this box at z 19 to 21, behind the eye. Adding it would
    // give depths 39 to 41, inside the far distance of 50, and the box would wrongly show.
    EXPECT_FALSE(p.bounds_visible({-1, -1, -11}, {1, 1, -9}, {0, 0, -30}));
}

TEST(Projection, BoundsUseTheCornersThirtyTwoBitRounding) {
    // Stored as 32-bit floats, 1e8 + 3 becomes 1e8 (on the view axis of an
    // eye at 1e8) and 1e8 + 5 becomes 1e8 + 8 (beyond the right plane).
    const Projector p = Projector::from_view(doc(R"({"position":[100000000,0,0],"yaw":0,"pitch":0,"aspect":1})"));
    // Both bounds are equal, so all corners are one point. Floats near 1e8 are 8 apart; without
    // the rounding this point would sit 3 to the right at depth 1, outside the view.
    EXPECT_TRUE(p.bounds_visible({1e8 + 3, 0, -1}, {1e8 + 3, 0, -1}, {0, 0, 0}));
    EXPECT_FALSE(p.bounds_visible({1e8 + 5, 0, -1}, {1e8 + 5, 0, -1}, {0, 0, 0}));
}

}  // namespace
}  // namespace orvane_mod_api::projection
