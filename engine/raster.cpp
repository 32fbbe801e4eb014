/*
 * Draws a world into an RGB picture in software: triangles are shaded flat, projected by a
 * perspective or top-down camera, filled against a depth buffer at a multiple of the picture's
 * size and averaged down. A Renderer serves one picture: its constructor derives the camera frame
 * and paints the sky, draw_world and then draw_extras add to the same colour and depth buffers,
 * and resolve reads the result. Extras come last because smoke blends over the colours already
 * there and leaves no depth. The ground helpers also feed ground_mesh, which returns the terrain
 * cells as vertices instead of drawing them.
 */
#include "raster.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace standin {

// Radians in one degree: multiply to reach radians, divide to come back.
static constexpr double DEG = 0.017453292519943295;

// Code 72 glows more than the other codes: a channel of 0.5 becomes 0.5 * 1.45 + 0.12 = 0.845 with
// it and 0.62 without. Results may pass 1; resolve clamps them after averaging.
std::array<float, 3> emissive_colour(float code, std::array<float, 3> rgb) {
    const float gain = code == 72.0f ? 1.45f : 1.12f, lift = code == 72.0f ? 0.12f : 0.06f;
    return {rgb[0] * gain + lift, rgb[1] * gain + lift, rgb[2] * gain + lift};
}

// Angles are in degrees and taken as given; the Renderer's constructor clamps pitch, field of view
// and planes. near_plane keeps the Camera's default.
Camera Camera::perspective(Vec3d eye, double yaw, double pitch, double fov, double far_plane) {
    Camera c;
    c.kind = Kind::Perspective;
    c.eye = eye;
    c.yaw = yaw;
    c.pitch = pitch;
    c.fov = fov;
    c.far_plane = far_plane;
    return c;
}

Camera Camera::top_down(double x0, double x1, double z0, double z1) {
    Camera c;
    c.kind = Kind::TopDown;
    c.x0 = x0;
    c.x1 = x1;
    c.z0 = z0;
    c.z1 = z1;
    return c;
}

// Returns the largest x and z as the left and top edges, since screen x grows as world x falls.
// One scale serves both axes: a 100 m by 50 m area in a square picture of 100 pixels grows to 100
// m by 100 m, at 1 pixel per metre.
TopDownArea top_down_area(const Camera &c, int width, int height) {
    // Grow the area on one axis to the picture's aspect.
    double wx = c.x1 - c.x0, wz = c.z1 - c.z0;
    // An empty or reversed range counts as one metre, which keeps the ratios below from dividing
    // by zero.
    if (!(wx > 0)) wx = 1;
    if (!(wz > 0)) wz = 1;
    const double aspect = static_cast<double>(std::max(1, width)) / std::max(1, height);
    const double cx = 0.5 * (c.x0 + c.x1), cz = 0.5 * (c.z0 + c.z1);
    if (wx / wz < aspect) wx = wz * aspect;
    else wz = wx / aspect;
    return {cx + wx / 2, cz + wz / 2, std::max(1, width) / wx};
}

// Yaw 0 looks along +z and yaw 90 along +x; pitch is positive upwards. A target straight overhead
// gives pitch 90, which the Renderer pulls back to 89.9.
Camera Camera::looking_at(Vec3d eye, Vec3d target, double fov, double far_plane) {
    Vec3d d = target - eye;
    double yaw = std::atan2(d.x, d.z) / DEG;
    double pitch = std::atan2(d.y, std::hypot(d.x, d.z)) / DEG;
    return perspective(eye, yaw, pitch, fov, far_plane);
}

// Yaw and pitch arrive in radians and leave in degrees. A yaw of 0 becomes 180, and one of π/2
// becomes 90, which looks along +x.
Camera Camera::from_view(Vec3d eye, double yaw, double pitch) {
    // The view object looks along −z at yaw 0; this camera along +z.
    Camera c = perspective(eye, 180.0 - yaw / DEG, pitch / DEG, 70, 1000);
    c.near_plane = 0.05;
    return c;
}

namespace {

// Channels nominally run from 0 to 1 but may go beyond until resolve. For smoke the same three
// fields carry u, v and fade through the interpolation.
struct Rgb {
    float r = 0, g = 0, b = 0;
};
Rgb mix(Rgb a, Rgb b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// Ground colour: grass, drier on the heights, rock on the steep.
Rgb ground_colour(double height, double slope) {
    // Dryness starts at height -5 and is complete at 35, so 15 is halfway. Rock starts at a slope
    // of 0.35 and covers everything from about 0.68; a slope of 0.5 is 45% rock.
    Rgb grass{0.33f, 0.47f, 0.24f}, dry{0.52f, 0.53f, 0.33f}, rock{0.48f, 0.46f, 0.43f};
    Rgb c = mix(grass, dry, static_cast<float>(std::clamp((height + 5.0) / 40.0, 0.0, 1.0)));
    return mix(c, rock, static_cast<float>(std::clamp((slope - 0.35) * 3.0, 0.0, 1.0)));
}

// One ground cell from (xa, za), `size` on a side: its corners on the
// terrain (x, z order: (xa, za), (xa + size, za), (xa, za + size), ...),
// lowered by `sink`, and its colour; false where the terrain has no height.
bool ground_quad(const World &world, double xa, double za, double size, double sink, Vec3d p[4], Rgb &colour) {
    // The low bit of k picks x and the high bit z, which gives the corner order that the triangle
    // splits rely on.
    double xs[2] = {xa, xa + size}, zs[2] = {za, za + size};
    for (int k = 0; k < 4; ++k) {
        double x = xs[k & 1], z = zs[k >> 1];
        double h = ground_height(world.terrain, world.origin, x, z);
        // One corner without a height drops the whole cell. The caller must then ignore p, which
        // may be partly filled, and colour, which is not set.
        if (!std::isfinite(h)) return false;
        p[k] = {x, h - sink, z};
    }
    // Rise per metre along the two edges that leave corner 0. The sink cancels out of these
    // differences, though it does lower the mean height a little.
    double slope = std::max(std::fabs(p[1].y - p[0].y), std::fabs(p[2].y - p[0].y)) / size;
    double height = 0.25 * (p[0].y + p[1].y + p[2].y + p[3].y);
    colour = ground_colour(height, slope);
    return true;
}

// Square rings of doubling cell size around (cx, cz) out to `reach`; each
// ring skips the cells that the finer ring inside it already covers. A
// coarse ring sinks a little so that where it overlaps the finer ring inside
// it, the finer one stays on top.
template <class Cell>
void ground_rings(double cx, double cz, double reach, int half_cells, double first_cell, Cell &&cell_at) {
    // With 64 half cells of 1 m and a reach of 1000, the rings end at 64, 128, 256, 512 and 1024
    // m. half_cells and first_cell must be positive, or `inner` would never grow and the loop
    // would not end.
    double inner = 0;
    for (double cell = first_cell; inner < reach; cell *= 2) {
        double half = half_cells * cell;
        // Corners snap to multiples of the cell size, so the sampled ground points stay put in the
        // world while the centre moves; otherwise the terrain would shimmer with each step.
        double xa = std::floor((cx - half) / cell) * cell, xb = cx + half;
        double za = std::floor((cz - half) / cell) * cell, zb = cz + half;
        for (double z = za; z < zb; z += cell)
            for (double x = xa; x < xb; x += cell) {
                // A cell is skipped when it lies wholly inside the finer square; one that
                // straddles the border is kept, so no gap opens. In the first ring `inner` is 0
                // and nothing is covered.
                bool covered = x >= cx - inner && x + cell <= cx + inner && z >= cz - inner && z + cell <= cz + inner;
                if (!covered) cell_at(x, z, cell, cell > first_cell ? 0.02 * cell : 0);
            }
        inner = half;
    }
}

// The horizon colour is also the haze colour in raster, so distant ground fades into the sky
// behind it.
const Rgb SKY_ZENITH{0.34f, 0.54f, 0.84f};
const Rgb SKY_HORIZON{0.80f, 0.87f, 0.94f};
const Rgb SKY_BELOW{0.60f, 0.64f, 0.66f};
// Incense smoke: a pale blue-grey, its module-given fade (0.28 at a puff's
// birth) scaled to an opacity that reads at the altar's distance.
constexpr float SMOKE_CODE = 121.0f;
const Rgb SMOKE_COLOUR{0.88f, 0.89f, 0.90f};
// At a puff's centre the birth fade gives an opacity of 0.28 * 2.2 = 0.616.
constexpr float SMOKE_DENSITY = 2.2f;

struct Target {
    int w, h;
    std::vector<float> color;  // rgb
    // Smaller is nearer: distance along the view axis in perspective, negated height from above.
    // Infinity marks a pixel that no opaque surface has reached.
    std::vector<float> depth;
};

// A vertex after the camera: view-space position (perspective) and lit colour.
struct ViewVertex {
    Vec3d v;
    Rgb c;
};

// Values divided by depth vary linearly across the screen, while the plain values do not. raster
// interpolates q and colour·q, then divides by q to get the colour right in perspective.
struct ScreenVertex {
    double x, y, q;  // q = 1/depth (perspective) or 1 (top-down)
    double depth;    // depth·q
    Rgb c;           // colour·q
};

// Holds references to the world and the stats, so both must outlive it. The counters are
// incremented and not reset here, so a RenderStats passed to several renders adds them up.
class Renderer {
public:
    Renderer(const World &world, const Camera &camera, const RenderOptions &o, RenderStats &stats)
        : world_(world), cam_(camera), opt_(o), stats_(stats) {
        // Sizes below 1 become 1, which keeps the buffers non-empty and the divisions by width and
        // height defined.
        int ss = std::clamp(o.supersample, 1, 4);
        t_.w = std::max(1, o.width) * ss;
        t_.h = std::max(1, o.height) * ss;
        t_.color.assign(static_cast<std::size_t>(t_.w) * t_.h * 3, 0.0f);
        t_.depth.assign(static_cast<std::size_t>(t_.w) * t_.h, std::numeric_limits<float>::infinity());
        sun_ = unit(o.sun);
        if (length(sun_) == 0) sun_ = {0, 1, 0};
        if (cam_.kind == Camera::Kind::Perspective) {
            // Straight up or down, fwd_ would be parallel to the vertical and the cross product
            // for right_ would vanish, so the pitch stops at 89.9 degrees.
            double y = cam_.yaw * DEG, p = std::clamp(cam_.pitch, -89.9, 89.9) * DEG;
            fwd_ = {std::sin(y) * std::cos(p), std::sin(p), std::cos(y) * std::cos(p)};
            // At yaw 0 this is -x, matching the top-down picture, where x also falls towards the
            // right.
            right_ = unit(cross(fwd_, {0, 1, 0}));
            up_ = cross(right_, fwd_);
            // Focal length in target pixels from the vertical field of view: 90 degrees on 1080
            // rows gives 540.
            focal_ = 0.5 * t_.h / std::tan(0.5 * std::clamp(cam_.fov, 1.0, 170.0) * DEG);
            // A positive near plane keeps 1/z finite in the projection, and the far plane is held
            // at least twice as far out.
            near_ = std::max(cam_.near_plane, 1e-4);
            far_ = std::max(cam_.far_plane, near_ * 2);
        } else {
            TopDownArea a = top_down_area(cam_, t_.w, t_.h);
            left_x_ = a.left_x;
            top_z_ = a.top_z;
            scale_x_ = scale_z_ = a.pixels_per_metre;
        }
        // Must follow the camera set-up, because the sky colour comes from rays built with fwd_,
        // right_, up_ and focal_.
        clear();
    }

    // A triangle is 21 floats: three corners of position, colour and material code. An incomplete
    // one at the end of a list is left out.
    void draw_world() {
        const std::vector<float> &v = world_.vertices;
        for (std::size_t i = 0; i + 21 <= v.size(); i += 21) mesh_triangle(&v[i], {0, 0, 0});
        if (opt_.laboratory && world_.laboratory) {
            for (const auto *list : {&world_.laboratory->lab_vertices, &world_.laboratory->zoo_vertices})
                for (std::size_t i = 0; i + 21 <= list->size(); i += 21) mesh_triangle(&(*list)[i], {0, 0, 0});
        }
        if (opt_.cities)
            for (const City &c : world_.cities) {
                // City vertices are relative to the city's own centre. The shift is worked out in
                // doubles before the float coordinates are added.
                Vec3d shift = c.center - world_.origin;
                for (std::size_t i = 0; i + 21 <= c.vertices.size(); i += 21) mesh_triangle(&c.vertices[i], shift);
            }
        if (opt_.terrain && world_.terrain) draw_terrain();
    }

    // Mesh corners have six floats and no material code, so 0 is passed. An unlit mesh keeps its
    // colours as given but still takes full haze.
    void draw_extras(const Extras &e) {
        for (const MeshInstance &m : e.meshes) {
            const std::vector<float> &v = m.vertices;
            for (std::size_t i = 0; i + 18 <= v.size(); i += 18) {
                Vec3d p[3];
                Rgb c[3];
                for (int k = 0; k < 3; ++k) {
                    const float *r = &v[i + 6 * k];
                    p[k] = Vec3d{r[0], r[1], r[2]} + m.origin;
                    c[k] = {r[3], r[4], r[5]};
                }
                triangle(p, c, 0.0f, m.lit);
            }
        }
        // These vertices already carry a perspective projection, which has no place in the
        // top-down picture.
        if (perspective())
            for (std::size_t i = 0; i + 24 <= e.clip_triangles.size(); i += 24) clip_triangle(&e.clip_triangles[i]);
    }

    // Clamping comes after the average, so overbright samples count in full: 1.57, 1.57, 0 and 0
    // average to 0.785 and are stored as 200.
    Image resolve() const {
        int ss = std::clamp(opt_.supersample, 1, 4);
        Image img;
        img.width = t_.w / ss;
        img.height = t_.h / ss;
        img.rgb.resize(static_cast<std::size_t>(img.width) * img.height * 3);
        float norm = 1.0f / (ss * ss);
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                float acc[3] = {0, 0, 0};
                for (int sy = 0; sy < ss; ++sy)
                    for (int sx = 0; sx < ss; ++sx) {
                        const float *c = &t_.color[(static_cast<std::size_t>(y * ss + sy) * t_.w + (x * ss + sx)) * 3];
                        for (int k = 0; k < 3; ++k) acc[k] += c[k];
                    }
                std::uint8_t *o = img.at(x, y);
                for (int k = 0; k < 3; ++k)
                    o[k] = static_cast<std::uint8_t>(std::lround(std::clamp(acc[k] * norm, 0.0f, 1.0f) * 255.0f));
            }
        return img;
    }

private:
    bool perspective() const { return cam_.kind == Camera::Kind::Perspective; }

    // The ray through a target pixel, unnormalised with forward component 1.
    Vec3d pixel_ray(double px, double py) const {
        // The middle of the target gives fwd_ itself. The y term is reversed because rows count
        // downwards.
        return fwd_ + right_ * ((px - 0.5 * t_.w) / focal_) + up_ * ((0.5 * t_.h - py) / focal_);
    }

    Rgb sky(double px, double py) const {
        if (!perspective() || !opt_.atmosphere) return {opt_.background[0], opt_.background[1], opt_.background[2]};
        Vec3d d = unit(pixel_ray(px, py));
        // Six times the downward component reaches the full lower colour about 10 degrees below
        // the horizon.
        if (d.y < 0) return mix(SKY_HORIZON, SKY_BELOW, static_cast<float>(std::min(1.0, -d.y * 6)));
        // The square root leaves the horizon colour quickly: an upward component of 0.25 is
        // already halfway to the zenith.
        return mix(SKY_HORIZON, SKY_ZENITH, static_cast<float>(std::sqrt(std::min(1.0, d.y))));
    }

    void clear() {
        for (int y = 0; y < t_.h; ++y)
            for (int x = 0; x < t_.w; ++x) {
                Rgb s = sky(x + 0.5, y + 0.5);
                float *c = &t_.color[(static_cast<std::size_t>(y) * t_.w + x) * 3];
                c[0] = s.r, c[1] = s.g, c[2] = s.b;
            }
    }

    void mesh_triangle(const float *v, Vec3d shift) {
        Vec3d p[3];
        Rgb c[3];
        for (int k = 0; k < 3; ++k) {
            const float *r = v + 7 * k;
            p[k] = Vec3d{r[0], r[1], r[2]} + shift;
            c[k] = {r[3], r[4], r[5]};
        }
        // The first corner's material code stands for the whole triangle.
        triangle(p, c, v[6]);
    }

    // How a material code turns a vertex colour into a drawn colour; also
    // how much fog the surface takes.
    void shade(Rgb c[3], float code, Vec3d n, float &fog_weight) const {
        fog_weight = 1.0f;
        float f;
        if (is_emissive_code(code)) {
            for (int k = 0; k < 3; ++k) {
                const auto g = emissive_colour(code, {c[k].r, c[k].g, c[k].b});
                c[k] = {g[0], g[1], g[2]};
            }
            fog_weight = 0.5f;
            return;
        }
        // The absolute value lights both sides of a face alike, so the result does not depend on
        // the winding order.
        double lambert = std::fabs(dot(n, sun_));
        f = static_cast<float>(opt_.ambient + (1.0 - opt_.ambient) * lambert);
        // Below 0.5 the normal is more than 60 degrees from vertical, so walls of this code are a
        // fifth darker than its floors.
        if (code == 102.0f && std::fabs(n.y) < 0.5) f *= 0.8f;
        for (int k = 0; k < 3; ++k) c[k] = {c[k].r * f, c[k].g * f, c[k].b * f};
    }

    // Shades `c` in place, so callers must pass colours they can afford to lose.
    void triangle(const Vec3d p[3], Rgb c[3], float code, bool lit = true) {
        ++stats_.triangles_in;
        Vec3d n = cross(p[1] - p[0], p[2] - p[0]);
        double len = length(n);
        // A triangle without area has no normal. The negated comparison turns away NaN as well.
        if (!(len > 0) || !std::isfinite(len)) return;
        n = n * (1.0 / len);
        float fog_weight = 1.0f;
        if (lit) shade(c, code, n, fog_weight);
        if (perspective()) {
            ViewVertex in[3];
            for (int k = 0; k < 3; ++k) {
                Vec3d d = p[k] - cam_.eye;
                in[k] = {{dot(d, right_), dot(d, up_), dot(d, fwd_)}, c[k]};
            }
            // Triangles that merely cross the far plane go on; raster drops their distant pixels
            // one by one.
            if (in[0].v.z > far_ && in[1].v.z > far_ && in[2].v.z > far_) return;
            if (in[0].v.z < near_ && in[1].v.z < near_ && in[2].v.z < near_) return;
            // Sutherland–Hodgman against the near plane: at most four corners.
            ViewVertex poly[4];
            int m = 0;
            for (int k = 0; k < 3; ++k) {
                const ViewVertex &a = in[k], &b = in[(k + 1) % 3];
                bool ina = a.v.z >= near_, inb = b.v.z >= near_;
                if (ina) poly[m++] = a;
                if (ina != inb) {
                    // The two ends lie on different sides of the plane, so the divisor is not
                    // zero. With near_ at 0.05 and ends at 0.01 and 0.09, t is 0.5.
                    double t = (near_ - a.v.z) / (b.v.z - a.v.z);
                    poly[m++] = {a.v + (b.v - a.v) * t, mix(a.c, b.c, static_cast<float>(t))};
                }
            }
            ScreenVertex s[4];
            for (int k = 0; k < m; ++k) {
                double q = 1.0 / poly[k].v.z;
                s[k] = {0.5 * t_.w + focal_ * poly[k].v.x * q, 0.5 * t_.h - focal_ * poly[k].v.y * q, q, 1.0,
                        {static_cast<float>(poly[k].c.r * q), static_cast<float>(poly[k].c.g * q),
                         static_cast<float>(poly[k].c.b * q)}};
            }
            // The clipped polygon is convex, so a fan from its first corner fills it; four corners
            // give two triangles, each counted as drawn.
            for (int k = 1; k + 1 < m; ++k) raster(s[0], s[k], s[k + 1], fog_weight);
        } else {
            // Depth is the negated height, so the highest surface wins. With q at 1 the division
            // by q in raster changes nothing.
            ScreenVertex s[3];
            for (int k = 0; k < 3; ++k)
                s[k] = {(left_x_ - p[k].x) * scale_x_, (top_z_ - p[k].z) * scale_z_, 1.0, -p[k].y, c[k]};
            raster(s[0], s[1], s[2], fog_weight);
        }
    }

    // A triangle already in clip space: clipped against the near plane in
    // clip space (where interpolation is linear), its depth the clip w, which
    // is the view depth this renderer keeps for the world.
    void clip_triangle(const float *t) {
        ++stats_.triangles_in;
        struct ClipVertex {
            double x, y, w;
            Rgb c;
        };
        ClipVertex in[3];
        for (int k = 0; k < 3; ++k) {
            // Layout: three positions of x, y, z, w, then three colours of four floats. The clip z
            // is not used.
            const float *p = t + 4 * k, *c = t + 12 + 4 * k;
            in[k] = {p[0], p[1], p[3], {c[0], c[1], c[2]}};
            if (!std::isfinite(in[k].x) || !std::isfinite(in[k].y) || !std::isfinite(in[k].w)) return;
        }
        ClipVertex poly[4];
        int m = 0;
        for (int k = 0; k < 3; ++k) {
            const ClipVertex &a = in[k], &b = in[(k + 1) % 3];
            bool ina = a.w >= near_, inb = b.w >= near_;
            if (ina) poly[m++] = a;
            if (ina != inb) {
                double s = (near_ - a.w) / (b.w - a.w);
                // w is set to near_ itself rather than interpolated, so rounding cannot put the
                // new corner in front of the plane.
                poly[m++] = {a.x + (b.x - a.x) * s, a.y + (b.y - a.y) * s, near_, mix(a.c, b.c, static_cast<float>(s))};
            }
        }
        ScreenVertex s[4];
        for (int k = 0; k < m; ++k) {
            double q = 1.0 / poly[k].w;
            s[k] = {0.5 * t_.w * (1.0 + poly[k].x * q), 0.5 * t_.h * (1.0 - poly[k].y * q), q, 1.0,
                    {static_cast<float>(poly[k].c.r * q), static_cast<float>(poly[k].c.g * q),
                     static_cast<float>(poly[k].c.b * q)}};
        }
        // Index 15 is the fourth colour float of the first corner, and it decides for the whole
        // triangle.
        const bool smoke = t[15] == SMOKE_CODE;
        for (int k = 1; k + 1 < m; ++k) raster(s[0], s[k], s[k + 1], 1.0f, smoke);
    }

    // `smoke`: the colour channels are a puff's (u, v, fade); the pixel is
    // blended over what is there, and the depth buffer is tested but kept.
    void raster(ScreenVertex a, ScreenVertex b, ScreenVertex c, float fog_weight, bool smoke = false) {
        double area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        if (!(std::fabs(area) > 1e-12) || !std::isfinite(area)) return;
        // Either winding is drawn: swapping two corners makes the area positive, so inside means
        // that no weight is negative.
        if (area < 0) {
            std::swap(b, c);
            area = -area;
        }
        double minx = std::min({a.x, b.x, c.x}), maxx = std::max({a.x, b.x, c.x});
        double miny = std::min({a.y, b.y, c.y}), maxy = std::max({a.y, b.y, c.y});
        int x0 = static_cast<int>(std::max(0.0, std::floor(minx)));
        int x1 = static_cast<int>(std::min<double>(t_.w - 1, std::ceil(maxx)));
        int y0 = static_cast<int>(std::max(0.0, std::floor(miny)));
        int y1 = static_cast<int>(std::min<double>(t_.h - 1, std::ceil(maxy)));
        if (x0 > x1 || y0 > y1) return;
        ++stats_.triangles_drawn;
        double inv = 1.0 / area;
        bool persp = perspective();
        for (int y = y0; y <= y1; ++y) {
            double py = y + 0.5;
            for (int x = x0; x <= x1; ++x) {
                double px = x + 0.5;
                // Barycentric weights from the edge functions.
                double w0 = ((b.x - px) * (c.y - py) - (b.y - py) * (c.x - px)) * inv;
                double w1 = ((c.x - px) * (a.y - py) - (c.y - py) * (a.x - px)) * inv;
                double w2 = 1.0 - w0 - w1;
                if (w0 < 0 || w1 < 0 || w2 < 0) continue;
                // Between depths 2 and 10, the midpoint on screen has q = 0.3 and so depth 3.33,
                // not 6.
                double q = w0 * a.q + w1 * b.q + w2 * c.q;
                double depth = persp ? 1.0 / q : (w0 * a.depth + w1 * b.depth + w2 * c.depth);
                if (persp && depth > far_) continue;
                std::size_t at = static_cast<std::size_t>(y) * t_.w + x;
                if (!(depth < t_.depth[at])) continue;
                // Since smoke leaves no depth, one puff does not hide another; overlapping puffs
                // blend in the order of the list.
                if (!smoke) t_.depth[at] = static_cast<float>(depth);
                double iq = 1.0 / q;
                Rgb col{static_cast<float>((w0 * a.c.r + w1 * b.c.r + w2 * c.c.r) * iq),
                        static_cast<float>((w0 * a.c.g + w1 * b.c.g + w2 * c.c.g) * iq),
                        static_cast<float>((w0 * a.c.b + w1 * b.c.b + w2 * c.c.b) * iq)};
                float *o = &t_.color[at * 3];
                if (smoke) {
                    // A round puff, densest at its centre and gone at its rim.
                    const float r2 = col.r * col.r + col.g * col.g;
                    // Halfway to the rim r2 is 0.25 and edge 0.75, so a fade of 0.28 gives an
                    // opacity of about 0.35. Outside the unit circle it is 0, which rounds off the
                    // triangle's corners.
                    const float edge = std::max(0.0f, 1.0f - r2);
                    const float alpha = std::clamp(col.b * edge * edge * SMOKE_DENSITY, 0.0f, 1.0f);
                    const Rgb under{o[0], o[1], o[2]};
                    col = mix(under, SMOKE_COLOUR, alpha);
                    o[0] = col.r, o[1] = col.g, o[2] = col.b;
                    continue;
                }
                if (persp && opt_.atmosphere) {
                    // The ray has forward component 1, so its length times the view depth is the
                    // straight-line distance. At half the far distance haze is 1 - exp(-1.5),
                    // about 78%, and at the far distance 95%; emissive surfaces take half of that.
                    double dist = depth * length(pixel_ray(px, py));
                    // Nearly all haze at the far plane, so that nothing ends at a hard edge.
                    float fog = static_cast<float>(1.0 - std::exp(-3.0 * dist / far_)) * fog_weight;
                    col = mix(col, SKY_HORIZON, fog);
                }
                o[0] = col.r, o[1] = col.g, o[2] = col.b;
            }
        }
    }

    void ground_cell(double xa, double za, double size, double sink = 0) {
        Vec3d p[4];
        Rgb base;
        if (!ground_quad(world_, xa, za, size, sink, p, base)) return;
        Vec3d t1[3] = {p[0], p[2], p[3]}, t2[3] = {p[0], p[3], p[1]};
        // Each half needs its own copy of the colour, because triangle shades in place and the
        // second would otherwise be lit twice.
        Rgb c1[3] = {base, base, base}, c2[3] = {base, base, base};
        triangle(t1, c1, 0.0f);
        triangle(t2, c2, 0.0f);
    }
    void draw_terrain() {
        if (!perspective()) {
            double wx = t_.w / scale_x_, wz = t_.h / scale_z_;
            // Cells are at least 2 m and grow with the view to keep about 320 across its longer
            // side: 1600 m gives 5 m cells.
            double cell = std::max({2.0, wx / 320, wz / 320});
            double xa = std::floor((left_x_ - wx) / cell) * cell, za = std::floor((top_z_ - wz) / cell) * cell;
            for (double z = za; z < top_z_; z += cell)
                for (double x = xa; x < left_x_; x += cell) ground_cell(x, z, cell);
            return;
        }
        ground_rings(cam_.eye.x, cam_.eye.z, far_, 64, 1.0,
                     [this](double x, double z, double cell, double sink) { ground_cell(x, z, cell, sink); });
    }

    const World &world_;
    Camera cam_;
    RenderOptions opt_;
    RenderStats &stats_;
    Target t_;
    Vec3d sun_;
    Vec3d fwd_, right_, up_;
    // Used by the perspective camera; the line below serves the top-down one. Each keeps its
    // defaults under the other camera.
    double focal_ = 1, near_ = 0.1, far_ = 2000;
    double left_x_ = 0, top_z_ = 0, scale_x_ = 1, scale_z_ = 1;
};

}  // namespace

// `stats` may be null; the counts then go to a local that is thrown away.
Image render(const World &world, const Camera &camera, const RenderOptions &options, RenderStats *stats) {
    RenderStats local;
    Renderer r(world, camera, options, stats ? *stats : local);
    r.draw_world();
    return r.resolve();
}

Image render(const World &world, const Camera &camera, const RenderOptions &options, const Extras &extras,
             RenderStats *stats) {
    RenderStats local;
    Renderer r(world, camera, options, stats ? *stats : local);
    r.draw_world();
    r.draw_extras(extras);
    return r.resolve();
}

// Returns six floats per corner, position then unlit colour, and 36 per cell, the layout
// draw_extras reads from a mesh. Without terrain the result is empty.
std::vector<float> ground_mesh(const World &world, double cx, double cz, double reach, int half_cells, double first_cell) {
    std::vector<float> out;
    if (!world.terrain) return out;
    ground_rings(cx, cz, reach, half_cells, first_cell, [&](double x, double z, double cell, double sink) {
        Vec3d p[4];
        Rgb c;
        if (!ground_quad(world, x, z, cell, sink, p, c)) return;
        // The same diagonal split as in ground_cell: corners 0, 2, 3 and then 0, 3, 1.
        for (int k : {0, 2, 3, 0, 3, 1})
            out.insert(out.end(), {static_cast<float>(p[k].x), static_cast<float>(p[k].y), static_cast<float>(p[k].z),
                                   c.r, c.g, c.b});
    });
    return out;
}

}  // namespace standin
