// The browser server's own rules, without a browser: what requests and
// messages it lets in, what it sends again, and the play loop's drawing of a
// viewer's frame. The server itself is tested end to end in viewer/test/.
#ifdef STANDIN_SERVE

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "play_fixture.h"
#include "server/checks.h"
#include "server/feed.h"
#include "server/serve.h"

namespace standin {
namespace {

using namespace server;

// Puts tables of good and bad text through the server's checks on hosts, origins, file requests
// and page messages, which need neither a socket nor a play. The feed test then calls one
// ArrayCache in sequence, where each answer depends on the calls before it. The last test runs a
// real PlayLoop on the built package through the PackagePlay fixture and follows one requested
// frame from draw_next through step to scene. All of it is compiled only where STANDIN_SERVE is
// defined.
TEST(ServeChecks, OnlyTheLoopbackNamesWithTheServersPortAreHosts) {
    const struct {
        const char *host;
        bool ok;
    } cases[] = {
        {"127.0.0.1:8470", true},       {"localhost:8470", true},        {"LocalHost:8470", true},
        {"127.0.0.1:8471", false},      {"127.0.0.1", false},            {"localhost", false},
        {"evil.example:8470", false},   {"localhost.evil.example:8470", false},
        {"127.0.0.1.nip.io:8470", false}, {"[::1]:8470", false},         {"0.0.0.0:8470", false},
        {"", false},                    {":8470", false},                {"127.0.0.1:08470", false},
    };
    // Letter case in the name does not matter, but the port must be there and be written exactly:
    // 08470 is refused although it is the same number.
    for (const auto &c : cases) EXPECT_EQ(host_allowed(c.host, 8470), c.ok) << c.host;
}

TEST(ServeChecks, TheSocketsOriginIsThePagesOwn) {
    const struct {
        const char *origin, *host;
        bool ok;
    } cases[] = {
        {"http://127.0.0.1:8470", "127.0.0.1:8470", true},
        {"http://localhost:8470", "localhost:8470", true},
        {"http://localhost:8470", "127.0.0.1:8470", false},  // another origin than the page's
        {"https://127.0.0.1:8470", "127.0.0.1:8470", false},
        {"http://127.0.0.1:8470.evil.example", "127.0.0.1:8470", false},
        {"http://evil.example", "127.0.0.1:8470", false},
        {"null", "127.0.0.1:8470", false},
        {"", "127.0.0.1:8470", false},
    };
    for (const auto &c : cases) EXPECT_EQ(origin_allowed(c.origin, c.host), c.ok) << c.origin << " for " << c.host;
}

// A target is turned into a path relative to the viewer's directory, with the query dropped and a
// bare slash meaning index.html. Within node_modules, being part of three is not enough: its build
// and examples/jsm files pass, its package.json does not.
TEST(ServeChecks, RequestsNameOnlyTheViewersFiles) {
    const struct {
        const char *target, *file;  // null: refused
    } cases[] = {
        {"/", "index.html"},
        {"/index.html", "index.html"},
        {"/src/main.js", "src/main.js"},
        {"/src/main.js?v=2", "src/main.js"},
        {"/node_modules/three/build/three.module.js", "node_modules/three/build/three.module.js"},
        {"/node_modules/three/examples/jsm/loaders/GLTFLoader.js", "node_modules/three/examples/jsm/loaders/GLTFLoader.js"},
        {"/node_modules/playwright-core/index.js", nullptr},
        {"/node_modules/three/package.json", nullptr},
        {"/../CMakeLists.txt", nullptr},
        {"/src/../../README.md", nullptr},
        {"/src/%2e%2e/%2e%2e/README.md", nullptr},
        {"/src//main.js", nullptr},
        {"/src/.hidden", nullptr},
        {"/test/harness.mjs", nullptr},
        {"/package.json", nullptr},
        {"src/main.js", nullptr},
        {"", nullptr},
    };
    for (const auto &c : cases) {
        auto f = viewer_file(c.target);
        // Both sides turn a refusal into the same text, so a null file never reaches the string
        // comparison and a failure prints something readable.
        EXPECT_EQ(f.value_or("(refused)"), c.file ? c.file : "(refused)") << c.target;
    }
}

TEST(ServeChecks, ThePagesMessagesAreReadStrictly) {
    auto in = read_message(R"({"type":"input","held":["W","talk","W"],"yaw":-7.5,"pitch":0.4,"aspect":1.5})");
    ASSERT_TRUE(in && in->input) << (in ? "" : in.error());
    // A key named twice is held once, in the place where it first appeared.
    EXPECT_EQ(in->input->held, (std::vector<std::string>{"W", "talk"}));
    // A yaw of more than a full turn passes unchanged, while 1e300 is refused below.
    EXPECT_EQ(in->input->yaw, -7.5);
    EXPECT_EQ(in->input->aspect, 1.5);
    auto shown = read_message(R"({"type":"shown","frame":12})");
    ASSERT_TRUE(shown && shown->shown);
    EXPECT_EQ(*shown->shown, 12u);
    // The type comes last here: the order of members does not matter.
    auto pause = read_message(R"({"paused":true,"type":"pause"})");
    ASSERT_TRUE(pause && pause->paused);
    EXPECT_TRUE(*pause->paused);

    const struct {
        // The texts are strings, not literals, because the last one is built at run time. Its
        // filler alone is MAX_INPUT_BYTES long, and it also has an unknown member, so getting the
        // size error shows that the length is checked first.
        std::string text, error;
    } bad[] = {
        {"{\"type\":\"input\",", "not JSON"},
        {"[1,2]", "not an object"},
        {R"({"type":"jump"})", "not \"input\""},
        {R"({"type":"input","held":[],"yaw":0,"pitch":0,"admin":true})", "unknown member \"admin\""},
        {R"({"type":"input","held":"W","yaw":0,"pitch":0})", "held is not an array"},
        {R"({"type":"input","held":["jump"],"yaw":0,"pitch":0})", "unknown key"},
        {R"({"type":"input","held":[],"pitch":0})", "yaw is not a number"},
        {R"({"type":"input","held":[],"yaw":0,"pitch":2})", "pitch is not a number"},
        {R"({"type":"input","held":[],"yaw":1e300,"pitch":0})", "yaw is not a number"},
        {R"({"type":"input","held":[],"yaw":0,"pitch":0,"aspect":0})", "aspect"},
        {R"({"type":"shown","frame":-1})", "shown message"},
        {R"({"type":"pause","paused":1})", "pause message"},
        {R"({"type":"input","held":[],"yaw":0,"pitch":0,"pad":")" + std::string(MAX_INPUT_BYTES, 'x') + "\"}",
         "more than 4096"},
    };
    for (const auto &b : bad) {
        auto r = read_message(b.text);
        ASSERT_FALSE(r) << b.text;
        EXPECT_NE(r.error().find(b.error), std::string::npos) << r.error();
    }
}

// The cache compares an array with the last one given for the same kind and id. It returns an
// empty string if nothing changed, otherwise the bytes to send: a 16-byte header and then the
// floats, here 16 + 6 * 4 = 40.
TEST(ServeFeed, AnArrayGoesAgainOnlyWhenItChanged) {
    ArrayCache cache;
    const std::vector<float> a{1, 2, 3, 4, 5, 6}, b{1, 2, 3, 4, 5, 7};
    const std::string first = cache.changed(MESH_ARRAY, 0x1'0000'0002ull, a);
    ASSERT_EQ(first.size(), 16 + a.size() * 4);
    std::uint32_t head[4];
    // Copied out because the bytes of a string need not be aligned for 32-bit numbers.
    std::memcpy(head, first.data(), sizeof head);
    EXPECT_EQ(head[0], MESH_ARRAY);
    EXPECT_EQ(head[1], 6u);
    // The 64-bit id travels as two 32-bit halves, low one first: 0x1'0000'0002 becomes 2 and 1.
    EXPECT_EQ(head[2], 2u);
    EXPECT_EQ(head[3], 1u);
    float back[6];
    std::memcpy(back, first.data() + 16, sizeof back);
    EXPECT_EQ(std::vector<float>(back, back + 6), a);

    EXPECT_TRUE(cache.changed(MESH_ARRAY, 0x1'0000'0002ull, a).empty());
    // Only the last float differs, and that is enough. From here on b is the array remembered for
    // this id.
    EXPECT_FALSE(cache.changed(MESH_ARRAY, 0x1'0000'0002ull, b).empty());
    // The same floats under another entity or kind are another array.
    EXPECT_FALSE(cache.changed(MESH_ARRAY, 9, b).empty());
    EXPECT_FALSE(cache.changed(OVERLAY_ARRAY, 0, b).empty());
    EXPECT_FALSE(cache.changed(OVERLAY_ARRAY, 0, {}).empty());  // the overlays gone is news too
    EXPECT_TRUE(cache.changed(OVERLAY_ARRAY, 0, {}).empty());
    // A removed entity's array is forgotten: an id that comes back is sent whole.
    cache.keep_only({9});
    EXPECT_FALSE(cache.changed(MESH_ARRAY, 0x1'0000'0002ull, b).empty());
    EXPECT_TRUE(cache.changed(MESH_ARRAY, 9, b).empty());
    // Id 0 is not among the ids kept, yet the overlays are not sent again.
    EXPECT_TRUE(cache.changed(OVERLAY_ARRAY, 0, {}).empty());
}

using ServePlay = PackagePlay;

TEST_F(ServePlay, AViewersFrameIsDrawnWithTheFrameOnlyWhenAskedFor) {
    const Scenario sc = live_scenario(*built->world);
    PlayOptions o;
    o.out = out;
    o.pictures = false;
    PlayLoop loop(*session, *built, sc, o);
    ASSERT_TRUE(loop.start());
    loop.set_control(PlayerControl{{}, 0, 0});
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(loop.step());
    EXPECT_FALSE(loop.scene());
    // Asks for the next step only; the aspect is the viewer's width over height.
    loop.draw_next(16.0 / 9);
    ASSERT_TRUE(loop.step());
    ASSERT_TRUE(loop.scene());
    // What is read through this reference has to be read before the next step, after which scene()
    // is empty again.
    const PlayLoop::Scene &scene = *loop.scene();
    // The three visitors, the researcher and Bramblesnoot, each its own mesh.
    ASSERT_EQ(scene.entities.size(), 5u);
    ASSERT_EQ(scene.extras.meshes.size(), scene.entities.size());
    EXPECT_NEAR(scene.eye.z - built->world->origin.z, loop.player().position.z - built->world->origin.z, 1e-9);
    std::size_t shaded = 0;
    for (const MeshInstance &m : scene.extras.meshes) {
        EXPECT_FALSE(m.vertices.empty());
        // Being unlit does not single out the creature, since the visitors have unlit surfaces
        // too, so the mesh must also have more than 18,000 entries.
        shaded += !m.lit && m.vertices.size() > 6 * 3 * 1000;  // the creature, lit by its hook
    }
    EXPECT_EQ(shaded, 1u);
    // The render hooks count in the frame that drew them.
    bool mouse_timed = false;
    // Read before the loop steps again, because this_frame is about the latest frame alone.
    for (const FrameTimes::Row &r : loop.frame_times().rows())
        if (r.hook == "Vandrels.ShadeMouse") mouse_timed = r.this_frame > 0;
    EXPECT_TRUE(mouse_timed);
    ASSERT_TRUE(loop.step());
    EXPECT_FALSE(loop.scene());
    // The loop is closed after five steps, and the end must still be clean: drawing a frame for a
    // viewer leaves nothing behind in the engine.
    const PlayResult r = loop.finish();
    EXPECT_TRUE(r.clean);
}

}  // namespace
}  // namespace standin

#endif
