// The laboratory's render data: the creature's shading, and the view through
// the two yarn portals of the site beyond.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <span>
#include <vector>

#include "core.h"
#include "json/text.h"
#include "json/value.h"
#include "orvane_mod_api/projection.h"
#include "vec3.h"

namespace vandrels {
struct Venue;
struct LaboratorySite;
}

namespace vandrels::laboratory_appearance {

using orvane_mod_api::projection::ClipTriangle;

// Position x, y, z and three attributes (the colour), all interpolated when
// a polygon is cut.
using ClipVertex = std::array<double, 6>;

// Entity meshes of the portal view by entity id: rig vertices, six floats
// each (x, y, z, r, g, b), in the entity's own frame.
using EntityMeshes = std::map<std::uint64_t, std::vector<float>>;

// Hops the legs by the walk phase ("gait"), turns the mesh to the heading
// ("yaw", radians) and lights each triangle for the eye at the view's
// "position", with the fur look for light first vertices and the skin look
// otherwise. `vertices` holds six floats per vertex, in model space, and stays
// there (turned, not moved). Fails with the point reader's text for the
// instance's "origin" or the view's "position".
Result<void> shade_mouse(std::span<float> vertices, const json::JsonValue &instance, const json::JsonValue &view);

// The part of the polygon on the side of the plane (through q, normal n)
// where (p − q) · n ≥ 0, in the polygon's order.
std::vector<ClipVertex> clip(std::span<const ClipVertex> polygon, Vec3 n, Vec3 q);

// Both yarn portals of the site seen from the view's eye: each portal's disc
// and, inside it, the far site and the laboratory entities standing near it,
// turned round onto this portal. `origin` is the theatre origin (world).
Result<std::vector<ClipTriangle>> portal_view(const LaboratorySite &site, Vec3 origin, const json::JsonValue &view,
                                              const EntityMeshes &entities);

// "Vandrels.ShadeMouse": "vertices", "instance" and "view"; answers the
// shaded vertex array.
Result<json::Text> shade_mouse_hook(json::JsonValue &input);
// The same straight from the input text, when it has the usual shape (see
// json::FlatReader); empty when the text is for shade_mouse_hook instead.
std::optional<Result<json::Text>> shade_mouse_text(std::string_view text);

// "Vandrels.PortalView": `world` is the Mod's built world (null when none);
// answers the clip-space triangles of both portals.
Result<json::Text> portal_view_hook(const std::shared_ptr<const Venue> &world, json::JsonValue &input);
// The same straight from the input text (as shade_mouse_text).
std::optional<Result<json::Text>> portal_view_text(const std::shared_ptr<const Venue> &world, std::string_view text);

}  // namespace vandrels::laboratory_appearance
