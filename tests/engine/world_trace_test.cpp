/*
 * Fires rays at worlds built in code and compares distance, position and normal with values worked
 * out by hand. The cases go through turned boxes, loose triangles, terrain and the park's
 * collision mesh, where the nearest hit within reach must win. A random scene then sets the
 * triangle search against a plain loop over all triangles. The last test reads worlds from packets
 * and checks that a refused one changes nothing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "bvh.h"
#include "json/reader.h"
#include "scene.h"

namespace standin {
namespace {

void add_triangle(World &w, Vec3d a, Vec3d b, Vec3d c) {
    // Triangles lie flat in the list, nine doubles each and without shared corners; the plain loop
    // further down steps through it by nine.
    for (Vec3d p : {a, b, c}) w.acoustic.insert(w.acoustic.end(), {p.x, p.y, p.z});
}

// The two top triangles of a ramp, in the order the venue writes them.
void add_ramp_top(World &w, double x0, double x1, double z0, double z1, double y0, double y1) {
    // The surface rises from y0 at z0 to y1 at z1 and is level along x. Both triangles use the
    // diagonal from (x0, z0) to (x1, z1).
    add_triangle(w, {x0, y0, z0}, {x0, y1, z1}, {x1, y1, z1});
    add_triangle(w, {x0, y0, z0}, {x1, y1, z1}, {x1, y0, z0});
}

void expect_near(Vec3d a, Vec3d b, double tol = 1e-6) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

TEST(WorldTrace, TurnedBoxSolidIsHitOnItsTurnedFace) {
    World w;
    w.solids.push_back({{0, 1, 0}, {2, 2, 2}, 30});
    auto hit = trace(w, {0, 1, -10}, {0, 0, 1}, 100);
    ASSERT_TRUE(hit);
    // The face met has the normal (-s, 0, -c) and lies 1 m from the centre, half the size of 2. On
    // the ray's line x = 0 this gives -c * z = 1, so z is about -1.155 and the distance about
    // 8.845. An unturned box would give 9.
    double s = std::sin(30 * std::numbers::pi / 180), c = std::cos(30 * std::numbers::pi / 180);
    EXPECT_NEAR(hit->distance, 10 - 1 / c, 1e-9);
    expect_near(hit->normal, {-s, 0, -c});
    expect_near(hit->position, {0, 1, -1 / c});
}

TEST(WorldTrace, RampTopGivesSlopedNormalFacingTheRay) {
    World w;
    add_ramp_top(w, -1, 1, 0, 4, 0, 2);
    // At z = 2 the ramp is half way up, y = 1, so a ray from 10 travels 9. The point (0, 2) in x
    // and z also lies on the diagonal shared by the two triangles, so a gap along that edge would
    // let the ray through.
    auto down = trace(w, {0, 10, 2}, {0, -1, 0}, 100);
    ASSERT_TRUE(down);
    EXPECT_NEAR(down->distance, 9, 1e-9);
    // The slope runs along (0, 2, 4), and (0, 4, -2) is at right angles to it: 8 - 8 = 0.
    expect_near(down->normal, unit({0, 4, -2}));
    // From below the same surface faces the other way.
    auto up = trace(w, {0, -5, 2}, {0, 2, 0}, 100);
    ASSERT_TRUE(up);
    EXPECT_NEAR(up->distance, 6, 1e-9);
    expect_near(up->normal, unit({0, -4, 2}));
}

TEST(WorldTrace, MissesAndLimits) {
    World w;
    add_triangle(w, {-1, 0, -1}, {1, 0, -1}, {0, 0, 1});
    w.solids.push_back({{0, 5, 0}, {1, 1, 1}, 0});
    struct Case {
        const char *what;
        Vec3d origin, dir;
        double max;
    };
    // The box spans y 4.5 to 5.5 and half a metre to each side. With a reach of 4 the ray from 10
    // stops at 6, above the box; at x = z = 0.51 it passes 1 cm outside. A zero direction has no
    // unit vector and must count as a miss.
    const Case cases[] = {
        {"edge-on to the triangle", {-5, 0, 0}, {1, 0, 0}, 100},
        {"pointing away", {0, 1, 0}, {0, 1, 0.01}, 2},
        {"beyond the distance", {0, 10, 0}, {0, -1, 0}, 4},
        {"zero direction", {0, 10, 0}, {0, 0, 0}, 100},
        {"non-positive distance", {0, 10, 0}, {0, -1, 0}, 0},
        {"past the box's corner", {0.51, 10, 0.51}, {0, -1, 0}, 9.5},
    };
    for (const Case &c : cases) EXPECT_FALSE(trace(w, c.origin, c.dir, c.max)) << c.what;
    // The same downward ray with enough reach meets the box first, then the triangle below.
    auto box = trace(w, {0, 10, 0}, {0, -1, 0}, 100);
    ASSERT_TRUE(box);
    EXPECT_NEAR(box->distance, 4.5, 1e-9);
    // Starting at y = 4, under the box's bottom at 4.5, leaves only the triangle at y = 0 in the
    // way.
    auto tri = trace(w, {0, 4, 0}, {0, -1, 0}, 100);
    ASSERT_TRUE(tri);
    EXPECT_NEAR(tri->distance, 4, 1e-9);
}

TEST(WorldTrace, TerrainIsHitAtTheLocalGroundHeight) {
    World w;
    // The function gets a unit direction from the planet's centre and returns a height. Near the
    // pole d.x times the radius is nearly the local x, so the ground at x = 4 is at 2 m.
    w.origin = {0, PLANET_RADIUS, 0};
    // Half a metre up per metre east, near the pole.
    w.terrain = [](const Vec3 &d) { return 0.5 * d.x * PLANET_RADIUS; };
    auto down = trace(w, {4, 50, 0}, {0, -1, 0}, 100);
    ASSERT_TRUE(down);
    EXPECT_NEAR(down->position.y, 2, 1e-4);
    // The ray at height 5 meets the slope where 0.5 * x = 5, at x = 10, which is 20 m from its
    // start.
    auto across = trace(w, {-10, 5, 0}, {1, 0, 0}, 100);
    ASSERT_TRUE(across);
    EXPECT_NEAR(across->distance, 20, 1e-3);
    expect_near(across->normal, unit({-0.5, 1, 0}), 1e-3);
    // A triangle standing before the slope hides it.
    add_triangle(w, {0, 0, -5}, {0, 20, 0}, {0, 0, 5});
    // The world has already been traced when this triangle is added, so the index is brought up to
    // date before the next ray. Tests that add all their triangles before the first trace don't
    // call it.
    w.reindex();
    auto wall = trace(w, {-10, 5, 0}, {1, 0, 0}, 100);
    ASSERT_TRUE(wall);
    EXPECT_NEAR(wall->distance, 10, 1e-9);
    expect_near(wall->normal, {-1, 0, 0});
    // Below the ground the terrain is not there to hit.
    EXPECT_FALSE(trace(w, {-30, -40, 0}, {0, -1, 0}, 10));
}

TEST(WorldTrace, HierarchyAgreesWithBruteForce) {
    // The fixed seed repeats the same scene and rays on each run, so a failing index can be looked
    // into again.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> pos(-50, 50), off(-3, 3), dir(-1, 1);
    World w;
    for (int i = 0; i < 3000; ++i) {
        Vec3d a{pos(rng), pos(rng), pos(rng)};
        add_triangle(w, a, a + Vec3d{off(rng), off(rng), off(rng)}, a + Vec3d{off(rng), off(rng), off(rng)});
    }
    // Tests each triangle in turn and keeps the nearest hit. u and v are the hit's weights along
    // the two edges and must be non-negative with a sum of at most 1. The determinant's sign is
    // not looked at, so triangles are hit from both sides.
    auto brute = [&](Vec3d o, Vec3d d) {
        double best = 1e300;
        for (std::size_t i = 0; i < w.acoustic.size(); i += 9) {
            const double *t = &w.acoustic[i];
            Vec3d v0{t[0], t[1], t[2]}, e1 = Vec3d{t[3], t[4], t[5]} - v0, e2 = Vec3d{t[6], t[7], t[8]} - v0;
            Vec3d p = cross(d, e2);
            double det = dot(e1, p);
            // A determinant near zero means the ray runs along the triangle's plane, where the
            // divisions below would give nothing usable.
            if (std::fabs(det) < 1e-18) continue;
            Vec3d s = o - v0;
            double u = dot(s, p) / det, v = dot(d, cross(s, e1)) / det;
            double t_hit = dot(e2, cross(s, e1)) / det;
            // The small lower limit drops hits behind the origin or right on it. As d has unit
            // length, t_hit is a distance in metres.
            if (u >= 0 && v >= 0 && u + v <= 1 && t_hit > 1e-9) best = std::min(best, t_hit);
        }
        return best;
    };
    int hits = 0;
    for (int i = 0; i < 400; ++i) {
        Vec3d o{pos(rng), pos(rng), pos(rng)};
        Vec3d d = unit({dir(rng), dir(rng), dir(rng)});
        double expected = brute(o, d);
        // A reach of 1000 is longer than the scene, whose diagonal is under 190 m, so the limit
        // can't hide a hit that the plain loop finds.
        auto h = trace(w, o, d, 1000);
        if (expected > 1e299) {
            EXPECT_FALSE(h) << i;
        } else {
            ASSERT_TRUE(h) << i;
            EXPECT_NEAR(h->distance, expected, 1e-9) << i;
            ++hits;
        }
    }
    // Two searches that both found nothing would agree as well, so a fair number of real hits is
    // asked for.
    EXPECT_GT(hits, 50);
}

TEST(WorldScene, ReadsAStagePacketAndRefusesBadOnesWhole) {
    const char *good = R"({"result":0,"scene":{"acoustic_triangles":[[0,0,0,1,0,0,0,0,1]],"laboratory":null,
        "monastery":{"center":[130.0,2.0,-470.0],"road":[120.0,1.0,-460.0]},
        "park":{"collision":[[0,1,0,1,1,0,0,1,1]],"features":[[[0,0,0],[0,3,0],0.5]],"offset":[0,14,-235],
                "pools":[[[-5,10,-250],[5,14,-240]]],"rides":[[[0,20,-240],[0,15,-230]]],
                "river":[[[10,12,-260],[20,14,-250]]]},
        "ramps":[{"x":[-3,3],"y":[14,13],"z":[-192,-189]}],
        "solids":[{"center":[1,2,3],"size":[2,2,2],"yaw":45}],
        "vertices":[[0,0,0,1,0,0,0],[1,0,0,1,0,0,0],[0,0,1,1,0,0,70]]}})";
    World w;
    ASSERT_TRUE(read_build_text(good, w));
    EXPECT_EQ(w.triangle_count(), 1u);
    // Index 20 is the seventh float of the third vertex, its material code.
    EXPECT_EQ(w.vertices[20], 70.0f);
    ASSERT_EQ(w.solids.size(), 1u);
    EXPECT_EQ(w.solids[0].yaw, 45);
    ASSERT_EQ(w.ramps.size(), 1u);
    EXPECT_EQ(w.ramps[0].z0, -192);
    EXPECT_EQ(w.ramps[0].y1, 13);
    ASSERT_TRUE(w.park);
    EXPECT_EQ(w.park->collision.size(), 9u);
    EXPECT_EQ(w.park->jets.at(0).width, 0.5);
    EXPECT_EQ(w.park->river.at(0).max.x, 20);
    ASSERT_TRUE(w.monastery);
    EXPECT_EQ(w.monastery->center.z, -470);
    // A null member is taken like an absent feature and is no error.
    EXPECT_FALSE(w.laboratory);
    // The park's collision is traced as well as the venue's triangles.
    auto hit = trace(w, {0.2, 5, 0.2}, {0, -1, 0}, 10);
    ASSERT_TRUE(hit);
    EXPECT_NEAR(hit->distance, 4, 1e-9);

    // These hold a vertex of three numbers, a ramp with one x, a solid without yaw, a park with
    // nothing but collision, a null scene and broken JSON.
    const char *bad[] = {
        R"({"scene":{"acoustic_triangles":[],"ramps":[],"solids":[],"vertices":[[0,0,0]]}})",
        R"({"scene":{"acoustic_triangles":[],"ramps":[{"x":[1],"y":[0,0],"z":[0,1]}],"solids":[],"vertices":[]}})",
        R"({"scene":{"acoustic_triangles":[],"ramps":[],"solids":[{"center":[0,0,0],"size":[1,1,1]}],"vertices":[]}})",
        R"({"scene":{"acoustic_triangles":[],"ramps":[],"solids":[],"vertices":[],"park":{"collision":[]}}})",
        R"({"scene":null})",
        R"([1,2)",
    };
    for (const char *text : bad) {
        // The packets are read into the world filled above, so one that stored part of its
        // contents before failing would show in the checks after the loop.
        auto r = read_build_text(text, w);
        EXPECT_FALSE(r) << text;
        if (!r) {
            EXPECT_FALSE(r.error().empty()) << text;
        }
    }
    EXPECT_EQ(w.triangle_count(), 1u) << "a refused packet leaves the world as it was";
    EXPECT_TRUE(w.park);
}

}  // namespace
}  // namespace standin
