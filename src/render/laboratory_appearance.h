// The laboratory's render data: the creature's shading, and the view through
// the two yarn portals of the site beyond.
#pragma once

#include <memory>

#include "core.h"
#include "json/text.h"
#include "json/value.h"

namespace vandrels {
struct Venue;
}

namespace vandrels::laboratory_appearance {

// "Vandrels.ShadeMouse": "vertices", "instance" and "view"; answers the
// shaded vertex array.
Result<json::Text> shade_mouse_hook(json::JsonValue &input);

// "Vandrels.PortalView": `world` is the Mod's built world (null when none);
// answers the clip-space triangles of both portals.
Result<json::Text> portal_view_hook(const std::shared_ptr<const Venue> &world, json::JsonValue &input);

}  // namespace vandrels::laboratory_appearance
