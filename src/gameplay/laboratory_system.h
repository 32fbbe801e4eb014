// The laboratory story: the researcher gives the player Bramblesnoot, walks
// him to the red-yarn portal and home to the zoo; the gift is saved. From
// then on the creature follows the player about the zoo and the two yarn
// portals carry the player between the sites.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core.h"
#include "gameplay/system_host.h"
#include "json/value.h"
#include "vec3.h"

namespace vandrels::laboratory_system {

// The names are also the snapshot's "stage" texts.
enum class Stage : std::uint8_t { Waiting, Introduction, Gift, Follow, Portal, Farewell, Zoo };

inline constexpr const char *CREATURE_ASSET = "Procedures/Assets/Laboratory/bramblesnoot.json";
inline constexpr const char *SAVE_FILE = "Saves/laboratory.json";
// Writes of the save at the end of the Portal scene (one every 8 s of it)
// before the story goes on without one.
inline constexpr std::uint32_t SAVE_ATTEMPTS = 3;
// The whole save file, 111 bytes with its line feed.
inline constexpr std::string_view SAVE_TEXT =
    "{\"schema_version\":1,\"vandrel\":\"bramblesnoot\",\"owner\":\"player\",\"custody\":\"town_zoo\","
    "\"personal_enclosure\":false}\n";

struct State {
    std::optional<Vec3> previous_position;  // theatre-local
    std::vector<std::uint64_t> entities;    // researcher, creature
    std::vector<json::JsonValue> audicles;  // the engine's create answers, in order
    std::optional<std::string> caption;
    double timer = 0;
    Vec3 mouse;  // theatre-local
    double yaw = 0;
    double gait = 0;
    std::uint32_t save_failures = 0;  // failed writes of this play's save
    // Both made and none closed: cleared when a close begins, so that what a
    // stopped close left is closed before the next step configures again.
    bool configured = false;
    bool talk_held = false;
    bool portal_armed = false;
    bool locked = false;
    bool owned = false;
    Stage stage = Stage::Waiting;

    // "Step", "Snapshot" or "Close"; anything else is "unknown laboratory hook".
    Result<json::JsonValue> dispatch(std::string_view sub, Host &host, const json::JsonValue &input);

    // A fresh state that still holds the entities and audicles, for a state
    // an unexpected failure may have left half-changed: the next step closes
    // them before configuring, and "Close" ends them.
    State abandoned() && noexcept;
};

// Moves `position` towards `target` by at most speed × dt; the distance moved.
double approach(Vec3 &position, Vec3 target, double speed, double dt);

// Whether a step from `previous` to `current` passes through the portal disc
// of radius 1.7 about `center` (in the plane z = center.z) with both the eye
// and a point 0.35 m above the feet.
bool crossed(Vec3 previous, Vec3 current, Vec3 center, double eye_height);

// Whether a parsed save file records the gift.
bool accepted(const json::JsonValue &save);

// Writes the save text to `path` through a pending sibling that replaces it.
// An existing file that is not an accepted save is left as it is.
Result<void> write_gift(const std::filesystem::path &path);

}  // namespace vandrels::laboratory_system
