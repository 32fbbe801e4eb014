// Named viewpoints over a built world, for pictures of it.
//
//   "map"        the whole venue from above
//   "walkway"    on the park's approach walkway, looking north (+z) to the town
//   "street"     down the main street (z = 145) from its western end
//   "waterpark"  over the park
//   "laboratory" inside the laboratory, looking at its yarn portal
//   "zoo"        over the town zoo
//   "monastery"  over the monastery
//   "horizon"    from the town to the regional cities: three pictures,
//                horizon_east, horizon_west and horizon_south, one for each
//                tower city (the metropolis lies beyond the far plane)
//
// Eye heights come from tracing straight down onto the world, so the views
// follow wherever the module put the ground. Facings are the program's one
// convention, a scenario's: yaw 0 looks along −z, 90 along +x.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "raster.h"
#include "scene.h"

namespace standin {

struct Shot {
    std::string name;  // also the picture's file stem
    Camera camera;
};

// Every known view name, in a fixed order.
const std::vector<std::string_view> &view_names();

// The shots of one named view (most give one, "horizon" gives three). An
// unknown name is an error; a view whose feature the world lacks gives no
// shot and a note saying why.
struct ViewResult {
    std::vector<Shot> shots;
    std::string note;  // empty unless the view was skipped
};
std::expected<ViewResult, std::string> view(const World &world, std::string_view name);

// A picture from `eye` (theatre-local) facing `yaw` degrees (0 along −z, 90
// along +x) and `pitch` degrees up from the horizontal.
Camera eye_camera(Vec3d eye, double yaw, double pitch, double fov, double far_plane = 5000);

// The key of a picture from a top-down camera: its theatre-local x and z
// axes with ticks and coordinates along the bottom and left edges, which way
// +x and +z run, and a scale bar.
void draw_map_key(Image &img, const Camera &camera);

// The height of the first surface below (x, z) seen from `from_y`, or
// `fallback` when nothing is there.
double surface_below(const World &world, double x, double z, double from_y, double fallback);

}  // namespace standin
