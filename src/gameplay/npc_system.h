// The town NPCs: three visitors who swim, wade and drift along routes in the
// waterpark's pools, and talk to the player in front of them.
//
// Each visitor is an engine entity made inside an audicle of its own; the
// audicle's creation answer is kept whole, since the engine wants it back to
// ready, start and cancel that audicle.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core.h"
#include "gameplay/system_host.h"
#include "json/text.h"
#include "json/value.h"
#include "vec3.h"

namespace vandrels::npc_system {

struct Visitor {
    std::vector<Vec3> route;  // closed, world positions
    json::JsonValue sound;    // the engine's answer to "AudicleSystem.Create"
    std::string_view name;
    std::string_view routine;
    std::array<std::string_view, 3> lines;
    std::uint64_t leg = 0;  // the route point reached last
    Vec3 position;
    double speed = 0;  // m/s
    double wait = 0;   // rest left at the current point, s
    double dwell = 0;  // rest at each route point, s
    std::uint64_t entity = 0;  // 0 while the engine holds none
    std::uint64_t line = 0;    // the next line to say
};

struct State {
    std::vector<Visitor> visitors;  // empty until the first step with a park
    std::optional<std::string> caption;  // "Name: line"
    std::uint64_t caption_owner = 0;
    double caption_time = 0;  // seconds left
    bool talk_held = false;
    // Every visitor made. Visitors held while this is false are what a close
    // could not end: the next configure closes them first.
    bool configured = false;

    // "Step", "Snapshot" and "Close"; anything else fails "unknown NPC hook".
    Result<json::JsonValue> dispatch(std::string_view sub, Host &host, const json::JsonValue &input);
    // The same answer as the hook's compact text: a step comes every frame,
    // and its snapshot is written straight rather than built as a tree.
    Result<json::Text> answer(std::string_view sub, Host &host, const json::JsonValue &input);

    // Removes the visitors' entities and cancels their audicles, newest
    // first. An engine failure stops it there: what is left stays, and the
    // next close tries again.
    Result<void> close(Host &host);

    // A fresh state that still holds the visitors' engine handles, for a
    // state an unexpected failure may have left half-changed: the next step
    // or close ends them, which nothing else could.
    State abandoned() && noexcept;
};

}  // namespace vandrels::npc_system
