// The silver spider crab: spawns near a player deep underground, hunts along
// the cave walls, grabs, and lets go after the player mashes the keys.
#pragma once

#include <string_view>

#include "core.h"
#include "gameplay/system_host.h"
#include "json/value.h"

namespace vandrels::crab_system {

struct State {
    Result<json::JsonValue> dispatch(std::string_view sub, Host &host, const json::JsonValue &input);
};

}  // namespace vandrels::crab_system
