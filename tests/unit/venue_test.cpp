/*
 * Checks the geometry a Venue gathers and the JSON it reads and writes. Boxes and ramps append to
 * a flat float array for drawing and, where asked, to a flat double array for acoustics, so the
 * tests index both by hand. Seeding parses a venue from JSON and packet writes one back, which
 * lets the exact text be compared. Traces go out through the fake host, whose canned answers
 * decide between hit and miss.
 */
#include <gtest/gtest.h>

#include "fake_host.h"
#include "json/reader.h"
#include "json/writer.h"
#include "world/venue.h"

namespace vandrels {
namespace {

// Record i starts at i * VERTEX_FLOATS and leads with x, y, z. Nothing checks the index, so i must
// be below vertex_count().
Vec3 vertex(const Venue &v, std::size_t i) {
    const float *p = v.vertices.data() + i * VERTEX_FLOATS;
    return {p[0], p[1], p[2]};
}

std::string packet(const Venue &v) {
    std::string out;
    json::JsonWriter w(out);
    v.packet(w);
    return out;
}

TEST(Venue, BoxCornersFacesAndSolid) {
    Venue v;
    // Half sizes are 1, 2 and 4, and the 90 degree yaw turns local corner (-1, -2, -4) into (-4,
    // -2, 1). The final false keeps the box out of the acoustic triangles and the solids.
    v.box_mesh({0, 0, 0}, {2, 4, 8}, Rgb{1, 0, 0}, 90, false);
    EXPECT_EQ(v.vertex_count(), 36u);
    EXPECT_TRUE(v.acoustic_triangles.empty());
    EXPECT_TRUE(v.solids.empty());
    // Face −x is (0, 4, 6, 2): its first vertex is corner 0, the −x face's
    // second triangle starts at corner 0 too; corner 1 opens face +x.
    auto near = [](Vec3 a, Vec3 b) { return std::abs(a.x - b.x) < 1e-6 && a.y == b.y && std::abs(a.z - b.z) < 1e-6; };
    // x and z pass through the rotation and get a tolerance; yaw leaves y alone, so it must match
    // exactly.
    EXPECT_TRUE(near(vertex(v, 0), {-4, -2, 1}));
    EXPECT_TRUE(near(vertex(v, 6), {-4, -2, -1}));  // corner 1
    EXPECT_EQ(v.vertices[6], 0.0f) << "three-channel colours carry 0 in the fourth channel";

    Venue s;
    s.box_mesh({1, 2, 3}, {4, 5, 6}, Rgba{0.1f, 0.2f, 0.3f, 70}, 30, true);
    EXPECT_EQ(s.vertex_count(), 36u);
    // Six faces of two triangles, each with three corners of three doubles, make 108 values.
    EXPECT_EQ(s.acoustic_triangles.size(), 12u * 9);
    ASSERT_EQ(s.solids.size(), 1u);
    EXPECT_EQ(s.solids[0].center, (Vec3{1, 2, 3}));
    EXPECT_EQ(s.solids[0].size, (Vec3{4, 5, 6}));
    EXPECT_EQ(s.solids[0].yaw, 30);
    EXPECT_EQ(s.vertices[6], 70.0f);
    // The acoustic copy is the unnarrowed triangle.
    Vec3 first = s.solids[0].world({-2, -2.5, -3});
    // The local corner is minus half of (4, 5, 6). Comparing doubles with == works here only while
    // mesh and solid round the rotation alike.
    EXPECT_EQ(s.acoustic_triangles[0], first.x);
    EXPECT_EQ(s.acoustic_triangles[2], first.z);
}

TEST(Venue, RampWallsReachBelowTheLowerEnd) {
    struct Case {
        double y0, y1, bottom;
    };
    // Walls go down to 0.1 below the lowest of y0, y1 and zero: ends at 2 and 5 give -0.1, ends at
    // -3 and 1 give -3.1.
    for (Case c : {Case{2, 5, -0.1}, Case{-3, 1, -3.1}, Case{1, -3, -3.1}}) {
        Venue v;
        v.ramp(Ramp{0, 1, 0, 2, c.y0, c.y1}, Rgb{0, 0, 0});
        ASSERT_EQ(v.vertex_count(), 30u);
        EXPECT_EQ(v.acoustic_triangles.size(), 90u);
        ASSERT_EQ(v.ramps.size(), 1u);
        // Triangle 3 is the wall at z0: (x0,y0,z0), (x1,b,z0), (x0,b,z0).
        EXPECT_EQ(v.acoustic_triangles[2 * 9 + 4], c.bottom);
        // A triangle takes nine doubles, so 2 * 9 is the third one, and +4 and +7 are the y of its
        // second and third corners.
        EXPECT_EQ(v.acoustic_triangles[2 * 9 + 7], c.bottom);
        // The top's second corner is (x0, y1, z1).
        EXPECT_EQ(v.acoustic_triangles[4], c.y1);
        EXPECT_EQ(v.acoustic_triangles[5], 2);
    }
}

TEST(Venue, BudgetCountsWholeTriangles) {
    Venue v;
    // 786432 vertices are 262144 triangles, which still fits; three more vertices give 262145, the
    // count the error must show.
    v.vertices.assign(786432 * VERTEX_FLOATS, 0.0f);
    EXPECT_TRUE(check_budget(v, "over: "));
    v.vertices.resize(786435 * VERTEX_FLOATS);
    auto r = check_budget(v, "over: ");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "over: 262145");
}

TEST(Venue, SeedErrorsInOrder) {
    struct Case {
        const char *seed;
        const char *error;  // prefix
    };
    // Members are read as solids, ramps, vertices, acoustic_triangles, and the first bad one
    // decides the message. A document that is null fails like an empty object, at the solids.
    const Case cases[] = {
        {"{}", "scene solids"},
        {"null", "scene solids"},
        {R"({"solids":[{"center":[0,0,0],"size":[1,1,1]}],"ramps":[]})", "solid yaw"},
        {R"({"solids":[{"center":[0,0],"size":[1,1,1],"yaw":0}]})", "audio vector: "},
        {R"({"solids":[]})", "scene ramps"},
        {R"({"solids":[],"ramps":[{"x":[0,1],"y":[0],"z":[0,1]}]})", "invalid length 1"},
        {R"({"solids":[],"ramps":[]})", "missing scene seed vertices"},
        {R"({"solids":[],"ramps":[],"vertices":[[1,2,3]]})", "invalid length 3"},
        {R"({"solids":[],"ramps":[],"vertices":[]})", "missing scene seed acoustic_triangles"},
        {R"({"solids":[],"ramps":[],"vertices":[],"acoustic_triangles":[[1]]})", "invalid length 1"},
    };
    for (const Case &c : cases) {
        auto v = Venue::seed(*json::parse(c.seed));
        ASSERT_FALSE(v) << c.seed;
        EXPECT_TRUE(v.error().starts_with(c.error)) << c.seed << " → " << v.error();
    }
}

// The whole text of a small venue, byte for byte: key order, number forms,
// widened 32-bit values and the empty members.
TEST(Venue, PacketOfASmallVenue) {
    // 0.34 has no exact 32-bit form, so it comes back as 0.3400000035762787, while the acoustic
    // values stay doubles.
    auto v = Venue::seed(*json::parse(
        R"({"solids":[{"center":[1,2,3],"size":[1,1,1],"yaw":45}],"ramps":[{"x":[0,1],"y":[2,3],"z":[4,5]}],)"
        R"("vertices":[[0.34,1,2,0.5,0.25,1,0],[1,1,1,1,1,1,71]],"acoustic_triangles":[[1,2,3,4,5,6,7,8,9.5]]})"));
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(packet(*v),
              R"({"acoustic_triangles":[[1.0,2.0,3.0,4.0,5.0,6.0,7.0,8.0,9.5]],"laboratory":null,"monastery":null,)"
              R"("park":null,"ramps":[{"x":[0.0,1.0],"y":[2.0,3.0],"z":[4.0,5.0]}],)"
              R"("solids":[{"center":[1.0,2.0,3.0],"size":[1.0,1.0,1.0],"yaw":45.0}],)"
              R"("vertices":[[0.3400000035762787,1.0,2.0,0.5,0.25,1.0,0.0],[1.0,1.0,1.0,1.0,1.0,1.0,71.0]]})");
}

TEST(Venue, TraceMissesOnEveryFailure) {
    testing::FakeHost host;
    // In turn: no object at all, a missing distance, a position of two numbers, and an array in
    // place of the object.
    const char *misses[] = {"null", R"({"position":[0,0,0],"normal":[0,1,0]})", R"({"position":[0,0],"normal":[0,1,0],"distance":1})", "[]"};
    for (const char *answer : misses) {
        host.other = [&](std::string_view, std::string_view) { return testing::FakeHost::Answer{0, answer}; };
        EXPECT_FALSE(host.run([] { return Venue::trace_local({0, 1, 0}, {0, -1, 0}, 5); })) << answer;
    }
    // Code 1 stands for a failed host call, which must also read as no hit.
    host.other = [](std::string_view, std::string_view) { return testing::FakeHost::Answer{1, "no"}; };
    EXPECT_FALSE(host.run([] { return Venue::trace_local({0, 1, 0}, {0, -1, 0}, 5); }));

    host.other = [](std::string_view, std::string_view) {
        return testing::FakeHost::Answer{0, R"({"distance":2,"normal":[0,1,0],"position":[0,-1,0]})"};
    };
    auto hit = host.run([] { return Venue::trace_local({0, 1, 0}, {0, -1, 0}, 5); });
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->distance, 2.0);
    EXPECT_EQ(hit->position, (Vec3{0, -1, 0}));
    // The request is compared as text, so its key order and its number forms such as 5.0 are part
    // of what is tested.
    EXPECT_EQ(host.calls.back().second, R"({"direction":[0.0,-1.0,0.0],"distance":5.0,"position":[0.0,1.0,0.0]})");
}

}  // namespace
}  // namespace vandrels
