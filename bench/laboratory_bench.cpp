// The laboratory's two per-frame render hooks, each next to the floor of
// reading its input and writing its output with the module's JSON library:
//
//   * "Vandrels.PortalView" with the eye 3 m in front of the laboratory portal,
//     looking through it into the zoo, with the zoo mesh of the built world
//     and the researcher and Bramblesnoot standing beyond the zoo portal;
//   * "Vandrels.ShadeMouse" on the package's Bramblesnoot.
//
// The hooks run in-process through the dispatcher, from input text to output
// text. Each floor parses the same text, reads the same arrays into flat
// storage and writes an output of the hook's size with json::TextWriter. The
// portal view's and the shading's own geometry work is also timed apart from
// any JSON.
//
// The site comes from a real world build: the package's module file, loaded
// by the stand-in engine on flat terrain, builds the world, and its
// laboratory site is copied into an in-process venue.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dispatch.h"
#include "json/reader.h"
#include "json/typed.h"
#include "json/writer.h"
#include "mod.h"
#include "render/laboratory_appearance.h"
#include "render/npc_appearance.h"
#include "scene.h"
#include "session.h"
#include "world/venue.h"

namespace {

namespace fs = std::filesystem;
namespace json = vandrels::json;
namespace appearance = vandrels::laboratory_appearance;

constexpr double R = standin::PLANET_RADIUS;
constexpr std::uint64_t RESEARCHER = 101, CREATURE = 102;

std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void point(json::JsonWriter &w, vandrels::Vec3 v) {
    const double c[3] = {v.x, v.y, v.z};
    w.f64_array(c);
}

struct Fixture {
    std::string error;
    vandrels::Mod mod;
    vandrels::Vec3 origin{0, R + 0.5, 0};
    std::vector<float> creature;    // six per vertex
    std::vector<float> researcher;  // six per vertex
    std::string portal_input, shade_input;
    // Pre-read forms, for the geometry alone.
    json::JsonValue view, instance;
    appearance::EntityMeshes entities;
    std::size_t portal_triangles = 0;
    std::vector<float> portal_output;  // the view's triangles, 24 floats each

    Fixture() {
        auto session = standin::Session::open(fs::path(VANDRELS_PACKAGE_DIR));
        if (!session) {
            error = session.error();
            return;
        }
        std::string in;
        {
            json::JsonWriter w(in);
            w.begin_object().key("origin");
            point(w, origin);
            const standin::Vec3d d = standin::unit({origin.x, origin.y, origin.z - 94});
            w.key("outside").f64(R * d.y - origin.y + 0.3);
            w.key("seed").value(*json::parse(R"({"acoustic_triangles":[],"ramps":[],"solids":[],"vertices":[]})"));
            w.end_object();
        }
        standin::Outcome built = session->call("Vandrels.BuildWorld", in);
        if (built.status != 0) {
            error = "world build: " + built.text;
            return;
        }
        standin::World world;
        if (auto ok = standin::read_build_text(built.text, world); !ok || !world.laboratory) {
            error = "no laboratory in the world";
            return;
        }
        auto site = std::make_shared<vandrels::LaboratorySite>();
        const standin::LaboratorySite &l = *world.laboratory;
        site->lab_vertices = l.lab_vertices;
        site->zoo_vertices = l.zoo_vertices;
        auto v = [](standin::Vec3d p) { return vandrels::Vec3{p.x, p.y, p.z}; };
        site->lab = v(l.lab), site->zoo = v(l.zoo), site->lab_portal = v(l.lab_portal), site->zoo_portal = v(l.zoo_portal);
        auto venue = std::make_shared<vandrels::Venue>();
        venue->laboratory = site;
        mod.world = venue;

        auto asset = json::parse(slurp(fs::path(VANDRELS_PACKAGE_DIR) / "Assets/Procedures/Assets/Laboratory/bramblesnoot.json"));
        if (!asset || !json::read_f32_records((*asset)["vertices"], 6, creature)) {
            error = "no creature asset";
            return;
        }
        const auto ball = vandrels::npc_appearance::mesh({0.2f, 0.85f, 0.65f});
        researcher.assign(ball.begin(), ball.end());

        // The eye at standing height 3 m before the laboratory portal, looking
        // through it (+z); the two entities a few metres beyond the zoo portal,
        // on the zoo floor, where the turned-round view shows them.
        using vandrels::add;
        const vandrels::Vec3 eye = add(origin, add(site->lab_portal, {0, -0.2, -3}));
        const vandrels::Vec3 mouse_at = add(origin, add(site->zoo_portal, {0.4, -1.8, -3}));
        const vandrels::Vec3 researcher_at = add(origin, add(site->zoo_portal, {-0.8, -1.0, -5}));
        std::string view_text;
        {
            json::JsonWriter w(view_text);
            w.begin_object().key("aspect").f64(16.0 / 9).key("far").f64(1000).key("instances").begin_array();
            w.begin_object().key("bramblesnoot").boolean(true).key("entity").u64(CREATURE).key("gait").f64(1.3);
            w.key("laboratory").boolean(true).key("origin");
            point(w, mouse_at);
            w.key("yaw").f64(2.6).end_object();
            w.begin_object().key("entity").u64(RESEARCHER).key("laboratory").boolean(true).key("origin");
            point(w, researcher_at);
            w.end_object();
            w.end_array().key("laboratory_portals").boolean(true).key("near").f64(0.05).key("pitch").f64(0);
            w.key("position");
            point(w, eye);
            w.key("yaw").f64(3.141592653589793).end_object();
        }
        view = *json::parse(view_text);
        instance = view["instances"].at(0);
        entities[RESEARCHER] = researcher;
        entities[CREATURE] = creature;
        {
            json::JsonWriter w(portal_input);
            w.begin_object().key("entities").begin_object();
            w.key(std::to_string(RESEARCHER)).f32_records(researcher, 6);
            w.key(std::to_string(CREATURE)).f32_records(creature, 6);
            w.end_object().key("origin");
            point(w, origin);
            w.key("view").value(view).end_object();
        }
        {
            json::JsonWriter w(shade_input);
            w.begin_object().key("instance").value(instance).key("vertices").f32_records(creature, 6);
            w.key("view").value(view).end_object();
        }
        auto triangles = appearance::portal_view(*site, origin, view, entities);
        if (!triangles) {
            error = triangles.error();
            return;
        }
        portal_triangles = triangles->size();
        for (const auto &t : *triangles) portal_output.insert(portal_output.end(), t.begin(), t.end());
    }
};

const Fixture &fixture() {
    static const Fixture f;
    return f;
}

bool ready(benchmark::State &state) {
    if (!fixture().error.empty()) {
        state.SkipWithError(fixture().error.c_str());
        return false;
    }
    return true;
}

void BM_PortalView_Hook(benchmark::State &state) {
    if (!ready(state)) return;
    Fixture &f = const_cast<Fixture &>(fixture());
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto input = json::parse(f.portal_input);
        auto out = vandrels::dispatch(f.mod, "Vandrels.PortalView", std::move(*input));
        if (!out) {
            state.SkipWithError(out.error().c_str());
            return;
        }
        bytes = out->size();
        benchmark::DoNotOptimize(out->data());
    }
    state.counters["triangles"] = double(f.portal_triangles);
    state.counters["input_bytes"] = double(f.portal_input.size());
    state.counters["output_bytes"] = double(bytes);
}

// Parse the same text, read the two meshes and the origin into flat arrays,
// and write as many triangle records from a flat float array.
void BM_PortalView_Floor(benchmark::State &state) {
    if (!ready(state)) return;
    const Fixture &f = fixture();
    const std::vector<float> &triangles = f.portal_output;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto input = json::parse(f.portal_input);
        std::vector<float> researcher, creature;
        (void)json::read_f32_records((*input)["entities"]["101"], 6, researcher);
        (void)json::read_f32_records((*input)["entities"]["102"], 6, creature);
        benchmark::DoNotOptimize(vandrels::vector((*input)["origin"]));
        json::Text out;
        out.reserve(16 + triangles.size() * 12);
        json::TextWriter(out).f32_records(triangles, 24);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["output_bytes"] = double(bytes);
}

void BM_PortalView_Geometry(benchmark::State &state) {
    if (!ready(state)) return;
    const Fixture &f = fixture();
    const vandrels::LaboratorySite &site = *f.mod.world->laboratory;
    for (auto _ : state) {
        auto out = appearance::portal_view(site, f.origin, f.view, f.entities);
        benchmark::DoNotOptimize(out->data());
    }
    state.counters["triangles"] = double(f.portal_triangles);
    state.counters["source_triangles"] = double((site.zoo_vertices.size() / 7 + f.creature.size() / 6 + f.researcher.size() / 6) / 3);
}

void BM_ShadeMouse_Hook(benchmark::State &state) {
    if (!ready(state)) return;
    Fixture &f = const_cast<Fixture &>(fixture());
    for (auto _ : state) {
        auto input = json::parse(f.shade_input);
        auto out = vandrels::dispatch(f.mod, "Vandrels.ShadeMouse", std::move(*input));
        if (!out) {
            state.SkipWithError(out.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(out->data());
    }
    state.counters["vertices"] = double(f.creature.size() / 6);
    state.counters["input_bytes"] = double(f.shade_input.size());
}

void BM_ShadeMouse_Floor(benchmark::State &state) {
    if (!ready(state)) return;
    const Fixture &f = fixture();
    for (auto _ : state) {
        auto input = json::parse(f.shade_input);
        std::vector<float> vertices;
        (void)json::read_f32_records((*input)["vertices"], 6, vertices);
        json::Text out;
        out.reserve(16 + vertices.size() * 12);
        json::TextWriter(out).f32_records(vertices, 6);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_ShadeMouse_Shading(benchmark::State &state) {
    if (!ready(state)) return;
    const Fixture &f = fixture();
    std::vector<float> vertices;
    for (auto _ : state) {
        vertices = f.creature;
        auto ok = appearance::shade_mouse(vertices, f.instance, f.view);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(vertices.data());
    }
}

}  // namespace

BENCHMARK(BM_PortalView_Hook)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PortalView_Floor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PortalView_Geometry)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShadeMouse_Hook)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShadeMouse_Floor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShadeMouse_Shading)->Unit(benchmark::kMicrosecond);

// The fixture (a whole world build) is made before any benchmark runs, so
// that an instruction count of one benchmark function holds that benchmark
// alone (valgrind --tool=callgrind --toggle-collect='*BM_ShadeMouse_Hook*').
int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!fixture().error.empty()) std::fprintf(stderr, "laboratory_bench: %s\n", fixture().error.c_str());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
