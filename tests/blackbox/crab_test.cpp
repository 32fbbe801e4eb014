// The crab through the module file: the model the build embedded in the
// library, posed by "Vandrels.AnimateSilverSpiderCrab", and the same bytes
// from the Linux and the Windows build.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "cave_field.h"
#include "json/reader.h"
#include "json/typed.h"
#include "support.h"

namespace {

using namespace blackbox;

// Must equal the vertex count of the embedded model, or the hook answers "crab topology mismatch".
// It is a multiple of three: 3772 triangles.
constexpr std::size_t VERTICES = 11316;

// `pose` is inserted as raw JSON. All vertex records are the same point at the origin, yet the
// test below demands heights of at least 0.025, so the posed shape has to come from the embedded
// model.
std::string animate_input(const std::string &pose, std::size_t vertices = VERTICES) {
    std::string list = "[";
    for (std::size_t i = 0; i < vertices; ++i) list += i ? ",[0,0,0,1,1,1]" : "[0,0,0,1,1,1]";
    return R"({"instance":{"crab_pose":)" + pose + R"(},"vertices":)" + list + "]}";
}

// Flattens the answer to six floats per vertex: position at 6k to 6k + 2, colour from 6k + 3. It
// uses EXPECT because the fatal ASSERT macros need a function returning void.
std::vector<float> records(const std::string &text) {
    std::vector<float> out;
    auto doc = vandrels::json::parse(text);
    EXPECT_TRUE(doc);
    EXPECT_TRUE(vandrels::json::read_f32_records(*doc, 6, out));
    return out;
}

std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    // FNV-1a takes the exclusive or first and multiplies second; swapping them gives another hash.
    // The unsigned loop variable keeps bytes above 0x7F from being sign-extended, and the product
    // wraps modulo 2^64 by design.
    for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ull;
    return h;
}

using Crab = ModuleTest;

TEST_F(Crab, AnimatesTheEmbeddedModel) {
    const auto posed = call("Vandrels.AnimateSilverSpiderCrab", animate_input(R"({"forward":[0,0,1],"up":[0,1,0]})"));
    ASSERT_EQ(posed.status, 0) << posed.text;
    const std::vector<float> v = records(posed.text);
    ASSERT_EQ(v.size(), VERTICES * 6);
    std::size_t red = 0;
    for (std::size_t k = 0; k < VERTICES; ++k) {
        EXPECT_TRUE(v[6 * k] >= -2.2f && v[6 * k] <= 2.2f);
        EXPECT_TRUE(v[6 * k + 1] >= 0.025f && v[6 * k + 1] <= 1.675f);
        EXPECT_TRUE(v[6 * k + 2] >= -1.12f && v[6 * k + 2] <= 2.54f);
        if (v[6 * k + 3] >= 0.8f && v[6 * k + 4] <= 0.5f) ++red;
    }
    // The hash that follows is taken over the answer's text, not the parsed floats, so a change in
    // number formatting or record order alters it too.
    EXPECT_GT(red, 0u) << "the eyes keep their red";
    // Every platform poses and lights the crab to the same bits (the figure
    // changes only when the model's generator does).
    EXPECT_EQ(fnv1a(posed.text), 0x16420e8ddfca9dd5ull) << std::hex << fnv1a(posed.text);

    // Twice the size is exactly twice the model's coordinates.
    const auto big = call("Vandrels.AnimateSilverSpiderCrab",
                          animate_input(R"({"forward":[0,0,1],"scale":2,"up":[0,1,0]})"));
    ASSERT_EQ(big.status, 0) << big.text;
    const std::vector<float> w = records(big.text);
    // Doubling is exact in binary floating point, so the comparison needs no tolerance. Colours
    // are left out, as only positions scale.
    for (std::size_t k = 0; k < VERTICES; ++k)
        for (int c = 0; c < 3; ++c) ASSERT_EQ(w[6 * k + c], 2 * v[6 * k + c]) << k;
}

TEST_F(Crab, RefusesAnotherTopologyAndAShallowPlayerGetsNoCrab) {
    const auto wrong = call("Vandrels.AnimateSilverSpiderCrab",
                            animate_input(R"({"forward":[0,0,1],"up":[0,1,0]})", VERTICES - 3));
    // Three vertices fewer is still a whole number of triangles, so the refusal comes from the
    // count itself.
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.text, "crab topology mismatch");
    // The player's y of 6370990 is 10 m below the radius of 6371000, far above the shell. That is
    // a normal, successful step with nothing to show.
    const auto shallow = call("SilverSpiderCrabSystem.Step",
                              R"({"context":{"origin":[0,0,0],"output":"/saves"},"input":{"dt":0.1,"position":[0,6370990,0]}})");
    EXPECT_EQ(shallow.status, 0) << shallow.text;
    EXPECT_EQ(shallow.text, R"({"instances":[],"locked":false})");
    expect_usable();
}

// A whole encounter against the stand-in engine in the realm's shell (open
// between altitudes -96 and -90, normals by central differences): the crab
// spawns, hunts, grabs, is shaken off, retreats, rests, and is taken away
// when the player climbs out.
TEST_F(Crab, LivesThroughAnEncounterWithTheEngine) {
    constexpr double R = 6371000.0;
    const standin::Vec3d shaft{44, -96, -343};
    auto field = [shaft](standin::Vec3d p) { return standin::realm_distance(p, 30, shaft); };
    engine.set_cave([field](const vandrels::json::JsonValue &, const standin::Vec3 &at) {
        const standin::Vec3d p = standin::to_d(at);
        const double e = 0.05;
        // The differences are not divided by 2e, because unit() discards the length and only the
        // direction counts.
        const standin::Vec3d n = standin::unit({field(p + standin::Vec3d{e, 0, 0}) - field(p - standin::Vec3d{e, 0, 0}),
                                                field(p + standin::Vec3d{0, e, 0}) - field(p - standin::Vec3d{0, e, 0}),
                                                field(p + standin::Vec3d{0, 0, e}) - field(p - standin::Vec3d{0, 0, e})});
        return standin::CaveSample{standin::to_v(n), field(p)};
    });
    auto step = [&](double altitude, double dt, const std::string &keys = "false,false,false,false") {
        // The position is sent in world coordinates: altitude -94.5 becomes y = 6370905.5. The
        // context's origin is passed beside it and not subtracted here.
        const std::string input = R"({"context":{"origin":[0,6370950,0],"output":"/saves"},"input":{"dt":)" +
                                  number(dt) + R"(,"forward":[0,0,1],"move":[)" + keys +
                                  R"(],"position":[0,)" + number(R + altitude) + R"(,0],"up":[0,1,0]}})";
        auto out = call("SilverSpiderCrabSystem.Step", input);
        EXPECT_EQ(out.status, 0) << out.text;
        return *vandrels::json::parse(out.text);
    };
    const double floor = -94.5;  // the player, 1.5 m above the shell's floor

    auto first = step(floor, 0.1);
    ASSERT_EQ(first["mode"], vandrels::json::JsonValue("Hunting")) << vandrels::json::to_string(first);
    const auto crab = *vandrels::json::parse(vandrels::json::to_string(first["position"]));
    // The player stands at x = z = 0, so this is the crab's horizontal distance from the player,
    // with height ignored.
    EXPECT_LT(std::hypot(*crab.at(0).as_f64(), *crab.at(2).as_f64()), 16.0);
    ASSERT_EQ(engine.entities().size(), 1u);
    EXPECT_EQ(engine.entities()[0].description["shader"], vandrels::json::JsonValue("material_surface"));

    vandrels::json::JsonValue now;
    // The grab has to come within 40 steps of 0.1 s, four simulated seconds.
    for (int i = 0; i < 40 && !now["locked"].is_true(); ++i) now = step(floor, 0.1);
    ASSERT_TRUE(now["locked"].is_true());
    EXPECT_EQ(now["caption"], vandrels::json::JsonValue("SILVER SPIDER CRAB — Mash W A S D to escape  0/24"));
    // Odd steps hold the first key and even steps the second, so every step presses a key that was
    // up in the step before. That makes 24 fresh presses, the number the caption asks for.
    for (int i = 1; i <= 24; ++i) now = step(floor, 0.1, i % 2 ? "true,false,false,false" : "false,true,false,false");
    EXPECT_EQ(now["caption"], vandrels::json::JsonValue("Escaped — the silver spider crab retreats"));
    EXPECT_EQ(now["mode"], vandrels::json::JsonValue("Retreating"));
    // Five simulated seconds, in which the retreat must end.
    for (int i = 0; i < 20; ++i) now = step(floor, 0.25);
    EXPECT_EQ(now["mode"], vandrels::json::JsonValue("Passive"));

    // Leaving the shell must give the same answer as never having met the crab, and take its
    // entity out of the engine.
    const auto out = step(-10, 0.1);
    EXPECT_EQ(vandrels::json::to_string(out), R"({"instances":[],"locked":false})");
    EXPECT_TRUE(engine.entities().empty());
    const auto audicles = engine.audicles();
    ASSERT_EQ(audicles.size(), 2u);
    EXPECT_EQ(audicles[0].state, standin::AudicleState::Cancelled) << "the crab's own";
    EXPECT_EQ(audicles[1].state, standin::AudicleState::Finished) << "the grab's sound";
    EXPECT_TRUE(engine.buffers().clean());
}

}  // namespace
