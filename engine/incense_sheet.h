// A contact sheet of the incense stand as "Vandrels.IncenseGeometry" draws
// it over the stick's burn: the stand of the built world's monastery, seen
// from beside the altar, at given times after lighting.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "raster.h"
#include "scene.h"
#include "session.h"

namespace standin {

struct IncenseSheet {
    // Seconds after lighting. Up to 1800 the stick is lit (at 1800 it has
    // burnt down to the ember); after that it is spent, as the incense
    // system reports it, and the hook draws the ash alone: its input has no
    // burn-out time for the last puffs to finish their rise from.
    std::vector<double> times{0, 300, 900, 1500, 1800, 1803};
    int columns = 3;
    int width = 480, height = 270;  // one frame
};

// Fails with the hook's text, or when the world has no monastery.
std::expected<Image, std::string> incense_sheet(Session &session, const World &world, const IncenseSheet &spec);

}  // namespace standin
