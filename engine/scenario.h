// A scenario: what a player does during a play (orvane-standin play), read
// from a JSON file, and what must happen meanwhile. Scenarios live in
// scenarios/ in the repository.
//
//   {
//     "name": "laboratory",     optional: a short name, and "about": what it plays,
//     "about": "...",           for a reader of the file; neither changes the play
//     "follows": "laboratory",  optional: a return visit, played after that scenario
//                               into the same output folder (its saves)
//     "frame": "laboratory",    positions below (the default "theatre"): "world",
//                               "theatre" (metres from the theatre origin), "park"
//                               (from the waterpark's offset: the park's own asset
//                               coordinates), or a site's floor point as this
//                               world's build placed it on the terrain played:
//                               "laboratory", "zoo", "monastery" (the compound's
//                               base), "cave" (the realm's cave entrance: the
//                               bottom of the mouth of the tunnels down to the
//                               realm shaft); so heights are over the site's own
//                               floor and one file plays on any terrain
//     "realtime": {"from": 51.5, "to": 55.5},
//                               optional: seconds the play must keep to the wall
//                               clock (the module reads its own clock there);
//                               true: all of it. Played without --realtime, only
//                               these frames wait for the wall clock
//     "eye_height": 1.7,        optional: the eye rides this high over the first
//                               surface below half a metre over the path (traced
//                               every frame), so the path's heights need only be
//                               about right
//     "walk_speed": 1.4,        m/s of path legs that give neither speed nor time
//     "move_speed": 1.4,        m/s of the W/A/S/D keys
//     "duration": 120,          seconds; default: one second after the last thing
//                               the scenario mentions
//     "path": [                 waypoints; the first is where the player stands at 0 s
//       {"position": [0, 1.7, -23], "yaw": 180, "pitch": 0},
//       {"position": [0, 1.7, -8], "speed": 1.4},         walk there at 1.4 m/s
//       {"frame": "zoo", "position": [4, 1.7, 8], "time": 63},
//                                                         arrive at 63 s; this
//                                                         waypoint in the zoo frame
//       {"wait": 5, "yaw": 40, "pitch": -19},             stand, turning meanwhile
//       {"until": 80, "look_at": [-3, 0.8, 3]}            stand until 80 s
//     ],
//     "view": [                 facing changes at given times
//       {"time": 66, "yaw": 40, "pitch": -19, "turn": 0.5},
//       {"time": 70, "frame": "zoo", "look_at": [-6, 0.25, 4]},
//       {"time": 75, "walking": true}
//     ],
//     "keys": [                 keys held: "talk", "interact", "W", "A", "S", "D"
//       {"key": "talk", "from": 68.0, "to": 68.3},
//       {"key": "talk", "at": 69.2}                       a tap: held for 0.25 s
//     ],
//     "pictures": [             taken after the steps of the frame nearest the time
//       {"time": 69, "file": "nori.png", "size": [960, 540],
//        "camera": {"frame": "zoo", "position": [0, 6, 10], "look_at": [0, 0, -10]}}
//     ],
//     "contact_sheets": [       one PNG of small frames in a grid, in time order
//       {"file": "sheet.png", "columns": 4, "times": [5, 10, 20], "size": [320, 180]}
//     ],
//     "expect": [               what must happen, each between "after" (default 0)
//                               and "by" (default: the end) seconds
//       {"caption": "Welcome to the Vandrel", "by": 12},  a caption holding the text
//       {"caption": "(none)", "exact": true, "after": 93}, or being exactly it
//       {"state": "LaboratorySystem stage", "is": "Zoo", "by": 44},
//                                                         a system's named value
//       {"event": "teleport", "text": "-154.50", "after": 60, "by": 63}
//                                                         a timeline line of that kind
//                                                         (key, caption, entity, audicle,
//                                                         state, teleport, picture,
//                                                         engine, error, close) holding
//                                                         the text, if one is given
//     ],
//     "never": [                what must not happen, in the same forms
//       {"event": "engine"}, {"event": "error"}, {"caption": "Welcome", "after": 50}
//     ]
//   }
//
// Angles are degrees on the view object's axes: yaw 0 looks along −z, 90
// along +x; pitch is up from the horizontal. A facing is "yaw" and/or
// "pitch" (the other kept), or "look_at" a point (followed every frame), or
// "walking" (face where the path goes, level). A waypoint's facing is
// turned to over the first second of its leg (or the whole leg, if shorter);
// a waypoint without one faces the walking direction.
// Of the path and the view list, whichever changed the facing last holds.
// The player walks from wherever it is when a leg begins (key moves and
// teleports carry over), and a walk given a speed is timed from there; a
// teleport during a walk (a yarn portal) lets it go on from the exit towards
// its target at its speed, and every later leg starts when the one before
// really ended. Only "time" and "until" are fixed times. W/A/S/D move the
// player on the level only while no leg is running. A "camera" is
// "position" with a facing; without one a picture shows the player's view.
// A waypoint, view change or camera may name its own "frame" (its position
// and look_at are in it); others are in the scenario's frame. The eye is the
// player's position.
//
// The play checks every expectation against the timeline as it is made; a
// missed one is listed at once and again at the end, with what the timeline
// showed instead, and the play command then exits 1.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scene.h"

namespace standin {

// Where positions are measured from. The site frames follow the world build
// on the terrain played: each is the site's floor point, so a height is over
// that site's own floor.
enum class Frame { World, Theatre, Park, Laboratory, Zoo, Monastery, Cave };

// "world", "theatre", ...; and back (none for an unknown name).
std::string_view frame_name(Frame frame);
std::optional<Frame> frame_by_name(std::string_view name);
// Every frame, in the order above.
const std::vector<Frame> &all_frames();

// A position and the frame it is given in.
struct Place {
    Vec3d at;
    Frame frame = Frame::Theatre;
};

// A facing target: a direction, a point to look at, or the way the path goes.
struct Facing {
    enum class Kind { None, Angles, LookAt, Walking };
    Kind kind = Kind::None;
    std::optional<double> yaw, pitch;  // radians, Angles only
    Place point;                       // LookAt
};

// A leg's times as read are a plan: a moving leg without a "time" is timed
// from where the player really is when it begins (or is teleported), at its
// speed; `start` and `end` then only hold the plan for a straight walk.
struct Leg {
    double start = 0, end = 0;    // seconds, as planned
    std::optional<Place> target;  // none: stand still
    std::optional<double> speed;  // m/s of a moving leg without "time"
    std::optional<double> arrive;  // "time": the arrival time of a moving leg
    std::optional<double> wait;    // "wait": seconds; else "until" is `end`
    Facing facing;                 // reached by the leg's end
};

struct FacingChange {
    double time = 0, turn = 0;  // the change is blended in over `turn` seconds
    Facing facing;
};

struct KeyHold {
    std::string key;
    double from = 0, to = 0;  // held while from ≤ t < to
};

struct CameraSpec {
    Place position;
    Facing facing;  // Angles or LookAt
};

struct Picture {
    double time = 0;
    std::string file;
    int width = 960, height = 540;
    std::optional<CameraSpec> camera;
};

struct ContactSheet {
    std::string file;
    int columns = 4;
    int width = 320, height = 180;  // one frame
    std::vector<double> times;
    std::optional<CameraSpec> camera;
};

// Something that must happen during the play (or, in `never`, must not):
//   Caption: a caption line equal to `text` (`exact`) or holding it;
//   State:   the state line "<subject>: <text>", e.g. subject
//            "LaboratorySystem stage", text "Zoo";
//   Event:   a timeline line of kind `subject` ("teleport", "entity",
//            "audicle", "engine", "error", ...) holding `text` (any, if empty).
// Looked for in the lines from `after` to `by` seconds.
struct Expectation {
    enum class Kind { Caption, State, Event };
    Kind kind = Kind::Event;
    std::string subject, text;
    bool exact = false;
    double after = 0;
    std::optional<double> by;  // none: by the end of the play
};

struct Scenario {
    std::string name, about;
    // The scenario this one is played after, into the same output folder
    // (its saves): a return visit. Empty: played on its own.
    std::string follows;
    Frame frame = Frame::Theatre;
    std::optional<double> eye_height;
    double walk_speed = 1.4, move_speed = 1.4;
    double duration = 0;
    Place start;
    Facing start_facing;  // Angles (yaw 0, pitch 0 unless the first waypoint says otherwise)
    std::vector<Leg> legs;
    std::vector<FacingChange> view;
    std::vector<KeyHold> keys;
    std::vector<Picture> pictures;
    std::vector<ContactSheet> sheets;
    std::vector<Expectation> expect, never;
    // Seconds of the play paced to the wall clock whatever the play's
    // options say (the module reads its own clock there); none: no need.
    std::optional<std::pair<double, double>> realtime;
};

// The world position a frame's coordinates start from on this world; none
// when the world lacks the site. The cave frame is the realm's cave
// entrance: the upper end of the tunnel chain that leads down to the realm
// shaft, at the bottom of that tunnel's mouth.
std::optional<Vec3d> frame_base(Frame frame, const World &world);
// The frames a scenario's positions use, each once, in the order of all_frames().
std::vector<Frame> frames_used(const Scenario &scenario);

// Yaw and pitch (radians, the view object's axes) of a direction.
std::pair<double, double> angles_of(Vec3d direction);

// The scenario's player moving through a world, frame by frame: where its
// eye is (world) and which way it faces.
class ScenarioPlayer {
public:
    // The scenario and world must outlive the player.
    ScenarioPlayer(const Scenario &scenario, const World &world);

    // A scenario position in world coordinates (a frame the world lacks
    // counts as the world's: the play refuses such a scenario first).
    Vec3d to_world(const Place &p) const { return p.at + base_[static_cast<std::size_t>(p.frame)]; }
    // Moves on to time t, dt after the last call, with these keys held.
    void advance(double t, double dt, const std::vector<std::string> &held);
    // Live input in place of the path and keys: the facing as given, W/A/S/D
    // at the move speed, the eye at the eye height (1.7 m without one) over
    // the traced ground.
    void steer(double dt, const std::vector<std::string> &held, double yaw, double pitch);
    // Puts the player at a world position; a running leg goes on from there
    // towards its target at its speed.
    void teleport(Vec3d world);

    // The leg running (or the next one due), its number and its times as they
    // now stand; none after the last.
    struct LegTimes {
        std::size_t index = 0;
        double start = 0, end = 0;
    };
    std::optional<LegTimes> current_leg() const;

    Vec3d eye() const { return eye_; }
    double yaw() const { return yaw_; }
    double pitch() const { return pitch_; }

private:
    struct Source {
        double start = 0, blend = 0;
        const Facing *facing = nullptr;
        int id = -1;
    };
    void begin_leg(double at);
    void keys_move(double dt, const std::vector<std::string> &held);
    Vec3d snapped(Vec3d p) const;
    Vec3d snapped(Vec3d p, double eye_height) const;
    Source source(double t) const;
    void face(double t, Vec3d moved);

    const Scenario &sc_;
    const World &world_;
    std::vector<Vec3d> base_;  // by frame
    std::vector<double> start_, end_;  // each leg's times as played
    double speed_ = 0, now_ = 0;
    Vec3d path_, eye_, from_;
    double yaw_ = 0, pitch_ = 0, yaw0_ = 0, pitch0_ = 0;
    std::size_t leg_ = 0;
    bool started_ = false;
    int source_id_ = -2;
};

// The keys a scenario may hold; systems read them from the player.
const std::vector<std::string_view> &known_keys();

// Errors name the member at fault, e.g. "path[2]: position: expected an array of 3 numbers".
std::expected<Scenario, std::string> read_scenario(std::string_view text);
// A scenario file: a regular file (a FIFO or a device is refused without
// opening it) of at most SCENARIO_FILE_LIMIT bytes; errors start with the path.
inline constexpr std::size_t SCENARIO_FILE_LIMIT = 4u << 20;
std::expected<std::string, std::string> read_scenario_text(const std::string &path);
std::expected<Scenario, std::string> read_scenario_file(const std::string &path);

}  // namespace standin
