// The crab's rig over the embedded model. Expected vertices are computed here
// from the blob's bytes, not from the rig's decoded model.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dispatch.h"
#include "json/reader.h"
#include "json/typed.h"
#include "json/writer.h"
#include "crab_blob.h"
#include "render/crab_rig.h"

namespace vandrels {
namespace {

using json::JsonValue;
// Poses the crab from small JSON texts and compares every number written with one worked out
// separately. posed fills a buffer through crab_rig::animate, lit derives the expected buffer from
// positions, and expect_vertices compares the two. Both buffers are flat, with six floats to a
// vertex, position then colour, and three successive vertices to a triangle. The later tests cover
// refusals and the same rig reached through dispatch.
constexpr std::size_t N = crab_rig::VERTICES;

using namespace testing::crab_blob;

// colour gives a float and 0.8 is a double. The float nearest to 0.8 is slightly above it, about
// 0.80000001, so a colour stored as 0.8 still counts as red.
bool red(std::size_t k) { return colour(k, 0) >= 0.8 && colour(k, 1) <= 0.5; }

JsonValue parse(const std::string &text) { return *json::parse(text); }

// The pose is pasted in as JSON text, so a case can pass null where an object belongs.
JsonValue instance(const std::string &pose) { return parse(R"({"crab_pose":)" + pose + "}"); }

std::vector<float> posed(const JsonValue &inst) {
    // Filled with -7 so that a number animate leaves unwritten shows up in the comparison. It also
    // shows that the rig takes nothing from the incoming vertices.
    std::vector<float> v(N * 6, -7.0f);
    auto ok = crab_rig::animate(v, inst);
    EXPECT_TRUE(ok) << ok.error();
    return v;
}

// What the rig must give for positions already posed: each triangle's light
// from its corners, the red parts left bright.
std::vector<float> lit(const std::vector<std::array<float, 3>> &p) {
    std::vector<float> out(N * 6);
    for (std::size_t j = 0; j < N / 3; ++j) {
        // The two edges from the triangle's first corner to its second and third, whose cross
        // product below is the normal.
        double e[2][3];
        for (int i = 0; i < 2; ++i)
            for (int c = 0; c < 3; ++c) e[i][c] = static_cast<double>(p[3 * j + 1 + i][c] - p[3 * j][c]);
        const double cx = e[0][1] * e[1][2] - e[0][2] * e[1][1];
        const double cy = e[0][2] * e[1][0] - e[0][0] * e[1][2];
        const double cz = e[0][0] * e[1][1] - e[0][1] * e[1][0];
        const double len = std::sqrt(cx * cx + cy * cy + cz * cz);
        // s is the cosine between the normal and the light's direction (3, 8, 5), whose length is
        // the root of 9 + 64 + 25 = 98. A triangle too thin to have a usable normal takes 0.
        const double s = len > 1e-10 ? (3 * cx + 8 * cy + 5 * cz) / std::sqrt(98.0) / len : 0;
        // The absolute value and the even power light both faces alike. s = 1 gives 0.22 + 0.48 +
        // 0.3 = 1, s = 0.5 gives about 0.46 because the power all but vanishes, and s = 0 leaves
        // 0.22.
        const float v = static_cast<float>(0.22 + 0.48 * std::fabs(s) + 0.3 * std::pow(s, 24));
        // One light value serves all three corners, so each triangle is shaded flat.
        for (std::size_t k = 3 * j; k < 3 * j + 3; ++k)
            for (int c = 0; c < 3; ++c) {
                out[6 * k + c] = p[k][c];
                out[6 * k + 3 + c] = red(k) ? colour(k, c) : colour(k, c) * v;
            }
    }
    return out;
}

// Vertex by vertex, positions exactly, colours to a unit or two of the
// float (the light's sums may be grouped differently here).
void expect_vertices(const std::vector<float> &got, const std::vector<float> &want) {
    ASSERT_EQ(got.size(), want.size());
    // Stops after five differences, since one wrong pose could otherwise report nearly every
    // number in the buffer.
    int shown = 0;
    for (std::size_t i = 0; i < got.size() && shown < 5; ++i) {
        const bool colour_number = i % 6 >= 3;
        const bool same = colour_number ? std::fabs(got[i] - want[i]) <= 2e-7f : got[i] == want[i];
        if (!same) {
            ADD_FAILURE() << "vertex " << i / 6 << " number " << i % 6 << ": " << got[i] << " != " << want[i];
            ++shown;
        }
    }
}

TEST(CrabRig, SpecIsFrameZeroWithTheColours) {
    const JsonValue s = crab_rig::spec();
    EXPECT_EQ(s["kind"], JsonValue("visual"));
    EXPECT_EQ(s["shader"], JsonValue("material_surface"));
    std::vector<float> v;
    ASSERT_TRUE(json::read_f32_records(s["vertices"], 6, v));
    ASSERT_EQ(v.size(), N * 6);
    for (std::size_t k : {std::size_t{0}, N / 2, N - 1})
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(v[6 * k + c], position(0, k, c));
            EXPECT_EQ(v[6 * k + 3 + c], colour(k, c));
        }
}

// Poses in the model's own axes: the blend of two frames, lit.
struct BlendCase {
    const char *pose;
    // The expected position is (1 - a) of frame i0 plus a of frame i1.
    std::size_t i0, i1;
    double a;
};

TEST(CrabRig, BlendsTheTwoFramesOfThePhase) {
    // The sixteen frames take one second, so the phase is time * 16: 0.03125 gives 0.5, halfway
    // from frame 0 to 1, and 0.96875 gives 15.5, between 15 and 0. A time of -0.03125 gives -0.5,
    // which stays at frame 0 with a negative share. Only a JSON true counts as moving: with "yes",
    // time 0.5 still shows frame 0, not frame 8.
    const BlendCase cases[] = {
        {R"({"up":[0,1,0],"forward":[0,0,1],"scale":1})", 0, 1, 0},
        {R"({"up":[0,1,0],"forward":[0,0,1],"time":0.4})", 0, 1, 0},  // not moving
        {R"({"up":[0,1,0],"forward":[0,0,1],"moving":true,"time":0.03125})", 0, 1, 0.5},
        {R"({"up":[0,1,0],"forward":[0,0,1],"moving":true,"time":0.96875})", 15, 0, 0.5},
        {R"({"up":[0,1,0],"forward":[0,0,1],"moving":true,"time":1.0})", 0, 1, 0},
        {R"({"up":[0,1,0],"forward":[0,0,1],"moving":true,"time":-0.03125})", 0, 1, -0.5},
        {R"({"up":[0,2,0],"forward":[0,0,5],"moving":"yes","time":0.5})", 0, 1, 0},
    };
    for (const BlendCase &t : cases) {
        SCOPED_TRACE(t.pose);
        std::vector<std::array<float, 3>> p(N);
        // Blended in double and rounded to float once, because expect_vertices wants positions to
        // match exactly.
        for (std::size_t k = 0; k < N; ++k)
            for (int c = 0; c < 3; ++c)
                p[k][c] = static_cast<float>(position(t.i1, k, c) * t.a + (1 - t.a) * position(t.i0, k, c));
        expect_vertices(posed(instance(t.pose)), lit(p));
    }
}

TEST(CrabRig, TurnsAndScalesIntoThePoseAxes) {
    // Up along +x, heading along +z tilted towards up (the tilt is removed):
    // right = up × forward = (0, -1, 0).
    const auto v = posed(instance(R"({"up":[3,0,0],"forward":[1,0,2],"scale":0.5})"));
    std::vector<std::array<float, 3>> p(N);
    for (std::size_t k = 0; k < N; ++k) {
        // The model's x runs along right, y along up and z along forward, so here x lands on -y
        // and y on x. At half scale, a model vertex (2, 1, 0) goes to (0.5, -1, 0).
        const double x = position(0, k, 0) * 0.5, y = position(0, k, 1) * 0.5, z = position(0, k, 2) * 0.5;
        p[k] = {static_cast<float>(y), static_cast<float>(-x), static_cast<float>(z)};
    }
    expect_vertices(v, lit(p));

    // Forward along up, or none: the crab faces +z, as in the model.
    const auto model = posed(instance(R"({"up":[0,1,0],"forward":[0,0,1]})"));
    EXPECT_EQ(posed(instance(R"({"up":[0,1,0],"forward":[0,3,0]})")), model);
    EXPECT_EQ(posed(instance(R"({"up":[0,1,0],"forward":[0,0,0]})")), model);
}

TEST(CrabRig, KeepsTheRedPartsBrightAndLightsTheRest) {
    const auto v = posed(instance(R"({"up":[0,1,0],"forward":[0,0,1]})"));
    std::size_t reds = 0;
    for (std::size_t k = 0; k < N; ++k) {
        if (!red(k)) continue;
        ++reds;
        for (int c = 0; c < 3; ++c) EXPECT_EQ(v[6 * k + 3 + c], colour(k, c));
    }
    // Without this the loop above would also pass on a model that has no red vertex.
    EXPECT_GT(reds, 0u);
    // A squashed crab is all degenerate triangles: the floor of the light.
    const auto flat = posed(instance(R"({"up":[0,1,0],"forward":[0,0,1],"scale":0})"));
    for (std::size_t k = 0; k < N; ++k) {
        if (red(k)) continue;
        for (int c = 0; c < 3; ++c) ASSERT_EQ(flat[6 * k + 3 + c], colour(k, c) * 0.22f) << k;
    }
}

TEST(CrabRig, RefusesBadTopologyAndPosesWithoutTouchingTheVertices) {
    struct Case {
        std::size_t vertices;
        const char *pose;
        std::string error;
    };
    // The first case has both a wrong vertex count and a zero up vector, and expects the topology
    // error: the count is checked before the pose.
    const Case cases[] = {
        {N - 1, R"({"up":[0,0,0],"forward":[0,0,1]})", "crab topology mismatch"},
        {N + 1, R"({"up":[0,1,0],"forward":[0,0,1]})", "crab topology mismatch"},
        {N, R"({"up":[0,0,0],"forward":[0,0,1]})", "invalid crab orientation"},
        {N, R"({"forward":[0,0,1]})", "audio vector: invalid type: null, expected an array"},
        {N, R"({"up":[0,1,0],"forward":[0,1]})", "audio vector: invalid length 2, expected an array of length 3"},
        {N, R"(null)", "audio vector: invalid type: null, expected an array"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pose);
        // The known fill lets the last check show that nothing was written before the refusal.
        std::vector<float> v(c.vertices * 6, 0.5f);
        auto r = crab_rig::animate(v, instance(c.pose));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(v, std::vector<float>(c.vertices * 6, 0.5f));
    }
}

std::string vertex_list(std::size_t n, const std::string &record = "[0.5,1,2,0.25,0.5,1]") {
    std::string s = "[";
    for (std::size_t i = 0; i < n; ++i) s += (i ? "," : "") + record;
    return s + "]";
}

TEST(CrabRig, HookAnswersTheRewrittenList) {
    Mod mod;
    const std::string pose = R"({"up":[0,1,0],"forward":[1,0,0],"moving":true,"time":0.3,"scale":0.8})";
    auto text = dispatch(mod, "Vandrels.AnimateSilverSpiderCrab",
                         parse(R"({"instance":{"crab_pose":)" + pose + R"(},"vertices":)" + vertex_list(N) + "}"));
    ASSERT_TRUE(text) << text.error();
    std::vector<float> got;
    ASSERT_TRUE(json::read_f32_records(parse(text->str()), 6, got));
    // The list sent to the hook and the buffer in posed start with different numbers, yet the
    // results agree: only the count and shape of the incoming vertices matter.
    EXPECT_EQ(got, posed(instance(pose)));

    struct Case {
        std::string vertices, error;
    };
    // The malformed records come in lists of only three vertices, yet their own errors are
    // expected and not the mismatch: records are read before the count is compared.
    const Case bad[] = {
        {vertex_list(N - 1), "crab topology mismatch"},
        {vertex_list(3, "[1,2,3,4,5]"), "invalid length 5, expected an array of length 6"},
        {vertex_list(3, "[1,2,3,4,5,true]"), "invalid type: boolean, expected a number"},
        {"{}", "invalid type: object, expected an array"},
    };
    for (const Case &c : bad) {
        auto r = dispatch(mod, "Vandrels.AnimateSilverSpiderCrab",
                          parse(R"({"instance":{"crab_pose":)" + pose + R"(},"vertices":)" + c.vertices + "}"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
}

}  // namespace
}  // namespace vandrels
