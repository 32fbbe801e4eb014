/*
 * Plays a scenario against the module's systems frame by frame and records a timeline of what
 * happened. Each step moves the player, calls the systems' step hooks in turn, reads their
 * snapshots, turns the engine's call records into timeline lines and then takes the pictures due.
 * PlayLoop forwards to Impl, which holds the state. A step does nothing before a successful start,
 * and finish sends the close hooks, settles the expectations and moves the result out. The
 * session, world, scenario and options are held by reference and must outlive the loop.
 */
#include "play.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <thread>

#include "json/reader.h"
#include "json/typed.h"
#include "json/writer.h"
#include "label.h"
#include "png.h"
#include "summary.h"
#include "views.h"

namespace standin {

namespace fs = std::filesystem;
namespace json = vandrels::json;
using json::JsonValue;

namespace {

// Radians per degree; angles are kept in radians and divided by this only for the trace.
constexpr double DEG = 0.017453292519943295;

std::expected<Vec3d, std::string> read_point(const JsonValue &v) {
    double xyz[3];
    if (auto r = json::read_f64_array(v, 3, xyz); !r) return std::unexpected(r.error());
    return Vec3d{xyz[0], xyz[1], xyz[2]};
}

// A hold includes its start and excludes its end: one from 2 to 3 s is down at 2 and up at 3.
// Overlapping holds of one key count once, and the result is sorted.
std::vector<std::string> keys_held(const Scenario &sc, double t) {
    std::vector<std::string> held;
    for (const KeyHold &k : sc.keys)
        if (t >= k.from && t < k.to && std::find(held.begin(), held.end(), k.key) == held.end()) held.push_back(k.key);
    std::sort(held.begin(), held.end());
    return held;
}

}  // namespace

Image sheet_image(const std::vector<Image> &cells, const std::vector<double> &times, int columns, int w, int h) {
    constexpr int GAP = 4;
    const int n = static_cast<int>(cells.size());
    // Columns must be at least 1. Fewer cells than columns narrow the sheet, and the row count
    // rounds up: 7 cells in 3 columns need (7 + 2) / 3 = 3 rows.
    const int cols = std::min(columns, n), rows = (n + columns - 1) / columns;
    Image sheet;
    // A gap goes before each cell and after the last one: 3 columns of 480 give 1440 + 4 * 4 =
    // 1456.
    sheet.width = cols * w + (cols + 1) * GAP;
    sheet.height = rows * h + (rows + 1) * GAP;
    // The dark grey stays visible in the gaps, in unfilled places of the last row and wherever a
    // cell is smaller than w by h.
    sheet.rgb.assign(static_cast<std::size_t>(sheet.width) * sheet.height * 3, 40);
    for (int i = 0; i < n; ++i) {
        // Cells fill row by row: cell 4 of a 3-column sheet at 480 by 270 is in column 1, row 1,
        // at (488, 278).
        const int x0 = GAP + (i % columns) * (w + GAP), y0 = GAP + (i / columns) * (h + GAP);
        for (int y = 0; y < h && y < cells[i].height; ++y)
            for (int x = 0; x < w && x < cells[i].width; ++x) std::copy_n(cells[i].at(x, y), 3, sheet.at(x0 + x, y0 + y));
        char text[32];
        std::snprintf(text, sizeof text, "%.1f s", times[i]);
        // The label grows with the cell, scale 3 for a height of 270, and never drops below 1.
        draw_label(sheet, x0 + 2, y0 + 2, text, std::max(1, h / 90));
    }
    return sheet;
}

namespace {

// --- One play.

struct Served {
    std::unique_ptr<SystemDriver> driver;
    std::string step_hook;
    // The newest snapshot; scene_for takes the instances and the camera from it.
    Snapshot last;
    // The caption and the states are kept as the timeline last told them, so that observe writes a
    // line only for a change.
    std::optional<std::string> caption;
    std::map<std::string, std::string> states;
};

}  // namespace

struct PlayLoop::Impl {
    Impl(Session &s, const Built &b, const Scenario &sc, const PlayOptions &o,
         std::function<void(const TimelineLine &)> on_line)
        : session_(s), world_(*b.world), sc_(sc), opt_(o), on_line_(std::move(on_line)), walker_(sc, *b.world),
          times_(static_cast<std::size_t>(std::ceil(3 * o.fps))) {
        dt_ = 1.0 / opt_.fps;
        // The small subtraction absorbs rounding, so a product a hair over 600 still gives 600
        // frames, while 10.01 s at 60 fps, or 600.6, gives 601.
        frames_ = static_cast<std::uint64_t>(std::ceil(sc.duration * opt_.fps - 1e-9));
        for (const DriverEntry &e : system_drivers()) {
            Served served{e.make(), {}, {}, {}, {}};
            served.step_hook = served.driver->step_hook();
            systems_.push_back(std::move(served));
        }
        // One cell list per sheet, so that sheet_cells_ and the scenario's sheets share their
        // index.
        for (std::size_t i = 0; i < sc.sheets.size(); ++i) sheet_cells_.emplace_back();
        // Points into the scenario's own list, which must therefore stay unchanged during the
        // play.
        for (const Expectation &e : sc.expect) pending_.push_back({&e});
        player_.position = walker_.eye();
        player_.yaw = walker_.yaw();
        player_.pitch = walker_.pitch();
    }

    // The timer callback captures this object, so it must not remain in the session after it, even
    // if finish was never called.
    ~Impl() { session_.set_timer({}); }

    std::expected<void, std::string> start() {
        // Every frame the scenario uses must have its site in this world; a missing one is refused
        // here, before any hook is sent.
        for (Frame f : frames_used(sc_))
            if (!frame_base(f, world_)) return refuse("the scenario has positions in the " + std::string(frame_name(f)) +
                                                      " frame, but this world has no " + site_of(f));
        std::error_code ec;
        // Also creates the output folder itself, into which write later puts the pictures.
        fs::create_directories(opt_.out / "save", ec);
        if (ec) return refuse("cannot create " + (opt_.out / "save").string());
        json::Object context;
        context.set("audicle", JsonValue());
        context.set("origin", vector_value(world_.origin));
        const std::u8string save = fs::absolute(opt_.out / "save").u8string();
        context.set("output", std::string(save.begin(), save.end()));
        // Serialised once, since every hook of the play gets the same context text.
        context_ = json::to_string(JsonValue(std::move(context)));

        // Drops records from before the play, which watch would otherwise report as events of the
        // first frame.
        session_.engine().clear_calls();
        session_.set_timer([this](std::string_view hook, std::chrono::nanoseconds took) { times_.record(hook, took); });
        wall0_ = std::chrono::steady_clock::now();
        running_ = true;
        if (opt_.trace) schedule();
        return {};
    }

    static std::string site_of(Frame f) {
        switch (f) {
        case Frame::Park: return "park";
        case Frame::Laboratory:
        case Frame::Zoo: return "laboratory site";
        case Frame::Monastery: return "monastery";
        case Frame::Cave: return "realm cave";
        default: return std::string(frame_name(f));
        }
    }

    // A world position in the scenario's frame, and theatre-local.
    std::string where(Vec3d world) const {
        // Subtracting the world's origin gives theatre-local coordinates; the second form is added
        // only when the scenario is written in another frame.
        std::string text = vec_text(world - world_.origin) + " theatre";
        if (sc_.frame != Frame::Theatre)
            if (auto base = frame_base(sc_.frame, world_))
                text += ", " + vec_text(world - *base) + " " + std::string(frame_name(sc_.frame));
        return text;
    }

    // The legs as planned from the file (a walk is re-timed from where the
    // player really is when it begins, and after a teleport).
    void schedule() {
        char buf[160];
        line(0, "trace", "start at " + where(walker_.to_world(sc_.start)));
        for (std::size_t i = 0; i < sc_.legs.size(); ++i) {
            const Leg &l = sc_.legs[i];
            std::snprintf(buf, sizeof buf, "leg %zu planned %.3f to %.3f s: ", i + 1, l.start, l.end);
            std::string what = l.target ? "walk to " + vec_text(l.target->at) + " " + std::string(frame_name(l.target->frame)) +
                                              " = " + where(walker_.to_world(*l.target))
                                        : std::string("stand");
            if (l.target && l.speed) what += ", " + fixed(*l.speed) + " m/s";
            line(0, "trace", buf + what);
        }
        if (sc_.realtime)
            line(0, "trace", "paced to the wall clock from " + fixed(sc_.realtime->first) + " to " +
                                 fixed(std::min(sc_.realtime->second, sc_.duration)) + " s");
    }

    static std::string fixed(double v) {
        char b[32];
        std::snprintf(b, sizeof b, "%.2f", v);
        return b;
    }

    void trace(double t) {
        const auto leg = walker_.current_leg();
        // A leg is told again when its end has moved, because a re-timed leg keeps its index but
        // has a new due time.
        if (leg && (!traced_leg_ || *traced_leg_ != leg->index || traced_end_ != leg->end)) {
            traced_leg_ = leg->index;
            traced_end_ = leg->end;
            line(t, "trace", "leg " + std::to_string(leg->index + 1) + " from " + fixed(leg->start) + " s, due at " +
                                 fixed(leg->end) + " s");
        }
        // The trace runs before step raises the frame count, so the frame just played is one more
        // than the count.
        const std::uint64_t k = result_.frames + 1;
        // At 60 fps this lets every 60th frame through. A rate below 0.5 rounds to 0, and the test
        // keeps that out of the remainder.
        const auto per_second = static_cast<std::uint64_t>(std::llround(opt_.fps));
        if (per_second > 0 && k % per_second == 0) {
            char b[64];
            std::snprintf(b, sizeof b, ", yaw %.1f, pitch %.1f", player_.yaw / DEG, player_.pitch / DEG);
            line(t, "trace", "at " + where(player_.position) + b);
        }
    }

    // Seconds from the start at which frame time t is due on the wall clock;
    // none when the frame need not wait. Within the scenario's paced span the
    // frames keep the wall clock's pace from the span's start.
    std::optional<double> wall_due(double t) {
        if (opt_.realtime) return t;
        if (!sc_.realtime || t < sc_.realtime->first || t > sc_.realtime->second + dt_ / 2) return std::nullopt;
        // The first frame in the span ties play time to the wall clock. If 10 s of play were
        // reached after 2 s of real time, the frame at 10.5 s is due 2.5 s after the start.
        if (!paced_from_) paced_from_ = std::pair{t, std::chrono::steady_clock::now()};
        return std::chrono::duration<double>(paced_from_->second - wall0_).count() + (t - paced_from_->first);
    }

    bool step() {
        if (!running_ || result_.failed || finished_) return false;
        // Under outside control the scenario's duration does not end the play; only a failure or
        // finish does.
        if (!control_ && result_.frames >= frames_) return false;
        const std::uint64_t k = result_.frames + 1;
        // Computed from the frame number and not summed up, so rounding does not build up. The
        // first frame is at 1 / fps, not at 0.
        const double t = static_cast<double>(k) / opt_.fps;
        // The wait comes before begin_frame, which keeps it out of the measured frame.
        if (auto due = wall_due(t)) std::this_thread::sleep_until(wall0_ + std::chrono::duration<double>(*due));
        times_.begin_frame();
        frame(t);
        times_.end_frame();
        if (opt_.trace && !control_) trace(t);
        // Deadlines are judged after the frame, so that a line made in it can still meet an
        // expectation.
        check_deadlines(t);
        t_ = t;
        result_.frames = k;
        return !result_.failed && (control_ || result_.frames < frames_);
    }

    PlayResult finish() {
        // The first call has moved the result out, so a second one gets an empty result.
        if (finished_) return {};
        finished_ = true;
        // A play that never started sends nothing, not even the closes.
        if (running_) close(t_);
        // Settled after the closes, because lines written while closing can still meet an
        // expectation or break a "never".
        if (running_) settle(t_);
        session_.set_timer({});
        result_.times = times_;
        return std::move(result_);
    }

    // Leaves running_ false, so step does nothing afterwards and finish sends no hooks, yet the
    // result still carries the error line.
    std::expected<void, std::string> refuse(const std::string &why) {
        line(0, "error", why);
        result_.failed = true;
        return std::unexpected(why);
    }

    void line(double t, std::string kind, std::string text) {
        TimelineLine l{t, std::move(kind), std::move(text)};
        if (on_line_) on_line_(l);
        result_.timeline.push_back(l);
        // Lines of kind "expect" come from the checks themselves and would lead back into them.
        // The check gets the local l and not the stored element, since the lines it adds can
        // reallocate the timeline.
        if (l.kind != "expect" && l.kind != "trace") check(l);
    }

    // --- Expectations, checked against every timeline line as it is made.

    struct Pending {
        const Expectation *e;
        bool met = false, missed = false;
    };

    // A state must equal the whole text that observe writes, "system name: value", with system and
    // name together as the subject. An event needs only its kind and a piece of text, and empty
    // text accepts any line of that kind.
    static bool matches(const Expectation &e, const TimelineLine &l) {
        switch (e.kind) {
        case Expectation::Kind::Caption:
            return l.kind == "caption" && (e.exact ? l.text == e.text : l.text.find(e.text) != std::string::npos);
        case Expectation::Kind::State: return l.kind == "state" && l.text == e.subject + ": " + e.text;
        case Expectation::Kind::Event:
            return l.kind == e.subject && l.text.find(e.text) != std::string::npos;
        }
        return false;
    }

    bool within(const Expectation &e, double t) const {
        // Half a frame of tolerance at both ends allows for times between frames: at 60 fps, "by 2
        // s" accepts lines up to about 2.008 s.
        return t >= e.after - dt_ / 2 && (!e.by || t <= *e.by + dt_ / 2);
    }

    static std::string describe(const Expectation &e) {
        switch (e.kind) {
        case Expectation::Kind::Caption: return std::string(e.exact ? "caption \"" : "a caption with \"") + e.text + "\"";
        case Expectation::Kind::State: return e.subject + " \"" + e.text + "\"";
        case Expectation::Kind::Event:
            return "a " + e.subject + " line" + (e.text.empty() ? "" : " with \"" + e.text + "\"");
        }
        return "?";
    }

    static std::string span(const Expectation &e) {
        std::string text;
        if (e.after > 0) text += " after " + fixed(e.after) + " s";
        text += e.by ? " by " + fixed(*e.by) + " s" : std::string(" by the end");
        return text;
    }

    // What the timeline showed instead, up to time t: the state's value,
    // the caption, or the last line of the kind.
    std::string instead(const Expectation &e, double t) const {
        const TimelineLine *last = nullptr;
        for (const TimelineLine &l : result_.timeline) {
            // Lines are appended in time order, so the first later one ends the search.
            if (l.time > t + dt_ / 2) break;
            const bool kind = e.kind == Expectation::Kind::Caption ? l.kind == "caption"
                              : e.kind == Expectation::Kind::State
                                  ? l.kind == "state" && l.text.starts_with(e.subject + ": ")
                                  : l.kind == e.subject;
            if (kind) last = &l;
        }
        if (last == nullptr)
            return e.kind == Expectation::Kind::State ? "no " + e.subject + " at all"
                                                      : "no " + (e.kind == Expectation::Kind::Caption ? std::string("caption")
                                                                                                       : e.subject) +
                                                            " line";
        return "the timeline showed, last at " + fixed(last->time) + " s: " + last->text;
    }

    void check(const TimelineLine &l) {
        // The first matching line settles an expectation for good, and one line can settle
        // several.
        for (Pending &p : pending_)
            if (!p.met && !p.missed && within(*p.e, l.time) && matches(*p.e, l)) {
                p.met = true;
                line(l.time, "expect", "met: " + describe(*p.e) + span(*p.e));
            }
        for (const Expectation &e : sc_.never)
            if (within(e, l.time) && matches(e, l)) {
                const std::string text = "never " + describe(e) + ", but at " + fixed(l.time) + " s: " + l.kind + " " + l.text;
                result_.unmet.push_back(text);
                line(l.time, "expect", "broken: " + text);
            }
    }

    void check_deadlines(double t) {
        for (Pending &p : pending_)
            if (!p.met && !p.missed && p.e->by && t > *p.e->by + dt_ / 2) {
                p.missed = true;
                const std::string text = describe(*p.e) + span(*p.e) + "; " + instead(*p.e, *p.e->by);
                result_.unmet.push_back(text);
                line(t, "expect", "missed: " + text);
            }
    }

    // The end of the play: what is still unmet, then the count.
    void settle(double t) {
        for (Pending &p : pending_)
            if (!p.met && !p.missed) {
                p.missed = true;
                // When the deadline lies beyond the last frame, the text adds that the play ended
                // first, which tells a short run from a real miss.
                const std::string text = describe(*p.e) + span(*p.e) + "; " + instead(*p.e, t) +
                                         (p.e->by && *p.e->by > t + dt_ / 2 ? " (the play ended at " + fixed(t) + " s)" : "");
                result_.unmet.push_back(text);
                line(t, "expect", "missed: " + text);
            }
        const std::size_t all = sc_.expect.size() + sc_.never.size();
        if (all == 0) return;
        if (result_.unmet.empty()) {
            line(t, "expect", "all " + std::to_string(all) + " expectations met");
        } else {
            line(t, "expect", std::to_string(result_.unmet.size()) + " of " + std::to_string(all) + " expectations unmet:");
            for (const std::string &u : result_.unmet) line(t, "expect", "  " + u);
        }
    }

    void frame(double t) {
        std::vector<std::string> held;
        if (control_) {
            held = control_->held;
            // Brings the caller's keys into the form keys_held gives, sorted and without repeats,
            // so that a key named twice is not pressed twice.
            std::sort(held.begin(), held.end());
            held.erase(std::unique(held.begin(), held.end()), held.end());
            walker_.steer(dt_, held, control_->yaw, control_->pitch);
        } else {
            held = keys_held(sc_, t);
            walker_.advance(t, dt_, held);
        }
        Player player;
        player.position = walker_.eye();
        player.yaw = walker_.yaw();
        player.pitch = walker_.pitch();
        // A key counts as pressed only in the frame where it first appears in the held list. Both
        // comparisons need the previous frame's list, so it is replaced only after them.
        for (const std::string &k : held)
            if (std::find(held_before_.begin(), held_before_.end(), k) == held_before_.end()) {
                player.pressed.push_back(k);
                line(t, "key", k + " down");
            }
        for (const std::string &k : held_before_)
            if (std::find(held.begin(), held.end(), k) == held.end()) line(t, "key", k + " up");
        player.held = held;
        held_before_ = std::move(held);

        const FrameState state{t, dt_, player, world_, context_};
        for (Served &s : systems_) {
            JsonValue input = s.driver->step_input(state);
            auto result = call_hook(session_, s.step_hook, system_input(context_, input));
            // Called before the result is tested, so that what a failing hook did to the engine
            // still reaches the timeline.
            watch(t);
            if (!result) {
                // Kept on failure too, so that player() tells where the play stopped. Returning
                // here leaves the remaining systems of this frame without their step.
                player_ = std::move(player);
                return stop(t, result.error());
            }
            auto snap = s.driver->read_snapshot(*result);
            if (!snap) {
                player_ = std::move(player);
                return stop(t, s.step_hook + ": " + snap.error());
            }
            observe(t, s, std::move(*snap));
            if (s.last.teleport) {
                // The walker is moved first and the eye read back from it, so this frame's
                // pictures are already taken from the new place.
                walker_.teleport(*s.last.teleport);
                player.position = walker_.eye();
                line(t, "teleport", vec_text(*s.last.teleport - world_.origin) + " theatre-local");
            }
        }
        player_ = std::move(player);
        if (opt_.pictures) pictures(t, player_);
        // A scene lasts for one frame: scene() is empty unless draw_next was called before this
        // step.
        scene_.reset();
        if (draw_aspect_ && !result_.failed) {
            auto scene = scene_for(t, player_, std::nullopt, *draw_aspect_);
            if (!scene) return stop(t, scene.error());
            scene_ = std::move(*scene);
        }
        draw_aspect_.reset();
    }

    // Ends the stepping but not the play: finish still sends the close hooks.
    void stop(double t, const std::string &error) {
        line(t, "error", error);
        result_.failed = true;
    }

    void observe(double t, Served &s, Snapshot snap) {
        if (snap.caption != s.caption) {
            line(t, "caption", snap.caption ? *snap.caption : "(none)");
            s.caption = snap.caption;
        }
        for (const auto &[name, value] : snap.states) {
            // A state missing from the snapshot makes no line and keeps its old value; only a new
            // name or a changed value is told.
            auto it = s.states.find(name);
            if (it != s.states.end() && it->second == value) continue;
            line(t, "state", std::string(s.driver->name()) + " " + name + ": " + value);
            s.states[name] = value;
        }
        // Moved last, because the caption and states above are still read from snap.
        s.last = std::move(snap);
    }

    std::map<std::uint64_t, AudicleState> audicle_states() const {
        std::map<std::uint64_t, AudicleState> m;
        for (const Audicle &a : session_.engine().audicles()) m[a.id] = a.state;
        return m;
    }

    // What the engine's records say happened since the last look, in the
    // order of the calls: entities created and removed, audicles through
    // their states, and calls the engine refused.
    void watch(double t) {
        Engine &e = session_.engine();
        for (const CallRecord &c : e.calls()) {
            if (c.method != "Orvane.Invoke") continue;
            const std::string hook = hook_of(c.request);
            // A refused call changed nothing in the engine, so it gets its line and is not read as
            // an event.
            if (c.status != 0) {
                line(t, "engine", "refused " + hook + ": " + c.response);
                continue;
            }
            if (hook == "EntitySystem.Create") {
                // The id of a new entity is in the response, while a removal names it in the
                // request's input.
                if (auto id = parsed(c.response)["entity"].as_u64())
                    line(t, "entity", "entity " + std::to_string(*id) + " created: " + describe_entity(*id, c.request));
            } else if (hook == "EntitySystem.Remove") {
                if (auto id = parsed(c.request)["input"]["entity"].as_u64()) {
                    line(t, "entity", "entity " + std::to_string(*id) + " removed");
                    // The cached mesh goes with its entity.
                    visuals_.erase(*id);
                }
            } else if (hook == "AudicleSystem.Create") {
                if (auto id = parsed(c.response)["audicle"].as_u64())
                    line(t, "audicle", "audicle " + std::to_string(*id) + " created");
            } else if (hook.starts_with("AudicleSystem.")) {
                // The state the accepted call left, whatever later calls of the same hook did.
                static const std::map<std::string, std::string, std::less<>> states{
                    {"AudicleSystem.Ready", "ready"},         {"AudicleSystem.Go", "running"},
                    {"AudicleSystem.Finish", "finished"},     {"AudicleSystem.Resume", "running (resumed)"},
                    {"AudicleSystem.Cancel", "cancelled"}};
                auto state = states.find(hook);
                auto id = parsed(c.request)["input"]["audicle"].as_u64();
                // Other audicle hooks, which have no entry in the table, make no line.
                if (!id || state == states.end()) continue;
                // A system that resumes its audicle every frame (the crab)
                // would fill the timeline: a resume counts only when it
                // brings a finished audicle back.
                std::string &last = audicle_states_[*id];
                // After "finished" a resume is told and the state becomes "running (resumed)"; the
                // next resume finds a text starting with "running" and stays silent. A resume
                // right after "running" is silent as well.
                const bool repeated = hook == "AudicleSystem.Resume" && last.starts_with("running");
                last = state->second;
                if (!repeated) line(t, "audicle", "audicle " + std::to_string(*id) + " " + state->second);
            }
        }
        // The loop walks the engine's own list, so it is emptied only afterwards; the next look
        // then starts with new calls.
        e.clear_calls();
    }

    // The envelope's hook name, found without parsing the whole request: a
    // created entity's request carries its mesh.
    static std::string hook_of(const std::string &request) {
        static const std::string key = R"("hook":")";
        const std::size_t at = request.find(key);
        // The search expects the key without blanks around the colon and takes its first
        // occurrence. A request without it, or without a closing quote, gives "?" as its name.
        if (at == std::string::npos) return "?";
        const std::size_t end = request.find('"', at + key.size());
        return end == std::string::npos ? "?" : request.substr(at + key.size(), end - at - key.size());
    }

    // Text that is not JSON becomes an empty value and no error, so callers test the field they
    // look up.
    static JsonValue parsed(const std::string &text) {
        auto v = json::parse(text);
        return v ? std::move(*v) : JsonValue();
    }

    std::string describe_entity(std::uint64_t id, const std::string &request) const {
        // An entity created and removed within one hook call is already gone when the records are
        // read, so its description then comes from the request.
        auto e = session_.engine().entity(id);
        const JsonValue d = e ? e->description : parsed(request)["input"];
        std::string text;
        if (const std::string *k = d["kind"].as_string()) text = *k;
        if (const std::string *s = d["shader"].as_string()) text += " " + *s;
        // The array has one record per vertex: 36 records are 12 triangles.
        if (const json::Array *v = d["vertices"].as_array()) text += ", " + std::to_string(v->size() / 3) + " triangles";
        if (text.empty()) text = "no visual";
        if (e) text += e->audicle ? ", in audicle " + std::to_string(*e->audicle) : ", in no audicle";
        return text;
    }

    // --- Pictures.

    struct Visual {
        std::vector<float> vertices;
        bool lit = false;
    };

    // Converts an entity's mesh once and keeps it. Null means that the entity is gone, is not of
    // kind "visual" or has unreadable vertices; that answer is not kept, so the next draw tries
    // again.
    const Visual *visual(std::uint64_t id) {
        auto it = visuals_.find(id);
        if (it != visuals_.end()) return &it->second;
        auto e = session_.engine().entity(id);
        if (!e) return nullptr;
        const JsonValue &d = e->description;
        Visual v;
        const std::string *kind = d["kind"].as_string();
        if (kind == nullptr || *kind != "visual" || !json::read_f32_records(d["vertices"], 6, v.vertices)) return nullptr;
        const std::string *shader = d["shader"].as_string();
        // A visual without a shader counts as lit.
        v.lit = shader == nullptr || *shader != "unlit_surface";
        return &visuals_.emplace(id, std::move(v)).first->second;
    }

    // No frame is played at 0 s, so earlier times are moved up to the first frame. At 60 fps a
    // picture at 0 s is taken in frame 1 and one at 1 s in frame 60.
    bool due(double t, double at) const { return std::fabs(t - std::max(at, dt_)) < dt_ / 2 + 1e-9; }

    void pictures(double t, const Player &player) {
        for (const Picture &p : sc_.pictures)
            if (due(t, p.time)) {
                auto img = draw(t, player, p.camera, p.width, p.height);
                if (!img) return stop(t, img.error());
                write(t, p.file, *img);
            }
        for (std::size_t i = 0; i < sc_.sheets.size(); ++i) {
            // Cells are added in the order of the frames but labelled by position in the list of
            // times, so those times must be ascending.
            const ContactSheet &s = sc_.sheets[i];
            for (double at : s.times)
                if (due(t, at)) {
                    auto img = draw(t, player, s.camera, s.width, s.height);
                    if (!img) return stop(t, img.error());
                    sheet_cells_[i].push_back(std::move(*img));
                }
            // Written at the last time, and only when no cell is missing, since the labels would
            // otherwise shift.
            if (!s.times.empty() && due(t, s.times.back()) && sheet_cells_[i].size() == s.times.size())
                write(t, s.file, sheet_image(sheet_cells_[i], s.times, s.columns, s.width, s.height));
        }
    }

    void write(double t, const std::string &file, const Image &img) {
        const fs::path path = opt_.out / file;
        if (auto r = write_png(path.string(), img); !r) return stop(t, r.error());
        // Listed only after the write succeeded, so the result names no picture that failed.
        result_.files.push_back(path);
        line(t, "picture", file);
    }

    std::expected<Image, std::string> draw(double t, const Player &player, const std::optional<CameraSpec> &spec,
                                           int width, int height) {
        auto scene = scene_for(t, player, spec, static_cast<double>(width) / height);
        if (!scene) return std::unexpected(scene.error());
        RenderOptions ro;
        ro.width = width;
        ro.height = height;
        // The renderer works in theatre-local coordinates, so the origin is taken off the eye here
        // as it is off each instance in scene_for.
        return render(world_, Camera::from_view(scene->eye - world_.origin, scene->yaw, scene->pitch), ro, scene->extras);
    }

    std::expected<PlayLoop::Scene, std::string> scene_for(double t, const Player &player,
                                                          const std::optional<CameraSpec> &spec, double aspect) {
        // The view is chosen in three stages, each overriding the one before: the player's eye,
        // then a system's camera, the last system with one winning, then the picture's own camera.
        Vec3d eye = player.position;
        double yaw = player.yaw, pitch = player.pitch;
        for (const Served &s : systems_)
            if (const auto &c = s.last.camera) eye = c->position, yaw = c->yaw, pitch = c->pitch;
        if (spec) {
            eye = walker_.to_world(spec->position);
            if (spec->facing.kind == Facing::Kind::LookAt)
                std::tie(yaw, pitch) = angles_of(walker_.to_world(spec->facing.point) - eye);
            else
                yaw = spec->facing.yaw.value_or(0), pitch = spec->facing.pitch.value_or(0);
        }
        json::Object view;
        view.set("aspect", JsonValue(aspect));
        view.set("far", JsonValue(1000.0));
        // The viewing direction of yaw and pitch, as the engine's view
        // objects carry it (the incense stand places the lighter in hand
        // along it).
        Player facing;
        // This Player serves only to turn the two angles into a direction.
        facing.yaw = yaw, facing.pitch = pitch;
        view.set("forward", vector_value(facing.forward()));
        view.set("near", JsonValue(0.05));
        view.set("pitch", JsonValue(pitch));
        view.set("position", vector_value(eye));
        view.set("yaw", JsonValue(yaw));
        DrawContext dc{session_, context_, world_, player, JsonValue(std::move(view)), t};

        PlayLoop::Scene scene{eye, yaw, pitch, {}, {}};
        Extras &extras = scene.extras;
        for (Served &s : systems_) {
            for (const Instance &inst : s.last.instances) {
                const Visual *v = visual(inst.entity);
                if (v == nullptr) continue;
                // The driver gets a copy of the cached vertices, so whatever it does to them
                // leaves the cache as it was.
                auto verts = s.driver->instance_vertices(dc, inst, v->vertices);
                // A driver may call the module while drawing, so the records are read after it
                // too, and before its error is looked at.
                watch(t);
                if (!verts) return std::unexpected(verts.error());
                // Lit here only when the shader asks for it and the driver has not shaded the
                // vertices, or the light would be applied twice.
                extras.meshes.push_back({inst.origin - world_.origin, std::move(*verts), v->lit && !s.driver->shaded(inst)});
                // Added together with its mesh, so entities[i] belongs to extras.meshes[i].
                scene.entities.push_back(inst.entity);
            }
            auto over = s.driver->overlay(dc);
            watch(t);
            if (!over) return std::unexpected(over.error());
            extras.clip_triangles.insert(extras.clip_triangles.end(), over->begin(), over->end());
        }
        return scene;
    }

    // --- The end.

    void close(double t) {
        if (opt_.pictures && !result_.failed) {
            // A picture due after the last frame (a duration shorter than the
            // scenario) is said to be missing rather than silently left out.
            for (const Picture &p : sc_.pictures)
                if (p.time > t + dt_ / 2) line(t, "picture", p.file + " not taken: its time is after the end");
            for (const ContactSheet &sh : sc_.sheets)
                if (sh.times.back() > t + dt_ / 2) line(t, "picture", sh.file + " not taken: its last time is after the end");
        }
        // Every system is closed, even after a failed play or when another system's close fails.
        for (Served &s : systems_) {
            auto r = call_hook(session_, s.driver->close_hook(), system_input(context_, JsonValue()));
            watch(t);
            if (!r) {
                line(t, "error", r.error());
                result_.failed = true;
            } else {
                line(t, "close", s.driver->close_hook());
            }
            if (s.caption) line(t, "caption", "(none)");
            s.caption.reset();
        }
        std::vector<std::string> faults;
        const std::vector<std::uint64_t> live = session_.engine().entity_ids();
        // Leftovers are collected and not reported one by one, so that the single "end" line names
        // them all.
        if (!live.empty()) {
            std::string ids;
            for (std::uint64_t id : live) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
            faults.push_back(std::to_string(live.size()) + " live entities (" + ids + ")");
        }
        // A finished audicle was ended by its system (the crab finishes the
        // sound of a grab that is over); only one still going is left behind.
        for (const auto &[id, state] : audicle_states())
            if (state != AudicleState::Cancelled && state != AudicleState::Finished)
                faults.push_back("audicle " + std::to_string(id) + " left " + std::string(state_name(state)));
        const BufferStats b = session_.engine().buffers();
        if (!b.clean())
            faults.push_back("response buffers not returned cleanly (" + std::to_string(b.handed_out) + " handed out, " +
                             std::to_string(b.freed) + " freed, " + std::to_string(b.outstanding) + " outstanding)");
        // Tells only about leftovers and is separate from failed: a play that stopped on an error
        // can still end clean.
        result_.clean = faults.empty();
        if (result_.clean) {
            line(t, "end", "clean: no live entities, every audicle cancelled or finished, every response buffer returned (" +
                               std::to_string(b.freed) + ")");
        } else {
            std::string text;
            for (const std::string &f : faults) text += (text.empty() ? "" : "; ") + f;
            line(t, "end", "NOT clean: " + text);
        }
    }

    Session &session_;
    const World &world_;
    const Scenario &sc_;
    const PlayOptions &opt_;
    const std::function<void(const TimelineLine &)> on_line_;
    ScenarioPlayer walker_;
    FrameTimes times_;
    Player player_;
    // Empty while the scenario drives the player. Nothing here clears it once set, so the last
    // control stays in force for the frames that follow.
    std::optional<PlayerControl> control_;
    std::optional<double> draw_aspect_;
    std::optional<PlayLoop::Scene> scene_;
    std::chrono::steady_clock::time_point wall0_;
    double t_ = 0;
    bool running_ = false, finished_ = false;
    std::vector<Pending> pending_;
    std::optional<std::size_t> traced_leg_;
    double traced_end_ = 0;
    // Set once, by the first frame inside the paced span.
    std::optional<std::pair<double, std::chrono::steady_clock::time_point>> paced_from_;
    double dt_ = 1.0 / 60;
    std::uint64_t frames_ = 0;
    std::string context_;
    std::vector<Served> systems_;
    std::vector<std::string> held_before_;
    std::map<std::uint64_t, Visual> visuals_;
    std::map<std::uint64_t, std::string> audicle_states_;  // the last state the timeline reported
    std::vector<std::vector<Image>> sheet_cells_;
    PlayResult result_;
};

bool Player::holds(std::string_view key) const { return std::find(held.begin(), held.end(), key) != held.end(); }
bool Player::pressed_now(std::string_view key) const {
    return std::find(pressed.begin(), pressed.end(), key) != pressed.end();
}
Vec3d Player::forward() const {
    // A unit vector with angles in radians: yaw 0 looks along -z, a quarter turn along +x, and a
    // positive pitch looks up.
    return {std::sin(yaw) * std::cos(pitch), std::sin(pitch), -std::cos(yaw) * std::cos(pitch)};
}

std::expected<JsonValue, std::string> call_hook(Session &session, const std::string &hook,
                                                const std::string &input_text) {
    Outcome o = session.call(hook, input_text);
    // Any status but 0 is an error, and the hook's name goes in front of its text.
    if (o.status != 0) return std::unexpected(hook + ": " + o.text);
    auto v = json::parse(o.text);
    if (!v) return std::unexpected(hook + ": result is not JSON: " + v.error());
    return std::move(*v);
}

JsonValue vector_value(Vec3d v) { return json::Array{JsonValue(v.x), JsonValue(v.y), JsonValue(v.z)}; }

std::string system_input(const std::string &context, const JsonValue &input) {
    // The context is spliced in as it is and must already be JSON; a null input gives
    // "input":null, which is what the close hooks are sent.
    return R"({"context":)" + context + R"(,"input":)" + json::to_string(input) + "}";
}

std::expected<Snapshot, std::string> read_instances_and_caption(const JsonValue &result) {
    Snapshot s;
    // A missing caption and a null one both mean none, but any other type than text is an error.
    // Missing instances likewise give an empty list.
    if (const JsonValue &c = result["caption"]; !c.is_null()) {
        const std::string *text = c.as_string();
        if (text == nullptr) return std::unexpected("snapshot caption is neither text nor null");
        s.caption = *text;
    }
    const JsonValue &list = result["instances"];
    if (list.is_null()) return s;
    const json::Array *items = list.as_array();
    if (items == nullptr) return std::unexpected("snapshot instances are not an array");
    for (std::size_t i = 0; i < items->size(); ++i) {
        const JsonValue &item = (*items)[i];
        auto id = item["entity"].as_u64();
        if (!id) return std::unexpected("snapshot instance " + std::to_string(i) + " has no entity id");
        auto origin = read_point(item["origin"]);
        if (!origin) return std::unexpected("snapshot instance " + std::to_string(i) + " origin: " + origin.error());
        // The whole item is kept beside its id and origin, so that a driver can read further
        // fields of its own.
        s.instances.push_back({*id, *origin, item});
    }
    return s;
}

std::expected<Snapshot, std::string> SystemDriver::read_snapshot(const JsonValue &result) {
    return read_instances_and_caption(result);
}
std::expected<std::vector<float>, std::string> SystemDriver::instance_vertices(DrawContext &, const Instance &,
                                                                               std::vector<float> visual) {
    // Unless a driver overrides it, an instance is drawn with the entity's mesh unchanged.
    return visual;
}
std::expected<std::vector<float>, std::string> SystemDriver::overlay(DrawContext &) { return std::vector<float>{}; }

std::string timeline_text(const TimelineLine &l) {
    char head[48];
    // The fixed widths line the texts up for kinds of up to eight letters, such as "teleport".
    std::snprintf(head, sizeof head, "%9.3f s  %-8s ", l.time, l.kind.c_str());
    return head + l.text;
}

PlayLoop::PlayLoop(Session &session, const Built &built, const Scenario &scenario, const PlayOptions &options,
                   std::function<void(const TimelineLine &)> on_line)
    : impl_(std::make_unique<Impl>(session, built, scenario, options, std::move(on_line))) {}
PlayLoop::~PlayLoop() = default;
std::expected<void, std::string> PlayLoop::start() { return impl_->start(); }
// Takes effect with the next step.
void PlayLoop::set_control(const PlayerControl &control) { impl_->control_ = control; }
bool PlayLoop::step() { return impl_->step(); }
double PlayLoop::time() const { return impl_->t_; }
const Player &PlayLoop::player() const { return impl_->player_; }
std::vector<PlayLoop::SystemState> PlayLoop::systems() const {
    std::vector<SystemState> out;
    // These are copies, so a later step does not change what the caller holds.
    for (const Served &s : impl_->systems_) out.push_back({s.driver->name(), s.last, s.caption});
    return out;
}
const FrameTimes &PlayLoop::frame_times() const { return impl_->times_; }
// Holds for one frame, so a caller that wants a scene each time asks before each step.
void PlayLoop::draw_next(double aspect) { impl_->draw_aspect_ = aspect; }
const std::optional<PlayLoop::Scene> &PlayLoop::scene() const { return impl_->scene_; }
PlayResult PlayLoop::finish() { return impl_->finish(); }

PlayResult play(Session &session, const Built &built, const Scenario &scenario, const PlayOptions &options,
                const std::function<void(const TimelineLine &)> &on_line) {
    PlayLoop loop(session, built, scenario, options, on_line);
    if (loop.start())
        while (loop.step()) {
        }
    // Called after a refused start as well, since the result brings back the error line and the
    // failed mark.
    return loop.finish();
}

}  // namespace standin
