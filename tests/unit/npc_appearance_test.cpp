#include <gtest/gtest.h>

#include <cmath>

#include "dispatch.h"
#include "json/reader.h"
#include "json/writer.h"
#include "render/npc_appearance.h"

namespace vandrels {
namespace {

using npc_appearance::Colour;

// One vertex record of the appearance value as six doubles.
std::array<double, 6> record(const json::JsonValue &spec, std::size_t i) {
    const json::JsonValue &r = spec["vertices"].at(i);
    std::array<double, 6> out{};
    for (std::size_t c = 0; c < 6; ++c) out[c] = *r.at(c).as_f64();
    return out;
}

// The ring's polar angle, height and shade worked out here step by step in
// 32-bit floats, as the engine's mesh was made.
struct Ring {
    float theta, y, shade;
};
Ring ring(int k) {
    float theta = static_cast<float>(k) * 3.1415927f;
    theta = theta * 0.125f;
    const float c = static_cast<float>(std::cos(static_cast<double>(theta)));
    float shade = c + 1.0f;
    shade = shade * 0.5f;
    shade = shade * 0.3f;
    shade = shade + 0.7f;
    return {theta, c * 0.48f, shade};
}

TEST(NpcAppearance, StartsWithTheTopBandsSecondTriangle) {
    const Colour colour{0.2f, 0.95f, 1.0f};
    const json::JsonValue spec = npc_appearance::spec(colour);
    EXPECT_EQ(*spec["kind"].as_string(), "visual");
    EXPECT_EQ(*spec["shader"].as_string(), "unlit_surface");
    ASSERT_EQ(spec["vertices"].as_array()->size(), 672u);

    // P(1, 0): azimuth 0, so cos φ = 1 and z = sin 0 × … = 0.
    const Ring r1 = ring(1);
    const float s1 = static_cast<float>(std::sin(static_cast<double>(r1.theta)));
    const auto first = record(spec, 0);
    EXPECT_EQ(first[0], static_cast<double>(s1 * 1.0f * 0.48f));
    EXPECT_EQ(first[1], static_cast<double>(r1.y));
    EXPECT_EQ(first[2], 0.0);
    EXPECT_EQ(first[3], static_cast<double>(0.2f * r1.shade));
    EXPECT_EQ(first[4], static_cast<double>(0.95f * r1.shade));
    EXPECT_EQ(first[5], static_cast<double>(1.0f * r1.shade));
    EXPECT_NEAR(first[0], 0.18369, 1e-5);
    EXPECT_NEAR(first[1], 0.44346, 1e-5);
    EXPECT_NEAR(r1.shade, 0.98858, 1e-5);

    // The triangle goes on to P(1, 1) and the pole P(0, 1).
    const float phi1 = 1.0f * 6.2831855f * 0.0625f;
    const auto second = record(spec, 1);
    EXPECT_EQ(second[0], static_cast<double>(s1 * static_cast<float>(std::cos(static_cast<double>(phi1))) * 0.48f));
    EXPECT_EQ(second[2], static_cast<double>(s1 * static_cast<float>(std::sin(static_cast<double>(phi1))) * 0.48f));
    const auto pole = record(spec, 2);
    EXPECT_EQ(pole[0], 0.0);
    EXPECT_EQ(pole[1], static_cast<double>(0.48f));
    EXPECT_EQ(pole[5], 1.0);
}

TEST(NpcAppearance, TheSeamMeridianKeepsItsOwnAngle) {
    // Meridian 16 at 2π in 32 bits is not exactly meridian 0: its sine is a
    // tiny non-zero number rather than 0.
    const json::JsonValue spec = npc_appearance::spec({1, 1, 1});
    const float phi16 = 16.0f * 6.2831855f * 0.0625f;
    const float s1 = static_cast<float>(std::sin(static_cast<double>(ring(1).theta)));
    // Band 0, segment 15: P(1, 15), P(1, 16), P(0, 16).
    const auto seam = record(spec, 15 * 3 + 1);
    EXPECT_EQ(seam[2], static_cast<double>(s1 * static_cast<float>(std::sin(static_cast<double>(phi16))) * 0.48f));
    EXPECT_NE(seam[2], 0.0);
}

TEST(NpcAppearance, ColoursRunFromTheTopShadeToTheBottomShade) {
    const json::JsonValue white = npc_appearance::spec({1, 1, 1});
    const json::JsonValue black = npc_appearance::spec({0, 0, 0});
    double top = 0, bottom = 2;
    for (std::size_t i = 0; i < 672; ++i) {
        const auto w = record(white, i), b = record(black, i);
        EXPECT_EQ(w[3], w[4]);
        EXPECT_EQ(w[4], w[5]);
        top = std::max(top, w[3]);
        bottom = std::min(bottom, w[3]);
        EXPECT_EQ(b[3], 0.0);
        EXPECT_EQ(b[4], 0.0);
        EXPECT_EQ(b[5], 0.0);
        // Geometry does not depend on the colour.
        for (int c = 0; c < 3; ++c) EXPECT_EQ(w[c], b[c]);
    }
    EXPECT_EQ(top, 1.0);
    EXPECT_EQ(bottom, static_cast<double>(0.7f));
    // The last triangle is band 7's first: P(7, 15), P(8, 15) at the bottom
    // pole, P(7, 16).
    EXPECT_EQ(record(white, 670)[1], static_cast<double>(ring(8).y));
    EXPECT_EQ(record(white, 670)[3], static_cast<double>(ring(8).shade));
}

TEST(NpcAppearance, TheHookAnswersTheSameValueEveryTime) {
    const json::JsonValue colour = *json::parse("[0.85,0.35,1]");
    auto once = npc_appearance::spec_hook(colour);
    auto again = npc_appearance::spec_hook(colour);
    ASSERT_TRUE(once) << once.error();
    ASSERT_TRUE(again);
    EXPECT_EQ(*once, *again);
    // The streamed text is the value the NPC system hands the engine.
    EXPECT_EQ(once->view(), json::to_string(npc_appearance::spec({0.85f, 0.35f, 1.0f})));
    EXPECT_TRUE(once->view().starts_with(R"({"kind":"visual","shader":"unlit_surface","vertices":[[)"));
}

TEST(NpcAppearance, TheHookReadsExactlyThreeNumbers) {
    Mod mod;
    struct Case {
        const char *input, *error;
    } cases[] = {
        {"[1,1]", "invalid length 2, expected an array of length 3"},
        {"[1,1,1,1]", "invalid length 4, expected an array of length 3"},
        {R"([1,"1",1])", "invalid type: string, expected a number"},
        {"[1,null,1]", "invalid type: null, expected a number"},
        {R"({"r":1})", "invalid type: object, expected an array"},
    };
    for (const Case &c : cases) {
        auto out = dispatch(mod, "Vandrels.NpcSpec", *json::parse(c.input));
        ASSERT_FALSE(out) << c.input;
        EXPECT_EQ(out.error(), c.error) << c.input;
    }
    auto ok = dispatch(mod, "Vandrels.NpcSpec", *json::parse("[1,0,0]"));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(json::parse(ok->view())->operator[]("vertices").as_array()->size(), 672u);
}

}  // namespace
}  // namespace vandrels
