// A UV sphere: rings of constant polar angle, meridians of constant azimuth,
// two triangles per quad except at the poles, where one of the pair would be
// degenerate. All arithmetic in 32-bit floats, in the order written below.
#include "render/npc_appearance.h"

#include "f32.h"
#include "json/typed.h"
#include "json/writer.h"

namespace vandrels::npc_appearance {
namespace {

constexpr int BANDS = 8, SEGMENTS = 16;
constexpr float RADIUS = 0.48f;

struct Point {
    float x, y, z, r, g, b;
};

}  // namespace

Mesh mesh(Colour colour) {
    Point p[BANDS + 1][SEGMENTS + 1];
    for (int k = 0; k <= BANDS; ++k) {
        const float theta = static_cast<float>(k) * 3.1415927f * 0.125f;
        const float c = f32::cos(theta), s = f32::sin(theta);
        const float y = c * RADIUS;
        const float shade = (c + 1.0f) * 0.5f * 0.3f + 0.7f;
        // Meridian 16 is computed from its own angle: its last bits are not
        // meridian 0's, and the seam must match the mesh the engine expects.
        for (int j = 0; j <= SEGMENTS; ++j) {
            const float phi = static_cast<float>(j) * 6.2831855f * 0.0625f;
            p[k][j] = {s * f32::cos(phi) * RADIUS, y, s * f32::sin(phi) * RADIUS,
                       colour.r * shade, colour.g * shade, colour.b * shade};
        }
    }
    Mesh out;
    std::size_t at = 0;
    auto put = [&](const Point &q) {
        for (float v : {q.x, q.y, q.z, q.r, q.g, q.b}) out[at++] = v;
    };
    for (int k = 0; k < BANDS; ++k)
        for (int j = 0; j < SEGMENTS; ++j) {
            if (k > 0) put(p[k][j]), put(p[k + 1][j]), put(p[k][j + 1]);
            if (k < BANDS - 1) put(p[k + 1][j]), put(p[k + 1][j + 1]), put(p[k][j + 1]);
        }
    return out;
}

json::JsonValue spec(Colour colour) {
    const Mesh m = mesh(colour);
    json::Array vertices;
    vertices.reserve(RECORDS);
    for (std::size_t i = 0; i < m.size(); i += 6) {
        json::Array record;
        record.reserve(6);
        for (std::size_t c = 0; c < 6; ++c) record.emplace_back(m[i + c]);
        vertices.emplace_back(std::move(record));
    }
    json::Object o;
    o.set("kind", "visual");
    o.set("shader", "unlit_surface");
    o.set("vertices", std::move(vertices));
    return o;
}

Result<json::Text> spec_hook(const json::JsonValue &input) {
    float c[3];
    if (auto ok = json::read_f32_array(input, 3, c); !ok) return fail(ok.error());
    const Mesh m = mesh({c[0], c[1], c[2]});
    json::Text out;
    out.reserve(64 + m.size() * 20);
    json::TextWriter w(out);
    w.begin_object().key("kind").string("visual").key("shader").string("unlit_surface").key("vertices");
    w.f32_records(m, 6);
    w.end_object();
    return out;
}

}  // namespace vandrels::npc_appearance
