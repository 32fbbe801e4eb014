/*
 * Builds the messages about a play as byte strings and leaves queueing and sending to the caller.
 * Text messages are JSON objects tagged with a type; arrays go out as a small header followed by
 * raw floats. The cache holds a copy of each array last sent, so that serve.cpp can offer the
 * instance meshes and overlays on every drawn frame and queue only what differs. The ground
 * bypasses the cache, since its caller decides when to remake it.
 */
#include "server/feed.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "json/value.h"
#include "json/writer.h"

namespace standin::server {

namespace json = vandrels::json;
using json::JsonValue;

// array_message copies words and floats straight from memory without swapping bytes, so the host's
// order is the order on the wire.
static_assert(std::endian::native == std::endian::little, "the page reads the arrays as little-endian");

namespace {

std::string typed(const char *type, json::Object o) {
    o.set("type", JsonValue(type));
    return json::to_string(JsonValue(std::move(o)));
}

}  // namespace

std::string hello_message(bool live, const std::string &scenario, double fps, double speed, Vec3d origin) {
    json::Object o;
    o.set("fps", JsonValue(fps));
    o.set("mode", JsonValue(live ? "live" : "replay"));
    o.set("origin", vector_value(origin));
    // A live play passes an empty name, which goes out as JSON null.
    o.set("scenario", scenario.empty() ? JsonValue() : JsonValue(scenario));
    o.set("speed", JsonValue(speed));
    return typed("hello", std::move(o));
}

std::string line_message(const TimelineLine &line) {
    json::Object o;
    o.set("kind", JsonValue(line.kind));
    o.set("text", JsonValue(line.text));
    o.set("time", JsonValue(line.time));
    return typed("line", std::move(o));
}

std::string end_message(bool clean, const std::string &text, const std::vector<std::string> &unmet) {
    json::Object o;
    o.set("clean", JsonValue(clean));
    o.set("text", JsonValue(text));
    json::Array list;
    for (const std::string &u : unmet) list.emplace_back(u);
    o.set("unmet", JsonValue(std::move(list)));
    return typed("end", std::move(o));
}

// The whole list is sent each time, so an empty one tells the page that no caption remains.
std::string captions_message(const std::vector<std::string> &captions) {
    json::Array list;
    for (const std::string &c : captions) list.emplace_back(c);
    json::Object o;
    o.set("captions", JsonValue(std::move(list)));
    return typed("captions", std::move(o));
}

std::string text_message(const char *type, const std::string &text) {
    json::Object o;
    o.set("text", JsonValue(text));
    return typed(type, std::move(o));
}

std::string array_message(std::uint32_t kind, std::uint64_t id, const std::vector<float> &floats) {
    // The 64-bit id is split into low and high words: 4294967298 becomes 2, then 1. One mesh
    // triangle has 18 floats, giving 16 + 72 = 88 bytes.
    const std::uint32_t head[4] = {kind, static_cast<std::uint32_t>(floats.size()), static_cast<std::uint32_t>(id),
                                   static_cast<std::uint32_t>(id >> 32)};
    std::string out(sizeof head + floats.size() * sizeof(float), '\0');
    std::memcpy(out.data(), head, sizeof head);
    if (!floats.empty()) std::memcpy(out.data() + sizeof head, floats.data(), floats.size() * sizeof(float));
    return out;
}

// The array is recorded as sent as soon as the message is built, so the caller must queue what it
// gets. An empty return cannot be mistaken for a message, because even an empty array has its
// 16-byte header. `fresh` makes a first empty array go out too.
std::string ArrayCache::changed(std::uint32_t kind, std::uint64_t id, const std::vector<float> &floats) {
    auto [it, fresh] = sent_.try_emplace({kind, id});
    // Compared as bytes: a NaN the module sends stays the same NaN.
    const bool same = !fresh && it->second.size() == floats.size() &&
                      (floats.empty() || std::memcmp(it->second.data(), floats.data(), floats.size() * sizeof(float)) == 0);
    if (same) return {};
    it->second = floats;
    return array_message(kind, id, floats);
}

// Only mesh entries are dropped; the overlay entry stays whatever `live` holds. An id that comes
// back later counts as new and is sent in full.
void ArrayCache::keep_only(const std::vector<std::uint64_t> &live) {
    std::erase_if(sent_, [&](const auto &entry) {
        return entry.first.first == MESH_ARRAY && std::find(live.begin(), live.end(), entry.first.second) == live.end();
    });
}

}  // namespace standin::server
