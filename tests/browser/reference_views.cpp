// The stand-in's own pictures of a build, for comparing with another
// renderer's pictures of the exported file: the named views without the
// ground (which the export leaves out), without sky and haze and on a plain
// magenta background, each as
// NAME.png, and views.json with every camera and the lighting, so that the
// other side draws from exactly the same places.
//
//   standin_reference_views --from DIR --out DIR [--size WxH] VIEW...
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "json/value.h"
#include "json/writer.h"
#include "png.h"
#include "raster.h"
#include "views.h"
#include "world_build.h"

namespace fs = std::filesystem;
namespace json = vandrels::json;
using namespace standin;

namespace {

json::JsonValue vec(Vec3d v) { return json::Array{v.x, v.y, v.z}; }

json::JsonValue camera_value(const std::string &name, const Camera &c) {
    json::Object o;
    o.set("name", name);
    if (c.kind == Camera::Kind::TopDown) {
        o.set("kind", "top_down");
        o.set("area", json::Array{c.x0, c.x1, c.z0, c.z1});
    } else {
        o.set("kind", "perspective");
        o.set("eye", vec(c.eye));
        o.set("yaw", c.yaw);
        o.set("pitch", c.pitch);
        o.set("fov", c.fov);
        o.set("near", c.near_plane);
        o.set("far", c.far_plane);
    }
    return o;
}

}  // namespace

int main(int argc, char **argv) {
    fs::path from, out;
    std::vector<std::string> names;
    RenderOptions ro;
    ro.width = 640;
    ro.height = 360;
    ro.terrain = false;
    ro.atmosphere = false;
    // A colour that no surface of the venue has, so that where the geometry
    // ends is plain in both pictures, whatever its colour.
    ro.background = {1.0f, 0.0f, 1.0f};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--from" || a == "--out" || a == "--size") && i + 1 < argc) {
            const std::string v = argv[++i];
            if (a == "--from") from = v;
            else if (a == "--out") out = v;
            else if (std::sscanf(v.c_str(), "%dx%d", &ro.width, &ro.height) != 2) {
                std::fprintf(stderr, "--size wants WxH\n");
                return 2;
            }
        } else {
            names.push_back(a);
        }
    }
    if (from.empty() || out.empty() || names.empty()) {
        std::fprintf(stderr, "usage: standin_reference_views --from DIR --out DIR [--size WxH] VIEW...\n");
        return 2;
    }
    std::string terrain;
    auto built = load_build(from, terrain, false);
    if (!built) {
        std::fprintf(stderr, "%s\n", built.error().c_str());
        return 1;
    }
    std::error_code ec;
    fs::create_directories(out, ec);
    json::Array cameras;
    for (const std::string &n : names) {
        auto v = view(*built->world, n);
        if (!v || v->shots.empty()) {
            std::fprintf(stderr, "view %s: %s\n", n.c_str(), v ? v->note.c_str() : v.error().c_str());
            return 1;
        }
        for (const Shot &s : v->shots) {
            if (auto w = write_png((out / (s.name + ".png")).string(), render(*built->world, s.camera, ro)); !w) {
                std::fprintf(stderr, "%s\n", w.error().c_str());
                return 1;
            }
            cameras.push_back(camera_value(s.name, s.camera));
        }
    }
    json::Object doc;
    doc.set("ambient", ro.ambient);
    doc.set("background", json::Array{ro.background[0], ro.background[1], ro.background[2]});
    doc.set("height", ro.height);
    doc.set("sun", vec(unit(ro.sun)));
    doc.set("supersample", ro.supersample);
    doc.set("terrain", terrain);
    doc.set("views", std::move(cameras));
    doc.set("width", ro.width);
    if (auto w = write_file(out / "views.json", json::to_string(json::JsonValue(std::move(doc)))); !w) {
        std::fprintf(stderr, "%s\n", w.error().c_str());
        return 1;
    }
    return 0;
}
