/*
 * Turns an incense state and a view into clip-space triangles. The burn state decides the stick's
 * length, the ash, the ember and where the lighter hangs; these become coloured boxes in a frame
 * centred on the eye, and one projector maps them to clip space. Smoke goes through the same
 * projector afterwards, so its triangles follow the solids in the output. One hook draws a state
 * read from its input and answers a bare array, the other draws the Mod's own state after
 * visibility checks and wraps the array in an object.
 */
#include "render/monastery_render.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "host.h"
#include "json/writer.h"
#include "world/monastery.h"

namespace vandrels::monastery_render {
namespace {

namespace projection = orvane_mod_api::projection;
using monastery_system::State;

struct Piece {
    Vec3 size;
    Rgb colour;
};

constexpr Rgb STICK{0.35f, 0.22f, 0.1f};
constexpr Rgb ASH{0.57f, 0.56f, 0.51f};
constexpr Piece LIGHTER_BODY{{0.024, 0.055, 0.014}, {0.26f, 0.39f, 0.32f}};
constexpr Piece LIGHTER_CAP{{0.025, 0.012, 0.016}, {0.65f, 0.67f, 0.66f}};
constexpr Rgb FLAME{1.0f, 0.61f, 0.13f};
constexpr double STICK_WIDTH = 0.0028;
constexpr double EMBER_SIZE = 0.004;
constexpr double MAX_DISTANCE = 100;  // metres from the stand beyond which nothing is drawn

// The faces as corner quadruples (bit 0 of a corner picks x, bit 1 y, bit
// 2 z), each wound to face out: low x, high x, low y, high y, low z, high z.
constexpr int FACES[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};

Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

RigVertex vertex(Vec3 p, float r, float g, float b) {
    return {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z), r, g, b};
}

// Distances ordered as IEEE totalOrder: the bits as a signed integer, with
// the magnitude bits of negative values flipped.
std::int64_t total_order_key(double d) {
    // The shift yields all ones for a negative value, and halving that unsigned leaves the sign
    // bit alone. So +0.0 gives key 0 and -0.0 gives -1, just below it, while -2.0 sorts under
    // -1.0.
    auto bits = std::bit_cast<std::int64_t>(d);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

// Needs state.lit or state.finish_at to be set, since one of them dates the burn. No puff is
// stored between frames: each stream's current puff is worked out from `now` alone, so the same
// time gives the same smoke. `tip` must already be relative to the eye.
void smoke(const State &state, Vec3 tip, Vec3 right, Vec3 up, double now, const projection::Projector &projector,
           std::vector<ClipTriangle> &out) {
    // Without a lighting time, it is counted back from the finish: the stick went out FINISH_DELAY
    // before finish_at and had burnt for BURN_TIME by then.
    const double lit_at = state.lit ? *state.lit : (*state.finish_at - monastery_system::FINISH_DELAY) -
                                                       monastery_system::BURN_TIME;
    // When the stick went out; never, while it burns.
    const double out_at = state.finish_at ? *state.finish_at - monastery_system::FINISH_DELAY : INFINITY;
    const double since = now - lit_at;

    // Each puff's triangles, from first[p] to first[p + 1].
    std::vector<ClipTriangle> triangles;
    std::vector<std::size_t> first{0};
    std::vector<double> distances;
    triangles.reserve(2 * SMOKE_STREAMS);
    first.reserve(SMOKE_STREAMS + 1);
    distances.reserve(SMOKE_STREAMS);
    for (int i = 0; i < SMOKE_STREAMS; ++i) {
        const double offset = i * STREAM_STAGGER;
        // Stream 1 at 12 s after lighting: (12 - 0.21) / 5.04 floors to 2, so the puff was born at
        // 10.29 s and is 1.71 s old. The clamp to 0 gives a stream that hasn't started a birth in
        // the future, which the negative age below rejects.
        const double k = std::fmax(0.0, std::floor((since - offset) / PUFF_PERIOD));
        const double born = k * PUFF_PERIOD + (lit_at + offset);
        const double age = now - born;
        if (!(age >= 0 && age < PUFF_PERIOD)) continue;
        // A puff born earlier lives out its period, so smoke thins away over at most 5.04 s after
        // the stick goes out.
        if (born > out_at) continue;  // the stick was out before this puff

        const Vec3 c = add(tip, {age * 0.025 + std::sin(3 * age + born) * 0.015, age * 0.12,
                                 std::cos(2 * age + born) * 0.02});
        const double half = age * 0.013 + 0.009;
        const float fade = static_cast<float>((age / -PUFF_PERIOD + 1) * 0.28);
        const Vec3 r = mul(right, half), u = mul(up, half);
        const RigVertex square[6] = {
            vertex(sub(sub(c, r), u), -1, -1, fade), vertex(sub(add(c, r), u), 1, -1, fade),
            vertex(add(add(c, r), u), 1, 1, fade),   vertex(sub(sub(c, r), u), -1, -1, fade),
            vertex(add(add(c, r), u), 1, 1, fade),   vertex(add(sub(c, r), u), -1, 1, fade),
        };
        projection::project(square, projector, triangles);
        // A triangle holds twelve position floats, then four colour channels per corner; this
        // overwrites the fourth channel of each corner.
        for (std::size_t t = first.back(); t < triangles.size(); ++t)
            for (int v = 0; v < 3; ++v) triangles[t][12 + 4 * v + 3] = SMOKE_MARK;
        // Pushed only for puffs that are drawn, in step with distances, so index p means the same
        // puff in both even when streams are skipped.
        first.push_back(triangles.size());
        // The eye is the origin here, so the puff centre's length is its distance.
        distances.push_back(std::sqrt(c.z * c.z + (c.x * c.x + c.y * c.y)));
    }
    for (std::size_t p : farthest_first(distances))
        out.insert(out.end(), triangles.begin() + first[p], triangles.begin() + first[p + 1]);
}

Result<json::Text> triangles_text(const Result<std::vector<ClipTriangle>> &triangles, bool wrapped) {
    if (!triangles) return fail(triangles.error());
    json::Text out;
    // Room for 24 floats a triangle at 21 characters each, plus the wrapper.
    out.reserve(triangles->size() * 24 * 21 + 32);
    json::TextWriter w(out);
    if (wrapped) w.begin_object().key("triangles");
    w.begin_array();
    for (const ClipTriangle &t : *triangles) w.f32_array(t);
    w.end_array();
    if (wrapped) w.end_object();
    return out;
}

}  // namespace

std::vector<std::size_t> farthest_first(std::span<const double> distances) {
    std::vector<std::size_t> order(distances.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Comparing the integer keys keeps the ordering strict even with NaN, which comparing the
    // doubles directly would not, and std::stable_sort requires it.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return total_order_key(distances[a]) > total_order_key(distances[b]);
    });
    return order;
}

void box_mesh(std::vector<RigVertex> &solids, Vec3 center, Vec3 size, Rgb colour) {
    const double lo[3] = {center.x - size.x * 0.5, center.y - size.y * 0.5, center.z - size.z * 0.5};
    const double hi[3] = {size.x * 0.5 + center.x, size.y * 0.5 + center.y, size.z * 0.5 + center.z};
    RigVertex corner[8];
    for (int k = 0; k < 8; ++k)
        corner[k] = vertex({k & 1 ? hi[0] : lo[0], k & 2 ? hi[1] : lo[1], k & 4 ? hi[2] : lo[2]}, colour.r, colour.g,
                           colour.b);
    // Splits each quad along its 0-2 diagonal, keeping the winding, so a box adds 36 vertices.
    for (const auto &f : FACES)
        for (int c : {f[0], f[1], f[2], f[0], f[2], f[3]}) solids.push_back(corner[c]);
}

Result<std::vector<ClipTriangle>> geometry(const State &state, Vec3 base, Vec3 lighter, const json::JsonValue &view,
                                           double now) {
    auto eye = vector(view["position"]);
    if (!eye) return fail(std::move(eye.error()));
    const Vec3 b = sub(base, *eye);
    std::vector<RigVertex> solids;
    // At most six boxes are drawn: stick, ash, lighter body, cap, flame and ember.
    solids.reserve(36 * 6);

    double length = monastery_system::STICK_LENGTH;
    std::optional<double> consumed;  // how much of the stick has burnt, when ash lies on the tray
    if (state.spent) {
        length = 0;
        consumed = 0;
    } else if (state.lit) {
        // The share of the stick still standing: 1 when just lit, 0.5 halfway through BURN_TIME, 0
        // from its end on. It exceeds 1 if `now` precedes the lighting time, and the next line
        // then keeps the full length.
        const double r = std::fmax(0.0, (now - *state.lit) / -monastery_system::BURN_TIME + 1);
        length = r > 1 ? monastery_system::STICK_LENGTH : monastery_system::STICK_LENGTH * r;
        if (length < monastery_system::STICK_LENGTH) consumed = std::fmin(1.0, r);
    }
    const Vec3 tip = add(b, {0, length, 0});
    if (length > 0) box_mesh(solids, {b.x, b.y + 0.5 * length, b.z}, {STICK_WIDTH, length, STICK_WIDTH}, STICK);
    if (consumed) {
        // The ash grows as the stick shortens, to full size once it is spent.
        const double s = std::sqrt(1 - *consumed);
        box_mesh(solids, add(b, {0.03, 0.002, 0}), {0.045 * s, 0.004, 0.025 * s}, ASH);
    }

    auto forward_in = vector(view["forward"]);
    if (!forward_in) return fail(std::move(forward_in.error()));
    const Vec3 f = unit(*forward_in);
    const Vec3 right = unit({-f.z, 0, f.x});
    const Vec3 up = unit(cross(right, f));

    Vec3 q = sub(lighter, *eye);
    // A held lighter follows the view, low and to the right, 0.4 ahead of the eye; once ignited it
    // moves beside the stick's tip. Otherwise it stays at its given place.
    if (state.lighter_held)
        q = state.ignition ? add(tip, {0.025, -0.025, 0}) : add(add(mul(up, -0.16), mul(right, 0.17)), mul(f, 0.4));
    box_mesh(solids, q, LIGHTER_BODY.size, LIGHTER_BODY.colour);
    box_mesh(solids, add(q, {0, 0.03, 0}), LIGHTER_CAP.size, LIGHTER_CAP.colour);
    if (state.ignition)
        box_mesh(solids, add(q, {0, 0.048, 0}), {0.009, 0.027 * (std::sin(37 * now) * 0.12 + 1), 0.009}, FLAME);
    if (state.lit) {
        const float glow = static_cast<float>(std::sin(3 * now)) * 0.07f + 0.22f;
        box_mesh(solids, tip, {EMBER_SIZE, EMBER_SIZE, EMBER_SIZE}, {1.0f, glow, 0.035f});
    }

    // Everything is relative to the eye, so the projection looks from the
    // origin of that frame.
    projection::Projector projector;
    try {
        projector = projection::Projector::from_view(view);
    } catch (const projection::ViewError &e) {
        panic(e.what());
    }
    // The vertices have already had the eye subtracted; keeping the view's position would subtract
    // it twice.
    projector.position = {0, 0, 0};
    std::vector<ClipTriangle> out;
    out.reserve(solids.size() / 3 + 2 * SMOKE_STREAMS);
    projection::project(solids, projector, out);
    if (state.lit || state.finish_at) smoke(state, tip, right, up, now, projector, out);
    return out;
}

Result<std::vector<ClipTriangle>> frame(const Host &host, const State &incense, const json::JsonValue &input) {
    // Checked before the input is read, so a bad "position" is no error when there is no
    // monastery.
    if (!host.world || !host.world->monastery) return std::vector<ClipTriangle>();
    const Vec3 center = host.world->monastery->center;
    const Vec3 base = Theatre::world(host.origin, monastery_site::incense(center));
    auto eye = vector(input["position"]);
    if (!eye) return fail(std::move(eye.error()));
    if (length(sub(*eye, base)) > MAX_DISTANCE) return std::vector<ClipTriangle>();
    if (eye->y < 0) return std::vector<ClipTriangle>();
    const Vec3 lighter = Theatre::world(host.origin, monastery_site::lighter(center));
    return geometry(incense, base, lighter, input, incense.now());
}

// Takes no finish time from the input, so the smoke here depends on "lit".
Result<json::Text> incense_geometry_hook(json::JsonValue &input) {
    State state;
    const json::JsonValue &given = input["state"];
    state.lit = given["lit"].as_f64();
    state.ignition = given["ignition"].as_f64();
    state.spent = given["spent"].is_true();
    state.lighter_held = given["lighter"].is_true();
    auto base = vector(input["base"]);
    if (!base) return fail(std::move(base.error()));
    auto lighter = vector(input["lighter"]);
    if (!lighter) return fail(std::move(lighter.error()));
    const double now = input["now"].as_f64().value_or(0.0);
    return triangles_text(geometry(state, *base, *lighter, input["view"], now), false);
}

Result<json::Text> frame_hook(Host &host, const State &incense, const json::JsonValue &input) {
    return triangles_text(frame(host, incense, input), true);
}

}  // namespace vandrels::monastery_render
