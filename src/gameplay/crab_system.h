// The silver spider crab: spawns near a player deep underground, hunts along
// the cave walls, grabs, and lets go after the player mashes the keys.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core.h"
#include "gameplay/system_host.h"
#include "json/value.h"
#include "vec3.h"

namespace vandrels::crab_system {

enum class Mode : std::uint8_t { Hunting, Grabbed, Retreating, Passive };

// "Hunting", "Grabbed", "Retreating", "Passive": the snapshot's "mode".
std::string_view mode_name(Mode mode);

// Escape presses that free a grabbed player.
inline constexpr std::uint32_t ESCAPE_PRESSES = 24;

struct Brain {
    double timer = 0;  // seconds of retreat left
    std::array<bool, 4> keys{};  // W A S D of the previous step
    std::uint32_t presses = 0;
    Mode mode = Mode::Hunting;

    // One decision: grabs within reach when `allowed`, counts rising key
    // edges while grabbed (one per step at most), retreats for 5 s after the
    // last press, then stays passive.
    void step(double distance, double dt, const std::array<bool, 4> &now, bool allowed);
};

struct Animal {
    Brain brain;
    json::JsonValue audicle;                     // the engine's answer when the crab spawned
    std::optional<json::JsonValue> grab_audicle;  // the current grab's sound
    Vec3 position;                               // body, about 1 m off the surface
    Vec3 up;                                     // surface normal it stands on
    Vec3 forward;
    std::uint64_t entity = 0;
    double time = 0;  // seconds since spawn: the walk cycle
    // The entity is gone but its audicle could not be cancelled: the next
    // close only cancels, instead of asking to remove it again.
    bool entity_removed = false;
    // Held on only for its engine handles, after an unexpected failure.
    bool abandoned = false;

    // Whether the crab can no longer be shown (its entity removed, or its
    // state lost): a step ends it before anything else.
    bool ending() const { return entity_removed || abandoned; }
};

struct State {
    std::optional<Animal> animal;
    double spawn_cooldown = 0;

    // "Step" and "Close"; others fail with "unknown silver spider crab hook".
    Result<json::JsonValue> dispatch(std::string_view sub, Host &host, const json::JsonValue &input);

    // A fresh state that still holds the crab's engine handles, for a state
    // an unexpected failure may have left half-changed: the next step or
    // "Close" ends them, which nothing else could.
    State abandoned() && noexcept;
};

}  // namespace vandrels::crab_system
