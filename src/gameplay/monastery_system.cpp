/*
 * Advances an incense stick from unlit through ignition and burning to spent, one "Input" call at
 * a time, and keeps one engine audicle in step with it. Each input works out what the view ray
 * hits, applies key presses, lets State::evolve make at most one timed transition, then creates,
 * cancels or finishes the audicle to match. Times are seconds from the first input, so stick
 * length and seconds left are computed from the lighting time, not counted down. Engine failures
 * return early and keep the handle, so a later call can still end it.
 */
#include "gameplay/monastery_system.h"

#include <cmath>
#include <utility>

#include "gameplay/sub_hooks.h"
#include "world/monastery.h"
#include "world/venue.h"

namespace vandrels::monastery_system {
namespace {

// The engine call for an audicle handle that the state still holds. The
// handle leaves the state only once the engine has taken it back: were it
// dropped before a call that fails, the engine's audicle would run on with
// nothing left to end it.
Result<void> end_audicle(State &state, Host &host, std::string_view hook) {
    // Having no handle counts as success, so callers may ask again on every input after the
    // audicle has ended.
    if (!state.audicle) return {};
    host.use_audicle(*state.audicle);
    // A handle that names no audicle has nothing to end, and a call the
    // engine refuses every time would keep "Close" failing for good.
    if (host.audicle)
        if (auto done = host.invoke(hook, *state.audicle); !done) return fail(std::move(done.error()));
    state.audicle.reset();
    return {};
}

// Whether nothing stands between the eye and the point: the engine's trace,
// stopped just short of the point so that the target's own surface does not
// count. A failed trace is a clear view.
bool in_sight(Vec3 eye, Vec3 point) {
    const Vec3 d = sub(point, eye);
    return !Venue::trace_local(eye, unit(d), length(d) - SIGHT_MARGIN);
}

bool aimed(Vec3 eye, Vec3 forward, Vec3 point) { return State::target(eye, forward, point) && in_sight(eye, point); }

const char *incense_caption(const State &s) {
    if (s.spent) return "F: place a fresh incense stick";
    if (s.lit) return "Incense is burning \u2014 about 30 minutes per stick";
    if (s.lighter_held) return "Hold F: light incense";
    return "Pick up the lighter beside the incense";
}

Result<json::JsonValue> input(State &s, Host &host, const json::JsonValue &in) {
    if (!s.clock) s.clock = s.read_clock();
    const double now = s.now();
    // Without a monastery nothing evolves and the reply lacks "caption_changed" and
    // "consumed_interact"; the clock has already started, though.
    if (!host.world || !host.world->monastery) return json::JsonValue(s.snapshot(now));
    const Vec3 center = host.world->monastery->center;

    const json::JsonValue &view = in["view"];
    auto position = vector(view["position"]);
    if (!position) return fail(std::move(position.error()));
    auto forward_in = vector(view["forward"]);
    if (!forward_in) return fail(std::move(forward_in.error()));
    const Vec3 eye = sub(*position, host.origin);
    const Vec3 forward = unit(*forward_in);

    const json::JsonValue &flight = in["window"]["flight"];
    const bool interact = flight["phone"]["interact"].is_true();
    const bool edge = interact && !s.interact_prev;
    // Recorded before aim is considered, so a key pressed while looking elsewhere and then held
    // onto a target is not a fresh press.
    s.interact_prev = interact;

    // Only an explicit false for "focused" blocks aiming; a missing value does not. Adding the
    // origin back tests the eye's height in the host's coordinates.
    const bool aiming = !in["blocked"].is_true() && flight["focused"].as_bool() != std::optional<bool>(false) &&
                        !(eye.y + host.origin.y < 0);
    bool aimed_incense = false, aimed_lighter = false;
    if (aiming) {
        aimed_incense = aimed(eye, forward, s.tip(monastery_site::incense(center), now));
        aimed_lighter = aimed(eye, forward, monastery_site::lighter(center));
    }
    // Stays true for the whole hold, not just the first press.
    const bool consumed = aiming && interact && (aimed_incense || aimed_lighter);

    std::optional<std::string> old_caption = std::exchange(s.caption, std::nullopt);
    if (aimed_lighter) {
        // Chosen before the toggle, so the prompt for the new state appears on the next input.
        s.caption = s.lighter_held ? "F: put lighter back" : "F: pick up lighter";
        if (edge) s.lighter_held = !s.lighter_held;
    }
    if (aimed_incense) {
        s.caption = incense_caption(s);
        // The stick stays spent if the engine refuses to finish. On success evolve sees a fresh
        // stick below, so the same press can begin ignition when the lighter is held.
        if (edge && s.spent) {
            if (auto done = end_audicle(s, host, "AudicleSystem.Finish"); !done) return fail(std::move(done.error()));
            s.spent = false;
            s.finish_at.reset();
        }
    }

    s.evolve(now, interact && aimed_incense && s.lighter_held && !s.spent);

    if ((s.ignition || s.lit) && !s.audicle) {
        auto created = host.invoke("AudicleSystem.Create", json::JsonValue());
        if (!created) return fail(std::move(created.error()));
        host.use_audicle(*created);
        // Stored before Ready and Go, so a failure in either still leaves a handle to end.
        s.audicle = *created;
        for (const char *hook : {"AudicleSystem.Ready", "AudicleSystem.Go"})
            if (auto done = host.invoke(hook, *created); !done) return fail(std::move(done.error()));
    }
    // Reached when a hold is released before the stick catches. A spent stick is excluded because
    // its audicle is finished below, not cancelled.
    if (!s.ignition && !s.lit && !s.spent)
        if (auto done = end_audicle(s, host, "AudicleSystem.Cancel"); !done) return fail(std::move(done.error()));
    if (s.spent && s.finish_at && now >= *s.finish_at)
        if (auto done = end_audicle(s, host, "AudicleSystem.Finish"); !done) return fail(std::move(done.error()));

    json::Object out = s.snapshot(now);
    out.set("caption_changed", old_caption != s.caption);
    out.set("consumed_interact", consumed);
    return json::JsonValue(std::move(out));
}

// Does not evolve the state: a stick past its burn time still reads as burning, with nothing left,
// until the next input.
Result<json::JsonValue> snapshot(State &s, Host &, const json::JsonValue &) { return json::JsonValue(s.snapshot(s.now())); }

Result<json::JsonValue> close(State &s, Host &host, const json::JsonValue &) {
    // Cancelled before the reset, so a refused cancel leaves the state whole for another "Close".
    if (auto done = end_audicle(s, host, "AudicleSystem.Cancel"); !done) return fail(std::move(done.error()));
    s = State{.read_clock = s.read_clock};
    return json::JsonValue();
}

constexpr SubHook<State> SUB_HOOKS[] = {
    {"Input", &input},
    {"Snapshot", &snapshot},
    {"Close", &close},
};

}  // namespace

Instant monotonic_now() noexcept { return Clock::now(); }

Result<json::JsonValue> State::dispatch(std::string_view sub, Host &host, const json::JsonValue &input) {
    return route<State>(SUB_HOOKS, "unknown monastery hook", *this, sub, host, input);
}

State State::abandoned() && noexcept {
    State fresh{.read_clock = read_clock};
    fresh.audicle = std::move(audicle);
    return fresh;
}

double State::now() const {
    if (!clock) return 0;
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(read_clock() - *clock).count();
    if (elapsed <= 0) return 0;
    // Whole seconds are split off in integers, which keeps precision once the nanosecond count
    // exceeds what a double holds exactly: 2'500'000'000 gives 2 + 0.5.
    return static_cast<double>(elapsed / 1'000'000'000) + static_cast<double>(elapsed % 1'000'000'000) / 1e9;
}

// fmax and fmin take the number over a NaN, so a NaN clock clamps instead
// of spreading into the snapshot.
double State::remaining(double now) const {
    if (spent) return 0;
    if (!lit) return 1;
    // 450 s after lighting: 450 / -1800 + 1 = 0.75.
    return std::fmin(1.0, std::fmax(0.0, (now - *lit) / -BURN_TIME + 1));
}

Vec3 State::tip(Vec3 base, double now) const {
    // The aim point sinks as the stick burns: at a share of 0.75 it is 0.105 m above the base.
    const double length = spent ? 0 : lit ? STICK_LENGTH * remaining(now) : STICK_LENGTH;
    return add(base, {0, length, 0});
}

bool State::target(Vec3 eye, Vec3 forward, Vec3 point) {
    const Vec3 d = sub(point, eye);
    // Distance along the ray, which holds only for a unit forward. For forward {0, 0, 1} and an
    // offset of {0.1, 0, 2}, t is 2 and the miss is 0.1 m, a hit.
    const double t = dot(d, forward);
    if (!(t > 0 && t < AIM_REACH)) return false;
    return length(sub(d, mul(forward, t))) < AIM_RADIUS;
}

void State::evolve(double now, bool holding) {
    if (lit) {
        if (now - *lit >= BURN_TIME) {
            spent = true;
            // Counted from the lighting time, not from now, so a late input does not postpone it:
            // lit at 10 gives 1815.
            finish_at = (*lit + BURN_TIME) + FINISH_DELAY;
            lit.reset();
        }
        return;
    }
    if (spent) return;
    if (!holding) {
        // Letting go or looking away discards the progress; the next hold starts from zero.
        ignition.reset();
        return;
    }
    if (!ignition) {
        ignition = now;
        return;
    }
    if (now - *ignition >= IGNITION_HOLD) {
        lit = now;
        ignition.reset();
    }
}

json::Object State::snapshot(double now) const {
    double length = STICK_LENGTH, seconds = BURN_TIME;
    if (spent) {
        length = 0, seconds = 0;
    } else if (lit) {
        length = STICK_LENGTH * std::fmin(1.0, std::fmax(0.0, (now - *lit) / -BURN_TIME + 1));
        // Matches the length above: after 450 s, 0.105 m and 1350 s remain.
        seconds = BURN_TIME * std::fmin(1.0, std::fmax(0.0, 1 - (now - *lit) / BURN_TIME));
    }
    json::Object o;
    o.reserve(10);
    std::optional<std::uint64_t> id = audicle ? (*audicle)["audicle"].as_u64() : std::nullopt;
    o.set("audicle", id ? json::JsonValue(*id) : json::JsonValue());
    o.set("burning", lit.has_value());
    o.set("caption", caption ? json::JsonValue(*caption) : json::JsonValue());
    o.set("igniting", ignition.has_value());
    o.set("lighter_held", lighter_held);
    o.set("remaining_length_m", length);
    o.set("remaining_seconds", seconds);
    o.set("spent", spent);
    return o;
}

}  // namespace vandrels::monastery_system
