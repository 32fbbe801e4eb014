/*
 * Checks where a laboratory and a zoo are placed beside a town road, and which assets are refused.
 * The installing tests first put road triangles into a venue, because the height of each floor is
 * taken from a road, then call add_laboratory under a fake host that supplies the terrain. Results
 * are read back from two places: the site record holds the floor points, portals and site meshes,
 * while the venue receives the collision solids and ramps. The helpers build a small valid asset
 * whose parts can be replaced one at a time. The last test installs the packaged asset instead.
 */
#include <gtest/gtest.h>

#include "fake_host.h"
#include "json/reader.h"
#include "json/writer.h"
#include "terrain.h"
#include "world/laboratory.h"

namespace vandrels {
namespace {

using testing::FakeHost;
using testing::TempDir;

constexpr Rgb ASPHALT{0.105f, 0.12f, 0.13f};
constexpr double R = PLANET_RADIUS;

// A flat road triangle whose centroid is (x, y, z).
void road(Venue &v, double x, double y, double z) {
    v.triangle({x - 1, y, z - 1}, {x + 2, y, z - 1}, {x - 1, y, z + 2}, ASPHALT, false);
}

// Builds a JSON array of seven-number vertex records. The count need not be a multiple of three,
// and zero gives "[]", so the tests can also ask for meshes that must be refused.
std::string mesh(std::size_t vertices) {
    std::string s = "[";
    for (std::size_t i = 0; i < vertices; ++i) s += (i ? ",[" : "[") + std::to_string(i % 7) + ",0,0,0.5,0.5,0.5,0]";
    return s + "]";
}

// The version and the solids are pasted in as raw JSON, so a test can pass 1.0 or null. The zoo
// keeps a valid mesh of six vertices, which leaves the laboratory as the only site that varies.
std::string sites(std::size_t lab_vertices = 3, std::string lab_solids = R"([{"center":[0,1,0],"size":[2,2,2]}])",
                  const char *version = "1") {
    return std::string(R"({"schema_version":)") + version + R"(,"sites":{"laboratory":{"vertices":)" + mesh(lab_vertices) +
           R"(,"solids":)" + lab_solids + R"(},"zoo":{"vertices":)" + mesh(6) + R"(,"solids":[]}}})";
}

struct Lab {
    TempDir dir;
    FakeHost host;
    Venue venue;
    Result<void> run(const std::string &asset) {
        // The asset must be on disk before add_laboratory reads it. The origin is the planet's
        // pole, so a local y is a height above R there.
        dir.write(laboratory::ASSET, asset);
        return host.run([&] { return add_laboratory(venue, dir.path, {0, R, 0}); });
    }
};

TEST(Laboratory, PlacesBothSitesBesideTheRoad) {
    Lab lab;
    road(lab.venue, 205, 1.0, -195);  // 8 m in front of the laboratory
    road(lab.venue, 280, 2.0, -192);  // on the zoo's front edge
    ASSERT_TRUE(lab.run(sites())) << "";
    ASSERT_TRUE(lab.venue.laboratory);
    const LaboratorySite &s = *lab.venue.laboratory;
    // Flat ground at 0 lies 0.2 m or more below both anchors: floor = anchor + 0.15.
    EXPECT_EQ(s.lab, (Vec3{205, 1.15, -175}));
    // The zoo's road is 1 m higher than the laboratory's, which shows that each site takes its
    // floor from its own road: 2 + 0.15 = 2.15.
    EXPECT_EQ(s.zoo, (Vec3{280, 2.15, -170}));
    // EXPECT_EQ compares doubles exactly, so sums are left unreduced; a rounded literal could
    // differ in the last bit.
    EXPECT_EQ(s.lab_portal, (Vec3{213, 1.15 + 1.8, -168}));
    EXPECT_EQ(s.zoo_portal, (Vec3{280, 2.15 + 1.8, -153}));
    EXPECT_EQ(laboratory::researcher(s), (Vec3{202, 1.15 + 0.8, -172}));
    EXPECT_EQ(laboratory::zoo_home(s), (Vec3{274, 2.15, -166}));
    // Foundation and ramp, then the mesh, moved to the floor point; the zoo's
    // anchor lies on its front edge, so it has no ramp.
    EXPECT_EQ(s.lab_vertices.size() / VERTEX_FLOATS, 36u + 30 + 3);
    EXPECT_EQ(s.zoo_vertices.size() / VERTEX_FLOATS, 36u + 6);
    // The foundation's 36 vertices and the ramp's 30 come first, so vertex 66 is the first of the
    // mesh. Its y is 0 in the asset and becomes the floor height.
    EXPECT_EQ(s.lab_vertices[66 * VERTEX_FLOATS + 1], 1.15f);
    // The venue keeps its roads and the collision: two foundations, one
    // ramp, one authored solid.
    EXPECT_EQ(lab.venue.vertex_count(), 6u);
    EXPECT_EQ(lab.venue.solids.size(), 3u);
    // The authored centre is relative to the floor point: (0, 1, 0) + (205, 1.15, -175).
    EXPECT_EQ(lab.venue.solids[1].center, (Vec3{205, 2.15, -175}));
    ASSERT_EQ(lab.venue.ramps.size(), 1u);
    const Ramp &r = lab.venue.ramps[0];
    // The ramp runs from the road at z -195 to the laboratory's front edge, 12 m before its
    // centre: -175 - 12 = -187. Both ends are lifted by 0.015.
    EXPECT_EQ(r.z0, -195);
    EXPECT_EQ(r.z1, -187);
    EXPECT_EQ(r.y0, 1.0 + 0.015) << "the road end has the smaller z";
    EXPECT_EQ(r.y1, 1.15 + 0.015);
    EXPECT_EQ(r.x0, 203);
    EXPECT_EQ(r.x1, 207);
}

TEST(Laboratory, FloorClearsTheHighestGround) {
    Lab lab;
    lab.host.terrain = [](const Vec3 &) { return 5.0; };
    road(lab.venue, 205, 1.0, -187);
    road(lab.venue, 280, 1.0, -192);
    ASSERT_TRUE(lab.run(sites()));
    // The sphere falls away from the pole: the sample nearest to it, the
    // site's north-west corner, is the highest.
    double g = (5.0 + R) * direction({205 - 16, R, -175 + 12}).y - R;
    // Ground near 5 plus 0.35 is above the road's 1.0 + 0.15, so here the terrain sets the floor
    // and not the road.
    EXPECT_EQ(lab.venue.laboratory->lab.y, g + 0.35);
}

TEST(Laboratory, EarliestRoadWinsATie) {
    Lab lab;
    // Both roads are 5 m from x 205 at the same z. Taking the second would give a floor of 3.15
    // instead of 1.15.
    road(lab.venue, 200, 1.0, -187);
    road(lab.venue, 210, 3.0, -187);
    road(lab.venue, 280, 1.0, -192);
    ASSERT_TRUE(lab.run(sites()));
    EXPECT_EQ(lab.venue.laboratory->lab.y, 1.15);
}

TEST(Laboratory, Messages) {
    struct Case {
        const char *name;
        std::string asset;
        bool with_road;
        std::string error;
    };
    std::string solids256 = "[";
    for (int i = 0; i < 256; ++i) solids256 += std::string(i ? "," : "") + R"({"center":[0,0,0],"size":[1,1,1]})";
    solids256 += "]";
    // Foundation and ramp use 66 vertices of the 60000 allowed for a site: 59934 + 66 fits
    // exactly, and 59937 + 66 = 60003 does not. A mesh of 60000 passes its own bound and fails
    // only once these are added, while 60003 is refused as a mesh, hence the different message.
    const Case cases[] = {
        {"version 1.0", sites(3, "[]", "1.0"), true, "unsupported laboratory asset"},
        {"no road", sites(), false, "laboratory requires town road"},
        {"empty mesh", sites(0), true, "invalid laboratory site mesh"},
        {"mesh of 4", sites(4), true, "invalid laboratory site mesh"},
        {"largest mesh with a ramp", sites(59934), true, ""},
        {"one triangle more", sites(59937), true, "laboratory site geometry exceeds budget"},
        {"mesh of 60000", sites(60000), true, "laboratory site geometry exceeds budget"},
        {"mesh over its own bound", sites(60003), true, "invalid laboratory site mesh"},
        {"solids missing", sites(3, "null"), true, "laboratory solids missing"},
        {"256 solids", sites(3, solids256), true, "laboratory solids missing"},
        {"largest solid", sites(3, R"([{"center":[0,0,0],"size":[64,64,64]}])"), true, ""},
        {"zero solid", sites(3, R"([{"center":[0,0,0],"size":[0,1,1]}])"), true, "invalid laboratory solid"},
        {"negative solid", sites(3, R"([{"center":[0,0,0],"size":[1,-1,1]}])"), true, "invalid laboratory solid"},
        {"solid centre", sites(3, R"([{"center":[0,0],"size":[1,1,1]}])"), true, "audio vector: "},
    };
    for (const Case &c : cases) {
        Lab lab;
        if (c.with_road) {
            road(lab.venue, 205, 1.0, -195);
            road(lab.venue, 280, 1.0, -195);
        }
        auto r = lab.run(c.asset);
        if (c.error.empty()) {
            // The streamed operands are evaluated only when the expectation fails, so error() is
            // not called on a success.
            EXPECT_TRUE(r) << c.name << ": " << r.error();
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_TRUE(r.error().starts_with(c.error)) << c.name << ": " << r.error();
        }
    }
}

TEST(Laboratory, NoRampWhenTheRoadTouchesTheFrontEdge) {
    Lab lab;
    // The road lies 0.04 m from the front edge at -187. Without the ramp's 30 vertices, the mesh
    // may be larger: 59964 + 36 = 60000.
    road(lab.venue, 205, 1.0, -187.04);
    road(lab.venue, 280, 1.0, -192);
    ASSERT_TRUE(lab.run(sites(59964)));
    EXPECT_TRUE(lab.venue.ramps.empty());
    EXPECT_EQ(lab.venue.laboratory->lab_vertices.size() / VERTEX_FLOATS, 60000u);
}

TEST(Laboratory, ContainsTheBuildingInterior) {
    LaboratorySite s;
    s.lab = {0, 10, 0};
    struct Case {
        Vec3 p;
        bool inside;
    };
    // The bounds are exclusive: a point on the floor, at x 14.8 or 7.5 m above the floor is
    // outside. The range in z is not symmetric, since 11.49 is inside and -10.5 is not. A NaN
    // coordinate must count as outside.
    for (Case c : {Case{{0, 10, 0}, false}, Case{{0, 10.001, 0}, true}, Case{{14.79, 12, 11.49}, true},
                   Case{{14.8, 12, 0}, false}, Case{{0, 12, -10.5}, false}, Case{{0, 17.5, 0}, false},
                   Case{{std::nan(""), 12, 0}, false}})
        EXPECT_EQ(laboratory::contains_lab(s, c.p), c.inside) << c.p.x << "," << c.p.y << "," << c.p.z;
}

}  // namespace
}  // namespace vandrels

namespace vandrels {
namespace {

// The shipped sites install on a flat and on a sloped planet, with their
// portals where the story expects them.
TEST(Laboratory, AuthoredSitesInstall) {
    const std::filesystem::path assets = path_from_utf8(VANDRELS_PACKAGE_DIR) / "Assets";
    for (double slope : {0.0, 0.05}) {
        FakeHost host;
        // d is a direction, so d.x * R is close to the local x in metres. At x 205 the slope of
        // 0.05 lifts the ground to about 20 m, above the road at 12; without a slope it stays
        // about 2 m below the road.
        host.terrain = [slope](const Vec3 &d) { return 10 + slope * d.x * R; };
        Venue venue;
        road(venue, 205, 12.0, -190);
        road(venue, 280, 12.0, -196);
        auto r = host.run([&] { return add_laboratory(venue, assets, {0, R, 0}); });
        ASSERT_TRUE(r) << r.error();
        const LaboratorySite &s = *venue.laboratory;
        EXPECT_LE(s.lab_vertices.size() / VERTEX_FLOATS, 60000u);
        EXPECT_LE(s.zoo_vertices.size() / VERTEX_FLOATS, 60000u);
        EXPECT_TRUE(laboratory::contains_lab(s, laboratory::researcher(s)));
        EXPECT_TRUE(laboratory::contains_lab(s, s.lab_portal));
        EXPECT_FALSE(laboratory::contains_lab(s, s.zoo_portal));
    }
}

}  // namespace
}  // namespace vandrels
