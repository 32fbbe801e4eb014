// The four gameplay systems' states, as the dispatcher frames them: each has a
// fresh value and a dispatch over its sub-hooks.
//
// The systems' behaviours land one at a time. Until a system's sub-hook is
// served, it answers like any sub-hook the system does not know; "Close" is
// served from the start, since a state that has created nothing has nothing to
// remove and closing it is simply a return to the fresh state.
#pragma once

#include <string_view>

#include "core.h"
#include "host.h"
#include "json/value.h"

namespace vandrels {

namespace npc {
struct State {
    Result<json::JsonValue> dispatch(std::string_view sub, Host &host, const json::JsonValue &input);
};
}  // namespace npc

namespace monastery {
struct State {
    Result<json::JsonValue> dispatch(std::string_view sub, Host &host, const json::JsonValue &input);
};
}  // namespace monastery

namespace laboratory {
struct State {
    Result<json::JsonValue> dispatch(std::string_view sub, Host &host, const json::JsonValue &input);
};
}  // namespace laboratory

namespace crab {
struct State {
    Result<json::JsonValue> dispatch(std::string_view sub, Host &host, const json::JsonValue &input);
};
}  // namespace crab

}  // namespace vandrels
