// orvane-standin: the stand-in engine on the command line. It opens a package
// as the engine would, asks the module for its world, tells what it got,
// draws pictures of it and plays scenarios on it.
//
// The commands, their flags and their help are tables in the engine library:
// engine/cli.h reads and checks a command line against them, and the top of
// engine/cli_commands.cpp says how to add a command. `orvane-standin --help`
// lists them.

#include <chrono>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "gltf_export.h"
#include "session.h"
#include "summary.h"
#include "terrain.h"
#include "world_build.h"
#ifdef STANDIN_SERVE
#include "server/serve_command.h"
#endif

namespace {

namespace fs = std::filesystem;
using namespace standin;

const char *EXPORT_USAGE = "usage: orvane-standin export [--package DIR] [--terrain flat|hills] [--from DIR] [--out FILE.glb]\n";

// orvane-standin export, until it has its place in the command table:
// builds the world as build does (or reads a build --out folder with
// --from), asks the module for its creatures and writes the venue as one
// binary glTF 2.0 file (default venue.glb; engine/gltf_export.h, docs/gltf.md).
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
        std::fprintf(stderr, "orvane-standin: %s\n%s", o.error().c_str(), EXPORT_USAGE);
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
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "export") return export_command(argc, argv);
#ifdef STANDIN_SERVE
    // The browser server, until it has its place in the command table.
    if (!args.empty() && args[0] == "serve") return standin::serve_command(args, argc > 0 ? argv[0] : "orvane-standin");
#endif
    return standin::cli::run(args, argc > 0 ? argv[0] : "orvane-standin");
}
