/*
 * Builds the regional cities against a fake host that answers terrain queries, then checks the
 * results down to single vertices. Several tests read one shared build, made on first use on a
 * flat planet; those that count queries, or vary or cut off the terrain, set up a host of their
 * own. Small helpers turn a venue's raw arrays into vertices, palettes and grid blocks, so many
 * expectations lean on the order in which a block's pieces are stored. The closing tests cover the
 * JSON packet and the table that keeps finished rows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "fake_host.h"
#include "json/writer.h"
#include "terrain.h"
#include "world/regional_cities.h"

namespace vandrels {
namespace {

using testing::FakeHost;

constexpr double R = PLANET_RADIUS;
constexpr Vec3 POLE{0, R, 0};

using Colour = std::tuple<float, float, float>;

// One render vertex unpacked from the flat array: position, colour, and the fourth channel as c.
struct Vertex {
    float x, y, z, r, g, b, c;
};

// Vertex i starts at float i × VERTEX_FLOATS and seven floats are read from there, so i must stay
// below v.vertex_count().
Vertex vertex(const Venue &v, std::size_t i) {
    const float *p = &v.vertices[i * VERTEX_FLOATS];
    return {p[0], p[1], p[2], p[3], p[4], p[5], p[6]};
}

// Every colour of a venue with the fourth channels it is drawn with.
std::map<Colour, std::set<float>> channels(const Venue &v) {
    std::map<Colour, std::set<float>> out;
    for (std::size_t i = 0; i < v.vertex_count(); ++i) {
        Vertex p = vertex(v, i);
        // The key is the exact float triple, so shades that differ in the last bit become separate
        // entries; a colour drawn with two channels keeps both in its set.
        out[{p.r, p.g, p.b}].insert(p.c);
    }
    return out;
}

std::string packet_of(std::span<const City> rows) {
    std::string out;
    json::JsonWriter w(out);
    regional_cities::packet(rows, w);
    return out;
}

// Built once for the whole suite on the flat planet; the table itself is
// left to the tests that are about it.
const std::array<City, 4> &rows() {
    // The function-local static runs the build at the first call and keeps the result for later
    // ones. The host ends with the lambda, so the stored cities have to stand on their own
    // afterwards.
    static const std::array<City, 4> built = [] {
        FakeHost host;
        return host.run([] { return regional_cities::build_all(); });
    }();
    return built;
}

TEST(RegionalCities, EveryRowHasItsSizeAndItsCentre) {
    FakeHost host;
    auto fresh = host.run([] { return regional_cities::build_all(); });
    // The count is taken before the ground() calls below add queries of their own. The metropolis
    // test pins 251 for its city, which leaves 446 − 251 = 195 for the three grid cities; 3 × 65
    // matches 64 blocks and a centre each.
    EXPECT_EQ(host.calls.size(), 446u);
    for (const auto &call : host.calls) EXPECT_EQ(call.first, "Orvane.TerrainHeight");

    struct Row {
        std::size_t triangles, solids, acoustic, ramps;
        double x, z;
    };
    // The counts tie together: 64 blocks of four solids make 256, and 48 skybridges bring the
    // second row to 304. At twelve acoustic triangles a solid, that gives 3072 and 3648. The x and
    // z of the last row are not read, because its centre is checked after the loop.
    const Row expected[4] = {
        {88576, 256, 3072, 0, 24625, -125},
        {43584, 304, 3648, 0, -10875, -125},
        {88576, 256, 3072, 0, 125, -43125},
        {26636, 856, 8108, 2, 0, 0},
    };
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(row);
        const City &city = fresh[row];
        const Row &e = expected[row];
        EXPECT_EQ(city.venue->vertices.size(), e.triangles * 3 * VERTEX_FLOATS);
        EXPECT_EQ(city.venue->solids.size(), e.solids);
        // An acoustic triangle is nine doubles, three corners of three coordinates.
        EXPECT_EQ(city.venue->acoustic_triangles.size(), e.acoustic * 9);
        EXPECT_EQ(city.venue->ramps.size(), e.ramps);
        EXPECT_EQ(city.origin, city.center);
        if (row < 3) {
            Vec3 expected_center{e.x, R + host.run([&] { return ground(POLE, e.x, e.z); }), e.z};
            EXPECT_EQ(city.center, expected_center);
        }
    }
    // On the flat planet the metropolis stands at radius R along its direction.
    const Vec3 u{0.000019604208177429645, 0.9991872822590218, 0.04030849274662629};
    EXPECT_EQ(fresh[3].center, mul(u, R));
    EXPECT_EQ(packet_of(fresh), packet_of(rows())) << "a build depends only on the terrain";
}

TEST(RegionalCities, FourthChannelsFollowThePalettes) {
    // Three shades that differ in one channel, such as 0.72, 0.75 and 0.78. They are computed in
    // float because the map compares keys exactly, and a rounded decimal could miss by one bit.
    auto shades = [](float base, float step, auto make) {
        std::map<Colour, std::set<float>> m;
        for (int k = 0; k < 3; ++k) m[make(base + step * static_cast<float>(k))] = {70};
        return m;
    };
    auto with = [](std::map<Colour, std::set<float>> m, std::initializer_list<std::pair<Colour, float>> more) {
        for (const auto &[c, ch] : more) m[c] = {ch};
        return m;
    };
    // Stained glass and its diamonds, turned (g, b, r).
    std::map<Colour, std::set<float>> spired{
        {{0.95f, 0.12f, 0.25f}, {70}}, {{0.12f, 0.65f, 0.95f}, {70}}, {{0.98f, 0.64f, 0.1f}, {70}},
        {{0.38f, 0.92f, 0.68f}, {70}}, {{0.65f, 0.25f, 0.94f}, {70}}, {{0.12f, 0.25f, 0.95f}, {70}},
        {{0.65f, 0.95f, 0.12f}, {70}}, {{0.64f, 0.1f, 0.98f}, {70}},   {{0.92f, 0.68f, 0.38f}, {70}},
        {{0.25f, 0.94f, 0.65f}, {70}}, {{0.86f, 0.73f, 0.48f}, {71}},  {{0.96f, 0.7f, 0.24f}, {70}},
    };
    auto plain = with(shades(0.72f, 0.03f, [](float g) { return Colour{0.22f, g, 0.82f}; }),
                      {{{0.84f, 0.91f, 0.91f}, 71}, {{0.28f, 0.48f, 0.23f}, 71}});
    auto pale = with(shades(0.85f, 0.02f, [](float g) { return Colour{0.45f, g, 0.98f}; }),
                     {{{0.67f, 0.88f, 0.96f}, 71}, {{0.68f, 0.94f, 1.0f}, 70}});
    // The pale city also has its three pane shades turned (g, b, r): (0.45, 0.85, 0.98) becomes
    // (0.85, 0.98, 0.45). Both orders have to be in the expected map.
    for (auto &[c, ch] : shades(0.85f, 0.02f, [](float g) { return Colour{g, 0.98f, 0.45f}; })) pale[c] = ch;
    std::map<Colour, std::set<float>> metropolis{
        {{0.74f, 0.87f, 0.84f}, {71}}, {{0.18f, 0.84f, 0.81f}, {70}}, {{1.0f, 0.2f, 0.015f}, {72}},
        {{0.08f, 0.34f, 0.16f}, {0}},  {{0.64f, 0.91f, 0.95f}, {0}},
    };
    const std::map<Colour, std::set<float>> *expected[4] = {&spired, &plain, &pale, &metropolis};
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(row);
        // Map equality fails on a missing or an extra colour as well as on a wrong channel.
        EXPECT_EQ(channels(*rows()[row].venue), *expected[row]);
    }
}

// Block (i, g) of a tower-grid city by its plinth, and its tower height from
// the first tier's solid.
struct Block {
    int i, g;
    double height;
};

// Finds plinths by their exact width and takes the next solid as the first tier, so it depends on
// that storage order. Blocks are 105 m apart: a centre at −420 gives index −4. A tier is a third
// of the tower, so 12.667 × 3 rounds back to 38.
std::vector<Block> blocks(const Venue &v, double plinth_width) {
    std::vector<Block> out;
    // Comparing s + 1 with the size leaves a following solid to read and keeps an empty list from
    // wrapping an unsigned size() − 1.
    for (std::size_t s = 0; s + 1 < v.solids.size(); ++s)
        if (v.solids[s].size.x == plinth_width)
            out.push_back({static_cast<int>(std::lround(v.solids[s].center.x / 105)),
                           static_cast<int>(std::lround(v.solids[s].center.z / 105)),
                           std::round(3 * v.solids[s + 1].size.y)});
    return out;
}

TEST(RegionalCities, TowersFollowTheirBlockSeeds) {
    const auto spired = blocks(*rows()[0].venue, 57), plain = blocks(*rows()[1].venue, 51);
    ASSERT_EQ(spired.size(), 64u);
    ASSERT_EQ(plain.size(), 64u);
    // Row by row from the south-west, skipping the avenues.
    EXPECT_EQ(std::tie(spired[0].i, spired[0].g), std::make_tuple(-4, -4));
    EXPECT_EQ(std::tie(spired[1].i, spired[1].g), std::make_tuple(-3, -4));
    // Columns −4 to −1 fill indices 0 to 3 and column 0 is an avenue, so index 4 is already column
    // 1.
    EXPECT_EQ(std::tie(spired[4].i, spired[4].g), std::make_tuple(1, -4));
    EXPECT_EQ(std::tie(spired[63].i, spired[63].g), std::make_tuple(4, 4));

    struct Case {
        int i, g;  // seed 31·i + 17·g + 240
        double spired, plain;
    };
    const Case cases[] = {
        {-4, -4, 38, 192},  // seed 48, the lowest
        {4, 4, 38, 170},    // seed 432, the highest
        {1, -4, 103, 60},   // seed 203
        {-1, 1, 90, 104},   // seed 226
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::make_pair(c.i, c.g)));
        auto find = [&](const std::vector<Block> &list) {
            return std::find_if(list.begin(), list.end(), [&](const Block &b) { return b.i == c.i && b.g == c.g; });
        };
        EXPECT_EQ(find(spired)->height, c.spired);
        EXPECT_EQ(find(plain)->height, c.plain);
    }
    for (const Block &b : spired) EXPECT_TRUE(b.height >= 38 && b.height <= 103) << b.height;
    for (const Block &b : plain) EXPECT_TRUE(b.height >= 60 && b.height <= 192) << b.height;
    for (const Block &b : blocks(*rows()[2].venue, 57)) EXPECT_TRUE(b.height >= 38 && b.height <= 103) << b.height;
}

TEST(RegionalCities, SkybridgesOnlyJoinPlainTowers) {
    auto bridges = [](const Venue &v) {
        std::map<int, int> per_column;
        // A bridge is centred halfway between columns i and i + 1, so half a pitch comes off
        // before dividing: (−367.5 − 52.5) / 105 = −4.
        for (const Solid &s : v.solids)
            if (s.size == Vec3{65, 1.4, 8}) ++per_column[static_cast<int>(std::lround((s.center.x - 52.5) / 105))];
        return per_column;
    };
    // Columns −1 and 0 are absent because their neighbour would be the avenue, and column 4 has no
    // neighbour. Six columns of eight give the 48 bridges.
    EXPECT_EQ(bridges(*rows()[1].venue), (std::map<int, int>{{-4, 8}, {-3, 8}, {-2, 8}, {1, 8}, {2, 8}, {3, 8}}));
    EXPECT_TRUE(bridges(*rows()[0].venue).empty());
    EXPECT_TRUE(bridges(*rows()[2].venue).empty());
}

// A spired city centred on the pole, where the recentring moves nothing, so
// its first tower (block (−4, −4), seed 48: 38 m tall, 48 m wide) can be
// checked corner by corner.
TEST(RegionalCities, FirstSpiredTowerCornerByCorner) {
    FakeHost host;
    City city = host.run([] { return regional_cities::build(-125, -125, true, false); });
    ASSERT_EQ(city.center, (Vec3{0, R, 0}));
    const double base = host.run([] { return ground(POLE, -420, -420); }) + 0.12;
    // The plinth is 2 m high and centred at base + 1, so the first tier starts at base + 2.
    const float bottom = static_cast<float>(base + 2);
    const Venue &v = *city.venue;
    auto at = [&](std::size_t i) {
        Vertex p = vertex(v, i);
        return std::make_tuple(p.x, p.y, p.z);
    };
    // Works in double and narrows once at the end. The comparisons are exact, so the arguments
    // keep groupings such as (base + 1) - 1 instead of being simplified, which could change the
    // last bit.
    auto xyz = [](double x, double y, double z) {
        return std::make_tuple(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
    };
    auto colour = [&](std::size_t i) {
        Vertex p = vertex(v, i);
        return std::make_tuple(p.r, p.g, p.b, p.c);
    };

    // Plinth corner 0, 57 m square.
    EXPECT_EQ(at(0), xyz(-448.5, (base + 1) - 1, -448.5));
    // The first tier keeps only its floor and ceiling: its first drawn
    // triangle is the −y face, at the tier's bottom.
    EXPECT_EQ(std::get<0>(at(36)), -444.0f);
    EXPECT_NEAR(std::get<1>(at(36)), bottom, 1e-4);
    // The floor takes two triangles, six vertices, so the ceiling begins at 36 + 6, a third of the
    // 38 m tower higher up.
    EXPECT_NEAR(std::get<1>(at(36 + 6)), base + 2 + 38.0 / 3, 1e-4);
    // Ledge (36 vertices) after the four kept triangles; then the −z façade
    // opens with the westmost pilaster, 0.04 m out from the wall.
    const std::size_t facade = 36 + 12 + 36;
    EXPECT_EQ(at(facade), xyz(-420 + -24.3, base + 2, -420 - 24.04));
    EXPECT_EQ(at(facade + 1), xyz(-420 + -23.7, base + 2, -420 - 24.04));
    EXPECT_EQ(std::get<1>(at(facade + 2)), static_cast<float>((base + 2) + 38.0 / 3));
    // First pane (column 0, row 0) after six pilasters and four bands: a 9 m
    // pane, corner triangle BL, ML, BC in table colour (48 + 0 + 0 + 0) mod 5.
    const std::size_t pane = facade + 60;
    // The tier is 38 / 3 m high and has three rows of panes, so the row pitch is 38 / 9 = 4.22 m.
    // The first row's middle lies half a pitch up, and taking off 1.2 m leaves a half height of
    // about 1.51 m.
    const double middle = (base + 2) + 0.5 * 38 / 9, half = (38.0 / 9 - 1.2) / 2;
    EXPECT_EQ(at(pane), xyz(-420 + -23.7, middle - half, -444.04));
    EXPECT_EQ(at(pane + 1), xyz(-420 + -23.7, middle, -444.04));
    EXPECT_EQ(at(pane + 2), xyz(-420 + -19.2, middle - half, -444.04));
    EXPECT_EQ(colour(pane), std::make_tuple(0.38f, 0.92f, 0.68f, 70.0f));
    // The diamond follows the four corners, channels turned.
    EXPECT_EQ(at(pane + 12), at(pane + 1));
    EXPECT_EQ(colour(pane + 12), std::make_tuple(0.92f, 0.68f, 0.38f, 70.0f));
    // The ±x façades (third and fourth sides, 330 vertices each) run along z.
    EXPECT_EQ(at(facade + 330), xyz(-420 + -24.3, base + 2, -420 + 24.04));
    // The side length follows from its parts: six pilasters and four bands take 60 vertices, and
    // the 5 × 3 panes between them take 18 each, so 60 + 270 = 330.
    EXPECT_EQ(at(facade + 2 * 330), xyz(-420 - 24.04, base + 2, -420 + -24.3));
    const std::size_t east = facade + 3 * 330;
    EXPECT_EQ(at(east), xyz(-420 + 24.04, base + 2, -420 + -24.3));
    EXPECT_EQ(colour(east + 60), std::make_tuple(0.12f, 0.65f, 0.95f, 70.0f));  // (48 + 3) mod 5
    // The spire closes the block: four faces up to 18 m above the roof.
    const std::size_t spire = (1384 - 4) * 3;
    // A block has 88576 / 64 = 1384 triangles, so the spire's four are the last and start at
    // vertex 1380 × 3 = 4140. Its foot spans the 32 m top tier, 16 m either side of −420.
    const double top = base + 2 + 38;
    EXPECT_EQ(at(spire), xyz(-436, top, -436));
    EXPECT_EQ(at(spire + 1), xyz(-404, top, -436));
    EXPECT_EQ(at(spire + 2), xyz(-420, top + 18, -420));
    EXPECT_EQ(at(spire + 9 + 1), xyz(-404, top, -404));
    EXPECT_EQ(colour(spire), std::make_tuple(0.96f, 0.7f, 0.24f, 70.0f));
    // Tier solids stay whole: plinth, then three tiers.
    EXPECT_EQ(v.solids[1].size, (Vec3{48, 38.0 / 3, 48}));
    EXPECT_EQ(v.solids[3].size, (Vec3{32, 38.0 / 3, 32}));
    // Four solids of twelve triangles make 48 a block: the acoustic mesh keeps the tier walls that
    // the drawn mesh leaves out.
    EXPECT_EQ(v.acoustic_triangles.size() / 9, 64u * 48);
}

TEST(RegionalCities, TowerGridIsRecentredOnItsCentre) {
    const City &city = rows()[0];
    const Venue &v = *city.venue;
    FakeHost host;
    const double y0 = host.run([] { return ground(POLE, 24625, -125); });
    const double base = host.run([] { return ground(POLE, 24625 - 420, -125 - 420); }) + 0.12;
    EXPECT_EQ(city.center, (Vec3{24625, R + y0, -125}));
    // Collision moves in 64 bits.
    EXPECT_EQ(v.solids[0].center, (Vec3{-420, (base + 1) - y0, -420}));
    // The offset is added at full planet coordinates and the centre taken off afterwards, in the
    // grouping that an exact comparison needs.
    EXPECT_EQ(v.acoustic_triangles[0], (24625.0 - 420 - 28.5) - 24625);
    EXPECT_EQ(v.acoustic_triangles[1], ((base + 1) - 1) - y0);
    // Render vertices move in 32 bits: the narrowed point minus the narrowed
    // centre.
    Vertex p = vertex(v, 0);
    // Both 24176.5 and 24625 fit a float exactly, so x comes out as −448.5 without rounding. The
    // height has no such luck, so the next check repeats the two separate narrowings.
    EXPECT_EQ(p.x, -448.5f);
    EXPECT_EQ(p.y, static_cast<float>((base + 1) - 1) - static_cast<float>(y0));
    EXPECT_EQ(p.z, -448.5f);
    // Every block sits within the 8 × 8 grid around the centre.
    for (const Solid &s : v.solids) {
        // The limits apply to centres, not edges: index 4 sits at 4 × 105 = 420, and its plinth
        // reaches 28.5 m further.
        EXPECT_LE(std::abs(s.center.x), 420 + 52.5);
        EXPECT_LE(std::abs(s.center.z), 420);
        EXPECT_LT(std::abs(s.center.y), 150);
    }
}

TEST(RegionalCities, MetropolisTowersAndCrossroads) {
    FakeHost host;
    // The height changes along x, so a piece that takes its height from the wrong x position gets
    // a different value.
    host.terrain = [](const Vec3 &d) { return 3 + 2000 * d.x; };
    const City city = host.run([] { return regional_cities::metropolis(); });
    // The total equals one centre, 64 towers, 2 × 91 deck segments and four ramp ends.
    EXPECT_EQ(host.calls.size(), 251u);
    const Venue &v = *city.venue;
    const Vec3 u{0.000019604208177429645, 0.9991872822590218, 0.04030849274662629};
    const Vec3 c = mul(u, R + (3 + 2000 * u.x));
    EXPECT_EQ(city.center, c);
    EXPECT_EQ(city.origin, c);
    // Heights come from the true sphere under each point.
    auto local = [&](double x, double z) {
        double X = c.x + x, Z = c.z + z;
        // Finds the point of the sphere above X, Z on the +y side, lifts it along its direction by
        // the terrain height and takes off the centre's y. X² + Z² has to stay below R² for the
        // root to be real.
        Vec3 d = direction({X, std::sqrt((R * R - X * X) - Z * Z), Z});
        return d.y * (R + (3 + 2000 * d.x)) - c.y;
    };

    struct Case {
        int m, o;
        double U;
    };
    const Case towers[] = {
        {-4, -4, 105}, {-4, -3, 90}, {-1, 2, 120}, {1, -4, 120}, {1, 1, 45}, {1, 2, 150}, {4, 4, 105},
    };
    for (const Case &t : towers) {
        SCOPED_TRACE(::testing::PrintToString(std::make_pair(t.m, t.o)));
        // Index 0 is the avenue on both axes, so positive indices move down by one. Block (−1, 2)
        // gives 3 × 8 + 5 = 29, with its plinth at solid 58 and its tower at 59. Here m runs along
        // z and o along x.
        int block = (t.m + 4 - (t.m > 0)) * 8 + (t.o + 4 - (t.o > 0));
        const Solid &plinth = v.solids[2 * block], &tower = v.solids[2 * block + 1];
        const double s = local(90 * t.o, 90 * t.m);
        EXPECT_EQ(plinth.center, (Vec3{90.0 * t.o, s + 1, 90.0 * t.m}));
        EXPECT_EQ(tower.size, (Vec3{36, t.U, 36}));
        EXPECT_EQ(tower.center.y, s + 2 + t.U / 2);
    }

    // Per deck segment: deck, walking surface, two top rails; the x arm first.
    struct Piece {
        std::size_t solid;
        Vec3 center, size;
    };
    const double west = local(-450, 0), south = local(0, -450), east = local(450, 0);
    // The 64 towers use solids 0 to 127. Segments lie every 10 m from −450 to 450, 91 to an arm
    // with four solids each, so the z arm starts at 128 + 91 × 4, where x and z swap in the sizes.
    const Piece pieces[] = {
        {128, {-450, west + 0.4, 0}, {10, 0.5, 14}},
        {129, {-450, west + 2.1, 0}, {10, 0.2, 12}},
        {130, {-450, west + 3.15, -6.2}, {10, 0.1, 0.1}},
        {131, {-450, west + 3.15, 6.2}, {10, 0.1, 0.1}},
        {128 + 90 * 4 + 1, {450, east + 2.1, 0}, {10, 0.2, 12}},
        {128 + 91 * 4, {0, south + 0.4, -450}, {14, 0.5, 10}},
        {128 + 91 * 4 + 1, {0, south + 2.1, -450}, {12, 0.2, 10}},
        {128 + 91 * 4 + 2, {-6.2, south + 3.15, -450}, {0.1, 0.1, 10}},
    };
    for (const Piece &p : pieces) {
        SCOPED_TRACE(p.solid);
        EXPECT_EQ(v.solids[p.solid].center, p.center);
        EXPECT_EQ(v.solids[p.solid].size, p.size);
        EXPECT_EQ(v.solids[p.solid].yaw, 0);
    }

    // The z arm's end ramps climb onto the deck from either end.
    ASSERT_EQ(v.ramps.size(), 2u);
    const Ramp &in = v.ramps[0], &out = v.ramps[1];
    EXPECT_EQ(std::tie(in.x0, in.x1, in.z0, in.z1), std::make_tuple(-6.0, 6.0, -467.0, -455.0));
    EXPECT_EQ(in.y0, local(0, -467) + 0.02);
    // The walking surface is 0.2 m thick and centred at 2.1, so its top is at 2.2. The ramp meets
    // it at z −455, the outer edge of the first 10 m segment.
    EXPECT_EQ(in.y1, local(0, -455) + 2.2);
    EXPECT_EQ(std::tie(out.z0, out.z1), std::make_tuple(455.0, 467.0));
    EXPECT_EQ(out.y0, local(0, 455) + 2.2);
    EXPECT_EQ(out.y1, local(0, 467) + 0.02);

    // The first lamp, a thin bar turned 25° about +y.
    float lo_x = 1e9f, hi_x = -1e9f;
    std::size_t lamp = 0;
    while (vertex(v, lamp).r != 0.64f) ++lamp;
    // In the metropolis palette a red of 0.64 belongs to one colour, so red alone finds the lamp.
    // Its box is twelve triangles, 36 vertices.
    for (std::size_t i = lamp; i < lamp + 36; ++i) {
        lo_x = std::min(lo_x, vertex(v, i).x);
        hi_x = std::max(hi_x, vertex(v, i).x);
    }
    const double t = 25 * 0.017453292519943295;
    // A bar 0.05 m wide in x and 7 m long in z, turned by t, spans 7 sin t + 0.05 cos t in x, here
    // about 3.0 m. Without the turn it would span 0.05 m.
    EXPECT_NEAR(hi_x - lo_x, 7 * std::sin(t) + 0.05 * std::cos(t), 1e-3);
    EXPECT_NEAR((hi_x + lo_x) / 2, -449, 1e-3);
}

TEST(RegionalCities, PacketListsTheRowsInOrder) {
    const City rows[2] = {
        {std::make_shared<const Venue>(), {1, 2, 3}, {1, 2, 3}},
        {std::make_shared<const Venue>(), {-0.5, 6371000, 4}, {-0.5, 6371000, 4}},
    };
    const std::string scene =
        R"({"acoustic_triangles":[],"laboratory":null,"monastery":null,"park":null,"ramps":[],"solids":[],"vertices":[]})";
    // Comparing the whole text pins the key order and the number form: a whole double such as 1 is
    // written as 1.0.
    EXPECT_EQ(packet_of(rows), R"([{"center":[1.0,2.0,3.0],"origin":[1.0,2.0,3.0],"scene":)" + scene +
                                   R"(},{"center":[-0.5,6371000.0,4.0],"origin":[-0.5,6371000.0,4.0],"scene":)" +
                                   scene + "}]");
}

TEST(RegionalCities, TableIsBuiltOnceAndAgainAfterAFailedQuery) {
    regional_cities::CityTable table;
    FakeHost host;
    // The terrain goes away in the middle of the metropolis.
    int answered = 0;
    host.other = [&](std::string_view, std::string_view) {
        // The grid cities use 195 queries, so the 301st, the first to fail, is the metropolis's
        // 106th of 251.
        return ++answered > 300 ? FakeHost::Answer{1, "terrain offline"} : FakeHost::Answer{0, "0.0"};
    };
    EXPECT_THROW(host.run([&] { table.rows(); }), Panic);
    EXPECT_FALSE(table.built());

    host.other = nullptr;
    host.calls.clear();
    // The explicit return type keeps the reference. With a deduced type the lambda would return a
    // copy, and the address comparison below could not hold.
    const auto &first = host.run([&]() -> const std::array<City, 4> & { return table.rows(); });
    EXPECT_TRUE(table.built());
    EXPECT_EQ(host.calls.size(), 446u) << "the retry starts over from the first row";
    EXPECT_EQ(packet_of(first), packet_of(rows()));

    host.calls.clear();
    const auto &again = host.run([&]() -> const std::array<City, 4> & { return table.rows(); });
    EXPECT_EQ(&again, &first);
    EXPECT_EQ(again[3].venue, first[3].venue);
    EXPECT_TRUE(host.calls.empty());
}

TEST(RegionalCities, ProcessTableAnswersTheSamePacketEveryTime) {
    FakeHost host;
    auto a = host.run([] { return cities_packet(); });
    ASSERT_TRUE(a) << a.error();
    // The first call may query the terrain to fill the table, so the log is emptied before the
    // second, which must not query at all.
    host.calls.clear();
    auto b = host.run([] { return cities_packet(); });
    ASSERT_TRUE(b);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(&cities(), &host.run([]() -> const std::array<City, 4> & { return cities(); }));
    EXPECT_TRUE(a->view().starts_with(R"([{"center":[24625.0,)")) << a->view().substr(0, 40);
}

}  // namespace
}  // namespace vandrels
