// Large blocks backed by huge pages where the system offers them.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vandrels::json {

// A large block written once after it is allocated (a file read into it, an
// answer copied into it) is memory the process has never touched: in 4 KiB
// pages that is a fault a page, which for the tens of megabytes of a world
// costs more than the bytes' own copy. Asked for huge pages, the kernel
// faults the block in 2 MiB at a time. Only the whole huge pages inside the
// block are asked for, small blocks are left alone, and a refusal changes
// nothing but the speed.
inline void prefer_huge_pages(const void *data, std::size_t len) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
    if (len < 4 * HUGE_PAGE) return;
    const auto at = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t from = (at + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1), to = (at + len) & ~(HUGE_PAGE - 1);
    if (to > from) madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
    (void)data, (void)len;
#endif
}

}  // namespace vandrels::json
