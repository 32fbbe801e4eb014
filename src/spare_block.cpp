/*
 * Swaps one malloc block in and out of a slot that a mutex guards. A displaced block leaves
 * through a local and is freed after the lock is released, so other threads don't wait on the
 * allocator.
 */
#include "spare_block.h"

#include <cstdlib>
#include <mutex>
#include <utility>

namespace vandrels::spare_block {
namespace {

std::mutex lock;
void *kept = nullptr;  // lives for the process, as a malloc block
std::size_t kept_capacity = 0;
std::size_t mods_alive = 0;

}  // namespace

void give(void *block, std::size_t capacity) noexcept {
    if (capacity < MIN_CAPACITY || capacity > MAX_CAPACITY) {
        std::free(block);
        return;
    }
    // With no Mod alive the incoming block itself stays here and is freed; otherwise the exchange
    // puts the earlier one here, possibly null, which free accepts.
    void *old = block;
    {
        std::lock_guard guard(lock);
        if (mods_alive > 0) {
            old = std::exchange(kept, block);
            kept_capacity = capacity;
        }
    }
    std::free(old);
}

json::Text take() noexcept {
    std::lock_guard guard(lock);
    if (kept == nullptr) return json::Text();
    return json::Text::adopt(static_cast<char *>(std::exchange(kept, nullptr)), std::exchange(kept_capacity, 0));
}

void mod_created() noexcept {
    std::lock_guard guard(lock);
    ++mods_alive;
}

void mod_destroyed() noexcept {
    void *old = nullptr;
    {
        std::lock_guard guard(lock);
        if (mods_alive > 0) --mods_alive;
        old = std::exchange(kept, nullptr);
        kept_capacity = 0;
    }
    std::free(old);
}

}  // namespace vandrels::spare_block
