// The crab through the module file: the model the build embedded in the
// library, posed by "Vandrels.AnimateSilverSpiderCrab", and the same bytes
// from the Linux and the Windows build.
#include <cstdint>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/typed.h"
#include "support.h"

namespace {

using namespace blackbox;

constexpr std::size_t VERTICES = 11316;

std::string animate_input(const std::string &pose, std::size_t vertices = VERTICES) {
    std::string list = "[";
    for (std::size_t i = 0; i < vertices; ++i) list += i ? ",[0,0,0,1,1,1]" : "[0,0,0,1,1,1]";
    return R"({"instance":{"crab_pose":)" + pose + R"(},"vertices":)" + list + "]}";
}

std::vector<float> records(const std::string &text) {
    std::vector<float> out;
    auto doc = vandrels::json::parse(text);
    EXPECT_TRUE(doc);
    EXPECT_TRUE(vandrels::json::read_f32_records(*doc, 6, out));
    return out;
}

std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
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
    EXPECT_GT(red, 0u) << "the eyes keep their red";
    // Every platform poses and lights the crab to the same bits (the figure
    // changes only when the model's generator does).
    EXPECT_EQ(fnv1a(posed.text), 0x16420e8ddfca9dd5ull) << std::hex << fnv1a(posed.text);

    // Twice the size is exactly twice the model's coordinates.
    const auto big = call("Vandrels.AnimateSilverSpiderCrab",
                          animate_input(R"({"forward":[0,0,1],"scale":2,"up":[0,1,0]})"));
    ASSERT_EQ(big.status, 0) << big.text;
    const std::vector<float> w = records(big.text);
    for (std::size_t k = 0; k < VERTICES; ++k)
        for (int c = 0; c < 3; ++c) ASSERT_EQ(w[6 * k + c], 2 * v[6 * k + c]) << k;
}

TEST_F(Crab, RefusesAnotherTopologyAndAShallowPlayerGetsNoCrab) {
    const auto wrong = call("Vandrels.AnimateSilverSpiderCrab",
                            animate_input(R"({"forward":[0,0,1],"up":[0,1,0]})", VERTICES - 3));
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.text, "crab topology mismatch");
    const auto shallow = call("SilverSpiderCrabSystem.Step",
                              R"({"context":{"origin":[0,0,0],"output":"/saves"},"input":{"dt":0.1,"position":[0,6370990,0]}})");
    EXPECT_EQ(shallow.status, 0) << shallow.text;
    EXPECT_EQ(shallow.text, R"({"instances":[],"locked":false})");
    expect_usable();
}

}  // namespace
