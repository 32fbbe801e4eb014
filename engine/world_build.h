// The engine's start-up over one open package: the hooks it sends to get the
// venue ("Mod.Activate", "Vandrels.CaveProfile", "Vandrels.BuildWorld" or,
// while a module has no world build, the waterpark stage, and
// "Vandrels.BuildCities"), the world it keeps from the answers, and the
// files a build leaves behind for later pictures. The session stays open,
// so a play can go on driving the same module object.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scene.h"
#include "session.h"

namespace standin {

struct HookLog {
    std::string hook;
    double seconds = 0;
    std::map<std::string, std::size_t> host_calls;
    std::string note;
};

// The result of one build: the world, the texts the module answered, and
// what happened on the way.
struct Built {
    std::shared_ptr<World> world = std::make_shared<World>();
    std::string world_text, cities_text, caves_text;
    std::string world_source;  // which hook gave the venue
    double outside = 0;
    std::vector<HookLog> log;
    std::vector<std::string> errors;
    bool have_world = false;
};

struct BuildRequest {
    std::string terrain_name = "flat";
    Terrain terrain = flat();
    std::optional<double> outside;         // default: ground under (0, −94) plus 0.3
    std::optional<std::filesystem::path> seed;  // default: an empty seed
};

// The module's default theatre origin rule, on the engine's own terrain: the
// highest of the pole and the 197 directions (10i, R, 10j), i² + j² ≤ 64.
Vec3d default_origin(const Terrain &terrain);

// Sends the start-up hooks through `session` and keeps what they answered.
// Afterwards the session's engine answers traces, water and cave samples
// from the built world. An error is returned only when the request itself
// cannot be sent (an unreadable seed); module failures go to `errors`.
std::expected<Built, std::string> build_world(Session &session, const BuildRequest &request);

// The files of a build directory: build.json, world.json, cities.json, caves.json.
std::expected<void, std::string> save_build(const std::filesystem::path &dir, const Built &built,
                                            std::string_view terrain_name);
// Reads them back. The terrain named in build.json is used unless
// `terrain_name` is given.
std::expected<Built, std::string> load_build(const std::filesystem::path &dir, std::string &terrain_name,
                                             bool terrain_given);

std::expected<std::string, std::string> read_file(const std::filesystem::path &path);
// Through a "pending" sibling that then replaces the file; on failure
// neither a partial file nor the sibling is left.
std::expected<void, std::string> write_file(const std::filesystem::path &path, std::string_view text);

// [x,y,z] as compact JSON.
std::string vec_json_text(Vec3d v);

}  // namespace standin
