#include "gameplay/npc_system.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "gameplay/sub_hooks.h"
#include "json/reader.h"
#include "json/writer.h"
#include "render/npc_appearance.h"
#include "world/venue.h"

namespace vandrels::npc_system {
namespace {

using json::JsonValue;

struct Townsperson {
    std::string_view name, routine;
    double speed, dwell;
    npc_appearance::Colour colour;
    std::array<std::string_view, 3> lines;
};

constexpr Townsperson TOWNSFOLK[] = {
    {"Nori", "pool laps", 1.5, 0, {0.2f, 0.95f, 1.0f},
     {"One more lap! I like the quiet end of this pool.", "I'm practicing my turns. Want to count a lap?",
      "I could spend all afternoon in this water."}},
    {"Pip", "wade and rest", 0.85, 4, {1.0f, 0.5f, 0.15f},
     {"I'm taking it slowly. The water feels lovely.", "A little walk, a little rest. That's my routine.",
      "I'll try the slides another day."}},
    {"Jun", "lazy river circuit", 1.1, 0, {0.85f, 0.35f, 1.0f},
     {"No hurry. The river always brings me back around.", "This is my favorite way to explore the waterpark.",
      "See you on the next loop!"}},
};

// The routes use pools 2 to 4; the authored park has seven, and a park with
// fewer is not the one these routes were laid out for.
constexpr std::size_t AUTHORED_POOLS = 7;

constexpr double MAX_DT = 0.25;
constexpr double TALK_RANGE = 4.5, TALK_MIN = 0.01, TALK_CONE = 0.82;
constexpr double CAPTION_SECONDS = 7, CAPTION_RANGE = 6;
// One step crosses at most this many route points beyond the first arrival;
// time left over after that is dropped rather than spent in a long loop.
constexpr int EXTRA_ARRIVALS = 15;

// Theatre-local routes over the pools' corners, just above the water.
std::vector<Vec3> local_route(std::size_t who, const std::vector<Pool> &pools) {
    switch (who) {
    case 0: {
        const Pool &p = pools[2];
        const double t = p.max.y + 0.4;
        return {{p.min.x + 3, t, p.min.z + 3}, {p.max.x - 3, t, p.min.z + 3}, {p.max.x - 3, t, p.max.z - 3},
                {p.min.x + 3, t, p.max.z - 3}};
    }
    case 1: {
        const Pool &p = pools[2];
        const double t = p.max.y + 0.55;
        return {{p.min.x + 5, t, p.min.z + 6}, {p.max.x - 5, t, p.min.z + 6}};
    }
    default: {
        const Pool &a = pools[3], &b = pools[4];
        const double t = a.max.y + 0.35;
        return {{a.min.x + 3, t, a.min.z + 3}, {b.max.x - 3, t, a.min.z + 3}, {b.max.x - 3, t, b.max.z - 3},
                {a.min.x + 3, t, b.max.z - 3}};
    }
    }
}

// One segment toward the next route point with `left` seconds: true on
// arrival (with the time the segment took taken off), false when the time ran
// out on the way.
bool walk_segment(Visitor &v, double &left) {
    const std::uint64_t k = (v.leg + 1) % v.route.size();
    const Vec3 to = v.route[k];
    const Vec3 gap = sub(to, v.position);
    const double l = length(gap);
    if (left < l / v.speed) {
        v.position = add(v.position, mul(gap, v.speed * left / l));
        return false;
    }
    v.position = to;
    v.leg = k;
    v.wait = v.dwell;
    left -= l / v.speed;
    return true;
}

void advance(Visitor &v, double dt) {
    const double rested = std::min(dt, v.wait);
    v.wait -= rested;
    double left = dt - rested;
    if (left <= 0 || !walk_segment(v, left)) return;
    for (int i = 0; i < EXTRA_ARRIVALS; ++i) {
        if (left <= 0) return;
        const double r = std::min(left, v.dwell);
        v.wait = v.dwell - r;
        left -= r;
        if (left <= 0 || !walk_segment(v, left)) return;
    }
}

// Gives each visitor its audicle and entity; a failure stops there and leaves
// the visitors made so far for the caller to close.
Result<void> configure(State &s, Host &host) {
    if (s.configured || !host.world || !host.world->park) return {};
    // What a failed close left is closed first: the town is made whole or
    // not at all, never run with some of its visitors.
    if (!s.visitors.empty())
        if (auto closed = s.close(host); !closed) return closed;
    const std::vector<Pool> &pools = host.world->park->pools;
    if (pools.size() < AUTHORED_POOLS) return fail("NPC waterpark requires the authored pools");
    for (std::size_t who = 0; who < std::size(TOWNSFOLK); ++who) {
        const Townsperson &t = TOWNSFOLK[who];
        std::vector<Vec3> route = local_route(who, pools);
        for (Vec3 &p : route) p = add(p, host.origin);
        auto sound = host.invoke("AudicleSystem.Create", JsonValue());
        if (!sound) return fail(std::move(sound.error()));
        host.use_audicle(*sound);
        Visitor &v = s.visitors.emplace_back();
        v.position = route.front();
        v.route = std::move(route);
        v.sound = std::move(*sound);
        v.name = t.name;
        v.routine = t.routine;
        v.lines = t.lines;
        v.speed = t.speed;
        v.dwell = t.dwell;
        auto entity = host.invoke("EntitySystem.Create", npc_appearance::spec(t.colour));
        if (!entity) return fail(std::move(entity.error()));
        const std::optional<std::uint64_t> id = (*entity)["entity"].as_u64();
        if (!id) return fail("NPC Entity required");
        v.entity = *id;
        for (std::string_view hook : {"AudicleSystem.Ready", "AudicleSystem.Go"})
            if (auto ok = host.invoke(hook, v.sound); !ok) return fail(std::move(ok.error()));
    }
    s.configured = true;
    return {};
}

struct StepInput {
    double dt = 0;
    Vec3 position, forward;
    bool talk = false;
};

Result<StepInput> read_step(const JsonValue &input) {
    StepInput in;
    const std::optional<double> dt = input["dt"].as_f64();
    if (!dt || !std::isfinite(*dt) || *dt < 0 || *dt > MAX_DT) return fail("bounded NPC dt required");
    in.dt = *dt;
    auto position = vector(input["position"]);
    if (!position) return fail(std::move(position.error()));
    auto forward = vector(input["forward"]);
    if (!forward) return fail(std::move(forward.error()));
    in.position = *position;
    in.forward = unit(*forward);
    in.talk = input["talk"].is_true();
    return in;
}

// The visitor in front of the player within talking range: the nearest, the
// first in list order on a tie.
std::optional<std::size_t> talk_target(const State &s, Vec3 player, Vec3 forward) {
    std::optional<std::size_t> best;
    double best_distance = 0;
    for (std::size_t i = 0; i < s.visitors.size(); ++i) {
        const Vec3 to = sub(s.visitors[i].position, player);
        const double d = length(to);
        if (!(d > TALK_MIN && d <= TALK_RANGE)) continue;
        if (!(dot(unit(to), forward) > TALK_CONE)) continue;
        if (!best || d < best_distance) best = i, best_distance = d;
    }
    return best;
}

json::Text snapshot(const State &s, std::optional<std::size_t> target) {
    json::Text out;
    out.reserve(1024);
    json::TextWriter w(out);
    w.begin_object().key("capacity").u64(3).key("caption");
    if (s.caption)
        w.string("NPC | " + *s.caption + " \u00B7 T talk again");
    else if (target)
        w.string("NPC | " + std::string(s.visitors[*target].name) + " \u00B7 T talk");
    else
        w.null();
    w.key("instances").begin_array();
    for (const Visitor &v : s.visitors) {
        if (v.entity == 0) continue;
        w.begin_object().key("entity").u64(v.entity).key("npc").boolean(true).key("origin");
        write_point(w, v.position);
        w.end_object();
    }
    w.end_array().key("visitors").begin_array();
    for (std::size_t i = 0; i < s.visitors.size(); ++i) {
        const Visitor &v = s.visitors[i];
        w.begin_object().key("id").u64(i + 1).key("name").string(v.name).key("position");
        write_point(w, v.position);
        w.key("routine").string(v.routine).key("waiting").boolean(v.wait > 0).end_object();
    }
    w.end_array().end_object();
    return out;
}

Result<json::Text> step(State &s, Host &host, const JsonValue &input) {
    auto in = read_step(input);
    if (!in) return fail(std::move(in.error()));
    const bool pressed = in->talk && !s.talk_held;
    s.talk_held = in->talk;
    if (auto ok = configure(s, host); !ok) {
        (void)s.close(host);
        return fail(std::move(ok.error()));
    }
    if (in->dt > 0)
        for (Visitor &v : s.visitors) advance(v, in->dt);
    if (s.caption) {
        s.caption_time -= in->dt;
        if (s.caption_time <= 0) s.caption.reset();
    }
    const std::optional<std::size_t> target = talk_target(s, in->position, in->forward);
    if (target && pressed) {
        Visitor &v = s.visitors[*target];
        s.caption = std::string(v.name) + ": " + std::string(v.lines[v.line]);
        s.caption_owner = *target;
        s.caption_time = CAPTION_SECONDS;
        v.line = (v.line + 1) % 3;
    }
    // A close that failed part-way may have taken the speaker away.
    if (s.caption && (s.caption_owner >= s.visitors.size() ||
                      length(sub(s.visitors[s.caption_owner].position, in->position)) > CAPTION_RANGE))
        s.caption.reset();
    return snapshot(s, target);
}

Result<json::Text> snapshot_hook(State &s, Host &, const JsonValue &) { return snapshot(s, std::nullopt); }

Result<json::Text> close_hook(State &s, Host &host, const JsonValue &) {
    if (auto ok = s.close(host); !ok) return fail(std::move(ok.error()));
    return json::Text("null");
}

constexpr SubHook<State, json::Text> SUB_HOOKS[] = {
    {"Step", &step},
    {"Snapshot", &snapshot_hook},
    {"Close", &close_hook},
};

}  // namespace

Result<json::Text> State::answer(std::string_view sub, Host &host, const JsonValue &input) {
    return route<State, json::Text>(SUB_HOOKS, "unknown NPC hook", *this, sub, host, input);
}

// One writer of the answers, so that the value and the text never disagree.
Result<JsonValue> State::dispatch(std::string_view sub, Host &host, const JsonValue &input) {
    auto text = answer(sub, host, input);
    if (!text) return fail(std::move(text.error()));
    return json::parse(text->view());
}

Result<void> State::close(Host &host) {
    // Once a close has begun the town is no longer whole, even if the engine
    // stops it part-way.
    configured = false;
    while (!visitors.empty()) {
        Visitor &v = visitors.back();
        host.use_audicle(v.sound);
        if (v.entity != 0) {
            json::Object id;
            id.set("entity", v.entity);
            if (auto ok = host.invoke("EntitySystem.Remove", std::move(id)); !ok) return fail(std::move(ok.error()));
            v.entity = 0;
        }
        // A handle that names no audicle has nothing the engine could end, and
        // a cancel it refuses every time would keep the visitors before it
        // (and their entities and audicles) from ever being closed.
        if (host.audicle)
            if (auto ok = host.invoke("AudicleSystem.Cancel", v.sound); !ok) return fail(std::move(ok.error()));
        visitors.pop_back();
    }
    talk_held = false;
    caption.reset();
    return {};
}

State State::abandoned() && noexcept {
    State fresh;
    fresh.visitors = std::move(visitors);
    return fresh;
}

}  // namespace vandrels::npc_system
