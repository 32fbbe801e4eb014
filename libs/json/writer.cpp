#include "json/writer.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>

#include <dragonbox/dragonbox.h>

namespace vandrels::json {

namespace {

// Longest text of one double: sign, "0.0000" and 17 digits.
constexpr std::size_t MAX_F64_CHARS = 24;
// Room that writing one double may touch: it copies digits in fixed-size
// blocks and leaves the bytes past its end undefined.
constexpr std::size_t F64_SCRATCH = 40;

// Room for `extra` more bytes. Capacity at least doubles, so a long run of
// small appends costs amortised constant time whatever the library's reserve
// policy is.
template <class Out>
inline void grow(Out &out, std::size_t extra) {
    std::size_t need = out.size() + extra;
    if (need > out.capacity()) out.reserve(std::max(need, 2 * out.capacity()));
}

// Writes at p the layout of a positive number given by its shortest
// round-trip digits in scientific form, sci..sci_end, and returns the end.
// sci must be a zero-filled block of SCI_CHARS. The digits are moved in
// 16-byte blocks (at most 16 follow the first), so the bytes after the end
// are scratch.
constexpr std::size_t SCI_CHARS = 48;
char *lay_out_scientific(char *p, const char *sci, const char *sci_end) {
    // The digits as d[.ddd]e±X; with v = 0.d1..dn x 10^E, E = X + 1 picks
    // the layout.
    const char *x = sci_end;
    int exp = 0, scale = 1;
    while (x[-1] != '+' && x[-1] != '-') {
        exp += (*--x - '0') * scale;
        scale *= 10;
    }
    --x;
    if (*x == '-') exp = -exp;
    const int e = exp + 1;
    // Digits d1..dn: d1 at sci[0], d2.. from sci[2] when n > 1.
    const int n = x - 1 == sci + 1 ? 1 : static_cast<int>(x - 1 - sci) - 1;
    const char *rest = sci + 2;

    if (e >= 1 && e <= 16) {
        *p++ = sci[0];
        if (n <= e) {
            std::memcpy(p, rest, 16);  // n - 1 digits, then zeros over the rest
            std::memset(p + (n - 1), '0', 16);
            p += e - 1;
            std::memcpy(p, ".0", 2);
            return p + 2;
        }
        std::memcpy(p, rest, 16);  // d2..dE
        p += e - 1;
        *p++ = '.';
        std::memcpy(p, rest + (e - 1), 16);  // dE+1..dn
        return p + (n - e);
    }
    if (e >= -4 && e <= 0) {
        std::memcpy(p, "0.0000", 6);
        p += 2 - e;
        *p++ = sci[0];
        std::memcpy(p, rest, 16);
        return p + (n - 1);
    }
    *p++ = sci[0];
    if (n > 1) {
        *p++ = '.';
        std::memcpy(p, rest, 16);
        p += n - 1;
    }
    *p++ = 'e';
    return std::to_chars(p, p + 5, e - 1).ptr;
}

// Writes the layout of `v` (finite) at p and returns the end; the bytes
// after the end are scratch.
char *format_f64_laid_out(char *p, double v) {
    if (std::signbit(v)) {
        *p++ = '-';
        v = -v;
    }
    if (v == 0) {
        std::memcpy(p, "0.0", 3);
        return p + 3;
    }
    char sci[SCI_CHARS] = {};
    char *sci_end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
    return lay_out_scientific(p, sci, sci_end);
}

// The standard library's shortest form, laid out: the reference that
// format_f64 is held to, byte for byte. Most numbers (coordinates, colours)
// come out of std::to_chars already laid out as we write them: a fraction in
// plain notation, or a whole number of at most 16 digits that only lacks its
// ".0". Everything else (exponents, long whole numbers) takes the full layout.
char *format_f64_by_to_chars(char *p, double v) {
    char *end = std::to_chars(p, p + MAX_F64_CHARS, v).ptr;
    const std::ptrdiff_t n = end - p;
    // An exponent has two or three digits after its sign: its 'e' is four or
    // five characters from the end.
    if ((n > 4 && end[-4] == 'e') || (n > 5 && end[-5] == 'e')) {
        // The library chose its scientific form, whose digits are the
        // shortest ones the layout needs: laid out again without converting
        // twice.
        const bool negative = *p == '-';
        char sci[SCI_CHARS] = {};
        std::memcpy(sci, p + negative, static_cast<std::size_t>(n - negative));
        return lay_out_scientific(p + negative, sci, sci + (n - negative));
    }
    // Plain text of a number with a fraction has its point; only whole
    // numbers (below 2^53 in magnitude, so their doubles are exact) lack it.
    const bool whole = !(std::fabs(v) < 9007199254740992.0) || v == static_cast<double>(static_cast<std::int64_t>(v));
    if (!whole) return end;
    if (n - (*p == '-') > 16) return format_f64_laid_out(p, v);
    std::memcpy(end, ".0", 2);
    return end + 2;
}

constexpr char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline void two_digits(char *p, std::uint32_t v) { std::memcpy(p, DIGIT_PAIRS + 2 * v, 2); }

// Exactly eight digits of v < 10^8, leading zeros and all.
inline void eight_digits(char *p, std::uint32_t v) {
    const std::uint32_t high = v / 10000, low = v % 10000;
    two_digits(p, high / 100);
    two_digits(p + 2, high % 100);
    two_digits(p + 4, low / 100);
    two_digits(p + 6, low % 100);
}

inline int digit_count(std::uint64_t s) {
    int n = 1;
    if (s >= 10000000000000000u) n += 16, s /= 10000000000000000u;
    if (s >= 100000000u) n += 8, s /= 100000000u;
    if (s >= 10000u) n += 4, s /= 10000u;
    if (s >= 100u) n += 2, s /= 100u;
    return n + (s >= 10u);
}

// The decimal digits of s at out, written from the last in blocks of eight
// (a 17-digit significand is two 32-bit blocks and one digit); their count.
inline int decimal_digits(std::uint64_t s, char *out) {
    const int n = digit_count(s);
    char *q = out + n;
    while (s >= 100000000u) {
        q -= 8;
        eight_digits(q, static_cast<std::uint32_t>(s % 100000000u));
        s /= 100000000u;
    }
    auto v = static_cast<std::uint32_t>(s);
    while (v >= 100) {
        q -= 2;
        two_digits(q, v % 100);
        v /= 100;
    }
    if (v >= 10)
        two_digits(q - 2, v);
    else
        q[-1] = static_cast<char>('0' + v);
    return n;
}

// Writes the layout of `v` (finite) at p and returns the end; the bytes
// after the end are scratch (at most F64_SCRATCH from p are touched). The
// shortest digits come from Dragonbox, which picks the same digits as the
// standard library's shortest form (the closest of the shortest, ties to
// even), so the text is that of format_f64_by_to_chars.
char *format_f64(char *p, double v) {
    if (v == 0) {
        if (std::signbit(v)) *p++ = '-';
        std::memcpy(p, "0.0", 3);
        return p + 3;
    }
    const auto decimal = jkj::dragonbox::to_decimal(v);
    if (decimal.is_negative) *p++ = '-';
    char digits[40];  // read in blocks of up to 16 from any digit
    const int n = decimal_digits(decimal.significand, digits);
    // v = 0.d1..dn x 10^e
    const int e = n + decimal.exponent;
    if (e >= 1 && e <= 16) {
        if (n <= e) {
            std::memcpy(p, digits, 20);
            std::memset(p + n, '0', 16);
            p += e;
            std::memcpy(p, ".0", 2);
            return p + 2;
        }
        std::memcpy(p, digits, 16);
        p[e] = '.';
        std::memcpy(p + e + 1, digits + e, 16);
        return p + n + 1;
    }
    if (e >= -4 && e <= 0) {
        std::memcpy(p, "0.0000", 6);
        p += 2 - e;
        std::memcpy(p, digits, 20);
        return p + n;
    }
    *p++ = digits[0];
    if (n > 1) {
        *p++ = '.';
        std::memcpy(p, digits + 1, 16);
        p += n - 1;
    }
    *p++ = 'e';
    return std::to_chars(p, p + 5, e - 1).ptr;
}

// Writes `v` at p, null when not finite; returns the end.
inline char *write_number(char *p, double v) {
    if (!std::isfinite(v)) {
        std::memcpy(p, "null", 4);
        return p + 4;
    }
    return format_f64(p, v);
}

// Appends at most max_len bytes produced by write(char *begin) -> end, written
// in place without first filling the room.
template <class Out, class F>
inline void append_with(Out &out, std::size_t max_len, F &&write) {
    grow(out, max_len);
    std::size_t old = out.size();
    out.resize_and_overwrite(old + max_len, [&](char *buf, std::size_t) {
        return static_cast<std::size_t>(write(buf + old) - buf);
    });
}

template <class Out>
inline void append_number(Out &out, double v) {
    append_with(out, F64_SCRATCH, [v](char *p) { return write_number(p, v); });
}

// Characters that need an escape, and the letter of their short form.
constexpr char short_escape(unsigned char c) {
    switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    default: return 0;
    }
}

constexpr bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

template <class Out, class T>
void append_numbers(Out &out, std::span<const T> values) {
    append_with(out, values.size() * (MAX_F64_CHARS + 1) + 2 + F64_SCRATCH, [values](char *p) {
        *p++ = '[';
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i) *p++ = ',';
            p = write_number(p, static_cast<double>(values[i]));
        }
        *p++ = ']';
        return p;
    });
}

// The shortest text that a reader of doubles brings back to the same 32-bit
// float once it narrows it: authored 32-bit values in about half the bytes of
// their widened doubles. Where the shortest float text would not survive that
// double rounding, the widened double is written instead.
inline char *write_float32(char *p, float v) {
    if (!std::isfinite(v) || v == 0) return write_number(p, static_cast<double>(v));
    char *end = std::to_chars(p, p + MAX_F64_CHARS, v).ptr;
    double back = 0;
    std::from_chars(p, end, back);
    if (static_cast<float>(back) != v) return write_number(p, static_cast<double>(v));
    return end;
}

template <class Out>
void append_short_records(Out &out, std::span<const float> values, std::size_t width) {
    assert(width ? values.size() % width == 0 : values.empty());
    append_with(out, values.size() * (MAX_F64_CHARS + 3) + 2 + F64_SCRATCH, [&](char *p) {
        *p++ = '[';
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i % width == 0) {
                if (i) {
                    *p++ = ']';
                    *p++ = ',';
                }
                *p++ = '[';
            } else {
                *p++ = ',';
            }
            p = write_float32(p, values[i]);
        }
        if (!values.empty()) *p++ = ']';
        *p++ = ']';
        return p;
    });
}

// Written in one pass into room made once: the engine's vertex arrays run
// to megabytes, and a growth check per record costs as much as the commas.
template <class Out, class T>
void append_records(Out &out, std::span<const T> values, std::size_t width) {
    assert(width ? values.size() % width == 0 : values.empty());
    const std::size_t count = width ? values.size() / width : 0;
    append_with(out, values.size() * (MAX_F64_CHARS + 1) + count * 3 + 2 + F64_SCRATCH, [&](char *p) {
        *p++ = '[';
        const T *v = values.data();
        for (std::size_t r = 0; r < count; ++r) {
            if (r) *p++ = ',';
            *p++ = '[';
            for (std::size_t k = 0; k < width; ++k) {
                if (k) *p++ = ',';
                p = write_number(p, static_cast<double>(*v++));
            }
            *p++ = ']';
        }
        *p++ = ']';
        return p;
    });
}

// A packed array, written as its tree would be: integers stay integers.
template <class Out>
void append_packed(Out &out, const Records &r) {
    if (!r.has_integers() && !r.narrow()) return append_records(out, r.numbers(), r.width());
    const std::size_t w = r.width();
    out.push_back('[');
    for (std::size_t i = 0; i < r.count(); i += w) {
        if (i) out.push_back(',');
        append_with(out, w * (MAX_F64_CHARS + 1) + 2 + F64_SCRATCH, [&](char *p) {
            *p++ = '[';
            for (std::size_t k = i; k < i + w; ++k) {
                if (k != i) *p++ = ',';
                const double d = r.at(k);
                if (!r.is_integer(k))
                    p = write_number(p, d);
                else if (d < 0)
                    p = std::to_chars(p, p + 20, static_cast<std::int64_t>(d)).ptr;
                else
                    p = std::to_chars(p, p + 20, static_cast<std::uint64_t>(d)).ptr;
            }
            *p++ = ']';
            return p;
        });
    }
    out.push_back(']');
}

}  // namespace

template <class Out>
void append_f64(Out &out, double v) {
    append_number(out, v);
}

std::string f64_text_by_to_chars(double v) {
    char buffer[F64_SCRATCH + 8];
    if (!std::isfinite(v)) return "null";
    return std::string(buffer, format_f64_by_to_chars(buffer, v));
}

template <class Out>
void append_u64(Out &out, std::uint64_t v) {
    append_with(out, 20, [v](char *p) { return std::to_chars(p, p + 20, v).ptr; });
}

template <class Out>
void append_i64(Out &out, std::int64_t v) {
    append_with(out, 20, [v](char *p) { return std::to_chars(p, p + 20, v).ptr; });
}

template <class Out>
void append_string(Out &out, std::string_view s) {
    grow(out, s.size() + 2);
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (!needs_escape(c)) continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        if (char e = short_escape(c)) {
            out.push_back('\\');
            out.push_back(e);
        } else {
            static constexpr char hex[] = "0123456789abcdef";
            char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(u, 6);
        }
    }
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
}

template <class Out>
void write(Out &out, const JsonValue &v) {
    switch (v.kind()) {
    case Kind::Null: out.append("null", 4); return;
    case Kind::Bool: v.is_true() ? out.append("true", 4) : out.append("false", 5); return;
    case Kind::Unsigned: append_u64(out, *v.as_u64()); return;
    case Kind::Signed: append_i64(out, *v.as_i64()); return;
    case Kind::Float: append_number(out, v.raw_f64()); return;
    case Kind::String: append_string(out, *v.as_string()); return;
    case Kind::Array: {
        if (const Records *r = v.as_records()) return append_packed(out, *r);
        out.push_back('[');
        bool first = true;
        for (const JsonValue &e : *v.as_array()) {
            if (!first) out.push_back(',');
            first = false;
            write(out, e);
        }
        out.push_back(']');
        return;
    }
    case Kind::Object: {
        out.push_back('{');
        bool first = true;
        for (const auto &[key, member] : *v.as_object()) {
            if (!first) out.push_back(',');
            first = false;
            append_string(out, key);
            out.push_back(':');
            write(out, member);
        }
        out.push_back('}');
        return;
    }
    }
}

std::string to_string(const JsonValue &v) {
    std::string out;
    write(out, v);
    return out;
}

// --- JsonWriter ------------------------------------------------------------------

template <class Out>
void BasicJsonWriter<Out>::separate() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!first_.empty()) {
        if (first_.back())
            first_.back() = false;
        else
            out_.push_back(',');
    }
}

template <class Out>
BasicJsonWriter<Out> &BasicJsonWriter<Out>::null() {
    separate();
    out_.append("null", 4);
    return *this;
}

template <class Out>
BasicJsonWriter<Out> &BasicJsonWriter<Out>::boolean(bool b) {
    separate();
    b ? out_.append("true", 4) : out_.append("false", 5);
    return *this;
}

template <class Out>
BasicJsonWriter<Out> &BasicJsonWriter<Out>::u64(std::uint64_t v) {
    separate();
    append_u64(out_, v);
    return *this;
}

template <class Out>
BasicJsonWriter<Out> &BasicJsonWriter<Out>::i64(std::int64_t v) {
    separate();
    append_i64(out_, v);
    return *this;
}

template <class Out>
BasicJsonWriter<Out> &BasicJsonWriter<Out>::f64(double v) {
    separate();
    append_number(out_, v);
    return *this;
}

template <class Out>
BasicJsonWriter<Out> &BasicJsonWriter<Out>::string(std::string_view s) {
    separate();
    append_string(out_, s);
    return *this;
}

template <class Out>
BasicJsonWriter<Out> &BasicJsonWriter<Out>::value(const JsonValue &v) {
    separate();
    write(out_, v);
    return *this;
}

template <class Out>
BasicJsonWriter<Out> &BasicJsonWriter<Out>::begin_array() {
    separate();
    out_.push_back('[');
    first_.push_back(true);
    return *this;
}

template <class Out>
BasicJsonWriter<Out> &BasicJsonWriter<Out>::end_array() {
    out_.push_back(']');
    if (!first_.empty()) first_.pop_back();
    return *this;
}

template <class Out>
BasicJsonWriter<Out> &BasicJsonWriter<Out>::begin_object() {
    separate();
    out_.push_back('{');
    first_.push_back(true);
    return *this;
}

template <class Out>
BasicJsonWriter<Out> &BasicJsonWriter<Out>::end_object() {
    out_.push_back('}');
    if (!first_.empty()) first_.pop_back();
    return *this;
}

template <class Out>
BasicJsonWriter<Out> &BasicJsonWriter<Out>::key(std::string_view k) {
    separate();
    append_string(out_, k);
    out_.push_back(':');
    after_key_ = true;
    return *this;
}

template <class Out>
BasicJsonWriter<Out> &BasicJsonWriter<Out>::f64_array(std::span<const double> values) {
    separate();
    append_numbers(out_, values);
    return *this;
}

template <class Out>
BasicJsonWriter<Out> &BasicJsonWriter<Out>::f32_array(std::span<const float> values) {
    separate();
    append_numbers(out_, values);
    return *this;
}

template <class Out>
BasicJsonWriter<Out> &BasicJsonWriter<Out>::f32_records_short(std::span<const float> values, std::size_t width) {
    separate();
    append_short_records(out_, values, width);
    return *this;
}

template <class Out>
BasicJsonWriter<Out> &BasicJsonWriter<Out>::f32_records(std::span<const float> values, std::size_t width) {
    separate();
    append_records(out_, values, width);
    return *this;
}

template <class Out>
BasicJsonWriter<Out> &BasicJsonWriter<Out>::f64_records(std::span<const double> values, std::size_t width) {
    separate();
    append_records(out_, values, width);
    return *this;
}


// The two outputs: std::string for tools and tests, Text for hook results.
#define VANDRELS_JSON_OUTPUT(Out)                                  \
    template void append_f64(Out &, double);                       \
    template void append_u64(Out &, std::uint64_t);                \
    template void append_i64(Out &, std::int64_t);                 \
    template void append_string(Out &, std::string_view);          \
    template void write(Out &, const JsonValue &);                 \
    template class BasicJsonWriter<Out>;
VANDRELS_JSON_OUTPUT(std::string)
VANDRELS_JSON_OUTPUT(Text)
#undef VANDRELS_JSON_OUTPUT

}  // namespace vandrels::json

