// The silver spider crab: hunts a player deep underground. The engine draws
// the crab from "Vandrels.AnimateSilverSpiderCrab" on its instance's
// "crab_pose", and the caves around the player from the world's cave field
// (meshed once per region); the crab's mode goes to the timeline.
#include <array>
#include <cmath>
#include <memory>
#include <optional>

#include "cave_field.h"
#include "cave_mesh.h"
#include "json/typed.h"
#include "json/value.h"
#include "json/writer.h"
#include "orvane_mod_api/projection.h"
#include "play.h"

namespace standin {

namespace json = vandrels::json;
using json::JsonValue;

namespace {

constexpr double MESH_HALF = 28;   // metres of caves meshed around the player, each way
constexpr double MESH_CELL = 0.5;
constexpr double REMESH = 14;      // moved this far from the mesh's middle: mesh again
constexpr double UNDERGROUND = -22;

Vec3d view_up(const Player &p) {
    const Vec3d f = p.forward();
    const Vec3d right = unit(cross(f, Vec3d{0, 1, 0}));
    return cross(right, f);
}

class CrabDriver final : public SystemDriver {
public:
    std::string_view name() const override { return "SilverSpiderCrabSystem"; }

    JsonValue step_input(const FrameState &frame) override {
        const Player &p = frame.player;
        json::Array keys;
        for (const char *k : {"W", "A", "S", "D"}) keys.emplace_back(p.holds(k));
        json::Object in;
        in.set("dt", JsonValue(frame.dt));
        in.set("forward", vector_value(p.forward()));
        in.set("move", JsonValue(std::move(keys)));
        in.set("position", vector_value(p.position));
        in.set("up", vector_value(view_up(p)));
        in.set("water_enabled", JsonValue(true));
        return JsonValue(std::move(in));
    }

    std::expected<Snapshot, std::string> read_snapshot(const JsonValue &result) override {
        auto s = read_instances_and_caption(result);
        if (!s) return s;
        const std::string *mode = result["mode"].as_string();
        s->states.emplace_back("crab", mode ? *mode : "none");
        s->states.emplace_back("locked", result["locked"].is_true() ? "true" : "false");
        return s;
    }

    // The rig poses, animates and lights the entity's own vertices.
    std::expected<std::vector<float>, std::string> instance_vertices(DrawContext &draw, const Instance &instance,
                                                                    std::vector<float> visual) override {
        std::string input = "{\"instance\":";
        json::write(input, instance.value);
        input += ",\"vertices\":";
        json::JsonWriter(input).f32_records(visual, 6);
        input += '}';
        auto posed = call_hook(draw.session, "Vandrels.AnimateSilverSpiderCrab", input);
        if (!posed) return std::unexpected(posed.error());
        std::vector<float> out;
        if (auto read = json::read_f32_records(*posed, 6, out); !read)
            return std::unexpected("Vandrels.AnimateSilverSpiderCrab answer: " + read.error());
        return out;
    }

    bool shaded(const Instance &) const override { return true; }

    // The caves, as clip triangles over the world, while the player is
    // underground.
    std::expected<std::vector<float>, std::string> overlay(DrawContext &draw) override {
        const Vec3d eye = draw.player.position;
        if (length(eye) - PLANET_RADIUS > UNDERGROUND) return std::vector<float>{};
        if (!caves_ || length(eye - caves_->center) > REMESH) {
            const World &world = draw.world;
            caves_ = mesh_caves([&world](Vec3d p) { return cave_distance(world, p, {}); }, eye, MESH_HALF, MESH_CELL,
                                [](Vec3d p) {
                                    const double v = 0.04 * std::sin(1.3 * p.x + 0.7 * p.z) + 0.03 * std::sin(2.1 * p.y);
                                    return Vec3d{0.46 + v, 0.40 + v, 0.34 + v};
                                });
        }
        // Seen from inside, a cave's surface faces the eye from every side.
        // The vertices go to the projector relative to the eye, where 32-bit
        // floats hold them to the millimetre.
        JsonValue view = draw.view;
        view.as_object()->set("two_sided", JsonValue(true));
        view.as_object()->set("position", vector_value(Vec3d{}));
        const auto projector = orvane_mod_api::projection::Projector::from_view(view);
        const auto view_position = vector_point(draw.view["position"]);
        if (!view_position) return std::unexpected("the picture's view has no position");
        const Vec3d shift = caves_->center - *view_position;
        std::vector<float> out;
        const std::vector<float> &v = caves_->vertices;
        for (std::size_t t = 0; t + 18 <= v.size(); t += 18) {
            std::array<orvane_mod_api::projection::RigVertex, 3> corners;
            for (int c = 0; c < 3; ++c) {
                const float *q = &v[t + 6 * c];
                corners[c] = {static_cast<float>(q[0] + shift.x), static_cast<float>(q[1] + shift.y),
                              static_cast<float>(q[2] + shift.z), q[3], q[4], q[5]};
            }
            if (auto clip = projector.triangle(corners)) out.insert(out.end(), clip->begin(), clip->end());
        }
        return out;
    }

private:
    static std::optional<Vec3d> vector_point(const JsonValue &v) {
        double xyz[3];
        if (!json::read_f64_array(v, 3, xyz)) return std::nullopt;
        return Vec3d{xyz[0], xyz[1], xyz[2]};
    }
    std::optional<CaveMesh> caves_;
};

}  // namespace

std::unique_ptr<SystemDriver> crab_driver() { return std::make_unique<CrabDriver>(); }

}  // namespace standin
