/*
 * Answers for four systems through one shared function: each dispatch hands on the sub-hook's name
 * and its own error text, and ignores host and input.
 */
#include "gameplay/systems.h"

namespace vandrels {
namespace {

Result<json::JsonValue> serve(std::string_view sub, std::string_view unknown) {
    // Closing answers null and touches nothing, so it can be repeated; any other name fails with
    // the caller's text.
    if (sub == "Close") return json::JsonValue();
    return fail(std::string(unknown));
}

}  // namespace

Result<json::JsonValue> npc::State::dispatch(std::string_view sub, Host &, const json::JsonValue &) {
    return serve(sub, "unknown NPC hook");
}
Result<json::JsonValue> monastery::State::dispatch(std::string_view sub, Host &, const json::JsonValue &) {
    return serve(sub, "unknown monastery hook");
}
Result<json::JsonValue> laboratory::State::dispatch(std::string_view sub, Host &, const json::JsonValue &) {
    return serve(sub, "unknown laboratory hook");
}
Result<json::JsonValue> crab::State::dispatch(std::string_view sub, Host &, const json::JsonValue &) {
    return serve(sub, "unknown silver spider crab hook");
}

}  // namespace vandrels
