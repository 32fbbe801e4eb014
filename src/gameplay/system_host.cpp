#include "gameplay/system_host.h"

#include <string>
#include <utility>

namespace vandrels {

Result<Host> Host::create(std::filesystem::path assets, const json::JsonValue &context,
                          std::shared_ptr<const Venue> world) {
    Host host;
    host.audicle = context["audicle"].as_u64();
    auto origin = vector(context["origin"]);
    if (!origin) return fail(origin.error());
    const std::string *output = context["output"].as_string();
    // An empty path would put the save in whatever the process's working
    // directory happens to be: it names no folder at all.
    if (output == nullptr || output->empty()) return fail("mod save directory");
    host.assets = std::move(assets);
    host.output = path_from_utf8(*output);
    host.origin = *origin;
    host.world = std::move(world);
    return host;
}

Result<json::JsonValue> Host::invoke(std::string_view hook, const json::JsonValue &input) const {
    json::Object request;
    // Read at the moment of the call, so a use_audicle before it redirects the request; with no
    // audicle the key is still sent, as null.
    request.set("audicle", audicle ? json::JsonValue(*audicle) : json::JsonValue());
    request.set("hook", json::JsonValue(std::string(hook)));
    request.set("input", input);
    return host_call("Orvane.Invoke", json::JsonValue(std::move(request)));
}

}  // namespace vandrels
