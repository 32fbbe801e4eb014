// The townsfolk through the module file: the world built on the authored
// park, the visitors made in the stand-in engine, walking, talking and closed.
#include <gtest/gtest.h>

#include <set>

#include "json/reader.h"
#include "session.h"
#include "support.h"

namespace blackbox {
namespace {

using vandrels::json::JsonValue;

constexpr std::string_view ORIGIN = "[0,6371000.5,0]";

// The input is pasted in as raw JSON, so callers pass finished JSON text, such as null for the
// hooks that need no input.
std::string system_input(std::string_view input) {
    return R"({"context":{"origin":)" + std::string(ORIGIN) + R"(,"output":"saves"},"input":)" + std::string(input) +
           "}";
}

std::string step_input(double dt, const std::string &position, bool talk) {
    return system_input(R"({"dt":)" + number(dt) + R"(,"forward":[1,0,0],"position":)" + position +
                        R"(,"talk":)" + (talk ? "true" : "false") + "}");
}

// EXPECT does not stop the test, so a text that fails to parse comes back as an empty JsonValue
// instead of being dereferenced.
JsonValue parsed(const standin::Outcome &out) {
    EXPECT_EQ(out.status, 0) << out.text.substr(0, 200);
    auto doc = vandrels::json::parse(out.text);
    EXPECT_TRUE(doc) << out.text.substr(0, 200);
    return doc ? *doc : JsonValue();
}

TEST(NpcSystem, VisitorsLiveInTheEngineUntilClosed) {
    auto opened = standin::Session::open(utf8_path(VANDRELS_PACKAGE_DIR), VANDRELS_PACKAGE_DIR, standin::flat());
    ASSERT_TRUE(opened) << opened.error();
    standin::Session &session = *opened;
    standin::Engine &engine = session.engine();

    // Before any world there is nobody to meet.
    EXPECT_EQ(session.call("NpcSystem.Step", step_input(0.1, "[0,0,0]", false)).text,
              R"({"capacity":3,"caption":null,"instances":[],"visitors":[]})");

    // The build uses the same ORIGIN text that system_input puts in each context, so positions in
    // both refer to one frame.
    const std::string world = R"({"origin":)" + std::string(ORIGIN) +
                              R"(,"outside":1.5,"seed":{"acoustic_triangles":[],"ramps":[],"solids":[],"vertices":[]}})";
    ASSERT_EQ(session.call("Vandrels.BuildWorld", world).status, 0);

    JsonValue snap;
    // Four steps of 0.25 advance the visitors by 1 in total, and the last snapshot is the one
    // examined.
    for (int i = 0; i < 4; ++i) snap = parsed(session.call("NpcSystem.Step", step_input(0.25, "[0,0,0]", false)));
    ASSERT_EQ(snap["instances"].as_array()->size(), 3u);
    const char *names[] = {"Nori", "Pip", "Jun"};
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(*snap["visitors"].at(i)["name"].as_string(), names[i]);

    // Every instance is an engine entity drawn as a ball, each made inside an
    // audicle of its own, which runs.
    const std::vector<standin::Entity> entities = engine.entities();
    // The loop below pairs instance i with entity i, so the count has to be right before either is
    // indexed, and their order has to match.
    ASSERT_EQ(entities.size(), 3u);
    std::set<std::uint64_t> audicles;
    for (std::size_t i = 0; i < 3; ++i) {
        const JsonValue &instance = snap["instances"].at(i);
        EXPECT_EQ(instance["entity"].as_u64(), entities[i].id);
        EXPECT_TRUE(instance["npc"].is_true());
        EXPECT_EQ(*entities[i].description["kind"].as_string(), "visual");
        EXPECT_EQ(entities[i].description["vertices"].as_array()->size(), 672u);
        ASSERT_TRUE(entities[i].audicle);
        // A set drops repeated ids, so a size of 3 afterwards proves that no two visitors share an
        // audicle. The ids are also kept for the check after closing, when the entities are gone.
        audicles.insert(*entities[i].audicle);
        EXPECT_EQ(engine.audicle_state(*entities[i].audicle), standin::AudicleState::Running);
    }
    EXPECT_EQ(audicles.size(), 3u);

    // Two metres behind Nori, facing her: a press shows her first line.
    const JsonValue &nori = snap["visitors"].at(0)["position"];
    // The step input looks along +x, so standing at her x minus 2 puts Nori straight ahead. The
    // position is turned into text before snap is overwritten.
    const std::string behind = "[" + number(*nori.at(0).as_f64() - 2) + "," + number(*nori.at(1).as_f64()) + "," +
                               number(*nori.at(2).as_f64()) + "]";
    // A dt of 0 lets no time pass, so she is still where the previous snapshot placed her when the
    // talk press arrives.
    snap = parsed(session.call("NpcSystem.Step", step_input(0, behind, true)));
    EXPECT_EQ(*snap["caption"].as_string(),
              "NPC | Nori: One more lap! I like the quiet end of this pool. \u00B7 T talk again");
    // Two snapshots in a row must match to the byte: reading the state may not advance it.
    EXPECT_EQ(session.call("NpcSystem.Snapshot", system_input("null")).text,
              session.call("NpcSystem.Snapshot", system_input("null")).text);

    // Closing has to undo everything the steps made: the entities are removed, each audicle is
    // cancelled, and the snapshot returns to the text seen before any world was built, with its
    // capacity still 3.
    auto closed = session.call("NpcSystem.Close", system_input("null"));
    EXPECT_EQ(closed.status, 0);
    EXPECT_EQ(closed.text, "null");
    EXPECT_TRUE(engine.entities().empty());
    for (std::uint64_t id : audicles) EXPECT_EQ(engine.audicle_state(id), standin::AudicleState::Cancelled);
    EXPECT_EQ(session.call("NpcSystem.Snapshot", system_input("null")).text,
              R"({"capacity":3,"caption":null,"instances":[],"visitors":[]})");
    EXPECT_TRUE(engine.buffers().clean());
}

}  // namespace
}  // namespace blackbox
