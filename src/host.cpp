/*
 * Carries a hook's calls to the engine through the calling thread's slot, which a live Reset must
 * have filled. host_call writes the request as JSON, host_call_text copies the answer out of the
 * engine's buffer, and host_call parses it.
 */
#include "host.h"

#include <cstring>
#include <string>

#include "json/reader.h"
#include "json/writer.h"
#include "utf8.h"

namespace vandrels {
namespace {

thread_local Context CONTEXT;

}  // namespace

Context current_context() noexcept { return CONTEXT; }

Reset::Reset(Context next) noexcept : previous_(CONTEXT) { CONTEXT = next; }
Reset::~Reset() { CONTEXT = previous_; }

Result<void> host_call_text(std::string_view method, std::string_view request, std::string &bytes) {
    // A copy, so that invoke and free use the same table even if the slot changes during the call.
    Context context = CONTEXT;
    if (context.api == nullptr) return fail("Orvane SDK context is not available");

    abi::Buffer response{nullptr, 0, 0};
    abi::Str m{reinterpret_cast<const std::uint8_t *>(method.data()), method.size()};
    abi::Str r{reinterpret_cast<const std::uint8_t *>(request.data()), request.size()};
    std::int32_t status = context.api->invoke(context.host_context, m, r, &response);

    // A malformed record may point anywhere: neither read nor handed back.
    if (response.len > MAX_RESPONSE || response.len > response.capacity ||
        (response.len != 0 && response.ptr == nullptr))
        return fail("invalid Orvane SDK response");

    if (response.len != 0)
        bytes.assign(reinterpret_cast<const char *>(response.ptr), response.len);
    else
        bytes.clear();
    // Freed only after the bytes are copied out, and before the status is looked at, so a
    // failure's buffer goes back too.
    context.api->free(response);

    // On failure the bytes are the engine's error text, so the caller's string has been
    // overwritten here as well.
    if (status != 0) return fail(utf8::lossy(bytes));
    return {};
}

Result<std::string> host_call_text(std::string_view method, std::string_view request) {
    std::string bytes;
    auto done = host_call_text(method, request, bytes);
    if (!done) return fail(done.error());
    return bytes;
}

Result<json::JsonValue> host_call(std::string_view method, const json::JsonValue &request) {
    if (CONTEXT.api == nullptr) return fail("Orvane SDK context is not available");
    std::string text;
    text.reserve(128);
    json::write(text, request);
    auto bytes = host_call_text(method, text);
    if (!bytes) return fail(bytes.error());
    return json::parse(*bytes);
}

std::filesystem::path path_from_utf8(std::string_view text) {
    // std::filesystem takes char8_t as UTF-8, but plain char in the platform's narrow encoding.
    std::u8string u8(reinterpret_cast<const char8_t *>(text.data()), text.size());
    return std::filesystem::path(u8);
}

}  // namespace vandrels
