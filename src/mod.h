// The module object behind the engine's opaque Mod pointer.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "gameplay/crab_system.h"
#include "gameplay/laboratory_system.h"
#include "gameplay/monastery_system.h"
#include "gameplay/npc_system.h"
#include "host.h"

namespace vandrels {

struct Venue;

struct Mod {
    laboratory_system::State laboratory;
    monastery_system::State monastery;  // also the module clock that the render frame reads
    std::string package_root;           // exactly the bytes given to create
    npc_system::State npcs;
    crab_system::State crab;
    std::shared_ptr<const Venue> world;  // the last successful world build

    void set_root(std::string_view root) {
        package_root.assign(root);
        assets_ = path_from_utf8(package_root) / "Assets";
    }
    // Builders and hosts get this folder, never the package root itself. It
    // is made once, not for every hook: every frame's system hooks take it.
    const std::filesystem::path &assets() const { return assets_; }

private:
    std::filesystem::path assets_;
};

}  // namespace vandrels
