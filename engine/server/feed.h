// The messages the server sends the page about a play.
//
// JSON text messages, each an object with "type":
//   hello   {"mode": "live" | "replay", "scenario": name or null, "fps",
//            "speed", "origin": theatre origin (world)}
//   line    one timeline line: {"time", "kind", "text"}
//   frame   {"frame": its number (from 1; the page answers "shown" with it
//            once drawn), "time", "player": {"position" (theatre-local), "yaw", "pitch"},
//            "view": the camera drawn from (a story camera when a system has
//            one),
//            "systems": [{"name", "states": {name: value}}],
//            "instances": [{"entity", "origin" (theatre-local), "lit"}],
//            "budget": {"frame_us", "limit_us", "hooks": [{"hook", "us", "p99_us"}]}}
//   captions {"captions": [the systems' captions, in step order]}, sent
//            whenever they change
//   end     {"clean", "text": the end-state line, "unmet": [the scenario's
//            expectations missed or broken]}
//   error   {"text"}: a message of the page's that was dropped
//   refused {"text"}: another player is playing
// Binary messages: a vertex array that changed since it was last sent. A
// 16-byte header of little-endian 32-bit words (kind, float count, entity id
// low, high), then the floats:
//   kind 1: an instance's vertices, six floats each (x y z r g b, relative to
//           the instance's origin), three per triangle;
//   kind 2: the overlays, 24 floats per clip-space triangle, as engine/raster.h
//           describes them (entity id 0);
//   kind 3: the ground around the eye, six floats a vertex (x y z r g b,
//           theatre-local), lit like the venue (id 0).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "play.h"

namespace standin::server {

inline constexpr std::uint32_t MESH_ARRAY = 1, OVERLAY_ARRAY = 2, GROUND_ARRAY = 3;

std::string hello_message(bool live, const std::string &scenario, double fps, double speed, Vec3d origin);
std::string line_message(const TimelineLine &line);
std::string end_message(bool clean, const std::string &text, const std::vector<std::string> &unmet);
std::string captions_message(const std::vector<std::string> &captions);
std::string text_message(const char *type, const std::string &text);

// A binary array message.
std::string array_message(std::uint32_t kind, std::uint64_t id, const std::vector<float> &floats);

// Keeps what the page has been sent, so that an array goes again only when it
// changed.
class ArrayCache {
public:
    // The message for this array if it differs from the one last sent under
    // the same kind and id, else empty.
    std::string changed(std::uint32_t kind, std::uint64_t id, const std::vector<float> &floats);
    // Forgets the instances not in `live` (removed entities).
    void keep_only(const std::vector<std::uint64_t> &live);

private:
    std::map<std::pair<std::uint32_t, std::uint64_t>, std::vector<float>> sent_;
};

}  // namespace standin::server
