// orvane-standin: the stand-in engine on the command line. It opens a package
// as the engine would, asks the module for its world, tells what it got, and
// draws pictures of it.
//
//   orvane-standin build  [common options]
//   orvane-standin render [common options] [--from DIR] [--view NAME]...
//                         [--eye x,y,z --yaw deg --pitch deg [--fov deg]] [--size WxH]
//
// Common options:
//   --package DIR        the package directory (default: "package" beside this program)
//   --terrain flat|hills the planet's terrain (default flat)
//   --out DIR            where results and pictures go (build writes nothing without it;
//                        render defaults to the current directory)
//   --seed FILE          the engine's scene seed (default: an empty seed)
//   --outside H          the height where the walkway meets the town (default:
//                        the ground at (0, −94) plus 0.3)
//
// Files written by build (and read back by render --from): world.json (the
// world build result, or the waterpark stage result when the module has no
// world build yet), cities.json, caves.json, and build.json
// {"origin": [x, y, z], "outside": h, "terrain": name}.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bvh.h"
#include "cave_field.h"
#include "json/reader.h"
#include "json/typed.h"
#include "json/writer.h"
#include "png.h"
#include "raster.h"
#include "scene.h"
#include "session.h"
#include "summary.h"
#include "views.h"

namespace fs = std::filesystem;
namespace json = vandrels::json;
using namespace standin;

namespace {

const char *USAGE =
    "usage: orvane-standin build|render [--package DIR] [--terrain flat|hills] [--out DIR]\n"
    "                      [--seed FILE] [--outside H]\n"
    "       render also: [--from DIR] [--view NAME]... [--eye x,y,z --yaw deg --pitch deg [--fov deg]]\n"
    "                    [--size WxH]\n";

struct Options {
    std::string command;
    fs::path package;
    std::string terrain_name = "flat";
    bool terrain_given = false;
    std::optional<fs::path> out, seed, from;
    std::optional<double> outside;
    std::vector<std::string> views;
    std::optional<Vec3d> eye;
    double yaw = 0, pitch = 0, fov = 60;
    int width = 1280, height = 720;
};

std::optional<double> number(const std::string &s) {
    std::istringstream in(s);
    double v;
    if (!(in >> v) || !in.eof() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::expected<Options, std::string> parse_args(int argc, char **argv) {
    Options o;
    if (argc < 2) return std::unexpected("no command");
    o.command = argv[1];
    if (o.command != "build" && o.command != "render") return std::unexpected("unknown command " + o.command);
    o.package = fs::path(argv[0]).parent_path() / "package";
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::expected<std::string, std::string> {
            if (i + 1 >= argc) return std::unexpected(a + " needs a value");
            return std::string(argv[++i]);
        };
        auto v = value();
        if (!v) return std::unexpected(v.error());
        auto num = [&](double &dst) -> std::expected<void, std::string> {
            auto n = number(*v);
            if (!n) return std::unexpected(a + ": not a number: " + *v);
            dst = *n;
            return {};
        };
        std::expected<void, std::string> ok;
        if (a == "--package") o.package = *v;
        else if (a == "--terrain") o.terrain_name = *v, o.terrain_given = true;
        else if (a == "--out") o.out = fs::path(*v);
        else if (a == "--seed") o.seed = fs::path(*v);
        else if (a == "--from" && o.command == "render") o.from = fs::path(*v);
        else if (a == "--outside") {
            double h;
            ok = num(h);
            o.outside = h;
        } else if (a == "--view" && o.command == "render") o.views.push_back(*v);
        else if (a == "--yaw" && o.command == "render") ok = num(o.yaw);
        else if (a == "--pitch" && o.command == "render") ok = num(o.pitch);
        else if (a == "--fov" && o.command == "render") ok = num(o.fov);
        else if (a == "--eye" && o.command == "render") {
            double c[3];
            std::string s = *v;
            int k = 0;
            for (std::size_t at = 0; k < 3; ++k) {
                std::size_t comma = s.find(',', at);
                auto n = number(s.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
                if (!n) break;
                c[k] = *n;
                if (comma == std::string::npos) {
                    ++k;
                    break;
                }
                at = comma + 1;
            }
            if (k != 3 || std::count(s.begin(), s.end(), ',') != 2) return std::unexpected("--eye wants x,y,z");
            o.eye = Vec3d{c[0], c[1], c[2]};
        } else if (a == "--size" && o.command == "render") {
            int w = 0, h = 0;
            char x = 0, rest = 0;
            if (std::sscanf(v->c_str(), "%d%c%d%c", &w, &x, &h, &rest) != 3 || (x != 'x' && x != 'X') || w < 1 ||
                h < 1 || w > 16384 || h > 16384)
                return std::unexpected("--size wants WxH");
            o.width = w;
            o.height = h;
        } else
            return std::unexpected("unknown option " + a + " for " + o.command);
        if (!ok) return std::unexpected(ok.error());
    }
    return o;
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
    {
        std::ofstream f(pending, std::ios::binary | std::ios::trunc);
        f.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!f) return std::unexpected("cannot write " + pending.string());
    }
    std::error_code ec;
#ifdef _WIN32
    fs::remove(p, ec);
#endif
    fs::rename(pending, p, ec);
    if (ec) return std::unexpected("cannot replace " + p.string());
    return {};
}

std::string vec_json(Vec3d v) {
    std::string s;
    json::JsonWriter w(s);
    w.begin_array().f64(v.x).f64(v.y).f64(v.z).end_array();
    return s;
}

// The module's default theatre origin rule, on the engine's own terrain: the
// highest of the pole and the 197 directions (10i, R, 10j), i² + j² ≤ 64.
Vec3d default_origin(const Terrain &terrain) {
    double best = terrain(Vec3{0, 1, 0});
    for (int i = -8; i <= 8; ++i)
        for (int j = -8; j <= 8; ++j) {
            if (i * i + j * j > 64) continue;
            Vec3d d = unit({10.0 * i, PLANET_RADIUS, 10.0 * j});
            double h = terrain(to_v(d));
            if (h > best) best = h;
        }
    return {0, PLANET_RADIUS + best + 0.5, 0};
}

// The engine's own caves, which the module extends with the venue's.
const char *BASE_CAVES =
    R"({"chambers":[{"center":[-420.0,-30.0,260.0],"radii":[14.0,8.0,10.0]}],)"
    R"("tunnels":[{"end":[-420.0,-30.0,260.0],"radius":3.5,"start":[-380.0,-12.0,330.0]}]})";
const char *EMPTY_SEED = R"({"acoustic_triangles":[],"ramps":[],"solids":[],"vertices":[]})";

bool missing_hook(const Outcome &o, std::string_view hook) {
    return o.status == 1 && o.text == "Vandrels has no hook " + std::string(hook);
}

struct HookLog {
    std::string hook;
    double seconds = 0;
    std::map<std::string, std::size_t> host_calls;
    std::string note;
};

// The result of one build: the world, the texts the module answered, and
// what happened on the way.
struct Built {
    std::shared_ptr<World> world = std::make_shared<World>();
    std::string world_text, cities_text, caves_text;
    std::string world_source;  // which hook gave the venue
    double outside = 0;
    std::vector<HookLog> log;
    std::vector<std::string> errors;
    bool have_world = false;
};

Outcome timed_call(Session &s, Built &b, const std::string &hook, const std::string &input) {
    s.engine().clear_calls();
    auto t0 = std::chrono::steady_clock::now();
    Outcome o = s.call(hook, input);
    double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    HookLog entry{hook, dt, {}, {}};
    for (const CallRecord &c : s.engine().calls()) ++entry.host_calls[c.method];
    s.engine().clear_calls();
    if (missing_hook(o, hook)) entry.note = "the module has no hook " + hook + " yet";
    else if (o.status != 0) {
        entry.note = "failed: " + o.text;
        b.errors.push_back(hook + ": " + o.text);
    }
    b.log.push_back(std::move(entry));
    return o;
}

std::expected<Built, std::string> build_world(const Options &o, const Terrain &terrain) {
    Built b;
    auto session = Session::open(o.package, terrain);
    if (!session) return std::unexpected(session.error());
    Session &s = *session;
    World &w = *b.world;
    w.terrain = terrain;
    w.origin = default_origin(terrain);
    b.outside = o.outside ? *o.outside : ground_height(terrain, w.origin, 0, -94) + 0.3;

    std::string seed = EMPTY_SEED;
    if (o.seed) {
        auto text = read_file(*o.seed);
        if (!text) return std::unexpected(text.error());
        if (auto v = json::parse(*text); !v) return std::unexpected("seed " + o.seed->string() + ": " + v.error());
        seed = std::move(*text);
    }

    timed_call(s, b, "Mod.Activate", "null");
    double in[3] = {0, 0, 0}, out[4] = {0, 0, 0, 0};
    if (s.file().api().query(4, in, out)) w.shaft_center = Vec3d{out[0], out[1], out[2]};

    if (Outcome c = timed_call(s, b, "Vandrels.CaveProfile", BASE_CAVES); c.status == 0) {
        if (auto r = read_caves_text(c.text, w); !r) b.errors.push_back("cave profile: " + r.error());
        b.caves_text = std::move(c.text);
    } else {
        // The engine carves its own caves whatever the module answered.
        (void)read_caves_text(BASE_CAVES, w);
        b.caves_text = BASE_CAVES;
    }

    std::string origin = vec_json(w.origin);
    std::string outside;
    json::JsonWriter(outside).f64(b.outside);
    Outcome world = timed_call(s, b, "Vandrels.BuildWorld",
                               R"({"origin":)" + origin + R"(,"outside":)" + outside + R"(,"seed":)" + seed + "}");
    if (missing_hook(world, "Vandrels.BuildWorld")) {
        // Until the world build lands, show the park on its own.
        std::string offset;
        Outcome po = timed_call(s, b, "Vandrels.ParkOffset", origin);
        if (po.status == 0) offset = po.text;
        if (!offset.empty()) {
            world = timed_call(s, b, "Vandrels.BuildStage",
                               R"({"offset":)" + offset + R"(,"origin":)" + origin + R"(,"seed":)" + seed +
                                   R"(,"stage":"waterpark","value":)" + outside + "}");
            if (world.status == 0) b.world_source = "Vandrels.BuildStage (waterpark)";
        }
    } else if (world.status == 0) {
        b.world_source = "Vandrels.BuildWorld";
    }
    if (world.status == 0) {
        if (auto r = read_build_text(world.text, w); !r) b.errors.push_back("world packet: " + r.error());
        else b.have_world = true;
        b.world_text = std::move(world.text);
    }

    if (Outcome c = timed_call(s, b, "Vandrels.BuildCities", "null"); c.status == 0) {
        if (auto r = read_cities_text(c.text, w); !r) b.errors.push_back("cities packet: " + r.error());
        b.cities_text = std::move(c.text);
    }
    // Host calls from here on (gameplay hooks of a longer session) would be
    // answered from the built world.
    s.engine().set_tracer(world_tracer(b.world));
    s.engine().set_water(world_water(b.world));
    s.engine().set_cave(world_cave_sampler(b.world));
    return b;
}

std::expected<Built, std::string> load_built(Options &opt, const fs::path &dir) {
    Built b;
    World &w = *b.world;
    auto text = read_file(dir / "build.json");
    if (!text) return std::unexpected(text.error());
    auto info = json::parse(*text);
    if (!info) return std::unexpected("build.json: " + info.error());
    double o[3];
    if (!json::read_f64_array((*info)["origin"], 3, o)) return std::unexpected("build.json: no origin vector");
    w.origin = {o[0], o[1], o[2]};
    b.outside = (*info)["outside"].as_f64().value_or(0);
    if (const std::string *t = (*info)["terrain"].as_string(); t && !opt.terrain_given) opt.terrain_name = *t;
    auto terrain = terrain_by_name(opt.terrain_name);
    if (!terrain) return std::unexpected("unknown terrain " + opt.terrain_name + " (flat or hills)");
    w.terrain = *terrain;
    double shaft[3];
    if (json::read_f64_array((*info)["shaft"], 3, shaft)) w.shaft_center = Vec3d{shaft[0], shaft[1], shaft[2]};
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

void summary(const Options &o, const Built &b, double seconds) {
    const World &w = *b.world;
    auto line = [](const char *label, const std::string &text) { std::printf("  %-20s %s\n", label, text.c_str()); };
    std::printf("Vandrels world, package %s, terrain %s\n", o.package.string().c_str(), o.terrain_name.c_str());
    line("theatre origin", vec_text(w.origin));
    char buf[256];
    std::snprintf(buf, sizeof buf, "%.3f", b.outside);
    line("outside height", buf);
    line("venue from", b.have_world ? b.world_source : std::string("nothing (no world)"));
    for (const SummaryLine &l : world_summary(w, b.have_world)) line(l.label.c_str(), l.text);
    for (const HookLog &h : b.log) {
        std::string calls;
        for (const auto &[method, n] : h.host_calls) calls += (calls.empty() ? "" : ", ") + method + " " + count_text(n);
        std::snprintf(buf, sizeof buf, "%.3f s", h.seconds);
        std::string text = std::string(buf) + (calls.empty() ? "" : "; host calls: " + calls);
        if (!h.note.empty()) text += "; " + h.note;
        std::printf("  %-20s %s\n", h.hook.c_str(), text.c_str());
    }
    std::snprintf(buf, sizeof buf, "%.3f s", seconds);
    line("time taken", buf);
}

std::expected<void, std::string> save(const Options &o, const fs::path &dir, const Built &b) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected("cannot create " + dir.string());
    json::Object info;
    info.set("origin", json::Array{b.world->origin.x, b.world->origin.y, b.world->origin.z});
    info.set("outside", b.outside);
    info.set("terrain", o.terrain_name);
    if (const auto &c = b.world->shaft_center) info.set("shaft", json::Array{c->x, c->y, c->z});
    if (auto r = write_file(dir / "build.json", json::to_string(info)); !r) return r;
    for (auto [name, text] : {std::pair{"world.json", &b.world_text}, std::pair{"cities.json", &b.cities_text},
                              std::pair{"caves.json", &b.caves_text}})
        if (!text->empty())
            if (auto r = write_file(dir / name, *text); !r) return r;
    return {};
}

int render_views(const Options &o, const Built &b) {
    fs::path dir = o.out ? *o.out : fs::path(".");
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::vector<Shot> shots;
    if (o.eye) shots.push_back({"eye", Camera::perspective(*o.eye, o.yaw, o.pitch, o.fov, 5000)});
    std::vector<std::string> names = o.views;
    if (names.empty() && !o.eye)
        for (std::string_view n : view_names()) names.emplace_back(n);
    int rc = 0;
    for (const std::string &n : names) {
        auto v = view(*b.world, n);
        if (!v) {
            std::fprintf(stderr, "%s\n", v.error().c_str());
            rc = 2;
            continue;
        }
        if (!v->note.empty()) std::printf("  view %-14s skipped: %s\n", n.c_str(), v->note.c_str());
        for (Shot &s : v->shots) shots.push_back(std::move(s));
    }
    RenderOptions ro;
    ro.width = o.width;
    ro.height = o.height;
    for (const Shot &s : shots) {
        auto t0 = std::chrono::steady_clock::now();
        RenderStats st;
        Image img = render(*b.world, s.camera, ro, &st);
        fs::path file = dir / (s.name + ".png");
        if (auto r = write_png(file.string(), img); !r) {
            std::fprintf(stderr, "%s\n", r.error().c_str());
            rc = 1;
            continue;
        }
        double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("  view %-14s %s (%s triangles drawn, %.2f s)\n", s.name.c_str(), file.string().c_str(),
                    count_text(st.triangles_drawn).c_str(), dt);
    }
    return rc;
}

}  // namespace

int main(int argc, char **argv) {
    auto o = parse_args(argc, argv);
    if (!o) {
        std::fprintf(stderr, "orvane-standin: %s\n%s", o.error().c_str(), USAGE);
        return 2;
    }
    auto terrain = terrain_by_name(o->terrain_name);
    if (!terrain) {
        std::fprintf(stderr, "orvane-standin: unknown terrain %s (flat or hills)\n", o->terrain_name.c_str());
        return 2;
    }
    auto t0 = std::chrono::steady_clock::now();
    auto built = o->from ? load_built(*o, *o->from) : build_world(*o, *terrain);
    if (!built) {
        std::fprintf(stderr, "orvane-standin: %s\n", built.error().c_str());
        return 1;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    summary(*o, *built, seconds);
    int rc = 0;
    for (const std::string &e : built->errors) {
        std::fprintf(stderr, "%s\n", e.c_str());
        rc = 1;
    }
    if (o->out && !o->from)
        if (auto r = save(*o, *o->out, *built); !r) {
            std::fprintf(stderr, "orvane-standin: %s\n", r.error().c_str());
            rc = 1;
        }
    if (o->command == "render") {
        int r = render_views(*o, *built);
        if (r != 0) rc = r;
    }
    return rc;
}
