/*
 * Walks a byte string one UTF-8 character at a time, and either describes the first bad sequence
 * or copies the text with replacements. Both public functions step by what inspect tells them: the
 * width of a whole character, or the length of an invalid run. A negative result means the text
 * ends mid-character, and ends the walk.
 */
#include "utf8.h"

#include <cstdint>

namespace vandrels::utf8 {
namespace {

// Length of the invalid sequence at i (the maximal prefix of a well-formed
// sequence, at least 1), 0 when a whole character is there (then *width is its
// size), or -1 when the text ends inside an otherwise well-formed prefix.
int inspect(std::string_view s, std::size_t i, std::size_t *width) {
    auto at = [&](std::size_t k) -> int { return i + k < s.size() ? static_cast<std::uint8_t>(s[i + k]) : -1; };
    auto cont = [](int b) { return b >= 0x80 && b <= 0xBF; };
    // Callers keep i below s.size(): past the end at() gives -1, which would pass the one-byte
    // test.
    int b0 = at(0);
    if (b0 < 0x80) { *width = 1; return 0; }
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        int b1 = at(1);
        if (b1 < 0) return -1;
        if (!cont(b1)) return 1;
        *width = 2;
        return 0;
    }
    int lo = 0x80, hi = 0xBF, n;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        // The narrowed second byte keeps out overlong forms (E0 80 80) and surrogates (ED A0 80);
        // the F0 and F4 limits keep out overlong forms and values above U+10FFFF.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 1;
    }
    int b1 = at(1);
    if (b1 < 0) return -1;
    if (b1 < lo || b1 > hi) return 1;
    for (int k = 2; k < n; ++k) {
        int b = at(k);
        if (b < 0) return -1;
        // E2 82 41 gives 2, so the 41 is then read as a character of its own.
        if (!cont(b)) return k;
    }
    *width = static_cast<std::size_t>(n);
    return 0;
}

}  // namespace

std::optional<std::string> check(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t w = 0;
        int bad = inspect(s, i, &w);
        if (bad < 0) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
        if (bad > 0) return "invalid utf-8 sequence of " + std::to_string(bad) + " bytes from index " + std::to_string(i);
        i += w;
    }
    return std::nullopt;
}

std::string lossy(std::string_view s) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t w = 0;
        int bad = inspect(s, i, &w);
        if (bad == 0) {
            out.append(s.substr(i, w));
            i += w;
        } else {
            out.append(replacement);
            if (bad < 0) break;
            i += static_cast<std::size_t>(bad);
        }
    }
    return out;
}

}  // namespace vandrels::utf8
