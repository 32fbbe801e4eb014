// A system's sub-hooks as a table: the name after the system's prefix and the
// operation that serves it. Every system routes the same way, so that adding a
// sub-hook is one line in its system's table.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "core.h"
#include "gameplay/system_host.h"
#include "json/value.h"

namespace vandrels {

// A sub-hook answers a value, or (Answer = json::Text) the hook's compact
// text already written, for systems whose every-frame answer is worth
// streaming rather than building as a tree.
template <class State, class Answer = json::JsonValue>
struct SubHook {
    std::string_view name;
    Result<Answer> (*run)(State &state, Host &host, const json::JsonValue &input);
};

// Runs the sub-hook of that name, or fails with the system's own text for an
// unknown one. The Host's audicle is what it was on entry when this returns:
// a system switches it only for the engine calls of its own audicles.
template <class State, class Answer = json::JsonValue>
Result<Answer> route(std::span<const SubHook<State, std::type_identity_t<Answer>>> table, std::string_view unknown, State &state,
                     std::string_view sub, Host &host, const json::JsonValue &input) {
    for (const SubHook<State, Answer> &s : table) {
        if (s.name != sub) continue;
        struct Restore {
            Host &host;
            std::optional<std::uint64_t> audicle;
            ~Restore() { host.audicle = audicle; }
        } restore{host, host.audicle};
        return s.run(state, host, input);
    }
    return fail(std::string(unknown));
}

}  // namespace vandrels
