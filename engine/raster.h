// The stand-in engine's pictures of a world: a software rasterizer with a
// depth buffer, vertex colours, a directional sun on face normals, sky and
// distance fog, near-plane clipping and supersampled edges.
//
// The fourth colour channel of a render vertex is a material code. The
// module hands it over unchanged; this is how the stand-in draws each code:
//    0  plain surface: lit by the sun and the ambient light.
//   70  emissive (city windows, crowns, glass towers, railings): drawn unlit
//       at full brightness with a slight glow, and half as much fog, so that
//       city lights carry to the horizon.
//   71  plain city surface: lit like 0.
//   72  emissive strip (deck lights): brighter still than 70, unlit.
//  102  stair stone (the civic and marsh staircases): lit like 0, with the
//       vertical faces (risers) a shade darker so that each step reads.
//  any other code: lit like 0.
//
// Overlays (Extras::clip_triangles) are clip-space triangles as the
// projection library writes them for the module's render hooks: the camera
// is the view object the module was given (yaw and pitch axes, the fixed 70°
// vertical field of view, near 0.05, far 1000, aspect = width / height), x
// right and y up after the divide by w, and z/w running from 0 at the near
// plane to 1 at the far plane. They are clipped at the near plane and
// depth-tested against the world with the clip w, the view depth this
// renderer keeps (z/w grows with it, so the order is the same). The fourth
// colour channel of an overlay vertex is its code:
//    1  solid piece (the incense stick, ash, lighter, flame and ember; the
//       portal discs): opaque, the vertex colour as it is, unlit, no fog.
//  121  incense smoke: the colour channels are the corner's (u, v) in the
//       puff's square (−1 or 1) and the puff's fade; the stand-in draws a
//       soft round puff, opacity fade × (1 − u² − v²)² scaled up, blended over
//       what is behind it, depth-tested but leaving the depth buffer as it
//       was. The module sends the puffs farthest first.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "scene.h"

namespace standin {

struct Camera {
    enum class Kind { Perspective, TopDown };
    Kind kind = Kind::Perspective;
    // Perspective: yaw degrees about +y (0 looks along +z, 90 along +x),
    // pitch degrees up from the horizontal, vertical field of view.
    Vec3d eye;
    double yaw = 0, pitch = 0, fov = 60;
    double near_plane = 0.1, far_plane = 2000;
    // Top-down: the theatre-local area to show, seen from above with +z up
    // the picture (so +x runs to the left, as from above it must). The area
    // grows on one axis to fit the picture's aspect.
    double x0 = 0, x1 = 0, z0 = 0, z1 = 0;

    static Camera perspective(Vec3d eye, double yaw, double pitch, double fov = 60, double far_plane = 2000);
    static Camera top_down(double x0, double x1, double z0, double z1);
    // Yaw and pitch that look from `eye` at `target`.
    static Camera looking_at(Vec3d eye, Vec3d target, double fov = 60, double far_plane = 2000);
    // The engine's own camera as its view objects describe it: yaw and pitch
    // in radians with forward = (sin yaw·cos pitch, sin pitch, −cos yaw·cos
    // pitch), the fixed 70° vertical field of view, near 0.05, far 1000.
    static Camera from_view(Vec3d eye, double yaw, double pitch);
};

// The area a top-down camera shows in a picture `width` × `height` pixels:
// the theatre-local x at the left edge, z at the top edge, and the pixels
// per metre on both axes (pixel column = (left_x − x)·pixels_per_metre, row =
// (top_z − z)·pixels_per_metre).
struct TopDownArea {
    double left_x = 0, top_z = 0, pixels_per_metre = 1;
};
TopDownArea top_down_area(const Camera &camera, int width, int height);

// What a picture holds besides the world.
struct MeshInstance {
    Vec3d origin;                 // theatre-local
    std::vector<float> vertices;  // six per vertex, x y z r g b relative to `origin`; three per triangle
    bool lit = false;             // false: the unlit surface shader, vertex colours as they are
};
struct Extras {
    std::vector<MeshInstance> meshes;
    // 24 per triangle, as the projection library writes them: the three
    // corners' clip positions (x, y, z, w), then their colours (r, g, b, a).
    // Depth-tested with the world; skipped by top-down cameras.
    std::vector<float> clip_triangles;
};

// The background of top-down pictures, and of every picture without
// atmosphere, unless the options say otherwise.
inline constexpr std::array<float, 3> PLAIN_BACKGROUND{0.20f, 0.22f, 0.25f};

struct RenderOptions {
    int width = 960, height = 540;
    int supersample = 2;    // 1 to 4 samples per axis
    bool terrain = true;    // draw the ground when the world has a terrain
    bool cities = true;     // draw the regional cities
    bool laboratory = true; // draw the laboratory and zoo meshes
    // The sky's gradient and the distance haze; without them the background
    // is the map's plain colour and every surface keeps its own, as other
    // renderers draw it by default (for comparing pictures with them).
    bool atmosphere = true;
    std::array<float, 3> background = PLAIN_BACKGROUND;  // of top-down pictures and those without atmosphere
    Vec3d sun{0.45, 0.8, 0.35};
    double ambient = 0.38;
};

// The emissive codes (70, 72) and the colour the stand-in draws for such a
// vertex colour: unlit, brightened and lifted, before the final clamp.
inline bool is_emissive_code(float code) { return code == 70.0f || code == 72.0f; }
std::array<float, 3> emissive_colour(float code, std::array<float, 3> rgb);

struct Image {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;  // row by row, top first
    std::uint8_t *at(int x, int y) { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
    const std::uint8_t *at(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

// Rough statistics of the last render, for the command line.
struct RenderStats {
    std::size_t triangles_in = 0;
    std::size_t triangles_drawn = 0;  // after culling and clipping
};

Image render(const World &world, const Camera &camera, const RenderOptions &options, RenderStats *stats = nullptr);
Image render(const World &world, const Camera &camera, const RenderOptions &options, const Extras &extras,
             RenderStats *stats = nullptr);

// The ground as the pictures draw it, for a viewer that draws it itself:
// square rings of doubling cell size (from `first_cell` metres, `half_cells`
// cells each way) around the theatre-local (cx, cz) out to `reach`, two
// triangles a cell, six floats a vertex (x y z r g b, theatre-local),
// coloured by height and slope. Empty without a terrain.
std::vector<float> ground_mesh(const World &world, double cx, double cz, double reach, int half_cells = 64,
                               double first_cell = 1);

}  // namespace standin
