// What every harness shares: the module's entry table, linked in, and how a
// harness stops on a finding (libFuzzer keeps the input that caused it).
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "vandrels/abi.h"

extern "C" const vandrels::abi::API *orvane_mod_v1(void);

namespace fuzz {

// Prints what broke and the start of the input it broke on, and aborts.
[[noreturn]] inline void finding(std::string_view what, std::string_view input = {}) {
    const int shown = static_cast<int>(std::min<std::size_t>(input.size(), 2000));
    std::fprintf(stderr, "finding: %.*s\n", static_cast<int>(what.size()), what.data());
    if (!input.empty()) std::fprintf(stderr, "input (%zu bytes): %.*s\n", input.size(), shown, input.data());
    std::abort();
}

}  // namespace fuzz
