// The crab's blob, generated at build time, goes into the module's read-only
// data as it is: no decoding into source text, and no file to find at run
// time. VANDRELS_CRAB_BLOB is the generated file's path (set by the build).
#include <cstdint>
#include <span>

#include "render/crab_rig.h"

#ifndef VANDRELS_CRAB_BLOB
#error "VANDRELS_CRAB_BLOB must name the generated crab model"
#endif

#ifdef _WIN32
#define VANDRELS_RODATA " .rdata,\"dr\"\n"
#define VANDRELS_HIDE(name) ""
#else
#define VANDRELS_RODATA " .rodata\n"
#define VANDRELS_HIDE(name) ".hidden " name "\n"
#endif

asm(".pushsection" VANDRELS_RODATA
    ".balign 16\n"
    ".globl vandrels_crab_blob\n" VANDRELS_HIDE("vandrels_crab_blob")
    "vandrels_crab_blob:\n"
    ".incbin \"" VANDRELS_CRAB_BLOB "\"\n"
    ".globl vandrels_crab_blob_end\n" VANDRELS_HIDE("vandrels_crab_blob_end")
    "vandrels_crab_blob_end:\n"
    ".popsection\n");

#ifdef _WIN32
extern "C" const std::uint8_t vandrels_crab_blob[], vandrels_crab_blob_end[];
#else
extern "C" __attribute__((visibility("hidden"))) const std::uint8_t vandrels_crab_blob[], vandrels_crab_blob_end[];
#endif

namespace vandrels::crab_rig {

std::span<const std::uint8_t> blob() noexcept {
    return {vandrels_crab_blob, static_cast<std::size_t>(vandrels_crab_blob_end - vandrels_crab_blob)};
}

}  // namespace vandrels::crab_rig
