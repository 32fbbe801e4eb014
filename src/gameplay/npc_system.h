// The town NPCs: three visitors who swim, wade and drift along routes in the
// waterpark's pools, and talk to the player in front of them.
#pragma once

#include <string_view>

#include "core.h"
#include "gameplay/system_host.h"
#include "json/value.h"

namespace vandrels::npc_system {

struct State {
    Result<json::JsonValue> dispatch(std::string_view sub, Host &host, const json::JsonValue &input);
};

}  // namespace vandrels::npc_system
