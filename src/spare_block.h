// The block of the last large answer the engine handed back, kept for the
// next large answer.
//
// The large per-frame hooks answer megabytes every frame, and a fresh block
// of that size is fresh pages for the system to fault in and zero (under
// Wine about a millisecond for every 1.3 MB). The engine returns each answer
// through free_buffer before the next frame's call, so one block kept there
// serves the next answer already mapped.
#pragma once

#include <cstddef>

#include "json/text.h"

namespace vandrels::spare_block {

// Blocks kept: large answers, short of the scene packets (written once a
// build, and far too large to hold on to).
inline constexpr std::size_t MIN_CAPACITY = std::size_t{256} << 10;
inline constexpr std::size_t MAX_CAPACITY = std::size_t{32} << 20;

// A malloc block the engine gave back: kept when its capacity is within the
// bounds above and a Mod is alive (the block kept before is freed), else
// freed. An engine may free answers after its last destroy, and a block kept
// then would outlive the module. Any thread.
void give(void *block, std::size_t capacity) noexcept;

// An empty Text over the kept block, which is no longer kept; an empty Text
// with no block when there is none. Any thread.
json::Text take() noexcept;

// Counts the Mods alive. When one is destroyed the kept block is freed, so
// that a module unloaded after its last Mod keeps nothing mapped. Any thread.
void mod_created() noexcept;
void mod_destroyed() noexcept;

}  // namespace vandrels::spare_block
