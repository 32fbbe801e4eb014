// The mesh generators of the town plan: the curve sampler, the quad emitter
// and the fixed shapes built from them (site platforms, roads, the main
// street, grass skirts and banks), plus the spatial order of the venue's
// render triangles. Each is a plain function over the venue and the plan's
// collision list, so that every district that needs a road or a bank draws it
// the same way.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "vec3.h"
#include "world/venue.h"

namespace vandrels::plan {

// Nine numbers per triangle, three points (x, y, z); handed to the park's
// collision after the plan is built.
using Collision = std::vector<double>;

// P0, P1, P2, P3, going round the quad.
using Quad = std::array<Vec3, 4>;

// Later districts find the town's roads by this asphalt (r 0.105, g 0.12): no
// other plan surface may share it.
inline constexpr Rgb ASPHALT{0.105f, 0.12f, 0.13f};
inline constexpr Rgb PAVING{0.62f, 0.58f, 0.48f};
inline constexpr Rgb LANE_MARKING{0.86f, 0.81f, 0.65f};
inline constexpr Rgb PLATFORM{0.29f, 0.28f, 0.2f};
inline constexpr Rgb GRASS{0.24f, 0.34f, 0.13f};
inline constexpr Rgb VERGE{0.29f, 0.34f, 0.2f};

// The environment switch of the spatial order: exactly "0" turns it off.
inline constexpr const char *SPATIAL_ORDER_SWITCH = "FERNHALL_TOWN_SPATIAL_ORDER";

// A levelled building site: its anchor is (x, top, z), its footprint w along
// x by d along z.
struct PlanSite {
    double x = 0, top = 0, z = 0, w = 0, d = 0;
};

// Uniform Catmull-Rom through every point (ends repeated as their own
// neighbours), each segment cut into ceil(|p2 − p1| / 6) pieces measured in
// three dimensions (at most 65,536, so that a wild control point cannot
// exhaust memory); starts exactly at the first point and ends exactly at the
// last. One point comes back as it is; no points give no samples.
std::vector<Vec3> curve(std::span<const Vec3> points);

// Two triangles (P0, P1, P2) and (P0, P2, P3), always drawn; each goes to the
// collision list only when it has area (|cross| > 1e-9).
void ribbon(Venue &venue, Collision &collision, const Quad &quad, Rgb colour);

// The site's platform box, from 1 m below its lowest terrain sample `min` to
// 0.04 m under the top, and four grass skirts falling 5 m outward to 0.2 m
// below the ground (front, right, back, left).
void site_platform(Venue &venue, Collision &collision, const Vec3 &origin, const PlanSite &site, double min);

// A road along its samples (at least two): the surface, for roads wider than
// 4 m an asphalt carriageway with flush 1.8 m sidewalks, else a paved path;
// and verge banks 2 m wide on both sides ending 0.2 m under the ground.
void road(Venue &venue, Collision &collision, const Vec3 &origin, std::span<const Vec3> samples, double width);

// The main street along z = 145 from x = −310 to 492 at `street` + 0.025:
// carriageway, two sidewalks and 66 centre dashes, 138 triangles.
void main_street(Venue &venue, Collision &collision, double street);

// Grass beside every park approach ramp (x exactly −3..3 or −5..5, ending by
// z = −82): 6 m wide, outside the kerbs of the narrow walkway.
void park_ramp_skirts(Venue &venue, Collision &collision, const Vec3 &origin);

// Grass banks between consecutive steps of the three staircases built by
// earlier districts (the town's along z = −125, the civic one along z = −140,
// the marsh entrance along x = 240), thinned to steps more than 3 m apart.
void row_banks(Venue &venue, Collision &collision, const Vec3 &origin);

// The cell key of a centroid: each axis in 1/8 m cells from −2048 m, clamped
// to 0..65535 (NaN to 0), interleaved as a 48-bit Morton code (x in bit 3i,
// y in 3i+1, z in 3i+2).
std::uint64_t spatial_key(double x, double y, double z);

// Sorts the render triangles by the key of their centroid so that near
// triangles are near in the list; equal keys keep their order and triangle
// contents never change. A trailing partial triangle stays at the end.
void spatial_order(std::vector<float> &vertices);

// False only when the switch holds exactly "0".
bool spatial_order_enabled();

}  // namespace vandrels::plan
