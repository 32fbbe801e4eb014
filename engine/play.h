// The stand-in engine's play mode: a scenario's player walks through the
// built world while the engine drives the module's gameplay systems frame by
// frame, keeps their entities and audicles, writes a timeline of what
// happened and takes pictures.
//
// Each frame, at a fixed rate (60 Hz unless told otherwise, dt = 1/fps):
//   1. the player moves and turns as the scenario says;
//   2. every served system's step hook is sent, in the order of the driver
//      table (play_systems.cpp), as {"context": {"audicle": null, "origin":
//      theatre origin, "output": the save directory}, "input": <the driver's
//      step input>}; its result is read into a Snapshot;
//   3. the engine's records are watched: entities created and removed,
//      audicle state changes, engine calls it refused;
//   4. when a picture is due, the world is drawn with every system's entity
//      instances, which may go through the system's render hooks, and its
//      overlays (clip-space triangles from render hooks).
// Every timeline line is checked against the scenario's expectations as it
// is made. At the end (or when a step fails) every system's close hook is
// sent, and the end state is checked: no live entity, every audicle
// cancelled (or finished by its system), every response buffer returned;
// then the expectations still unmet are listed. Every hook call is timed
// (FrameTimes). PlayLoop runs all this a frame at a time; play() runs it
// to the end.
//
// How to add a system
// -------------------
// 1. Write engine/play_<system>.cpp with a class derived from SystemDriver:
//      - name(): the hook prefix without its dot ("MonasterySystem");
//      - step_hook(): the hook sent every frame (default name() + ".Step";
//        the incense system answers "MonasterySystem.Input");
//      - step_input(frame): the step's "input" member, composed from the
//        player (world position, facing, keys held and pressed) and dt;
//      - read_snapshot(result) (optional): the default reads "instances"
//        ([{"entity": id, "origin": [x, y, z] world, ...}]) and "caption"
//        (a string or null); add `states` (named values such as "stage",
//        reported in the timeline whenever they change), `teleport` and
//        `camera`;
//      - instance_vertices(draw, instance, visual) (optional): the vertices
//        drawn for one instance; default the entity's visual as created.
//        Posed or shaded creatures send their render hook here;
//      - shaded(instance) (optional): true when those vertices come lit from
//        a render hook, so the picture draws them as they are rather than
//        lighting them again; default false;
//      - overlay(draw) (optional): clip-space triangles drawn over the
//        picture, from hooks such as "MonasteryRenderSystem.Frame".
//    and a factory function `std::unique_ptr<SystemDriver> <system>_driver()`
//    (a fresh driver is made for every play). engine/play_npc.cpp is the
//    smallest example. A render hook is sent with call_hook(draw.session,
//    hook, text), a system-framed one with system_input(draw.context, input)
//    as its text; draw.view is the picture camera as the engine's view object.
// 2. Register it: declare the factory and add one line to the table in
//    engine/play_systems.cpp, in step order (NPC, monastery, laboratory,
//    crab). Sources in engine/ join the library at the next configure.
// 3. Give it a scenario in scenarios/ and, if its inputs need new keys, add
//    them to known_keys() in scenario.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame_times.h"
#include "json/value.h"
#include "raster.h"
#include "scenario.h"
#include "scene.h"
#include "session.h"
#include "world_build.h"

namespace standin {

// The player at one frame.
struct Player {
    Vec3d position;              // world: the eye, also what the systems get as "position"
    double yaw = 0, pitch = 0;   // radians, the view object's axes
    std::vector<std::string> held;     // keys held this frame
    std::vector<std::string> pressed;  // held now and not in the frame before

    bool holds(std::string_view key) const;
    bool pressed_now(std::string_view key) const;
    Vec3d forward() const;  // (sin yaw·cos pitch, sin pitch, −cos yaw·cos pitch)
};

// What a driver composes its step input from.
struct FrameState {
    double time = 0, dt = 0;  // seconds
    const Player &player;
    const World &world;  // theatre-local geometry; world.origin is the theatre origin
    const std::string &context;  // the "context" object of this play, as JSON text (its "output": the save directory)
};

// One entity instance of a snapshot.
struct Instance {
    std::uint64_t entity = 0;
    Vec3d origin;                    // world
    vandrels::json::JsonValue value;  // the whole instance as the system gave it
};

struct Snapshot {
    std::vector<Instance> instances;
    std::optional<std::string> caption;
    // Named state values (a mode, a stage, who is resting): the timeline
    // reports each change.
    std::vector<std::pair<std::string, std::string>> states;
    // A world position the player is moved to (a portal).
    std::optional<Vec3d> teleport;
    // A camera the system takes over the player's view with (a story shot):
    // pictures without a camera of their own are taken from it while it is set.
    struct Camera {
        Vec3d position;            // world
        double yaw = 0, pitch = 0;  // radians, the view object's axes
    };
    std::optional<Camera> camera;
};

// What a driver's render hooks get while a picture is drawn.
struct DrawContext {
    Session &session;
    const std::string &context;  // the "context" object of this play, as JSON text
    const World &world;
    const Player &player;
    vandrels::json::JsonValue view;  // the picture camera as the engine's view object (world position)
    double time = 0;
};

// Sends a hook and parses its JSON result; a failure is the module's text
// prefixed by the hook name.
std::expected<vandrels::json::JsonValue, std::string> call_hook(Session &session, const std::string &hook,
                                                                const std::string &input_text);
// [x, y, z], the JSON form of the module's vectors.
vandrels::json::JsonValue vector_value(Vec3d v);
// {"context": <context>, "input": <input>} as text.
std::string system_input(const std::string &context, const vandrels::json::JsonValue &input);

class SystemDriver {
public:
    virtual ~SystemDriver() = default;
    virtual std::string_view name() const = 0;
    virtual std::string step_hook() const { return std::string(name()) + ".Step"; }
    virtual std::string close_hook() const { return std::string(name()) + ".Close"; }
    virtual vandrels::json::JsonValue step_input(const FrameState &frame) = 0;
    virtual std::expected<Snapshot, std::string> read_snapshot(const vandrels::json::JsonValue &result);
    virtual std::expected<std::vector<float>, std::string> instance_vertices(DrawContext &draw,
                                                                            const Instance &instance,
                                                                            std::vector<float> visual);
    virtual bool shaded(const Instance &) const { return false; }
    virtual std::expected<std::vector<float>, std::string> overlay(DrawContext &draw);
};

// The default snapshot reading, for drivers that extend it.
std::expected<Snapshot, std::string> read_instances_and_caption(const vandrels::json::JsonValue &result);

struct DriverEntry {
    std::string_view name;
    std::unique_ptr<SystemDriver> (*make)();
};
// Every system the play serves, in step order.
const std::vector<DriverEntry> &system_drivers();

struct PlayOptions {
    std::filesystem::path out;  // pictures, timeline.txt, and the save directory save/
    double fps = 60;
    bool realtime = false;  // pace frames to the wall clock
    bool pictures = true;   // false: take none (the timeline is the same otherwise)
    bool trace = false;     // also print the leg schedule and the player's position every second
};

struct TimelineLine {
    double time = 0;
    std::string kind;  // key, caption, entity, audicle, state, teleport, picture, engine, error, close, end, expect, trace
    std::string text;
};
// "   12.350 s  caption  NPC | Nori: ..."
std::string timeline_text(const TimelineLine &line);

struct PlayResult {
    std::vector<TimelineLine> timeline;
    std::uint64_t frames = 0;
    bool failed = false;  // a module error stopped the play, or a picture could not be written
    bool clean = false;   // the end state check passed
    std::vector<std::string> unmet;  // each expectation missed and each "never" that happened, with what the timeline showed
    std::vector<std::filesystem::path> files;  // pictures and contact sheets written
    FrameTimes times;  // every hook call's time; not in the timeline, which stays the same from run to run
};

// A contact sheet: the cells (each w × h) in a grid of `columns`, each
// labelled with its time in seconds.
Image sheet_image(const std::vector<Image> &cells, const std::vector<double> &times, int columns, int w, int h);

// What a live player holds this frame (the browser's input): keys by the
// scenario's names ("W", "A", "S", "D", "talk", "interact") and the facing in
// radians on the view object's axes (yaw 0 looks along −z, as in scenarios).
struct PlayerControl {
    std::vector<std::string> held;
    double yaw = 0, pitch = 0;
};

// One play, frame by frame: play() below runs a whole scenario through it; a
// live viewer steps it with the player's input instead.
class PlayLoop {
public:
    // Session, world, scenario and options must outlive the loop.
    PlayLoop(Session &session, const Built &built, const Scenario &scenario, const PlayOptions &options,
             std::function<void(const TimelineLine &)> on_line = {});
    ~PlayLoop();
    PlayLoop(const PlayLoop &) = delete;
    PlayLoop &operator=(const PlayLoop &) = delete;

    // The save folder and the context; nothing is sent yet. A failure is
    // also in the timeline, and step() then plays nothing.
    std::expected<void, std::string> start();
    // Live play: from now on the scenario's path and keys are ignored, nor
    // does its duration end the play; the player walks (W/A/S/D at the
    // scenario's move speed, the eye riding the traced ground at the
    // scenario's eye height, 1.7 m without one) as `control` says, set
    // before each frame.
    void set_control(const PlayerControl &control);
    // One frame (dt = 1/fps), paced to the wall clock with options.realtime;
    // false once the play is over (end of the scenario, or a module error).
    bool step();
    double time() const;           // the last frame's time, seconds
    const Player &player() const;  // the player as of the last frame
    struct SystemState {
        std::string_view name;
        const Snapshot &last;
        std::optional<std::string> caption;
    };
    std::vector<SystemState> systems() const;  // each served system's last snapshot, in step order
    const FrameTimes &frame_times() const;
    // What a viewer draws of a frame: the camera (the player's eye, or a
    // system's story camera while one is set) and everything the pictures
    // draw besides the world, for that view at the given aspect.
    struct Scene {
        Vec3d eye;  // world
        double yaw = 0, pitch = 0;
        std::vector<std::uint64_t> entities;  // the entity of each of extras.meshes
        Extras extras;
    };
    // Asks for the next frame's scene: after that frame's steps, the loop
    // sends the render hooks for this view as it does for a picture (their
    // time counts in the frame), and scene() holds the result until the
    // next frame. A render hook's failure ends the play as a picture's does.
    void draw_next(double aspect);
    const std::optional<Scene> &scene() const;
    // Every system's close hook, the end-state check; the result holds the
    // whole timeline. Called once; step() plays nothing after it.
    PlayResult finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Runs the scenario on an open session whose world `built` holds. Every
// timeline line also goes to `on_line` as it happens.
PlayResult play(Session &session, const Built &built, const Scenario &scenario, const PlayOptions &options,
                const std::function<void(const TimelineLine &)> &on_line = {});

}  // namespace standin
