// orvane-standin: the stand-in engine on the command line. It opens a package
// as the engine would, asks the module for its world, tells what it got, and
// draws pictures of it.
//
//   orvane-standin build  [common options]
//   orvane-standin render [common options] [--from DIR] [--view NAME]...
//                         [--eye x,y,z --yaw deg --pitch deg [--fov deg]] [--size WxH]
//   orvane-standin play   [common options] --scenario FILE [--fps N] [--realtime] [--no-pictures]
//   orvane-standin incense [common options]
//   orvane-standin export [--package DIR] [--terrain flat|hills] [--from DIR] [--out FILE.glb]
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
//
// play builds the world as build does, then runs the scenario (engine/scenario.h)
// frame by frame on the same module object (engine/play.h): it prints the
// timeline, writes it to timeline.txt under --out (default play/) with the
// scenario's pictures, and exits 1 when a module error stopped the play or
// the end state is not clean.
//
// export builds the world as build does (or reads a build --out folder with
// --from), asks the module for its creatures and writes the venue as one
// binary glTF 2.0 file (default venue.glb; engine/gltf_export.h, docs/gltf.md).
// A folder that cannot take the file, a --from without a build, or a failed
// build: one message, exit status 1, and no file.
//
// incense builds the world and writes incense_sheet.png under --out (default
// the current directory): "Vandrels.IncenseGeometry" at 0, 300, 900, 1500,
// 1800 and 1803 s after the stick was lit, over the altar (engine/incense_sheet.h).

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
#include "gltf_export.h"
#include "incense_sheet.h"
#include "play.h"
#include "scenario.h"
#include "world_build.h"

namespace fs = std::filesystem;
namespace json = vandrels::json;
using namespace standin;

namespace {

const char *USAGE =
    "usage: orvane-standin build|render|play|incense|export [--package DIR] [--terrain flat|hills] [--out DIR]\n"
    "                      [--seed FILE] [--outside H]\n"
    "       render also: [--from DIR] [--view NAME]... [--eye x,y,z --yaw deg --pitch deg [--fov deg]]\n"
    "                    [--size WxH]\n"
    "       play also:   --scenario FILE [--fps N] [--realtime] [--no-pictures]\n"
    "       export:      [--package DIR] [--terrain flat|hills] [--from DIR] [--out FILE.glb]\n";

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
    std::optional<fs::path> scenario;
    double fps = 60;
    bool realtime = false, pictures = true;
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
    if (o.command != "build" && o.command != "render" && o.command != "play" && o.command != "incense")
        return std::unexpected("unknown command " + o.command);
    o.package = fs::path(argv[0]).parent_path() / "package";
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (o.command == "play" && (a == "--realtime" || a == "--no-pictures")) {
            (a == "--realtime" ? o.realtime : o.pictures) = a == "--realtime";
            continue;
        }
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
        } else if (a == "--scenario" && o.command == "play") o.scenario = fs::path(*v);
        else if (a == "--fps" && o.command == "play") {
            ok = num(o.fps);
            if (ok && !(o.fps >= 1 && o.fps <= 1000)) return std::unexpected("--fps wants 1 to 1000");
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
    if (o.command == "play" && !o.scenario) return std::unexpected("play needs --scenario FILE");
    return o;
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

int run_play(const Options &o, Session &session, const Built &built, const Scenario &scenario) {
    PlayOptions po;
    po.out = o.out ? *o.out : fs::path("play");
    po.fps = o.fps;
    po.realtime = o.realtime;
    po.pictures = o.pictures;
    std::printf("Play of %s at %g frames a second%s\n", o.scenario->string().c_str(), o.fps,
                o.realtime ? ", paced to the wall clock" : "");
    std::string text;
    PlayResult r = play(session, built, scenario, po, [&](const TimelineLine &l) {
        std::string line = timeline_text(l);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        text += line + "\n";
    });
    if (auto w = write_file(po.out / "timeline.txt", text); !w) {
        std::fprintf(stderr, "orvane-standin: %s\n", w.error().c_str());
        return 1;
    }
    std::printf("  %s frames; timeline in %s\n", count_text(r.frames).c_str(), (po.out / "timeline.txt").string().c_str());
    for (const fs::path &f : r.files) std::printf("  picture %s\n", f.string().c_str());
    return r.failed || !r.clean ? 1 : 0;
}

struct ExportOptions {
    fs::path package, out = "venue.glb";
    std::string terrain_name = "flat";
    bool terrain_given = false;
    std::optional<fs::path> from;
};

std::expected<ExportOptions, std::string> parse_export_args(int argc, char **argv) {
    ExportOptions o;
    o.package = fs::path(argv[0]).parent_path() / "package";
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a != "--package" && a != "--terrain" && a != "--from" && a != "--out")
            return std::unexpected("unknown option " + a + " for export");
        if (i + 1 >= argc) return std::unexpected(a + " needs a value");
        const std::string v = argv[++i];
        if (a == "--package") o.package = v;
        else if (a == "--terrain") o.terrain_name = v, o.terrain_given = true;
        else if (a == "--from") o.from = fs::path(v);
        else o.out = v;
    }
    return o;
}

int export_command(int argc, char **argv) {
    auto o = parse_export_args(argc, argv);
    if (!o) {
        std::fprintf(stderr, "orvane-standin: %s\n%s", o.error().c_str(), USAGE);
        return 2;
    }
    auto fail = [](const std::string &why) {
        std::fprintf(stderr, "orvane-standin: %s\n", why.c_str());
        return 1;
    };
    auto terrain = terrain_by_name(o->terrain_name);
    if (!terrain) {
        std::fprintf(stderr, "orvane-standin: unknown terrain %s (flat or hills)\n", o->terrain_name.c_str());
        return 2;
    }
    if (auto ok = check_export_target(o->out); !ok) return fail(ok.error());
    const auto t0 = std::chrono::steady_clock::now();
    auto session = Session::open(o->package, *terrain);
    if (!session) return fail(session.error());
    std::expected<Built, std::string> built = std::unexpected(std::string());
    if (o->from) {
        built = load_build(*o->from, o->terrain_name, o->terrain_given);
        if (!built) return fail("no build in " + o->from->string() + " (" + built.error() + ")");
    } else {
        built = build_world(*session, BuildRequest{o->terrain_name, *terrain, std::nullopt, std::nullopt});
        if (!built) return fail(built.error());
    }
    if (!built->errors.empty()) {
        std::string why = "the build failed, nothing exported";
        for (const std::string &e : built->errors) why += "\n  " + e;
        return fail(why);
    }
    if (!built->have_world)
        return fail(o->from ? "no build in " + o->from->string() + " (no world.json)"
                            : std::string("the module built no world, nothing exported"));
    const auto t1 = std::chrono::steady_clock::now();
    auto creatures = gather_creatures(*session, o->package, *built->world);
    if (!creatures) return fail(creatures.error());
    auto version = module_version(*session);
    if (!version) return fail(version.error());
    auto stats = export_gltf(o->out, *built->world, *creatures, ExportInfo{o->terrain_name, *version});
    if (!stats) return fail(stats.error());
    const auto t2 = std::chrono::steady_clock::now();
    auto seconds = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
    std::printf("Vandrels %s, terrain %s, exported to %s\n", version->c_str(), o->terrain_name.c_str(),
                o->out.string().c_str());
    std::printf("  %-20s %s bytes\n", "file size", count_text(stats->bytes).c_str());
    std::printf("  %-20s %s triangles, %s vertices\n", "meshes", count_text(stats->triangles).c_str(),
                count_text(stats->vertices).c_str());
    std::printf("  %-20s %s nodes, %s materials\n", "scene", count_text(stats->nodes).c_str(),
                count_text(stats->materials).c_str());
    std::printf("  %-20s %.3f s %s, %.3f s export\n", "time taken", seconds(t0, t1), o->from ? "reading the build" : "building",
                seconds(t1, t2));
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "export") return export_command(argc, argv);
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
    std::optional<Scenario> scenario;
    if (o->scenario) {
        auto sc = read_scenario_file(o->scenario->string());
        if (!sc) {
            std::fprintf(stderr, "orvane-standin: %s\n", sc.error().c_str());
            return 2;
        }
        scenario = std::move(*sc);
    }
    auto t0 = std::chrono::steady_clock::now();
    std::optional<Session> session;
    std::expected<Built, std::string> built = std::unexpected(std::string());
    if (o->from) {
        built = load_build(*o->from, o->terrain_name, o->terrain_given);
    } else {
        auto s = Session::open(o->package, *terrain);
        if (!s) {
            std::fprintf(stderr, "orvane-standin: %s\n", s.error().c_str());
            return 1;
        }
        session.emplace(std::move(*s));
        BuildRequest request{o->terrain_name, *terrain, o->outside, o->seed};
        built = build_world(*session, request);
    }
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
    if (o->command == "play") {
        if (rc != 0) return rc;
        return run_play(*o, *session, *built, *scenario);
    }
    if (o->command == "incense") {
        if (rc != 0) return rc;
        auto sheet = incense_sheet(*session, *built->world, IncenseSheet{});
        const fs::path file = (o->out ? *o->out : fs::path(".")) / "incense_sheet.png";
        std::error_code ec;
        fs::create_directories(file.parent_path(), ec);
        auto written = sheet ? write_png(file.string(), *sheet) : std::expected<void, std::string>(std::unexpected(sheet.error()));
        if (!written) {
            std::fprintf(stderr, "orvane-standin: %s\n", written.error().c_str());
            return 1;
        }
        std::printf("  picture %s\n", file.string().c_str());
        return 0;
    }
    if (o->out && !o->from)
        if (auto r = save_build(*o->out, *built, o->terrain_name); !r) {
            std::fprintf(stderr, "orvane-standin: %s\n", r.error().c_str());
            rc = 1;
        }
    if (o->command == "render") {
        int r = render_views(*o, *built);
        if (r != 0) rc = r;
    }
    return rc;
}
