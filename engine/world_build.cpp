/*
 * Drives a module's start-up hooks in order, turns their answers into a World, and saves or
 * reloads the result. Each hook goes through one timed call that logs it and records failures, so
 * a failing module still yields a Built with its errors listed. The origin and outside height are
 * fixed first because the later requests carry them. The answers' texts are kept beside the parsed
 * world, since saving writes those texts while loading parses them again.
 */
#include "world_build.h"

#include "summary.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include "bvh.h"
#include "cave_field.h"
#include "json/reader.h"
#include "json/typed.h"
#include "json/writer.h"

namespace standin {

namespace fs = std::filesystem;
namespace json = vandrels::json;

namespace {

// The engine's own caves, which the module extends with the venue's.
const char *BASE_CAVES =
    R"({"chambers":[{"center":[-420.0,-30.0,260.0],"radii":[14.0,8.0,10.0]}],)"
    R"("tunnels":[{"end":[-420.0,-30.0,260.0],"radius":3.5,"start":[-380.0,-12.0,330.0]}]})";
// Spliced into the requests as it stands, so it must remain a complete JSON object.
const char *EMPTY_SEED = R"({"acoustic_triangles":[],"ramps":[],"solids":[],"vertices":[]})";

// Both the status and the whole text must match; any other failure means that the hook exists and
// went wrong.
bool missing_hook(const Outcome &o, std::string_view hook) {
    return o.status == 1 && o.text == "Vandrels has no hook " + std::string(hook);
}

// Sends one hook and logs its time, its host calls counted by method, and its outcome. The answer
// is returned even on failure, so that the caller can choose a fallback.
Outcome timed_call(Session &s, Built &b, const std::string &hook, const std::string &input) {
    // Calls left from earlier work would otherwise be counted as this hook's.
    s.engine().clear_calls();
    auto t0 = std::chrono::steady_clock::now();
    Outcome o = s.call(hook, input);
    double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    HookLog entry{hook, dt, {}, {}};
    for (const CallRecord &c : s.engine().calls()) ++entry.host_calls[c.method];
    s.engine().clear_calls();
    // A missing hook gets a note only; a real failure also goes to the build's errors.
    if (missing_hook(o, hook)) entry.note = "the module has no hook " + hook + " yet";
    else if (o.status != 0) {
        entry.note = "failed: " + o.text;
        b.errors.push_back(hook + ": " + o.text);
    }
    b.log.push_back(std::move(entry));
    return o;
}

}  // namespace

std::string vec_json_text(Vec3d v) {
    std::string s;
    json::JsonWriter w(s);
    w.begin_array().f64(v.x).f64(v.y).f64(v.z).end_array();
    return s;
}

std::expected<std::string, std::string> read_file(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) return std::unexpected("cannot read " + p.string());
    std::ostringstream s;
    s << f.rdbuf();
    if (!f && !f.eof()) return std::unexpected("cannot read " + p.string());
    return s.str();
}

std::expected<void, std::string> write_file(const fs::path &p, std::string_view text) {
    fs::path pending = p;
    pending += ".pending";
    std::error_code ec;
    {
        std::ofstream f(pending, std::ios::binary | std::ios::trunc);
        f.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closing flushes the buffered bytes, so a write that fails only at this point is still
        // caught by the test below.
        f.close();
        if (!f) {
            // A disk that filled up half way leaves no half file behind.
            fs::remove(pending, ec);
            return std::unexpected("cannot write " + pending.string());
        }
    }
#ifdef _WIN32
    fs::remove(p, ec);
#endif
    // The sibling is in the same directory, so the rename need not move data between file systems.
    fs::rename(pending, p, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(pending, ignored);
        return std::unexpected("cannot replace " + p.string());
    }
    return {};
}

// Samples a 10 m grid within 80 m of the pole: (8, 0) is on the edge and counts, (7, 4) gives 65
// and does not. On flat terrain the result is 6,371,000.5 m up the y axis.
Vec3d default_origin(const Terrain &terrain) {
    double best = terrain(Vec3{0, 1, 0});
    for (int i = -8; i <= 8; ++i)
        for (int j = -8; j <= 8; ++j) {
            if (i * i + j * j > 64) continue;
            // Terrains take unit directions, so the grid point is normalized before it is asked
            // for.
            Vec3d d = unit({10.0 * i, PLANET_RADIUS, 10.0 * j});
            double h = terrain(to_v(d));
            if (h > best) best = h;
        }
    return {0, PLANET_RADIUS + best + 0.5, 0};
}

std::expected<Built, std::string> build_world(Session &s, const BuildRequest &request) {
    Built b;
    // The World sits on the heap behind a shared pointer, so this reference and the callbacks set
    // at the end do not depend on where b is moved.
    World &w = *b.world;
    const Terrain &terrain = request.terrain;
    w.terrain = terrain;
    w.origin = default_origin(terrain);
    // Needs w.origin, from which the ground height is taken.
    b.outside = request.outside ? *request.outside : ground_height(terrain, w.origin, 0, -94) + 0.3;

    std::string seed = EMPTY_SEED;
    if (request.seed) {
        auto text = read_file(*request.seed);
        if (!text) return std::unexpected(text.error());
        // Parsing only checks the seed; its original text is what goes into the requests, so a
        // broken one must stop here before it spoils them.
        if (auto v = json::parse(*text); !v)
            return std::unexpected("seed " + request.seed->string() + ": " + v.error());
        seed = std::move(*text);
    }

    // A failed activation is recorded but does not stop the hooks that follow.
    timed_call(s, b, "Mod.Activate", "null");
    double in[3] = {0, 0, 0}, out[4] = {0, 0, 0, 0};
    // The shaft centre stays unset when the query gives none, and save_build then writes no shaft.
    if (s.file().api().query(4, in, out)) w.shaft_center = Vec3d{out[0], out[1], out[2]};

    if (Outcome c = timed_call(s, b, "Vandrels.CaveProfile", BASE_CAVES); c.status == 0) {
        // The text is parsed before it is moved into b, which would leave nothing to read.
        if (auto r = read_caves_text(c.text, w); !r) b.errors.push_back("cave profile: " + r.error());
        b.caves_text = std::move(c.text);
    } else {
        // The engine carves its own caves whatever the module answered.
        (void)read_caves_text(BASE_CAVES, w);
        b.caves_text = BASE_CAVES;
    }

    std::string origin = vec_json_text(w.origin);
    std::string outside;
    json::JsonWriter(outside).f64(b.outside);
    Outcome world = timed_call(s, b, "Vandrels.BuildWorld",
                               R"({"origin":)" + origin + R"(,"outside":)" + outside + R"(,"seed":)" + seed + "}");
    // Only a missing hook leads to the park stage; a BuildWorld that exists and fails leaves the
    // build without a venue.
    if (missing_hook(world, "Vandrels.BuildWorld")) {
        // Until the world build lands, show the park on its own.
        std::string offset;
        Outcome po = timed_call(s, b, "Vandrels.ParkOffset", origin);
        if (po.status == 0) offset = po.text;
        // Without an offset, world keeps its failed status and the reading step below is skipped.
        if (!offset.empty()) {
            world = timed_call(s, b, "Vandrels.BuildStage",
                               R"({"offset":)" + offset + R"(,"origin":)" + origin + R"(,"seed":)" + seed +
                                   R"(,"stage":"waterpark","value":)" + outside + "}");
            if (world.status == 0) b.world_source = "Vandrels.BuildStage (waterpark)";
        }
    } else if (world.status == 0) {
        b.world_source = "Vandrels.BuildWorld";
    }
    // Reads the answer of whichever hook succeeded, the full build or the park stage. have_world
    // is set only once the packet has parsed.
    if (world.status == 0) {
        if (auto r = read_build_text(world.text, w); !r) b.errors.push_back("world packet: " + r.error());
        else b.have_world = true;
        b.world_text = std::move(world.text);
    }

    // The cities are asked for even when the venue failed.
    if (Outcome c = timed_call(s, b, "Vandrels.BuildCities", "null"); c.status == 0) {
        if (auto r = read_cities_text(c.text, w); !r) b.errors.push_back("cities packet: " + r.error());
        b.cities_text = std::move(c.text);
    }
    // Host calls from here on (the gameplay hooks of a play) are answered
    // from the built world.
    s.engine().set_tracer(world_tracer(b.world));
    s.engine().set_water(world_water(b.world));
    s.engine().set_cave(world_cave_sampler(b.world));
    return b;
}

// terrain_name goes both ways: unless terrain_given, the name in build.json replaces it, so the
// caller learns which terrain was used. The packet texts are not kept in the result, only the
// parsed world.
std::expected<Built, std::string> load_build(const fs::path &dir, std::string &terrain_name, bool terrain_given) {
    Built b;
    World &w = *b.world;
    auto text = read_file(dir / "build.json");
    if (!text) return std::unexpected(text.error());
    auto info = json::parse(*text);
    if (!info) return std::unexpected("build.json: " + info.error());
    double o[3];
    // The origin is the one value that must be present; a missing outside height reads as 0 and a
    // missing shaft stays unset.
    if (!json::read_f64_array((*info)["origin"], 3, o)) return std::unexpected("build.json: no origin vector");
    w.origin = {o[0], o[1], o[2]};
    b.outside = (*info)["outside"].as_f64().value_or(0);
    if (const std::string *t = (*info)["terrain"].as_string(); t && !terrain_given) terrain_name = *t;
    auto terrain = terrain_by_name(terrain_name);
    if (!terrain) return std::unexpected("unknown terrain " + terrain_name);
    w.terrain = *terrain;
    double shaft[3];
    if (json::read_f64_array((*info)["shaft"], 3, shaft)) w.shaft_center = Vec3d{shaft[0], shaft[1], shaft[2]};
    // A packet file that cannot be read is skipped, matching a save that had no text for it, but
    // one that fails to parse ends the load. have_world stays false without world.json.
    if (auto t = read_file(dir / "world.json")) {
        if (auto r = read_build_text(*t, w); !r) return std::unexpected("world.json: " + r.error());
        b.have_world = true;
        b.world_source = (dir / "world.json").string();
    }
    if (auto t = read_file(dir / "cities.json"))
        if (auto r = read_cities_text(*t, w); !r) return std::unexpected("cities.json: " + r.error());
    if (auto t = read_file(dir / "caves.json"))
        if (auto r = read_caves_text(*t, w); !r) return std::unexpected("caves.json: " + r.error());
    return b;
}

// Writes build.json first, then the packets; the first failure stops the rest and leaves the files
// already written.
std::expected<void, std::string> save_build(const fs::path &dir, const Built &b, std::string_view terrain_name) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected("cannot create " + dir.string());
    json::Object info;
    info.set("origin", json::Array{b.world->origin.x, b.world->origin.y, b.world->origin.z});
    info.set("outside", b.outside);
    info.set("terrain", std::string(terrain_name));
    if (const auto &c = b.world->shaft_center) info.set("shaft", json::Array{c->x, c->y, c->z});
    info.set("landmarks", landmarks_json(*b.world));
    if (auto r = write_file(dir / "build.json", json::to_string(info)); !r) return r;
    for (auto [name, text] : {std::pair{"world.json", &b.world_text}, std::pair{"cities.json", &b.cities_text},
                              std::pair{"caves.json", &b.caves_text}})
        if (!text->empty())
            if (auto r = write_file(dir / name, *text); !r) return r;
    return {};
}

}  // namespace standin
