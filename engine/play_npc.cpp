// The town NPCs: three visitors of the waterpark who move along their routes
// and answer the talk key. Their balls are drawn from the entities' own
// visuals; who rests and who moves goes to the timeline.
#include <memory>

#include "json/value.h"
#include "play.h"

namespace standin {

namespace json = vandrels::json;
using json::JsonValue;

namespace {

class NpcDriver final : public SystemDriver {
public:
    std::string_view name() const override { return "NpcSystem"; }

    JsonValue step_input(const FrameState &frame) override {
        json::Object in;
        in.set("dt", JsonValue(frame.dt));
        in.set("forward", vector_value(frame.player.forward()));
        in.set("position", vector_value(frame.player.position));
        in.set("talk", JsonValue(frame.player.holds("talk")));
        return JsonValue(std::move(in));
    }

    std::expected<Snapshot, std::string> read_snapshot(const JsonValue &result) override {
        auto s = read_instances_and_caption(result);
        if (!s) return s;
        if (const json::Array *visitors = result["visitors"].as_array())
            for (const JsonValue &v : *visitors)
                if (const std::string *n = v["name"].as_string())
                    s->states.emplace_back(*n, v["waiting"].is_true() ? "resting" : "moving");
        return s;
    }
};

}  // namespace

std::unique_ptr<SystemDriver> npc_driver() { return std::make_unique<NpcDriver>(); }

}  // namespace standin
