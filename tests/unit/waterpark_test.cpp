/*
 * Follows the waterpark from choosing its site to its place in a finished scene. The tests write a
 * small JSON asset to a temporary directory, have Park::install check it and shift it by an
 * offset, then let add_waterpark store the park and join it to the town with ramps. Heights come
 * from the fake host, whose terrain function each test can replace, so code that asks for ground
 * runs inside host.run. The last tests drive the same steps through stage and build, where the
 * order of input checks matters.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "fake_host.h"
#include "json/reader.h"
#include "json/writer.h"
#include "terrain.h"
#include "world/asset.h"
#include "world/build.h"
#include "world/waterpark.h"

namespace vandrels {
namespace {

using testing::FakeHost;
using testing::TempDir;

// The terrain functions below get a unit direction and multiply it by this radius to get x and z
// back in world units near the top of the planet.
constexpr double R = PLANET_RADIUS;

// A small valid park; each case edits one member.
json::Object minimal_park() {
    // Holds just enough to pass: two rides, two pools and four river reaches. The second collision
    // triangle repeats a corner on purpose, so that dropping it can be tested.
    auto doc = json::parse(R"({
      "schema_version": 1,
      "vertices": [[0,0,0,1,1,1,0],[1,0,0,1,1,1,0],[0,0,1,1,1,1,0]],
      "collision": [[0,0,0, 1,0,0, 0,0,1], [0,0,0, 0,0,0, 1,1,1], [0,0,0, 0,0,1, 1,0,0]],
      "rides": [{"points": [[0,10,0],[0,0,5]]}, {"points": [[1,10,0],[1,0,5],[2,0,6]]}],
      "pools": [{"min": [0,-2,0], "max": [10,-0.1,10]}, {"min": [20,-1,0], "max": [25,-0.1,5]}],
      "water_features": [{"start": [0,0,0], "end": [0,3,0], "width": 0.2}],
      "lazy_river": [[[0,-1,0],[40,-0.1,6]], [[34,-1,0],[40,-0.1,40]], [[0,-1,34],[40,-0.1,40]], [[0,-1,0],[6,-0.1,40]]]
    })");
    return *doc->as_object();
}

std::string text(const json::Object &o) { return json::to_string(json::JsonValue(o)); }

// Owns a temporary asset directory for one test. Until put is called there is no asset in it,
// which is how the missing file case is made.
struct ParkSite {
    TempDir dir;
    std::filesystem::path assets() const { return dir.path; }
    void put(const std::string &asset_text) const { dir.write(waterpark::ASSET, asset_text); }
};

// With the default zero offset the installed coordinates equal those in the asset, so rule tests
// can ignore placement.
Result<Park> install(const ParkSite &site, Venue &venue, Vec3 offset = {0, 0, 0}) {
    return Park::install(site.assets(), venue, offset);
}

TEST(Waterpark, PlacementOnAFlatPlanet) {
    FakeHost host;
    EXPECT_EQ(host.run([] { return waterpark::site_offset({0, R, 0}); }), (Vec3{0, 14, -235}));
    // The number of host calls is pinned too, so a change in how many ground points are sampled
    // fails here even if the result stays the same.
    EXPECT_EQ(host.calls.size(), 289u);
    // Calls pile up across runs; without clearing, the next count would include these 289.
    host.calls.clear();
    EXPECT_EQ(host.run([] { return waterpark::theatre_origin(); }), (Vec3{0, R + 0.5, 0}));
    EXPECT_EQ(host.calls.size(), 198u);
}

TEST(Waterpark, PlacementFollowsTheHighestGround) {
    FakeHost host;
    // A hill under (30, −250): the offset sits 14 m above its top.
    host.terrain = [](const Vec3 &d) {
        double x = d.x * R, z = d.z * R;
        // The hill is less than a metre wide on each side, so it counts only if the search samples
        // a point that close to (30, -250).
        if (std::abs(x - 30) < 1 && std::abs(z + 250) < 1) return 9.0;
        return 1.0;
    };
    Vec3 s = host.run([] { return waterpark::site_offset({0, R, 0}); });
    Vec3 d = direction({30, R, -250});
    // The curve of the planet puts this point's world y a little below its 9 of height, hence the
    // factor d.y. The order of operations matters because the doubles are compared exactly.
    EXPECT_EQ(s.y, ((R + 9.0) * d.y - R) + 14);
    // A planet far below the origin still never puts the park under 14.
    host.terrain = [](const Vec3 &) { return -500.0; };
    EXPECT_EQ(host.run([] { return waterpark::site_offset({0, R, 0}); }).y, 14);
}

TEST(Waterpark, InstallsTheMinimalPark) {
    ParkSite site;
    site.put(text(minimal_park()));
    Venue venue;
    // Three different offsets per axis make a swapped axis show up in the sums below.
    auto park = install(site, venue, {1, 2, 3});
    ASSERT_TRUE(park) << park.error();
    // The triangle with two equal corners is dropped from both lists; the
    // others keep their order and move by the offset.
    ASSERT_EQ(park->collision.size(), 18u);
    EXPECT_EQ(park->collision[0], 1.0);
    // Second kept triangle, z of its second corner: 1 in the asset plus the offset 3. The dropped
    // triangle sat between the two, so this also proves that the list closed up.
    EXPECT_EQ(park->collision[9 + 5], 4.0);
    EXPECT_EQ(venue.acoustic_triangles, park->collision);
    EXPECT_EQ(venue.vertex_count(), 3u);
    EXPECT_EQ(venue.vertices[7], 2.0f);  // second vertex x: 1 + 1
    EXPECT_EQ(park->pools[1].min, (Vec3{21, 1, 3}));
    EXPECT_EQ(park->rides[1].back(), (Vec3{3, 2, 9}));
    // A width is a size, not a position, so the offset must leave it alone.
    EXPECT_EQ(park->features[0].width, 0.2);
    EXPECT_EQ(park->river[3].end, (Vec3{7, 1.9, 43}));
    EXPECT_FALSE(venue.park) << "install leaves storing to the district";
}

TEST(Waterpark, EveryRuleAndItsMessage) {
    using Edit = std::function<void(json::Object &)>;
    // Replaces one member with parsed JSON text, so a case can give it a wrong type as easily as a
    // wrong value.
    auto set = [](const char *key, const char *value) {
        return Edit([=](json::Object &o) { o.set(key, *json::parse(value)); });
    };
    // Builds n equal jets. The width is pasted in as raw JSON, so "\"1\"" yields a string and "1"
    // a number.
    auto jets = [](int n, const char *width) {
        return Edit([=](json::Object &o) {
            json::Array a;
            for (int i = 0; i < n; ++i)
                a.push_back(*json::parse(std::string(R"({"start":[0,0,0],"end":[0,1,0],"width":)") + width + "}"));
            o.set("water_features", a);
        });
    };
    struct Case {
        const char *name;
        Edit edit;
        std::string error;  // empty: installs
    };
    // Limits are tested on both sides: 256 jets and a width of 0.02 install, 257 and 0.019 do not.
    // The version must be the integer 1, as 1.0 is refused. 1e39 is a valid double but lies above
    // the float maximum of about 3.4e38. The flat pool has y equal in min and max, so bounds must
    // differ on every axis.
    const Case cases[] = {
        {"version 1.0", set("schema_version", "1.0"), "unsupported waterpark asset"},
        {"version text", set("schema_version", "\"1\""), "unsupported waterpark asset"},
        {"version missing", [](json::Object &o) { o.erase("schema_version"); }, "unsupported waterpark asset"},
        {"empty mesh", set("vertices", "[]"), ""},
        {"mesh not a multiple of 3", set("vertices", "[[0,0,0,1,1,1,0]]"), "invalid waterpark mesh"},
        {"mesh beyond float range", set("vertices", "[[1e39,0,0,1,1,1,0],[0,0,0,1,1,1,0],[0,0,0,1,1,1,0]]"), "invalid waterpark mesh"},
        {"mesh record too short", set("vertices", "[[0,0,0,1,1,1]]"), "invalid length 6"},
        {"collision record short", set("collision", "[[0,0,0]]"), "invalid length 3"},
        {"one ride", set("rides", R"([{"points":[[0,0,0],[1,1,1]]}])"), "bounded park rides required"},
        {"ride with equal points", set("rides", R"([{"points":[[0,0,0],[0,0,0]]},{"points":[[0,0,0],[1,1,1]]}])"), "invalid ride path"},
        {"ride of one point", set("rides", R"([{"points":[[0,0,0]]},{"points":[[0,0,0],[1,1,1]]}])"), "invalid ride path"},
        {"one pool", set("pools", R"([{"min":[0,0,0],"max":[1,1,1]}])"), "bounded park pools required"},
        {"flat pool", set("pools", R"([{"min":[0,0,0],"max":[1,0,1]},{"min":[0,0,0],"max":[1,1,1]}])"), "invalid pool bounds"},
        {"pool without max", set("pools", R"([{"min":[0,0,0]},{"min":[0,0,0],"max":[1,1,1]}])"), "audio vector: "},
        {"jets missing", [](json::Object &o) { o.erase("water_features"); }, "water features required"},
        {"no jets", jets(0, "1"), ""},
        {"256 jets", jets(256, "1"), ""},
        {"257 jets", jets(257, "1"), "water feature budget"},
        {"jet width 0.02", jets(1, "0.02"), ""},
        {"jet width 0.019", jets(1, "0.019"), "invalid jet width"},
        {"jet width 1.01", jets(1, "1.01"), "invalid jet width"},
        {"jet width text", jets(1, "\"1\""), "invalid jet width"},
        {"three reaches", set("lazy_river", R"([[[0,0,0],[1,1,1]],[[0,0,0],[1,1,1]],[[0,0,0],[1,1,1]]])"), "four lazy river reaches required"},
        {"reach of one point", set("lazy_river", R"([[[0,0,0]],[[0,0,0],[1,1,1]],[[0,0,0],[1,1,1]],[[0,0,0],[1,1,1]]])"), "audio vector: "},
        {"reversed reach", set("lazy_river", R"([[[1,1,1],[0,0,0]],[[0,0,0],[1,1,1]],[[0,0,0],[1,1,1]],[[0,0,0],[1,1,1]]])"), "invalid river reach"},
    };
    for (const Case &c : cases) {
        // Each case starts from a fresh park, directory and venue, so an edit or a partly filled
        // venue can't leak into the next one.
        json::Object doc = minimal_park();
        c.edit(doc);
        ParkSite site;
        site.put(text(doc));
        Venue venue;
        auto park = install(site, venue);
        if (c.error.empty()) {
            EXPECT_TRUE(park) << c.name << ": " << park.error();
        } else {
            ASSERT_FALSE(park) << c.name;
            // Just the start is compared, because some messages go on with details from the JSON
            // reader.
            EXPECT_TRUE(park.error().starts_with(c.error)) << c.name << ": " << park.error();
        }
    }
}

TEST(Waterpark, ReaderMessages) {
    ParkSite site;
    Venue venue;
    // No asset has been written yet, so this is the failure to read the file.
    auto missing = install(site, venue);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("waterpark asset: ")) << missing.error();
    EXPECT_EQ(missing.error().find("Procedures"), std::string::npos);

    site.put("");
    auto empty = install(site, venue);
    ASSERT_FALSE(empty);
    // An empty file can be read but not parsed, and the message must keep the parser's position.
    EXPECT_NE(empty.error().find("line 1 column"), std::string::npos) << empty.error();

    // One byte over the limit. Spaces alone are not valid JSON, so getting the budget message
    // instead of a parse error shows that size is checked first.
    site.put(std::string(asset::MAX_ASSET_BYTES + 1, ' '));
    auto big = install(site, venue);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), "waterpark asset exceeds budget");
}

// The walkway joins the park's entrance to the town in 32 steps of three
// ramps, ends exact, middles lifted over the ground.
TEST(Waterpark, Walkway) {
    ParkSite site;
    site.put(text(minimal_park()));
    FakeHost host;
    const Vec3 origin{0, R, 0};
    // Builds a new venue on each call and uses whatever terrain the host has at that moment, so
    // the same walk can be compared over different ground.
    auto walk = [&](double outside) {
        Venue venue;
        auto ok = host.run([&] { return add_waterpark(venue, site.assets(), {0, 14, -235}, outside, origin); });
        EXPECT_TRUE(ok) << ok.error();
        return venue;
    };
    Venue flat = walk(2);
    // 32 steps of three ramps. Within a step the indices are 3k, 3k + 1 and 3k + 2, which is why
    // the first step is 0 to 2 and the last ends at 95.
    ASSERT_EQ(flat.ramps.size(), 96u);
    EXPECT_EQ(flat.ramps[0].z0, -192);
    EXPECT_EQ(flat.ramps[0].y0, 14);
    EXPECT_EQ(flat.ramps[95].z1, -94);
    EXPECT_EQ(flat.ramps[95].y1, 2);
    // The walkway runs from z = -192 to -94, and 98 / 32 is 3.0625.
    EXPECT_EQ(flat.ramps[0].z1 - flat.ramps[0].z0, 3.0625);
    EXPECT_EQ(flat.ramps[1].x0, -3.8);
    EXPECT_EQ(flat.ramps[2].x1, 3.8);
    ASSERT_TRUE(flat.park);
    // The park mesh brings 3 vertices and each ramp 30.
    EXPECT_EQ(flat.vertex_count(), 3u + 96 * 30);

    // A ridge under the middle of the walkway lifts the inner samples to
    // 0.25 above it; the town end stays at "outside".
    host.terrain = [](const Vec3 &d) { return std::abs(d.z * R + 140) < 20 ? 30.0 : 0.0; };
    Venue ridge = walk(2);
    // Sample 16 of 32 lies at z = -143, inside the ridge from -160 to -120. It is the far end of
    // step 15, so its height is y1 of ramp 15 * 3.
    double z = -192 + (-94 + 192) * (16 / 32.0);
    double g = (30.0 + R) * direction({0, R, z}).y - R + 0.25;
    EXPECT_EQ(ridge.ramps[15 * 3].y1, g);
    // The town end keeps its given height of 2, however high the ground in between.
    EXPECT_EQ(ridge.ramps[95].y1, 2);

    Venue twice = walk(2);
    // The directory does not exist, so this message can appear only if the installed park is
    // noticed before the asset is read.
    auto again = host.run([&] { return add_waterpark(twice, "/nonexistent", {0, 14, -235}, 2, origin); });
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "waterpark already installed");
}

TEST(Waterpark, OverBudget) {
    ParkSite site;
    site.put(text(minimal_park()));
    FakeHost host;
    Venue venue;
    // The park adds 3 vertices and the walkway 96 * 30. The fill leaves room for all but 3 of
    // them, so the total ends exactly one triangle over the limit.
    venue.vertices.assign((MAX_TRIANGLES * 3 - 3 - 96 * 30 + 3) * VERTEX_FLOATS, 0.0f);
    auto r = host.run([&] { return add_waterpark(venue, site.assets(), {0, 14, -235}, 2, {0, R, 0}); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "theatre and park exceed shared geometry budget: 262145");
    // The budget is checked after the park is stored, and a failure does not undo that: the caller
    // is left with a changed venue.
    EXPECT_TRUE(venue.park);
}

TEST(Stage, InputChecksAndTheWaterparkStage) {
    ParkSite site;
    site.put(text(minimal_park()));
    FakeHost host;
    // Runs inside the host because the waterpark stage asks for ground heights along the walkway.
    auto run = [&](const char *input) { return host.run([&] { return stage(site.assets(), *json::parse(input)); }); };
    const char *seed = R"("seed":{"solids":[],"ramps":[],"vertices":[],"acoustic_triangles":[]})";
    struct Case {
        std::string input, error;
    };
    // Each input repairs the fault of the one before, which fixes the order of checks: origin,
    // seed, type of the stage, its name, and last the offset that this stage needs.
    const Case cases[] = {
        {"{}", "audio vector: "},
        {R"({"origin":[0,6371000,0]})", "scene solids"},
        {std::string(R"({"origin":[0,6371000,0],"stage":5,)") + seed + "}", "scene stage"},
        {std::string(R"({"origin":[0,6371000,0],"stage":"Town",)") + seed + "}", "unknown Vandrels scene stage"},
        {std::string(R"({"origin":[0,6371000,0],"stage":"waterpark",)") + seed + "}", "audio vector: "},
    };
    for (const Case &c : cases) {
        auto r = run(c.input.c_str());
        ASSERT_FALSE(r) << c.input;
        EXPECT_TRUE(r.error().starts_with(c.error)) << c.input << ": " << r.error();
    }
    auto ok = run((std::string(R"({"origin":[0,6371000,0],"stage":"waterpark","offset":[0,14,-235],)") + seed + "}").c_str());
    ASSERT_TRUE(ok) << ok.error();
    // The answer is JSON text, so it is parsed again and looked at by member instead of being
    // compared whole.
    auto doc = json::parse(*ok);
    ASSERT_TRUE(doc);
    EXPECT_EQ(json::to_string((*doc)["result"]), "0.0");
    // Seed and asset hold no ramps of their own, so all 96 come from the walkway.
    EXPECT_EQ((*doc)["scene"]["ramps"].as_array()->size(), 96u);
    EXPECT_EQ((*doc)["scene"]["ramps"].at(95)["y"].at(1).as_f64(), 0.0) << "value defaults to 0";
    EXPECT_EQ((*doc)["scene"]["park"]["pools"].as_array()->size(), 2u);
}

TEST(Build, ChecksItsInputInOrder) {
    FakeHost host;
    // The directory does not exist, so no case here can depend on an asset.
    auto run = [&](const char *input) { return host.run([&] { return build("/nonexistent", *json::parse(input)); }); };
    // The outside height is present and origin is not, so the vector error shows that origin is
    // read first.
    auto a = run(R"({"outside":1})");
    ASSERT_FALSE(a);
    EXPECT_TRUE(a.error().starts_with("audio vector: "));
    auto b = run(R"({"origin":[0,1,0]})");
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error(), "outside height");
    // A height given as text fails with the same message as a missing one; it is not converted to
    // a number.
    auto c = run(R"({"origin":[0,1,0],"outside":"1"})");
    EXPECT_EQ(c.error(), "outside height");
    auto d = run(R"({"origin":[0,1,0],"outside":1})");
    // With origin and height good, the absent seed is next and fails at its first member.
    EXPECT_EQ(d.error(), "scene solids");
    EXPECT_TRUE(host.calls.empty()) << "no terrain is asked before the input is good";
}

}  // namespace
}  // namespace vandrels
