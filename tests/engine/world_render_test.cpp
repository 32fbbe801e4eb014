/*
 * Draws tiny scenes in software and judges single pixels by rough colour, so that camera geometry,
 * clipping, lighting and depth are checked without stored pictures. The helpers fill a world's
 * flat vertex list, a camera and small options go to the renderer, and the image comes back as
 * three bytes per pixel. Two further tests take the PNG encoder's output apart chunk by chunk and
 * check which shots a named view offers for the features a world has.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <cstring>
#include <string>

#include "png.h"
#include "raster.h"
#include "views.h"

namespace standin {
namespace {

// Seven floats make a vertex: position, colour, then the material code. Triangles are read as
// three vertices in a row, so the order of calls matters.
void vertex(World &w, Vec3d p, float r, float g, float b, float code) {
    w.vertices.insert(w.vertices.end(), {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z), r,
                                         g, b, code});
}

// A square quad of two triangles with corners a, b, c, d in order.
void quad(World &w, Vec3d a, Vec3d b, Vec3d c, Vec3d d, float r, float g, float bl, float code = 0) {
    // Both triangles start at a and share the diagonal a to c. The corners must therefore go round
    // the outline; in a crossed order the triangles would overlap and leave part of the square
    // open.
    for (Vec3d p : {a, b, c, a, c, d}) vertex(w, p, r, g, bl, code);
}

// A supersample of 1 keeps edges from being averaged over finer samples, so a pixel near one shows
// a single surface's colour.
RenderOptions small(int w = 64, int h = 64) {
    RenderOptions o;
    o.width = w;
    o.height = h;
    o.supersample = 1;
    return o;
}

// The margin of 40 leaves room for shading, which changes the brightness of the vertex colour but
// leaves red well ahead.
bool reddish(const std::uint8_t *p) { return p[0] > p[1] + 40 && p[0] > p[2] + 40; }
bool sky(const std::uint8_t *p) { return p[2] > p[0] && p[2] > 150; }

TEST(WorldRender, QuadInFrontOfTheCameraAndSkyElsewhere) {
    World w;
    quad(w, {-1, -1, 5}, {1, -1, 5}, {1, 1, 5}, {-1, 1, 5}, 0.9f, 0.1f, 0.1f);
    Image img = render(w, Camera::perspective({0, 0, 0}, 0, 0, 60, 100), small());
    ASSERT_EQ(img.width, 64);
    ASSERT_EQ(img.height, 64);
    // Half-width 1 at 5 m under a 60° field: about 11 pixels either side of the centre.
    for (auto [x, y] : {std::pair{32, 32}, {24, 24}, {40, 40}, {24, 40}}) EXPECT_TRUE(reddish(img.at(x, y))) << x << "," << y;
    // Inside points are at most 8 pixels from the centre on either axis, while 16 and 48 are 16
    // pixels away, beyond the 11 that the square covers.
    for (auto [x, y] : {std::pair{2, 2}, {32, 4}, {60, 32}, {32, 60}, {16, 32}, {48, 32}})
        EXPECT_TRUE(sky(img.at(x, y))) << x << "," << y;
}

// Corners behind the eye have negative depth, and dividing by it would throw them to the opposite
// side of the picture. The floor must be cut at the near plane first, or it could cover the sky or
// vanish from the bottom rows.
TEST(WorldRender, FloorThroughTheNearPlaneIsClippedNotFlipped) {
    World w;
    // A floor running from behind the eye to far ahead of it.
    quad(w, {-50, -1, -20}, {-50, -1, 60}, {50, -1, 60}, {50, -1, -20}, 0.9f, 0.1f, 0.1f);
    Image img = render(w, Camera::perspective({0, 0, 0}, 0, -10, 60, 200), small());
    for (int x : {4, 32, 60}) EXPECT_TRUE(reddish(img.at(x, 62))) << "floor at the bottom, column " << x;
    for (int x : {4, 32, 60}) EXPECT_TRUE(sky(img.at(x, 2))) << "sky at the top, column " << x;
}

TEST(WorldRender, TopDownShowsNorthUpAndEastOnTheLeft) {
    World w;
    // A red square at +x, a green one at +z.
    quad(w, {30, 0, -10}, {50, 0, -10}, {50, 0, 10}, {30, 0, 10}, 0.9f, 0.1f, 0.1f);
    quad(w, {-10, 0, 30}, {10, 0, 30}, {10, 0, 50}, {-10, 0, 50}, 0.1f, 0.9f, 0.1f);
    // The view spans 100 m over 64 pixels, 0.64 pixels a metre, with +x to the left and +z up. The
    // red square's centre at x = 40 lands in column (50 - 40) * 0.64 = 6, and the green one in row
    // 6 by the same sum.
    Image img = render(w, Camera::top_down(-50, 50, -50, 50), small());
    EXPECT_TRUE(reddish(img.at(6, 32)));
    const std::uint8_t *g = img.at(32, 6);
    EXPECT_GT(g[1], g[0] + 40);
    // This is the red square's mirrored place, which would be red if east were drawn on the right.
    EXPECT_FALSE(reddish(img.at(58, 32)));
}

TEST(WorldRender, EmissiveCodesIgnoreTheSun) {
    // Renders a grey square with the given code and sun and returns its centre's red value. Grey
    // of one half leaves room for the result to go both up and down.
    auto centre = [](float code, Vec3d sun) {
        World w;
        quad(w, {-1, -1, 5}, {1, -1, 5}, {1, 1, 5}, {-1, 1, 5}, 0.5f, 0.5f, 0.5f, code);
        RenderOptions o = small(16, 16);
        o.sun = sun;
        Image img = render(w, Camera::perspective({0, 0, 0}, 0, 0, 60, 100), o);
        return static_cast<int>(img.at(8, 8)[0]);
    };
    // The first sun lies along the square's normal, the second at right angles to it, so ordinary
    // surfaces must differ clearly between the two.
    const Vec3d facing{0, 0, -1}, grazing{1, 0, 0};
    for (float lit : {0.0f, 71.0f, 102.0f}) EXPECT_GT(centre(lit, facing), centre(lit, grazing) + 40) << lit;
    for (float glow : {70.0f, 72.0f}) {
        // Exact equality is meant: a glowing surface takes nothing from the sun's direction. It
        // must also outshine an ordinary one that the sun only grazes.
        EXPECT_EQ(centre(glow, facing), centre(glow, grazing)) << glow;
        EXPECT_GT(centre(glow, grazing), centre(0, grazing)) << glow;
    }
    EXPECT_GT(centre(72, facing), centre(70, facing));
}

// PNG stores its numbers with the highest byte first. Widening before the shift matters, since a
// byte of 128 or more shifted by 24 doesn't fit a signed int.
std::uint32_t be32(const std::uint8_t *p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

TEST(WorldPng, ChecksumsAndChunks) {
    const std::string digits = "123456789", wiki = "Wikipedia";
    EXPECT_EQ(crc32({reinterpret_cast<const std::uint8_t *>(digits.data()), digits.size()}), 0xCBF43926u);
    EXPECT_EQ(adler32({reinterpret_cast<const std::uint8_t *>(wiki.data()), wiki.size()}), 0x11E60398u);
    // Sums reduced across the 5552-byte blocks stay exact.
    std::vector<std::uint8_t> ones(100000, 0xFF);
    // The reference reduces after each byte, so it can't overflow. The 100,000 bytes make 18 full
    // blocks and 64 bytes more, and 0xFF makes the sums grow fastest.
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t x : ones) a = (a + x) % 65521, b = (b + a) % 65521;
    EXPECT_EQ(adler32(ones), (b << 16) | a);

    Image img{3, 2, {}};
    // Steps of 37 wrap at 256 but give 18 different bytes, so a swapped or shifted channel shows.
    for (int i = 0; i < 18; ++i) img.rgb.push_back(static_cast<std::uint8_t>(i * 37));
    std::vector<std::uint8_t> png = encode_png(img);
    const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(std::memcmp(png.data(), sig, 8), 0);
    std::vector<std::string> types;
    std::size_t at = 8;
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum: 12 bytes besides
    // the data. The walk starts after the 8-byte signature.
    while (at + 12 <= png.size()) {
        std::uint32_t len = be32(&png[at]);
        ASSERT_LE(at + 12 + len, png.size());
        types.emplace_back(reinterpret_cast<const char *>(&png[at + 4]), 4);
        // The checksum covers the type and the data but not the length, hence len + 4 bytes from
        // at + 4.
        EXPECT_EQ(crc32({&png[at + 4], len + 4}), be32(&png[at + 8 + len])) << types.back();
        // The data starts at at + 8 with a 2-byte zlib header, so at + 10 is the first deflate
        // block's header. Its bits 1 and 2 are zero for a stored block, the one kind that can be
        // unpacked here by copying.
        if (types.back() == "IDAT" && (png[at + 10] & 6) == 0) {
            // Stored deflate blocks: undo the row filters and compare pixels.
            std::vector<std::uint8_t> raw;
            // The last 4 bytes of the data are the Adler checksum and belong to no block.
            std::size_t p = at + 10, end = at + 8 + len - 4;
            for (bool last = false; !last && p + 5 <= end;) {
                last = png[p] & 1;
                // A stored block has a header byte, its length and the length's complement, 5
                // bytes in all. This length has its low byte first, unlike the chunk's.
                std::size_t n = png[p + 1] | (png[p + 2] << 8);
                raw.insert(raw.end(), &png[p + 5], &png[p + 5] + n);
                p += 5 + n;
            }
            // Each of the two rows is one filter byte followed by 3 * 3 colour bytes.
            ASSERT_EQ(raw.size(), 2u * (1 + 9));
            std::vector<std::uint8_t> pixels;
            for (int y = 0; y < 2; ++y)
                for (int i = 0; i < 9; ++i) {
                    std::uint8_t v = raw[y * 10 + 1 + i];
                    // Filter 2 stores the difference from the byte above, modulo 256. In this
                    // image that is 9 * 37 = 333, or 77: the second row's second byte is 77 + 37 =
                    // 114.
                    if (raw[y * 10] == 2) v = static_cast<std::uint8_t>(v + pixels[(y - 1) * 9 + i]);
                    pixels.push_back(v);
                }
            EXPECT_EQ(pixels, img.rgb);
        }
        if (types.back() == "IHDR") {
            EXPECT_EQ(be32(&png[at + 8]), 3u);
            EXPECT_EQ(be32(&png[at + 12]), 2u);
        }
        at += 12 + len;
    }
    // The walk must end exactly at the end of the data, with nothing after the last chunk.
    EXPECT_EQ(at, png.size());
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
}

// A known name whose feature is absent is no error: it gives no shots and a note saying so. An
// unknown name fails, and case counts. The map needs no feature, so an empty world still gives one
// shot.
TEST(WorldViews, MissingFeaturesAreSkippedWithANote) {
    World w;
    for (std::string_view name : {"walkway", "laboratory", "zoo", "monastery", "horizon", "street", "waterpark"}) {
        auto v = view(w, name);
        ASSERT_TRUE(v) << name;
        EXPECT_TRUE(v->shots.empty()) << name;
        EXPECT_FALSE(v->note.empty()) << name;
    }
    auto map = view(w, "map");
    ASSERT_TRUE(map);
    ASSERT_EQ(map->shots.size(), 1u);
    EXPECT_FALSE(view(w, "Map"));

    w.laboratory = LaboratorySite{};
    w.laboratory->lab = {205, 3, -175};
    w.laboratory->lab_portal = w.laboratory->lab + Vec3d{8, 1.8, 7};
    auto lab = view(w, "laboratory");
    ASSERT_TRUE(lab);
    ASSERT_EQ(lab->shots.size(), 1u);
    // The eye is set from the lab's corner, not from the portal: (205, 3, -175) plus (-3, 1.6, 3).
    // The camera's yaw is in degrees, atan2 of the way in x over the way in z.
    const Camera &c = lab->shots[0].camera;
    EXPECT_NEAR(c.eye.x, 202, 1e-9);
    EXPECT_NEAR(c.eye.y, 4.6, 1e-9);
    EXPECT_NEAR(c.eye.z, -172, 1e-9);
    // Looking at the portal, 11 m east and 4 m north of the eye and a little higher.
    EXPECT_NEAR(c.yaw, std::atan2(11.0, 4.0) * 180 / std::numbers::pi, 1e-9);
    EXPECT_GT(c.pitch, 0);
}

TEST(WorldRender, EntityMeshesAndClipTrianglesAreDepthTestedWithTheWorld) {
    // A red wall 5 m ahead of the engine's camera, which looks along −z at yaw 0.
    World w;
    quad(w, {-3, -3, -5}, {3, -3, -5}, {3, 3, -5}, {-3, 3, -5}, 0.9f, 0.1f, 0.1f);
    const Camera cam = Camera::from_view({0, 0, 0}, 0, 0);
    // A green unlit triangle about the view axis at distance d, as an entity mesh...
    auto mesh = [](double d) {
        // Mesh vertices are six floats, position and colour, relative to the instance's own
        // position, so d moves the triangle without changing its size.
        MeshInstance m{{0, 0, -d}, {-1, -1, 0, 0.1f, 0.9f, 0.1f, 1, -1, 0, 0.1f, 0.9f, 0.1f, 0, 1, 0, 0.1f, 0.9f, 0.1f}, false};
        return m;
    };
    // ...and a blue clip-space triangle whose w is its view depth.
    auto clip = [](float wd) {
        // x and y are multiplied by w because the later division by w takes it out again. The
        // triangle so keeps its place on screen at any depth, and depth alone decides what is
        // seen. Three positions come first, then three colours.
        std::vector<float> t{-0.5f * wd, -0.5f * wd, 0, wd, 0.5f * wd, -0.5f * wd, 0, wd, 0, 0.5f * wd, 0, wd};
        for (int k = 0; k < 3; ++k) t.insert(t.end(), {0.1f, 0.1f, 0.9f, 1});
        return t;
    };
    auto centre = [&](const Extras &e) {
        Image img = render(w, cam, small(), e);
        const std::uint8_t *p = img.at(32, 34);
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    EXPECT_TRUE(reddish(render(w, cam, small()).at(32, 34))) << "the wall alone";
    auto green = centre(Extras{{mesh(3)}, {}});
    EXPECT_GT(green[1], green[0] + 100) << "the mesh in front of the wall, in its own colour";
    // The wall without extras serves as reference, so a hidden triangle must leave the pixel
    // exactly as it was, not merely red.
    const auto wall = centre(Extras{});
    EXPECT_EQ(centre(Extras{{mesh(8)}, {}}), wall) << "the mesh behind the wall is hidden";
    auto blue = centre(Extras{{}, clip(2)});
    EXPECT_GT(blue[2], blue[0] + 100) << "the clip triangle in front of the wall";
    EXPECT_EQ(centre(Extras{{}, clip(8)}), wall) << "the clip triangle behind the wall is hidden";
    auto front = centre(Extras{{mesh(3)}, clip(2)});
    EXPECT_GT(front[2], front[1] + 100) << "the nearer of the two wins";
}

}  // namespace
}  // namespace standin
