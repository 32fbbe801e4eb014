// The incense altar: the player's view and the interact key go to the
// incense system every frame; the stand it answers with (the stick, the
// lighter, the flame and the smoke) is drawn over the picture from
// "MonasteryRenderSystem.Frame".
#include <memory>

#include "json/typed.h"
#include "json/value.h"
#include "play.h"

namespace standin {

namespace json = vandrels::json;
using json::JsonValue;

namespace {

// The first true flag wins, tested in the order spent, burning, igniting, so an answer with both
// spent and burning set reads as "spent". A flag that is not true counts as unset, and with none
// set the stage is "idle".
const char *stage_of(const JsonValue &s) {
    if (s["spent"].is_true()) return "spent";
    if (s["burning"].is_true()) return "burning";
    if (s["igniting"].is_true()) return "igniting";
    return "idle";
}

// Keeps no fields: each step is built from the frame alone and each overlay from the draw context,
// so nothing has to be reset between frames.
class MonasteryDriver final : public SystemDriver {
public:
    std::string_view name() const override { return "MonasterySystem"; }
    std::string step_hook() const override { return "MonasterySystem.Input"; }

    // The interact key sits three levels down, at window.flight.phone.interact, beside a "focused"
    // that is true on every frame.
    JsonValue step_input(const FrameState &frame) override {
        json::Object view;
        view.set("forward", vector_value(frame.player.forward()));
        view.set("position", vector_value(frame.player.position));
        json::Object phone;
        phone.set("interact", JsonValue(frame.player.holds("interact")));
        json::Object flight;
        flight.set("focused", JsonValue(true));
        flight.set("phone", JsonValue(std::move(phone)));
        json::Object window;
        window.set("flight", JsonValue(std::move(flight)));
        json::Object in;
        in.set("view", JsonValue(std::move(view)));
        in.set("window", JsonValue(std::move(window)));
        return JsonValue(std::move(in));
    }

    // A failed read is handed back unchanged. Otherwise the two states are appended after whatever
    // the shared reader produced.
    std::expected<Snapshot, std::string> read_snapshot(const JsonValue &result) override {
        auto s = read_instances_and_caption(result);
        if (!s) return s;
        s->states.emplace_back("incense", stage_of(result));
        s->states.emplace_back("lighter", result["lighter_held"].is_true() ? "in hand" : "at rest");
        return s;
    }

    // The hook answers with an object; its "triangles" are records of 24 numbers, flattened here.
    // A failed call passes its error on as it is, a malformed record gets the field's name in
    // front.
    std::expected<std::vector<float>, std::string> overlay(DrawContext &draw) override {
        auto out = call_hook(draw.session, "MonasteryRenderSystem.Frame", system_input(draw.context, draw.view));
        if (!out) return std::unexpected(out.error());
        std::vector<float> flat;
        if (auto ok = json::read_f32_records((*out)["triangles"], 24, flat); !ok)
            return std::unexpected("MonasteryRenderSystem.Frame triangles: " + ok.error());
        return flat;
    }
};

}  // namespace

std::unique_ptr<SystemDriver> monastery_driver() { return std::make_unique<MonasteryDriver>(); }

}  // namespace standin
