#include <gtest/gtest.h>

#include "fake_host.h"
#include "terrain.h"
#include "world/monastery.h"

namespace vandrels {
namespace {

using testing::FakeHost;

constexpr Rgb ASPHALT{0.105f, 0.12f, 0.13f};
constexpr double R = PLANET_RADIUS;

// A lane triangle whose centroid is exactly (x, y, z).
void lane(Venue &v, double x, double y, double z) {
    v.triangle({x - 1.5, y, z - 1.5}, {x + 3, y, z - 1.5}, {x - 1.5, y, z + 3}, ASPHALT, false);
}

struct Site {
    FakeHost host;
    Venue venue;
    Result<void> run() {
        return host.run([&] { return add_monastery(venue, {0, R, 0}); });
    }
};

TEST(Monastery, BuildsTheCompoundOnFlatGround) {
    Site s;
    s.host.terrain = [](const Vec3 &) { return 0.0; };
    lane(s.venue, 200, -5, -460);
    s.venue.park.emplace();
    const std::size_t before = s.venue.vertex_count(), acoustic_before = s.venue.acoustic_triangles.size();
    ASSERT_TRUE(s.run());
    EXPECT_EQ(s.venue.vertex_count() - before, 3150u);
    EXPECT_EQ(s.host.calls.size(), 330u);
    ASSERT_TRUE(s.venue.monastery);
    EXPECT_EQ(s.venue.monastery->road, (Vec3{200, -5, -460}));
    // The lane lies below the ground: B is the highest sample plus 0.3.
    double highest = -1e9;
    for (int i = 0; i <= 12; ++i)
        for (int j = 0; j <= 12; ++j) highest = std::max(highest, R * direction({100.0 + 5 * i, R, -494.0 + 4 * j}).y - R);
    EXPECT_EQ(s.venue.monastery->center, (Vec3{130, highest + 0.3, -470}));
    // The path's 64 top triangles go to the park only.
    EXPECT_EQ(s.venue.park->collision.size(), 64u * 9);
    // 27 solid boxes (the platform among them) and three bare rock solids;
    // the acoustic triangles are the solid boxes' and the roof and gables'.
    EXPECT_EQ(s.venue.solids.size(), 30u);
    EXPECT_EQ(s.venue.acoustic_triangles.size() - acoustic_before, (27u * 12 + 6) * 9);
    // The last top triangle (a − o, b − o, b + o) ends at the gate, 0.02
    // above the base, 1.6 m to either side of it.
    const double *end = s.venue.park->collision.data() + 63 * 9;
    EXPECT_EQ(end[4], highest + 0.3 + 0.02);
    EXPECT_EQ(end[7], highest + 0.3 + 0.02);
    EXPECT_NEAR(std::hypot(end[3] - 130, end[5] + 446), 1.6, 1e-9);
    EXPECT_NEAR((end[3] + end[6]) / 2, 130, 1e-9);
    EXPECT_NEAR((end[5] + end[8]) / 2, -446, 1e-9);
    EXPECT_EQ(monastery_site::incense({130, 2, -470}), (Vec3{120, 2.94, -478}));
    EXPECT_EQ(monastery_site::lighter({130, 2, -470}), (Vec3{120.24, 2.94, -478}));
}

TEST(Monastery, HighLaneSetsTheBase) {
    Site s;
    lane(s.venue, 200, 40, -460);
    ASSERT_TRUE(s.run());
    EXPECT_EQ(s.venue.monastery->center.y, 40);
    // Without a park the path is still drawn; its collision is dropped.
    EXPECT_FALSE(s.venue.park);
    // The platform is the first box: top at B − 0.06.
    double top = -1e9;
    for (std::size_t i = 3 * 1; i < 36; ++i) top = std::max<double>(top, s.venue.vertices[i * VERTEX_FLOATS + 1]);
    EXPECT_FLOAT_EQ(top, 40 - 0.06);
}

TEST(Monastery, LaneWindowIsStrictAndTheNearestEarliestWins) {
    struct Case {
        std::vector<Vec3> lanes;
        std::optional<Vec3> road;
    };
    const Case cases[] = {
        {{{190, 0, -460}}, std::nullopt},
        {{{215, 0, -460}}, std::nullopt},
        {{{200, 0, -480}}, std::nullopt},
        {{{200, 0, -440}}, std::nullopt},
        {{}, std::nullopt},
        {{{191, 0, -460}}, Vec3{191, 0, -460}},
        // Mirror images about z = −446 are equally near the gate.
        {{{200, 1, -456}, {200, 2, -436 + 0.5}, {200, 3, -456}}, Vec3{200, 1, -456}},
        {{{210, 0, -450}, {195, 0, -447}}, Vec3{195, 0, -447}},
    };
    for (const Case &c : cases) {
        Site s;
        for (const Vec3 &l : c.lanes) lane(s.venue, l.x, l.y, l.z);
        std::size_t before = s.venue.vertex_count();
        auto r = s.run();
        if (!c.road) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), "monastery requires western town lane");
            EXPECT_EQ(s.venue.vertex_count(), before) << "nothing is added";
        } else {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(s.venue.monastery->road, *c.road);
        }
    }
}

TEST(Monastery, Budget) {
    Site s;
    lane(s.venue, 200, 0, -460);
    // The lane plus padding: one triangle over the budget once the
    // district's 1,050 triangles are in.
    s.venue.vertices.resize((MAX_TRIANGLES * 3 - 3150 + 3) * VERTEX_FLOATS);
    auto r = s.run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "monastery exceeds venue budget: " + std::to_string(MAX_TRIANGLES + 1));
}

}  // namespace
}  // namespace vandrels
