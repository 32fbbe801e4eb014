// The creature's shading is a small per-triangle model: a view-dependent
// Fresnel term and two specular lobes on the view reflected about the face
// normal, with a soft sky-lit "fur" look for light colours and a diffuse
// "skin" look for the rest.
//
// The portal view fakes a second camera: the far site is given a half turn
// so that its portal lands on this one, cut to the cone from the eye through
// the portal ring (Sutherland–Hodgman, one plane at a time), and every point
// is pulled along its line of sight to just in front of the portal plane, so
// that the engine's depth test keeps the through-view's own order and draws it
// over the disc.
#include "render/laboratory_appearance.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <string>

#include "json/flat.h"
#include "json/typed.h"
#include "json/writer.h"
#include "spare_block.h"
#include "world/venue.h"

namespace vandrels::laboratory_appearance {
namespace {

namespace projection = orvane_mod_api::projection;
using projection::Projector;
using projection::RigVertex;

constexpr std::size_t RIG = 6;  // floats per rig vertex

// Lights of the shading, unit vectors: (−4, 7, −6)/√101, (8, 3, 2)/√77 and
// (−4, 8, 5)/√105.
constexpr Vec3 KEY{-0.3980148760839957, 0.6965260331469925, -0.5970223141259935};
constexpr Vec3 RIM{0.9116846116771037, 0.34188172937891387, 0.22792115291927592};
constexpr Vec3 SUN{-0.39036002917941326, 0.7807200583588265, 0.48795003647426655};

constexpr double RING_RADIUS = 1.68;
constexpr int RING_POINTS = 32;
constexpr float DISC[3] = {0.32f, 0.49f, 0.59f};
constexpr double DIMMING = 0.82;
constexpr double DRAW_DISTANCE = 28;
constexpr double MIN_PLANE_DISTANCE = 0.08;
constexpr double GATHERING = 40;  // half the box, in x and in z, round the far portal
constexpr std::size_t BUDGET = 24000;

// At most one new vertex per plane: a triangle cut by the portal plane and
// the 32 cone planes holds at most 3 + 33 vertices.
constexpr std::size_t MAX_POLYGON = 3 + 1 + RING_POINTS;

Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

double number_or_zero(const json::JsonValue &v) { return v.as_f64().value_or(0.0); }

double plane_side(const ClipVertex &v, Vec3 n, Vec3 q) {
    return ((v[0] - q.x) * n.x + (v[1] - q.y) * n.y) + (v[2] - q.z) * n.z;
}

// Sutherland–Hodgman against one plane, given each vertex's side of it: the
// vertices kept and the crossings, from `in` into `out`; the count written.
std::size_t clip_walk(const ClipVertex *in, const double *side, std::size_t count, ClipVertex *out) {
    if (count == 0) return 0;
    std::size_t kept = 0, previous = count - 1;
    for (std::size_t i = 0; i < count; ++i) {
        const double a = side[previous], b = side[i];
        if ((a >= 0) != (b >= 0)) {
            const double across = a - b;
            ClipVertex &v = out[kept++];
            for (std::size_t c = 0; c < 6; ++c) v[c] = in[previous][c] + (in[i][c] - in[previous][c]) * a / across;
        }
        if (b >= 0) out[kept++] = in[i];
        previous = i;
    }
    return kept;
}

// One plane of the portal's cut: the polygon in `current` is cut and left in
// `current` again (the buffers swapped when it changed); the count kept. A
// polygon wholly on one side is kept or dropped as the walk would, without
// the copy: most triangles lie wholly inside most planes of the cone.
std::size_t clip_step(ClipVertex *&current, ClipVertex *&spare, std::size_t count, Vec3 n, Vec3 q) {
    double side[MAX_POLYGON];
    std::size_t inside = 0;
    for (std::size_t i = 0; i < count; ++i) {
        side[i] = plane_side(current[i], n, q);
        inside += side[i] >= 0;
    }
    if (inside == count) return count;
    if (inside == 0) return 0;
    // A convex polygon crosses a plane twice at most, which MAX_POLYGON
    // allows for. Rounding can bend one a hair out of convex near a plane and
    // make it cross more often: then the walk would write past the buffers.
    std::size_t crossings = 0;
    for (std::size_t i = 0, previous = count - 1; i < count; previous = i++)
        crossings += (side[previous] >= 0) != (side[i] >= 0);
    if (inside + crossings > MAX_POLYGON) panic("laboratory portal polygon outgrew its buffer");
    const std::size_t kept = clip_walk(current, side, count, spare);
    std::swap(current, spare);
    return kept;
}

bool rejected(const ClipTriangle &t) {
    auto all = [&](auto outside) { return outside(0) && outside(1) && outside(2); };
    auto x = [&](int i) { return t[4 * i]; };
    auto y = [&](int i) { return t[4 * i + 1]; };
    auto z = [&](int i) { return t[4 * i + 2]; };
    auto w = [&](int i) { return t[4 * i + 3]; };
    return all([&](int i) { return w(i) <= 0; }) || all([&](int i) { return z(i) < 0; }) ||
           all([&](int i) { return x(i) > w(i); }) || all([&](int i) { return x(i) < -w(i); }) ||
           all([&](int i) { return y(i) > w(i); }) || all([&](int i) { return y(i) < -w(i); }) ||
           all([&](int i) { return z(i) > w(i); });
}

void emit(const Projector &projector, const RigVertex (&corners)[3], std::vector<ClipTriangle> &out) {
    if (auto t = projector.triangle(std::span<const RigVertex, 3>(corners, 3)); t && !rejected(*t)) out.push_back(*t);
}

// Lights one triangle's three vertices (six floats each) in place.
void light(float *v, Vec3 eye) {
    const Vec3 a{v[0], v[1], v[2]}, b{v[6], v[7], v[8]}, c{v[12], v[13], v[14]};
    Vec3 n = unit(cross(sub(b, a), sub(c, a)));
    const Vec3 centre = add(add(a, b), c);
    const Vec3 view = unit(sub(eye, {centre.x / 3, centre.y / 3, centre.z / 3}));
    if (dot(view, n) < 0) n = mul(n, -1);  // the lit side faces the eye
    const double mu = dot(view, n);
    const double fresnel = 0.035 + 0.965 * std::pow(1 - std::max(mu, 0.0), 5);
    const Vec3 r = sub(mul(n, 2 * mu), view);
    const double specular = std::pow(std::max(dot(r, KEY), 0.0), 48) + 0.6 * std::pow(std::max(dot(r, RIM), 0.0), 64);
    const double h = clamp01((r.y + 1) / 2);
    if (v[3] > 0.65f && v[4] > 0.65f && v[5] > 0.65f) {
        const double k = 0.4 * h + 0.14, g = 0.62 * fresnel + 0.32, s = 0.85 * specular;
        const double sky[3] = {0.64 * h + 0.13, 0.66 * h + 0.17, 0.72 * h + 0.21};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                float &channel = v[RIG * i + 3 + j];
                channel = static_cast<float>(clamp01(k * channel + g * sky[j] + s));
            }
    } else {
        const double d = 0.52 + 0.48 * std::max(dot(n, SUN), 0.0), s = 0.32 * specular;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                float &channel = v[RIG * i + 3 + j];
                channel = static_cast<float>(clamp01(channel * d + s));
            }
    }
}

// The far site and the gathered entities, as rig vertices in theatre-local
// coordinates.
Result<void> gather(const std::vector<float> &site_mesh, Vec3 far_portal, Vec3 origin, const json::JsonValue &view,
                    const EntityMeshes &entities, std::vector<float> &source) {
    const std::size_t vertices = site_mesh.size() / VERTEX_FLOATS;
    source.resize(vertices * RIG);
    for (std::size_t i = 0; i < vertices; ++i) {
        const float *v = &site_mesh[i * VERTEX_FLOATS];
        float *r = &source[i * RIG];
        r[0] = v[0], r[1] = v[1], r[2] = v[2];
        r[3] = static_cast<float>(v[3] * DIMMING), r[4] = static_cast<float>(v[4] * DIMMING),
        r[5] = static_cast<float>(v[5] * DIMMING);
    }
    const json::Array *instances = view["instances"].as_array();
    if (instances == nullptr) return {};
    std::vector<float> mesh;
    for (const json::JsonValue &instance : *instances) {
        if (!instance["laboratory"].is_true()) continue;
        auto at = vector(instance["origin"]);
        if (!at) return fail(at.error());
        const Vec3 local = sub(*at, origin);
        if (std::fabs(local.x - far_portal.x) > GATHERING || std::fabs(local.z - far_portal.z) > GATHERING) continue;
        const auto id = instance["entity"].as_u64();
        if (!id) continue;
        const auto found = entities.find(*id);
        if (found == entities.end()) continue;
        mesh = found->second;
        if (instance["bramblesnoot"].is_true())
            if (auto shaded = shade_mouse(mesh, instance, view); !shaded) return shaded;
        const float lx = static_cast<float>(local.x), ly = static_cast<float>(local.y), lz = static_cast<float>(local.z);
        const std::size_t first = source.size(), added = mesh.size() / RIG;
        source.resize(first + added * RIG);
        for (std::size_t i = 0; i < added; ++i) {
            const float *m = &mesh[i * RIG];
            float *r = &source[first + i * RIG];
            r[0] = m[0] + lx, r[1] = m[1] + ly, r[2] = m[2] + lz, r[3] = m[3], r[4] = m[4], r[5] = m[5];
        }
    }
    return {};
}

// Most of the far site seen through a portal lies well inside the cone
// from the eye through its ring: a triangle whose corners all meet the
// portal's plane within the ring's inscribed circle (less a margin far
// beyond any rounding of the planes' sides) is inside every plane of the
// cone, and the cut would keep it as it is.
struct InsideCone {
    Vec3 eye, centre;
    double depth;
    static constexpr double RADIUS = RING_RADIUS * 0.99518472667219688 * (1 - 1e-6);  // cos(π/32)

    bool all(const ClipVertex *polygon) const {
        for (int i = 0; i < 3; ++i) {
            const ClipVertex &v = polygon[i];
            const double t = depth / (v[2] - eye.z);
            if (!(t > 0 && t <= 1)) return false;
            const double x = eye.x + (v[0] - eye.x) * t - centre.x, y = eye.y + (v[1] - eye.y) * t - centre.y;
            if (!(x * x + y * y < RADIUS * RADIUS)) return false;
        }
        return true;
    }
};

struct Portal {
    Vec3 near, far;
    const std::vector<float> *far_mesh;
};

Result<void> draw_portal(const Portal &portal, Vec3 eye, Vec3 origin, const json::JsonValue &view,
                         const EntityMeshes &entities, const Projector &projector, std::vector<float> &source,
                         std::vector<ClipTriangle> &out) {
    const Vec3 p = portal.near, o = portal.far;
    if (length(sub(p, eye)) > DRAW_DISTANCE || std::fabs(p.z - eye.z) < MIN_PLANE_DISTANCE) return {};

    Vec3 ring[RING_POINTS];
    for (int k = 0; k < RING_POINTS; ++k) {
        const double theta = k * 2 * std::numbers::pi / RING_POINTS;
        ring[k] = add(p, {RING_RADIUS * std::cos(theta), RING_RADIUS * std::sin(theta), 0});
    }
    Vec3 cone[RING_POINTS];
    const Vec3 inward = sub(p, eye);
    for (int k = 0; k < RING_POINTS; ++k) {
        Vec3 n = unit(cross(sub(ring[k], eye), sub(ring[(k + 1) % RING_POINTS], eye)));
        if (dot(n, inward) < 0) n = mul(n, -1);
        cone[k] = n;
    }

    auto rig = [](Vec3 d, const float *colour) {
        return RigVertex{static_cast<float>(d.x), static_cast<float>(d.y), static_cast<float>(d.z), colour[0], colour[1],
                         colour[2]};
    };
    for (int k = 0; k < RING_POINTS; ++k) {
        const RigVertex corners[3] = {rig(inward, DISC), rig(sub(ring[k], eye), DISC),
                                      rig(sub(ring[(k + 1) % RING_POINTS], eye), DISC)};
        emit(projector, corners, out);
    }

    if (auto ok = gather(*portal.far_mesh, o, origin, view, entities, source); !ok) return ok;

    const double depth = p.z - eye.z;
    const InsideCone inside{eye, p, depth};
    const double s = std::isnan(depth) ? depth : std::signbit(depth) ? -1.0 : 1.0;
    const Vec3 plane{0, 0, s};
    ClipVertex buffer[2][MAX_POLYGON];
    const std::size_t triangles = source.size() / (3 * RIG);
    // Most triangles come through whole or not at all.
    out.reserve(std::min(out.size() + triangles, BUDGET) + 2 * RING_POINTS);
    for (std::size_t t = 0; t < triangles; ++t) {
        const float *v = &source[t * 3 * RIG];
        ClipVertex turned[3];
        for (int i = 0; i < 3; ++i) {
            const float *q = v + RIG * i;
            turned[i] = {p.x - (q[0] - o.x), p.y + (q[1] - o.y), p.z - (q[2] - o.z), q[3], q[4], q[5]};
        }
        std::copy(turned, turned + 3, buffer[0]);
        ClipVertex *polygon = buffer[0], *spare = buffer[1];
        std::size_t count = clip_step(polygon, spare, 3, plane, p);
        if (!(count == 3 && inside.all(polygon)))
            for (int k = 0; k < RING_POINTS && count > 0; ++k) count = clip_step(polygon, spare, count, cone[k], eye);
        if (count < 3) continue;
        RigVertex pulled[MAX_POLYGON];
        for (std::size_t i = 0; i < count; ++i) {
            const ClipVertex &c = polygon[i];
            const Vec3 d{c[0] - eye.x, c[1] - eye.y, c[2] - eye.z};
            const double k = (1 - 0.02 / (length(d) / 50 + 1)) * depth / d.z;
            pulled[i] = {static_cast<float>(d.x * k), static_cast<float>(d.y * k), static_cast<float>(d.z * k),
                         static_cast<float>(c[3]), static_cast<float>(c[4]), static_cast<float>(c[5])};
        }
        for (std::size_t i = 1; i + 1 < count; ++i) {
            const RigVertex corners[3] = {pulled[0], pulled[i], pulled[i + 1]};
            emit(projector, corners, out);
            if (out.size() > BUDGET) return fail("laboratory portal geometry budget exceeded");
        }
    }
    return {};
}

// Entity ids are object keys in decimal.
std::optional<std::uint64_t> entity_id(std::string_view key) {
    std::uint64_t id = 0;
    auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
    if (ec != std::errc() || end != key.data() + key.size() || key.empty()) return std::nullopt;
    return id;
}

Result<EntityMeshes> read_entities(const json::JsonValue &value) {
    const json::Object *object = value.as_object();
    if (object == nullptr) return fail(json::type_mismatch(value, "an object of entity meshes"));
    EntityMeshes meshes;
    for (const auto &[key, mesh] : *object) {
        auto id = entity_id(key);
        if (!id) return fail("invalid value: \"" + key + "\", expected an entity id");
        // Keys such as "5" and "05" name one entity: the last read stands.
        std::vector<float> &records = meshes[*id];
        records.clear();
        if (auto ok = json::read_f32_records(mesh, RIG, records); !ok) return fail(ok.error());
    }
    return meshes;
}

json::Text triangle_text(const std::vector<ClipTriangle> &triangles) {
    json::Text out = spare_block::take();
    json::TextWriter w(out);
    w.f32_records(std::span<const float>(triangles.empty() ? nullptr : triangles.data()->data(), triangles.size() * 24), 24);
    return out;
}

}  // namespace

Result<void> shade_mouse(std::span<float> vertices, const json::JsonValue &instance, const json::JsonValue &view) {
    const double yaw = number_or_zero(instance["yaw"]), gait = number_or_zero(instance["gait"]);
    auto origin = vector(instance["origin"]);
    if (!origin) return fail(origin.error());
    auto eye = vector(view["position"]);
    if (!eye) return fail(eye.error());

    // The two sides step in turn: the left feet half a stride after the right.
    const float right = static_cast<float>(std::max(std::sin(gait), 0.0));
    const float left = static_cast<float>(std::max(std::sin(gait + std::numbers::pi), 0.0));
    const double c = std::cos(yaw), s = std::sin(yaw);
    for (std::size_t i = 0; i + RIG <= vertices.size(); i += RIG) {
        float &x = vertices[i], &y = vertices[i + 1], &z = vertices[i + 2];
        if (y < 0.23f && std::fabs(x) > 0.15f) y += 0.025f * (x < 0 ? left : right);
        const double turned_x = x * c + z * s, turned_z = z * c - x * s;
        x = static_cast<float>(turned_x);
        z = static_cast<float>(turned_z);
    }
    const Vec3 local_eye = sub(*eye, *origin);
    for (std::size_t t = 0; t + 3 * RIG <= vertices.size(); t += 3 * RIG) light(&vertices[t], local_eye);
    return {};
}

std::vector<ClipVertex> clip(std::span<const ClipVertex> polygon, Vec3 n, Vec3 q) {
    std::vector<double> side(polygon.size());
    for (std::size_t i = 0; i < polygon.size(); ++i) side[i] = plane_side(polygon[i], n, q);
    std::vector<ClipVertex> out(2 * polygon.size());
    out.resize(clip_walk(polygon.data(), side.data(), polygon.size(), out.data()));
    return out;
}

Result<std::vector<ClipTriangle>> portal_view(const LaboratorySite &site, Vec3 origin, const json::JsonValue &view,
                                              const EntityMeshes &entities) {
    std::vector<ClipTriangle> out;
    if (!view["laboratory_portals"].is_true()) return out;
    auto eye_world = vector(view["position"]);
    if (!eye_world) return fail(eye_world.error());
    const Vec3 eye = sub(*eye_world, origin);
    // Positions go to the projector relative to the eye, and the portal's
    // far side shows whichever way round the triangles are wound.
    Projector projector = Projector::from_view(view);
    projector.position = {0, 0, 0};
    projector.two_sided = true;
    const Portal portals[] = {{site.lab_portal, site.zoo_portal, &site.zoo_vertices},
                              {site.zoo_portal, site.lab_portal, &site.lab_vertices}};
    std::vector<float> source;
    for (const Portal &portal : portals)
        if (auto ok = draw_portal(portal, eye, origin, view, entities, projector, source, out); !ok) return fail(ok.error());
    return out;
}

namespace {

Result<json::Text> shaded_text(std::vector<float> &vertices, const json::JsonValue &instance,
                               const json::JsonValue &view) {
    if (auto ok = shade_mouse(vertices, instance, view); !ok) return fail(ok.error());
    json::Text out = spare_block::take();
    json::TextWriter(out).f32_records(vertices, RIG);
    return out;
}

Result<json::Text> portal_text(const std::shared_ptr<const Venue> &world, const EntityMeshes &entities,
                               const json::JsonValue &origin_value, const json::JsonValue &view) {
    auto origin = vector(origin_value);
    if (!origin) return fail(origin.error());
    auto triangles = portal_view(*world->laboratory, *origin, view, entities);
    if (!triangles) return fail(triangles.error());
    return triangle_text(*triangles);
}

// The entity meshes straight from the text: an object of records by id.
// Two keys of one id ("5" and "05") are for the tree's reading, which keeps
// the last in key order.
bool read_entities(json::FlatReader &in, EntityMeshes &meshes) {
    json::FlatReader::Object object;
    if (!in.begin_object(object)) return false;
    std::string_view key;
    while (in.next_key(object, key)) {
        auto id = entity_id(key);
        if (!id || meshes.contains(*id)) return false;
        if (!in.f32_records(RIG, meshes[*id])) return false;
    }
    return object.closed;
}

}  // namespace

Result<json::Text> shade_mouse_hook(json::JsonValue &input) {
    std::vector<float> vertices;
    if (auto ok = json::read_f32_records(input["vertices"], RIG, vertices); !ok) return fail(ok.error());
    return shaded_text(vertices, input["instance"], input["view"]);
}

std::optional<Result<json::Text>> shade_mouse_text(std::string_view text) {
    json::FlatReader in(text);
    json::FlatReader::Object document;
    if (!in.begin_object(document)) return std::nullopt;
    std::vector<float> vertices;
    json::JsonValue instance, view, other;
    bool have_vertices = false;
    std::string_view key;
    while (in.next_key(document, key)) {
        have_vertices = have_vertices || key == "vertices";
        const bool read = key == "vertices"   ? in.f32_records(RIG, vertices)
                          : key == "instance" ? in.value(instance)
                          : key == "view"     ? in.value(view)
                                              : in.value(other);
        if (!read) return std::nullopt;
    }
    if (!in.finish(document) || !have_vertices) return std::nullopt;
    return shaded_text(vertices, instance, view);
}

Result<json::Text> portal_view_hook(const std::shared_ptr<const Venue> &world, json::JsonValue &input) {
    if (!world || !world->laboratory) return fail("Vandrels laboratory is not configured");
    auto entities = read_entities(input["entities"]);
    if (!entities) return fail(entities.error());
    return portal_text(world, *entities, input["origin"], input["view"]);
}

std::optional<Result<json::Text>> portal_view_text(const std::shared_ptr<const Venue> &world, std::string_view text) {
    if (!world || !world->laboratory) return std::nullopt;
    json::FlatReader in(text);
    json::FlatReader::Object document;
    if (!in.begin_object(document)) return std::nullopt;
    EntityMeshes entities;
    json::JsonValue origin, view, other;
    bool have_entities = false;
    std::string_view key;
    while (in.next_key(document, key)) {
        if (key == "entities") {
            have_entities = true;
            if (!read_entities(in, entities)) return std::nullopt;
            continue;
        }
        if (!in.value(key == "origin" ? origin : key == "view" ? view : other)) return std::nullopt;
    }
    if (!in.finish(document) || !have_entities) return std::nullopt;
    return portal_text(world, entities, origin, view);
}

}  // namespace vandrels::laboratory_appearance
