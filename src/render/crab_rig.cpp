/*
 * Decodes the embedded blob once into a shared model, then answers each request by blending two
 * neighbouring walk frames, turning the result into the pose's axes and baking a brightness per
 * triangle into the colours. Requests arrive either as a parsed tree or as raw text; both take
 * only the vertex count from the incoming mesh and end in the same pose-and-write step. Lighting
 * must follow posing, because it is computed from the turned positions.
 */
#include "render/crab_rig.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "json/flat.h"
#include "json/typed.h"
#include "json/writer.h"
#include "once.h"
#include "spare_block.h"
#include "vec3.h"

// The blob's bounds, from src/render/crab_blob.cpp.
#ifdef _WIN32
extern "C" const std::uint8_t vandrels_crab_blob[], vandrels_crab_blob_end[];
#else
extern "C" __attribute__((visibility("hidden"))) const std::uint8_t vandrels_crab_blob[], vandrels_crab_blob_end[];
#endif

namespace vandrels::crab_rig {
namespace {

// Built at most once and then only read; a failed decode leaves the model
// unset for the next caller, as the realm's centre does.
OnceGuard model_once;
const Model *loaded = nullptr;  // lives for the process

Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double squared(Vec3 a) { return dot(a, a); }
// Divides by the length, with the module's threshold.
Vec3 normalised(Vec3 a) {
    // The negated test below also catches a NaN length, so such a vector becomes zero instead of
    // spreading NaN.
    const double l = length(a);
    if (!(l > 1e-10)) return {0, 0, 0};
    return {a.x / l, a.y / l, a.z / l};
}

// The pose's frame: right, up and forward in the world.
struct Axes {
    Vec3 r, n, t;
};

// Up wins over forward: n is the unit up vector and t is what remains of forward once its part
// along n is removed. With up (0, 1, 0) and forward (0, 1, 2), t becomes (0, 0, 1) and r = n × t
// is (1, 0, 0).
Result<Axes> axes(const json::JsonValue &pose) {
    auto u = vector(pose["up"]);
    if (!u) return fail(std::move(u.error()));
    auto f = vector(pose["forward"]);
    if (!f) return fail(std::move(f.error()));
    const Vec3 n = normalised(*u);
    Vec3 t = sub(*f, mul(n, dot(n, *f)));
    if (squared(t) > 1e-8) {
        t = normalised(t);
    } else {
        // Forward along up: any heading across the up axis will do, as long
        // as it is the same every frame.
        const Vec3 h = std::fabs(n.y) < 0.9 ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
        // For up (0, 1, 0) the helper h is (1, 0, 0), which gives t = (0, 0, 1). Switching h at
        // 0.9 keeps it well away from parallel to n, where the cross product would vanish.
        t = normalised(cross(h, n));
    }
    const Vec3 r = normalised(cross(n, t));
    // r is either of unit length or zero, so 0.9 merely tells the two apart. A zero up vector ends
    // here, since n and then r come out zero.
    if (squared(r) < 0.9) return fail("invalid crab orientation");
    return Axes{r, n, t};
}

// Converting a double outside the integer's range is undefined in C++, so both ends are clamped
// before the cast. The upper bound is 2^64, the first double too large to fit.
std::uint64_t saturated_u64(double v) {
    if (!(v >= 0)) return 0;  // negative and NaN
    if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

// The light (3, 8, 5)/√98 from either side of a triangle.
constexpr double LX = 0.3030457633656632, LY = 0.8081220356417685, LZ = 0.5050762722761053;

// s is the cosine between the face normal and the light; its absolute value makes the winding
// irrelevant. The result runs from 0.22 edge-on, or for a triangle without area, to 0.22 + 0.48 +
// 0.3 = 1 face-on. The last term is s to the 24th power, a narrow highlight: at s = 0.5 it adds
// almost nothing and the result is about 0.46.
float brightness(const float *p0, const float *p1, const float *p2) {
    const Vec3 e1{static_cast<double>(p1[0] - p0[0]), static_cast<double>(p1[1] - p0[1]),
                  static_cast<double>(p1[2] - p0[2])};
    const Vec3 e2{static_cast<double>(p2[0] - p0[0]), static_cast<double>(p2[1] - p0[1]),
                  static_cast<double>(p2[2] - p0[2])};
    const Vec3 c = cross(e1, e2);
    const double len = length(c);
    const double s = len > 1e-10 ? (c.x * LX + c.y * LY + c.z * LZ) / len : 0.0;
    const double s2 = s * s, s4 = s2 * s2, s8 = s4 * s4, s16 = s8 * s8;
    return static_cast<float>(0.22 + 0.48 * std::fabs(s) + 0.3 * (s16 * s8));
}

// The crab's red parts (its eyes) keep full brightness.
bool keeps_brightness(const float *colour) {
    return static_cast<double>(colour[0]) >= 0.8 && static_cast<double>(colour[1]) <= 0.5;
}

const Model &load_once() {
    model_once.run([] { loaded = new Model(decode(blob())); });
    return *loaded;
}

}  // namespace

std::span<const std::uint8_t> blob() noexcept {
    return {vandrels_crab_blob, static_cast<std::size_t>(vandrels_crab_blob_end - vandrels_crab_blob)};
}

Model decode(std::span<const std::uint8_t> bytes) {
    // Reading starts past the 12 header bytes. One block of colours and 16 of positions follow, 17
    // × 11316 × 12 bytes in all.
    std::size_t at = 12;
    auto next = [&]() -> float {
        // The first test guards the subtraction: for a blob shorter than 12 bytes the unsigned
        // difference would wrap to a huge value and pass.
        if (at > bytes.size() || bytes.size() - at < 4) panic("crab model ends early");
        // Assembled byte by byte, lowest first, so neither the host's byte order nor the data's
        // alignment matters.
        std::uint32_t bits = static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
                             static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
                             static_cast<std::uint32_t>(bytes[at + 3]) << 24;
        at += 4;
        return std::bit_cast<float>(bits);
    };
    Model m;
    m.colours.resize(VERTICES * 3);
    for (float &c : m.colours) c = next();
    m.frames.resize(FRAMES * VERTICES * 3);
    for (float &p : m.frames) p = next();
    if (at != bytes.size()) panic("crab model has trailing bytes");
    return m;
}

const Model &model() { return load_once(); }

// Positions and colours go out as stored, with no pose, scale or light applied; animate produces
// those.
json::JsonValue spec() {
    const Model &m = model();
    const std::span<const float> f0 = m.frame(0);
    json::Records vertices(6);
    for (std::size_t k = 0; k < VERTICES; ++k) {
        const json::JsonValue record[6] = {f0[3 * k],          f0[3 * k + 1],          f0[3 * k + 2],
                                           m.colours[3 * k], m.colours[3 * k + 1], m.colours[3 * k + 2]};
        vertices.append(record);
    }
    json::Object o;
    o.set("kind", "visual");
    o.set("shader", "material_surface");
    o.set("vertices", json::JsonValue(std::move(vertices)));
    return o;
}

Result<void> animate(std::span<float> vertices, const json::JsonValue &instance) {
    // Every error return comes before the first write to the vertices, which is what leaves them
    // untouched on failure.
    if (vertices.size() != VERTICES * 6) return fail("crab topology mismatch");
    const json::JsonValue &pose = instance["crab_pose"];
    auto frame = axes(pose);
    if (!frame) return fail(std::move(frame.error()));
    const auto [r, n, t] = *frame;
    const double scale = pose["scale"].as_f64().value_or(1.0);
    // Sixteen frames pass per unit of time, so the walk repeats at each whole unit. At time 0.97,
    // e is 15.52: frame 15 blends into frame 0 with a = 0.52. A crab that is not moving stays on
    // frame 0.
    const double e = pose["moving"].is_true() ? 16 * pose["time"].as_f64().value_or(0.0) : 0.0;
    const std::size_t i0 = saturated_u64(std::floor(e)) % FRAMES;
    const std::size_t i1 = i0 + 1 == FRAMES ? 0 : i0 + 1;
    const double a = e - std::trunc(e);

    const Model &m = model();
    const float *f0 = m.frame(i0).data();
    const float *f1 = m.frame(i1).data();
    for (std::size_t k = 0; k < VERTICES; ++k) {
        double q[3];
        for (int c = 0; c < 3; ++c) {
            const double p0 = f0[3 * k + c], p1 = f1[3 * k + c];
            q[c] = (p1 * a + (1 - a) * p0) * scale;
        }
        float *v = &vertices[6 * k];
        // The model's x, y and z run along right, up and forward. No translation is added, so the
        // result stays relative to the crab's own origin.
        v[0] = static_cast<float>((q[0] * r.x + q[1] * n.x) + q[2] * t.x);
        v[1] = static_cast<float>((q[0] * r.y + q[1] * n.y) + q[2] * t.y);
        v[2] = static_cast<float>((q[0] * r.z + q[1] * n.z) + q[2] * t.z);
        // Colours are copied afresh from the model because the loop below multiplies them in
        // place; otherwise a buffer posed twice would darken twice.
        std::memcpy(v + 3, &m.colours[3 * k], 3 * sizeof(float));
    }
    // Every three consecutive vertices, 18 floats, form one triangle and share one brightness. As
    // the positions are already turned, the light stays fixed while the crab rotates.
    for (std::size_t j = 0; j < VERTICES / 3; ++j) {
        float *v0 = &vertices[18 * j];
        const float light = brightness(v0, v0 + 6, v0 + 12);
        for (int c = 0; c < 3; ++c) {
            float *v = v0 + 6 * c;
            if (keeps_brightness(v + 3)) continue;
            v[3] *= light, v[4] *= light, v[5] *= light;
        }
    }
    return {};
}

namespace {

Result<json::Text> posed_text(std::vector<float> &vertices, const json::JsonValue &instance) {
    if (auto posed = animate(vertices, instance); !posed) return fail(std::move(posed.error()));
    json::Text out = spare_block::take();
    json::TextWriter(out).f32_records(vertices, 6);
    return out;
}

}  // namespace

Result<json::Text> animate_hook(json::JsonValue &input) {
    const json::JsonValue &records = input["vertices"];
    // The rig reads only how many vertices there are: packed records need no
    // conversion, since animate overwrites every number.
    std::vector<float> vertices;
    // Null unless the records are held packed. Any other form, or another width, goes through the
    // full reader, whose error is passed on.
    const json::Records *packed = records.as_records();
    if (packed != nullptr && packed->width() == 6) {
        vertices.resize(packed->size() * 6);
    } else if (auto read = json::read_f32_records(records, 6, vertices); !read) {
        return fail(std::move(read.error()));
    }
    return posed_text(vertices, input["instance"]);
}

std::optional<Result<json::Text>> animate_text(std::string_view text) {
    json::FlatReader in(text);
    json::FlatReader::Object document;
    if (!in.begin_object(document)) return std::nullopt;
    json::JsonValue instance, other;
    std::size_t count = 0;
    bool have_vertices = false;
    std::string_view key;
    while (in.next_key(document, key)) {
        // Tells a missing "vertices" from an empty one. Missing returns nullopt, while a count of
        // zero reaches animate and is answered with its topology error.
        have_vertices = have_vertices || key == "vertices";
        const bool read = key == "vertices" ? in.count_records(6, count)
                          : key == "instance" ? in.value(instance)
                                              : in.value(other);
        if (!read) return std::nullopt;
    }
    if (!in.finish(document) || !have_vertices) return std::nullopt;
    // As from the tree: every number is overwritten, so only the count counts.
    std::vector<float> vertices(count * 6);
    return posed_text(vertices, instance);
}

}  // namespace vandrels::crab_rig
