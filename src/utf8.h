// UTF-8 checks at the boundary: the package root and hook names must be valid,
// engine error texts are taken with invalid sequences replaced.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vandrels::utf8 {

// Empty when valid; otherwise the description of the first invalid sequence:
// "invalid utf-8 sequence of N bytes from index I", or, when the text ends
// inside a sequence, "incomplete utf-8 byte sequence from index I".
std::optional<std::string> check(std::string_view bytes);

// Every invalid sequence replaced by U+FFFD (one per maximal invalid prefix).
std::string lossy(std::string_view bytes);

}  // namespace vandrels::utf8
