/*
 * Decides what the browser server accepts from a connection, as functions that keep no state and
 * answer with a bool, an empty optional or an error text. In serve.cpp each request passes the
 * Host check first. An upgrade to a WebSocket then has its Origin compared with that same Host,
 * while a plain GET or HEAD has its target turned into a relative file name and a content type.
 * Once the socket is open, complete text messages go through the parser, and its errors are sent
 * back to the page while the play goes on.
 */
#include "server/checks.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>

#include "json/reader.h"
#include "json/value.h"

namespace standin::server {

namespace json = vandrels::json;
using json::JsonValue;

namespace {

// The sizes are compared first because std::equal takes its length from `a` alone and would read
// past a shorter `b`. The casts matter too: std::tolower is undefined for a negative char.
bool equal_nocase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The keys a page may hold: the ones the systems read.
constexpr std::string_view KEYS[] = {"A", "D", "S", "W", "interact", "talk"};

}  // namespace

// Splits at the last colon, so a Host without a port is refused. The port is compared as text: for
// 8080, "localhost:8080" passes and "localhost:08080" does not.
bool host_allowed(std::string_view host, unsigned short port) {
    const std::size_t colon = host.rfind(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view name = host.substr(0, colon), digits = host.substr(colon + 1);
    if (digits != std::to_string(port)) return false;
    return name == "127.0.0.1" || equal_nocase(name, "localhost");
}

bool origin_allowed(std::string_view origin, std::string_view host) {
    constexpr std::string_view scheme = "http://";
    return origin.starts_with(scheme) && equal_nocase(origin.substr(scheme.size()), host);
}

std::optional<std::string> viewer_file(std::string_view target) {
    if (const std::size_t q = target.find('?'); q != std::string_view::npos) target = target.substr(0, q);
    if (target == "/") return "index.html";
    if (!target.starts_with('/')) return std::nullopt;
    const std::string_view path = target.substr(1);
    // Plain names only: no encoded bytes, no hidden files, no parent steps.
    for (char c : path)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '/' && c != '.' && c != '-' && c != '_')
            return std::nullopt;
    std::size_t at = 0;
    // Runs while `at` equals the size, so that a trailing slash yields an empty last part and is
    // refused. For "src/a.js" the parts are [0,3) and [4,8), then `at` becomes 9 and the loop
    // ends.
    while (at <= path.size()) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        const std::string_view part = path.substr(at, slash - at);
        if (part.empty() || part.front() == '.') return std::nullopt;
        at = slash + 1;
    }
    // Each root ends in a slash, so "srcs/a.js" does not pass as "src/". The prefix test is enough
    // only because the loop above has already refused parts that begin with a dot.
    constexpr std::string_view roots[] = {"src/", "node_modules/three/build/", "node_modules/three/examples/jsm/"};
    if (path == "index.html" || std::any_of(std::begin(roots), std::end(roots),
                                            [&](std::string_view r) { return path.starts_with(r); }))
        return std::string(path);
    return std::nullopt;
}

// Suffixes match by exact case, so "A.PNG" falls through to the generic binary type.
std::string_view content_type(std::string_view file) {
    if (file.ends_with(".html")) return "text/html; charset=utf-8";
    if (file.ends_with(".js")) return "text/javascript; charset=utf-8";
    if (file.ends_with(".css")) return "text/css; charset=utf-8";
    if (file.ends_with(".json")) return "application/json";
    if (file.ends_with(".glb")) return "model/gltf-binary";
    if (file.ends_with(".png")) return "image/png";
    return "application/octet-stream";
}

// On success exactly one member of the result is set. The reader in serve.cpp depends on this: it
// dereferences `shown` without a test once `paused` and `input` are ruled out.
std::expected<PageMessage, std::string> read_message(std::string_view text) {
    if (text.size() > MAX_INPUT_BYTES)
        return std::unexpected("message of " + std::to_string(text.size()) + " bytes, more than " +
                               std::to_string(MAX_INPUT_BYTES));
    auto doc = json::parse(text);
    if (!doc) return std::unexpected("message is not JSON: " + doc.error());
    const json::Object *o = doc->as_object();
    if (o == nullptr) return std::unexpected("message is not an object");
    const std::string *type = (*doc)["type"].as_string();
    if (type != nullptr && *type == "shown") {
        auto frame = (*doc)["frame"].as_u64();
        // With "type" and "frame" both present, a size of two means there is no other member.
        if (!frame || o->size() != 2) return std::unexpected("a shown message is {\"type\": \"shown\", \"frame\": n}");
        return PageMessage{std::nullopt, *frame, std::nullopt};
    }
    if (type != nullptr && *type == "pause") {
        auto paused = (*doc)["paused"].as_bool();
        if (!paused || o->size() != 2) return std::unexpected("a pause message is {\"type\": \"pause\", \"paused\": true or false}");
        return PageMessage{std::nullopt, std::nullopt, *paused};
    }
    if (type == nullptr || *type != "input")
        return std::unexpected("message type is not \"input\", \"shown\" or \"pause\"");
    for (const auto &[key, value] : *o)
        if (key != "type" && key != "held" && key != "yaw" && key != "pitch" && key != "aspect")
            return std::unexpected("unknown member \"" + key + "\"");
    // Filled locally and returned only when every check has passed, so a refused message leaves
    // the page's previous input in force.
    PageInput in;
    const json::Array *held = (*doc)["held"].as_array();
    if (held == nullptr) return std::unexpected("held is not an array of keys");
    for (const JsonValue &k : *held) {
        const std::string *key = k.as_string();
        if (key == nullptr || std::find(std::begin(KEYS), std::end(KEYS), *key) == std::end(KEYS))
            return std::unexpected("held: unknown key (W, A, S, D, talk or interact)");
        // Repeats are dropped rather than refused, which keeps the list no longer than KEYS. For
        // example W, talk, A, W becomes W, talk, A here and A, W, talk after the sort, capitals
        // coming first in byte order.
        if (std::find(in.held.begin(), in.held.end(), *key) == in.held.end()) in.held.push_back(*key);
    }
    std::sort(in.held.begin(), in.held.end());
    auto angle = [&](const char *name, double limit, double &out) -> std::expected<void, std::string> {
        auto v = (*doc)[name].as_f64();
        // The finite test is needed for NaN, which would pass the limit comparison. The limit
        // itself is allowed.
        if (!v || !std::isfinite(*v) || std::fabs(*v) > limit)
            return std::unexpected(std::string(name) + " is not a number of radians within ±" + std::to_string(limit));
        out = *v;
        return {};
    };
    // A yaw may wind up over a long play; a pitch past straight up is not a facing.
    if (auto r = angle("yaw", 1e6, in.yaw); !r) return std::unexpected(r.error());
    if (auto r = angle("pitch", std::numbers::pi / 2, in.pitch); !r) return std::unexpected(r.error());
    if (const JsonValue &a = (*doc)["aspect"]; !a.is_null()) {
        auto v = a.as_f64();
        // Written as a negated range so that NaN, for which both comparisons are false, is
        // refused. A null aspect skips this block and keeps the default of 16/9.
        if (!v || !(*v >= 0.2 && *v <= 5)) return std::unexpected("aspect is not a number from 0.2 to 5");
        in.aspect = *v;
    }
    return PageMessage{std::move(in), std::nullopt, std::nullopt};
}

}  // namespace standin::server
