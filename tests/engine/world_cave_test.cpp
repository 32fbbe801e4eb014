/*
 * Checks the signed distance to the cave walls, positive in open space and negative in rock,
 * together with the normals and edits built on it, and then the test for water. The cave cases
 * share one small world with a tunnel, a chamber and a shaft, and place their points by altitude.
 * Where several openings meet, the largest distance counts; edits then change that result one
 * after another. The water cases need only a park and an origin.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "cave_field.h"
#include "json/reader.h"

namespace standin {
namespace {

// A world point straight above the pole region at (x, altitude, z).
Vec3d at_altitude(double x, double altitude, double z) {
    // Altitude is measured along the radius from the planet's centre, so y is solved from x² + y²
    // + z² = r². Away from the pole y is a little less than r, and using r itself would put the
    // point too high.
    double r = PLANET_RADIUS + altitude;
    return {x, std::sqrt(r * r - x * x - z * z), z};
}

World cave_world() {
    World w;
    w.terrain = flat();
    w.shaft_center = Vec3d{44, -96, -343};
    w.caves = CaveProfile{{{{0, -40, 0}, {20, -40, 0}, 3}}, {{{100, -60, 100}, {8, 4, 6}}}};
    return w;
}

TEST(WorldCave, FieldAtKnownPoints) {
    World w = cave_world();
    struct Case {
        const char *what;
        Vec3d p;
        double expected;
    };
    // The tunnel has radius 3 and ends at x = 20, so a point on its line at x = 25 is 5 m past the
    // end and gives 3 - 5 = -2. The shell's floor is at -96 and its roof at -90: altitude -93
    // gives 3, and -50 gives -40.
    const Case cases[] = {
        {"on the tunnel axis", at_altitude(10, -40, 0), 3},
        {"a metre off the tunnel axis", at_altitude(10, -41, 0), 2},
        {"past the tunnel's end cap", at_altitude(25, -40, 0), -2},
        {"chamber centre: its smallest radius", at_altitude(100, -60, 100), 4},
        {"in the shell, far from the shaft", at_altitude(500, -93, 500), 3},
        {"in solid ground", at_altitude(500, -50, 500), -40},
        {"below the shell floor", at_altitude(500, -99, 500), -3},
        {"in the shaft above the shell", at_altitude(44, -50, -343), 6.2},
        {"in the open air", at_altitude(500, 7, 500), 7},
    };
    for (const Case &c : cases) EXPECT_NEAR(cave_distance(w, c.p, {}), c.expected, 1e-6) << c.what;
}

TEST(WorldCave, RealmMatchesTheModuleFormula) {
    // On the shaft axis at altitude −93 with ground at 0: the shell and the shaft both give 3.
    EXPECT_NEAR(realm_distance(at_altitude(44, -93, -343), 0, {44, -96, -343}), 3, 1e-6);
}

// Both points lie half way between the tunnel's axis and its wall, where the nearest wall is
// clear. The normal then points back at the axis: up from below it, and towards −z from the +z
// side.
TEST(WorldCave, NormalPointsIntoOpenSpace) {
    World w = cave_world();
    CaveField below_axis = cave_sample(w, at_altitude(10, -41.5, 0), {});
    EXPECT_GT(below_axis.normal.y, 0.99);
    CaveField beside_axis = cave_sample(w, at_altitude(10, -40, 1.5), {});
    EXPECT_LT(beside_axis.normal.z, -0.99);
}

TEST(WorldCave, EditsApplyInOrder) {
    auto edits = read_edits(*vandrels::json::parse(
        R"([{"center":[500.0,6370950.0,500.0],"radius":5},{"center":[500.0,6370950.0,500.0],"radius":2,"carve":false}])"));
    ASSERT_TRUE(edits);
    ASSERT_EQ(edits->size(), 2u);
    World w = cave_world();
    Vec3d p{500, 6370950.0 + 3, 500};  // 3 m from the centre: carved, then 1 m outside the refilled core
    // The first edit gives 5 - 3 = 2 and the refill cuts that to 3 - 2 = 1. At the centre the
    // refill leaves 0 - 2 = -2, solid again. In the other order the carve would open the core.
    EXPECT_NEAR(cave_distance(w, p, *edits), 1, 1e-6);
    EXPECT_NEAR(cave_distance(w, {500, 6370950.0, 500}, *edits), -2, 1e-6);
    EXPECT_NEAR(cave_distance(w, p, std::span(*edits).first(1)), 2, 1e-6);

    // A default-constructed value is accepted, so edits may be absent. Refused are an object in
    // place of the array, a centre with two numbers, a negative radius and a carve that isn't a
    // boolean.
    EXPECT_TRUE(read_edits(vandrels::json::JsonValue()));
    for (const char *bad : {R"({"center":[0,0,0]})", R"([{"center":[0,0],"radius":1}])",
                            R"([{"center":[0,0,0],"radius":-1}])", R"([{"center":[0,0,0],"radius":1,"carve":1}])"})
        EXPECT_FALSE(read_edits(*vandrels::json::parse(bad))) << bad;
    // What the engine writes it reads back.
    auto again = read_edits(write_edits(*edits));
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)[1].carve, false);
    EXPECT_EQ((*again)[1].radius, 2);
}

// Pool and river boxes are stored relative to the world's origin, while the query takes a world
// point. The origin is non-zero on all three axes so that mixing up the two frames changes the
// answer. A world without a park has no water.
TEST(WorldWater, PoolsAndReachesInWorldCoordinates) {
    World w;
    w.origin = {10, PLANET_RADIUS + 20, -5};
    w.park = Park{};
    w.park->pools.push_back({{-5, 10, -250}, {5, 14, -240}});
    w.park->river.push_back({{10, 12, -260}, {20, 14, -250}});
    EXPECT_TRUE(water_occupied(w, w.origin + Vec3d{0, 12, -245}));
    EXPECT_TRUE(water_occupied(w, w.origin + Vec3d{15, 13, -255}));
    EXPECT_FALSE(water_occupied(w, w.origin + Vec3d{0, 15, -245})) << "above the pool";
    EXPECT_FALSE(water_occupied(w, Vec3d{0, 12, -245})) << "theatre-local, not world";
    World dry;
    EXPECT_FALSE(water_occupied(dry, {0, 0, 0}));
}

}  // namespace
}  // namespace standin
