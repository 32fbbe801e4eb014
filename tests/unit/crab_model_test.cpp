// The crab's model as the module embeds it: the "SSC1" layout, its counts,
// bounds and colours, and a walk cycle that closes on itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "crab_model.h"
#include "crab_blob.h"
#include "render/crab_rig.h"

namespace vandrels {
namespace {

constexpr std::size_t N = crab_rig::VERTICES;

using namespace testing::crab_blob;

TEST(CrabModel, BlobHasTheLayoutCountsBoundsAndColours) {
    const auto b = crab_rig::blob();
    ASSERT_EQ(b.size(), 2308476u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(b.data()), 4), "SSC1");
    EXPECT_EQ(u32_at(4), 11316u);
    EXPECT_EQ(u32_at(8), 16u);
    // The build embedded what the generator writes, byte for byte.
    const std::string fresh = content::crab::model_blob();
    ASSERT_EQ(fresh.size(), b.size());
    EXPECT_EQ(std::memcmp(fresh.data(), b.data(), b.size()), 0);

    std::set<std::array<float, 3>> colours;
    for (std::size_t k = 0; k < N; ++k) {
        std::array<float, 3> c{colour(k, 0), colour(k, 1), colour(k, 2)};
        for (float x : c) EXPECT_TRUE(x >= 0 && x <= 1);
        colours.insert(c);
    }
    EXPECT_EQ(colours.size(), 4u);
    EXPECT_EQ(std::count_if(colours.begin(), colours.end(), [](auto &c) { return c[0] >= 0.8f && c[1] <= 0.5f; }), 1);

    float lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
    for (std::size_t f = 0; f < 16; ++f)
        for (std::size_t k = 0; k < N; ++k)
            for (int c = 0; c < 3; ++c) {
                lo[c] = std::min(lo[c], position(f, k, c));
                hi[c] = std::max(hi[c], position(f, k, c));
            }
    EXPECT_GE(lo[0], -2.2f);
    EXPECT_LE(hi[0], 2.2f);
    EXPECT_GE(lo[1], 0.025f);
    EXPECT_LE(hi[1], 1.675f);
    EXPECT_GE(lo[2], -1.12f);
    EXPECT_LE(hi[2], 2.54f);
    // It fills them: a crab 4.4 m across and 1.65 m high.
    EXPECT_GT(hi[0] - lo[0], 4.3f);
    EXPECT_GT(hi[1] - lo[1], 1.6f);
}

TEST(CrabModel, WalkCycleIsSmoothAndClosed) {
    // The largest move of any vertex from each frame to the next, with frame
    // 0 after frame 15.
    std::array<double, 16> step{};
    for (std::size_t f = 0; f < 16; ++f)
        for (std::size_t k = 0; k < N; ++k) {
            double d2 = 0;
            for (int c = 0; c < 3; ++c) {
                const double d = position((f + 1) % 16, k, c) - position(f, k, c);
                d2 += d * d;
            }
            step[f] = std::max(step[f], std::sqrt(d2));
        }
    const double lowest = *std::min_element(step.begin(), step.end() - 1);
    const double highest = *std::max_element(step.begin(), step.end() - 1);
    EXPECT_GT(lowest, 0.02) << "every frame moves";
    EXPECT_LT(highest, 0.5) << "no frame jumps";
    EXPECT_GE(step[15], 0.8 * lowest);
    EXPECT_LE(step[15], 1.2 * highest);
}

TEST(CrabModel, DecodeRefusesABlobOfAnotherLength) {
    std::vector<std::uint8_t> bytes(crab_rig::blob().begin(), crab_rig::blob().end());
    EXPECT_EQ(crab_rig::decode(bytes).frames.size(), 16 * N * 3);
    bytes.push_back(0);
    EXPECT_THROW(crab_rig::decode(bytes), Panic);
    bytes.resize(bytes.size() - 2);
    EXPECT_THROW(crab_rig::decode(bytes), Panic);
}

}  // namespace
}  // namespace vandrels
