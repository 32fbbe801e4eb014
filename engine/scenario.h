// A scenario: what a player does during a play (orvane-standin play), read
// from a JSON file. Scenarios live in scenarios/ in the repository.
//
//   {
//     "frame": "park",          positions below: "world", "theatre" (the default:
//                               metres from the theatre origin) or "park" (metres
//                               from the waterpark's offset, so the park's own
//                               asset coordinates)
//     "eye_height": 1.7,        optional: the eye rides this high over the first
//                               surface below half a metre over the path (traced
//                               every frame), so the path's heights need only be
//                               about right
//     "walk_speed": 1.4,        m/s of path legs that give neither speed nor time
//     "move_speed": 1.4,        m/s of the W/A/S/D keys
//     "duration": 120,          seconds; default: one second after the last thing
//                               the scenario mentions
//     "path": [                 waypoints; the first is where the player stands at 0 s
//       {"position": [0, 1.7, 43], "yaw": 0, "pitch": 0},
//       {"position": [0, 1.7, -40], "speed": 1.4},        walk there at 1.4 m/s
//       {"position": [4, 1.7, -43.6], "time": 63},        arrive at 63 s
//       {"wait": 5, "yaw": 40, "pitch": -19},             stand, turning meanwhile
//       {"until": 80, "look_at": [0, 0.25, -47]}          stand until 80 s
//     ],
//     "view": [                 facing changes at given times
//       {"time": 66, "yaw": 40, "pitch": -19, "turn": 0.5},
//       {"time": 70, "look_at": [-3, 0.25, -47]},
//       {"time": 75, "walking": true}
//     ],
//     "keys": [                 keys held: "talk", "interact", "W", "A", "S", "D"
//       {"key": "talk", "from": 68.0, "to": 68.3},
//       {"key": "talk", "at": 69.2}                       a tap: held for 0.25 s
//     ],
//     "pictures": [             taken after the steps of the frame nearest the time
//       {"time": 69, "file": "nori.png", "size": [960, 540],
//        "camera": {"position": [0, 6, -30], "look_at": [0, 0, -50]}}
//     ],
//     "contact_sheets": [       one PNG of small frames in a grid, in time order
//       {"file": "sheet.png", "columns": 4, "times": [5, 10, 20], "size": [320, 180]}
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
// teleports carry over); leg times are fixed when the file is read. W/A/S/D
// move the player on the level only while no leg is running. A "camera" is
// "position" with a facing; without one a picture shows the player's view.
// Every position is in the scenario's frame; the eye is the player's position.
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

enum class Frame { World, Theatre, Park };

// A facing target: a direction, a point to look at, or the way the path goes.
struct Facing {
    enum class Kind { None, Angles, LookAt, Walking };
    Kind kind = Kind::None;
    std::optional<double> yaw, pitch;  // radians, Angles only
    Vec3d point;                       // LookAt, in the scenario frame
};

struct Leg {
    double start = 0, end = 0;    // seconds
    std::optional<Vec3d> target;  // none: stand still
    Facing facing;                // reached by the leg's end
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
    Vec3d position;  // scenario frame
    Facing facing;   // Angles or LookAt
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

struct Scenario {
    Frame frame = Frame::Theatre;
    std::optional<double> eye_height;
    double walk_speed = 1.4, move_speed = 1.4;
    double duration = 0;
    Vec3d start;
    Facing start_facing;  // Angles (yaw 0, pitch 0 unless the first waypoint says otherwise)
    std::vector<Leg> legs;
    std::vector<FacingChange> view;
    std::vector<KeyHold> keys;
    std::vector<Picture> pictures;
    std::vector<ContactSheet> sheets;
};

// Yaw and pitch (radians, the view object's axes) of a direction.
std::pair<double, double> angles_of(Vec3d direction);

// The scenario's player moving through a world, frame by frame: where its
// eye is (world) and which way it faces.
class ScenarioPlayer {
public:
    // The scenario and world must outlive the player.
    ScenarioPlayer(const Scenario &scenario, const World &world);

    // A scenario position in world coordinates.
    Vec3d to_world(Vec3d p) const { return p + base_; }
    // Moves on to time t, dt after the last call, with these keys held.
    void advance(double t, double dt, const std::vector<std::string> &held);
    // Live input in place of the path and keys: the facing as given, W/A/S/D
    // at the move speed, the eye at the eye height (1.7 m without one) over
    // the traced ground.
    void steer(double dt, const std::vector<std::string> &held, double yaw, double pitch);
    // Puts the player at a world position; a running leg goes on from there.
    void teleport(Vec3d world);

    Vec3d eye() const { return eye_; }
    double yaw() const { return yaw_; }
    double pitch() const { return pitch_; }

private:
    struct Source {
        double start = 0, blend = 0;
        const Facing *facing = nullptr;
        int id = -1;
    };
    void begin_leg();
    void keys_move(double dt, const std::vector<std::string> &held);
    Vec3d snapped(Vec3d p) const;
    Vec3d snapped(Vec3d p, double eye_height) const;
    Source source(double t) const;
    void face(double t, Vec3d moved);

    const Scenario &sc_;
    const World &world_;
    Vec3d base_, path_, eye_, from_;
    double yaw_ = 0, pitch_ = 0, yaw0_ = 0, pitch0_ = 0;
    std::size_t leg_ = 0;
    bool started_ = false;
    int source_id_ = -2;
};

// The keys a scenario may hold; systems read them from the player.
const std::vector<std::string_view> &known_keys();

// Errors name the member at fault, e.g. "path[2]: position: expected an array of 3 numbers".
std::expected<Scenario, std::string> read_scenario(std::string_view text);
std::expected<Scenario, std::string> read_scenario_file(const std::string &path);

}  // namespace standin
