// The engine context of one system hook, built by the dispatcher from the
// hook's "context" and lent to the system for that hook alone.
//
// It lives beside the systems rather than in the host bridge: the bridge is
// the thread's callback table and knows nothing of audicles, save folders or
// venues; the Host is what the systems see of one engine frame.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "core.h"
#include "host.h"
#include "json/value.h"
#include "vec3.h"

namespace vandrels {

struct Venue;

struct Host {
    std::optional<std::uint64_t> audicle;
    std::filesystem::path assets;
    std::filesystem::path output;  // the save directory
    Vec3 origin;                   // world position of the theatre origin
    std::shared_ptr<const Venue> world;

    // Reads "audicle" (never fails), "origin" (the vector reader's text) and
    // "output" ("mod save directory", also for an empty one) from the hook's
    // context object.
    static Result<Host> create(std::filesystem::path assets, const json::JsonValue &context,
                               std::shared_ptr<const Venue> world);

    // An engine system hook ("EntitySystem.Create", ...) through
    // "Orvane.Invoke", enveloped with this host's audicle.
    Result<json::JsonValue> invoke(std::string_view hook, const json::JsonValue &input) const;

    // The audicle id held in an audicle handle (the engine's answer to
    // "AudicleSystem.Create"), when it is an unsigned integer; none otherwise.
    void use_audicle(const json::JsonValue &handle) { audicle = handle["audicle"].as_u64(); }
};

}  // namespace vandrels
