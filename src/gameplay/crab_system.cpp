#include "gameplay/crab_system.h"

#include "gameplay/sub_hooks.h"

namespace vandrels::crab_system {
namespace {

// A state that has created nothing has nothing to remove: closing it is a
// return to the fresh state.
Result<json::JsonValue> close(State &, Host &, const json::JsonValue &) { return json::JsonValue(); }

constexpr SubHook<State> SUB_HOOKS[] = {
    {"Close", &close},
};

}  // namespace

Result<json::JsonValue> State::dispatch(std::string_view sub, Host &host, const json::JsonValue &input) {
    return route<State>(SUB_HOOKS, "unknown silver spider crab hook", *this, sub, host, input);
}

}  // namespace vandrels::crab_system
