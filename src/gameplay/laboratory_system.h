// The laboratory story: the researcher gives the player Bramblesnoot, walks
// him to the red-yarn portal and home to the zoo; the gift is saved.
#pragma once

#include <string_view>

#include "core.h"
#include "gameplay/system_host.h"
#include "json/value.h"

namespace vandrels::laboratory_system {

struct State {
    Result<json::JsonValue> dispatch(std::string_view sub, Host &host, const json::JsonValue &input);
};

}  // namespace vandrels::laboratory_system
