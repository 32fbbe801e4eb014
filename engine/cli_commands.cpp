// The commands of orvane-standin and the flags they take.
//
// How to add a command
// --------------------
// 1. Write the work as a function of the engine library (its own file in
//    engine/) that takes plain values and returns an exit status or an
//    std::expected; the command's run function below only unpacks Options,
//    calls it and prints.
// 2. Add its flags to FLAGS (a flag that already exists keeps its meaning:
//    just list it), each with the check of its value. A value the work
//    cannot take must be refused here, so that a wrong command line never
//    builds a world.
// 3. Add one entry to COMMANDS: name, one-line summary, help paragraph, the
//    flag names it takes (usage order), the required ones, its words after
//    the flags if any (operands, with their count), a check between flags
//    and of the files they name (or nullptr), and the run function.
// Usage lines, `help COMMAND`, `COMMAND --help`, and the refusals of unknown
// or misplaced flags all come from these two tables.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "call_command.h"
#include "cli.h"
#include "gltf_export.h"
#ifdef STANDIN_SERVE
#include "server/serve_command.h"
#endif
#include "incense_sheet.h"
#include "json/reader.h"
#include "play.h"
#include "png.h"
#include "raster.h"
#include "session.h"
#include "summary.h"
#include "terrain.h"
#include "views.h"
#include "world_build.h"

namespace standin::cli {

namespace {

namespace fs = std::filesystem;
namespace json = vandrels::json;
using Check = std::expected<void, std::string>;

// The systems refuse a step longer than this (their "bounded ... dt required").
constexpr double MAX_DT = 0.25;
// The shortest step is therefore 1 ms. The lower end of --fps follows from MAX_DT: 1 / 0.25 is 4.
constexpr double MAX_FPS = 1000;
// A picture's buffers cost about 64 bytes a pixel (colour and depth, 2 × 2
// samples): 8K UHD is about 2 GB.
constexpr int MAX_SIDE = 8192;
// That is 33,177,600 pixels, a tighter bound than two full sides: 8192x4050 comes to exactly this
// and passes, while 8192x4051 and 8192x8192 are refused.
constexpr long long MAX_PIXELS = 7680LL * 4320;

// The whole text must be one finite number. After a good read the stream has to be at its end, so
// "60fps" and "60 " give nullopt, as does an empty text, where the read itself fails.
std::optional<double> number(std::string_view s) {
    std::istringstream in{std::string(s)};
    double v;
    if (!(in >> v) || !in.eof() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Used for the lists of known names in refusals. The comma goes before each name but the first, so
// one name stands alone and an empty list gives an empty text.
std::string joined(const std::vector<std::string_view> &names) {
    std::string s;
    for (std::string_view n : names) s += (s.empty() ? "" : ", ") + std::string(n);
    return s;
}

// package_given is kept apart from the path because the default path is already filled in when the
// flags are read; without it check_render could not tell a named package from the default.
Check take_package(Options &o, std::string_view v) {
    o.package = fs::path(std::string(v));
    o.package_given = true;
    return {};
}

// Looking the name up here lets the run functions dereference terrain_by_name(o.terrain_name)
// without a test. terrain_given lets check_render replace the default by a build's own terrain,
// yet refuse a named terrain that disagrees with it.
Check take_terrain(Options &o, std::string_view v) {
    if (!terrain_by_name(v)) return std::unexpected("unknown terrain (known: " + joined(terrain_names()) + ")");
    o.terrain_name = v;
    o.terrain_given = true;
    return {};
}

// A number, and within [lo, hi] when `range` says what that is.
Check take_number(std::optional<double> &dst, std::string_view v, double lo = -HUGE_VAL, double hi = HUGE_VAL,
                  std::string_view range = {}) {
    // Both ends of the range are allowed, so --pitch takes -90 and 90. The default bounds are
    // infinite and number() lets through finite values only, so a caller without limits can leave
    // `range` empty. dst is written last and keeps its old value after a refusal.
    auto n = number(v);
    if (!n) return std::unexpected("not a number");
    if (*n < lo || *n > hi) return std::unexpected(std::string(range));
    dst = *n;
    return {};
}

Check take_path(std::optional<fs::path> &dst, std::string_view v) {
    // An empty argument, such as a quoted shell variable that is not set, would otherwise count as
    // a path that was given while naming nothing.
    if (v.empty()) return std::unexpected("an empty path");
    dst = fs::path(std::string(v));
    return {};
}

Check take_view(Options &o, std::string_view v) {
    const auto &names = view_names();
    if (std::find(names.begin(), names.end(), v) == names.end())
        return std::unexpected("unknown view (known: " + joined(names) + ")");
    // Added to the list and not put in place of an earlier one, since --view is repeatable.
    // run_render draws the views in this order.
    o.views.emplace_back(v);
    return {};
}

Check take_eye(Options &o, std::string_view v) {
    double c[3];
    std::size_t at = 0;
    for (int k = 0; k < 3; ++k) {
        std::size_t comma = v.find(',', at);
        // A comma must follow the first two parts and must not follow the third. So "1,2" is
        // refused at its second part and "1,2,3,4" at its third.
        if ((k < 2) != (comma != std::string_view::npos)) return std::unexpected("wants x,y,z");
        auto n = number(v.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
        if (!n) return std::unexpected("wants x,y,z");
        c[k] = *n;
        // After the third part comma is npos and the sum wraps to 0, but the loop ends there and
        // `at` is not read again.
        at = comma + 1;
    }
    o.eye = Vec3d{c[0], c[1], c[2]};
    return {};
}

Check take_size(Options &o, std::string_view v) {
    int w = 0, h = 0;
    char x = 0, rest = 0;
    const std::string s(v);
    // Exactly three conversions must succeed. "1280x720" gives three; "1280x" stops at two;
    // "1280x720p" fills `rest` as a fourth and is refused. %c does not skip blanks, so "1280 x720"
    // puts the blank in x and fails the second test.
    if (std::sscanf(s.c_str(), "%d%c%d%c", &w, &x, &h, &rest) != 3 || (x != 'x' && x != 'X'))
        return std::unexpected("wants WxH");
    // The sides are tested before the product, so the multiplication sees two numbers from 1 to
    // MAX_SIDE.
    if (w < 1 || h < 1 || w > MAX_SIDE || h > MAX_SIDE || static_cast<long long>(w) * h > MAX_PIXELS)
        return std::unexpected("each side 1 to " + std::to_string(MAX_SIDE) + " pixels, at most " +
                               count_text(MAX_PIXELS) + " pixels in all");
    o.width = w;
    o.height = h;
    return {};
}

Check take_fps(Options &o, std::string_view v) {
    char range[160];
    // Built from the constants, so the message follows them when they change; now it reads 4 to
    // 1000 frames and steps of at most 0.25 s.
    std::snprintf(range, sizeof range, "wants %g to %g frames a second (the systems take steps of at most %g s)",
                  1 / MAX_DT, MAX_FPS, MAX_DT);
    // take_number fills an optional, while Options::fps is a plain double with a default. The
    // value goes through this local and reaches Options after the range test.
    std::optional<double> fps;
    if (auto r = take_number(fps, v, 1 / MAX_DT, MAX_FPS, range); !r) return r;
    o.fps = *fps;
    return {};
}

// The switches ignore their value, which prepare passes empty. In each, the comma expression sets
// the field first and then yields an empty Check, which stands for success.
Check take_realtime(Options &o, std::string_view) { return o.realtime = true, Check{}; }
Check take_no_pictures(Options &o, std::string_view) { return o.pictures = false, Check{}; }
Check take_no_world(Options &o, std::string_view) { return o.no_world = true, Check{}; }
Check take_pretty(Options &o, std::string_view) { return o.pretty = true, Check{}; }
Check take_open(Options &o, std::string_view) { return o.open = true, Check{}; }
Check take_port(Options &o, std::string_view v) {
    // run_serve casts the value to unsigned short. This range and the whole-number test below make
    // that cast exact: 80.5 passes here and is refused there.
    if (auto r = take_number(o.port, v, 0, 65535, "wants a port from 0 to 65535"); !r) return r;
    if (*o.port != std::floor(*o.port)) return std::unexpected("wants a whole port number");
    return {};
}
Check take_trace(Options &o, std::string_view) { return o.trace = true, Check{}; }

// The fields after the help text are the take function, whether the flag may be repeated, and the
// function listing the known names. The last is kept as a function pointer and called when help is
// printed, so the table does not copy the names. The lambdas capture nothing, which is what lets
// them convert to the plain function pointer in Flag.
const std::vector<Flag> FLAGS{
    {"--package", "DIR", "the package directory (default: \"package\" beside this program)", take_package},
    {"--terrain", "NAME", "the planet's terrain (default flat)", take_terrain, false, terrain_names},
    {"--out", "PATH", "where results and pictures go: a folder (export: the file, default venue.glb)",
     [](Options &o, std::string_view v) { return take_path(o.out, v); }},
    {"--seed", "FILE", "the engine's scene seed (default: an empty seed)",
     [](Options &o, std::string_view v) { return take_path(o.seed, v); }},
    {"--outside", "H", "the height where the walkway meets the town (default: the ground at (0, -94) plus 0.3)",
     [](Options &o, std::string_view v) { return take_number(o.outside, v); }},
    {"--from", "DIR", "use the build an earlier 'build --out DIR' wrote, instead of building",
     [](Options &o, std::string_view v) { return take_path(o.from, v); }},
    {"--view", "NAME", "a named view (default: all of them)", take_view, true, view_names},
    {"--eye", "x,y,z", "a picture from this theatre-local eye position, as well as the views named", take_eye},
    {"--yaw", "DEG", "the eye's facing: 0 looks along -z (north is +z), 90 along +x (default 0)",
     [](Options &o, std::string_view v) { return take_number(o.yaw, v); }},
    {"--pitch", "DEG", "the eye's pitch, up from the horizontal, -90 to 90 (default 0)",
     [](Options &o, std::string_view v) { return take_number(o.pitch, v, -90, 90, "wants degrees from -90 to 90"); }},
    {"--fov", "DEG", "the eye's vertical field of view, 1 to 170 (default 60)",
     [](Options &o, std::string_view v) { return take_number(o.fov, v, 1, 170, "wants degrees from 1 to 170"); }},
    {"--size", "WxH", "the pictures' size in pixels (default 1280x720)", take_size},
    {"--scenario", "FILE", "the scenario to play (format: engine/scenario.h)",
     [](Options &o, std::string_view v) { return take_path(o.scenario_file, v); }},
    {"--fps", "N", "frames a second, 4 to 1000 (default 60); every step is 1/N s", take_fps},
    {"--realtime", "", "pace the frames to the wall clock", take_realtime},
    {"--no-pictures", "", "take no pictures (without --realtime the timeline is the same)", take_no_pictures},
    {"--trace", "", "print the leg schedule and the player's position every second", take_trace},
    {"--no-world", "", "send the hook without the start-up sequence before it", take_no_world},
    {"--pretty", "", "print the answer indented, two spaces a level", take_pretty},
    {"--port", "N", "the loopback port to serve on, 0 for any free one (default 8470)", take_port},
    {"--speed", "X", "simulated seconds per wall-clock second of a replay, 0.05 to 1000 (default 1)",
     [](Options &o, std::string_view v) { return take_number(o.speed, v, 0.05, 1000, "wants 0.05 to 1000"); }},
    {"--viewer", "DIR", "the page's folder, with its node_modules (default: this checkout's viewer/)",
     [](Options &o, std::string_view v) { return take_path(o.viewer, v); }},
    {"--open", "", "open the page in the desktop's browser", take_open},
};

// --- Checks of a whole command line.

// Made now, so that a folder that cannot be written is a wrong argument and
// not a failure after the build.
Check writable_dir(const fs::path &dir, std::string_view flag) {
    // The error_code overloads report a failure instead of throwing, so it can become a refusal.
    // Missing parent folders are made too, and a folder that is already there is no error.
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir, ec))
        return std::unexpected(std::string(flag) + " " + dir.string() + ": cannot make that folder");
    // That the folder exists does not show that files can be made in it, so one is made and taken
    // away again. The name is reserved for this: a file already called so in that folder would be
    // emptied and removed.
    const fs::path probe = dir / ".orvane-standin-probe";
    {
        // The block closes the stream before the file is removed, because Windows does not let an
        // open file of this kind be deleted.
        std::ofstream f(probe);
        if (!f) return std::unexpected(std::string(flag) + " " + dir.string() + ": cannot write there");
    }
    fs::remove(probe, ec);
    return {};
}

// What every command that builds a world reads first: the package, and the
// seed when one is named.
Check package_exists(const Options &o) {
    // With an error_code, a path that cannot be examined counts as no directory and does not
    // throw.
    std::error_code ec;
    if (!fs::is_directory(o.package, ec))
        return std::unexpected("no package directory " + o.package.string() + " (--package DIR names it)");
    // The file is opened to see that it can be read; its contents are not looked at here.
    if (o.seed && !std::ifstream(*o.seed))
        return std::unexpected("--seed " + o.seed->string() + ": cannot read that file");
    return {};
}

Check check_build(Options &o) {
    // Tested before the folder is made, so that a missing package does not leave a new, empty
    // output folder. Without --out, build writes nothing and no folder is needed.
    if (auto r = package_exists(o); !r) return r;
    if (o.out) return writable_dir(*o.out, "--out");
    return {};
}

Check check_render(Options &o) {
    // The angles and the field of view go into the "eye" camera alone in run_render, so without
    // --eye they would have no effect. The loop stops at the first one given, in the order yaw,
    // pitch, fov.
    if (!o.eye)
        for (auto [flag, given] : {std::pair{"--yaw", o.yaw.has_value()}, std::pair{"--pitch", o.pitch.has_value()},
                                   std::pair{"--fov", o.fov.has_value()}})
            if (given) return std::unexpected(std::string(flag) + " needs --eye (the named views face their own way)");
    // With --from the module builds nothing, so the inputs of a build are refused rather than
    // silently ignored. The package is not looked for on this path either, since make_world opens
    // no session for it.
    if (o.from) {
        for (auto [flag, given] : {std::pair{"--package", o.package_given}, std::pair{"--seed", o.seed.has_value()},
                                   std::pair{"--outside", o.outside.has_value()}})
            if (given)
                return std::unexpected(std::string(flag) + " has no meaning with --from (the build in " +
                                       o.from->string() + " is made)");
        // Just the terrain name is needed at this point; make_world loads the build itself later.
        auto text = read_file(*o.from / "build.json");
        if (!text) return std::unexpected("--from " + o.from->string() + ": no build there (" + text.error() + ")");
        auto info = json::parse(*text);
        // Null when the text does not parse or "terrain" is not a string. The text belongs to
        // `info`, which ends with this block, so the name is copied into Options below.
        const std::string *t = info ? (*info)["terrain"].as_string() : nullptr;
        if (!t) return std::unexpected("--from " + o.from->string() + ": build.json names no terrain");
        // Without --terrain the build's own terrain is taken. With it the two names must agree,
        // because the default "flat" and a "flat" that was asked for look the same in
        // terrain_name.
        if (o.terrain_given && *t != o.terrain_name)
            return std::unexpected("--terrain " + o.terrain_name + " disagrees with the build in " + o.from->string() +
                                   ", made on " + *t);
        // This name comes from a file and has not been through take_terrain, so it needs the same
        // lookup before make_world dereferences the result.
        if (!terrain_by_name(*t)) return std::unexpected("--from " + o.from->string() + ": unknown terrain " + *t);
        o.terrain_name = *t;
    } else if (auto r = package_exists(o); !r)
        return r;
    // Kept last because it may create folders: what the checks above refuse leaves nothing behind.
    // The "." is the same default that run_render uses, and the two must stay alike or the wrong
    // folder is tested.
    return writable_dir(o.out.value_or("."), "--out");
}

Check check_play(Options &o) {
    if (auto r = package_exists(o); !r) return r;
    // scenario_file can be dereferenced without a test, because --scenario is in the command's
    // required list and prepare looks at that list before it calls this check.
    auto sc = read_scenario_file(o.scenario_file->string());
    if (!sc) return std::unexpected(sc.error());
    // The scenario is read once. run_play works from this copy and uses scenario_file just for the
    // name in its heading.
    o.scenario = std::move(*sc);
    return writable_dir(o.out.value_or("play"), "--out");
}

Check check_incense(Options &o) {
    if (auto r = package_exists(o); !r) return r;
    return writable_dir(o.out.value_or("."), "--out");
}

// The input file is read here, so that one that cannot be read is a wrong
// command line; standard input ("-") is read when the command runs.
Check check_call(Options &o) {
    if (auto r = package_exists(o); !r) return r;
    // operands[0] is the hook, which min_operands of 1 makes certain. Without a second word the
    // input stays at its default, "null".
    if (o.operands.size() < 2 || o.operands[1] == "-") return {};
    auto text = read_call_input(fs::u8path(o.operands[1]));
    if (!text) return std::unexpected(text.error());
    o.input = std::move(*text);
    return {};
}

#ifdef STANDIN_SERVE
Check check_serve(Options &o) {
    if (auto r = package_exists(o); !r) return r;
    // Unlike in play, the scenario is optional here, so the path has to be tested before it is
    // used.
    if (o.scenario_file) {
        auto sc = read_scenario_file(o.scenario_file->string());
        if (!sc) return std::unexpected(sc.error());
        o.scenario = std::move(*sc);
    }
    // Comes before the output folder is made, for the same reason as the package test.
    if (auto r = check_viewer(o.viewer.value_or(default_viewer())); !r) return r;
    return writable_dir(o.out.value_or("serve"), "--out");
}
#endif

// --- The work.

void fail(const Streams &io, const std::string &text) {
    // PROGRAM is a string_view, which does not promise the ending zero that %s needs, so it is
    // copied into a std::string first.
    std::fprintf(io.err, "%s: %s\n", std::string(PROGRAM).c_str(), text.c_str());
}

void summary(const Streams &io, const Options &o, const Built &b, double seconds) {
    // Dereferenced before have_world is looked at, so a Built must carry a World object even when
    // the module built no world.
    const World &w = *b.world;
    auto line = [&](const char *label, const std::string &text) {
        std::fprintf(io.out, "  %-20s %s\n", label, text.c_str());
    };
    std::fprintf(io.out, "Vandrels world, %s %s, terrain %s\n", o.from ? "build" : "package",
                 (o.from ? *o.from : o.package).string().c_str(), o.terrain_name.c_str());
    line("theatre origin", vec_text(w.origin));
    // One buffer serves several lines. Each text is copied or printed before the next snprintf
    // overwrites it, and new lines have to keep to that.
    char buf[256];
    std::snprintf(buf, sizeof buf, "%.3f", b.outside);
    line("outside height", buf);
    line("venue from", b.have_world ? b.world_source : std::string("nothing (no world)"));
    for (const SummaryLine &l : world_summary(w, b.have_world)) line(l.label.c_str(), l.text);
    // make_world calls this for render, play and incense as well; the landmark lines are wanted
    // for build alone.
    if (o.command == "build")
        for (const SummaryLine &l : landmark_lines(w)) line(l.label.c_str(), l.text);
    // One line for each logged hook: its time, then the host calls by method with their counts,
    // then the note. A hook with neither calls nor a note gives just the time, such as "0.120 s".
    for (const HookLog &h : b.log) {
        std::string calls;
        for (const auto &[method, n] : h.host_calls) calls += (calls.empty() ? "" : ", ") + method + " " + count_text(n);
        std::snprintf(buf, sizeof buf, "%.3f s", h.seconds);
        std::string text = std::string(buf) + (calls.empty() ? "" : "; host calls: " + calls);
        if (!h.note.empty()) text += "; " + h.note;
        std::fprintf(io.out, "  %-20s %s\n", h.hook.c_str(), text.c_str());
    }
    std::snprintf(buf, sizeof buf, "%.3f s", seconds);
    line("time taken", buf);
}

// The world, built (or read back with --from) and summed up. An empty
// optional when that failed; `status` then holds the exit status.
struct Ready {
    // Stays empty with --from, where no module is opened. run_play and run_incense dereference it
    // without a test, which holds because their commands do not take --from; adding that flag to
    // them would break this.
    std::optional<Session> session;
    Built built;
};
std::optional<Ready> make_world(const Options &o, const Streams &io, int &status) {
    // Starts as failure, so the early returns need not set it. It becomes 0 once a Built is there
    // and goes back to 1 if that Built carries errors. A caller can therefore get a Ready together
    // with status 1 and must decide whether to go on.
    status = 1;
    auto t0 = std::chrono::steady_clock::now();
    Ready r;
    // An error to start with, replaced by whichever branch runs below.
    std::expected<Built, std::string> built = std::unexpected(std::string());
    Terrain terrain = *terrain_by_name(o.terrain_name);
    if (o.from) {
        // A local copy, as `o` is const here: whatever load_build does with the name, Options
        // keeps the one that the checks settled on.
        std::string name = o.terrain_name;
        built = load_build(*o.from, name, true);
    } else {
        auto s = Session::open(o.package, terrain);
        if (!s) {
            fail(io, s.error());
            return std::nullopt;
        }
        // Moved into Ready before the build, so that the session outlives this function and play
        // and incense can go on sending hooks to the same module.
        r.session.emplace(std::move(*s));
        built = build_world(*r.session, BuildRequest{o.terrain_name, terrain, o.outside, o.seed});
    }
    if (!built) {
        fail(io, built.error());
        return std::nullopt;
    }
    r.built = std::move(*built);
    // The time runs from before the package is opened to the end of the build or load; pictures
    // and play are not in it.
    summary(io, o, r.built, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    status = 0;
    // These errors come with a Built, unlike the failure above, so the summary has already gone to
    // the output stream when they are printed to the error stream.
    for (const std::string &e : r.built.errors) {
        std::fprintf(io.err, "%s: %s\n", std::string(PROGRAM).c_str(), e.c_str());
        status = 1;
    }
    return r;
}

int run_build(Options &o, const Streams &io) {
    int status;
    auto w = make_world(o, io, status);
    // The message has been printed by make_world, so the status is all there is left to return.
    if (!w) return status;
    // Runs for a build with errors too: what was built is saved, and status 1 is still returned at
    // the end.
    if (o.out)
        if (auto r = save_build(*o.out, w->built, o.terrain_name); !r) {
            fail(io, r.error());
            return 1;
        }
    return status;
}

int run_render(Options &o, const Streams &io) {
    int status;
    auto w = make_world(o, io, status);
    if (!w) return status;
    const World &world = *w->built.world;
    const fs::path dir = o.out.value_or(".");
    std::vector<Shot> shots;
    // The eye's picture comes before the named views. An angle not given is 0 and the field of
    // view 60, as the flag table's help says, so the two places must change together.
    if (o.eye) shots.push_back({"eye", eye_camera(*o.eye, o.yaw.value_or(0), o.pitch.value_or(0), o.fov.value_or(60))});
    std::vector<std::string> names = o.views;
    // The full list is drawn when neither --view nor --eye was given. --eye alone draws eye.png
    // and nothing else, and --eye with --view map draws both.
    if (names.empty() && !o.eye)
        for (std::string_view n : view_names()) names.emplace_back(n);
    for (const std::string &n : names) {
        auto v = view(world, n);
        if (!v) {  // the names were checked; this is a view list out of step with view()
            fail(io, v.error());
            status = 1;
            continue;
        }
        if (!v->note.empty()) std::fprintf(io.out, "  view %-14s skipped: %s\n", n.c_str(), v->note.c_str());
        // One view may give several shots, as horizon does with its three pictures; each becomes a
        // file named after the shot, not after the view.
        for (Shot &s : v->shots) shots.push_back(std::move(s));
    }
    RenderOptions ro;
    ro.width = o.width;
    ro.height = o.height;
    for (const Shot &s : shots) {
        // Taken anew for each shot, so the time printed covers drawing and writing that one
        // picture.
        auto t0 = std::chrono::steady_clock::now();
        RenderStats st;
        Image img = render(world, s.camera, ro, &st);
        // Drawn onto the finished image, before it is written, and just for the view from above.
        if (s.camera.kind == Camera::Kind::TopDown) draw_map_key(img, s.camera);
        const fs::path file = dir / (s.name + ".png");
        // A picture that cannot be written does not stop the rest; the status remembers it until
        // the end.
        if (auto r = write_png(file.string(), img); !r) {
            fail(io, r.error());
            status = 1;
            continue;
        }
        double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::fprintf(io.out, "  view %-14s %s (%s triangles drawn, %.2f s)\n", s.name.c_str(), file.string().c_str(),
                     count_text(st.triangles_drawn).c_str(), dt);
    }
    return status;
}

int run_play(Options &o, const Streams &io) {
    int status;
    auto w = make_world(o, io, status);
    // The second test stops a play after build errors, where w is set but status is 1. run_render
    // goes on in that case and draws what there is.
    if (!w || status != 0) return status;
    PlayOptions po;
    po.out = o.out.value_or("play");
    po.fps = o.fps;
    po.realtime = o.realtime;
    po.pictures = o.pictures;
    po.trace = o.trace;
    std::string pacing = o.realtime ? ", paced to the wall clock" : "";
    // --realtime covers the whole play, so the scenario's own span is mentioned when that flag is
    // absent. The end is cut to the duration: a span of 5 to 99 s in a scenario of 30 s prints as
    // 5.00 to 30.00.
    if (!o.realtime && o.scenario->realtime) {
        char span[96];
        std::snprintf(span, sizeof span, ", paced to the wall clock from %.2f to %.2f s as the scenario asks",
                      o.scenario->realtime->first, std::min(o.scenario->realtime->second, o.scenario->duration));
        pacing = span;
    }
    std::fprintf(io.out, "Play of %s at %g frames a second%s\n", o.scenario_file->string().c_str(), o.fps,
                 pacing.c_str());
    std::string text;
    // Lines are printed and flushed as they come, so that a long or paced play can be followed
    // while it runs. The same text is gathered for timeline.txt, which is written after play
    // returns.
    PlayResult r = play(*w->session, w->built, *o.scenario, po, [&](const TimelineLine &l) {
        std::string line = timeline_text(l);
        std::fprintf(io.out, "%s\n", line.c_str());
        std::fflush(io.out);
        text += line + "\n";
    });
    if (auto wr = write_file(po.out / "timeline.txt", text); !wr) {
        fail(io, wr.error());
        return 1;
    }
    std::fprintf(io.out, "  %s frames; timeline in %s\n", count_text(r.frames).c_str(),
                 (po.out / "timeline.txt").string().c_str());
    for (const fs::path &f : r.files) std::fprintf(io.out, "  picture %s\n", f.string().c_str());
    std::fputs(r.times.table().c_str(), io.out);
    // Looked at last, so that the timeline, the pictures and the times are also reported for a
    // play that failed. Anything left in r.unmet gives status 1 just as a failure does.
    return r.failed || !r.clean || !r.unmet.empty() ? 1 : 0;
}

int run_incense(Options &o, const Streams &io) {
    int status;
    auto w = make_world(o, io, status);
    if (!w || status != 0) return status;
    auto sheet = incense_sheet(*w->session, *w->built.world, IncenseSheet{});
    const fs::path file = o.out.value_or(".") / "incense_sheet.png";
    // An error from drawing the sheet is turned into the type that write_png returns, so one test
    // below reports both kinds.
    auto written = sheet ? write_png(file.string(), *sheet) : Check(std::unexpected(sheet.error()));
    if (!written) {
        fail(io, written.error());
        return 1;
    }
    std::fprintf(io.out, "  picture %s\n", file.string().c_str());
    return 0;
}

int run_call_command(Options &o, const Streams &io) {
    // Read now and not in check_call, so that a refused command line does not wait for input. A
    // failure returns 2, the status that an unreadable input file gets from the check.
    if (o.operands.size() == 2 && o.operands[1] == "-") {
        auto text = read_call_input(io.in);
        if (!text) {
            fail(io, text.error());
            return 2;
        }
        o.input = std::move(*text);
    }
    const Terrain terrain = *terrain_by_name(o.terrain_name);
    auto session = Session::open(o.package, terrain);
    if (!session) {
        fail(io, session.error());
        return 1;
    }
    CallRequest request;
    request.hook = o.operands[0];
    request.input = o.input;
    request.world = !o.no_world;
    // Filled in even with --no-world; request.world is what says whether the start-up sequence may
    // run.
    request.build = BuildRequest{o.terrain_name, terrain, o.outside, o.seed};
    const CallAnswer a = answer_call(*session, request, o.pretty);
    std::fputs(a.out.c_str(), io.out);
    std::fputs(a.err.c_str(), io.err);
    return a.status;
}

// The export's own faults (a file that cannot be written, a --from folder
// without a build, a build that fails) are work that failed, status 1, with
// one message and no file left behind; they are found before anything is
// built, all but the build's own.
int run_export(Options &o, const Streams &io) {
    const fs::path file = o.out.value_or("venue.glb");
    // Comes before the module is opened, so a bad target costs no build. fail returns nothing; the
    // comma expression prints first and then supplies the exit status 1.
    if (auto ok = check_export_target(file); !ok) return fail(io, ok.error()), 1;
    const Terrain terrain = *terrain_by_name(o.terrain_name);
    const auto t0 = std::chrono::steady_clock::now();
    // Opened with --from as well, unlike in make_world, because gather_creatures and
    // module_version below put their questions to the module itself.
    auto session = Session::open(o.package, terrain);
    if (!session) return fail(io, session.error()), 1;
    std::expected<Built, std::string> built = std::unexpected(std::string());
    if (o.from) {
        built = load_build(*o.from, o.terrain_name, o.terrain_given);
        if (!built) return fail(io, "no build in " + o.from->string() + " (" + built.error() + ")"), 1;
    } else {
        built = build_world(*session, BuildRequest{o.terrain_name, terrain, o.outside, o.seed});
        if (!built) return fail(io, built.error()), 1;
    }
    // Stops at errors that build and render would report and carry on from, and joins them into
    // one message, one to a line. The file is not written until export_gltf further down.
    if (!built->errors.empty()) {
        std::string why = "the build failed, nothing exported";
        for (const std::string &e : built->errors) why += "\n  " + e;
        return fail(io, why), 1;
    }
    // A Built may hold no errors and still no world, so this needs its own test before the world
    // is dereferenced.
    if (!built->have_world)
        return fail(io, o.from ? "no build in " + o.from->string() + " (no world.json)"
                               : std::string("the module built no world, nothing exported")),
               1;
    // Ends the time counted as building or reading; gathering the creatures and asking for the
    // version count as export.
    const auto t1 = std::chrono::steady_clock::now();
    auto creatures = gather_creatures(*session, o.package, *built->world);
    if (!creatures) return fail(io, creatures.error()), 1;
    auto version = module_version(*session);
    if (!version) return fail(io, version.error()), 1;
    auto stats = export_gltf(file, *built->world, *creatures, ExportInfo{o.terrain_name, *version});
    if (!stats) return fail(io, stats.error()), 1;
    const auto t2 = std::chrono::steady_clock::now();
    auto seconds = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
    std::fprintf(io.out, "Vandrels %s, terrain %s, exported to %s\n", version->c_str(), o.terrain_name.c_str(),
                 file.string().c_str());
    std::fprintf(io.out, "  %-20s %s bytes\n", "file size", count_text(stats->bytes).c_str());
    std::fprintf(io.out, "  %-20s %s triangles, %s vertices\n", "meshes", count_text(stats->triangles).c_str(),
                 count_text(stats->vertices).c_str());
    std::fprintf(io.out, "  %-20s %s nodes, %s materials\n", "scene", count_text(stats->nodes).c_str(),
                 count_text(stats->materials).c_str());
    std::fprintf(io.out, "  %-20s %.3f s %s, %.3f s export\n", "time taken", seconds(t0, t1),
                 o.from ? "reading the build" : "building", seconds(t1, t2));
    return 0;
}

#ifdef STANDIN_SERVE
int run_serve(Options &o, const Streams &) {
    ServeRequest r;
    r.package = o.package;
    r.terrain_name = o.terrain_name;
    // Moved, not copied, as Options is not used for the scenario after this. With none given it
    // stays empty.
    r.scenario = std::move(o.scenario);
    // The file name without folder and ending: "plays/tour.json" gives "tour".
    if (o.scenario_file) r.scenario_name = o.scenario_file->stem().string();
    // Exact, since take_port let through whole numbers from 0 to 65535. 0 is passed on as it is
    // and asks for a free port.
    r.options.port = static_cast<unsigned short>(o.port.value_or(8470));
    r.options.speed = o.speed.value_or(1);
    r.options.viewer = o.viewer.value_or(default_viewer());
    r.options.out = o.out.value_or("serve");
    r.options.open = o.open;
    return serve_command(r);
}
#endif

// The flags of every command that builds a world, then its own.
std::vector<std::string_view> building(std::initializer_list<std::string_view> own) {
    // The order is what the usage line shows, with the command's own flags after these. export,
    // serve and call write out their lists instead, because they order these flags otherwise or
    // leave some out.
    std::vector<std::string_view> f{"--package", "--terrain", "--out", "--seed", "--outside"};
    f.insert(f.end(), own.begin(), own.end());
    return f;
}

// The order here is the order in the program's help. Entries are filled by position, so the two
// numbers before the check are the least and the greatest count of words after the flags. An entry
// whose run function dereferences an optional flag must list that flag as required, as play does,
// and a nullptr check means there is nothing to test beyond the single flags.
const std::vector<Command> COMMANDS{
    {"build", "build the venue through the module and sum it up",
     "Creates a module from the package and sends \"Mod.Activate\", \"Vandrels.CaveProfile\",\n"
     "\"Vandrels.BuildWorld\" and \"Vandrels.BuildCities\", as the engine does at start-up, then\n"
     "prints what it got: triangles against the budget, solids, ramps, collision, clearings,\n"
     "the park, the sites, the cities, host calls and times. With --out it writes world.json,\n"
     "cities.json, caves.json and build.json there, for 'render --from'; without, nothing.\n"
     "A module error is printed as it is and makes the exit status 1.",
     building({}),
     {},
     {},
     0,
     0,
     check_build,
     run_build},
    {"render", "draw the venue from named views or an eye position",
     "Builds the world as build does (or reads an earlier build with --from) and draws it with\n"
     "the software rasterizer into PNG files under --out (default: the current folder), one per\n"
     "view: map (from above, with axes and a scale), walkway, street, waterpark, laboratory, zoo,\n"
     "monastery and horizon (three pictures: east, west and south), or only those --view names.\n"
     "--eye adds a picture eye.png from that position, facing --yaw and --pitch the way a\n"
     "scenario's player does (yaw 0 looks along -z). render writes no build files: to keep a\n"
     "build, run 'build --out DIR' and then 'render --from DIR'.",
     building({"--from", "--view", "--eye", "--yaw", "--pitch", "--fov", "--size"}),
     {},
     {},
     0,
     0,
     check_render,
     run_render},
    {"play", "play a scenario: a scripted player walks while the systems run",
     "Builds the world as build does, then runs the scenario frame by frame on the same module\n"
     "object, the engine driving every gameplay system (engine/play.h). It prints the timeline,\n"
     "writes it to timeline.txt under --out (default: play/) with the scenario's pictures, and\n"
     "exits 1 when a module error stopped the play or the end state is not clean. Scenarios of\n"
     "the incense ritual need --realtime: that ritual runs on the module's own clock.",
     building({"--scenario", "--fps", "--realtime", "--no-pictures", "--trace"}),
     {"--scenario"},
     {},
     0,
     0,
     check_play,
     run_play},
    {"incense", "draw the incense stick over a whole burn",
     "Builds the world and writes incense_sheet.png under --out (default: the current folder):\n"
     "\"Vandrels.IncenseGeometry\" at 0, 300, 900, 1500, 1800 and 1803 s after the stick was lit,\n"
     "over the altar.",
     building({}),
     {},
     {},
     0,
     0,
     check_incense,
     run_incense},
    {"export", "write the built venue and its creatures as one glTF 2.0 file",
     "Builds the world as build does (or reads an earlier 'build --out DIR' with --from), asks\n"
     "the module for its creatures, and writes the venue as one binary glTF 2.0 file (GLB; default\n"
     "venue.glb): metres, Y up, theatre-local, nodes and materials as docs/gltf.md names them.\n"
     "An --out that cannot be written, a --from folder without a build, or a build that fails\n"
     "ends with one message and exit status 1, and leaves no file behind.",
     {"--package", "--terrain", "--seed", "--outside", "--from", "--out"},
     {},
     {},
     0,
     0,
     [](Options &o) { return package_exists(o); },
     run_export},
#ifdef STANDIN_SERVE
    {"serve", "play the venue in a browser, live, with the module doing every frame",
     "Builds the world once, then serves the venue on 127.0.0.1 only (default port 8470; --port 0\n"
     "picks a free one) and prints the URL. The page draws the exported venue and every entity\n"
     "as play does, with the same systems stepped at 60 Hz of simulated time; the player is\n"
     "driven from the page (W/A/S/D, mouse look, T talk, F interact), or by --scenario as a\n"
     "replay the page watches (--speed runs it faster). One player at a time; a closed tab ends\n"
     "the play as Ctrl-C does and the server waits for the next. Ctrl-C or SIGTERM closes every\n"
     "system and prints the end-state line. Saves go under --out (default: serve/).",
     {"--package", "--terrain", "--port", "--scenario", "--speed", "--out", "--viewer", "--open"},
     {},
     {},
     0,
     0,
     check_serve,
     run_serve},
#endif
    {"call", "send one hook to the module and print its answer",
     "Sends HOOK to the package's module with the stand-in engine behind it and prints the\n"
     "answer (indented with --pretty), or the module's error text on standard error with exit\n"
     "status 1. The input is INPUT-FILE (a regular file of at most 128 MiB), standard input for\n"
     "'-', or null without either. When the hook reads the module's world (the four systems,\n"
     "\"MonasteryRenderSystem.Frame\", \"Vandrels.PortalView\") the start-up sequence is sent\n"
     "first, as build sends it, unless --no-world. docs/hooks.md describes every hook's input.",
     {"--package", "--terrain", "--seed", "--outside", "--no-world", "--pretty"},
     {},
     "HOOK [INPUT-FILE | -]",
     1,
     2,
     check_call,
     run_call_command},
};

}  // namespace

// The way cli.cpp reaches the two tables. They are returned by reference and do not change after
// start-up, so pointers and views into them stay valid while the program runs. Being built during
// start-up, they must not be asked for by the initializer of a global in another source file.
const std::vector<Flag> &flags() { return FLAGS; }
const std::vector<Command> &commands() { return COMMANDS; }

}  // namespace standin::cli
