#include "render/monastery_render.h"

#include <string>

namespace vandrels::monastery_render {

Result<json::Text> incense_geometry_hook(json::JsonValue &) {
    return fail("Vandrels has no hook Vandrels.IncenseGeometry");
}

Result<json::Text> frame_hook(Host &, const monastery_system::State &, const json::JsonValue &) {
    return fail("Vandrels has no hook MonasteryRenderSystem.Frame");
}

}  // namespace vandrels::monastery_render
