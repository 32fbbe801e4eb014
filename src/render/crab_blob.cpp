// The crab's blob, generated at build time, goes into the module's read-only
// data as it is: no decoding into source text, and no file to find at run
// time. VANDRELS_CRAB_BLOB is the generated file's path (set by the build).
// This file holds nothing else, so that the section switch below cannot
// confuse the compiler's own placement of code.
#ifndef VANDRELS_CRAB_BLOB
#error "VANDRELS_CRAB_BLOB must name the generated crab model"
#endif

#ifdef _WIN32
// COFF: no section stack; the read-only data section, then back to code.
#define VANDRELS_ENTER ".section .rdata,\"dr\"\n"
#define VANDRELS_LEAVE ".text\n"
#define VANDRELS_HIDE(name) ""
#else
#define VANDRELS_ENTER ".pushsection .rodata\n"
#define VANDRELS_LEAVE ".popsection\n"
#define VANDRELS_HIDE(name) ".hidden " name "\n"
#endif

asm(VANDRELS_ENTER
    ".balign 16\n"
    ".globl vandrels_crab_blob\n" VANDRELS_HIDE("vandrels_crab_blob")
    "vandrels_crab_blob:\n"
    ".incbin \"" VANDRELS_CRAB_BLOB "\"\n"
    ".globl vandrels_crab_blob_end\n" VANDRELS_HIDE("vandrels_crab_blob_end")
    "vandrels_crab_blob_end:\n" VANDRELS_LEAVE);
