// Hooks that call back into the engine: what the module asks, how it takes the
// answers, and what it does when the engine answers badly.
#include <cmath>
#include <functional>
#include <thread>

#include "json/reader.h"
#include "support.h"

namespace {

using namespace blackbox;
namespace abi = vandrels::abi;
using standin::Fault;
using standin::Outcome;
using standin::Vec3;

// POLE spells this same radius as the y of its JSON input, so the two have to change together.
constexpr double R = 6371000.0;
constexpr std::string_view POLE = "[0,6371000,0]";

// The park site is probed on a 17 × 17 grid above the pole, x outer. Whether
// a probe is normalised by dividing or by the reciprocal moves its last bit,
// so directions and the heights built from them are compared within a few
// units in the last place.
std::vector<Vec3> park_probes() {
    // Index order matters as much as the values, because callers pair entry i with the module's
    // i-th query. Entry 0 is x = -80, z = -330, entry 1 is z = -320, and entry 17 starts the next
    // x at -70.
    std::vector<Vec3> out;
    for (int x = -80; x <= 80; x += 10)
        for (int z = -330; z <= -170; z += 10) {
            // Every probe aims at a point on the plane touching the planet at the pole, so py
            // stays R while x and z vary. For the first probe, y / l is about 1 - 1.4e-9.
            const double px = x, py = R, pz = z;
            const double l = std::sqrt((px * px + py * py) + pz * pz);
            out.push_back({px / l, py / l, pz / l});
        }
    return out;
}

// The offset's height for an origin at the pole when the i-th probe reads height(i, d).
double park_height(const std::function<double(std::size_t, const Vec3 &)> &height) {
    // Starting from 0 makes the origin's own height the floor. On flat ground each probe lies
    // slightly below the plane, by 2.3 mm at x = 0, z = -170 and 9 mm at x = -80, z = -330, so
    // best stays 0 and the result is exactly 14.
    double best = 0;
    const auto probes = park_probes();
    for (std::size_t i = 0; i < probes.size(); ++i) {
        // Scaling the direction by R plus the terrain height gives the surface point, and taking R
        // off its y leaves the height above the pole's plane. A height of 12 at the first probe
        // gives about 11.991, not 12.
        const double h = (R + height(i, probes[i])) * probes[i].y - R;
        if (h > best) best = h;
    }
    return best + 14;
}

// An answer [0.0, y, -235.0] with y near the expected height.
void expect_offset(const Outcome &o, double y) {
    // A failed ASSERT leaves just this helper, before the parsed value is read; the calling test
    // carries on.
    ASSERT_EQ(o.status, 0) << o.text;
    auto v = vandrels::json::parse(o.text);
    ASSERT_TRUE(v && v->is_array() && v->as_array()->size() == 3) << o.text;
    EXPECT_EQ(v->at(0).as_f64(), 0.0) << o.text;
    // Near 6371000 neighbouring doubles are about 9.3e-10 apart, so this tolerance accepts a
    // difference of one rounding step in R plus a height, but not two.
    EXPECT_NEAR(*v->at(1).as_f64(), y, 1e-9) << o.text;
    EXPECT_EQ(v->at(2).as_f64(), -235.0) << o.text;
    // The kind is checked apart from the value because the answer has to be written as a float, as
    // in the 14.0 of the flat case.
    EXPECT_TRUE(v->at(1).kind() == vandrels::json::Kind::Float) << o.text;
}

double hills_at(std::size_t, const Vec3 &d) { return standin::hills_height(d); }

using ParkOffset = ModuleTest;

TEST_F(ParkOffset, ProbesTheTerrainOnTheParkGridAndTakesTheHighest) {
    Outcome o = call("Vandrels.ParkOffset", POLE);
    EXPECT_EQ(o.status, 0) << o.text;
    // The whole text can be compared here because the flat maximum is the exact floor of 0, free
    // of rounding.
    EXPECT_EQ(o.text, "[0.0,14.0,-235.0]");
    EXPECT_EQ(engine.terrain_queries(), 289u);

    const auto calls = engine.calls();
    const auto probes = park_probes();
    // Sizes have to agree before the loop, which indexes both lists with the same i.
    ASSERT_EQ(calls.size(), probes.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        ASSERT_EQ(calls[i].method, "Orvane.TerrainHeight");
        auto sent = vandrels::json::parse(calls[i].request);
        ASSERT_TRUE(sent) << calls[i].request;
        ASSERT_TRUE(sent->is_array() && sent->as_array()->size() == 3) << calls[i].request;
        // Each tolerance fits the size of its component. The largest z is about 5.2e-5, where
        // doubles are some 7e-21 apart, while y is just under 1, where they are about 1.1e-16
        // apart.
        EXPECT_NEAR(*sent->at(0).as_f64(), probes[i].x, 1e-20) << i;
        EXPECT_NEAR(*sent->at(1).as_f64(), probes[i].y, 1e-15) << i;
        EXPECT_NEAR(*sent->at(2).as_f64(), probes[i].z, 1e-20) << i;
    }
    const auto b = engine.buffers();
    EXPECT_EQ(b.handed_out, 289u);
    EXPECT_TRUE(b.clean());
}

TEST_F(ParkOffset, FollowsTheEngineTerrain) {
    engine.set_terrain(standin::hills());
    const double hills = park_height(hills_at);
    // A result of 14 would also come from a module that ignored the terrain, so the hills must
    // first be shown to lift the expected height well clear of it.
    ASSERT_GT(hills, 20.0);
    expect_offset(call("Vandrels.ParkOffset", POLE), hills);

    // An integer answer is a height like any other.
    engine.set_terrain(standin::flat());
    // The first call is probe 0, so the expected height is 12 there and 0 elsewhere, which gives
    // about 25.991.
    engine.arm_fault("Orvane.TerrainHeight", 1, Fault::body("12"));
    expect_offset(call("Vandrels.ParkOffset", POLE), park_height([](std::size_t i, const Vec3 &) { return i == 0 ? 12.0 : 0.0; }));
    EXPECT_TRUE(engine.buffers().clean());
}

TEST_F(ParkOffset, RejectsAnInputThatIsNotAVector) {
    // The inputs are too short, too long, wrong in one element, an object and null. None of them
    // may reach the terrain, hence the zero queries below.
    for (const char *input : {"[1,2]", "[1,2,3,4]", "[1,\"2\",3]", "{\"x\":1}", "null"}) {
        Outcome o = call("Vandrels.ParkOffset", input);
        EXPECT_EQ(o.status, 1) << input;
        EXPECT_TRUE(o.text.starts_with("audio vector: ")) << input << " gave " << o.text;
    }
    EXPECT_EQ(engine.terrain_queries(), 0u);
}

TEST_F(ParkOffset, ABadTerrainAnswerEndsTheHookAndLeaksNothing) {
    using K = Fault::Kind;
    struct Case {
        const char *what;
        // Counted from 1, so 289 spoils the last probe of the grid.
        std::uint64_t nth;
        Fault fault;
    };
    const Case cases[] = {
        {"failure status", 5, Fault::failure(1, "terrain unavailable")},
        {"other failure status", 1, Fault::failure(-3, "")},
        {"a string", 5, Fault::body("\"high\"")},
        {"null", 289, Fault::body("null")},
        {"not JSON", 5, Fault::body("twelve")},
        {"two values", 3, Fault::body("12 13")},
        {"empty body", 2, Fault::body("")},
        {"length over capacity", 5, Fault::malformed(K::LengthOverCapacity)},
        {"length over 128 MiB", 5, Fault::malformed(K::LengthOverLimit)},
        {"null pointer", 5, Fault::malformed(K::NullPointer)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new engine per case starts the counts at zero, while the module object is shared, so
        // anything a failed call left behind in it would show in the following case.
        standin::Engine e;
        e.arm_fault("Orvane.TerrainHeight", c.nth, c.fault);
        Outcome o = mod->call(e, "Vandrels.ParkOffset", POLE);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.text, "Vandrels hook panicked");
        EXPECT_EQ(e.terrain_queries(), c.nth);  // nothing asked after the bad answer

        const bool malformed = c.fault.kind != K::Status && c.fault.kind != K::Body;
        const auto b = e.buffers();
        // Malformed answers are counted apart from ordinary ones. With the fault at call 5, a
        // malformed answer leaves 4 ordinary buffers, while a bad body or status makes 5.
        EXPECT_EQ(b.handed_out, malformed ? c.nth - 1 : c.nth);
        EXPECT_TRUE(b.clean());
        EXPECT_EQ(b.malformed_handed_out, malformed ? 1u : 0u);
        EXPECT_EQ(b.malformed_unfreed, malformed ? 1u : 0u);  // refused, never freed by the module
        e.release_refused();

        auto d = mod->call(e, "Vandrels.Describe", "{}");
        EXPECT_EQ(d.text, describe_text(ROOT_JSON));
        // The same module and engine go on to complete a full probe run after the failure.
        EXPECT_EQ(mod->call(e, "Vandrels.ParkOffset", POLE).text, "[0.0,14.0,-235.0]");
    }
}

TEST(Threads, TwoModulesAnswerIndependentlyAtOnce) {
    ASSERT_TRUE(module_file()) << module_file().error();
    constexpr int ROUNDS = 200;
    struct Run {
        std::string root, root_json;
        standin::Terrain terrain;
        std::string first_offset;
        int describe_ok = 0, offset_same = 0;
        bool clean = false;
        std::uint64_t queries = 0;
    };
    Run runs[2] = {
        {"/pkg/one", R"("/pkg/one")", standin::flat()},
        {"C:\\Spiele\\zwei", R"("C:\\Spiele\\zwei")", standin::hills()},
    };
    // Each thread has its own engine and module object and writes to its own Run; the module file
    // is what they share. Results are checked after the joins.
    auto work = [](Run &run) {
        standin::Engine engine(run.terrain);
        auto m = standin::ModInstance::create(*module_file(), run.root);
        // An early return leaves the Run's zeros in place, so the checks on the main thread fail
        // for it.
        if (!m) return;
        const std::string describe = describe_text(run.root_json);
        for (int i = 0; i < ROUNDS; ++i) {
            run.describe_ok += m->call(engine, "Vandrels.Describe", "{}").text == describe;
            const std::string offset = m->call(engine, "Vandrels.ParkOffset", POLE).text;
            if (i == 0) run.first_offset = offset;
            run.offset_same += offset == run.first_offset;
            // Clearing the recorded calls must not reset the query counter, which is expected to
            // reach 289 × 200 = 57800.
            engine.clear_calls();
        }
        run.queries = engine.terrain_queries();
        run.clean = engine.buffers().clean();
    };
    std::thread a(work, std::ref(runs[0])), b(work, std::ref(runs[1]));
    a.join();
    b.join();
    for (const Run &run : runs) {
        SCOPED_TRACE(run.root);
        EXPECT_EQ(run.describe_ok, ROUNDS);
        EXPECT_EQ(run.offset_same, ROUNDS);
        EXPECT_EQ(run.queries, 289u * ROUNDS);
        EXPECT_TRUE(run.clean);
    }
    EXPECT_EQ(runs[0].first_offset, "[0.0,14.0,-235.0]");
    expect_offset({0, runs[1].first_offset}, park_height(hills_at));
}

}  // namespace
