#include "scenario.h"

#include <algorithm>
#include <cmath>

#include "json/reader.h"
#include "json/typed.h"
#include "views.h"
#include "world_build.h"

namespace standin {

namespace json = vandrels::json;
using json::JsonValue;

namespace {

constexpr double DEG = 0.017453292519943295;
constexpr double TAP = 0.25;

using Error = std::unexpected<std::string>;

Error fail(const std::string &where, const std::string &what) { return Error(where + ": " + what); }

// Every member of `v` must be one of `allowed`, so that a misspelt key is
// an error instead of silently meaning nothing.
std::expected<void, std::string> only(const JsonValue &v, const std::string &where,
                                      std::initializer_list<std::string_view> allowed) {
    const json::Object *o = v.as_object();
    if (o == nullptr) return Error(where + ": expected an object");
    for (const auto &[key, value] : *o)
        if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
            return fail(where, "unknown member \"" + key + "\"");
    return {};
}

// The entries of an optional list member: missing or null is an empty
// list; each entry is an object of the `allowed` members, read by `read`.
template <class Read>
std::expected<void, std::string> each_entry(const JsonValue &value, const char *name, const char *expected,
                                            std::initializer_list<std::string_view> allowed, Read read) {
    if (value.is_null()) return {};
    const json::Array *list = value.as_array();
    if (list == nullptr) return Error(std::string(name) + ": expected " + expected);
    for (std::size_t i = 0; i < list->size(); ++i) {
        const JsonValue &entry = (*list)[i];
        const std::string where = std::string(name) + "[" + std::to_string(i) + "]";
        if (auto r = only(entry, where, allowed); !r) return r;
        if (auto r = read(entry, where); !r) return r;
    }
    return {};
}

std::expected<double, std::string> number(const JsonValue &v, const std::string &where) {
    auto n = json::read_f64(v);
    if (!n) return fail(where, n.error());
    if (!std::isfinite(*n)) return fail(where, "not a finite number");
    return *n;
}

std::expected<double, std::string> nonnegative(const JsonValue &v, const std::string &where) {
    auto n = number(v, where);
    if (n && *n < 0) return fail(where, "must not be negative");
    return n;
}

std::expected<double, std::string> positive(const JsonValue &v, const std::string &where) {
    auto n = number(v, where);
    if (n && !(*n > 0)) return fail(where, "must be positive");
    return n;
}

std::expected<Vec3d, std::string> point(const JsonValue &v, const std::string &where) {
    double xyz[3];
    if (auto r = json::read_f64_array(v, 3, xyz); !r) return fail(where, r.error());
    for (double c : xyz)
        if (!std::isfinite(c)) return fail(where, "not a finite number");
    return Vec3d{xyz[0], xyz[1], xyz[2]};
}

std::expected<std::pair<int, int>, std::string> size(const JsonValue &v, const std::string &where) {
    double wh[2];
    if (auto r = json::read_f64_array(v, 2, wh); !r) return fail(where, r.error());
    for (double c : wh)
        if (!(c >= 16 && c <= 8192) || c != std::floor(c)) return fail(where, "width and height are whole 16 to 8192");
    return std::pair{static_cast<int>(wh[0]), static_cast<int>(wh[1])};
}

// A facing from the members "yaw", "pitch", "look_at", "walking" of `v`;
// Kind::None when it has none of them.
std::expected<Facing, std::string> facing(const JsonValue &v, const std::string &where) {
    Facing f;
    const bool angles = !v["yaw"].is_null() || !v["pitch"].is_null();
    const bool look = !v["look_at"].is_null();
    const bool walking = !v["walking"].is_null();
    if (angles + look + walking > 1) return Error(where + ": give one of yaw/pitch, look_at, walking");
    if (angles) {
        f.kind = Facing::Kind::Angles;
        if (!v["yaw"].is_null()) {
            auto y = number(v["yaw"], where + ": yaw");
            if (!y) return Error(y.error());
            f.yaw = *y * DEG;
        }
        if (!v["pitch"].is_null()) {
            auto p = number(v["pitch"], where + ": pitch");
            if (!p) return Error(p.error());
            if (std::fabs(*p) > 90) return fail(where + ": pitch", "must lie within -90 to 90");
            f.pitch = *p * DEG;
        }
    } else if (look) {
        auto p = point(v["look_at"], where + ": look_at");
        if (!p) return Error(p.error());
        f.kind = Facing::Kind::LookAt;
        f.point = *p;
    } else if (walking) {
        if (!v["walking"].is_true()) return fail(where + ": walking", "only true is meaningful");
        f.kind = Facing::Kind::Walking;
    }
    return f;
}

std::expected<CameraSpec, std::string> camera(const JsonValue &v, const std::string &where) {
    if (auto r = only(v, where, {"position", "yaw", "pitch", "look_at"}); !r) return Error(r.error());
    auto p = point(v["position"], where + ": position");
    if (!p) return Error(p.error());
    auto f = facing(v, where);
    if (!f) return Error(f.error());
    if (f->kind == Facing::Kind::None) return Error(where + ": needs yaw/pitch or look_at");
    return CameraSpec{*p, *f};
}

// Pictures are written under the output directory: a name, never a path.
std::expected<std::string, std::string> file_name(const JsonValue &v, const std::string &where) {
    const std::string *s = v.as_string();
    if (s == nullptr) return Error(where + ": expected a file name");
    const bool plain = !s->empty() && s->find_first_of("/\\:") == std::string::npos && *s != "." && *s != ".." &&
                       s->size() > 4 && s->ends_with(".png");
    if (!plain) return fail(where, "\"" + *s + "\" is not a plain .png file name");
    return *s;
}

std::expected<void, std::string> read_path(const JsonValue &path, Scenario &sc, double &latest) {
    const json::Array *points = path.as_array();
    if (points == nullptr || points->empty()) return Error("path: expected an array of waypoints, the start first");
    Vec3d at;
    double now = 0;
    for (std::size_t i = 0; i < points->size(); ++i) {
        const JsonValue &w = (*points)[i];
        const std::string where = "path[" + std::to_string(i) + "]";
        if (auto r = only(w, where, {"position", "speed", "time", "wait", "until", "yaw", "pitch", "look_at", "walking"});
            !r)
            return r;
        auto f = facing(w, where);
        if (!f) return Error(f.error());
        if (i == 0) {
            if (!w["speed"].is_null() || !w["time"].is_null() || !w["wait"].is_null() || !w["until"].is_null())
                return Error(where + ": the start takes a position and a facing only");
            auto p = point(w["position"], where + ": position");
            if (!p) return Error(p.error());
            if (f->kind == Facing::Kind::LookAt || f->kind == Facing::Kind::Walking)
                return Error(where + ": the start faces by yaw and pitch");
            sc.start = at = *p;
            sc.start_facing = {Facing::Kind::Angles, f->yaw.value_or(0), f->pitch.value_or(0), {}};
            continue;
        }
        Leg leg;
        leg.start = now;
        leg.facing = *f;
        if (!w["position"].is_null()) {
            if (!w["wait"].is_null() || !w["until"].is_null())
                return Error(where + ": a waypoint either moves (position) or stands (wait, until)");
            auto p = point(w["position"], where + ": position");
            if (!p) return Error(p.error());
            const double distance = length(*p - at);
            if (!w["time"].is_null()) {
                if (!w["speed"].is_null()) return Error(where + ": give speed or time, not both");
                auto t = number(w["time"], where + ": time");
                if (!t) return Error(t.error());
                if (!(*t > now)) return fail(where + ": time", "must come after the previous waypoint");
                leg.end = *t;
            } else {
                double speed = sc.walk_speed;
                if (!w["speed"].is_null()) {
                    auto s = positive(w["speed"], where + ": speed");
                    if (!s) return Error(s.error());
                    speed = *s;
                }
                leg.end = now + std::max(distance / speed, 1e-3);
            }
            leg.target = at = *p;
            if (leg.facing.kind == Facing::Kind::None) leg.facing.kind = Facing::Kind::Walking;
        } else if (!w["wait"].is_null()) {
            if (!w["until"].is_null()) return Error(where + ": give wait or until, not both");
            auto s = positive(w["wait"], where + ": wait");
            if (!s) return Error(s.error());
            leg.end = now + *s;
        } else if (!w["until"].is_null()) {
            auto t = number(w["until"], where + ": until");
            if (!t) return Error(t.error());
            if (!(*t > now)) return fail(where + ": until", "must come after the previous waypoint");
            leg.end = *t;
        } else {
            return Error(where + ": needs a position, wait or until");
        }
        now = leg.end;
        sc.legs.push_back(leg);
    }
    latest = std::max(latest, now);
    return {};
}

std::expected<void, std::string> read_view(const JsonValue &view, Scenario &sc, double &latest) {
    auto read = [&](const JsonValue &v, const std::string &where) -> std::expected<void, std::string> {
        FacingChange c;
        auto t = nonnegative(v["time"], where + ": time");
        if (!t) return Error(t.error());
        c.time = *t;
        if (!v["turn"].is_null()) {
            auto turn = nonnegative(v["turn"], where + ": turn");
            if (!turn) return Error(turn.error());
            c.turn = *turn;
        }
        auto f = facing(v, where);
        if (!f) return Error(f.error());
        if (f->kind == Facing::Kind::None) return Error(where + ": needs yaw/pitch, look_at or walking");
        c.facing = *f;
        if (!sc.view.empty() && c.time < sc.view.back().time) return Error(where + ": times must not go back");
        latest = std::max(latest, c.time + c.turn);
        sc.view.push_back(c);
        return {};
    };
    return each_entry(view, "view", "an array of facing changes", {"time", "turn", "yaw", "pitch", "look_at", "walking"},
                      read);
}

std::expected<void, std::string> read_keys(const JsonValue &keys, Scenario &sc, double &latest) {
    auto read = [&](const JsonValue &k, const std::string &where) -> std::expected<void, std::string> {
        const std::string *name = k["key"].as_string();
        if (name == nullptr) return Error(where + ": key: expected a key name");
        const auto &known = known_keys();
        if (std::find(known.begin(), known.end(), *name) == known.end()) {
            std::string list_text;
            for (std::string_view n : known) list_text += (list_text.empty() ? "" : ", ") + std::string(n);
            return fail(where + ": key", "unknown key \"" + *name + "\" (known: " + list_text + ")");
        }
        KeyHold hold{*name, 0, 0};
        if (!k["at"].is_null()) {
            if (!k["from"].is_null() || !k["to"].is_null()) return Error(where + ": give at, or from and to");
            auto t = nonnegative(k["at"], where + ": at");
            if (!t) return Error(t.error());
            hold.from = *t;
            hold.to = *t + TAP;
        } else {
            auto from = nonnegative(k["from"], where + ": from");
            if (!from) return Error(from.error());
            auto to = number(k["to"], where + ": to");
            if (!to) return Error(to.error());
            if (!(*to > *from)) return fail(where + ": to", "must come after from");
            hold.from = *from;
            hold.to = *to;
        }
        latest = std::max(latest, hold.to);
        sc.keys.push_back(std::move(hold));
        return {};
    };
    return each_entry(keys, "keys", "an array of key holds", {"key", "from", "to", "at"}, read);
}

// What a picture and a contact sheet both name: the file, the frame size
// and a camera of their own.
std::expected<void, std::string> picture_common(const JsonValue &v, const std::string &where, std::string &file,
                                                int &width, int &height, std::optional<CameraSpec> &cam) {
    auto f = file_name(v["file"], where + ": file");
    if (!f) return Error(f.error());
    file = *f;
    if (!v["size"].is_null()) {
        auto s = size(v["size"], where + ": size");
        if (!s) return Error(s.error());
        std::tie(width, height) = *s;
    }
    if (!v["camera"].is_null()) {
        auto c = camera(v["camera"], where + ": camera");
        if (!c) return Error(c.error());
        cam = *c;
    }
    return {};
}

std::expected<void, std::string> read_pictures(const JsonValue &pictures, Scenario &sc, double &latest) {
    auto read = [&](const JsonValue &p, const std::string &where) -> std::expected<void, std::string> {
        Picture pic;
        auto t = nonnegative(p["time"], where + ": time");
        if (!t) return Error(t.error());
        pic.time = *t;
        if (auto r = picture_common(p, where, pic.file, pic.width, pic.height, pic.camera); !r) return r;
        latest = std::max(latest, pic.time);
        sc.pictures.push_back(std::move(pic));
        return {};
    };
    return each_entry(pictures, "pictures", "an array", {"time", "file", "size", "camera"}, read);
}

std::expected<void, std::string> read_sheets(const JsonValue &sheets, Scenario &sc, double &latest) {
    auto read = [&](const JsonValue &s, const std::string &where) -> std::expected<void, std::string> {
        ContactSheet sheet;
        if (auto r = picture_common(s, where, sheet.file, sheet.width, sheet.height, sheet.camera); !r) return r;
        if (!s["columns"].is_null()) {
            auto c = s["columns"].as_u64();
            if (!c || *c < 1 || *c > 16) return Error(where + ": columns: a whole number from 1 to 16");
            sheet.columns = static_cast<int>(*c);
        }
        const json::Array *times = s["times"].as_array();
        if (times == nullptr || times->empty() || times->size() > 64)
            return Error(where + ": times: expected an array of 1 to 64 times");
        for (std::size_t k = 0; k < times->size(); ++k) {
            auto t = nonnegative((*times)[k], where + ": times[" + std::to_string(k) + "]");
            if (!t) return Error(t.error());
            if (!sheet.times.empty() && *t < sheet.times.back())
                return Error(where + ": times must not go back");
            sheet.times.push_back(*t);
            latest = std::max(latest, *t);
        }
        sc.sheets.push_back(std::move(sheet));
        return {};
    };
    return each_entry(sheets, "contact_sheets", "an array", {"file", "columns", "times", "size", "camera"}, read);
}

// How long a waypoint's facing takes to turn to, at most.
constexpr double TURN = 1.0;
constexpr double PI = 3.14159265358979323846;

double wrap(double a) {
    a = std::fmod(a + PI, 2 * PI);
    if (a < 0) a += 2 * PI;
    return a - PI;
}

}  // namespace

std::pair<double, double> angles_of(Vec3d d) {
    return {std::atan2(d.x, -d.z), std::atan2(d.y, std::hypot(d.x, d.z))};
}

ScenarioPlayer::ScenarioPlayer(const Scenario &sc, const World &world) : sc_(sc), world_(world) {
    base_ = sc.frame == Frame::World ? Vec3d{} : world.origin;
    if (sc.frame == Frame::Park && world.park) base_ = base_ + world.park->offset;
    path_ = to_world(sc.start);
    yaw_ = sc.start_facing.yaw.value_or(0);
    pitch_ = sc.start_facing.pitch.value_or(0);
    eye_ = snapped(path_);
}

void ScenarioPlayer::advance(double t, double dt, const std::vector<std::string> &held) {
    const Vec3d before = eye_;
    // Legs the frame has passed end where they were going.
    while (leg_ < sc_.legs.size() && t >= sc_.legs[leg_].end) {
        begin_leg();
        if (const auto &target = sc_.legs[leg_].target) path_ = to_world(*target);
        ++leg_;
        started_ = false;
    }
    bool walking_leg = false;
    if (leg_ < sc_.legs.size() && t >= sc_.legs[leg_].start) {
        begin_leg();
        const Leg &leg = sc_.legs[leg_];
        if (leg.target) {
            double w = std::clamp((t - leg.start) / (leg.end - leg.start), 0.0, 1.0);
            path_ = from_ + (to_world(*leg.target) - from_) * w;
            walking_leg = true;
        }
    }
    if (!walking_leg) keys_move(dt, held);
    eye_ = snapped(path_);
    face(t, eye_ - before);
}

void ScenarioPlayer::teleport(Vec3d world) {
    path_ = world;
    eye_ = snapped(path_);
    from_ = path_;
}

// A leg starts from wherever the player then is.
void ScenarioPlayer::begin_leg() {
    if (started_) return;
    started_ = true;
    from_ = path_;
}

void ScenarioPlayer::keys_move(double dt, const std::vector<std::string> &held) {
    auto has = [&](const char *k) { return std::find(held.begin(), held.end(), k) != held.end(); };
    const double ahead = (has("W") ? 1.0 : 0.0) - (has("S") ? 1.0 : 0.0);
    const double side = (has("D") ? 1.0 : 0.0) - (has("A") ? 1.0 : 0.0);
    if (ahead == 0 && side == 0) return;
    const Vec3d fwd{std::sin(yaw_), 0, -std::cos(yaw_)}, right{std::cos(yaw_), 0, std::sin(yaw_)};
    path_ = path_ + unit(fwd * ahead + right * side) * (sc_.move_speed * dt);
}

Vec3d ScenarioPlayer::snapped(Vec3d p) const { return sc_.eye_height ? snapped(p, *sc_.eye_height) : p; }

Vec3d ScenarioPlayer::snapped(Vec3d p, double eye_height) const {
    const Vec3d local = p - world_.origin;
    const double ground = surface_below(world_, local.x, local.z, local.y + 0.5, local.y - eye_height);
    return {p.x, world_.origin.y + ground + eye_height, p.z};
}

void ScenarioPlayer::steer(double dt, const std::vector<std::string> &held, double yaw, double pitch) {
    yaw_ = wrap(yaw);
    pitch_ = std::clamp(pitch, -PI / 2, PI / 2);
    keys_move(dt, held);
    path_ = eye_ = snapped(path_, sc_.eye_height.value_or(1.7));
    // Should the scenario take over again, its next leg starts from here.
    started_ = false;
}

// The facing source in force: the latest of the running or last leg's
// facing and the view changes due, a view change winning a tie.
ScenarioPlayer::Source ScenarioPlayer::source(double t) const {
    Source s;
    for (std::size_t i = 0; i < sc_.legs.size() && sc_.legs[i].start <= t; ++i) {
        const Leg &leg = sc_.legs[i];
        if (leg.facing.kind == Facing::Kind::None) continue;
        const double span = leg.end - leg.start;
        s = {leg.start, std::min(leg.facing.kind == Facing::Kind::Walking ? 0.5 : TURN, span), &leg.facing,
             static_cast<int>(i)};
    }
    for (std::size_t i = 0; i < sc_.view.size() && sc_.view[i].time <= t; ++i)
        if (sc_.view[i].time >= s.start)
            s = {sc_.view[i].time, sc_.view[i].turn, &sc_.view[i].facing, static_cast<int>(1000000 + i)};
    return s;
}

void ScenarioPlayer::face(double t, Vec3d moved) {
    const Source s = source(t);
    if (s.facing == nullptr) return;
    if (s.id != source_id_) {
        source_id_ = s.id;
        yaw0_ = yaw_;
        pitch0_ = pitch_;
    }
    double yaw = yaw_, pitch = pitch_;
    switch (s.facing->kind) {
    case Facing::Kind::Angles:
        yaw = s.facing->yaw.value_or(yaw0_);
        pitch = s.facing->pitch.value_or(pitch0_);
        break;
    case Facing::Kind::LookAt: std::tie(yaw, pitch) = angles_of(to_world(s.facing->point) - eye_); break;
    case Facing::Kind::Walking:
        if (std::hypot(moved.x, moved.z) > 1e-9) yaw = angles_of(moved).first;
        pitch = 0;
        break;
    case Facing::Kind::None: return;
    }
    const double w = s.blend > 0 ? std::clamp((t - s.start) / s.blend, 0.0, 1.0) : 1.0;
    yaw_ = wrap(yaw0_ + wrap(yaw - yaw0_) * w);
    pitch_ = pitch0_ + (pitch - pitch0_) * w;
    if (w >= 1.0) {
        // Once reached, a moving target is followed from where it is.
        yaw0_ = yaw_;
        pitch0_ = pitch_;
    }
}

const std::vector<std::string_view> &known_keys() {
    static const std::vector<std::string_view> keys{"talk", "interact", "W", "A", "S", "D"};
    return keys;
}

std::expected<Scenario, std::string> read_scenario(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc) return Error(doc.error());
    const JsonValue &v = *doc;
    if (auto r = only(v, "scenario",
                      {"name", "about", "frame", "eye_height", "walk_speed", "move_speed", "duration", "path", "view",
                       "keys", "pictures", "contact_sheets"});
        !r)
        return Error(r.error());
    Scenario sc;
    if (const JsonValue &f = v["frame"]; !f.is_null()) {
        const std::string *s = f.as_string();
        if (s && *s == "world") sc.frame = Frame::World;
        else if (s && *s == "theatre") sc.frame = Frame::Theatre;
        else if (s && *s == "park") sc.frame = Frame::Park;
        else return Error("frame: one of \"world\", \"theatre\", \"park\"");
    }
    if (!v["eye_height"].is_null()) {
        auto h = nonnegative(v["eye_height"], "eye_height");
        if (!h) return Error(h.error());
        sc.eye_height = *h;
    }
    for (auto [key, dst] : {std::pair{"walk_speed", &sc.walk_speed}, std::pair{"move_speed", &sc.move_speed}})
        if (!v[key].is_null()) {
            auto s = positive(v[key], key);
            if (!s) return Error(s.error());
            *dst = *s;
        }
    double latest = 0;
    if (auto r = read_path(v["path"], sc, latest); !r) return Error(r.error());
    if (auto r = read_view(v["view"], sc, latest); !r) return Error(r.error());
    if (auto r = read_keys(v["keys"], sc, latest); !r) return Error(r.error());
    if (auto r = read_pictures(v["pictures"], sc, latest); !r) return Error(r.error());
    if (auto r = read_sheets(v["contact_sheets"], sc, latest); !r) return Error(r.error());
    if (!v["duration"].is_null()) {
        auto d = positive(v["duration"], "duration");
        if (!d) return Error(d.error());
        if (*d > 3600) return Error("duration: at most 3600 seconds");
        sc.duration = *d;
    } else {
        sc.duration = std::min(latest + 1.0, 3600.0);
    }
    return sc;
}

std::expected<Scenario, std::string> read_scenario_file(const std::string &path) {
    auto text = read_file(path);
    if (!text) return Error(text.error());
    auto sc = read_scenario(*text);
    if (!sc) return Error(path + ": " + sc.error());
    return sc;
}

}  // namespace standin
