/*
 * Checks the functions that turn a town plan into geometry: sampling a curve, laying one quad,
 * building the roads, street, site platform, ramp skirts and row banks, and ordering finished
 * triangles in space. Results land in two places that are checked side by side: the venue's float
 * mesh for drawing and a list of doubles for collision. Builders that meet the ground run inside
 * the fake host, which supplies the terrain and records the probes. Corners are compared exactly,
 * so an expected point is first narrowed to float.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "fake_host.h"
#include "platform.h"
#include "terrain.h"
#include "world/plan_geometry.h"

namespace vandrels {
namespace {

using plan::Collision;
using testing::FakeHost;

constexpr double R = PLANET_RADIUS;
const Vec3 ORIGIN{0, R, 0};

// Vertex k of the venue as a point and its colour.
Vec3 at(const Venue &v, std::size_t k) {
    const float *f = v.vertices.data() + k * VERTEX_FLOATS;
    return {f[0], f[1], f[2]};
}
bool coloured(const Venue &v, std::size_t k, Rgb c) {
    const float *f = v.vertices.data() + k * VERTEX_FLOATS;
    return f[3] == c.r && f[4] == c.g && f[5] == c.b && f[6] == 0.0f;
}
std::size_t triangles_coloured(const Venue &v, Rgb c) {
    std::size_t n = 0;
    for (std::size_t t = 0; t < v.triangle_count(); ++t)
        if (coloured(v, 3 * t, c) && coloured(v, 3 * t + 1, c) && coloured(v, 3 * t + 2, c)) ++n;
    return n;
}
// Stored through volatile: GCC 12 at -O2 was seen to drop this narrowing when
// the result only meets widened floats in a comparison.
Vec3 narrowed(Vec3 p) {
    // The mesh holds floats while expected points are doubles. 2.525 and its nearest float differ,
    // so comparing without the same rounding would fail on a correct vertex.
    volatile float x = static_cast<float>(p.x), y = static_cast<float>(p.y), z = static_cast<float>(p.z);
    return {x, y, z};
}

// Points are whole metres or halves, so results compare exactly.
TEST(PlanGeometryCurve, SampleCountsAndEnds) {
    struct Case {
        const char *name;
        std::vector<Vec3> points;
        std::size_t samples;
    };
    // One interval per started 6 m of straight distance, at least one per pair, plus the first
    // point: 12 m gives 2 + 1 = 3 samples, 12.5 m gives 3 + 1 = 4, and coincident points still
    // give 2. Height counts, so 6 across and 8 up is 10 m and 2 intervals.
    const Case cases[] = {
        {"one point", {{4, 5, 6}}, 1},
        {"12 m level", {{0, 0, 0}, {12, 0, 0}}, 3},
        {"12.5 m level", {{0, 0, 0}, {12.5, 0, 0}}, 4},
        {"6 m", {{0, 0, 0}, {0, 0, 6}}, 2},
        {"coincident", {{1, 1, 1}, {1, 1, 1}}, 2},
        {"height counts: 6 across, 8 up", {{0, 0, 0}, {6, 8, 0}}, 3},
        {"three points", {{0, 0, 0}, {12, 0, 0}, {12, 0, 7}}, 1 + 2 + 2},
    };
    for (const Case &c : cases) {
        auto s = plan::curve(c.points);
        ASSERT_EQ(s.size(), c.samples) << c.name;
        EXPECT_EQ(s.front(), c.points.front()) << c.name;
        EXPECT_EQ(s.back(), c.points.back()) << c.name;
    }
    EXPECT_TRUE(plan::curve({}).empty());
    // A straight pair is sampled evenly: the ends act as their own neighbours.
    auto even = plan::curve(std::vector<Vec3>{{0, 0, 0}, {12, 0, 0}});
    EXPECT_EQ(even[1], (Vec3{6, 0, 0}));
    // Through an interior control the curve passes exactly.
    auto bent = plan::curve(std::vector<Vec3>{{0, 0, 0}, {12, 0, 0}, {12, 0, 7}});
    EXPECT_EQ(bent[2], (Vec3{12, 0, 0}));
}

TEST(PlanGeometryCurve, AWildControlDoesNotExhaustMemory) {
    auto s = plan::curve(std::vector<Vec3>{{0, 0, 0}, {1e300, 0, 0}, {0, 0, 0}});
    // The length would ask for far too many samples, so each pair stops at 65536 intervals. Two
    // pairs and the shared first point make 131073.
    EXPECT_EQ(s.size(), 2 * 65536 + 1u);
    auto nan = plan::curve(std::vector<Vec3>{{0, 0, 0}, {NAN, 0, 0}});
    EXPECT_EQ(nan.size(), 2u);
}

TEST(PlanGeometryRibbon, DrawsAlwaysCollidesOnlyWithArea) {
    struct Case {
        const char *name;
        plan::Quad quad;
        std::size_t collision;  // triangles
    };
    // Each half of the quad is judged alone, hence the cases with one flat half and one colliding
    // triangle. The two areas in the names are the quad's: 0.5e-5 × 1e-4 = 5e-10 and 2e-5 × 1e-4 =
    // 2e-9, so the limit lies between them. Too little area drops a triangle from the collision
    // but leaves the drawing at six vertices.
    const Case cases[] = {
        {"square", {{{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}}, 2},
        {"collinear", {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}}, 0},
        {"second half flat", {{{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {1, 0, 1}}}, 1},
        {"first half flat", {{{0, 0, 0}, {0, 0, 0}, {1, 0, 1}, {0, 0, 1}}}, 1},
        {"area 5e-10 is not enough", {{{0, 0, 0}, {0.5e-5, 0, 0}, {0.5e-5, 0, 1e-4}, {0, 0, 1e-4}}}, 0},
        {"area 2e-9 is", {{{0, 0, 0}, {2e-5, 0, 0}, {2e-5, 0, 1e-4}, {0, 0, 1e-4}}}, 2},
    };
    for (const Case &c : cases) {
        Venue v;
        Collision col;
        plan::ribbon(v, col, c.quad, plan::GRASS);
        ASSERT_EQ(v.vertex_count(), 6u) << c.name;
        EXPECT_EQ(col.size(), 9 * c.collision) << c.name;
        EXPECT_TRUE(v.acoustic_triangles.empty()) << c.name;
        // Two triangles, 0-1-2 and 0-2-3, share the diagonal. Within a quad's six vertices, index
        // 2 is therefore corner 2 and index 5 is corner 3, which the tests below use to find outer
        // corners.
        const int corner[6] = {0, 1, 2, 0, 2, 3};
        for (int k = 0; k < 6; ++k) {
            EXPECT_EQ(at(v, k), narrowed(c.quad[corner[k]])) << c.name;
            EXPECT_TRUE(coloured(v, k, plan::GRASS)) << c.name;
        }
    }
    // The collision keeps the full precision and the drawing order.
    Venue v;
    Collision col;
    // 0.1 has no exact float, so a corner that had passed through the mesh would come back as a
    // different double and fail the compare.
    plan::ribbon(v, col, {{{0.1, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}}, plan::GRASS);
    const Collision want{0.1, 0, 0, 1, 0, 0, 1, 0, 1, 0.1, 0, 0, 1, 0, 1, 0, 0, 1};
    EXPECT_EQ(col, want);
}

// A straight road east from (0, 1, 0) to (10, 1, 0) on a planet whose ground
// is `ground` at each bank corner: the left side (−o) is +z.
TEST(PlanGeometryRoad, ColoursAndSidewalksByWidth) {
    struct Case {
        double width;
        std::size_t quads;
        bool asphalt;
        double walk;
    };
    // 4 and 4.01 pin the switch. Up to 4 m a road is one paving quad and two banks; above that it
    // is asphalt with a 1.8 m sidewalk on each side, five quads.
    const Case cases[] = {{4, 3, false, 0}, {4.01, 5, true, 1.8}, {16, 5, true, 1.8}, {3, 3, false, 0}};
    for (const Case &c : cases) {
        FakeHost host;
        host.terrain = [](const Vec3 &) { return 7.0; };
        Venue v;
        Collision col;
        const std::vector<Vec3> samples{{0, 1, 0}, {10, 1, 0}};
        host.run([&] { plan::road(v, col, ORIGIN, samples, c.width); });
        // Quads come in a fixed order: surface, then left sidewalk and left bank, then right
        // sidewalk and right bank, with the sidewalks absent on a narrow road. The vertex offsets
        // below, six to a quad, depend on it.
        ASSERT_EQ(v.triangle_count(), 2 * c.quads) << c.width;
        EXPECT_EQ(col.size(), 9 * 2 * c.quads) << c.width;
        EXPECT_EQ(host.calls.size(), 4u) << "two per bank quad";
        const double hw = c.width / 2;
        EXPECT_TRUE(coloured(v, 0, c.asphalt ? plan::ASPHALT : plan::PAVING)) << c.width;
        EXPECT_EQ(triangles_coloured(v, plan::ASPHALT), c.asphalt ? 2u : 0u) << c.width;
        EXPECT_EQ(at(v, 0), narrowed({0, 1, hw}));
        EXPECT_EQ(at(v, 1), narrowed({0, 1, -hw}));
        EXPECT_EQ(at(v, 2), narrowed({10, 1, -hw}));
        // The left bank starts at the sidewalk's outer edge, flush with the
        // road, and ends 2 m further out, 0.2 m under the ground.
        const std::size_t bank = c.asphalt ? 12 : 6;
        EXPECT_TRUE(coloured(v, bank, plan::VERGE));
        EXPECT_EQ(at(v, bank), narrowed({0, 1, hw + c.walk}));
        double g = host.run([&] { return ground(ORIGIN, 10, hw + c.walk + 2); });
        EXPECT_EQ(at(v, bank + 2), narrowed({10, g - 0.2, hw + c.walk + 2}));
        if (c.asphalt) {
            EXPECT_TRUE(coloured(v, 6, plan::PAVING));
            EXPECT_EQ(at(v, 6 + 2), narrowed({10, 1, hw + 1.8}));
            // The right sidewalk mirrors it.
            EXPECT_EQ(at(v, 18 + 2), narrowed({10, 1, -hw - 1.8}));
        }
        double right = host.run([&] { return ground(ORIGIN, 10, -hw - c.walk - 2); });
        EXPECT_EQ(at(v, v.vertex_count() - 4), narrowed({10, right - 0.2, -hw - c.walk - 2}));
    }
}

// A driveway: two points, width 4, from a site's top down to a road sample,
// on a diagonal (3, 4 across: the side vector is 2·(4/5, 0, −3/5)).
TEST(PlanGeometryRoad, ADrivewayIsAPavedTwoPointRoad) {
    FakeHost host;
    Venue v;
    Collision col;
    const std::vector<Vec3> samples{{0, 5, 0}, {3, 1, 4}};
    host.run([&] { plan::road(v, col, ORIGIN, samples, 4); });
    ASSERT_EQ(v.triangle_count(), 6u);
    EXPECT_EQ(triangles_coloured(v, plan::PAVING), 2u);
    EXPECT_EQ(triangles_coloured(v, plan::VERGE), 4u);
    const Vec3 o{2 * (4.0 / 5), 0, 2 * (-3.0 / 5)};
    EXPECT_EQ(at(v, 0), narrowed(sub(samples[0], o)));
    EXPECT_EQ(at(v, 1), narrowed(add(samples[0], o)));
    EXPECT_EQ(at(v, 2), narrowed(add(samples[1], o)));
    EXPECT_EQ(at(v, 5), narrowed(sub(samples[1], o)));
    // The left bank reaches 2 m further along −o.
    const Vec3 u{o.x / 2, 0, o.z / 2};
    // u is the unit side vector, so this steps 2 m out from the road edge: x is 3 − 1.6 − 1.6 =
    // −0.2 and z is 4 + 1.2 + 1.2 = 6.4. The y is then replaced by the ground found there.
    Vec3 far = sub(sub(samples[1], o), mul(u, 2));
    far.y = host.run([&] { return ground(ORIGIN, far.x, far.z); }) - 0.2;
    EXPECT_EQ(at(v, 8), narrowed(far));
}

TEST(PlanGeometryRoad, AVerticalSegmentIsDrawnWithoutCollision) {
    FakeHost host;
    Venue v;
    Collision col;
    const std::vector<Vec3> samples{{5, 0, 5}, {5, 3, 5}, {5, 3, 9}};
    host.run([&] { plan::road(v, col, ORIGIN, samples, 6); });
    EXPECT_EQ(v.triangle_count(), 2u * 10);
    // The first segment has no side vector: all its quads, banks included,
    // collapse onto its vertical line and only the second one collides.
    EXPECT_EQ(col.size(), 9u * 10);
}

TEST(PlanGeometryStreet, Always138Triangles) {
    FakeHost host;
    Venue v;
    Collision col;
    host.run([&] { plan::main_street(v, col, 2.5); });
    EXPECT_TRUE(host.calls.empty());
    ASSERT_EQ(v.triangle_count(), 138u);
    EXPECT_EQ(col.size(), 9u * 138);
    EXPECT_EQ(triangles_coloured(v, plan::ASPHALT), 2u);
    EXPECT_EQ(triangles_coloured(v, plan::PAVING), 4u);
    EXPECT_EQ(triangles_coloured(v, plan::LANE_MARKING), 132u);
    // Three layers rise from the base of 2.5: asphalt at +0.025, sidewalks at +0.035 and lane
    // markings at +0.045. The gaps keep the markings off the asphalt's plane, where two coplanar
    // faces would flicker.
    EXPECT_EQ(at(v, 0), narrowed({-310, 2.525, 140}));
    EXPECT_EQ(at(v, 2), narrowed({492, 2.525, 150}));
    EXPECT_EQ(at(v, 6), narrowed({-310, 2.535, 135.5}));
    EXPECT_EQ(at(v, 17), narrowed({-310, 2.535, 154.5}));
    EXPECT_EQ(at(v, 18), narrowed({-300, 2.545, 144.9}));
    EXPECT_EQ(at(v, v.vertex_count() - 2), narrowed({485, 2.545, 145.1}));
}

TEST(PlanGeometrySite, PlatformAndSkirts) {
    FakeHost host;
    host.terrain = [](const Vec3 &d) { return d.x * R; };  // rising eastward
    Venue v;
    Collision col;
    // The top is at 5 and the lowest ground passed in is 1. The box runs from 1 m under that
    // ground, y 0, to 0.04 m under the top, 4.96, so its centre is at 2.48.
    const plan::PlanSite site{10, 5, 20, 8, 6};
    host.run([&] { plan::site_platform(v, col, ORIGIN, site, 1); });
    EXPECT_EQ(host.calls.size(), 8u);
    ASSERT_EQ(v.solids.size(), 1u);
    EXPECT_EQ(v.solids[0].center, (Vec3{10, (1 + (5 - 0.04) - 1) / 2, 20}));
    EXPECT_EQ(v.solids[0].size, (Vec3{8, (5 - 0.04) - 1 + 1, 6}));
    EXPECT_TRUE(coloured(v, 0, plan::PLATFORM));
    ASSERT_EQ(v.triangle_count(), 12u + 8);
    EXPECT_EQ(v.acoustic_triangles.size(), 9u * 12) << "only the box is acoustic";
    EXPECT_EQ(col.size(), 9u * 8) << "only the skirts collide";
    // Front, right, back, left; each from its start corner along the edge,
    // then 5 m out and down to 0.2 under the ground.
    struct Skirt {
        Vec3 p0, p1;
        double x2, z2;
    };
    const Skirt skirts[4] = {
        {{6, 5, 17}, {14, 5, 17}, 14, 12},
        {{14, 5, 17}, {14, 5, 23}, 19, 23},
        {{14, 5, 23}, {6, 5, 23}, 6, 28},
        {{6, 5, 23}, {6, 5, 17}, 1, 17},
    };
    // The box's 12 triangles fill the first 36 vertices and each skirt adds six. Vertex base + 2
    // is the outer corner beyond p1.
    for (int k = 0; k < 4; ++k) {
        const std::size_t base = 36 + 6 * k;
        EXPECT_TRUE(coloured(v, base, plan::GRASS));
        EXPECT_EQ(at(v, base), narrowed(skirts[k].p0)) << k;
        EXPECT_EQ(at(v, base + 1), narrowed(skirts[k].p1)) << k;
        double g = host.run([&] { return ground(ORIGIN, skirts[k].x2, skirts[k].z2); });
        EXPECT_EQ(at(v, base + 2), narrowed({skirts[k].x2, g - 0.2, skirts[k].z2})) << k;
    }
}

TEST(PlanGeometrySkirts, OnlyBesideTheApproachRamps) {
    struct Case {
        Ramp ramp;
        double a;  // 0: no skirts
    };
    // The half width decides the start: 3 is pushed 0.8 m out to 3.8, 5 starts at its own edge,
    // and 4 gets nothing. A ramp that ends at z −82 still counts, while one that ends at −81 does
    // not, nor one with no length at −82, nor one lying to one side with x1 at −3.
    const Case cases[] = {
        {{-3, 3, -120, -90, 1, 2}, 3 + 0.8},
        {{-5, 5, -120, -90, 1, 2}, 5},
        {{-4, 4, -120, -90, 1, 2}, 0},
        {{-3, 3, -90, -81, 1, 2}, 0},
        {{-3, 3, -90, -82, 1, 2}, 3 + 0.8},
        {{-3, 3, -82, -82, 1, 2}, 0},
        {{-3.8, -3, -120, -90, 1, 2}, 0},
    };
    for (const Case &c : cases) {
        FakeHost host;
        Venue v;
        v.ramps.push_back(c.ramp);
        Collision col;
        host.run([&] { plan::park_ramp_skirts(v, col, ORIGIN); });
        if (c.a == 0) {
            EXPECT_EQ(v.vertex_count(), 0u) << c.ramp.x1 << " " << c.ramp.z1;
            continue;
        }
        ASSERT_EQ(v.triangle_count(), 4u);
        EXPECT_EQ(triangles_coloured(v, plan::GRASS), 4u);
        const Ramp &r = c.ramp;
        EXPECT_EQ(at(v, 0), narrowed({-c.a, r.y0, r.z0}));
        EXPECT_EQ(at(v, 1), narrowed({-c.a, r.y1, r.z1}));
        double g = host.run([&] { return ground(ORIGIN, -c.a - 6, r.z1); });
        EXPECT_EQ(at(v, 2), narrowed({-c.a - 6, g - 0.2, r.z1}));
        EXPECT_EQ(at(v, 6), narrowed({c.a, r.y0, r.z0}));
        g = host.run([&] { return ground(ORIGIN, c.a + 6, r.z0); });
        EXPECT_EQ(at(v, 11), narrowed({c.a + 6, g - 0.2, r.z0}));
    }
}

TEST(PlanGeometryBanks, RowsSelectSortAndThin) {
    auto step0 = [](double x) { return Solid{{x, 1, -125}, {2, 2, 5}, 0}; };
    struct Case {
        const char *name;
        std::vector<Solid> solids;
        std::size_t pairs;
    };
    // A pair is two neighbours among the solids kept. With 10, 12.5, 14 and 18 the gap is taken
    // from the last one kept: 12.5 is dropped, 14 is 4 m past 10 and 18 is 4 m past 14, so two
    // pairs. Measured from the dropped 12.5, 14 would go too and one pair would remain.
    const Case cases[] = {
        {"closer than 3 m: one kept", {step0(10), step0(12.5)}, 0},
        {"4 m apart", {step0(10), step0(14)}, 1},
        {"exactly 3 m is not enough", {step0(10), step0(13)}, 0},
        {"unsorted, thinned from the last kept", {step0(18), step0(10), step0(12.5), step0(14)}, 2},
        {"depth not exactly 5", {step0(10), Solid{{14, 1, -125}, {2, 2, 5.01}, 0}}, 0},
        {"off the line", {step0(10), Solid{{14, 1, -125.02}, {2, 2, 5}, 0}}, 0},
        {"x 75 is outside", {step0(70), step0(75)}, 0},
        {"civic row", {Solid{{-50, 1, -140}, {1, 2, 8}, 0}, Solid{{-40, 1, -140}, {1, 2, 8}, 0}}, 1},
        {"civic row needs depth 8", {Solid{{-50, 1, -140}, {1, 2, 5}, 0}, Solid{{-40, 1, -140}, {1, 2, 5}, 0}}, 0},
        {"marsh row", {Solid{{240, 1, 150}, {4, 1, 1}, 0}, Solid{{240, 1, 160}, {4, 1, 1}, 0}}, 1},
        {"marsh row needs width 4", {Solid{{240, 1, 150}, {5, 1, 1}, 0}, Solid{{240, 1, 160}, {5, 1, 1}, 0}}, 0},
        {"rows do not mix", {step0(10), Solid{{-40, 1, -140}, {1, 2, 8}, 0}}, 0},
    };
    for (const Case &c : cases) {
        FakeHost host;
        Venue v;
        v.solids = c.solids;
        Collision col;
        host.run([&] { plan::row_banks(v, col, ORIGIN); });
        // Each pair gets a bank on both sides, two quads or four triangles, and each quad probes
        // the ground at its two outer corners.
        EXPECT_EQ(v.triangle_count(), 4 * c.pairs) << c.name;
        EXPECT_EQ(triangles_coloured(v, plan::GRASS), 4 * c.pairs) << c.name;
        EXPECT_EQ(host.calls.size(), 4 * c.pairs) << c.name;
    }
}

TEST(PlanGeometryBanks, CornersOfEachSide) {
    FakeHost host;
    host.terrain = [](const Vec3 &d) { return d.z * R * 0.01; };
    auto g = [&](double x, double z) { return host.run([&] { return ground(ORIGIN, x, z); }) - 0.2; };
    {
        Venue v;
        v.solids = {Solid{{20, 2, -125}, {1, 1, 5}, 0}, Solid{{10, 1, -125}, {1, 2, 5}, 0}};
        Collision col;
        host.run([&] { plan::row_banks(v, col, ORIGIN); });
        ASSERT_EQ(v.vertex_count(), 12u);
        // Sorted: the solid at x 10 (top 2) comes first; the front faces −z.
        EXPECT_EQ(at(v, 0), narrowed({10, 2, -127.5}));
        // Height comes from each solid's own top: 2 + 1/2 = 2.5 here, 1 + 2/2 = 2 at x 10. The
        // front is half the depth out, −125 − 2.5 = −127.5, and the bank ends 4 m beyond it at
        // −131.5.
        EXPECT_EQ(at(v, 1), narrowed({20, 2.5, -127.5}));
        EXPECT_EQ(at(v, 2), narrowed({20, g(20, -131.5), -131.5}));
        EXPECT_EQ(at(v, 5), narrowed({10, g(10, -131.5), -131.5}));
        EXPECT_EQ(at(v, 6), narrowed({10, 2, -122.5}));
        EXPECT_EQ(at(v, 8), narrowed({20, g(20, -118.5), -118.5}));
    }
    {
        Venue v;
        // 0.005 m off the row's line still counts as in it, and the solid keeps its own x: its
        // edge is at 238.005, not 238. This row runs along z, so its banks fall away along x.
        v.solids = {Solid{{240, 3, 150}, {4, 2, 1}, 0}, Solid{{240.005, 4, 160}, {4, 2, 1}, 0}};
        Collision col;
        host.run([&] { plan::row_banks(v, col, ORIGIN); });
        ASSERT_EQ(v.vertex_count(), 12u);
        EXPECT_EQ(at(v, 0), narrowed({238, 4, 150}));
        EXPECT_EQ(at(v, 1), narrowed({240.005 - 2, 5, 160}));
        EXPECT_EQ(at(v, 2), narrowed({240.005 - 2 - 4, g(240.005 - 2 - 4, 160), 160}));
        EXPECT_EQ(at(v, 6), narrowed({242, 4, 150}));
        EXPECT_EQ(at(v, 11), narrowed({246, g(246, 150), 150}));
    }
}

// One triangle per entry, all three corners at its point, its colour r
// telling it apart.
std::vector<float> triangles(std::initializer_list<std::pair<Vec3, float>> list) {
    std::vector<float> out;
    for (const auto &[p, tag] : list)
        for (int k = 0; k < 3; ++k)
            out.insert(out.end(), {float(p.x), float(p.y), float(p.z), tag, 0, 0, 0});
    return out;
}
std::vector<float> tags(const std::vector<float> &v) {
    std::vector<float> out;
    for (std::size_t i = 0; i + 21 <= v.size(); i += 21) out.push_back(v[i + 3]);
    return out;
}

TEST(PlanGeometryOrder, KeysQuantiseAndClamp) {
    struct Case {
        Vec3 c;
        std::uint64_t key;
    };
    const double cell = 1.0 / 8;
    // Each axis becomes a cell number, (value + 2048) × 8 rounded down and held to 0…65535, with
    // NaN landing on 0. The bits are interleaved from x up: one cell in x is 1, in y 2, in z 4,
    // and two cells in x are bit 3, or 8. A full 16-bit axis sets every third bit.
    const Case cases[] = {
        {{-2048, -2048, -2048}, 0},
        {{-2048 + cell, -2048, -2048}, 1},
        {{-2048, -2048 + cell, -2048}, 2},
        {{-2048, -2048, -2048 + cell}, 4},
        {{-2048 + 2 * cell, -2048, -2048}, 8},
        {{-2048 + 0.124, -2048, -2048}, 0},
        {{-5000, -1e300, -2049}, 0},
        {{NAN, -2048, -2048}, 0},
        {{7000, -2048, -2048}, 0x249249249249ull},
        {{7000, 1e300, INFINITY}, 0xFFFFFFFFFFFFull},
        {{-2048 + 8191.875, -2048, -2048}, 0x249249249249ull},
        {{-2048 + 8191.75, -2048, -2048}, 0x249249249248ull},
        {{0, 0, 0}, 0x1C0000000000ull},  // cell 16384: bit 14 of each axis
    };
    for (const Case &c : cases)
        EXPECT_EQ(plan::spatial_key(c.c.x, c.c.y, c.c.z), c.key) << c.c.x << " " << c.c.y << " " << c.c.z;
}

TEST(PlanGeometryOrder, SortsWholeTrianglesStably) {
    std::vector<float> v = triangles({{{100, 0, 0}, 1}, {{0, 0, 0}, 2}, {{-3000, 0, 0}, 3}, {{0, 0, 0}, 4},
                                      {{-2100, 0, 0}, 5}, {{0, 50, 0}, 6}, {{0, 0, 0.05}, 7}});
    const std::vector<float> before = v;
    // A leftover vertex from a seed that did not hold whole triangles.
    v.insert(v.end(), {9, 9, 9, 9, 9, 9, 9});
    // Tag 6 must come before tag 1: 50 m is 400 cells past the middle, top bit 256, and 100 m is
    // 800 cells, top bit 512. The higher bit outranks the lower whichever axis it is on.
    plan::spatial_order(v);
    // 3 and 5 share the clamped first cell; 2, 4 and 7 share a cell too
    // (7 is only 0.05 m off); each group keeps its order.
    EXPECT_EQ(tags(v), (std::vector<float>{3, 5, 2, 4, 7, 6, 1}));
    ASSERT_EQ(v.size(), before.size() + 7);
    EXPECT_EQ(std::vector<float>(v.end() - 7, v.end()), (std::vector<float>{9, 9, 9, 9, 9, 9, 9}));
    // Triangles move whole.
    for (std::size_t i = 0; i + 21 <= before.size(); i += 21) {
        // Compares all 21 floats as one block; tags alone would not notice a sort that moved a
        // triangle's first vertex away from the other two.
        bool found = false;
        for (std::size_t j = 0; j + 21 <= before.size() && !found; j += 21)
            found = std::equal(before.begin() + i, before.begin() + i + 21, v.begin() + j);
        EXPECT_TRUE(found) << i / 21;
    }
}

TEST(PlanGeometryOrder, CentroidOfTheThreeCorners) {
    // Corners at x 0, 0 and 0.375: the centroid 0.125 is one cell in, though
    // no corner is.
    std::vector<float> v{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0.375f, 0, 0, 1, 0, 0, 0,
                         0.1f, 0, 0, 2, 0, 0, 0, 0.1f, 0, 0, 2, 0, 0, 0, 0.1f, 0, 0, 2, 0, 0, 0};
    // Triangle 2 lies wholly at x 0.1, one cell lower, so it must come first. Keyed by first
    // corner, both would share a cell and the stable sort would leave 1 ahead of 2.
    plan::spatial_order(v);
    EXPECT_EQ(tags(v), (std::vector<float>{2, 1}));
}

// Sets or clears the spatial-order switch for one scope.
struct Switch : testing::ScopedEnvironment {
    explicit Switch(const char *value) : ScopedEnvironment(plan::SPATIAL_ORDER_SWITCH, value) {}
};

TEST(PlanGeometryOrder, OnlyExactlyZeroSwitchesItOff) {
    struct Case {
        const char *value;
        bool enabled;
    };
    // Parsed as numbers, "00" and " 0" would be zero as well. They leave the order on, so the
    // value is matched as text.
    const Case cases[] = {{"0", false}, {nullptr, true}, {"1", true}, {"false", true}, {"00", true}, {" 0", true}};
    for (const Case &c : cases) {
#ifdef _WIN32
        if (c.value == nullptr) continue;  // an empty value is how Windows clears it
#endif
        Switch s(c.value);
        EXPECT_EQ(plan::spatial_order_enabled(), c.enabled) << (c.value ? c.value : "unset");
    }
}

}  // namespace
}  // namespace vandrels
