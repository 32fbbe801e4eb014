// The incense ritual at the monastery altar: the lighter, the ignition hold,
// the burning stick and its audicle, on the module's own monotonic clock.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core.h"
#include "gameplay/system_host.h"
#include "json/value.h"
#include "vec3.h"

namespace vandrels::monastery_system {

inline constexpr double IGNITION_HOLD = 2;      // seconds
inline constexpr double BURN_TIME = 1800;       // seconds
inline constexpr double FINISH_DELAY = 5;       // seconds after burning out
inline constexpr double STICK_LENGTH = 0.14;    // metres
inline constexpr double AIM_REACH = 2.2;        // metres
inline constexpr double AIM_RADIUS = 0.12;      // metres
inline constexpr double SIGHT_MARGIN = 0.03;    // metres

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// The operating system's monotonic clock.
Instant monotonic_now() noexcept;

struct State {
    std::optional<double> ignition;   // clock time the current hold began
    std::optional<double> lit;        // clock time the stick caught fire
    std::optional<double> finish_at;  // clock time the burnt-out stick's audicle ends
    std::optional<std::string> caption;
    std::optional<Instant> clock;          // the clock's zero, set by the first "Input"
    std::optional<json::JsonValue> audicle;  // the engine's answer to "AudicleSystem.Create"
    bool lighter_held = false;
    bool interact_prev = false;
    bool spent = false;
    // Where the clock is read: the monotonic clock, or a test's own. It
    // survives "Close", which resets everything else.
    Instant (*read_clock)() noexcept = &monotonic_now;

    Result<json::JsonValue> dispatch(std::string_view sub, Host &host, const json::JsonValue &input);

    // A fresh state (on the same clock source) that still holds the audicle,
    // for a state an unexpected failure may have left half-changed: the next
    // input with nothing burning, or "Close", cancels it.
    State abandoned() && noexcept;

    // Seconds since the clock's zero; 0 before the first "Input".
    double now() const;
    // The share of the stick left: 0 spent, 1 unlit.
    double remaining(double now) const;
    // The top of the stick standing on base.
    Vec3 tip(Vec3 base, double now) const;
    // Whether the view ray from eye along the unit forward passes within
    // the aiming radius of point, in front of the eye and within reach.
    static bool target(Vec3 eye, Vec3 forward, Vec3 point);
    // One frame of the ritual: burning out, the ignition hold, lighting.
    void evolve(double now, bool holding);
    // The snapshot object at clock time now.
    json::Object snapshot(double now) const;
};

}  // namespace vandrels::monastery_system
