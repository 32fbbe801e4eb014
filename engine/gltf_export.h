// The built world as one binary glTF 2.0 file (GLB), for every 3D tool of
// the field: the venue's render triangles, the laboratory and zoo sites, the
// pools' water, the regional cities where the stand-in draws them, and the
// creatures, each at a place where it lives. Node and material names are
// stable; docs/gltf.md lists them, with the extras and the coordinate frame.
//
// The writer is tinygltf (Debian's libtinygltf-dev): the file's JSON and
// chunk layout come from it, and this file only lays out the buffer.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "scene.h"
#include "session.h"

namespace standin {

// A creature as the module draws it: rig vertices (six per vertex, x y z
// r g b, three per triangle) in the creature's own frame (y up, facing +z,
// feet on y = 0), placed at `place` (theatre-local) turned by `yaw` degrees
// about +y. `frames` (all of the same count as `vertices`) become morph
// targets with a looping animation of `loop_seconds`.
struct Creature {
    std::string name;    // the node's name
    std::string source;  // where the mesh came from, for the node's extras
    std::vector<float> vertices;
    std::vector<std::vector<float>> frames;
    double loop_seconds = 1;
    Vec3d place;
    double yaw = 0;
    bool lit = true;  // false: colours already lit by the module, drawn as they are
};

// Asks the module for the creatures: the NPC ball ("Vandrels.NpcSpec", the
// researcher's colour, beside the laboratory floor point), Bramblesnoot (the
// package's creature asset, at home in the zoo), and the silver spider crab
// ("Vandrels.AnimateSilverSpiderCrab", its 16 walk frames, on the floor of
// the deepest cave chamber). A creature whose site the world lacks is left
// out; a hook that fails is an error.
std::expected<std::vector<Creature>, std::string> gather_creatures(Session &session,
                                                                   const std::filesystem::path &package,
                                                                   const World &world);

// The "version" that "Vandrels.Describe" answers.
std::expected<std::string, std::string> module_version(Session &session);

struct ExportInfo {
    std::string terrain;         // the terrain's name
    std::string module_version;  // from "Vandrels.Describe"
};

struct ExportStats {
    std::size_t bytes = 0;
    std::size_t triangles = 0;  // every triangle written, creatures' frames counted once
    std::size_t vertices = 0;   // after sharing repeated corners
    std::size_t nodes = 0, materials = 0;
};

// The GLB file's bytes.
std::expected<std::string, std::string> gltf_binary(const World &world, std::span<const Creature> creatures,
                                                    const ExportInfo &info, ExportStats *stats = nullptr);

// Whether `file` can be written at all (its folder exists, and it is not a
// folder itself), so that a doomed export fails before the world is built.
std::expected<void, std::string> check_export_target(const std::filesystem::path &file);

// Writes `file` through a ".pending" sibling renamed over it, so that a
// failure leaves no partial file (nor the sibling) behind.
std::expected<ExportStats, std::string> export_gltf(const std::filesystem::path &file, const World &world,
                                                    std::span<const Creature> creatures, const ExportInfo &info);

}  // namespace standin
