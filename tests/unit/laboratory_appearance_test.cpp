/*
 * Checks the shading of the creature, the clipping of polygons against a plane and the gathering
 * of portal triangles, first through direct calls and then through the two JSON hooks. Meshes are
 * flat float arrays that shade_mouse rewrites in place, so a test that needs the old values copies
 * them first. The portal tests build a laboratory and a zoo with one portal each, put an eye in
 * front of the laboratory portal and count or inspect the clip-space triangles that come back. The
 * disc's 32 triangles come first in that list, and the counts further down are measured from them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "dispatch.h"
#include "fake_host.h"
#include "json/reader.h"
#include "json/writer.h"
#include "mod.h"
#include "render/laboratory_appearance.h"
#include "world/venue.h"

namespace vandrels {
namespace {

using laboratory_appearance::ClipTriangle;
using laboratory_appearance::ClipVertex;
using laboratory_appearance::EntityMeshes;

json::JsonValue parse(std::string_view s) { return testing::parsed(s); }

std::string point(Vec3 v) { return json::to_string(to_json(v)); }

// --- the creature's shading

const json::JsonValue STILL = parse(R"({"origin":[10,0,10],"yaw":0,"gait":0})");
// The eye is 5 m straight above the origin used by STILL and by the stride cases, so these tests
// vary the gait and heading and not the direction of view.
const json::JsonValue ABOVE = parse(R"({"position":[10,5,10]})");

// With gait at π/2 the right foot's sine is 1 and it gets the full lift of 0.025. The left foot
// runs half a turn later, its sine is -1, and a negative sine lifts nothing. Each vertex here
// probes one edge of the foot band: the third is too high, the fourth too near the middle line,
// the fifth inside the band on the left.
TEST(ShadeMouse, TheFeetHopInTurnAndNothingElseMoves) {
    // Rows: x, y, z of vertices that form triangles, with a grey colour.
    std::vector<float> v = {
        0.2f, 0.1f, 0, 0.5f, 0.5f, 0.5f,  -0.2f, 0.1f, 0, 0.5f, 0.5f, 0.5f,  0.2f, 0.23f, 0, 0.5f, 0.5f, 0.5f,
        0.15f, 0.1f, 0, 0.5f, 0.5f, 0.5f, -0.16f, 0.2f, 1, 0.5f, 0.5f, 0.5f, 0, 0, 1, 0.5f, 0.5f, 0.5f,
    };
    // Shading overwrites positions and colours in place, so this copy serves both to show that x
    // and z did not move and to restart the mesh for the second half of the stride.
    const std::vector<float> before = v;
    const json::JsonValue stride = parse(R"({"origin":[10,0,10],"yaw":0,"gait":1.5707963267948966})");
    ASSERT_TRUE(laboratory_appearance::shade_mouse(v, stride, ABOVE));
    EXPECT_EQ(v[1], 0.1f + 0.025f) << "the right foot at the top of its step";
    EXPECT_EQ(v[7], 0.1f) << "the left foot down";
    EXPECT_EQ(v[13], 0.23f) << "y = 0.23 is above the band";
    EXPECT_EQ(v[19], 0.1f) << "|x| = 0.15 is inside the band";
    EXPECT_EQ(v[25], 0.2f) << "left side, sin(gait + pi) < 0";
    for (std::size_t i = 0; i < v.size(); i += 6) {
        EXPECT_EQ(v[i], before[i]);
        EXPECT_EQ(v[i + 2], before[i + 2]);
    }
    // Half a stride on, the left foot is up.
    v = before;
    // 3π/2 swaps the roles: the right foot's sine is -1 and its y stays 0.1, while the left foot's
    // is sin(5π/2) = 1 and its y becomes 0.125.
    const json::JsonValue next = parse(R"({"origin":[10,0,10],"yaw":0,"gait":4.71238898038469})");
    ASSERT_TRUE(laboratory_appearance::shade_mouse(v, next, ABOVE));
    EXPECT_EQ(v[1], 0.1f);
    EXPECT_EQ(v[7], 0.1f + 0.025f);
}

// At a quarter turn (0, 0, 1) goes to (1, 0, 0) and (1, 0, 0) goes to (0, 0, -1), which fixes the
// sense of the rotation as well as its size. The origin of 100, 0, 100 must not show up in the
// result, since the vertices stay relative to the creature. The instance has no gait, and that is
// accepted.
TEST(ShadeMouse, TurnsToItsHeadingInPlace) {
    // The nose at +z turns to +x for a heading of a quarter turn (atan2 of
    // dx, dz), and the mesh stays about its own origin.
    std::vector<float> v = {0, 0.3f, 1, 1, 1, 1, 1, 0.3f, 0, 1, 1, 1, 0, 0.5f, 0, 1, 1, 1};
    const json::JsonValue turned = parse(R"({"origin":[100,0,100],"yaw":1.5707963267948966})");
    ASSERT_TRUE(laboratory_appearance::shade_mouse(v, turned, ABOVE));
    EXPECT_NEAR(v[0], 1, 1e-7);
    EXPECT_NEAR(v[2], 0, 1e-7);
    EXPECT_NEAR(v[6], 0, 1e-7);
    EXPECT_NEAR(v[8], -1, 1e-7);
    EXPECT_EQ(v[13], 0.5f);
}

// A level triangle lit from straight above: μ = 1, R = n = +y, h = 1,
// F = 0.035 and the specular lobes all but nothing (0.6965^48 ≈ 3e-8).
TEST(ShadeMouse, FurAndSkinLooksFromTheFirstVertex) {
    // The centroid lies at about (0.33, 0, 0.33) from the origin at (10, 0, 10), hence an eye at
    // 10.3, 5, 10.3. The edges run to +z and then +x, so the normal points up; swapping the last
    // two vertices turns it down but keeps the first vertex, and with it the look, the same.
    // EXPECT is used because gtest's ASSERT macros cannot sit in a lambda that returns a value.
    auto shade = [](float r, float g, float b, bool down) {
        std::vector<float> v = {0, 0, 0, r, g, b, 0, 0, 1, 0.1f, 0.1f, 0.1f, 1, 0, 0, 0.9f, 0.9f, 0.9f};
        if (down) std::swap_ranges(v.begin() + 6, v.begin() + 12, v.begin() + 12);  // wound the other way
        EXPECT_TRUE(laboratory_appearance::shade_mouse(v, STILL, parse(R"({"position":[10.3,5,10.3]})")));
        return v;
    };
    const double specular = std::pow(0.6965260331469925, 48);
    const std::vector<float> fur = shade(0.66f, 0.66f, 0.66f, false);
    // These are the fur's share of its own colour and the weight of the added tint: g = 0.0217 +
    // 0.32 = 0.3417. The first red is then 0.54 × 0.66 + 0.3417 × 0.77 ≈ 0.6195, the specular part
    // being far below the tolerance.
    const double k = 0.54, g = 0.62 * 0.035 + 0.32;
    // A blue of 0.65 against 0.66 is enough to make the first vertex no longer grey, which
    // switches the whole triangle from fur to skin.
    const std::vector<float> skin = shade(0.66f, 0.66f, 0.65f, false);
    // The skin's diffuse factor comes to 0.52 + 0.3747 = 0.8947, so its first red is about 0.66 ×
    // 0.8947 = 0.5905, with no tint added as there is for fur.
    const double d = 0.52 + 0.48 * 0.7807200583588265;
    // Eye not quite above the centroid: allow for the small tilt of V.
    EXPECT_NEAR(fur[3], k * 0.66 + g * 0.77 + 0.85 * specular, 2e-3);
    EXPECT_NEAR(fur[5], k * 0.66 + g * 0.93 + 0.85 * specular, 2e-3);
    EXPECT_NEAR(fur[9], k * 0.1 + g * 0.77, 2e-3) << "every vertex takes the first vertex's look";
    EXPECT_NEAR(skin[3], 0.66 * d + 0.32 * specular, 2e-3);
    EXPECT_NEAR(skin[5], 0.65 * d + 0.32 * specular, 2e-3);
    // The third vertex is grey and would be fur if it led a triangle. Here it comes out as 0.9 ×
    // 0.8947 ≈ 0.805, the skin result, because the first vertex decides.
    EXPECT_NEAR(skin[15], 0.9 * d, 2e-3);
    EXPECT_EQ(shade(0.66f, 0.66f, 0.66f, true)[3], fur[3]) << "the lit side faces the eye either way round";
}

// The 200 triangles point in many directions around an eye less than a metre from the creature's
// origin, which drives the lighting to its extremes. With blue fixed at 1, every third triangle is
// pure white and so grey, and the others are tinted, so both looks are exercised. A NaN fails both
// comparisons and is caught too.
TEST(ShadeMouse, ColoursStayWithinRange) {
    std::vector<float> v;
    for (int t = 0; t < 200; ++t)
        for (int i = 0; i < 3; ++i) {
            const double a = t * 0.37 + i * 2.1;
            const float c = (t % 3 == 0) ? 1.0f : (t % 3 == 1 ? 0.0f : 0.7f);
            v.insert(v.end(), {float(0.3 * std::cos(a)), float(0.2 + 0.1 * std::sin(a * 1.3)), float(0.3 * std::sin(a)), c, c, 1});
        }
    ASSERT_TRUE(laboratory_appearance::shade_mouse(v, parse(R"({"origin":[0,0,0],"yaw":2,"gait":1})"),
                                                   parse(R"({"position":[0.3,0.4,0.5]})")));
    for (std::size_t i = 0; i < v.size(); i += 6)
        for (int c = 3; c < 6; ++c) EXPECT_TRUE(v[i + c] >= 0 && v[i + c] <= 1) << v[i + c];
}

// Each case spoils one part of the input: a record of five numbers, an instance without an origin,
// a view without a position, and a number too large for a double. The expected text shows which
// part was refused.
TEST(ShadeMouse, HookReadsItsInputInOrder) {
    Mod mod;
    struct Case {
        const char *input, *error;
    };
    const Case cases[] = {
        {R"({"vertices":[[0,0,0,1,1]],"instance":{"origin":[0,0,0]},"view":{"position":[0,1,0]}})", "invalid length"},
        {R"({"vertices":[[0,0,0,1,1,1]],"instance":{},"view":{"position":[0,1,0]}})", "audio vector: "},
        {R"({"vertices":[[0,0,0,1,1,1]],"instance":{"origin":[0,0,0]},"view":{}})", "audio vector: "},
        {R"({"vertices":[[0,0,0,1,1,1]],"instance":{"origin":[0,0,1e999]},"view":{"position":[0,1,0]}})", "number out of range"},
    };
    for (const Case &c : cases) {
        auto in = json::parse(c.input);
        // A text that the reader refuses has no value to hand to the hook, so its message is
        // checked here and the case ends.
        if (!in) {
            EXPECT_NE(in.error().find(c.error), std::string::npos) << in.error();
            continue;
        }
        auto r = dispatch(mod, "Vandrels.ShadeMouse", *in);
        ASSERT_FALSE(r) << c.input;
        EXPECT_NE(r.error().find(c.error), std::string::npos) << c.input << ": " << r.error();
    }
    // A yaw that is not a number counts as 0 and a missing gait lifts nothing: the fourth vertex
    // sits in the foot band yet keeps x = 0.2 and y = 0.1. The long decimals expected below are
    // those floats widened to double.
    auto r = dispatch(mod, "Vandrels.ShadeMouse",
                      parse(R"({"vertices":[[0,0.5,0,1,1,1],[1,0.5,0,1,1,1],[0,0.5,1,1,1,1],[0.2,0.1,0,0,0,0]],)"
                            R"("instance":{"origin":[0,0,0],"yaw":"east"},"view":{"position":[0,3,0]}})"));
    ASSERT_TRUE(r) << r.error();
    auto out = parse(r->view());
    ASSERT_EQ(out.as_array()->size(), 4u) << "the incomplete last triangle is hopped but not lit";
    EXPECT_EQ(json::to_string(out.at(3)), "[0.20000000298023224,0.10000000149011612,0.0,0.0,0.0,0.0]");
}

// The engine's call reads a creature-sized "vertices" packed (no node per
// number); the hook must shade it, and refuse a bad record, exactly as it
// does the same text read plainly.
TEST(ShadeMouse, HookReadsPackedVerticesAsPlainOnes) {
    Mod mod;
    std::string mesh;
    for (int i = 0; i < 96; ++i) {
        // The closing bracket of the printed point is cut off so that three colour numbers can
        // follow in the same record. The 96 records make 32 whole triangles, and blue alternates
        // between 0 and 1.
        const std::string p = point(Vec3{0.01 * i - 0.4, 0.005 * i, i % 3 ? 0.1 : -0.2});
        mesh += (i ? "," : "") + p.substr(0, p.size() - 1) + ",1,0.7," + std::to_string(i % 2) + "]";
    }
    // An empty tail leaves every record with six numbers. The other two end the list with a record
    // of five numbers or one holding a string, and a single such record keeps the whole list from
    // being packed.
    for (std::string_view tail : {"", ",[1,2,3,4,5]", R"(,[1,2,3,4,5,"6"])"}) {
        const std::string input = R"({"instance":{"gait":1,"origin":[0,0,0],"yaw":2},"vertices":[)" + mesh +
                                  std::string(tail) + R"(],"view":{"position":[0,3,1]}})";
        auto packed = json::parse(input, input_options("Vandrels.ShadeMouse"));
        ASSERT_TRUE(packed) << packed.error();
        EXPECT_EQ((*packed)["vertices"].as_records() != nullptr, tail.empty()) << tail;
        auto plain = dispatch(mod, "Vandrels.ShadeMouse", parse(input));
        auto read_packed = dispatch(mod, "Vandrels.ShadeMouse", std::move(*packed));
        // Both results must agree on success before either is opened, because view and error each
        // belong to only one outcome.
        ASSERT_EQ(plain.has_value(), read_packed.has_value()) << tail;
        if (plain) {
            EXPECT_EQ(plain->view(), read_packed->view());
        } else {
            EXPECT_EQ(plain.error(), read_packed.error());
        }
    }
}

// --- clipping

TEST(PortalClip, KeepsOrderCutsAndDrops) {
    // A clip vertex is a position followed by a colour. The plane is given as a normal and a point
    // on it, and the side the normal points to is kept: z = 1 against a normal of +z through the
    // origin is inside, and against -z it is outside.
    const std::vector<ClipVertex> tri = {ClipVertex{0, 0, 1, 1, 0, 0}, ClipVertex{1, 0, 1, 0, 1, 0}, ClipVertex{0, 1, 1, 0, 0, 1}};
    auto kept = laboratory_appearance::clip(tri, {0, 0, 1}, {0, 0, 0});
    EXPECT_EQ(kept, tri) << "wholly on the kept side: the same vertices, starting with the first";
    EXPECT_TRUE(laboratory_appearance::clip(tri, {0, 0, -1}, {0, 0, 0}).empty());
    EXPECT_TRUE(laboratory_appearance::clip({}, {0, 0, 1}, {0, 0, 0}).empty());
    // The plane x = 0.5 keeps a corner of the first vertex's side: two cuts,
    // colours interpolated with the positions.
    auto cut = laboratory_appearance::clip(tri, {-1, 0, 0}, {0.5, 0, 0});
    ASSERT_EQ(cut.size(), 4u);
    EXPECT_EQ(cut[0], (ClipVertex{0, 0, 1, 1, 0, 0}));
    EXPECT_EQ(cut[1], (ClipVertex{0.5, 0, 1, 0.5, 0.5, 0}));
    EXPECT_EQ(cut[2], (ClipVertex{0.5, 0.5, 1, 0, 0.5, 0.5}));
    EXPECT_EQ(cut[3], (ClipVertex{0, 1, 1, 0, 0, 1}));
}

// --- the portal view

struct Sites {
    LaboratorySite site;
    // The portal centres work out at (213, 2.8, -168) in the laboratory and (280, 3.8, -153) in
    // the zoo. Both are 1.8 m above their site's y, which is why the tests subtract 1.8 to stand
    // something on the ground.
    Sites() {
        site.lab = {205, 1, -175};
        site.zoo = {280, 2, -170};
        site.lab_portal = add(site.lab, {8, 1.8, 7});
        site.zoo_portal = add(site.zoo, {0, 1.8, 17});
    }
    // A wall in the zoo 5 m beyond its portal, facing it: what the laboratory
    // portal shows, turned round.
    void zoo_wall(float r, float g, float b) {
        const Vec3 o = site.zoo_portal;
        // The wall is 12 m square and centred on the portal at z = -148, wide enough to cover the
        // whole opening. It is two triangles, written as seven floats per vertex, a stride that
        // the budget test relies on when it shortens the array.
        const double x0 = o.x - 6, x1 = o.x + 6, y0 = o.y - 6, y1 = o.y + 6, z = o.z + 5;
        for (Vec3 p : {Vec3{x0, y0, z}, Vec3{x1, y0, z}, Vec3{x1, y1, z}, Vec3{x0, y0, z}, Vec3{x1, y1, z}, Vec3{x0, y1, z}})
            site.zoo_vertices.insert(site.zoo_vertices.end(), {float(p.x), float(p.y), float(p.z), r, g, b, 0});
    }
};

// The eye stands back metres from the portal along +z, and yaw and pitch of 0 look along -z
// straight at it. Anything in extra goes in before the closing brace, so it has to begin with a
// comma.
std::string looking_at_lab_portal(const LaboratorySite &s, double back, const std::string &extra = "") {
    return R"({"laboratory_portals":true,"yaw":0,"pitch":0,"position":)" + point(add(s.lab_portal, {0, 0, back})) + extra + "}";
}

// A triangle holds three clip positions of x, y, z, w in floats 0 to 11 and three colours of four
// floats in 12 to 23. With this view w is the distance ahead of the eye.
float clip_w(const ClipTriangle &t, int i) { return t[4 * i + 3]; }

TEST(PortalView, ShowsTheDiscThenTheFarSiteDimmedJustInFront) {
    Sites s;
    s.zoo_wall(0.5f, 0.6f, 0.7f);
    auto out = laboratory_appearance::portal_view(s.site, {0, 0, 0}, parse(looking_at_lab_portal(s.site, 3)), {});
    ASSERT_TRUE(out) << out.error();
    // Without more than the 32 disc triangles the second loop would have nothing to look at and
    // would pass without testing the far site.
    ASSERT_GT(out->size(), 32u);
    for (std::size_t t = 0; t < 32; ++t) {
        const ClipTriangle &tri = (*out)[t];
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(tri[12 + 4 * i], 0.32f);
            EXPECT_EQ(tri[12 + 4 * i + 2], 0.59f);
            EXPECT_EQ(tri[12 + 4 * i + 3], 1.0f);
            EXPECT_NEAR(clip_w(tri, i), 3, 1e-5) << "the disc lies in the portal plane";
        }
    }
    for (std::size_t t = 32; t < out->size(); ++t) {
        const ClipTriangle &tri = (*out)[t];
        for (int i = 0; i < 3; ++i) {
            // The product is formed in double and narrowed once, and the comparison is exact, so
            // the expected value is built the same way: 0.5 becomes 0.41.
            EXPECT_EQ(tri[12 + 4 * i], float(0.5f * 0.82));
            EXPECT_EQ(tri[12 + 4 * i + 1], float(0.6f * 0.82));
            // 8 m away, pulled to 3 × (1 − 0.02 / (8/50 + 1)) in front of the eye.
            EXPECT_LT(clip_w(tri, i), 3.0f);
            EXPECT_GT(clip_w(tri, i), 2.94f);
            // Inside the ring: |x| and |y| within the ring's 1.68 m at 3 m.
            EXPECT_LE(std::fabs(tri[4 * i] / clip_w(tri, i)), 1.68 / 3 * 1.4281480067421146 * 0.75 + 1e-4);
        }
    }
}

TEST(PortalView, DrawDistanceAndPlaneDistance) {
    Sites s;
    s.zoo_wall(0.5f, 0.6f, 0.7f);
    struct Case {
        double back;
        bool drawn;
    };
    // Both limits are inclusive: 28 m and 0.08 m still draw, and a millimetre outside either does
    // not. A negative distance puts the eye behind the portal. An undrawn portal is an empty list
    // and not an error.
    for (Case c : {Case{28, true}, Case{28.001, false}, Case{0.08, true}, Case{0.079, false}, Case{-0.07, false}}) {
        auto out = laboratory_appearance::portal_view(s.site, {0, 0, 0}, parse(looking_at_lab_portal(s.site, c.back)), {});
        ASSERT_TRUE(out);
        EXPECT_EQ(!out->empty(), c.drawn) << c.back;
    }
    // Without "laboratory_portals" nothing is read, not even the eye.
    for (const char *view : {R"({"yaw":0,"pitch":0})", R"({"laboratory_portals":false,"position":[0,0,0]})"}) {
        auto out = laboratory_appearance::portal_view(s.site, {0, 0, 0}, parse(view), {});
        ASSERT_TRUE(out);
        EXPECT_TRUE(out->empty());
    }
}

// A laboratory entity standing in the zoo near its portal shows through the
// laboratory portal; the creature shaded as its own hook would shade it.
TEST(PortalView, GathersLaboratoryEntitiesNearTheFarPortal) {
    Sites s;
    // The large origin tells world coordinates from local ones: the eye and the entities are sent
    // with it added, while the sites and portals are stored without it.
    const Vec3 origin{1000, 6371000, -500};
    const Vec3 o = s.site.zoo_portal;
    const std::vector<float> mesh = {-0.2f, 0.5f, 0, 0.9f, 0.9f, 0.9f, 0.2f, 0.5f, 0, 0.9f, 0.9f, 0.9f, 0, 0.8f, 0, 0.9f, 0.9f, 0.9f};
    EntityMeshes entities{{5, mesh}, {6, mesh}};
    auto instance = [&](int id, Vec3 local, bool creature, bool lab = true) {
        return std::string(R"({"entity":)") + std::to_string(id) + R"(,"laboratory":)" + (lab ? "true" : "false") +
               R"(,"bramblesnoot":)" + (creature ? "true" : "false") + R"(,"yaw":0.3,"gait":1,"origin":)" +
               point(add(origin, local)) + "}";
    };
    // The eye is 3 m back and 1 m below the portal's centre, 0.8 m above the laboratory floor. The
    // small mesh spans 0.5 to 0.8 m above the zoo floor, so it is seen whole through the opening.
    auto view_with = [&](const std::string &instances) {
        return parse(R"({"laboratory_portals":true,"yaw":0,"pitch":0,"position":)" +
                     point(add(origin, add(s.site.lab_portal, {0, -1, 3}))) + R"(,"instances":[)" + instances + "]}");
    };
    const Vec3 spot = add(o, {0.1, -1.8, 3});  // 3 m into the zoo beyond its portal
    auto count = [&](const std::string &instances) {
        auto out = laboratory_appearance::portal_view(s.site, origin, view_with(instances), entities);
        EXPECT_TRUE(out) << out.error();
        return out ? out->size() : 0;
    };
    const std::size_t discs = count("");
    // The triangle lies fully inside the opening, so clipping leaves it as exactly one.
    EXPECT_EQ(count(instance(5, spot, false)), discs + 1);
    EXPECT_EQ(count(instance(5, spot, false, false)), discs) << "not of the laboratory scene";
    EXPECT_EQ(count(instance(7, spot, false)), discs) << "no mesh for that id";

    // The creature's colours are its shading's, undimmed.
    auto view = view_with(instance(6, spot, true));
    auto out = laboratory_appearance::portal_view(s.site, origin, view, entities);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), discs + 1);
    std::vector<float> shaded = mesh;
    // The expected colours come from shading a copy with the same instance and the view as it was
    // sent. The two layouts differ, so colour i starts at 12 + 4i in the clip triangle and at 6i +
    // 3 in the mesh.
    ASSERT_TRUE(laboratory_appearance::shade_mouse(shaded, parse(instance(6, spot, true)), view));
    const ClipTriangle &t = out->back();
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(t[12 + 4 * i + c], shaded[6 * i + 3 + c]) << i << c;

    auto bad = view_with(R"({"entity":5,"laboratory":true,"origin":[1,2]})");
    auto failed = laboratory_appearance::portal_view(s.site, origin, bad, entities);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().rfind("audio vector: ", 0), 0u);
}

TEST(PortalView, TheGatheringBoxIsFortyMetres) {
    // Entities beyond the box are skipped before their origin is used: one
    // 41 m off with a mesh that would fill the view adds nothing.
    Sites s;
    const Vec3 o = s.site.zoo_portal;
    // A triangle that, placed at 39 or 41 m in x, turns round to fill the
    // cone: its corners are relative to the entity's origin.
    auto filled = [&](double dx) {
        // The corners subtract dx, so the triangle ends up at the same place in the zoo for 39 and
        // for 41. Only the entity's origin differs, and so only the box can explain a different
        // count.
        std::vector<float> m = {float(-dx - 20), -20, 5, 1, 0, 0, float(-dx + 20), -20, 5, 1, 0, 0, float(-dx), 20, 5, 1, 0, 0};
        EntityMeshes e{{9, m}};
        std::string view = R"({"laboratory_portals":true,"yaw":0,"pitch":0,"position":)" + point(add(s.site.lab_portal, {0, 0, 3})) +
                           R"(,"instances":[{"entity":9,"laboratory":true,"origin":)" + point(add(o, {dx, 0, 0})) + "}]}";
        auto out = laboratory_appearance::portal_view(s.site, {0, 0, 0}, parse(view), e);
        EXPECT_TRUE(out);
        return out ? out->size() : 0;
    };
    EXPECT_GT(filled(39), 32u);
    EXPECT_EQ(filled(41), 32u);
}

TEST(PortalView, StopsPastTheTriangleBudget) {
    Sites s;
    const Vec3 o = s.site.zoo_portal;
    // 24,000 small triangles well inside the cone, 5 m beyond the zoo portal.
    for (int i = 0; i < 24000; ++i) {
        // The grid has 100 columns and 240 rows and covers about 0.5 by 0.48 m, so no triangle is
        // cut or dropped and each one counts once.
        const float x = float(o.x + (i % 100) * 0.005 - 0.25), y = float(o.y + (i / 100) * 0.002 - 0.24), z = float(o.z + 5);
        for (Vec3 p : {Vec3{x, y, z}, Vec3{x + 0.004, y, z}, Vec3{x, y + 0.0015, z}})
            s.site.zoo_vertices.insert(s.site.zoo_vertices.end(), {float(p.x), float(p.y), float(p.z), 1, 1, 1, 0});
    }
    auto out = laboratory_appearance::portal_view(s.site, {0, 0, 0}, parse(looking_at_lab_portal(s.site, 3)), {});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "laboratory portal geometry budget exceeded");
    // The disc counts towards the budget as well: 23,968 triangles of three seven-float vertices
    // plus 32 make exactly 24,000, whereas the full grid made 24,032.
    s.site.zoo_vertices.resize((24000 - 32) * 3 * 7);
    out = laboratory_appearance::portal_view(s.site, {0, 0, 0}, parse(looking_at_lab_portal(s.site, 3)), {});
    ASSERT_TRUE(out) << "exactly 24,000 is within the budget";
    EXPECT_EQ(out->size(), 24000u);
}

TEST(PortalView, HookChecksTheWorldThenEntitiesThenOrigin) {
    Mod mod;
    const char *input = R"({"entities":{},"origin":[0,0,0],"view":{"laboratory_portals":true,"position":[0,0,0],"yaw":0,"pitch":0}})";
    auto r = dispatch(mod, "Vandrels.PortalView", parse(input));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Vandrels laboratory is not configured");
    auto venue = std::make_shared<Venue>();
    mod.world = venue;
    r = dispatch(mod, "Vandrels.PortalView", parse(input));
    EXPECT_EQ(r.error(), "Vandrels laboratory is not configured") << "a world without the laboratory";
    Sites s;
    // The mod and the test share one venue, so a laboratory added here is seen by the next
    // dispatch.
    venue->laboratory = std::make_shared<LaboratorySite>(s.site);
    struct Case {
        const char *input, *error;
    };
    // The first case has both bad entities and a bad origin and reports the entities. The fourth
    // has good entities and fails on the origin before its missing view matters, and the last gets
    // as far as the eye position.
    const Case cases[] = {
        {R"({"entities":[],"origin":[1]})", "invalid type"},
        {R"({"entities":{"x":[]},"origin":[0,0,0]})", "expected an entity id"},
        {R"({"entities":{"5":[[1,2,3]]},"origin":[0,0,0]})", "invalid length"},
        {R"({"entities":{"5":[]},"origin":[1]})", "audio vector: "},
        {R"({"entities":{},"origin":[0,0,0],"view":{"laboratory_portals":true}})", "audio vector: "},
    };
    for (const Case &c : cases) {
        auto failed = dispatch(mod, "Vandrels.PortalView", parse(c.input));
        ASSERT_FALSE(failed) << c.input;
        EXPECT_NE(failed.error().find(c.error), std::string::npos) << c.input << ": " << failed.error();
    }
    auto ok = dispatch(mod, "Vandrels.PortalView",
                       parse(std::string(R"({"entities":{"5":[]},"origin":[0,0,0],"view":)") + looking_at_lab_portal(s.site, 3) + "}"));
    ASSERT_TRUE(ok) << ok.error();
    auto out = parse(ok->view());
    ASSERT_EQ(out.as_array()->size(), 32u);
    EXPECT_EQ(out.at(0).as_array()->size(), 24u);

    // "5" and "05" name the same entity: it keeps one mesh, not the two run
    // together.
    const std::string spot = point(add(s.site.zoo_portal, {0.1, -1.8, 3}));
    const std::string tri = "[[-0.2,0.5,0,0.9,0.1,0.1],[0.2,0.5,0,0.9,0.1,0.1],[0,0.8,0,0.9,0.1,0.1]]";
    ok = dispatch(mod, "Vandrels.PortalView",
                  parse(R"({"entities":{"5":)" + tri + R"(,"05":)" + tri + R"(},"origin":[0,0,0],"view":)" +
                        looking_at_lab_portal(s.site, 3, R"(,"instances":[{"entity":5,"laboratory":true,"origin":)" + spot + "}]") +
                        "}"));
    ASSERT_TRUE(ok) << ok.error();
    // The count is the disc's 32 plus one; two meshes joined under one id would give 34.
    EXPECT_EQ(parse(ok->view()).as_array()->size(), 33u);
}

}  // namespace
}  // namespace vandrels
