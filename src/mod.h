// The module object behind the engine's opaque Mod pointer.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "gameplay/systems.h"
#include "host.h"

namespace vandrels {

struct Mod {
    laboratory::State laboratory;
    monastery::State monastery;
    std::string package_root;  // exactly the bytes given to create
    npc::State npcs;
    crab::State crab;
    std::shared_ptr<const Venue> world;  // the last successful world build

    // Builders and hosts get this folder, never the package root itself.
    std::filesystem::path assets() const { return path_from_utf8(package_root) / "Assets"; }
};

}  // namespace vandrels
