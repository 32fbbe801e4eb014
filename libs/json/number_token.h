// One JSON number token read from plain text: the check of JSON's number
// grammar that the readers without a tree share (the flat record reader and
// the plain number reads of reader.h).
#pragma once

#include <charconv>
#include <system_error>

namespace vandrels::json {

// Reads the number token at `p` (before `end`) into `out`, correctly rounded
// by from_chars, and returns the character after it; null when the text
// there is no JSON number, or one beyond the double range (left to the full
// reader, which reads an underflow as a signed zero). An integer zero reads
// as 0.0, as the full reader's unsigned 0 widens ("-0" too).
//
// Of what from_chars takes beyond JSON's grammar, "inf", "nan" and ".5" have
// no digit first, "05" a leading zero, and "5." and "5.e1" no digit after the
// point: the checks find each by looking at the token's first digits only.
inline const char *number_token(const char *p, const char *end, double &out) {
    auto digit = [](char c) { return static_cast<unsigned char>(c - '0') < 10; };
    if (p == end) return nullptr;
    const char *s = p + (*p == '-');
    if (s == end || !digit(*s)) return nullptr;
    const auto r = std::from_chars(p, end, out);
    if (r.ec != std::errc()) return nullptr;
    const char *q = s + 1;
    if (*s == '0') {
        if (q != r.ptr && digit(*q)) return nullptr;
    } else {
        while (q != r.ptr && digit(*q)) ++q;
    }
    if (q == r.ptr) {
        if (out == 0) out = 0.0;  // an integer
    } else if (*q == '.' && (q + 1 == r.ptr || !digit(q[1]))) {
        return nullptr;
    }
    return r.ptr;
}

}  // namespace vandrels::json
