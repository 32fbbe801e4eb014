/*
 * Gathers a scene's geometry and writes it out as a packet. triangle is the base of the drawing
 * calls: box_mesh and ramp reduce their shapes to it, then record a Solid or Ramp beside the
 * triangles. Drawn vertices and collision triangles live in separate lists, so a shape can be in
 * one without the other. seed fills a new venue from JSON, packet writes one back, and trace_local
 * asks the host instead of searching these lists.
 */
#include "world/venue.h"

#include <cmath>

#include "host.h"
#include "json/typed.h"

namespace vandrels {
namespace {

constexpr double DEGREES = 0.017453292519943295;

// Box faces in the order −x, +x, −y, +y, −z, +z, as quads of corner indices;
// corner bits select +x (1), +y (2), +z (4).
constexpr int FACES[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};

// Colours given without a fourth channel carry 0 there; the city builder later looks for that 0 to
// put its own tag in.
Rgba widen(Rgb c) { return {c.r, c.g, c.b, 0.0f}; }

}  // namespace

// Yaw is in degrees about the y axis: 90 turns +z into +x and +x into -z.
Vec3 rotate_yaw(Vec3 p, double yaw) {
    double t = yaw * DEGREES;
    double s = std::sin(t), c = std::cos(t);
    return {c * p.x + s * p.z, p.y, -s * p.x + c * p.z};
}

// Rotation comes before the shift, so local is measured from the solid's centre along its own
// turned axes.
Vec3 Solid::world(Vec3 local) const { return add(center, rotate_yaw(local, yaw)); }

// Each corner becomes one seven-float record, position then colour. The collision copy keeps full
// doubles and no colour, nine numbers per triangle, which is the record size packet writes.
void Venue::triangle(Vec3 a, Vec3 b, Vec3 c, Rgba colour, bool acoustic) {
    for (const Vec3 &p : {a, b, c})
        vertices.insert(vertices.end(), {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z),
                                         colour.r, colour.g, colour.b, colour.a});
    if (acoustic) acoustic_triangles.insert(acoustic_triangles.end(), {a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z});
}

void Venue::triangle(Vec3 a, Vec3 b, Vec3 c, Rgb colour, bool acoustic) { triangle(a, b, c, widen(colour), acoustic); }

void Venue::box_mesh(Vec3 center, Vec3 size, Rgba colour, double yaw, bool solid) {
    double hx = size.x / 2, hy = size.y / 2, hz = size.z / 2;
    Vec3 corner[8];
    // The bits of i choose the signs: corner 5 is binary 101, hence +x, -y, +z.
    for (int i = 0; i < 8; ++i) {
        Vec3 local{(i & 1) ? hx : -hx, (i & 2) ? hy : -hy, (i & 4) ? hz : -hz};
        corner[i] = add(center, rotate_yaw(local, yaw));
    }
    // Twelve triangles, two per face in FACES order. tower_block erases the x and z faces by their
    // position in this run, so reordering the faces would make it drop the wrong walls.
    for (const auto &f : FACES) {
        triangle(corner[f[0]], corner[f[1]], corner[f[2]], colour, solid);
        triangle(corner[f[0]], corner[f[2]], corner[f[3]], colour, solid);
    }
    if (solid) solids.push_back(Solid{center, size, yaw});
}

void Venue::box_mesh(Vec3 center, Vec3 size, Rgb colour, double yaw, bool solid) {
    box_mesh(center, size, widen(colour), yaw, solid);
}

void Venue::ramp(const Ramp &r, Rgba colour) {
    double low = std::fmin(r.y0, r.y1);
    if (std::isnan(low)) low = r.y0;
    // The walls reach 0.1 below the lower end or below 0, whichever is deeper: ends at 3 and 8
    // give -0.1, ends at -2 and 5 give -2.1.
    double b = std::fmin(low, 0.0) - 0.1;
    const double x0 = r.x0, x1 = r.x1, z0 = r.z0, z1 = r.z1, y0 = r.y0, y1 = r.y1;
    const Vec3 quads[10][3] = {
        {{x0, y0, z0}, {x0, y1, z1}, {x1, y1, z1}},  // top
        {{x0, y0, z0}, {x1, y1, z1}, {x1, y0, z0}},
        {{x0, y0, z0}, {x1, b, z0}, {x0, b, z0}},  // wall at z0
        {{x0, y0, z0}, {x1, y0, z0}, {x1, b, z0}},
        {{x1, y0, z0}, {x1, b, z1}, {x1, b, z0}},  // wall at x1
        {{x1, y0, z0}, {x1, y1, z1}, {x1, b, z1}},
        {{x1, y1, z1}, {x0, b, z1}, {x1, b, z1}},  // wall at z1
        {{x1, y1, z1}, {x0, y1, z1}, {x0, b, z1}},
        {{x0, y1, z1}, {x0, b, z0}, {x0, b, z1}},  // wall at x0
        {{x0, y1, z1}, {x0, y0, z0}, {x0, b, z0}},
    };
    // Two triangles each for the top and the four walls; the underside has none. All ten also go
    // into collision.
    for (const auto &t : quads) triangle(t[0], t[1], t[2], colour, true);
    // The record is kept beside the triangles because add_town works out the approach height from
    // it.
    ramps.push_back(r);
}

void Venue::ramp(const Ramp &r, Rgb colour) { ramp(r, widen(colour)); }

// The venue is built locally and returned only when every part has been read, so a failure hands
// back just its message.
Result<Venue> Venue::seed(const json::JsonValue &scene) {
    Venue venue;
    const json::Array *solids = scene["solids"].as_array();
    if (solids == nullptr) return fail("scene solids");
    for (const json::JsonValue &s : *solids) {
        auto center = vector(s["center"]);
        if (!center) return fail(center.error());
        auto size = vector(s["size"]);
        if (!size) return fail(size.error());
        auto yaw = s["yaw"].as_f64();
        if (!yaw) return fail("solid yaw");
        venue.solids.push_back(Solid{*center, *size, *yaw});
    }
    const json::Array *ramps = scene["ramps"].as_array();
    if (ramps == nullptr) return fail("scene ramps");
    for (const json::JsonValue &r : *ramps) {
        double x[2], y[2], z[2];
        if (auto ok = json::read_f64_array(r["x"], 2, x); !ok) return fail(ok.error());
        if (auto ok = json::read_f64_array(r["y"], 2, y); !ok) return fail(ok.error());
        if (auto ok = json::read_f64_array(r["z"], 2, z); !ok) return fail(ok.error());
        // Ramp takes its z pair before its y pair, unlike the order in which they are read above.
        venue.ramps.push_back(Ramp{x[0], x[1], z[0], z[1], y[0], y[1]});
    }
    const json::JsonValue *vertices = scene.is_object() ? scene.as_object()->find("vertices") : nullptr;
    if (vertices == nullptr) return fail("missing scene seed vertices");
    if (auto ok = json::read_f32_records(*vertices, VERTEX_FLOATS, venue.vertices); !ok) return fail(ok.error());
    // A scene that is no object has already returned through the null vertices, so as_object can
    // be dereferenced here.
    const json::JsonValue *acoustic = scene.as_object()->find("acoustic_triangles");
    if (acoustic == nullptr) return fail("missing scene seed acoustic_triangles");
    if (auto ok = json::read_f64_records(*acoustic, 9, venue.acoustic_triangles); !ok) return fail(ok.error());
    return venue;
}

template <class Writer>
void Venue::packet(Writer &w) const {
    // Keys go out in alphabetical order, and the order of these calls is the order in the packet.
    // The optional laboratory, monastery and park keep their keys and hold null when absent.
    w.begin_object();
    w.key("acoustic_triangles").f64_records(acoustic_triangles, 9);
    w.key("laboratory");
    if (laboratory) {
        const LaboratorySite &s = *laboratory;
        w.begin_object();
        w.key("lab");
        write_point(w, s.lab);
        w.key("lab_portal");
        write_point(w, s.lab_portal);
        w.key("lab_vertices").f32_records(s.lab_vertices, VERTEX_FLOATS);
        w.key("zoo");
        write_point(w, s.zoo);
        w.key("zoo_portal");
        write_point(w, s.zoo_portal);
        w.key("zoo_vertices").f32_records(s.zoo_vertices, VERTEX_FLOATS);
        w.end_object();
    } else {
        w.null();
    }
    w.key("monastery");
    if (monastery) {
        w.begin_object();
        w.key("center");
        write_point(w, monastery->center);
        w.key("road");
        write_point(w, monastery->road);
        w.end_object();
    } else {
        w.null();
    }
    w.key("park");
    if (park)
        park->packet(w);
    else
        w.null();
    w.key("ramps").begin_array();
    for (const Ramp &r : ramps) {
        const double x[2] = {r.x0, r.x1}, y[2] = {r.y0, r.y1}, z[2] = {r.z0, r.z1};
        w.begin_object();
        w.key("x").f64_array(x);
        w.key("y").f64_array(y);
        w.key("z").f64_array(z);
        w.end_object();
    }
    w.end_array();
    w.key("solids").begin_array();
    for (const Solid &s : solids) {
        w.begin_object();
        w.key("center");
        write_point(w, s.center);
        w.key("size");
        write_point(w, s.size);
        w.key("yaw").f64(s.yaw);
        w.end_object();
    }
    w.end_array();
    w.key("vertices").f32_records(vertices, VERTEX_FLOATS);
    w.end_object();
}

// The template's body is visible only in this source file, so another writer type needs its own
// instantiation here to link.
template void Venue::packet(json::JsonWriter &) const;
template void Venue::packet(json::TextWriter &) const;

std::optional<TraceHit> Venue::trace_local(Vec3 position, Vec3 direction, double distance) {
    json::Object request;
    request.set("direction", to_json(direction));
    request.set("distance", json::JsonValue(distance));
    request.set("position", to_json(position));
    auto answer = host_call("Orvane.Trace", json::JsonValue(std::move(request)));
    // A failed call, a null answer and, below, an incomplete hit all come back as nullopt, so
    // callers cannot tell them apart.
    if (!answer || answer->is_null()) return std::nullopt;
    auto p = vector((*answer)["position"]);
    auto n = vector((*answer)["normal"]);
    auto d = (*answer)["distance"].as_f64();
    if (!p || !n || !d) return std::nullopt;
    return TraceHit{*p, *n, *d};
}

Result<void> check_budget(const Venue &venue, std::string_view message) {
    std::size_t count = venue.triangle_count();
    // Exactly MAX_TRIANGLES still passes; beyond it the count is appended to the caller's message.
    if (count > MAX_TRIANGLES) return fail(std::string(message) + std::to_string(count));
    return {};
}

}  // namespace vandrels
