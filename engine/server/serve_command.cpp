#include "server/serve_command.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <sstream>

#include "gltf_export.h"
#include "server/serve.h"
#include "terrain.h"

#ifndef STANDIN_VIEWER_DIR
#define STANDIN_VIEWER_DIR "viewer"
#endif

namespace standin {

namespace fs = std::filesystem;

namespace {

const char *USAGE =
    "usage: orvane-standin serve [--package DIR] [--terrain NAME] [--port N] [--scenario FILE]\n"
    "                            [--speed X] [--out DIR] [--viewer DIR] [--open]\n";

std::optional<double> number(const std::string &s) {
    std::istringstream in(s);
    double v;
    if (!(in >> v) || !in.eof() || !std::isfinite(v)) return std::nullopt;
    return v;
}

int refuse(const std::string &why) {
    std::fprintf(stderr, "orvane-standin: %s\n%s", why.c_str(), USAGE);
    return 2;
}

}  // namespace

int serve_command(const std::vector<std::string> &args, const fs::path &program) {
    fs::path package = program.parent_path() / "package";
    std::string terrain_name = "flat";
    std::optional<fs::path> scenario_file;
    ServeOptions so;
    so.viewer = STANDIN_VIEWER_DIR;
    so.out = "serve";
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--open") {
            so.open = true;
            continue;
        }
        if (a == "--help") {
            std::printf("%s", USAGE);
            return 0;
        }
        if (i + 1 >= args.size()) return refuse(a + " needs a value");
        const std::string &v = args[++i];
        if (a == "--package") package = v;
        else if (a == "--terrain") terrain_name = v;
        else if (a == "--scenario") scenario_file = v;
        else if (a == "--out") so.out = v;
        else if (a == "--viewer") so.viewer = v;
        else if (a == "--port") {
            auto n = number(v);
            if (!n || *n < 0 || *n > 65535 || *n != std::floor(*n)) return refuse("--port wants 0 to 65535");
            so.port = static_cast<unsigned short>(*n);
        } else if (a == "--speed") {
            auto n = number(v);
            if (!n || !(*n >= 0.05 && *n <= 1000)) return refuse("--speed wants 0.05 to 1000");
            so.speed = *n;
        } else
            return refuse("unknown option " + a + " for serve");
    }
    auto terrain = terrain_by_name(terrain_name);
    if (!terrain) {
        std::string names;
        for (std::string_view n : terrain_names()) names += (names.empty() ? "" : ", ") + std::string(n);
        return refuse("unknown terrain " + terrain_name + " (" + names + ")");
    }
    std::optional<Scenario> scenario;
    if (scenario_file) {
        auto sc = read_scenario_file(scenario_file->string());
        if (!sc) return refuse(sc.error());
        scenario = std::move(*sc);
        so.scenario = &*scenario;
        so.scenario_name = scenario_file->stem().string();
    }
    if (!fs::is_regular_file(so.viewer / "index.html") ||
        !fs::is_regular_file(so.viewer / "node_modules/three/build/three.module.js"))
        return refuse("no viewer at " + so.viewer.string() +
                      " (its index.html and node_modules/three; bash scripts/setup.sh --web installs three)");

    auto session = Session::open(package, *terrain);
    if (!session) {
        std::fprintf(stderr, "orvane-standin: %s\n", session.error().c_str());
        return 1;
    }
    auto built = build_world(*session, BuildRequest{terrain_name, *terrain, std::nullopt, std::nullopt});
    if (!built) {
        std::fprintf(stderr, "orvane-standin: %s\n", built.error().c_str());
        return 1;
    }
    for (const std::string &e : built->errors) std::fprintf(stderr, "%s\n", e.c_str());
    if (!built->errors.empty()) return 1;
    // The page loads the venue as the export command writes it.
    auto creatures = gather_creatures(*session, package, *built->world);
    auto version = creatures ? module_version(*session) : std::unexpected(creatures.error());
    auto glb = version ? gltf_binary(*built->world, *creatures, ExportInfo{terrain_name, *version})
                       : std::unexpected(version.error());
    if (!glb) {
        std::fprintf(stderr, "orvane-standin: the venue's GLB: %s\n", glb.error().c_str());
        return 1;
    }
    so.glb = std::move(*glb);
    so.print = [](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };
    return serve(*session, *built, so);
}

}  // namespace standin
