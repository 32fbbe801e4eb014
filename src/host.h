// The bridge back into the engine. While a hook runs, the engine's callback
// table and its opaque context sit in a thread-local slot, CONTEXT; a host call
// sends a method name and a JSON request through it and takes back a JSON
// response or an error text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

#include "vec3.h"
#include "core.h"
#include "json/value.h"
#include "vandrels/abi.h"

namespace vandrels {

struct Context {
    const abi::HostApi *api = nullptr;
    void *host_context = nullptr;
};

// The calling thread's engine context; null outside hooks.
Context current_context() noexcept;

// Puts the previous context back however the callback ends.
class Reset {
public:
    explicit Reset(Context next) noexcept;
    ~Reset();
    Reset(const Reset &) = delete;
    Reset &operator=(const Reset &) = delete;

private:
    Context previous_;
};

// Installs `context` for the duration of `f`.
template <class F>
decltype(auto) enter(Context context, F &&f) {
    Reset guard(context);
    return std::forward<F>(f)();
}

// Responses above this are refused without being read or freed.
inline constexpr std::uint64_t MAX_RESPONSE = 0x8000000;

// One call into the engine. Fails with "Orvane SDK context is not available"
// outside a hook, "invalid Orvane SDK response" for a malformed buffer, the
// engine's own text (invalid UTF-8 replaced) for a failure status, and the JSON
// reader's text for a response that does not parse.
Result<json::JsonValue> host_call(std::string_view method, const json::JsonValue &request);
// The same call with the request already written as JSON text; the response
// comes back as its text, not yet parsed, for a caller that reads a small
// answer itself. Fails as host_call does short of the parse.
Result<std::string> host_call_text(std::string_view method, std::string_view request);
// The same into a string the caller keeps, which is replaced by the response
// text on success, for a caller that makes many calls.
Result<void> host_call_text(std::string_view method, std::string_view request, std::string &response);

// The frame of theatre-local coordinates: metres from the theatre origin
// that the engine gives as "origin".
struct Theatre {
    // A theatre-local position as a world position.
    static Vec3 world(const Vec3 &origin, const Vec3 &local) { return add(origin, local); }
};

// A path from UTF-8 text, never through a code page.
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace vandrels
