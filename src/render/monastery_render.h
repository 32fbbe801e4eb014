// The monastery's render data: the incense stand, the lighter, the flame and
// the smoke, as clip-space triangles over the engine's picture.
#pragma once

#include "core.h"
#include "gameplay/monastery_system.h"
#include "gameplay/system_host.h"
#include "json/text.h"
#include "json/value.h"

namespace vandrels::monastery_render {

// "Vandrels.IncenseGeometry": draws an incense state the engine supplies.
Result<json::Text> incense_geometry_hook(json::JsonValue &input);

// "MonasteryRenderSystem.Frame": draws the Mod's own incense state, which
// it reads and never changes; answers {"triangles": [...]}.
Result<json::Text> frame_hook(Host &host, const monastery_system::State &incense, const json::JsonValue &input);

}  // namespace vandrels::monastery_render
