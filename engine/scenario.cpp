/*
 * Reads a scenario from JSON text into a Scenario and then moves a player through it, frame by
 * frame. On the reading side small checkers return either a value or an error text that names the
 * offending member, and the first error ends the whole read; while reading, a running latest time
 * is collected, from which the default duration comes. On the playing side ScenarioPlayer starts
 * the legs of the path one after another, using the real end of each as the start of the next, so
 * a teleport shifts what follows. Its advance first settles the position, then the eye on the
 * ground, then the facing, because the facing is worked out from the eye. Places stay in their own
 * frames until played, when frame_base supplies the world position that a frame's coordinates
 * start from.
 */
#include "scenario.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "json/reader.h"
#include "json/typed.h"
#include "views.h"
#include "world_build.h"

namespace standin {

namespace json = vandrels::json;
using json::JsonValue;

namespace {

// Radians per degree: scenarios give angles in degrees, and from facing() onwards they are held in
// radians.
constexpr double DEG = 0.017453292519943295;
// Seconds a key given with "at" stays down: "at": 2 becomes a hold from 2 to 2.25.
constexpr double TAP = 0.25;

using Error = std::unexpected<std::string>;

Error fail(const std::string &where, const std::string &what) { return Error(where + ": " + what); }

// Every member of `v` must be one of `allowed`, so that a misspelt key is
// an error instead of silently meaning nothing.
std::expected<void, std::string> only(const JsonValue &v, const std::string &where,
                                      std::initializer_list<std::string_view> allowed) {
    // A null value is no object either, so an entry that is null is refused here. The readers
    // index members freely after this check and take a null member as one not given.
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
    // Checked before the array test, so leaving the list out is fine while a value of another type
    // is an error.
    if (value.is_null()) return {};
    const json::Array *list = value.as_array();
    if (list == nullptr) return Error(std::string(name) + ": expected " + expected);
    for (std::size_t i = 0; i < list->size(); ++i) {
        // The entry's index goes into the error text, as in "view[2]: time: ...", counting from 0.
        // Unknown members are refused before `read` sees the entry, so `read` need only look at
        // the members it knows.
        const JsonValue &entry = (*list)[i];
        const std::string where = std::string(name) + "[" + std::to_string(i) + "]";
        if (auto r = only(entry, where, allowed); !r) return r;
        if (auto r = read(entry, where); !r) return r;
    }
    return {};
}

// Infinities and NaN are refused here once, so the comparisons in the callers need not allow for
// them.
std::expected<double, std::string> number(const JsonValue &v, const std::string &where) {
    auto n = json::read_f64(v);
    if (!n) return fail(where, n.error());
    if (!std::isfinite(*n)) return fail(where, "not a finite number");
    return *n;
}

// Zero passes. An error from number() is handed on unchanged, since it already carries `where`.
std::expected<double, std::string> nonnegative(const JsonValue &v, const std::string &where) {
    auto n = number(v, where);
    if (n && *n < 0) return fail(where, "must not be negative");
    return n;
}

// An optional member `key` of `v`, left as it is when missing.
template <class T>
std::expected<void, std::string> optional_nonnegative(const JsonValue &v, const char *key, const std::string &where, T &dst) {
    // `dst` may be a plain double, which then keeps its default, or an optional one, which stays
    // empty: "after" and "by" of an expectation are read through the same function in these two
    // ways.
    if (v[key].is_null()) return {};
    auto n = nonnegative(v[key], where + ": " + key);
    if (!n) return Error(n.error());
    dst = *n;
    return {};
}

// For speeds and lengths of time, where zero has no use: read_path divides a distance by the speed
// it gets from here.
std::expected<double, std::string> positive(const JsonValue &v, const std::string &where) {
    auto n = number(v, where);
    if (n && !(*n > 0)) return fail(where, "must be positive");
    return n;
}

// Three finite numbers in the order x, y, z. The frame they belong to is not known here; the
// caller pairs the point with it.
std::expected<Vec3d, std::string> point(const JsonValue &v, const std::string &where) {
    double xyz[3];
    if (auto r = json::read_f64_array(v, 3, xyz); !r) return fail(where, r.error());
    for (double c : xyz)
        if (!std::isfinite(c)) return fail(where, "not a finite number");
    return Vec3d{xyz[0], xyz[1], xyz[2]};
}

// Width and height of a picture in pixels. The range is written as a negated test so that NaN
// fails it as well, and the whole-number test makes the casts to int exact: [640, 360] passes,
// [640.5, 360] and [8, 360] do not.
std::expected<std::pair<int, int>, std::string> size(const JsonValue &v, const std::string &where) {
    double wh[2];
    if (auto r = json::read_f64_array(v, 2, wh); !r) return fail(where, r.error());
    for (double c : wh)
        if (!(c >= 16 && c <= 8192) || c != std::floor(c)) return fail(where, "width and height are whole 16 to 8192");
    return std::pair{static_cast<int>(wh[0]), static_cast<int>(wh[1])};
}

// A facing from the members "yaw", "pitch", "look_at", "walking" of `v`;
// Kind::None when it has none of them.
std::expected<Facing, std::string> facing(const JsonValue &v, const std::string &where, Frame frame) {
    Facing f;
    // Yaw and pitch count as one way of facing, so giving both is no conflict. The three flags are
    // added as 0 or 1: yaw with pitch makes 1 and passes, yaw with look_at makes 2 and is refused.
    const bool angles = !v["yaw"].is_null() || !v["pitch"].is_null();
    const bool look = !v["look_at"].is_null();
    const bool walking = !v["walking"].is_null();
    if (angles + look + walking > 1) return Error(where + ": give one of yaw/pitch, look_at, walking");
    if (angles) {
        f.kind = Facing::Kind::Angles;
        // Either angle may be missing and then stays empty, which is not the same as 0: during
        // play face() keeps the angle that the player had when the turn began. Yaw has no range
        // here because wrap() later brings it into one turn.
        if (!v["yaw"].is_null()) {
            auto y = number(v["yaw"], where + ": yaw");
            if (!y) return Error(y.error());
            f.yaw = *y * DEG;
        }
        if (!v["pitch"].is_null()) {
            auto p = number(v["pitch"], where + ": pitch");
            if (!p) return Error(p.error());
            // Beyond straight up or straight down the view would tip over backwards, so the limit
            // is checked while the value is still in degrees.
            if (std::fabs(*p) > 90) return fail(where + ": pitch", "must lie within -90 to 90");
            f.pitch = *p * DEG;
        }
    } else if (look) {
        auto p = point(v["look_at"], where + ": look_at");
        if (!p) return Error(p.error());
        f.kind = Facing::Kind::LookAt;
        // The point keeps its frame with it, so an entry with a "frame" of its own looks at a
        // point in that frame too.
        f.point = {*p, frame};
    } else if (walking) {
        // A "walking": false is an error and does not count as leaving the member out.
        if (!v["walking"].is_true()) return fail(where + ": walking", "only true is meaningful");
        f.kind = Facing::Kind::Walking;
    }
    return f;
}

// An entry's own "frame", else the one it is in.
std::expected<Frame, std::string> entry_frame(const JsonValue &v, const std::string &where, Frame outer) {
    const JsonValue &f = v["frame"];
    if (f.is_null()) return outer;
    const std::string *name = f.as_string();
    // A "frame" that is not a string takes the same way as an unknown name, and both get the list
    // of valid names as their error.
    auto frame = name ? frame_by_name(*name) : std::nullopt;
    if (!frame) {
        std::string names;
        for (Frame k : all_frames()) names += std::string(names.empty() ? "" : ", ") + "\"" + std::string(frame_name(k)) + "\"";
        return fail(where + ": frame", "one of " + names);
    }
    return *frame;
}

// A camera apart from the player's eye. "walking" is not among its members, as a fixed camera has
// no direction of travel, and a facing is required because there is no earlier one to fall back
// on.
std::expected<CameraSpec, std::string> camera(const JsonValue &v, const std::string &where, Frame outer) {
    if (auto r = only(v, where, {"frame", "position", "yaw", "pitch", "look_at"}); !r) return Error(r.error());
    auto frame = entry_frame(v, where, outer);
    if (!frame) return Error(frame.error());
    auto p = point(v["position"], where + ": position");
    if (!p) return Error(p.error());
    auto f = facing(v, where, *frame);
    if (!f) return Error(f.error());
    if (f->kind == Facing::Kind::None) return Error(where + ": needs yaw/pitch or look_at");
    return CameraSpec{{*p, *frame}, *f};
}

// Pictures are written under the output directory: a name, never a path.
std::expected<std::string, std::string> file_name(const JsonValue &v, const std::string &where) {
    const std::string *s = v.as_string();
    if (s == nullptr) return Error(where + ": expected a file name");
    // Slashes of both kinds and the colon are refused, so the name cannot lead into another
    // directory or name a drive. The length test turns away a bare ".png", which has nothing
    // before its ending.
    const bool plain = !s->empty() && s->find_first_of("/\\:") == std::string::npos && *s != "." && *s != ".." &&
                       s->size() > 4 && s->ends_with(".png");
    if (!plain) return fail(where, "\"" + *s + "\" is not a plain .png file name");
    return *s;
}

// The first waypoint sets the start; each later one becomes a leg that moves to a position or
// stands still. The times worked out here are a plan: they check the order of the waypoints and
// feed `latest`, while the player times its legs again from where it really is.
std::expected<void, std::string> read_path(const JsonValue &path, Scenario &sc, double &latest) {
    const json::Array *points = path.as_array();
    if (points == nullptr || points->empty()) return Error("path: expected an array of waypoints, the start first");
    Vec3d at;  // as planned: in the frame of the waypoint before, which the plan's distances ignore
    double now = 0;
    for (std::size_t i = 0; i < points->size(); ++i) {
        const JsonValue &w = (*points)[i];
        const std::string where = "path[" + std::to_string(i) + "]";
        if (auto r = only(w, where,
                          {"frame", "position", "speed", "time", "wait", "until", "yaw", "pitch", "look_at", "walking"});
            !r)
            return r;
        auto frame = entry_frame(w, where, sc.frame);
        if (!frame) return Error(frame.error());
        auto f = facing(w, where, *frame);
        if (!f) return Error(f.error());
        if (i == 0) {
            // The start has no leg and hence no duration, so members that time a leg have nothing
            // to act on.
            if (!w["speed"].is_null() || !w["time"].is_null() || !w["wait"].is_null() || !w["until"].is_null())
                return Error(where + ": the start takes a position and a facing only");
            auto p = point(w["position"], where + ": position");
            if (!p) return Error(p.error());
            if (f->kind == Facing::Kind::LookAt || f->kind == Facing::Kind::Walking)
                return Error(where + ": the start faces by yaw and pitch");
            sc.start = {*p, *frame};
            at = *p;
            // The start must leave no angle open, as there is no earlier facing to keep, so a
            // missing yaw or pitch becomes 0 here.
            sc.start_facing = {Facing::Kind::Angles, f->yaw.value_or(0), f->pitch.value_or(0), {}};
            continue;
        }
        Leg leg;
        // Planned times follow on without gaps: each leg starts at the planned end of the one
        // before, the first at 0.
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
                // Written as a negated "greater than", so an equal time is refused too. With the
                // previous waypoint at 5, a "time" of 5 fails and 5.1 passes.
                if (!(*t > now)) return fail(where + ": time", "must come after the previous waypoint");
                leg.end = *t;
                // A leg given a "time" has `arrive` and no speed; the branch below sets a speed
                // and no `arrive`. begin_leg relies on a moving leg having one of the two.
                leg.arrive = *t;
            } else {
                double speed = sc.walk_speed;
                if (!w["speed"].is_null()) {
                    auto s = positive(w["speed"], where + ": speed");
                    if (!s) return Error(s.error());
                    speed = *s;
                }
                leg.speed = speed;
                // With `now` at 4, a distance of 10 and a speed of 2, the leg ends at 9. The least
                // length of a millisecond covers a waypoint at the same place as the last, which
                // would otherwise give a leg of no duration.
                leg.end = now + std::max(distance / speed, 1e-3);
            }
            leg.target = Place{*p, *frame};
            at = *p;
            // A moving leg without a facing looks where it goes. A standing leg without one stays
            // at Kind::None, which source() passes over, so the facing in force before goes on.
            if (leg.facing.kind == Facing::Kind::None) leg.facing.kind = Facing::Kind::Walking;
        } else if (!w["wait"].is_null()) {
            if (!w["until"].is_null()) return Error(where + ": give wait or until, not both");
            auto s = positive(w["wait"], where + ": wait");
            if (!s) return Error(s.error());
            // A wait is kept as a length besides its planned end, so that it lasts in full even
            // when the leg begins later than planned. An "until" has only the end time.
            leg.wait = *s;
            leg.end = now + *s;
        } else if (!w["until"].is_null()) {
            auto t = number(w["until"], where + ": until");
            if (!t) return Error(t.error());
            if (!(*t > now)) return fail(where + ": until", "must come after the previous waypoint");
            leg.end = *t;
        } else {
            return Error(where + ": needs a position, wait or until");
        }
        // This runs for legs only, since the start waypoint leaves the loop early; `at` moves on
        // just for legs with a position.
        now = leg.end;
        sc.legs.push_back(leg);
    }
    latest = std::max(latest, now);
    return {};
}

// Facing changes laid over the path. Their order in time matters: source() walks the list and
// stops at the first change not yet due.
std::expected<void, std::string> read_view(const JsonValue &view, Scenario &sc, double &latest) {
    auto read = [&](const JsonValue &v, const std::string &where) -> std::expected<void, std::string> {
        FacingChange c;
        auto t = nonnegative(v["time"], where + ": time");
        if (!t) return Error(t.error());
        c.time = *t;
        if (auto r = optional_nonnegative(v, "turn", where, c.turn); !r) return r;
        auto frame = entry_frame(v, where, sc.frame);
        if (!frame) return Error(frame.error());
        auto f = facing(v, where, *frame);
        if (!f) return Error(f.error());
        if (f->kind == Facing::Kind::None) return Error(where + ": needs yaw/pitch, look_at or walking");
        c.facing = *f;
        // Equal times are allowed, and the one listed later then wins in source().
        if (!sc.view.empty() && c.time < sc.view.back().time) return Error(where + ": times must not go back");
        // The end of the turn counts, not its start: a change at 10 with a turn of 2 keeps the
        // default duration from ending before 12.
        latest = std::max(latest, c.time + c.turn);
        sc.view.push_back(c);
        return {};
    };
    return each_entry(view, "view", "an array of facing changes", {"frame", "time", "turn", "yaw", "pitch", "look_at", "walking"},
                      read);
}

// Each entry holds one key for a stretch of time, given as "from" and "to" or as a short tap with
// "at". Holds may overlap and come in any order, as nothing here compares one with another.
std::expected<void, std::string> read_keys(const JsonValue &keys, Scenario &sc, double &latest) {
    auto read = [&](const JsonValue &k, const std::string &where) -> std::expected<void, std::string> {
        const std::string *name = k["key"].as_string();
        if (name == nullptr) return Error(where + ": key: expected a key name");
        const auto &known = known_keys();
        // A misspelt key name is an error that lists the known ones, since a hold of an unknown
        // key would have no effect that the scenario's writer could notice.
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
            // An empty hold, with "to" equal to "from", is refused; since "from" is at least 0,
            // "to" needs no sign test of its own.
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
std::expected<void, std::string> picture_common(const JsonValue &v, const std::string &where, Frame frame,
                                                std::string &file, int &width, int &height,
                                                std::optional<CameraSpec> &cam) {
    // Only the file is required. The size and the camera are written just when given, so the
    // caller's defaults and an empty `cam` stand otherwise.
    auto f = file_name(v["file"], where + ": file");
    if (!f) return Error(f.error());
    file = *f;
    if (!v["size"].is_null()) {
        auto s = size(v["size"], where + ": size");
        if (!s) return Error(s.error());
        std::tie(width, height) = *s;
    }
    if (!v["camera"].is_null()) {
        auto c = camera(v["camera"], where + ": camera", frame);
        if (!c) return Error(c.error());
        cam = *c;
    }
    return {};
}

// Pictures need not be listed in order of time, unlike the times of one contact sheet. `latest` is
// raised for each, so that the default duration reaches the last one.
std::expected<void, std::string> read_pictures(const JsonValue &pictures, Scenario &sc, double &latest) {
    auto read = [&](const JsonValue &p, const std::string &where) -> std::expected<void, std::string> {
        Picture pic;
        auto t = nonnegative(p["time"], where + ": time");
        if (!t) return Error(t.error());
        pic.time = *t;
        if (auto r = picture_common(p, where, sc.frame, pic.file, pic.width, pic.height, pic.camera); !r) return r;
        latest = std::max(latest, pic.time);
        sc.pictures.push_back(std::move(pic));
        return {};
    };
    return each_entry(pictures, "pictures", "an array", {"time", "file", "size", "camera"}, read);
}

std::expected<void, std::string> read_sheets(const JsonValue &sheets, Scenario &sc, double &latest) {
    auto read = [&](const JsonValue &s, const std::string &where) -> std::expected<void, std::string> {
        ContactSheet sheet;
        if (auto r = picture_common(s, where, sc.frame, sheet.file, sheet.width, sheet.height, sheet.camera); !r) return r;
        if (!s["columns"].is_null()) {
            // Zero is excluded as well as numbers above 16, so a sheet has at least one column.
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
            // A sheet's times may repeat but not fall: 1, 1, 3 passes and 1, 3, 2 does not.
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

// The kinds of timeline line an "event" expectation may name.
const std::vector<std::string_view> &event_kinds() {
    // Also printed in full in the error for an unknown kind, so a kind added here is accepted and
    // listed at once.
    static const std::vector<std::string_view> kinds{"key",     "caption", "entity", "audicle", "state",
                                                     "teleport", "picture", "engine", "error",   "close"};
    return kinds;
}

// Serves both "expect" and "never", which have the same members; `name` tells them apart in the
// errors and `out` takes the entries.
std::expected<void, std::string> read_expectations(const JsonValue &list, const char *name,
                                                   std::vector<Expectation> &out) {
    auto read = [&](const JsonValue &v, const std::string &where) -> std::expected<void, std::string> {
        Expectation e;
        const bool caption = !v["caption"].is_null(), state = !v["state"].is_null(), event = !v["event"].is_null();
        // Added as 0 or 1, so none of the three (0) and two of them at once (2) are both refused.
        if (caption + state + event != 1) return Error(where + ": give one of caption, state, event");
        // A missing text is an error only when `required`; a value that is there but is no string
        // fails in either case.
        auto text = [&](const char *key, bool required) -> std::expected<std::string, std::string> {
            const JsonValue &t = v[key];
            if (t.is_null() && !required) return std::string();
            const std::string *s = t.as_string();
            if (s == nullptr) return Error(where + ": " + key + ": expected a text");
            return *s;
        };
        if (caption) {
            e.kind = Expectation::Kind::Caption;
            auto t = text("caption", true);
            if (!t) return Error(t.error());
            e.text = *t;
            if (!v["exact"].is_null()) {
                if (!v["exact"].is_bool()) return Error(where + ": exact: expected true or false");
                e.exact = v["exact"].is_true();
            }
            if (!v["is"].is_null() || !v["text"].is_null()) return Error(where + ": a caption takes its text as \"caption\"");
        } else if (state) {
            e.kind = Expectation::Kind::State;
            auto subject = text("state", true);
            if (!subject) return Error(subject.error());
            auto is = text("is", true);
            if (!is) return Error(is.error());
            // The subject is one string with the system and the value name parted by a space, so a
            // text without a space cannot name both.
            if (subject->find(' ') == std::string::npos)
                return Error(where + ": state: a system and a value name, e.g. \"LaboratorySystem stage\"");
            e.subject = *subject;
            e.text = *is;
        } else {
            auto kind = text("event", true);
            if (!kind) return Error(kind.error());
            const auto &kinds = event_kinds();
            if (std::find(kinds.begin(), kinds.end(), *kind) == kinds.end()) {
                std::string names;
                for (std::string_view k : kinds) names += (names.empty() ? "" : ", ") + std::string(k);
                return fail(where + ": event", "one of " + names);
            }
            auto t = text("text", false);
            if (!t) return Error(t.error());
            e.subject = *kind;
            e.text = *t;
        }
        if (auto r = optional_nonnegative(v, "after", where, e.after); !r) return r;
        if (auto r = optional_nonnegative(v, "by", where, e.by); !r) return r;
        // Without "by" the expectation has no latest time. Equal values are fine: after 3 and by 3
        // passes, after 3 and by 2 does not.
        if (e.by && *e.by < e.after) return fail(where + ": by", "must not come before after");
        out.push_back(std::move(e));
        return {};
    };
    return each_entry(list, name, "an array of expectations",
                      {"caption", "exact", "state", "is", "event", "text", "after", "by"}, read);
}

std::expected<void, std::string> read_realtime(const JsonValue &v, Scenario &sc) {
    // Missing, null and false all leave `realtime` empty.
    if (v.is_null() || (v.is_bool() && !v.is_true())) return {};
    if (v.is_true()) {
        // The 3600 seconds equal the longest duration a scenario may have, so true covers the
        // whole run.
        sc.realtime = std::pair{0.0, 3600.0};
        return {};
    }
    // The error from only() is replaced by one that shows both accepted forms, because a value of
    // the wrong type reaches this line as well.
    if (auto r = only(v, "realtime", {"from", "to"}); !r) return Error("realtime: true, or {\"from\": s, \"to\": s}");
    auto from = nonnegative(v["from"], "realtime: from");
    if (!from) return Error(from.error());
    auto to = number(v["to"], "realtime: to");
    if (!to) return Error(to.error());
    if (!(*to > *from)) return fail("realtime: to", "must come after from");
    sc.realtime = std::pair{*from, *to};
    return {};
}

// How long a waypoint's facing takes to turn to, at most.
constexpr double TURN = 1.0;
// Half a turn in radians; wrap() and the pitch limits in steer() are built on it.
constexpr double PI = 3.14159265358979323846;

// Brings an angle into the range from −π up to but not including π. In degrees, 270 becomes 450,
// then 90 after the remainder, then −90. fmod keeps the sign of its first operand, so −270 leaves
// −90 and needs the full turn added: 270, and then 90.
double wrap(double a) {
    a = std::fmod(a + PI, 2 * PI);
    if (a < 0) a += 2 * PI;
    return a - PI;
}

}  // namespace

// Yaw and pitch in radians of a direction of any length; yaw 0 looks along −z and a quarter turn
// along +x. The pitch is measured against the horizontal length, so it stays within a quarter turn
// up or down.
std::pair<double, double> angles_of(Vec3d d) {
    return {std::atan2(d.x, -d.z), std::atan2(d.y, std::hypot(d.x, d.z))};
}

std::string_view frame_name(Frame frame) {
    switch (frame) {
    case Frame::World: return "world";
    case Frame::Theatre: return "theatre";
    case Frame::Park: return "park";
    case Frame::Laboratory: return "laboratory";
    case Frame::Zoo: return "zoo";
    case Frame::Monastery: return "monastery";
    case Frame::Cave: return "cave";
    }
    // Reached only by a value that is not one of the enumerators.
    return "?";
}

const std::vector<Frame> &all_frames() {
    // The order has to match the enumerators' values, counted from 0 without gaps: frames_used()
    // uses a frame's value as an index into a list of this length. A new frame must be added here
    // and in frame_name(), or it cannot be found by name.
    static const std::vector<Frame> frames{Frame::World,      Frame::Theatre, Frame::Park, Frame::Laboratory,
                                           Frame::Zoo,        Frame::Monastery, Frame::Cave};
    return frames;
}

// Searches by way of frame_name(), so the names are written down in one place. The match is exact,
// including upper and lower case.
std::optional<Frame> frame_by_name(std::string_view name) {
    for (Frame f : all_frames())
        if (frame_name(f) == name) return f;
    return std::nullopt;
}

namespace {

// The realm's tunnels run from the caves under the park down to the shaft,
// each starting (within a metre) where the one before ends; the entrance is
// the start of the first, found from the shaft upwards.
std::optional<Tunnel> cave_entrance_tunnel(const World &w) {
    // Without caves, a shaft or a tunnel there is no entrance, and the cave frame then has no
    // base.
    const auto shaft = shaft_axis(w);
    if (!w.caves || !shaft || w.caves->tunnels.empty()) return std::nullopt;
    const auto &tunnels = w.caves->tunnels;
    auto horizontal = [](Vec3d a, Vec3d b) { return std::hypot(a.x - b.x, a.z - b.z); };
    const Tunnel *t = nullptr;
    // Of the tunnels that end within a metre of the shaft's axis, seen from above, the lowest one
    // is taken as the bottom of the chain.
    for (const Tunnel &c : tunnels)
        if (horizontal(c.end, *shaft) < 1.0 && (t == nullptr || c.end.y < t->end.y)) t = &c;
    if (t == nullptr) return std::nullopt;
    // Each step goes to the tunnel that ends where the current one starts. The number of steps is
    // bounded by the number of tunnels, so a ring of tunnels cannot keep the search going for
    // ever.
    for (std::size_t hops = 0; hops < tunnels.size(); ++hops) {
        const Tunnel *before = nullptr;
        // The current tunnel is left out because one shorter than a metre would count as its own
        // predecessor.
        for (const Tunnel &c : tunnels)
            if (&c != t && length(c.end - t->start) < 1.0) before = &c;
        if (before == nullptr) break;
        t = before;
    }
    return *t;
}

}  // namespace

// World position of a frame's zero point, or nothing when the world lacks the part the frame
// belongs to. The offsets of the park, laboratory, zoo and monastery are relative to the theatre,
// hence the world origin added to each.
std::optional<Vec3d> frame_base(Frame frame, const World &w) {
    switch (frame) {
    case Frame::World: return Vec3d{};
    case Frame::Theatre: return w.origin;
    case Frame::Park:
        if (w.park) return w.origin + w.park->offset;
        break;
    case Frame::Laboratory:
        if (w.laboratory) return w.origin + w.laboratory->lab;
        break;
    case Frame::Zoo:
        if (w.laboratory) return w.origin + w.laboratory->zoo;
        break;
    case Frame::Monastery:
        if (w.monastery) return w.origin + w.monastery->center;
        break;
    case Frame::Cave:
        // Cave coordinates: x and z world, y the altitude.
        if (auto t = cave_entrance_tunnel(w)) {
            // The tunnel's start lies on its middle line, so taking off its radius gives the
            // floor. `r` is the floor's distance from the planet's centre, and the height follows
            // from x, z and r: with r 1000, x 600 and z 0 it is 800. The lower bound of 0 keeps
            // the square root from a negative number.
            const double r = PLANET_RADIUS + t->start.y - t->radius;
            return Vec3d{t->start.x, std::sqrt(std::max(r * r - t->start.x * t->start.x - t->start.z * t->start.z, 0.0)),
                         t->start.z};
        }
        break;
    }
    return std::nullopt;
}

// Frames that the scenario really places something in, each once and in the order of all_frames().
// The scenario's default frame counts only when an entry uses it; facings by angle or by walking
// have no point and add nothing.
std::vector<Frame> frames_used(const Scenario &sc) {
    std::vector<bool> used(all_frames().size(), false);
    auto mark = [&](Frame f) { used[static_cast<std::size_t>(f)] = true; };
    auto facing = [&](const Facing &f) {
        if (f.kind == Facing::Kind::LookAt) mark(f.point.frame);
    };
    mark(sc.start.frame);
    for (const Leg &l : sc.legs) {
        if (l.target) mark(l.target->frame);
        facing(l.facing);
    }
    for (const FacingChange &c : sc.view) facing(c.facing);
    auto camera = [&](const std::optional<CameraSpec> &c) {
        // The comma joins two calls under the one condition: both the camera's place and the point
        // it may look at count.
        if (c) mark(c->position.frame), facing(c->facing);
    };
    for (const Picture &p : sc.pictures) camera(p.camera);
    for (const ContactSheet &c : sc.sheets) camera(c.camera);
    std::vector<Frame> out;
    for (Frame f : all_frames())
        if (used[static_cast<std::size_t>(f)]) out.push_back(f);
    return out;
}

ScenarioPlayer::ScenarioPlayer(const Scenario &sc, const World &world) : sc_(sc), world_(world) {
    // One base per frame, in the order of all_frames(). A frame the world lacks gets a zero base,
    // so its coordinates are then taken as world coordinates.
    for (Frame f : all_frames()) base_.push_back(frame_base(f, world).value_or(Vec3d{}));
    // Real start and end times of the legs, filled in by begin_leg() as each one begins; source()
    // therefore reads only the legs begun so far.
    start_.assign(sc.legs.size(), 0);
    end_.assign(sc.legs.size(), 0);
    path_ = to_world(sc.start);
    yaw_ = sc.start_facing.yaw.value_or(0);
    pitch_ = sc.start_facing.pitch.value_or(0);
    // `path_` is the point on the planned line and `eye_` the same point set on the ground at eye
    // height. They are kept apart so that uneven ground does not bend the line itself.
    eye_ = snapped(path_);
}

void ScenarioPlayer::advance(double t, double dt, const std::vector<std::string> &held) {
    // Taken at the start of the frame and so after any teleport since the last one: the jump does
    // not count as a walking direction.
    const Vec3d before = eye_;
    now_ = t;
    // Legs the frame has passed end where they were going; each begins when
    // the one before it really ended.
    while (leg_ < sc_.legs.size()) {
        // Does nothing for a leg already begun. The next leg starts at the exact end of the last
        // and not at the frame's time: if a leg ended at 5.0 and the frame is at 5.1, the new leg
        // is already 0.1 seconds along. A long frame may pass several legs in this loop.
        begin_leg(leg_ == 0 ? 0.0 : end_[leg_ - 1]);
        if (t < end_[leg_]) break;
        // The player is put exactly on the target before the next leg begins, because begin_leg()
        // takes `path_` as the point to start from.
        if (const auto &target = sc_.legs[leg_].target) path_ = to_world(*target);
        ++leg_;
        started_ = false;
    }
    bool walking_leg = false;
    if (leg_ < sc_.legs.size() && t >= start_[leg_]) {
        const Leg &leg = sc_.legs[leg_];
        if (leg.target) {
            // Share of the leg done by now. The least length of a millisecond given in begin_leg()
            // and teleport() keeps this division from having a zero divisor.
            double w = std::clamp((t - start_[leg_]) / (end_[leg_] - start_[leg_]), 0.0, 1.0);
            path_ = from_ + (to_world(*leg.target) - from_) * w;
            walking_leg = true;
        }
    }
    // Held keys move the player only while no moving leg does, that is during waits and after the
    // last leg; on a moving leg `path_` is set from the line and a key's step would be lost.
    if (!walking_leg) keys_move(dt, held);
    eye_ = snapped(path_);
    // Must come after `eye_` is set, as looking at a point and facing the way walked both start
    // from the new eye.
    face(t, eye_ - before);
}

// Puts the player at a world position between frames; the facing stays as it is.
void ScenarioPlayer::teleport(Vec3d world) {
    path_ = world;
    eye_ = snapped(path_);
    // A moving leg walks on from here, towards its target at its speed.
    if (started_ && leg_ < sc_.legs.size() && sc_.legs[leg_].target) {
        // With 30 metres left at a speed of 3, the leg now ends 10 seconds from here, even if the
        // scenario gave it a fixed arrival time. A standing leg keeps its times.
        start_[leg_] = now_;
        end_[leg_] = now_ + std::max(length(to_world(*sc_.legs[leg_].target) - path_) / speed_, 1e-3);
    }
    from_ = path_;
}

std::optional<ScenarioPlayer::LegTimes> ScenarioPlayer::current_leg() const {
    // Empty before the first advance() and once the last leg is over. After a teleport the times
    // are the new ones.
    if (leg_ >= sc_.legs.size() || !started_) return std::nullopt;
    return LegTimes{leg_, start_[leg_], end_[leg_]};
}

// A leg starts from wherever the player then is; a moving leg without an
// arrival time is timed from there.
void ScenarioPlayer::begin_leg(double at) {
    // advance() calls this each frame, so a leg under way must not be started again.
    if (started_) return;
    started_ = true;
    from_ = path_;
    const Leg &leg = sc_.legs[leg_];
    start_[leg_] = at;
    if (leg.target) {
        const double distance = length(to_world(*leg.target) - from_);
        if (leg.arrive) {
            // If earlier legs ran late and the arrival time has passed, the leg still lasts a
            // millisecond, which amounts to a jump. Otherwise the speed follows from the time
            // left: 8 metres from 10 to 12 gives 4.
            end_[leg_] = std::max(*leg.arrive, at + 1e-3);
            // The speed has a lower bound because teleport() divides by it, and a leg to the place
            // where the player already stands would give 0.
            speed_ = std::max(distance / (end_[leg_] - at), 1e-6);
        } else {
            speed_ = *leg.speed;
            end_[leg_] = at + std::max(distance / speed_, 1e-3);
        }
    } else if (leg.wait) {
        end_[leg_] = at + *leg.wait;
    } else {
        // An "until" already past ends the leg at its own start: until 20, begun at 22, ends at
        // 22, and advance() goes straight on to the next.
        end_[leg_] = std::max(leg.end, at);
    }
}

void ScenarioPlayer::keys_move(double dt, const std::vector<std::string> &held) {
    auto has = [&](const char *k) { return std::find(held.begin(), held.end(), k) != held.end(); };
    // Opposite keys cancel each other out, so W with S stands still.
    const double ahead = (has("W") ? 1.0 : 0.0) - (has("S") ? 1.0 : 0.0);
    const double side = (has("D") ? 1.0 : 0.0) - (has("A") ? 1.0 : 0.0);
    // Returns before unit() is asked for the direction of a zero vector.
    if (ahead == 0 && side == 0) return;
    // Both directions are level and depend on yaw alone, so looking up or down does not slow the
    // player. At yaw 0 ahead is −z and right is +x.
    const Vec3d fwd{std::sin(yaw_), 0, -std::cos(yaw_)}, right{std::cos(yaw_), 0, std::sin(yaw_)};
    // The direction is brought to length 1, so W with D is no faster than W alone: with a move
    // speed of 2 and a `dt` of 0.5 either gives 1 metre. Only `path_` changes; the caller sets the
    // eye on the ground.
    path_ = path_ + unit(fwd * ahead + right * side) * (sc_.move_speed * dt);
}

// Without an eye height in the scenario the player keeps the height of the path's own points.
Vec3d ScenarioPlayer::snapped(Vec3d p) const { return sc_.eye_height ? snapped(p, *sc_.eye_height) : p; }

Vec3d ScenarioPlayer::snapped(Vec3d p, double eye_height) const {
    const Vec3d local = p - world_.origin;
    // The last argument is the ground level at which `p` would stay at its own height: with a
    // local y of 10 and an eye height of 1.7 it is 8.3, and 8.3 + 1.7 gives 10 again.
    const double ground = surface_below(world_, local.x, local.z, local.y + 0.5, local.y - eye_height);
    return {p.x, world_.origin.y + ground + eye_height, p.z};
}

// Moves by given angles and held keys alone, without touching the legs or the clock. The yaw is
// set before keys_move() so that the step already goes the new way. Here the player always stands
// on the ground, at 1.7 when the scenario names no eye height, and `path_` is set down with the
// eye so that the next step starts from there.
void ScenarioPlayer::steer(double dt, const std::vector<std::string> &held, double yaw, double pitch) {
    yaw_ = wrap(yaw);
    pitch_ = std::clamp(pitch, -PI / 2, PI / 2);
    keys_move(dt, held);
    path_ = eye_ = snapped(path_, sc_.eye_height.value_or(1.7));
}

// The facing source in force: the latest of the running or last leg's
// facing and the view changes due, a view change winning a tie.
ScenarioPlayer::Source ScenarioPlayer::source(double t) const {
    Source s;
    // Legs begun so far, the running one included. Legs beyond that still have a start time of 0
    // and would seem due.
    const std::size_t begun = std::min(sc_.legs.size(), leg_ + (started_ ? 1 : 0));
    for (std::size_t i = 0; i < begun && start_[i] <= t; ++i) {
        const Leg &leg = sc_.legs[i];
        if (leg.facing.kind == Facing::Kind::None) continue;
        const double span = end_[i] - start_[i];
        // The turn lasts at most half a second for walking and one second otherwise, but never
        // longer than the leg: a leg of 0.3 seconds turns within 0.3.
        s = {start_[i], std::min(leg.facing.kind == Facing::Kind::Walking ? 0.5 : TURN, span), &leg.facing,
             static_cast<int>(i)};
    }
    // The list is in order of time, so the loop can stop at the first change not yet due. The
    // large offset in the id keeps view changes apart from legs, which are numbered from 0.
    for (std::size_t i = 0; i < sc_.view.size() && sc_.view[i].time <= t; ++i)
        if (sc_.view[i].time >= s.start)
            s = {sc_.view[i].time, sc_.view[i].turn, &sc_.view[i].facing, static_cast<int>(1000000 + i)};
    return s;
}

void ScenarioPlayer::face(double t, Vec3d moved) {
    const Source s = source(t);
    if (s.facing == nullptr) return;
    // On a change of source the present angles are kept as the start of the turn. The id is
    // compared, not the facing, so two sources with equal facings still count as a change.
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
    // Worked out anew each frame from the present eye, so the view stays on the point while the
    // player moves past it.
    case Facing::Kind::LookAt: std::tie(yaw, pitch) = angles_of(to_world(s.facing->point) - eye_); break;
    case Facing::Kind::Walking:
        // Without a level movement there is no direction to take, so the yaw stays as it is while
        // the pitch still goes level.
        if (std::hypot(moved.x, moved.z) > 1e-9) yaw = angles_of(moved).first;
        pitch = 0;
        break;
    case Facing::Kind::None: return;
    }
    // A turn of 0 seconds faces the new way at once and avoids dividing by it.
    const double w = s.blend > 0 ? std::clamp((t - s.start) / s.blend, 0.0, 1.0) : 1.0;
    // The inner wrap() makes the turn go the short way round: from 170 to −170 degrees the
    // difference of −340 becomes 20, so halfway is 180 and not 0. The outer one brings the sum
    // back into range. Pitch has no such seam and is blended directly.
    yaw_ = wrap(yaw0_ + wrap(yaw - yaw0_) * w);
    pitch_ = pitch0_ + (pitch - pitch0_) * w;
    if (w >= 1.0) {
        // Once reached, a moving target is followed from where it is.
        yaw0_ = yaw_;
        pitch0_ = pitch_;
    }
}

const std::vector<std::string_view> &known_keys() {
    // Names a scenario may hold. keys_move() acts on W, A, S and D; the other two do not move the
    // player.
    static const std::vector<std::string_view> keys{"talk", "interact", "W", "A", "S", "D"};
    return keys;
}

std::expected<Scenario, std::string> read_scenario(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc) return Error(doc.error());
    const JsonValue &v = *doc;
    // Also refuses a document that is not an object, so the lookups that follow have members to
    // look in.
    if (auto r = only(v, "scenario",
                      {"name", "about", "follows", "frame", "realtime", "eye_height", "walk_speed", "move_speed", "duration",
                       "path", "view", "keys", "pictures", "contact_sheets", "expect", "never"});
        !r)
        return Error(r.error());
    Scenario sc;
    for (auto [key, dst] : {std::pair{"name", &sc.name}, std::pair{"about", &sc.about}, std::pair{"follows", &sc.follows}})
        if (!v[key].is_null()) {
            const std::string *t = v[key].as_string();
            if (t == nullptr) return Error(std::string(key) + ": expected a text");
            *dst = *t;
        }
    // The default frame is read before the lists, because their entries fall back on `sc.frame`.
    // On an error the leading "scenario: " is cut off, so that the text begins with "frame" like
    // those of the other top-level members.
    if (auto f = entry_frame(v, "scenario", Frame::Theatre)) sc.frame = *f;
    else return Error(f.error().substr(std::string("scenario: ").size()));
    if (auto r = read_realtime(v["realtime"], sc); !r) return Error(r.error());
    if (!v["eye_height"].is_null()) {
        auto h = nonnegative(v["eye_height"], "eye_height");
        if (!h) return Error(h.error());
        sc.eye_height = *h;
    }
    // Has to come before read_path(), which uses the walking speed for waypoints without a speed
    // or time of their own.
    for (auto [key, dst] : {std::pair{"walk_speed", &sc.walk_speed}, std::pair{"move_speed", &sc.move_speed}})
        if (!v[key].is_null()) {
            auto s = positive(v[key], key);
            if (!s) return Error(s.error());
            *dst = *s;
        }
    double latest = 0;
    // The path is the one list that must be there: read_path() takes a missing or empty one as an
    // error, while the other lists may be left out.
    if (auto r = read_path(v["path"], sc, latest); !r) return Error(r.error());
    if (auto r = read_view(v["view"], sc, latest); !r) return Error(r.error());
    if (auto r = read_keys(v["keys"], sc, latest); !r) return Error(r.error());
    if (auto r = read_pictures(v["pictures"], sc, latest); !r) return Error(r.error());
    if (auto r = read_sheets(v["contact_sheets"], sc, latest); !r) return Error(r.error());
    if (auto r = read_expectations(v["expect"], "expect", sc.expect); !r) return Error(r.error());
    if (auto r = read_expectations(v["never"], "never", sc.never); !r) return Error(r.error());
    // An expectation's deadline extends the run so that it can still be met. Those under "never"
    // do not extend it.
    for (const Expectation &e : sc.expect) latest = std::max(latest, e.by.value_or(0));
    if (!v["duration"].is_null()) {
        auto d = positive(v["duration"], "duration");
        if (!d) return Error(d.error());
        if (*d > 3600) return Error("duration: at most 3600 seconds");
        sc.duration = *d;
    } else {
        // One second beyond the last thing planned: with a latest time of 12 the run lasts 13
        // seconds. The cap is the same 3600 that a given duration is held to, but here it shortens
        // the run and is no error.
        sc.duration = std::min(latest + 1.0, 3600.0);
    }
    return sc;
}

std::expected<std::string, std::string> read_scenario_text(const std::string &path) {
    namespace fs = std::filesystem;
    // Only a regular file is opened: a FIFO would wait for a writer for ever
    // and a device such as /dev/zero never ends.
    std::error_code ec;
    const fs::path p = fs::u8path(path);
    // status() follows symbolic links, so a link to a regular file is accepted and judged by its
    // target.
    const fs::file_status st = fs::status(p, ec);
    if (ec || !fs::exists(st)) return Error(path + ": no such file");
    if (!fs::is_regular_file(st)) return Error(path + ": not a regular file");
    const std::uintmax_t size = fs::file_size(p, ec);
    const std::string too_large =
        path + ": larger than the " + std::to_string(SCENARIO_FILE_LIMIT / (1 << 20)) + " MiB a scenario may have";
    if (ec) return Error(path + ": cannot read its size");
    // Refused before anything is allocated, so the buffer below is at most one byte larger than
    // the limit.
    if (size > SCENARIO_FILE_LIMIT) return Error(too_large);
    std::ifstream f(p, std::ios::binary);
    if (!f) return Error(path + ": cannot be opened");
    // Read to the bound and one byte more, in case the file grew meanwhile.
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    f.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Coming up short of the extra byte is the normal case and sets the end and fail flags, not
    // the bad one, so only bad() counts as an error here.
    if (f.bad()) return Error(path + ": cannot be read");
    text.resize(static_cast<std::size_t>(f.gcount()));
    // True only when the extra byte was there, so the file is longer than its size said. The rest
    // is read up to two bytes beyond the limit, enough to tell a file that is too large: at a size
    // equal to the limit, `text` already holds one byte more and `rest` has room for one.
    if (text.size() > size) {
        std::string rest(SCENARIO_FILE_LIMIT - text.size() + 2, '\0');
        f.read(rest.data(), static_cast<std::streamsize>(rest.size()));
        text.append(rest.data(), static_cast<std::size_t>(f.gcount()));
        if (text.size() > SCENARIO_FILE_LIMIT) return Error(too_large);
    }
    return text;
}

std::expected<Scenario, std::string> read_scenario_file(const std::string &path) {
    auto text = read_scenario_text(path);
    // These errors begin with the path already; those of read_scenario() know only the text, so
    // the path is put in front of them below.
    if (!text) return Error(text.error());
    auto sc = read_scenario(*text);
    if (!sc) return Error(path + ": " + sc.error());
    return sc;
}

}  // namespace standin
