// The monastery's render data: the incense stand, the lighter, the flame and
// the smoke, as clip-space triangles over the engine's picture.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core.h"
#include "gameplay/monastery_system.h"
#include "gameplay/system_host.h"
#include "json/text.h"
#include "json/value.h"
#include "orvane_mod_api/projection.h"
#include "vec3.h"
#include "world/venue.h"

namespace vandrels::monastery_render {

using orvane_mod_api::projection::ClipTriangle;
using orvane_mod_api::projection::RigVertex;

// The fourth colour channel that marks a smoke triangle for the engine; its
// other three channels are the corner's (u, v) in the puff's square and the
// puff's fade.
inline constexpr float SMOKE_MARK = 121.0f;

inline constexpr int SMOKE_STREAMS = 24;
inline constexpr double STREAM_STAGGER = 0.21;  // seconds between the streams' first puffs
inline constexpr double PUFF_PERIOD = 5.04;     // a stream's puff interval, and a puff's life

// An axis-aligned box of 12 triangles, each turned out of the box, appended
// to `solids`.
void box_mesh(std::vector<RigVertex> &solids, Vec3 center, Vec3 size, Rgb colour);

// The drawing order of puffs at these distances from the eye: farthest
// first, so that the engine blends nearer puffs over farther ones, by IEEE
// total order (a NaN with its sign bit clear first); equal distances keep
// their given order.
std::vector<std::size_t> farthest_first(std::span<const double> distances);

// The incense stand of `state` at time `now` on the incense clock: the
// visible solid pieces, then the smoke puffs farthest first. base, lighter
// and the view's "position" share one frame. Fails with the vector reader's
// text for a bad "position" or "forward"; a view the projection cannot read
// ("yaw" or "pitch" missing) is a Panic.
Result<std::vector<ClipTriangle>> geometry(const monastery_system::State &state, Vec3 base, Vec3 lighter,
                                           const json::JsonValue &view, double now);

// The Mod's own incense state at the current world's monastery, seen from
// the view `input`: nothing when there is no monastery, the eye is more
// than 100 m from the stand or below height 0.
Result<std::vector<ClipTriangle>> frame(const Host &host, const monastery_system::State &incense,
                                        const json::JsonValue &input);

// "Vandrels.IncenseGeometry": draws an incense state the engine supplies.
Result<json::Text> incense_geometry_hook(json::JsonValue &input);

// "MonasteryRenderSystem.Frame": draws the Mod's own incense state, which
// it reads and never changes; answers {"triangles": [...]}.
Result<json::Text> frame_hook(Host &host, const monastery_system::State &incense, const json::JsonValue &input);

}  // namespace vandrels::monastery_render
