// What a person reads at a glance about a built world: the figures of the
// `build` command's summary, computed from the world the engine keeps.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "json/value.h"
#include "scenario.h"
#include "scene.h"

namespace standin {

struct SummaryLine {
    std::string label, text;
};

// Triangles against the shared budget, solids, ramps, acoustic and collision
// triangles, clearings, the park, the laboratory and monastery sites, the
// cities, the caves and the realm shaft.
std::vector<SummaryLine> world_summary(const World &world, bool have_venue);

// A place a scenario author aims at, found in the built world.
struct Landmark {
    std::string name;
    Frame home;                   // the frame it belongs to
    Vec3d world;                  // world position
    std::optional<Vec3d> normal;  // a portal's
    std::optional<double> radius;
};
// The sites' floors and doors, the yarn portals, the altar, the incense
// stick and the lighter, the realm's cave entrance, the street level at the
// great hall; those of sites the world lacks are left out.
std::vector<Landmark> landmarks(const World &world);
// The build command's lines: each landmark in the theatre frame and its own.
std::vector<SummaryLine> landmark_lines(const World &world);
// {"name": {"frames": {"world": [x, y, z], "theatre": [...], ...every frame
// the world has}, "normal": [...], "radius": r}, ...}, for build.json.
vandrels::json::JsonValue landmarks_json(const World &world);

// "169,048"; "(1.00, 2.00, 3.00)".
std::string count_text(std::size_t n);
std::string vec_text(Vec3d v);

}  // namespace standin
