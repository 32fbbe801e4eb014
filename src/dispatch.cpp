#include "dispatch.h"

#include <array>
#include <type_traits>
#include <utility>

#include "gameplay/system_host.h"
#include "json/writer.h"
#include "render/crab_rig.h"
#include "render/laboratory_appearance.h"
#include "render/monastery_render.h"
#include "render/npc_appearance.h"
#include "world/build.h"
#include "world/caves.h"
#include "world/realm.h"
#include "world/regional_cities.h"
#include "world/waterpark.h"

namespace vandrels {
namespace {

using Input = json::JsonValue;
using Run = Result<json::Text> (*)(Mod &, Input &);
// A hook's reading straight from its input text; empty when the text is not
// in the usual shape, and is then parsed for the Run instead.
using Direct = std::optional<Result<json::Text>> (*)(Mod &, std::string_view text);

Result<json::Text> text(Result<json::JsonValue> value) {
    if (!value) return fail(std::move(value.error()));
    json::Text out;
    json::write(out, *value);
    return out;
}

// How a hook's input document is read. Hooks that take the engine's vertex
// lists (rig records of six numbers, rewritten or read through the typed
// readers) have them packed flat, without a node per number.
constexpr std::string_view VERTEX_MEMBERS[] = {"vertices"};
constexpr std::size_t VERTEX_WIDTHS[] = {6};
constexpr json::ParseOptions PLAIN_INPUT{};
constexpr json::ParseOptions VERTEX_INPUT{
    .pack_records = true, .record_members = VERTEX_MEMBERS, .record_widths = VERTEX_WIDTHS, .read_ahead = false};

struct Route {
    std::string_view name;
    Run run;
    const json::ParseOptions *input = &PLAIN_INPUT;
    Direct direct = nullptr;
};

Result<json::JsonValue> park_offset(const Input &in) {
    auto origin = vector(in);
    if (!origin) return fail(origin.error());
    return to_json(waterpark::site_offset(*origin));
}

// A system that writes its own answer text (every frame's step, say) is
// asked for that; the others answer a value that is written here.
template <class State>
Result<json::Text> answer(State &state, std::string_view sub, Host &host, const Input &input) {
    if constexpr (requires { state.answer(sub, host, input); })
        return state.answer(sub, host, input);
    else
        return text(state.dispatch(sub, host, input));
}

// The shared frame of the gameplay systems. A bad "context" means nothing of
// the system ran, so its state stays as it was. Otherwise the state leaves the
// Mod for the hook (a fresh one stands in) and comes back when the system ran
// to an answer, error included. An unexpected failure may have left it
// half-changed: the system starts over fresh, but keeps the engine objects it
// held (State::abandoned), since nothing but the system could ever end them.
template <auto field>
Result<json::Text> system_frame(Mod &mod, std::string_view rest, Input &input) {
    auto host = Host::create(mod.assets(), input["context"], mod.world);
    if (!host) return fail(host.error());
    using State = std::remove_cvref_t<decltype(mod.*field)>;
    struct Lent {
        State &home;
        State state;
        bool answered = false;
        ~Lent() { home = answered ? std::move(state) : std::move(state).abandoned(); }
    } lent{mod.*field, std::exchange(mod.*field, {})};
    std::string_view sub = rest.substr(0, rest.find('.'));
    auto outcome = answer(lent.state, sub, *host, input["input"]);
    lent.answered = true;
    return outcome;
}

// The render frame reads the incense state where it stands: nothing moves.
Result<json::Text> monastery_frame(Mod &mod, Input &input) {
    auto host = Host::create(mod.assets(), input["context"], mod.world);
    if (!host) return fail(host.error());
    return monastery_render::frame_hook(*host, mod.monastery, input["input"]);
}

struct SystemRoute {
    std::string_view prefix;
    Result<json::Text> (*run)(Mod &, std::string_view rest, Input &);
};

// No exact name begins with one of these prefixes, so the two tables never
// compete for a name.
constexpr std::array SYSTEMS{
    SystemRoute{"NpcSystem.", &system_frame<&Mod::npcs>},
    SystemRoute{"MonasterySystem.", &system_frame<&Mod::monastery>},
    SystemRoute{"LaboratorySystem.", &system_frame<&Mod::laboratory>},
    SystemRoute{"SilverSpiderCrabSystem.", &system_frame<&Mod::crab>},
};

// Adding a hook is one line here.
constexpr std::array ROUTES{
    Route{"Vandrels.Describe", [](Mod &mod, Input &) { return text(describe(mod)); }},
    Route{"VandrelsSystem.Describe", [](Mod &mod, Input &) { return text(describe(mod)); }},
    Route{"Mod.Activate", [](Mod &, Input &) { realm::initialize(); return text(json::JsonValue()); }},
    Route{"Vandrels.BuildWorld", [](Mod &mod, Input &in) -> Result<json::Text> {
        auto built = build(mod.assets(), in);
        if (!built) return fail(std::move(built.error()));
        mod.world = std::move(built->venue);
        return std::move(built->text);
    }},
    Route{"Vandrels.BuildStage", [](Mod &mod, Input &in) { return stage(mod.assets(), in); }},
    Route{"Vandrels.BuildCities", [](Mod &, Input &) { return cities_packet(); }},
    Route{"Vandrels.CaveProfile", [](Mod &mod, Input &in) { return text(cave_profile(mod.assets(), std::move(in))); }},
    Route{"Vandrels.ParkOffset", [](Mod &, Input &in) { return text(park_offset(in)); }},
    Route{"Vandrels.NpcSpec", [](Mod &, Input &in) { return npc_appearance::spec_hook(in); }},
    // The three large per-frame hooks read their megabytes of vertices
    // straight from the text.
    Route{"Vandrels.AnimateSilverSpiderCrab", [](Mod &, Input &in) { return crab_rig::animate_hook(in); },
          &VERTEX_INPUT, [](Mod &, std::string_view text) { return crab_rig::animate_text(text); }},
    Route{"Vandrels.ShadeMouse", [](Mod &, Input &in) { return laboratory_appearance::shade_mouse_hook(in); },
          &VERTEX_INPUT, [](Mod &, std::string_view text) { return laboratory_appearance::shade_mouse_text(text); }},
    Route{"Vandrels.PortalView",
          [](Mod &mod, Input &in) { return laboratory_appearance::portal_view_hook(mod.world, in); }, &PLAIN_INPUT,
          [](Mod &mod, std::string_view text) { return laboratory_appearance::portal_view_text(mod.world, text); }},
    Route{"Vandrels.IncenseGeometry", [](Mod &, Input &in) { return monastery_render::incense_geometry_hook(in); }},
    Route{"MonasteryRenderSystem.Frame", &monastery_frame},
};


}  // namespace

const json::ParseOptions &input_options(std::string_view hook) {
    for (const Route &route : ROUTES)
        if (route.name == hook) return *route.input;
    return PLAIN_INPUT;
}

std::optional<Result<json::Text>> dispatch_text(Mod &mod, std::string_view hook, std::string_view text) {
    for (const Route &route : ROUTES)
        if (route.name == hook) return route.direct ? route.direct(mod, text) : std::nullopt;
    return std::nullopt;
}

json::JsonValue describe(const Mod &mod) {
    json::Array features;
    for (const char *f : {"town", "waterpark", "regional_cities", "nightworld", "laboratory", "monastery", "town_npcs",
                          "silver_spider_crab"})
        features.emplace_back(f);
    json::Object o;
    o.set("features", std::move(features));
    o.set("id", "vandrels");
    o.set("name", "Vandrels");
    o.set("package_root", mod.package_root);
    o.set("version", "0.1.3");
    return o;
}

Result<json::Text> dispatch(Mod &mod, std::string_view hook, json::JsonValue input) {
    for (const Route &route : ROUTES)
        if (route.name == hook) return route.run(mod, input);
    for (const SystemRoute &system : SYSTEMS)
        if (hook.starts_with(system.prefix)) return system.run(mod, hook.substr(system.prefix.size()), input);
    return fail("Vandrels has no hook " + std::string(hook));
}

}  // namespace vandrels
