// The laboratory story: the researcher and Bramblesnoot, the story's camera,
// the yarn portals' teleports and the view through them, and the save file.
//
// The laboratory snapshot names its two entities and the creature's place,
// heading and walk phase; the engine composes their instances from it, as
// the real engine does: the researcher stands where the module put it (the
// laboratory floor point + (−3, 0.8, 3)), the creature at "mouse". Both carry
// "laboratory": true, the creature also "bramblesnoot", "yaw" and "gait",
// so that the portal view gathers them and the creature is shaded through
// "Vandrels.ShadeMouse" every time it is drawn.
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>

#include "json/reader.h"
#include "json/typed.h"
#include "json/writer.h"
#include "json/value.h"
#include "play.h"

namespace standin {

namespace json = vandrels::json;
using json::JsonValue;

namespace {

// The height of the player's eye over its feet, as the scenarios walk.
constexpr double EYE_HEIGHT = 1.7;

std::optional<Vec3d> point(const JsonValue &v) {
    double xyz[3];
    if (!json::read_f64_array(v, 3, xyz)) return std::nullopt;
    return Vec3d{xyz[0], xyz[1], xyz[2]};
}

class LaboratoryDriver final : public SystemDriver {
public:
    std::string_view name() const override { return "LaboratorySystem"; }

    JsonValue step_input(const FrameState &frame) override {
        world_ = &frame.world;
        if (save_.empty()) {
            auto context = json::parse(frame.context);
            if (context)
                if (const std::string *out = (*context)["output"].as_string())
                    save_ = std::filesystem::path(std::u8string(out->begin(), out->end())) / "Saves" / "laboratory.json";
        }
        json::Object in;
        in.set("dt", JsonValue(frame.dt));
        in.set("eye_height", JsonValue(EYE_HEIGHT));
        in.set("position", vector_value(frame.player.position));
        in.set("talk", JsonValue(frame.player.holds("talk")));
        return JsonValue(std::move(in));
    }

    std::expected<Snapshot, std::string> read_snapshot(const JsonValue &result) override {
        Snapshot s;
        if (const std::string *c = result["caption"].as_string()) s.caption = *c;
        if (const std::string *stage = result["stage"].as_string()) s.states.emplace_back("stage", *stage);
        if (const std::string *custody = result["custody"].as_string()) s.states.emplace_back("custody", *custody);
        std::error_code ec;
        const auto size = save_.empty() ? std::uintmax_t(0) : std::filesystem::file_size(save_, ec);
        s.states.emplace_back("save", ec || save_.empty() ? "none"
                                                          : "Saves/laboratory.json, " + std::to_string(size) + " bytes");
        if (auto d = point(result["destination"])) s.teleport = *d;
        auto eye = point(result["camera_position"]), focus = point(result["camera_focus"]);
        if (eye && focus) {
            auto [yaw, pitch] = angles_of(*focus - *eye);
            s.camera = Snapshot::Camera{*eye, yaw, pitch};
        }
        if (world_ == nullptr || !world_->laboratory) return s;
        const Vec3d origin = world_->origin;
        if (auto id = result["researcher"].as_u64()) {
            json::Object o;
            const Vec3d at = origin + world_->laboratory->lab + Vec3d{-3, 0.8, 3};
            o.set("entity", JsonValue(*id));
            o.set("laboratory", JsonValue(true));
            o.set("origin", vector_value(at));
            s.instances.push_back({*id, at, JsonValue(std::move(o))});
        }
        auto mouse = point(result["mouse"]);
        if (auto id = result["bramblesnoot"].as_u64(); id && mouse) {
            json::Object o;
            const Vec3d at = origin + *mouse;
            o.set("bramblesnoot", JsonValue(true));
            o.set("entity", JsonValue(*id));
            o.set("gait", result["gait"]);
            o.set("laboratory", JsonValue(true));
            o.set("origin", vector_value(at));
            o.set("yaw", result["yaw"]);
            s.instances.push_back({*id, at, JsonValue(std::move(o))});
        }
        instances_ = s.instances;
        return s;
    }

    // The creature is shaded for this picture's eye; the researcher's ball is
    // drawn as created. Both meshes are kept for the portal view.
    std::expected<std::vector<float>, std::string> instance_vertices(DrawContext &draw, const Instance &instance,
                                                                    std::vector<float> visual) override {
        meshes_[instance.entity] = visual;
        if (!instance.value["bramblesnoot"].is_true()) return visual;
        json::Object in;
        in.set("instance", instance.value);
        in.set("vertices", records(visual));
        in.set("view", draw.view);
        return flat_answer(draw.session, "Vandrels.ShadeMouse", std::move(in), 6);
    }

    bool shaded(const Instance &instance) const override { return instance.value["bramblesnoot"].is_true(); }

    std::expected<std::vector<float>, std::string> overlay(DrawContext &draw) override {
        if (world_ == nullptr || !world_->laboratory) return std::vector<float>{};
        json::Object entities;
        for (const auto &[id, mesh] : meshes_) entities.set(std::to_string(id), records(mesh));
        JsonValue view = draw.view;
        json::Array instances;
        for (const Instance &i : instances_) instances.push_back(i.value);
        view.as_object()->set("instances", JsonValue(std::move(instances)));
        view.as_object()->set("laboratory_portals", JsonValue(true));
        json::Object in;
        in.set("entities", JsonValue(std::move(entities)));
        in.set("origin", vector_value(world_->origin));
        in.set("view", std::move(view));
        return flat_answer(draw.session, "Vandrels.PortalView", std::move(in), 24);
    }

private:
    // A render hook's answer, an array of records of `width` numbers, flat.
    static std::expected<std::vector<float>, std::string> flat_answer(Session &session, const std::string &hook,
                                                                      json::Object input, std::size_t width) {
        auto answer = call_hook(session, hook, json::to_string(JsonValue(std::move(input))));
        if (!answer) return std::unexpected(answer.error());
        std::vector<float> out;
        if (auto ok = json::read_f32_records(*answer, width, out); !ok) return std::unexpected(hook + ": " + ok.error());
        return out;
    }

    static JsonValue records(const std::vector<float> &flat) {
        json::Array a;
        a.reserve(flat.size() / 6);
        for (std::size_t i = 0; i + 6 <= flat.size(); i += 6) {
            json::Array r;
            for (std::size_t c = 0; c < 6; ++c) r.emplace_back(flat[i + c]);
            a.emplace_back(std::move(r));
        }
        return JsonValue(std::move(a));
    }

    const World *world_ = nullptr;
    std::filesystem::path save_;
    std::vector<Instance> instances_;
    std::map<std::uint64_t, std::vector<float>> meshes_;
};

}  // namespace

std::unique_ptr<SystemDriver> laboratory_driver() { return std::make_unique<LaboratoryDriver>(); }

}  // namespace standin
