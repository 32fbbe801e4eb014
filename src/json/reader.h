// Parsing JSON text into a JsonValue.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "json/value.h"

namespace vandrels::json {

// Nesting deeper than this is refused as a syntax error.
inline constexpr std::size_t MAX_DEPTH = 128;

// Parses exactly one JSON text (surrounding white space allowed). On failure
// the text names the problem and ends with " at line L column C" (1-based,
// column counted in bytes). Numbers keep their kind: integers that fit are
// unsigned (non-negative) or signed (negative); larger integers and every
// number with a fraction or exponent become doubles, converted exactly from
// their text. A number beyond the double range is refused ("number out of
// range"); one too small for the smallest subnormal reads as a signed zero.
// Invalid UTF-8 in strings is an error. A later duplicate key replaces an
// earlier one.
std::expected<JsonValue, std::string> parse(std::string_view text);

}  // namespace vandrels::json
