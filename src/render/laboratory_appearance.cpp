#include "render/laboratory_appearance.h"

#include <string>

namespace vandrels::laboratory_appearance {

Result<json::Text> shade_mouse_hook(json::JsonValue &) { return fail("Vandrels has no hook Vandrels.ShadeMouse"); }

Result<json::Text> portal_view_hook(const std::shared_ptr<const Venue> &, json::JsonValue &) {
    return fail("Vandrels has no hook Vandrels.PortalView");
}

}  // namespace vandrels::laboratory_appearance
