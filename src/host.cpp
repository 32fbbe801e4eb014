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

Result<json::JsonValue> host_call(std::string_view method, const json::JsonValue &request) {
    Context context = CONTEXT;
    if (context.api == nullptr) return fail("Orvane SDK context is not available");

    std::string text;
    text.reserve(128);
    json::write(text, request);

    abi::Buffer response{nullptr, 0, 0};
    abi::Str m{reinterpret_cast<const std::uint8_t *>(method.data()), method.size()};
    abi::Str r{reinterpret_cast<const std::uint8_t *>(text.data()), text.size()};
    std::int32_t status = context.api->invoke(context.host_context, m, r, &response);

    // A malformed record may point anywhere: neither read nor handed back.
    if (response.len > MAX_RESPONSE || response.len > response.capacity ||
        (response.len != 0 && response.ptr == nullptr))
        return fail("invalid Orvane SDK response");

    std::string bytes;
    if (response.len != 0) bytes.assign(reinterpret_cast<const char *>(response.ptr), response.len);
    context.api->free(response);

    if (status != 0) return fail(utf8::lossy(bytes));
    return json::parse(bytes);
}

Result<Host> Host::create(std::filesystem::path assets, const json::JsonValue &context,
                          std::shared_ptr<const Venue> world, const monastery::State &monastery) {
    Host host;
    host.audicle = context["audicle"].as_u64();
    auto origin = vector(context["origin"]);
    if (!origin) return fail(origin.error());
    const std::string *output = context["output"].as_string();
    if (output == nullptr) return fail("mod save directory");
    host.assets = std::move(assets);
    host.output = path_from_utf8(*output);
    host.monastery = &monastery;
    host.origin = *origin;
    host.world = std::move(world);
    return host;
}

Result<json::JsonValue> Host::invoke(std::string_view hook, const json::JsonValue &input) const {
    json::Object request;
    request.set("audicle", audicle ? json::JsonValue(*audicle) : json::JsonValue());
    request.set("hook", json::JsonValue(std::string(hook)));
    request.set("input", input);
    return host_call("Orvane.Invoke", json::JsonValue(std::move(request)));
}

std::filesystem::path path_from_utf8(std::string_view text) {
    std::u8string u8(reinterpret_cast<const char8_t *>(text.data()), text.size());
    return std::filesystem::path(u8);
}

}  // namespace vandrels
