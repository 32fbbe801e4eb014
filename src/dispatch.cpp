#include "dispatch.h"

#include <array>
#include <utility>

#include "json/writer.h"
#include "realm.h"
#include "world/build.h"
#include "world/caves.h"
#include "world/regional_cities.h"
#include "world/waterpark.h"

namespace vandrels {
namespace {

using Input = json::JsonValue;
using Run = Result<json::Text> (*)(Mod &, Input &);

Result<json::Text> text(Result<json::JsonValue> value) {
    if (!value) return fail(std::move(value.error()));
    json::Text out;
    json::write(out, *value);
    return out;
}

struct Route {
    std::string_view name;
    Run run;
};

Result<json::JsonValue> park_offset(const Input &in) {
    auto origin = vector(in);
    if (!origin) return fail(origin.error());
    return to_json(waterpark::site_offset(*origin));
}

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
};

// The shared frame of the gameplay systems: the state leaves the Mod for the
// hook (a fresh one stands in), and comes back only when the system ran to an
// answer. A bad context or an unexpected failure loses it: the system starts
// over fresh, rather than from a state it may have left half-changed.
template <class State>
Result<json::Text> system_frame(Mod &mod, State Mod::*field, std::string_view rest, const Input &input) {
    State state = std::exchange(mod.*field, State{});
    auto host = Host::create(mod.assets(), input["context"], mod.world, mod.monastery);
    if (!host) return fail(host.error());
    std::string_view sub = rest.substr(0, rest.find('.'));
    auto outcome = state.dispatch(sub, *host, input["input"]);
    mod.*field = std::move(state);
    return text(std::move(outcome));
}

template <class State>
struct System {
    std::string_view prefix;
    State Mod::*field;
};

}  // namespace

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

    auto frame = [&](auto system) -> std::optional<Result<json::Text>> {
        if (!hook.starts_with(system.prefix)) return std::nullopt;
        return system_frame(mod, system.field, hook.substr(system.prefix.size()), input);
    };
    if (auto r = frame(System<npc::State>{"NpcSystem.", &Mod::npcs})) return std::move(*r);
    if (auto r = frame(System<monastery::State>{"MonasterySystem.", &Mod::monastery})) return std::move(*r);
    if (auto r = frame(System<laboratory::State>{"LaboratorySystem.", &Mod::laboratory})) return std::move(*r);
    if (auto r = frame(System<crab::State>{"SilverSpiderCrabSystem.", &Mod::crab})) return std::move(*r);

    return fail("Vandrels has no hook " + std::string(hook));
}

}  // namespace vandrels
