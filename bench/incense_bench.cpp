// The incense render hooks as the engine calls them every frame, through the
// entry table of the package's module file in the stand-in engine, next to
// their floor: the project's JSON reader taking the same input document and
// reading the members the hook reads, and its writer writing the same output
// text from a flat float array.
//
//   * "Vandrels.IncenseGeometry" of a burning stick (lit 900 s ago) with its
//     24 smoke puffs, the lighter in hand;
//   * "MonasteryRenderSystem.Frame" of the Mod's own stick, lit through
//     "MonasterySystem.Input" on the real clock (a 2 s hold, then 5 s for all
//     24 streams to have a puff), over a built world on the flat planet;
//   * `Projector::triangle` per triangle, next to the same arithmetic
//     written inline over flat arrays.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine.h"
#include "json/reader.h"
#include "json/typed.h"
#include "json/writer.h"
#include "orvane_mod_api/projection.h"
#include "session.h"
#include "world_build.h"
#include "terrain.h"
#include "vec3.h"

namespace {

using vandrels::json::JsonValue;
namespace projection = orvane_mod_api::projection;

// Points in the built scene are relative to an origin at this height, so this is added to their y
// to get planet positions; x and z need nothing, as the origin has zeros there. It has to agree
// with the 6371000.5 written out in CONTEXT and in the build input, or the views would miss the
// stand.
constexpr double OY = standin::PLANET_RADIUS + 0.5;
constexpr const char *CONTEXT = R"({"audicle":7,"origin":[0,6371000.5,0],"output":"saves"})";

std::string point(double x, double y, double z) { return standin::vec_json_text({x, y, z}); }

// Holds the session and the two input documents that the benchmarks time. The constructor's order
// matters: the world build gives the monastery's centre, the centre places the views and the
// stand, and lighting the stick comes last because it aims at those places. The session is
// optional only because it can be opened no earlier than in the constructor's body.
struct Module {
    std::optional<standin::Session> session;
    double cx = 0, cy = 0, cz = 0;
    std::string geometry_input, frame_input;

    Module() {
        auto s = standin::Session::open(VANDRELS_PACKAGE_DIR, VANDRELS_PACKAGE_DIR, standin::flat());
        if (!s) {
            std::fprintf(stderr, "session: %s\n", s.error().c_str());
            std::exit(1);
        }
        session.emplace(std::move(*s));
        // The origin here is the one in CONTEXT, so that later hooks look at the scene where it
        // was built.
        auto built = call("Vandrels.BuildWorld", R"({"origin":[0,6371000.5,0],"outside":1.5,"seed":)"
                                                 R"({"acoustic_triangles":[],"ramps":[],"solids":[],"vertices":[]}})");
        if (built.status != 0) {
            std::fprintf(stderr, "world: %s\n", built.text.substr(0, 200).c_str());
            std::exit(1);
        }
        auto doc = vandrels::json::parse(built.text);
        const JsonValue &c = (*doc)["scene"]["monastery"]["center"];
        cx = *c.at(0).as_f64(), cy = *c.at(1).as_f64(), cz = *c.at(2).as_f64();

        // A view 0.6 m in front of and 0.3 m above the stand, looking at it.
        const std::string view = R"({"aspect":1.7777777777777777,"forward":[0,-0.4472135954999579,-0.8944271909999159],)"
                                 R"("near":0.05,"pitch":-0.4636476090008061,"position":)" +
                                 point(cx - 10 + 0.1, cy + 1.24 + OY, cz - 7.4) + R"(,"yaw":0})";
        // The state is spelled out in the input: now 1000 less lit 100 gives a stick that has
        // burned 900 s in each call, however long the benchmark runs. The view's forward is (0,
        // -0.3, -0.6) made unit length, and its pitch is -atan(0.3 / 0.6) = -0.4636.
        geometry_input = R"({"base":)" + point(cx - 10, cy + 0.94 + OY, cz - 8) + R"(,"lighter":)" +
                         point(cx - 9.76, cy + 0.94 + OY, cz - 8) + R"(,"now":1000.0,"state":{"lit":100.0,"lighter":true},"view":)" +
                         view + "}";
        // Unlike the geometry input, this one carries neither a time nor a stick, so what the
        // frame shows depends on light() having run on the same session.
        frame_input = R"({"context":)" + std::string(CONTEXT) + R"(,"input":)" + view + "}";
        light();
    }

    standin::Outcome call(std::string_view hook, const std::string &input) { return session->call(hook, input); }

    // Sends one input step with the eye 0.3 m above and 1 m behind the target in z. The forward
    // vector is the way back, (0, -0.3, -1), divided by its length l of about 1.044, so the view
    // goes straight through (x, y, z). OY is added to the position but not to forward, which is a
    // direction.
    void look(double x, double y, double z, bool interact) {
        const double l = std::hypot(0.3, 1.0);
        const std::string view =
            R"({"position":)" + point(x, y + 0.3 + OY, z + 1.0) + R"(,"forward":)" + point(0, -0.3 / l, -1.0 / l) + "}";
        call("MonasterySystem.Input", R"({"context":)" + std::string(CONTEXT) + R"(,"input":{"view":)" + view +
                                          R"(,"window":{"flight":{"phone":{"interact":)" + (interact ? "true" : "false") +
                                          "}}}}}");
    }

    // Plays the lighting through the input hook in real time, which takes a little over 7 s (2.05
    // + 5). The calls depend on each other: the lighter has to be in hand before the stick is
    // aimed at, 0.14 m above its base.
    void light() {
        look(cx - 9.76, cy + 0.94, cz - 8, true);  // pick up the lighter
        // Lets go of interact, so that the next call is a new press on the stick and not the tail
        // of the one that took the lighter.
        look(cx - 10, cy + 1.08, cz - 8, false);
        look(cx - 10, cy + 1.08, cz - 8, true);
        // 50 ms more than the 2 s hold, so that the next call, with interact still down, falls
        // after its end.
        std::this_thread::sleep_for(std::chrono::milliseconds(2050));
        look(cx - 10, cy + 1.08, cz - 8, true);
        std::this_thread::sleep_for(std::chrono::seconds(5));
    }

    // One call through the entry table, the buffer handed back.
    std::size_t raw(std::string_view hook, const std::string &input) {
        // Goes to the entry table directly and builds no Outcome, so that the timed loop holds the
        // hook and the hand-over of its buffer and little else.
        standin::Engine &engine = session->engine();
        const vandrels::abi::API &api = session->instance().api();
        vandrels::abi::Buffer out{nullptr, 0, 0};
        const std::int32_t status = api.call(session->instance().raw(), engine.host_api(), engine.host_context(),
                                             standin::as_str(hook), standin::as_str(input), &out);
        // The length is taken before the buffer goes back, as the buffer must not be read
        // afterwards. It is handed back before the status is looked at, so a failing call returns
        // its buffer too.
        const std::size_t n = out.len;
        api.free_buffer(out);
        // A failed hook ends the run, because timing an error path would give a figure that looks
        // fast and means nothing.
        if (status != 0) std::abort();
        return n;
    }
};

// Built on first use and shared by the hook benchmarks and their floors, which ask for it before
// their timed loops, so the world build and the waiting are not measured. A run filtered to the
// projector benchmarks never builds it.
Module &module() {
    static Module m;
    return m;
}

// One hook through the entry table, as the engine calls it every frame.
void BM_HookRoundTrip(benchmark::State &state, const char *hook, std::string Module::*input) {
    // The input comes as a pointer to member because the benchmarks are registered before main,
    // when no Module exists yet; the pointer names the string without building one.
    Module &m = module();
    std::size_t bytes = 0;
    for (auto _ : state) bytes = m.raw(hook, m.*input);
    state.counters["output_bytes"] = static_cast<double>(bytes);
}

// The hook's answer as flat floats, 24 per triangle, checked to write back
// to the very same text (wrapped as {"triangles": ...} when `wrapped`).
std::vector<float> answer_floats(const char *hook, const std::string &input, bool wrapped) {
    // Called before timing starts. A record of another width than 24, or a rewritten text that
    // differs by one byte, aborts, so the floor is known to write exactly the text of this answer.
    const auto answer = module().call(hook, input);
    const JsonValue doc = *vandrels::json::parse(answer.text);
    std::vector<float> flat;
    if (!vandrels::json::read_f32_records(wrapped ? doc["triangles"] : doc, 24, flat)) std::abort();
    vandrels::json::Text check;
    vandrels::json::TextWriter w(check);
    if (wrapped) w.begin_object().key("triangles");
    w.f32_records(flat, 24);
    if (wrapped) w.end_object();
    if (check.view() != answer.text) std::abort();
    return flat;
}

// A triangle is 12 floats of positions, four per vertex, then 12 of colours, so t + 15 is the
// fourth colour value of its first vertex. Smoke carries 121 there, where BM_ProjectorTriangleBare
// writes 1. With 48 floats the loop reads places 15 and 39 and reports two triangles. The exact
// comparison works because a float holds 121 exactly.
void count_triangles(benchmark::State &state, const std::vector<float> &flat) {
    std::size_t smoke = 0;
    for (std::size_t t = 0; t < flat.size(); t += 24) smoke += flat[t + 15] == 121.0f;
    state.counters["triangles"] = static_cast<double>(flat.size() / 24);
    state.counters["smoke_triangles"] = static_cast<double>(smoke);
}

void BM_IncenseGeometryFloor(benchmark::State &state) {
    Module &m = module();
    // Taken outside the loop, so the floor pays for writing the triangles but not for computing
    // them.
    const std::vector<float> flat = answer_floats("Vandrels.IncenseGeometry", m.geometry_input, false);
    count_triangles(state, flat);
    for (auto _ : state) {
        auto in = vandrels::json::parse(m.geometry_input);
        const JsonValue &s = (*in)["state"];
        benchmark::DoNotOptimize(s["lit"].as_f64());
        // Neither "ignition" nor "spent" is in the state of geometry_input, so these two reads
        // time looking for a member that is absent.
        benchmark::DoNotOptimize(s["ignition"].as_f64());
        benchmark::DoNotOptimize(s["spent"].is_true());
        benchmark::DoNotOptimize(s["lighter"].is_true());
        benchmark::DoNotOptimize(vandrels::vector((*in)["base"]));
        benchmark::DoNotOptimize(vandrels::vector((*in)["lighter"]));
        benchmark::DoNotOptimize(vandrels::vector((*in)["view"]["position"]));
        benchmark::DoNotOptimize((*in)["now"].as_f64());
        vandrels::json::Text out;
        vandrels::json::TextWriter(out).f32_records(flat, 24);
        benchmark::DoNotOptimize(out.data());
    }
}

// Writes the triangles of one Frame call made before the loop, again and again. The hook itself
// runs on the real clock, so the two triangle counts describe this snapshot and not each timed
// frame.
void BM_MonasteryFrameFloor(benchmark::State &state) {
    Module &m = module();
    const std::vector<float> flat = answer_floats("MonasteryRenderSystem.Frame", m.frame_input, true);
    count_triangles(state, flat);
    for (auto _ : state) {
        auto in = vandrels::json::parse(m.frame_input);
        const JsonValue &c = (*in)["context"];
        benchmark::DoNotOptimize(c["audicle"].as_u64());
        benchmark::DoNotOptimize(vandrels::vector(c["origin"]));
        benchmark::DoNotOptimize(c["output"].as_string());
        benchmark::DoNotOptimize(vandrels::vector((*in)["input"]["position"]));
        vandrels::json::Text out;
        vandrels::json::TextWriter w(out);
        w.begin_object().key("triangles").f32_records(flat, 24).end_object();
        benchmark::DoNotOptimize(out.data());
    }
}

// --- Projector::triangle ---------------------------------------------------------

constexpr std::size_t TRIANGLES = 4096;

// The fixed seed gives both projector benchmarks the same triangles. No vertices are shared, and
// the shift by -5 puts z between -8 and -2, away from the eye of bench_view() at z = 0.3. The
// corners are random, so triangles face either way and the cull has work to do.
std::vector<projection::RigVertex> rig_triangles() {
    std::mt19937 rng(0x1ce);
    std::uniform_real_distribution<float> pos(-3, 3), colour(0, 1);
    std::vector<projection::RigVertex> v(3 * TRIANGLES);
    for (auto &r : v) r = {pos(rng), pos(rng), pos(rng) - 5, colour(rng), colour(rng), colour(rng)};
    return v;
}

const JsonValue &bench_view() {
    static const JsonValue v =
        *vandrels::json::parse(R"({"position":[0.1,0.2,0.3],"yaw":0.3,"pitch":-0.2,"aspect":1.7777777777777777})");
    return v;
}

void BM_ProjectorTriangle(benchmark::State &state) {
    const auto verts = rig_triangles();
    const projection::Projector p = projection::Projector::from_view(bench_view());
    std::vector<projection::ClipTriangle> out(TRIANGLES);
    for (auto _ : state) {
        // The result of triangle() is added to n, so a rejected triangle leaves n alone and the
        // next one reuses its slot. As n never passes t, TRIANGLES slots are enough.
        std::size_t n = 0;
        for (std::size_t t = 0; t < TRIANGLES; ++t)
            n += p.triangle(std::span<const projection::RigVertex, 3>(verts.data() + 3 * t, 3), out[n]);
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(n);
    }
    // Counts the triangles put in, culled ones included, so both projector benchmarks report the
    // same kind of rate.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * TRIANGLES));
}

// The same cull and transform inline over flat floats: the floor.
void BM_ProjectorTriangleBare(benchmark::State &state) {
    const auto verts = rig_triangles();
    const projection::Projector p = projection::Projector::from_view(bench_view());
    std::vector<float> out(TRIANGLES * 24);
    const double px = p.position.x, py = p.position.y, pz = p.position.z;
    for (auto _ : state) {
        std::size_t n = 0;
        for (std::size_t t = 0; t < TRIANGLES; ++t) {
            const float *a = verts[3 * t].data(), *b = verts[3 * t + 1].data(), *c = verts[3 * t + 2].data();
            const double e1x = b[0] - a[0], e1y = b[1] - a[1], e1z = b[2] - a[2];
            const double e2x = c[0] - a[0], e2y = c[1] - a[1], e2z = c[2] - a[2];
            // The dot product of the normal e1 x e2 with the way from a to the eye. For a =
            // (0,0,-5), b = (1,0,-5), c = (0,1,-5) and the eye at z = 0.3, the normal is (0,0,1)
            // and s is 5.3, so it is kept; with b and c swapped s is -5.3.
            const double s = (e1y * e2z - e1z * e2y) * (px - a[0]) + (e1z * e2x - e1x * e2z) * (py - a[1]) +
                             (e1x * e2y - e1y * e2x) * (pz - a[2]);
            // Zero is dropped too: a triangle seen exactly edge-on or one without area.
            if (s <= 0) continue;
            float *o = out.data() + 24 * n++;
            for (const float *v : {a, b, c}) {
                const double dx = v[0] - px, dy = v[1] - py, dz = v[2] - pz;
                // The distance along the view direction. It is stored as the fourth coordinate,
                // and x, y and depth are left undivided.
                const double w = dx * p.forward.x + dy * p.forward.y + dz * p.forward.z;
                o[0] = static_cast<float>(p.sx * (dx * p.right.x + dy * p.right.y + dz * p.right.z));
                o[1] = static_cast<float>(p.sy * (dx * p.up.x + dy * p.up.y + dz * p.up.z));
                o[2] = static_cast<float>(p.depth_scale * w - p.depth_offset);
                o[3] = static_cast<float>(w);
                // The colour lies 12 floats after the position of the same vertex. As o moves on
                // by 4, positions start at 0, 4 and 8 and colours at 12, 16 and 20, which fills
                // the 24.
                o[12] = v[3], o[13] = v[4], o[14] = v[5], o[15] = 1.0f;
                o += 4;
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * TRIANGLES));
}

// Each benchmark is registered just before its floor, so the pairs stand together in the results.
BENCHMARK_CAPTURE(BM_HookRoundTrip, IncenseGeometry, "Vandrels.IncenseGeometry", &Module::geometry_input)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IncenseGeometryFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_HookRoundTrip, MonasteryFrame, "MonasteryRenderSystem.Frame", &Module::frame_input)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MonasteryFrameFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProjectorTriangle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProjectorTriangleBare)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
