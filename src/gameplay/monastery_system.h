// The incense ritual at the monastery altar: the lighter, the ignition hold,
// the burning stick and its audicle, on the module's own monotonic clock.
#pragma once

#include <string_view>

#include "core.h"
#include "gameplay/system_host.h"
#include "json/value.h"

namespace vandrels::monastery_system {

struct State {
    Result<json::JsonValue> dispatch(std::string_view sub, Host &host, const json::JsonValue &input);
};

}  // namespace vandrels::monastery_system
