// The silver spider crab's rig: the model embedded in the module, posed,
// blended between walk frames and lit for the engine every frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <span>
#include <vector>

#include "core.h"
#include "json/text.h"
#include "json/value.h"

namespace vandrels::crab_rig {

inline constexpr std::size_t VERTICES = 11316;
inline constexpr std::size_t FRAMES = 16;
inline constexpr std::size_t BLOB_SIZE = 12 + 17 * VERTICES * 12;

// The "SSC1" blob as linked into the module's read-only data.
std::span<const std::uint8_t> blob() noexcept;

// The decoded model: three floats per vertex, the frames one after another.
struct Model {
    std::vector<float> colours;
    std::vector<float> frames;
    std::span<const float> frame(std::size_t f) const {
        return std::span<const float>(frames).subspan(f * VERTICES * 3, VERTICES * 3);
    }
};

// Decodes a blob of the built-in counts; a read outside it, or bytes left
// over, is a Panic.
Model decode(std::span<const std::uint8_t> bytes);
// The process's model, decoded from blob() on first use, once.
const Model &model();

// The entity visual: frame 0 with the vertex colours.
json::JsonValue spec();

// Rewrites `vertices` (six floats per vertex: position, colour) to the crab
// posed by instance["crab_pose"]; leaves them untouched when it fails.
Result<void> animate(std::span<float> vertices, const json::JsonValue &instance);

// "Vandrels.AnimateSilverSpiderCrab": "vertices" (records of six numbers)
// and "instance"; answers the vertex array after the pose.
Result<json::Text> animate_hook(json::JsonValue &input);
// The same straight from the input text, when it has the usual shape (see
// json::FlatReader); empty when the text is for animate_hook instead.
std::optional<Result<json::Text>> animate_text(std::string_view text);

}  // namespace vandrels::crab_rig
