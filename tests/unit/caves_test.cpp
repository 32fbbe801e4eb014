/*
 * Runs cave_profile on a patch file and an engine profile and checks the merged result. The
 * patch's tunnels and chambers are moved to the park's offset and appended to the engine's own
 * lists, and a fixed shaft and its chamber come last. The failure cases show the order of the
 * checks: the patch file is read and judged before the profile.
 */
#include <gtest/gtest.h>

#include "fake_host.h"
#include "json/reader.h"
#include "json/writer.h"
#include "world/realm.h"
#include "terrain.h"
#include "world/caves.h"

namespace vandrels {
namespace {

using testing::FakeHost;
using testing::TempDir;

// Keeps the temporary folder and the fake host alive together for one run; the patch must be on
// disk before cave_profile is called, so run writes it first.
struct Caves {
    TempDir dir;
    FakeHost host;
    Result<json::JsonValue> run(const std::string &patch, const char *profile) {
        dir.write(CAVES_PATCH, patch);
        return host.run([&] { return cave_profile(dir.path, *json::parse(profile)); });
    }
};

TEST(CaveProfile, PlacesThePatchAndAddsTheShaft) {
    Caves c;
    // The three patch tunnels differ in their radius: a number, none, and a text.
    auto r = c.run(R"({"waterpark_excavation":{"tunnels":[{"start":[0,0,0],"end":[1,-5,2],"radius":3},)"
                   R"({"start":[0,0,0],"end":[1,1,1]},{"start":[0,0,0],"end":[1,1,1],"radius":"wide"}],)"
                   R"("chambers":[{"center":[0,0,0],"radii":[2,3,4]}]}})",
                   R"({"tunnels":[{"engine":true}],"chambers":[],"keep":7})");
    ASSERT_TRUE(r) << r.error();
    const double R = PLANET_RADIUS;
    // Flat planet: origin (0, R + 0.5, 0), offset (0, 14, −235).
    double y0 = std::sqrt(std::pow(R + 0.5 + 14, 2) + 235.0 * 235) - R;
    // The patch's zero point lands at the offset, with y as the height above the sphere: 0.5 + 14
    // plus the few millimetres by which the surface curves away over 235 m.
    EXPECT_EQ(json::to_string((*r)["chambers"].at(0)["center"]), json::to_string(to_json({0, y0, -235})));
    // The engine's tunnel stays first and unchanged, so the patch's three follow at 1 to 3 and the
    // shaft at 4.
    EXPECT_EQ(json::to_string((*r)["tunnels"].at(0)), R"({"engine":true})");
    EXPECT_EQ((*r)["tunnels"].at(1)["radius"].as_u64(), 3u);
    // The radius is not checked here: a missing one reads as null and a text passes through as it
    // is.
    EXPECT_TRUE((*r)["tunnels"].at(2)["radius"].is_null());
    EXPECT_EQ(*(*r)["tunnels"].at(3)["radius"].as_string(), "wide");
    EXPECT_EQ((*r)["keep"].as_u64(), 7u);

    ASSERT_TRUE(realm::center());
    EXPECT_EQ(json::to_string((*r)["tunnels"].at(4)),
              R"({"end":[44.0,-92.95,-343.0],"radius":2.6,"start":[44.0,)" + [&] {
                  // The start height comes to −70. The shaft's end shares x and z with the chamber
                  // below and lies 0.35 m under its centre, well inside the vertical radius of 3.
                  std::string s;
                  json::append_f64(s, 0.5 + 14 - 86 + 1.5);
                  return s;
              }() + R"(,-310.0]})");
    EXPECT_EQ(json::to_string((*r)["chambers"].at(1)), R"({"center":[44.0,-92.6,-343.0],"radii":[4.0,3.0,4.0]})");
}

TEST(CaveProfile, MessagesInOrder) {
    struct Case {
        const char *patch, *profile, *error;
    };
    // Several cases break more than one rule, so they fix which message wins. The second lacks
    // chambers in both patch and profile and reports the patch's; the third has a two-number start
    // and an empty profile and reports the vector. A profile of null or an array fails like one
    // without tunnels.
    const Case cases[] = {
        {"{}", "{}", "park tunnels"},
        {R"({"waterpark_excavation":{"tunnels":[]}})", R"({"tunnels":[]})", "park chambers"},
        {R"({"waterpark_excavation":{"tunnels":[{"start":[0,0],"end":[0,0,0]}],"chambers":[]}})", "{}", "audio vector: "},
        {R"({"waterpark_excavation":{"tunnels":[{"start":[0,0,0],"end":[0,0,0]}],"chambers":[]}})", "{}", "cave tunnels"},
        {R"({"waterpark_excavation":{"tunnels":[],"chambers":[]}})", "null", "cave tunnels"},
        {R"({"waterpark_excavation":{"tunnels":[],"chambers":[]}})", "[1]", "cave tunnels"},
        {R"({"waterpark_excavation":{"tunnels":[],"chambers":[]}})", R"({"tunnels":[]})", "cave chambers"},
        {"nope", "{}", "line 1 column"},
    };
    for (const Case &c : cases) {
        Caves caves;
        auto r = caves.run(c.patch, c.profile);
        ASSERT_FALSE(r) << c.patch << " / " << c.profile;
        EXPECT_NE(r.error().find(c.error), std::string::npos) << c.patch << " / " << c.profile << ": " << r.error();
    }
    TempDir empty;
    FakeHost host;
    // The null profile would fail too, but the missing file is reported first.
    auto missing = host.run([&] { return cave_profile(empty.path, json::JsonValue()); });
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("Procedures/caves.patch.json: "));
}

}  // namespace
}  // namespace vandrels
