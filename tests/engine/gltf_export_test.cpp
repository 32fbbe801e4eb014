// The glTF export read back with tinygltf's loader: what a person browsing
// the file finds (names, places, materials), the geometry as the stand-in
// draws it, the crab's walk as morph targets, and a failed write that leaves
// nothing behind.
#include <gtest/gtest.h>

#include <tiny_gltf.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "gltf_export.h"
#include "raster.h"
#include "world_build.h"

namespace standin {
namespace {

namespace fs = std::filesystem;

// Three vertex records of seven numbers.
void triangle(std::vector<float> &v, std::initializer_list<std::array<float, 3>> corners, std::array<float, 3> rgb,
              float code) {
    // Each corner appends its position, then the triangle's colour and code, so one call adds 21
    // floats and the flat colour is repeated at all three corners.
    for (const auto &p : corners) v.insert(v.end(), {p[0], p[1], p[2], rgb[0], rgb[1], rgb[2], code});
}

// A world with one of everything: a plain quad (two triangles sharing an
// edge), a triangle without area, a stair, a lamp of each emissive code, the
// two sites, one pool and one city far out.
World small_world() {
    World w;
    // Places given in planet coordinates come out theatre-local by subtracting this. The odd,
    // unequal offsets of 10, 5 and -20 make a missed subtraction or a wrong sign show up on each
    // axis.
    w.origin = {10, PLANET_RADIUS + 5, -20};
    triangle(w.vertices, {{0, 0, 0}, {4, 0, 0}, {4, 0, 4}}, {0.5f, 0.5f, 0.5f}, 0);
    triangle(w.vertices, {{0, 0, 0}, {4, 0, 4}, {0, 0, 4}}, {0.5f, 0.5f, 0.5f}, 0);
    // The corners lie on one line, so the edges' cross product is zero and there is no normal to
    // compute.
    triangle(w.vertices, {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}, {0.5f, 0.5f, 0.5f}, 0);
    triangle(w.vertices, {{0, 0, 8}, {1, 0, 8}, {0, 1, 8}}, {0.6f, 0.6f, 0.6f}, 102);
    triangle(w.vertices, {{0, 3, 0}, {1, 3, 0}, {0, 3, 1}}, {1.0f, 0.8f, 0.2f}, 70);
    triangle(w.vertices, {{0, 4, 0}, {1, 4, 0}, {0, 4, 1}}, {0.4f, 0.1f, 0.0f}, 72);
    LaboratorySite site;
    triangle(site.lab_vertices, {{200, 0, -170}, {201, 0, -170}, {200, 0, -169}}, {0.3f, 0.3f, 0.3f}, 0);
    triangle(site.zoo_vertices, {{280, 0, -170}, {281, 0, -170}, {280, 1, -170}}, {0.2f, 0.6f, 0.2f}, 0);
    site.lab = {205, 0, -175};
    site.zoo = {280, 0, -170};
    w.laboratory = site;
    Park park;
    park.pools.push_back({{-4, 11, -20}, {6, 13.5, -12}});
    w.park = park;
    City city;
    // The centre is in planet coordinates while the triangle below is relative to it. That keeps
    // the mesh numbers small, with the 24 km carried by the node's translation.
    city.center = {24000, PLANET_RADIUS - 40, -125};
    triangle(city.vertices, {{-5, 0, 0}, {5, 0, 0}, {0, 30, 0}}, {0.8f, 0.8f, 0.8f}, 71);
    w.cities.push_back(city);
    return w;
}

// A two-frame creature: frame 1 lifts the first corner by 1 m.
Creature walker() {
    Creature c;
    c.name = "walker";
    c.source = "test";
    // Six numbers a vertex here, not the world's seven: the position, then three that stay 1, 0, 0
    // at every corner.
    c.vertices = {0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0};
    c.frames = {c.vertices, c.vertices};
    // Index 1 is the y of the first corner. Frames hold whole vertex arrays, not differences, so
    // the export has to subtract the base to get a morph target.
    c.frames[1][1] = 1;
    c.place = {1, 2, 3};
    c.yaw = 90;
    c.lit = false;
    return c;
}

// Parses the bytes as a binary glTF. The check is an EXPECT because gtest's ASSERT macros return
// void and cannot be used in a function with a result; after a failure the caller still gets
// whatever was parsed.
tinygltf::Model load(const std::string &bytes) {
    tinygltf::TinyGLTF loader;
    tinygltf::Model m;
    std::string err, warn;
    EXPECT_TRUE(loader.LoadBinaryFromMemory(&m, &err, &warn, reinterpret_cast<const unsigned char *>(bytes.data()),
                                            static_cast<unsigned>(bytes.size())))
        << err;
    return m;
}

// Finds the first node of that name, or null. The pointer leads into `m`, so the model must
// outlive it.
const tinygltf::Node *node(const tinygltf::Model &m, const std::string &name) {
    for (const auto &n : m.nodes)
        if (n.name == name) return &n;
    return nullptr;
}

// Copies an accessor out as a flat list, `width` floats per element. It expects float components
// packed without gaps in buffer 0, since neither the component type nor a byte stride is
// consulted.
std::vector<float> floats(const tinygltf::Model &m, int accessor) {
    const auto &a = m.accessors.at(static_cast<std::size_t>(accessor));
    const int width = tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(a.type));
    std::vector<float> out(a.count * static_cast<std::size_t>(width), 0.0f);
    // In glTF an accessor without a buffer view stands for all zeros, which is what `out` already
    // holds. A morph target that moves nothing may be stored this way.
    if (a.bufferView < 0) return out;
    const auto &v = m.bufferViews.at(static_cast<std::size_t>(a.bufferView));
    std::memcpy(out.data(), m.buffers[0].data.data() + v.byteOffset + a.byteOffset, out.size() * sizeof(float));
    return out;
}

float linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

TEST(GltfExport, NamesPlacesAndMaterialsAreWhatTheDocumentSays) {
    const World w = small_world();
    const Creature c = walker();
    auto bytes = gltf_binary(w, std::span(&c, 1), ExportInfo{"hills", "9.9.9"});
    ASSERT_TRUE(bytes) << bytes.error();
    const tinygltf::Model m = load(*bytes);

    EXPECT_EQ(m.asset.extras.Get("terrain").Get<std::string>(), "hills");
    EXPECT_EQ(m.asset.extras.Get("module_version").Get<std::string>(), "9.9.9");
    EXPECT_DOUBLE_EQ(m.asset.extras.Get("theatre_origin").Get(1).GetNumberAsDouble(), PLANET_RADIUS + 5);

    std::vector<std::string> venue;
    for (int i : node(m, "venue")->children) venue.push_back(m.nodes[static_cast<std::size_t>(i)].name);
    // The whole list is compared, so an added, lost or reordered child of the venue fails here.
    EXPECT_EQ(venue, (std::vector<std::string>{"venue_lights", "venue_stairs", "venue_surfaces", "laboratory", "zoo",
                                               "pool_water"}));
    // The city's mesh stays near its centre; the node carries it out there.
    const tinygltf::Node *city = node(m, "city_0");
    ASSERT_NE(city, nullptr);
    // Centre minus origin, giving 23990, -45, -105; PLANET_RADIUS cancels in y.
    EXPECT_EQ(city->translation, (std::vector<double>{24000 - 10, -45, -125 + 20}));
    const tinygltf::Node *walker_node = node(m, "walker");
    ASSERT_NE(walker_node, nullptr);
    EXPECT_EQ(walker_node->translation, (std::vector<double>{1, 2, 3}));
    // glTF stores quaternions as x, y, z, w, so index 1 is y. A yaw of 90 degrees gives sin 45°,
    // the root of one half.
    EXPECT_NEAR(walker_node->rotation[1], std::sqrt(0.5), 1e-12);

    std::map<std::string, const tinygltf::Material *> mats;
    for (const auto &mat : m.materials) mats[mat.name] = &mat;
    for (const char *name : {"surface", "stair_stone", "city_surface", "pool_water", "creature_unlit"})
        EXPECT_TRUE(mats.count(name)) << name;
    // Each emissive code glows in the colour the stand-in draws it.
    for (auto [name, code, rgb] : {std::tuple{"glow_70_ffcc33", 70.0f, std::array<float, 3>{1.0f, 0.8f, 0.2f}},
                                   std::tuple{"glow_72_661a00", 72.0f, std::array<float, 3>{0.4f, 0.1f, 0.0f}}}) {
        // The name carries the code and the colour as hex bytes: 0.8 × 255 = 204 is cc, and 0.2 ×
        // 255 = 51 is 33. The assertion must come before `mats[name]`, which would insert a null
        // pointer for a missing name.
        ASSERT_TRUE(mats.count(name)) << name;
        const auto glow = emissive_colour(code, rgb);
        // glTF limits emissive factors to 1, so a brighter glow is capped first and then made
        // linear.
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(mats[name]->emissiveFactor[static_cast<std::size_t>(k)], linear(std::min(glow[k], 1.0f)), 1e-6);
        // A black base reflects no diffuse light, leaving the emission to set the colour.
        EXPECT_EQ(mats[name]->pbrMetallicRoughness.baseColorFactor, (std::vector<double>{0, 0, 0, 1}));
    }
    EXPECT_EQ(mats["pool_water"]->alphaMode, "BLEND");
    EXPECT_TRUE(mats["creature_unlit"]->extensions.count("KHR_materials_unlit"));
}

TEST(GltfExport, RepeatedCornersAreSharedAndTrianglesWithoutAreaLeftOut) {
    World w;
    // Three different channel values, so swapped channels would show in the colour check below.
    triangle(w.vertices, {{0, 0, 0}, {4, 0, 0}, {4, 0, 4}}, {0.5f, 0.25f, 1.0f}, 0);
    triangle(w.vertices, {{0, 0, 0}, {4, 0, 4}, {0, 0, 4}}, {0.5f, 0.25f, 1.0f}, 0);
    triangle(w.vertices, {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}, {0.5f, 0.5f, 0.5f}, 0);
    ExportStats stats;
    auto bytes = gltf_binary(w, {}, ExportInfo{}, &stats);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(stats.bytes, bytes->size());
    const tinygltf::Model m = load(*bytes);
    const auto &prim = m.meshes.at(static_cast<std::size_t>(node(m, "venue_surfaces")->mesh)).primitives.at(0);
    // Two triangles of three indices; the one without area would have made it 9.
    EXPECT_EQ(m.accessors[static_cast<std::size_t>(prim.indices)].count, 6u);
    const auto &pos = m.accessors[static_cast<std::size_t>(prim.attributes.at("POSITION"))];
    // Six corners, of which (0, 0, 0) and (4, 0, 4) each occur twice, leave four. The dropped
    // triangle's corners would also have raised the maximum y from 0 to 3.
    EXPECT_EQ(pos.count, 4u);
    EXPECT_EQ(pos.minValues, (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(pos.maxValues, (std::vector<double>{4, 0, 4}));
    // Face normals, whichever way the corners turn; colours made linear.
    for (std::size_t i = 0; i < 4; ++i) {
        const auto n = floats(m, prim.attributes.at("NORMAL"));
        // Both triangles' corner order gives a normal of -y by the cross product, so the sign is
        // left out of the check.
        EXPECT_FLOAT_EQ(std::fabs(n[3 * i + 1]), 1.0f);
        const auto c = floats(m, prim.attributes.at("COLOR_0"));
        EXPECT_FLOAT_EQ(c[3 * i], linear(0.5f));
        EXPECT_FLOAT_EQ(c[3 * i + 1], linear(0.25f));
        EXPECT_FLOAT_EQ(c[3 * i + 2], 1.0f);
    }
}

TEST(GltfExport, FramesBecomeMorphTargetsThatOneLoopPlaysInItsOwnTime) {
    Creature c = walker();
    // Two frames over 2 s put the keys one second apart, with a third key at 2 s for the return to
    // frame 0.
    c.loop_seconds = 2;
    auto bytes = gltf_binary(World{}, std::span(&c, 1), ExportInfo{});
    ASSERT_TRUE(bytes) << bytes.error();
    const tinygltf::Model m = load(*bytes);
    const auto &prim = m.meshes.at(static_cast<std::size_t>(node(m, "walker")->mesh)).primitives.at(0);
    ASSERT_EQ(prim.targets.size(), 2u);
    // Targets hold offsets from the base mesh, three per vertex. Frame 0 equals the base, so its
    // nine numbers are zero.
    EXPECT_EQ(floats(m, prim.targets[0].at("POSITION")), std::vector<float>(9, 0.0f));
    EXPECT_EQ(floats(m, prim.targets[1].at("POSITION")), (std::vector<float>{0, 1, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(m.animations.size(), 1u);
    const auto &s = m.animations[0].samplers.at(0);
    EXPECT_EQ(s.interpolation, "LINEAR");
    EXPECT_EQ(floats(m, s.input), (std::vector<float>{0, 1, 2}));
    // Frame 0, frame 1, and back to frame 0 to close the loop.
    EXPECT_EQ(floats(m, s.output), (std::vector<float>{1, 0, 0, 1, 1, 0}));
    EXPECT_EQ(m.animations[0].channels.at(0).target_path, "weights");
}

TEST(GltfExport, AFailedWriteLeavesNothingBehind) {
    const fs::path dir = fs::path(::testing::TempDir()) / "gltf_export_write";
    // Clears what an interrupted earlier run may have left, which would upset the exact listing at
    // the end.
    fs::remove_all(dir);
    // A folder in the file's place, with something in it to keep.
    fs::create_directories(dir / "taken.glb");
    std::ofstream(dir / "taken.glb" / "keep") << "kept";
    const World w = small_world();
    // Two ways to fail: the parent folder does not exist, or a folder already has the target's
    // name. The error must name the path in both.
    for (const fs::path &target : {dir / "missing" / "venue.glb", dir / "taken.glb"}) {
        auto r = export_gltf(target, w, {}, ExportInfo{});
        ASSERT_FALSE(r) << target;
        EXPECT_NE(r.error().find(target.string()), std::string::npos) << r.error();
    }
    // Past the export's own checks, a rename that fails takes its pending
    // file away too.
    EXPECT_FALSE(write_file(dir / "taken.glb", "bytes"));
    auto ok = export_gltf(dir / "venue.glb", w, {}, ExportInfo{});
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(fs::file_size(dir / "venue.glb"), ok->bytes);
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before comparing. The exact
    // list also shows that no pending file stayed and that `missing` was not created.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"taken.glb", "venue.glb"}));
    fs::remove_all(dir);
}

TEST(GltfExport, TheModuleGivesEveryCreatureItsMesh) {
    auto s = Session::open(fs::u8path(VANDRELS_PACKAGE_DIR));
    ASSERT_TRUE(s) << s.error();
    World w = small_world();
    // Each chamber is a centre and its half-sizes. The second lies deeper, its floor at -29.5 - 4
    // = -33.5, so picking the first chamber by position in the list would fail the place checks.
    w.caves = CaveProfile{{}, {{{18, -6.5, -263}, {9, 4.5, 8}}, {{30, -29.5, -285}, {6, 4, 6}}}};
    auto creatures = gather_creatures(*s, fs::u8path(VANDRELS_PACKAGE_DIR), w);
    ASSERT_TRUE(creatures) << creatures.error();
    std::map<std::string, const Creature *> by;
    for (const Creature &c : *creatures) by[c.name] = &c;
    // The map merges equal names, so this counts distinct creatures.
    ASSERT_EQ(by.size(), 3u);
    EXPECT_EQ(by["npc"]->vertices.size(), 672u * 6);
    EXPECT_EQ(by["bramblesnoot"]->vertices.size(), 10836u * 6);
    const Creature &crab = *by["silver_spider_crab"];
    ASSERT_EQ(crab.frames.size(), 16u);
    EXPECT_EQ(crab.vertices.size(), 11316u * 6);
    // Frame 8 is halfway through the 16.
    EXPECT_NE(crab.frames[0], crab.frames[8]);  // the legs move
    // On the floor of the deeper chamber, theatre-local.
    EXPECT_NEAR(crab.place.x, 30 - 10, 1e-9);
    // The chamber's y is measured from PLANET_RADIUS, so just the origin's extra 5 m comes off:
    // -38.5.
    EXPECT_NEAR(crab.place.y, -29.5 - 4 - 5, 1e-6);
    EXPECT_NEAR(crab.place.z, -285 + 20, 1e-9);
    auto version = module_version(*s);
    ASSERT_TRUE(version) << version.error();
    EXPECT_FALSE(version->empty());
}

}  // namespace
}  // namespace standin
