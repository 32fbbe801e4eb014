// What the browser server lets in. It is a local tool that runs the module
// for whoever reaches it, so everything a request carries is checked before
// anything acts on it:
//   - Host must name the loopback address or "localhost" with the server's
//     own port, so that a page elsewhere cannot reach the server by having
//     its own name resolve to 127.0.0.1;
//   - a WebSocket's Origin must be the page's own origin (the same host and
//     port, over http), so that no other page can play or watch;
//   - a request path names only files of the viewer: no "..", no encoded
//     characters, nothing outside the folders the page loads from;
//   - an input message is small, well-formed JSON with known keys only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace standin::server {

// The longest input message the server reads; more is answered with an
// error and dropped.
inline constexpr std::size_t MAX_INPUT_BYTES = 4096;

bool host_allowed(std::string_view host, unsigned short port);
// `host` is the request's Host header (already allowed).
bool origin_allowed(std::string_view origin, std::string_view host);

// The file a request target names, relative to the viewer folder, or none
// when the target is not one of the page's files. "/" is "index.html"; a
// query string is ignored.
std::optional<std::string> viewer_file(std::string_view target);
// The Content-Type of a file by its extension.
std::string_view content_type(std::string_view file);

// The page's messages:
//   {"type": "input", "held": [key...], "yaw": radians, "pitch": radians,
//    "aspect": width / height}: what the player holds and where it looks;
//   {"type": "shown", "frame": n}: the page has drawn frame n, so the
//    server draws another (it draws no faster than the page shows);
//   {"type": "pause", "paused": true | false}: holds the play or lets it go on.
struct PageInput {
    std::vector<std::string> held;  // sorted, each key once
    double yaw = 0, pitch = 0;
    double aspect = 16.0 / 9.0;
};
struct PageMessage {
    std::optional<PageInput> input;
    std::optional<std::uint64_t> shown;
    std::optional<bool> paused;
};
// Errors say what is wrong, for the page to show.
std::expected<PageMessage, std::string> read_message(std::string_view text);

}  // namespace standin::server
