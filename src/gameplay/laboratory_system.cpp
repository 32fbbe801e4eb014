#include "gameplay/laboratory_system.h"

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <utility>

#include "gameplay/sub_hooks.h"
#include "json/reader.h"
#include "platform.h"
#include "render/npc_appearance.h"
#include "world/laboratory.h"

namespace vandrels::laboratory_system {
namespace {

// A timer is never >= infinity, so a stage with this duration is left by an event or not at all.
constexpr double INFINITE = std::numeric_limits<double>::infinity();
// The limit is itself a multiple of 3, as the vertex check requires: 8192 groups of three.
constexpr std::size_t MAX_CREATURE_RECORDS = 24576;
// The researcher is a townsperson's ball in the laboratory's green.
constexpr npc_appearance::Colour RESEARCHER{0.2f, 0.85f, 0.65f};

// Indexed by the value of Stage, so the order must match the enum.
constexpr const char *STAGE_NAMES[] = {"Waiting", "Introduction", "Gift", "Follow", "Portal", "Farewell", "Zoo"};

// Numbered from 1 by line(), because SCENES uses 0 for "no caption". Inserting a text in the
// middle shifts the numbers in SCENES and the literal 6, 7 and 8 in step.
constexpr const char *CAPTIONS[] = {
    "Researcher: Welcome to the Vandrel laboratory! I have someone for you to meet.",
    "Researcher: This is Bramblesnoot. He is your Vandrel now!",
    "Researcher: Until you have an enclosure of your own, I will look after him in the town zoo.",
    "Researcher: This red-yarn installation is a portal to the zoo. Come and visit him whenever you like.",
    "Researcher: There he goes! Bramblesnoot is safe in the zoo. You can walk through the yarn portal to see him.",
    "Researcher: Your Bramblesnoot is waiting at the zoo. The yarn portal will take you there.",
    "Bramblesnoot follows you. The town zoo is his temporary home until you have an enclosure.",
    "Bramblesnoot: Squeek!",
};
// The number must be 1 to 8; line(1) is CAPTIONS[0]. The stages whose scene has caption 0 must not
// pass it here, and step sets their captions separately.
const char *line(int n) { return CAPTIONS[n - 1]; }

// The scene each story stage plays: its caption line (0 for none) and how
// long it lasts.
struct Scene {
    int caption;
    double duration;
};
// One row per Stage, in enum order. The five timed scenes add up to 5 + 5 + 7 + 8 + 6 = 31
// seconds.
constexpr Scene SCENES[] = {
    {0, INFINITE},  // Waiting: left when the player walks in
    {1, 5},         // Introduction
    {2, 5},         // Gift
    {3, 7},         // Follow
    {4, 8},         // Portal
    {5, 6},         // Farewell
    {0, INFINITE},  // Zoo
};
const Scene &scene(Stage s) { return SCENES[static_cast<int>(s)]; }

// Turns the creature towards `target` and walks it there; the gait grows with
// the distance covered.
void walk(State &s, Vec3 target, double speed, double dt) {
    // Yaw 0 faces +z and pi faces -z. It is taken before approach moves the creature, since on
    // arrival the difference would be zero and the heading lost.
    s.yaw = std::atan2(target.x - s.mouse.x, target.z - s.mouse.z);
    // Tying the gait to distance keeps the legs in step with the ground: at speed 1.2 and dt 0.1
    // he covers 0.12 and the gait grows by 0.84.
    s.gait += 7 * approach(s.mouse, target, speed, dt);
}

// Entity ids are null until configure has made them. "portal_open" follows `owned`, so it turns
// true when Follow begins, while step tests the portals in the unlocked Zoo stage.
json::JsonValue snapshot(const State &s) {
    json::Object o;
    o.set("bramblesnoot", s.entities.size() > 1 ? json::JsonValue(s.entities[1]) : json::JsonValue());
    o.set("caption", s.caption ? json::JsonValue(*s.caption) : json::JsonValue());
    o.set("custody", s.owned ? "town_zoo" : "laboratory");
    o.set("gait", s.gait);
    o.set("locked", s.locked);
    o.set("mouse", to_json(s.mouse));
    o.set("owned", s.owned);
    o.set("portal_open", s.owned);
    o.set("researcher", !s.entities.empty() ? json::JsonValue(s.entities[0]) : json::JsonValue());
    o.set("stage", STAGE_NAMES[static_cast<int>(s.stage)]);
    o.set("yaw", s.yaw);
    return o;
}

// The save file: none, the gift, or the reason the story cannot go on.
Result<bool> read_save(const std::filesystem::path &path) {
    auto bytes = platform::read_existing_file(path, std::numeric_limits<std::size_t>::max());
    if (!bytes) return fail("laboratory save: " + bytes.error());
    // No file yet is a normal start of the story. A file that cannot be read, parsed or accepted
    // is an error instead, which stops configure before the story can reach its own save.
    if (!*bytes) return false;
    auto doc = json::parse(**bytes);
    if (!doc) return fail("laboratory save: " + doc.error());
    if (!accepted(*doc)) return fail("unsupported laboratory save; retained without overwrite");
    return true;
}

// Builds the spec for EntitySystem.Create from the mesh file, and refuses a vertex list that is
// missing, empty, too long or not made of whole groups of three.
Result<json::JsonValue> creature_visual(const Host &host) {
    auto bytes = platform::read_file(host.assets / path_from_utf8(CREATURE_ASSET), std::numeric_limits<std::size_t>::max());
    if (!bytes) return fail(bytes.error());
    auto doc = json::parse(*bytes);
    if (!doc) return fail(doc.error());
    const json::Array *vertices = (*doc)["vertices"].as_array();
    if (vertices == nullptr || vertices->empty() || vertices->size() > MAX_CREATURE_RECORDS || vertices->size() % 3 != 0)
        return fail("invalid Bramblesnoot mesh");
    json::Object visual;
    visual.set("kind", "visual");
    visual.set("shader", "material_surface");
    // Moves the array out of the parsed document instead of copying it. The lookup cannot miss, as
    // `vertices` was found above; that pointer must not be used after this.
    visual.set("vertices", std::move(*doc->as_object()->find("vertices")));
    return visual;
}

// Declared ahead because configure calls it to clear the leftovers of a failed attempt.
Result<json::JsonValue> close(State &s, Host &host, const json::JsonValue &);

// Runs its body until one attempt succeeds, then returns at once on later steps. An error can
// leave part of the setup recorded in State, which is what close needs to undo it.
Result<void> configure(State &s, Host &host, const LaboratorySite &site) {
    if (s.configured) return {};
    // What a failed configure or close could not end is closed first, so
    // that the new researcher and creature are entities 0 and 1 and nothing
    // is left behind in the engine.
    if (!s.entities.empty() || !s.audicles.empty())
        if (auto closed = close(s, host, json::JsonValue()); !closed) return fail(closed.error());
    // The save and the mesh are loaded before the first create call, so a bad file fails with
    // nothing made in the engine.
    auto gift = read_save(host.output / path_from_utf8(SAVE_FILE));
    if (!gift) return fail(gift.error());
    auto creature = creature_visual(host);
    if (!creature) return fail(creature.error());
    // The order matters: snapshot reports entities[0] as the researcher and entities[1] as the
    // creature.
    const json::JsonValue visuals[] = {npc_appearance::spec(RESEARCHER), std::move(*creature)};
    for (const json::JsonValue &visual : visuals) {
        auto audicle = host.invoke("AudicleSystem.Create", json::JsonValue());
        if (!audicle) return fail(audicle.error());
        // Recorded before the calls that may fail, so that close can still cancel it.
        s.audicles.push_back(*audicle);
        host.use_audicle(*audicle);
        auto made = host.invoke("EntitySystem.Create", visual);
        if (!made) return fail(made.error());
        auto id = (*made)["entity"].as_u64();
        if (!id) return fail("laboratory entity missing");
        s.entities.push_back(*id);
        for (const char *hook : {"AudicleSystem.Ready", "AudicleSystem.Go"})
            if (auto ok = host.invoke(hook, s.audicles.back()); !ok) return fail(ok.error());
    }
    if (*gift) {
        // With a saved gift the scenes are skipped and the creature starts at home in the zoo.
        s.stage = Stage::Zoo, s.owned = true, s.mouse = laboratory::zoo_home(site), s.yaw = 0;
    } else {
        s.stage = Stage::Waiting, s.owned = false, s.mouse = laboratory::mouse_start(site), s.yaw = std::numbers::pi;
    }
    s.portal_armed = true;
    // Set last, so that a failure anywhere above makes the next Step try again.
    s.configured = true;
    return {};
}

// Removes the entities and cancels the audicles, newest first. A failing
// engine call stops the close where it is, keeping what is left, so that
// the engine may retry it.
Result<json::JsonValue> close(State &s, Host &host, const json::JsonValue &) {
    // Once a close has begun the pair is no longer whole, even if the engine
    // stops it part-way: the next step closes what is left and starts again
    // rather than play on without the researcher or the creature.
    s.configured = false;
    while (!s.entities.empty()) {
        json::Object request;
        request.set("entity", s.entities.back());
        if (auto ok = host.invoke("EntitySystem.Remove", json::JsonValue(std::move(request))); !ok) return fail(ok.error());
        s.entities.pop_back();
    }
    while (!s.audicles.empty()) {
        host.use_audicle(s.audicles.back());
        // A handle that names no audicle has nothing to cancel; its refused
        // cancel would keep the audicles made before it running for good.
        if (host.audicle)
            if (auto ok = host.invoke("AudicleSystem.Cancel", s.audicles.back()); !ok) return fail(ok.error());
        s.audicles.pop_back();
    }
    s = State{};
    return json::JsonValue();
}

// Does not configure anything: before the first Step it shows stage "Waiting" and null entity ids.
Result<json::JsonValue> snapshot_hook(State &s, Host &, const json::JsonValue &) { return snapshot(s); }

struct StepInput {
    double dt;
    Vec3 position;
    double eye_height;
    bool talk;
};

// Checks the whole input before step touches State. The ranges are written as !(low <= x && x <=
// high), which also turns away NaN. A dt of 0.25 passes and 0.3 fails; a missing "talk" counts as
// not pressed.
Result<StepInput> read_step(const json::JsonValue &in) {
    StepInput r{};
    auto dt = in["dt"].as_f64();
    if (!dt || !std::isfinite(*dt) || !(*dt >= 0 && *dt <= 0.25)) return fail("bounded laboratory dt required");
    auto position = vector(in["position"]);
    if (!position) return fail(position.error());
    auto eye = in["eye_height"].as_f64();
    if (!eye || !(*eye >= 0.5 && *eye <= 3)) return fail("laboratory eye height required");
    r.dt = *dt, r.position = *position, r.eye_height = *eye, r.talk = in["talk"].is_true();
    return r;
}

// The player came out of the far portal as if it faced the other way: the
// offset across the portal turned round, the height kept, 1.5 m clear of
// the far plane on the side the walk was heading.
Vec3 through(Vec3 p, Vec3 near, Vec3 far) {
    // The side is mirrored. With near at {0, 0, 10}, far at {100, 0, 50} and the player at {0.4,
    // 1.7, 9.9}, the result is {99.6, 1.7, 51.5}.
    const double s = p.z < near.z ? 1.5 : -1.5;
    return {far.x - (p.x - near.x), far.y + (p.y - near.y), far.z + s};
}

Result<json::JsonValue> step(State &s, Host &host, const json::JsonValue &input) {
    auto in = read_step(input);
    if (!in) return fail(in.error());
    const std::shared_ptr<const LaboratorySite> held = host.world ? host.world->laboratory : nullptr;
    if (!held) return snapshot(s);
    const LaboratorySite &site = *held;
    if (auto ok = configure(s, host, site); !ok) {
        (void)close(s, host, json::JsonValue());
        return fail(ok.error());
    }

    const double dt = in->dt;
    const Vec3 p = sub(in->position, host.origin);
    const bool pressed = in->talk && !s.talk_held;
    s.talk_held = in->talk;

    switch (s.stage) {
    case Stage::Waiting:
        s.caption.reset();
        s.locked = false;
        if (laboratory::contains_lab(site, p)) {
            s.stage = Stage::Introduction, s.locked = true, s.timer = dt;
            s.caption = line(scene(s.stage).caption);
        }
        break;
    case Stage::Zoo:
        s.locked = false;
        s.caption.reset();
        break;
    default:
        s.locked = true;
        s.timer += dt;
        s.caption = line(scene(s.stage).caption);
        break;
    }

    auto walk_to = [&](Vec3 target, double speed) {
        if (length(sub(target, s.mouse)) > 0.03) walk(s, target, speed, dt);
    };
    if (s.stage == Stage::Follow) walk_to(add(site.lab, {1, 0, -3}), 1.2);
    if (s.stage == Stage::Portal) walk_to({site.lab_portal.x, site.lab.y, site.lab_portal.z + 0.6}, 2);

    // A save that could not be written even after its last attempt: the story
    // has gone on without it, and the step reports why.
    std::optional<std::string> unsaved;
    if (s.timer >= scene(s.stage).duration) {
        s.timer = 0;
        switch (s.stage) {
        case Stage::Introduction: s.stage = Stage::Gift; break;
        case Stage::Gift: s.stage = Stage::Follow, s.owned = true; break;
        case Stage::Follow: s.stage = Stage::Portal; break;
        case Stage::Portal:
            // A failure that passes is outlived by the scene playing again;
            // one that does not (a read-only folder, a full disk, a foreign
            // save that must stay) must not hold the player for good. What is
            // on disk is never touched either way.
            if (auto saved = write_gift(host.output / path_from_utf8(SAVE_FILE)); !saved) {
                if (++s.save_failures < SAVE_ATTEMPTS) return fail(saved.error());
                unsaved = saved.error() + "; the gift is kept for this play only";
            }
            s.mouse = laboratory::zoo_home(site);
            s.stage = Stage::Farewell;
            break;
        case Stage::Farewell: s.stage = Stage::Zoo; break;
        default: break;
        }
    }

    if (s.stage == Stage::Zoo) {
        const Vec3 &zoo = site.zoo;
        if (std::fabs(p.x - zoo.x) < 20 && std::fabs(p.z - zoo.z) < 20 && std::fabs(p.y - zoo.y) < 5) {
            // He trots up to the player and stops 2 m short, on the zoo floor.
            const Vec3 g{p.x, zoo.y, p.z};
            const Vec3 d = sub(g, s.mouse);
            const double r = length(d);
            if (r > 2) {
                s.yaw = std::atan2(g.x - s.mouse.x, g.z - s.mouse.z);
                const Vec3 short_of{d.x * (r - 2) / r, d.y * (r - 2) / r, d.z * (r - 2) / r};
                s.gait += 7 * approach(s.mouse, add(s.mouse, short_of), 1.7, dt);
            }
            s.caption = line(pressed ? 8 : 7);
        } else if (length(sub(p, laboratory::researcher(site))) < 4.5) {
            s.caption = line(6);
        }
    }

    json::JsonValue destination;
    if (!s.locked && s.stage == Stage::Zoo) {
        if (!s.portal_armed && length(sub(p, site.lab_portal)) > 3.2 && length(sub(p, site.zoo_portal)) > 3.2)
            s.portal_armed = true;
        if (s.portal_armed && s.previous_position) {
            const std::pair<Vec3, Vec3> portals[] = {{site.lab_portal, site.zoo_portal}, {site.zoo_portal, site.lab_portal}};
            for (const auto &[near, far] : portals)
                if (crossed(*s.previous_position, p, near, in->eye_height)) {
                    destination = to_json(add(host.origin, through(p, near, far)));
                    s.portal_armed = false;
                    break;
                }
        }
    }
    s.previous_position = p;
    if (unsaved) return fail(std::move(*unsaved));

    json::JsonValue out = snapshot(s);
    json::Object &o = *out.as_object();
    o.set("destination", std::move(destination));
    if (s.locked) {
        o.set("camera_position", to_json(add(add(host.origin, site.lab), {0, in->eye_height, -6})));
        const Vec3 focus = s.stage == Stage::Portal ? add(s.mouse, {0, 0.5, 0}) : laboratory::researcher(site);
        o.set("camera_focus", to_json(add(host.origin, focus)));
    }
    return out;
}

constexpr SubHook<State> SUB_HOOKS[] = {
    {"Step", &step},
    {"Snapshot", &snapshot_hook},
    {"Close", &close},
};

}  // namespace

double approach(Vec3 &position, Vec3 target, double speed, double dt) {
    const Vec3 d = sub(target, position);
    const double r = length(d);
    double step = speed * dt;
    if (r < step) step = r;  // a NaN distance leaves speed × dt
    if (r > 1e-8) position = add(position, {d.x * step / r, d.y * step / r, d.z * step / r});
    return step;
}

bool crossed(Vec3 previous, Vec3 current, Vec3 center, double eye_height) {
    const double a = previous.z - center.z, b = current.z - center.z;
    // The same sign means both ends lie on one side of the plane. An end exactly on the plane
    // counts as a crossing.
    if (a * b > 0) return false;
    // Both ends practically on the plane: a walk along it, for which t has no meaning.
    if (std::fabs(a - b) < 1e-8) return false;
    // The share of the step done at the plane: from 1 m before to 3 m behind it, t = 1 / 4.
    const double t = a / (a - b);
    const double x = previous.x + (current.x - previous.x) * t;
    const double y = previous.y + (current.y - previous.y) * t;
    const double w = std::fabs(x - center.x) + 0.32;  // half the body's width
    const double eye = y - center.y, knee = y - eye_height + 0.35 - center.y;
    // 2.89 is 1.7 squared. With the eye 0.7 above the centre, a body 1 m to the side gives 1.32² +
    // 0.7² = 2.23 and fits; at 1.3 m it gives 3.11 and does not.
    return w * w + eye * eye < 2.89 && w * w + knee * knee < 2.89;
}

// "owner" and "personal_enclosure" are not looked at. Any change to SAVE_TEXT must still pass
// here, or the next configure refuses the story's own save.
bool accepted(const json::JsonValue &save) {
    const json::JsonValue &version = save["schema_version"];
    const std::string *vandrel = save["vandrel"].as_string(), *custody = save["custody"].as_string();
    return save.is_object() && version.is_integer() && version.as_u64() == 1u && vandrel && *vandrel == "bramblesnoot" &&
           custody && *custody == "town_zoo";
}

Result<void> write_gift(const std::filesystem::path &path) {
    const std::filesystem::path directory = path.parent_path();
    if (directory.empty()) return fail("save directory required");
    if (auto made = platform::create_directories(directory); !made) return made;
    // A save that appeared since the story began and is not ours stays.
    if (auto existing = read_save(path); !existing) return fail(existing.error());
    // The pending file sits beside the save: laboratory.json is written as laboratory.pending. A
    // failed write returns before the replacement, so the existing save is left alone.
    std::filesystem::path pending = path;
    pending.replace_extension("pending");
    if (auto written = platform::write_synced(pending, SAVE_TEXT); !written) return written;
    return platform::replace_file(pending, path);
}

Result<json::JsonValue> State::dispatch(std::string_view sub, Host &host, const json::JsonValue &input) {
    return route<State>(SUB_HOOKS, "unknown laboratory hook", *this, sub, host, input);
}

State State::abandoned() && noexcept {
    State fresh;
    fresh.entities = std::move(entities);
    fresh.audicles = std::move(audicles);
    return fresh;
}

}  // namespace vandrels::laboratory_system
