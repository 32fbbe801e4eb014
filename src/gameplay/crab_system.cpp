#include "gameplay/crab_system.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "gameplay/sub_hooks.h"
#include "render/crab_rig.h"
#include "terrain.h"

namespace vandrels::crab_system {
namespace {

using json::JsonValue;

// About 137.5 degrees in radians; successive multiples spread the spawn candidates around the
// player without lining up.
constexpr double GOLDEN_ANGLE = 2.3999632297;
constexpr double ACTIVE_DEPTH = 22;     // metres below the reference radius
constexpr double LEASH = 100;           // beyond this the crab is dropped
constexpr double SPAWN_COOLDOWN = 2;    // seconds of active steps between attempts
// Hunting grabs below the first reach, Passive below the second. The rock check in step uses the
// larger one, so it covers both.
constexpr double GRAB_REACH = 2.6, PASSIVE_REACH = 2.8;
constexpr double RETREAT_SECONDS = 5;
// In metres per second: at the longest step of 0.25 s a hunting crab advances 1.125 m and a
// retreating one 1.5 m.
constexpr double HUNT_SPEED = 4.5, RETREAT_SPEED = 6.0;

constexpr std::string_view GRAB_CAPTION = "SILVER SPIDER CRAB — Mash W A S D to escape  ";
constexpr std::string_view ESCAPE_CAPTION = "Escaped — the silver spider crab retreats";

// The distance is taken as positive in open space and falling towards the rock; the normal is used
// as the direction away from it.
struct Sample {
    double distance;
    Vec3 normal;
};

// One engine frame's view of the caves: every sample of a step carries the
// planet edits of that step.
struct Caves {
    Host &host;
    JsonValue request;  // {"edits", "position"}, the position replaced per sample

    // The request is reused between samples, so it must already be an object: as_object is
    // dereferenced unchecked.
    Result<Sample> at(Vec3 p) {
        request.as_object()->set("position", to_json(p));
        auto answer = host.invoke("CaveSystem.Sample", request);
        if (!answer) return fail(std::move(answer.error()));
        auto d = (*answer)["signed_distance"].as_f64();
        if (!d) return fail("cave distance required");
        auto n = vector((*answer)["normal"]);
        if (!n) return fail(std::move(n.error()));
        return Sample{*d, *n};
    }
};

// An engine call sent inside an audicle: the Host's audicle is that
// handle's id just before the call.
Result<JsonValue> invoke_in(Host &host, const JsonValue &handle, std::string_view hook, const JsonValue &input) {
    host.use_audicle(handle);
    return host.invoke(hook, input);
}

// "AudicleSystem.Resume", "AudicleSystem.Cancel" or "AudicleSystem.Finish"
// for a handle, inside it. A handle that names no audicle has nothing the
// engine could resume or end, and a call it refuses every time would fail
// every deep step or keep the crab from ever being closed.
Result<void> tell(Host &host, const JsonValue &handle, std::string_view hook) {
    host.use_audicle(handle);
    if (!host.audicle) return {};
    if (auto done = host.invoke(hook, handle); !done) return fail(std::move(done.error()));
    return {};
}

// Ends an audicle that has nothing left to do; the failure's text wins over
// `why` only when the cancel fails too.
std::unexpected<std::string> cancel_after(Host &host, const JsonValue &handle, std::string why) {
    if (auto cancelled = tell(host, handle, "AudicleSystem.Cancel"); !cancelled) return fail(std::move(cancelled.error()));
    return fail(std::move(why));
}

// A new audicle of our own, ready and going; the Host is left inside it. One
// that cannot be started is ended at once: nobody else holds its handle.
Result<JsonValue> begin(Host &host) {
    auto created = host.invoke("AudicleSystem.Create", JsonValue());
    if (!created) return fail(std::move(created.error()));
    host.use_audicle(*created);
    for (const char *hook : {"AudicleSystem.Ready", "AudicleSystem.Go"})
        if (auto ok = host.invoke(hook, *created); !ok) return cancel_after(host, *created, std::move(ok.error()));
    return created;
}

// Does not guard against a zero length; callers test it against 1e-10 first.
Vec3 divided(Vec3 a, double l) { return {a.x / l, a.y / l, a.z / l}; }

JsonValue nothing_here() {
    json::Object o;
    o.set("instances", json::Array{});
    o.set("locked", false);
    return o;
}

// The first candidate around the player with open space, a clear line from
// the player, and cave floor below it: where, and the floor's normal.
struct Spawn {
    Vec3 at, normal;
};
// An empty optional means no candidate fitted, while an error means a sample failed. One search
// can cost up to 12 * (1 + 16 + 64) = 972 engine calls, which is why step spaces its attempts by a
// cooldown.
Result<std::optional<Spawn>> search(Caves &caves, Vec3 p) {
    for (int i = 0; i < 12; ++i) {
        const double theta = i * GOLDEN_ANGLE;
        // The radius cycles through 8, 12 and 16 m, so candidate 4 lies 12 m out, level with the
        // player in y.
        const double rho = 8 + 4 * (i % 3);
        const Vec3 c{p.x + rho * std::cos(theta), p.y, p.z + rho * std::sin(theta)};
        auto open = caves.at(c);
        if (!open) return fail(std::move(open.error()));
        if (open->distance < 1.2) continue;
        bool clear = true;
        // Samples the line from player to candidate in sixteenths, at most 1 m apart, ending on
        // the candidate itself. The first sample closer than 1 m to rock rejects it.
        for (int j = 1; j <= 16 && clear; ++j) {
            auto s = caves.at(add(p, mul(sub(c, p), j / 16.0)));
            if (!s) return fail(std::move(s.error()));
            clear = !(s->distance < 1.0);
        }
        if (!clear) continue;
        // Descends along y in half-metre steps, 31.5 m at most. The accepted band is 0.7 m wide,
        // so a distance that shrinks no faster than the descent cannot jump over it.
        for (int k = 0; k < 64; ++k) {
            const Vec3 q{c.x, p.y - 0.5 * k, c.z};
            auto s = caves.at(q);
            if (!s) return fail(std::move(s.error()));
            if (0.6 < s->distance && s->distance < 1.3) return std::optional<Spawn>(Spawn{q, s->normal});
            // Too close to rock without having met the band: this candidate is given up and the
            // next one tried.
            if (s->distance < 0.6) break;
        }
    }
    return std::optional<Spawn>();
}

Result<void> spawn(State &state, Host &host, const Spawn &where, Vec3 p) {
    auto audicle = begin(host);
    if (!audicle) return fail(std::move(audicle.error()));
    auto created = host.invoke("EntitySystem.Create", crab_rig::spec());
    if (!created) return cancel_after(host, *audicle, std::move(created.error()));
    // A creation answered without an id leaves nothing to animate: the
    // audicle made for it is ended too.
    auto entity = (*created)["entity"].as_u64();
    if (!entity) return cancel_after(host, *audicle, "crab Entity required");
    // State receives the animal only once both audicle and entity exist, so a failed spawn leaves
    // no half-made crab behind.
    Animal a;
    a.audicle = std::move(*audicle);
    a.position = where.at;
    a.up = where.normal;
    a.forward = unit(sub(p, where.at));
    a.entity = *entity;
    state.animal = std::move(a);
    return {};
}

struct Pose {
    Vec3 origin, up, forward;
    double scale = 1;
};

// The hunting and retreating move along the cave surface: towards (or away
// from) the player in the plane of the surface, held about 1 m off it, and
// onto a wall that blocks the way.
Result<Pose> move(Animal &a, Host &host, Caves &caves, Vec3 p, double distance, double dt, bool water) {
    // At the player's exact position there is no direction to take, and dividing by the distance
    // would give NaN.
    Vec3 dir = distance > 1e-10 ? divided(sub(p, a.position), distance) : Vec3{};
    const bool retreating = a.brain.mode == Mode::Retreating;
    if (retreating) dir = mul(dir, -1);
    bool occupied = false;
    if (water) {
        json::Object at;
        at.set("position", to_json(a.position));
        auto answer = host.invoke("WaterSystem.Sample", JsonValue(std::move(at)));
        if (!answer) return fail(std::move(answer.error()));
        occupied = (*answer)["occupied"].is_true();
    }
    // On rock the part of the direction along up is removed and the rest stretched to full length,
    // so slopes do not slow the crab: with up (0,1,0), (0.6,0.8,0) becomes (1,0,0). In water the
    // direction stays whole, letting it rise and dive.
    const Vec3 m = occupied ? dir : unit(sub(dir, mul(a.up, dot(dir, a.up))));
    const double speed = retreating ? RETREAT_SPEED : HUNT_SPEED;
    Vec3 t = add(a.position, mul(mul(m, speed), dt));
    // This sample gives the height correction, the wall's normal and the new up. The correction is
    // capped at 0.45 m per step: a distance of 0.7 pushes the crab out by 0.3, while a distance of
    // 3 pulls it in by just 0.45, so it settles over several steps.
    auto there = caves.at(t);
    if (!there) return fail(std::move(there.error()));
    // Swimming clear of the rock, nothing holds the crab to a surface.
    if (!(occupied && there->distance > 1)) t = add(t, mul(there->normal, std::clamp(1 - there->distance, -0.45, 0.45)));
    bool blocked = false;
    // Checks the corrected path in quarters, the target included. One sample under 0.65 m refuses
    // the whole move, and the crab keeps its position and heading.
    for (int k = 1; k <= 4; ++k) {
        auto s = caves.at(add(a.position, mul(sub(t, a.position), k / 4.0)));
        if (!s) return fail(std::move(s.error()));
        if (s->distance < 0.65) blocked = true;
    }
    if (blocked) {
        // Turned onto the wall ahead, the next step can climb it.
        if (!occupied && length(there->normal) > 0.9) a.up = there->normal;
    } else {
        a.position = t;
        // In water, up points away from the planet's centre, which is the origin of coordinates,
        // and is taken at the player's position.
        if (occupied) {
            const double l = length(p);
            a.up = l > 1e-10 ? divided(p, l) : Vec3{};
        } else {
            // Blending with the old up tilts the body gradually over uneven rock instead of
            // snapping to each new normal.
            a.up = unit(add(mul(a.up, 0.65), mul(there->normal, 0.35)));
        }
        // The heading is projected again because up has just changed; the length test keeps the
        // old one when the projection yields no usable direction.
        const Vec3 h = unit(sub(m, mul(a.up, dot(m, a.up))));
        if (length(h) > 0.9) a.forward = h;
    }
    // The position rides about 1 m off the rock, so the drawn origin is lowered by one length of
    // up.
    return Pose{sub(a.position, a.up), a.up, a.forward, 1};
}

JsonValue instance(const Animal &a, const Pose &pose) {
    json::Object crab_pose;
    crab_pose.set("forward", to_json(pose.forward));
    // A grabbed crab counts as moving too.
    crab_pose.set("moving", a.brain.mode != Mode::Passive);
    crab_pose.set("scale", pose.scale);
    crab_pose.set("time", a.time);
    crab_pose.set("up", to_json(pose.up));
    json::Object o;
    o.set("crab_pose", std::move(crab_pose));
    o.set("entity", a.entity);
    o.set("origin", to_json(pose.origin));
    o.set("silver_spider_crab", true);
    return o;
}

Result<JsonValue> close(State &state, Host &host, const JsonValue &) {
    if (!state.animal) {
        state.spawn_cooldown = 0;
        return JsonValue();
    }
    Animal &a = *state.animal;
    if (a.grab_audicle) {
        JsonValue grab = *std::exchange(a.grab_audicle, std::nullopt);
        if (auto cancelled = tell(host, grab, "AudicleSystem.Cancel"); !cancelled) {
            // Kept, so that the next close ends it rather than losing it.
            a.grab_audicle = std::move(grab);
            return fail(std::move(cancelled.error()));
        }
    }
    if (!a.entity_removed) {
        json::Object which;
        which.set("entity", a.entity);
        if (auto removed = invoke_in(host, a.audicle, "EntitySystem.Remove", JsonValue(std::move(which))); !removed)
            return fail(std::move(removed.error()));
        a.entity_removed = true;
    }
    if (auto cancelled = tell(host, a.audicle, "AudicleSystem.Cancel"); !cancelled)
        return fail(std::move(cancelled.error()));
    state.animal.reset();
    state.spawn_cooldown = 0;
    return JsonValue();
}

Result<JsonValue> step(State &state, Host &host, const JsonValue &input) {
    auto position = vector(input["position"]);
    if (!position) return fail(std::move(position.error()));
    const Vec3 p = *position;
    const auto dt_value = input["dt"].as_f64();
    if (!dt_value || !std::isfinite(*dt_value) || *dt_value < 0 || *dt_value > 0.25)
        return fail("bounded crab dt required");
    const double dt = *dt_value;
    // Only entities that exist are reported: a crab whose close removed its
    // entity, or whose state was lost, is ended before anything else.
    if (state.animal && state.animal->ending())
        if (auto closed = close(state, host, input); !closed) return fail(std::move(closed.error()));

    const bool deep = length(p) - PLANET_RADIUS < -ACTIVE_DEPTH && p.y >= 0;
    const bool near = !state.animal || length(sub(p, state.animal->position)) <= LEASH;
    if (!deep || !near) {
        auto closed = close(state, host, input);
        if (!closed) return fail(std::move(closed.error()));
        return nothing_here();
    }

    auto frame = host.invoke("PlanetSurfaceSystem.Frame", JsonValue());
    if (!frame) return fail(std::move(frame.error()));
    json::Object request;
    request.set("edits", (*frame)["edits"]);
    request.set("position", JsonValue());
    Caves caves{host, JsonValue(std::move(request))};

    state.spawn_cooldown -= dt;
    if (!state.animal && state.spawn_cooldown <= 0) {
        state.spawn_cooldown = SPAWN_COOLDOWN;
        auto found = search(caves, p);
        if (!found) return fail(std::move(found.error()));
        if (*found)
            if (auto made = spawn(state, host, **found, p); !made) return fail(std::move(made.error()));
    }
    if (!state.animal) return nothing_here();
    Animal &a = *state.animal;

    if (auto resumed = tell(host, a.audicle, "AudicleSystem.Resume"); !resumed) return fail(std::move(resumed.error()));
    a.time += dt;
    std::array<bool, 4> keys{};
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = input["move"].at(i).is_true();

    const double distance = length(sub(p, a.position));
    bool allowed = true;
    if (a.brain.mode != Mode::Grabbed && distance < PASSIVE_REACH) {
        // No grabbing through rock.
        for (int k = 1; k <= 7; ++k) {
            auto s = caves.at(add(p, mul(sub(a.position, p), k / 8.0)));
            if (!s) return fail(std::move(s.error()));
            if (s->distance < 0.25) allowed = false;
        }
    }
    if (input["immune"].is_true()) allowed = false;

    const Mode old = a.brain.mode;
    a.brain.step(distance, dt, keys, allowed);
    const Mode now = a.brain.mode;
    const bool grabbed = now == Mode::Grabbed && old != Mode::Grabbed;
    const bool let_go = old == Mode::Grabbed && now != Mode::Grabbed;
    if (grabbed) {
        // A sound kept from a grab whose finish was refused is ended before
        // the new one takes its place; a refusal keeps it for "Close".
        if (a.grab_audicle) {
            if (auto cancelled = tell(host, *a.grab_audicle, "AudicleSystem.Cancel"); !cancelled)
                return fail(std::move(cancelled.error()));
            a.grab_audicle.reset();
            host.use_audicle(a.audicle);  // the new sound is made from the crab's own audicle, as always
        }
        auto sound = begin(host);
        if (!sound) return fail(std::move(sound.error()));
        a.grab_audicle = std::move(*sound);
    } else if (let_go && a.grab_audicle) {
        JsonValue grab = *std::exchange(a.grab_audicle, std::nullopt);
        if (auto finished = tell(host, grab, "AudicleSystem.Finish"); !finished) {
            // Kept, so that closing the crab still ends it.
            a.grab_audicle = std::move(grab);
            return fail(std::move(finished.error()));
        }
    }

    Pose pose;
    switch (now) {
    case Mode::Grabbed: {
        // Held up in front of the player's eyes.
        auto f = vector(input["forward"]);
        if (!f) return fail(std::move(f.error()));
        auto u = vector(input["up"]);
        if (!u) return fail(std::move(u.error()));
        pose = Pose{sub(add(p, mul(*f, 1.65)), mul(*u, 0.62)), *u, mul(*f, -1), 0.52};
        break;
    }
    case Mode::Passive:
        pose = Pose{sub(a.position, a.up), a.up, a.forward, 1};
        break;
    case Mode::Hunting:
    case Mode::Retreating: {
        auto moved = move(a, host, caves, p, distance, dt, input["water_enabled"].is_true());
        if (!moved) return fail(std::move(moved.error()));
        pose = *moved;
        break;
    }
    }

    JsonValue caption;
    if (now == Mode::Grabbed)
        caption = std::string(GRAB_CAPTION) + std::to_string(a.brain.presses) + "/" + std::to_string(ESCAPE_PRESSES);
    else if (let_go)
        caption = std::string(ESCAPE_CAPTION);

    json::Object out;
    out.set("caption", std::move(caption));
    out.set("instances", json::Array{instance(a, pose)});
    out.set("locked", now == Mode::Grabbed);
    out.set("mode", mode_name(now));
    out.set("position", to_json(a.position));
    out.set("presses", a.brain.presses);
    return out;
}

constexpr SubHook<State> SUB_HOOKS[] = {
    {"Step", &step},
    {"Close", &close},
};

}  // namespace

std::string_view mode_name(Mode mode) {
    switch (mode) {
    case Mode::Hunting: return "Hunting";
    case Mode::Grabbed: return "Grabbed";
    case Mode::Retreating: return "Retreating";
    case Mode::Passive: return "Passive";
    }
    return "Hunting";
}

void Brain::step(double distance, double dt, const std::array<bool, 4> &now, bool allowed) {
    switch (mode) {
    case Mode::Hunting:
        // The count restarts with each grab, so presses from an earlier one do not help.
        if (distance < GRAB_REACH && allowed) mode = Mode::Grabbed, presses = 0;
        break;
    case Mode::Grabbed: {
        bool rising = false;
        // Looks for a key that is down now and was up in the previous step. W and A going down
        // together count as one press, and holding them adds none.
        for (std::size_t i = 0; i < now.size(); ++i) rising = rising || (now[i] && !keys[i]);
        if (rising) ++presses;
        if (presses >= ESCAPE_PRESSES) mode = Mode::Retreating, timer = RETREAT_SECONDS;
        break;
    }
    case Mode::Retreating:
        // No grab can happen until this runs out: from 5 s at 0.25 s per step, the twentieth step
        // turns the crab Passive. It never returns to Hunting from there, but grabs again if the
        // player comes close.
        timer -= dt;
        if (timer <= 0) mode = Mode::Passive;
        break;
    case Mode::Passive:
        if (distance < PASSIVE_REACH && allowed) mode = Mode::Grabbed, presses = 0;
        break;
    }
    // Remembered in every mode, so a key already held when the grab begins counts only after it is
    // released and pressed again.
    keys = now;
}

Result<json::JsonValue> State::dispatch(std::string_view sub, Host &host, const json::JsonValue &input) {
    return route<State>(SUB_HOOKS, "unknown silver spider crab hook", *this, sub, host, input);
}

State State::abandoned() && noexcept {
    State fresh;
    fresh.animal = std::move(animal);
    if (fresh.animal) fresh.animal->abandoned = true;
    return fresh;
}

}  // namespace vandrels::crab_system
