// Parsing JSON text into a JsonValue.
#pragma once

#include <expected>
#include <optional>
#include <span>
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

// The fast path for the tiny texts of host calls: one plain JSON number, or
// an array of exactly out.size() of them, white space allowed as JSON allows
// it; read as parse and the typed readers read it (an integer's "-0" is the
// unsigned 0). Empty or false for anything else, out then left as it was:
// such a text is for parse, with its verdict and its words.
std::optional<double> plain_number(std::string_view text);
bool plain_f64_array(std::string_view text, std::span<double> out);

// Record arrays fewer than this stay ordinary trees: packing pays off only
// for big meshes and triangle lists.
inline constexpr std::size_t MIN_PACKED_RECORDS = 64;

struct ParseOptions {
    // Stores an array of at least MIN_PACKED_RECORDS elements that are all
    // arrays of exactly 7 or exactly 9 numbers (or of a width named in
    // record_widths; the same width throughout) as
    // packed Records instead of a tree; its integers must lie within 2^53,
    // else it stays a tree. The packed array reads through the typed readers,
    // compares and writes exactly as the tree would, but has no element nodes
    // (as_array() is null), so only documents whose readers go through the
    // typed readers should ask for it.
    bool pack_records = false;
    // When not empty, only arrays that are the value of an object member with
    // one of these names are packed.
    std::span<const std::string_view> record_members = {};
    // Packed arrays that are the value of a member with one of these names
    // hold their numbers narrowed to 32-bit floats (Records::narrow): only for
    // members read through the 32-bit record readers.
    std::span<const std::string_view> f32_members = {};
    // Members with one of these names are left out of their objects, for a
    // reader that needs only the rest. An array or object value is passed
    // over following only its strings and brackets, so a fault inside it
    // goes unseen; a scalar value is checked as JSON (a number beyond the
    // double range is still refused). Everything else reads, and fails, as
    // without this option.
    std::span<const std::string_view> skip_members = {};
    // When not 0, only members of objects this deep are left out (the
    // document's own members are at depth 1, those of objects in its arrays
    // at 3).
    std::size_t skip_depth = 0;
    // The record widths that pack; empty means 7 and 9 (meshes and triangle
    // lists). A hook that only counts its records names its own width.
    std::span<const std::size_t> record_widths = {};
    // Packed members are read ahead of the parser, straight from the text,
    // which needs a copy of the text to work in. Worth it for the assets'
    // many arrays; a hook input of one array packs as cheaply while it parses.
    bool read_ahead = true;
};

std::expected<JsonValue, std::string> parse(std::string_view text, const ParseOptions &options);
// The same for a text the caller gives up (an asset's bytes): the reader may
// overwrite it while reading, which spares it a copy.
std::expected<JsonValue, std::string> parse_owned(std::string &&text, const ParseOptions &options);

}  // namespace vandrels::json
