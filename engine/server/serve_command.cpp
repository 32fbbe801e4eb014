/*
 * Builds one session and one world from the request, turns the venue into GLB bytes and hands all
 * of it to serve(), whose status it returns. The steps build on one another, so a failure prints
 * its reason to stderr and ends the command with 1 before serving starts. The viewer check stands
 * apart: it only looks for two files.
 */
#include "server/serve_command.h"

#include <cstdio>

#include "gltf_export.h"
#include "terrain.h"
#include "world_build.h"

#ifndef STANDIN_VIEWER_DIR
#define STANDIN_VIEWER_DIR "viewer"
#endif

namespace standin {

namespace fs = std::filesystem;

fs::path default_viewer() { return fs::u8path(STANDIN_VIEWER_DIR); }

std::expected<void, std::string> check_viewer(const fs::path &viewer) {
    std::error_code ec;
    if (!fs::is_regular_file(viewer / "index.html", ec) ||
        !fs::is_regular_file(viewer / "node_modules/three/build/three.module.js", ec))
        return std::unexpected("no viewer at " + viewer.string() +
                               " (its index.html and node_modules/three; bash scripts/setup.sh --web installs three)");
    return {};
}

int serve_command(ServeRequest &r) {
    const Terrain terrain = *terrain_by_name(r.terrain_name);
    auto fail = [](const std::string &why) {
        std::fprintf(stderr, "orvane-standin: %s\n", why.c_str());
        return 1;
    };
    auto session = Session::open(r.package, terrain);
    if (!session) return fail(session.error());
    auto built = build_world(*session, BuildRequest{r.terrain_name, terrain, std::nullopt, std::nullopt});
    if (!built) return fail(built.error());
    // Every build error is printed before giving up; the 1 that fail returns is dropped here and
    // returned below.
    for (const std::string &e : built->errors) fail(e);
    if (!built->errors.empty()) return 1;
    // The page loads the venue as the export command writes it.
    auto creatures = gather_creatures(*session, r.package, *built->world);
    // An earlier error travels through version into glb, so the one test below reports whichever
    // step failed first.
    auto version = creatures ? module_version(*session) : std::unexpected(creatures.error());
    auto glb = version ? gltf_binary(*built->world, *creatures, ExportInfo{r.terrain_name, *version})
                       : std::unexpected(version.error());
    if (!glb) return fail("the venue's GLB: " + glb.error());
    ServeOptions &so = r.options;
    so.glb = std::move(*glb);
    if (r.scenario) {
        // Points into r, which therefore has to outlive the serve() call.
        so.scenario = &*r.scenario;
        so.scenario_name = r.scenario_name;
    }
    so.print = [](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };
    return serve(*session, *built, so);
}

}  // namespace standin
