// What a person reads at a glance about a built world: the figures of the
// `build` command's summary, computed from the world the engine keeps.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "scene.h"

namespace standin {

struct SummaryLine {
    std::string label, text;
};

// Triangles against the shared budget, solids, ramps, acoustic and collision
// triangles, clearings, the park, the laboratory and monastery sites, the
// cities, the caves and the realm shaft.
std::vector<SummaryLine> world_summary(const World &world, bool have_venue);

// "169,048"; "(1.00, 2.00, 3.00)".
std::string count_text(std::size_t n);
std::string vec_text(Vec3d v);

}  // namespace standin
