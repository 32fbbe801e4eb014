// JSON reading on Boost.JSON's SAX parser: it checks the grammar and UTF-8 and
// reports where it stopped; the handler below builds the JsonValue tree on an
// explicit stack of finished values, each container taking its elements off
// the top in one move once its size is known.
//
// When asked to pack records, an array that may hold them gathers each
// closing numeric element straight into flat Records instead of keeping it on
// the stack, so the tree of a big mesh never exists. The first element that
// does not fit turns it back into an ordinary array at once: the records so
// far become elements again, in order, before the element that broke the run.
//
// Boost.JSON is compiled into this one translation unit, which therefore also
// supplies its out-of-line functions to anything else linking vandrels_json.
#include "json/reader.h"
#include "json/number_token.h"

#include <boost/json/src.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <vector>

namespace vandrels::json {

namespace {

namespace bj = boost::json;

using bj::error_code;
using bj::string_view;

// Whether Boost's conversion of this number is already the correctly rounded
// one. Boost multiplies or divides the integer of the significant digits by a
// power of ten, one rounding, which is exact when the integer and the power
// are exact doubles: at most 15 digits (below 2^53) and a power within
// 10^-22..10^22. Most authored numbers are such; the rest are read again.
bool rounds_once(std::string_view text) {
    // The usual case first: at most 15 characters and no exponent, so at
    // most 15 digits and a power of ten from 10^-14 to 1.
    if (text.size() <= 15) {
        bool exponent = false;
        for (char c : text) exponent |= (c | 0x20) == 'e';
        if (!exponent) return true;
    }
    const char *p = text.data(), *end = p + text.size();
    if (p != end && *p == '-') ++p;
    int digits = 0, fraction = 0;
    for (; p != end && *p >= '0' && *p <= '9'; ++p) ++digits;
    if (p != end && *p == '.')
        for (++p; p != end && *p >= '0' && *p <= '9'; ++p) ++fraction;
    if (digits + fraction > 15) return false;
    int exponent = 0;
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool negative = p != end && *p == '-';
        if (p != end && (*p == '-' || *p == '+')) ++p;
        for (; p != end; ++p) {
            exponent = exponent * 10 + (*p - '0');
            if (exponent > 100) return false;
        }
        if (negative) exponent = -exponent;
    }
    const int power = exponent - fraction;
    return power >= -22 && power <= 22;
}

struct Prepacked {
    std::size_t offset;  // of the array's '['
    Records records;
};

// Whether arrays of records this wide are packed.
// The record widths that pack: those a caller names, or else 7 and 9
// (meshes and triangle lists).
bool packable_width(std::size_t n, std::span<const std::size_t> widths) {
    if (widths.empty()) return n == 7 || n == 9;
    return std::ranges::find(widths, n) != widths.end();
}

class Builder {
public:
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

    // What the handler saw last, for describing a syntax error.
    enum class Event : std::uint8_t { None, Open, Key, Value };

    Builder(std::string_view text, const ParseOptions &options, std::vector<Prepacked> *ahead)
        : text_(text), options_(options), ahead_(ahead) {
        values_.reserve(64);
    }

    bool on_document_begin(error_code &) { return true; }
    bool on_document_end(error_code &) { return true; }

    bool on_array_begin(error_code &) {
        if (skip_open(false)) return true;
        if (direct_) spill();
        const bool record = !open_.empty() && open_.back().packing;
        const bool pack = may_pack();
        if (pack) packs_.emplace_back(0, narrow_member());
        open_.push_back(Frame{false, pack});
        last_ = Event::Open;
        if (record) {
            direct_ = true;
            direct_count_ = 0;
        }
        return true;
    }
    bool on_array_end(std::size_t n, error_code &) {
        if (skip_close()) return true;
        if (open_.back().packing) {
            if (packs_.back().size() >= MIN_PACKED_RECORDS) {
                JsonValue packed(std::move(packs_.back()));
                packs_.pop_back();
                return close(std::move(packed));
            }
            unpack();
        }
        if (absorb(n)) {
            open_.pop_back();
            last_ = Event::Value;
            return true;
        }
        if (direct_) spill();
        auto first = values_.end() - static_cast<std::ptrdiff_t>(n);
        Array a(std::make_move_iterator(first), std::make_move_iterator(values_.end()));
        values_.erase(first, values_.end());
        return close(JsonValue(std::move(a)));
    }

    bool on_object_begin(error_code &) {
        if (skip_open(true)) return true;
        if (direct_) spill();
        return open(true);
    }
    bool on_object_end(std::size_t n, error_code &) {
        if (skip_close()) return true;
        n -= open_.back().skipped;
        std::vector<Object::Member> members;
        members.reserve(n);
        std::size_t k0 = keys_.size() - n, v0 = values_.size() - n;
        for (std::size_t i = 0; i < n; ++i)
            members.emplace_back(std::move(keys_[k0 + i]), std::move(values_[v0 + i]));
        keys_.resize(k0);
        values_.resize(v0);
        return close(JsonValue(Object::from_members(std::move(members))));
    }

    bool on_string_part(string_view s, std::size_t, error_code &) {
        if (!skipping()) part_.append(s.data(), s.size());
        return true;
    }
    bool on_string(string_view s, std::size_t, error_code &) {
        if (skip_value()) return true;
        return scalar(JsonValue(take(s)));
    }

    bool on_key_part(string_view s, std::size_t, error_code &) {
        if (skip_depth_ == 0) part_.append(s.data(), s.size());
        return true;
    }
    bool on_key(string_view s, std::size_t, error_code &) {
        last_ = Event::Key;
        if (skip_depth_ > 0) return true;
        std::string key = take(s);
        if (listed(options_.skip_members, key) && (options_.skip_depth == 0 || open_.size() == options_.skip_depth))
            skip_next_ = true;
        else
            keys_.push_back(std::move(key));
        return true;
    }

    bool on_number_part(string_view s, error_code &) {
        if (!skipping()) part_.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t i, string_view s, error_code &) {
        part_.clear();
        if (i == 0 && take_ahead(s)) return true;
        if (i >= -MAX_EXACT && i <= MAX_EXACT && record_number(static_cast<double>(i), true)) return true;
        return scalar(JsonValue(i));
    }
    bool on_uint64(std::uint64_t u, string_view, error_code &) {
        part_.clear();
        if (u <= static_cast<std::uint64_t>(MAX_EXACT) && record_number(static_cast<double>(u), true)) return true;
        return scalar(JsonValue(u));
    }
    bool on_double(double approx, string_view s, error_code &ec) {
        // A skipped number is still refused when it is beyond the double
        // range, as it would be when read.
        if (skipping() && std::fabs(approx) < 1e308) return skip_value();
        std::string_view text(s.data(), s.size());
        if (!part_.empty()) {
            part_.append(text);
            text = part_;
        }
        double d = approx;
        if (!rounds_once(text)) {
            // Boost's own conversion can be a unit in the last place off; the
            // number's text read by from_chars is correctly rounded.
            auto r = std::from_chars(text.data(), text.data() + text.size(), d);
            if (r.ec == std::errc::result_out_of_range) {
                if (!(std::fabs(approx) < 1)) {
                    // Beyond the largest double: refuse rather than read
                    // infinity, which the data model cannot hold.
                    if (part_.empty()) error_at_ = static_cast<std::size_t>(s.data() - text_.data());
                    ec = bj::error::exponent_overflow;
                    return false;
                }
                d = text.front() == '-' ? -0.0 : 0.0;  // below the smallest subnormal
            }
        }
        part_.clear();
        if (record_number(d, false)) return true;
        return scalar(JsonValue(d));
    }

    bool on_bool(bool b, error_code &) { return scalar(JsonValue(b)); }
    bool on_null(error_code &) { return scalar(JsonValue()); }
    bool on_comment_part(string_view, error_code &) { return true; }
    bool on_comment(string_view, error_code &) { return true; }

    JsonValue result() { return std::move(values_.back()); }

    // Context of a failure: innermost open container, last event, and where a
    // handler-detected fault started.
    std::optional<bool> innermost_is_object() const {
        if (open_.empty()) return std::nullopt;
        return open_.back().object;
    }
    Event last() const { return last_; }
    std::optional<std::size_t> error_at() const { return error_at_; }

private:
    struct Frame {
        bool object;
        bool packing;               // an array whose elements so far are all in packs_.back()
        std::size_t skipped = 0;    // members of an object left out
    };

    static bool listed(std::span<const std::string_view> names, std::string_view name) {
        return std::ranges::find(names, name) != names.end();
    }

    // Inside a skipped member's value, or right before it.
    bool skipping() const { return skip_depth_ > 0 || skip_next_; }
    // A value that is, or lies inside, a skipped member's value: nothing is
    // built. Containers are still tracked, so that a syntax error inside
    // one is described as it would be when read.
    bool skip_value() {
        if (skip_depth_ == 0 && !skip_next_) return false;
        if (skip_depth_ == 0) ++open_.back().skipped;
        skip_next_ = false;
        last_ = Event::Value;
        return true;
    }
    bool skip_open(bool object) {
        if (!skipping()) return false;
        skip_next_ = false;
        ++skip_depth_;
        open_.push_back(Frame{object, false});
        last_ = Event::Open;
        return true;
    }
    bool skip_close() {
        if (skip_depth_ == 0) return false;
        open_.pop_back();
        if (--skip_depth_ == 0) ++open_.back().skipped;
        last_ = Event::Value;
        return true;
    }

    bool open(bool object) {
        open_.push_back(Frame{object, false});
        last_ = Event::Open;
        return true;
    }
    bool close(JsonValue v) {
        open_.pop_back();
        return scalar(std::move(v));
    }
    // Every finished value that is not absorbed as a record passes here; in a
    // packing array it ends the packing.
    bool scalar(JsonValue v) {
        if (skip_value()) return true;
        if (direct_) spill();
        if (!open_.empty() && open_.back().packing) unpack();
        values_.push_back(std::move(v));
        last_ = Event::Value;
        return true;
    }
    std::string take(string_view s) {
        if (part_.empty()) return std::string(s.data(), s.size());
        part_.append(s.data(), s.size());
        std::string whole(part_);
        part_.clear();
        return whole;
    }

    // Whether the array opening now may be packed.
    bool may_pack() const {
        if (!options_.pack_records) return false;
        if (options_.record_members.empty()) return true;
        if (last_ != Event::Key) return false;  // not a member's value
        const std::string &key = keys_.back();
        return std::ranges::find(options_.record_members, std::string_view(key)) != options_.record_members.end();
    }

    // Whether the array opening now is a member whose records are held as
    // 32-bit floats.
    bool narrow_member() const {
        if (options_.f32_members.empty() || last_ != Event::Key) return false;
        return std::ranges::find(options_.f32_members, std::string_view(keys_.back())) != options_.f32_members.end();
    }

    // Takes the closing array of n elements on top of the stack into the
    // packing array around it, when it is a record of the right shape.
    bool absorb(std::size_t n) {
        if (open_.size() < 2 || !open_[open_.size() - 2].packing) return false;
        Records &pack = packs_.back();
        if (pack.width() == 0) {
            if (!packable_width(n, options_.record_widths)) return false;
            pack = Records(n, pack.narrow());
        }
        if (direct_) {
            if (!pack.append(std::span<const double>(direct_numbers_, n), std::span<const bool>(direct_integers_, n)))
                return false;
            direct_ = false;
            return true;
        }
        if (!pack.append(std::span<const JsonValue>(values_.data() + (values_.size() - n), n))) return false;
        values_.resize(values_.size() - n);
        return true;
    }

    // The records read ahead for the array whose text now holds only this 0.
    bool take_ahead(string_view zero) {
        if (ahead_ == nullptr || ahead_next_ == ahead_->size() || open_.empty()) return false;
        Prepacked &next = (*ahead_)[ahead_next_];
        if (static_cast<std::size_t>(zero.data() - text_.data()) != next.offset + 1) return false;
        ++ahead_next_;
        Frame &frame = open_.back();
        if (!frame.packing) {
            packs_.emplace_back();
            frame.packing = true;
        }
        packs_.back() = std::move(next.records);
        last_ = Event::Value;
        return true;
    }

    // A number of a record in a packing array is held here, not as a value,
    // while the record has only numbers (integers exact as doubles).
    bool record_number(double d, bool integer) {
        if (!direct_) return false;
        if (direct_count_ == Records::MAX_RECORD_WIDTH) {
            spill();
            return false;
        }
        if (open_.back().packing) unpack();
        direct_numbers_[direct_count_] = d;
        direct_integers_[direct_count_] = integer;
        ++direct_count_;
        last_ = Event::Value;
        return true;
    }
    // The record turned out not to be one: its numbers become values.
    void spill() {
        for (std::size_t k = 0; k < direct_count_; ++k) {
            const double d = direct_numbers_[k];
            if (!direct_integers_[k])
                values_.emplace_back(d);
            else if (d < 0)
                values_.emplace_back(static_cast<std::int64_t>(d));
            else
                values_.emplace_back(static_cast<std::uint64_t>(d));
        }
        direct_ = false;
        direct_count_ = 0;
    }

    // The innermost array stops packing; its records go back on the stack as
    // ordinary elements.
    void unpack() {
        Records pack = std::move(packs_.back());
        packs_.pop_back();
        open_.back().packing = false;
        for (std::size_t r = 0; r < pack.size(); ++r) values_.push_back(pack.record(r));
    }

    std::string_view text_;
    const ParseOptions &options_;
    std::vector<Prepacked> *ahead_;  // record arrays read ahead, in document order
    std::size_t ahead_next_ = 0;
    std::vector<JsonValue> values_;  // finished values not yet in their container
    std::vector<std::string> keys_;  // keys of the open objects' members
    std::vector<Frame> open_;        // the open containers, innermost last
    std::vector<Records> packs_;     // records of the packing arrays, innermost last
    std::string part_;               // pieces of a string, key or number
    Event last_ = Event::None;
    std::optional<std::size_t> error_at_;
    static constexpr auto MAX_EXACT = static_cast<std::int64_t>(Records::MAX_EXACT_INTEGER);
    bool direct_ = false;  // the innermost array is a record whose numbers so far are below
    std::size_t direct_count_ = 0;
    double direct_numbers_[Records::MAX_RECORD_WIDTH];
    bool direct_integers_[Records::MAX_RECORD_WIDTH];
    std::size_t skip_depth_ = 0;  // open containers inside a skipped member's value
    bool skip_next_ = false;      // the next value is a skipped member's
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_token_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' || c == '.';
}

// Where the number that starts at `from` ends, following the number grammar
// as the parser does: "0e999x" and "0e999.5" are the zero "0e999" and then a
// fault at the "x" or the ".".
std::size_t number_end(std::string_view text, std::size_t from) {
    std::size_t i = from;
    auto digits = [&] {
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    };
    if (i < text.size() && text[i] == '-') ++i;
    digits();
    if (i < text.size() && text[i] == '.') ++i, digits();
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        digits();
    }
    return i;
}

// Whether offset `pos` of a text that is valid JSON up to there lies inside a
// string, and if so whether it follows an unfinished backslash.
struct StringScan {
    bool inside = false;
    bool escaped = false;
};
StringScan scan_strings(std::string_view text, std::size_t pos) {
    StringScan st;
    for (std::size_t i = 0; i < pos; ++i) {
        char c = text[i];
        if (!st.inside) {
            st.inside = c == '"';
        } else if (st.escaped) {
            st.escaped = false;
        } else if (c == '\\') {
            st.escaped = true;
        } else if (c == '"') {
            st.inside = false;
        }
    }
    return st;
}

// A number whose exponent alone settles it: beyond any count of digits a
// document can hold, so the number is zero (a negative exponent, or no
// non-zero digit) or too large for a double. Boost refuses such exponents
// outright; zero is read as zero.
struct NumberShape {
    bool number = false;  // the whole token is a JSON number
    bool zero = false;    // it settles to zero, keeping its sign
};
NumberShape shape(std::string_view token, std::size_t limit) {
    NumberShape out;
    std::size_t i = 0;
    const std::size_t n = token.size();
    auto digits = [&](bool &nonzero) {
        const std::size_t start = i;
        for (; i < n && token[i] >= '0' && token[i] <= '9'; ++i) nonzero = nonzero || token[i] != '0';
        return i - start;
    };
    if (i < n && token[i] == '-') ++i;
    bool nonzero = false;
    const std::size_t first = i;
    const std::size_t whole = digits(nonzero);
    if (whole == 0 || (whole > 1 && token[first] == '0')) return out;
    if (i < n && token[i] == '.') {
        ++i;
        if (digits(nonzero) == 0) return out;
    }
    if (i == n || (token[i] != 'e' && token[i] != 'E')) return out;
    ++i;
    const bool negative = i < n && token[i] == '-';
    if (i < n && (token[i] == '-' || token[i] == '+')) ++i;
    std::size_t magnitude = 0;
    bool huge = false;
    const std::size_t exponent_start = i;
    for (; i < n && token[i] >= '0' && token[i] <= '9'; ++i) {
        if (magnitude > limit) huge = true;
        else magnitude = magnitude * 10 + static_cast<std::size_t>(token[i] - '0');
    }
    if (i == exponent_start || i != n) return out;
    out.number = true;
    out.zero = (huge || magnitude > limit) && (negative || !nonzero);
    return out;
}

// The exponent that settles a number: beyond the digits of the whole text
// and then the double range.
std::size_t settling_exponent(std::string_view text) { return text.size() + 400; }

// Writes the number token text[from, to) as a zero of the same sign and
// length: "-0e000...".
void write_zero(std::string &text, std::size_t from, std::size_t to) {
    std::size_t k = from + (text[from] == '-' ? 1 : 0);
    text[k++] = '0';
    text[k++] = 'e';
    for (; k < to; ++k) text[k] = '0';
}

// Settles the token starting at `from` when it is a number its exponent
// makes zero; returns where the token ends.
std::size_t settle_token(std::string &text, std::size_t from, std::size_t limit) {
    const std::size_t end = number_end(text, from);
    if (shape(std::string_view(text).substr(from, end - from), limit).zero) write_zero(text, from, end);
    return end;
}

// The text with every number that settles to zero written as a zero of the
// same length and sign ("-0e00..."), so that Boost reads it; the rest,
// offsets included, stays as it was.
std::string with_zeros_settled(std::string_view text) {
    std::string out(text);
    const std::size_t limit = settling_exponent(text);
    bool inside = false, escaped = false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        if (inside) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inside = false;
            continue;
        }
        if (c == '"') {
            inside = true;
            continue;
        }
        if (!(c == '-' || (c >= '0' && c <= '9')) || (i > 0 && is_token_char(out[i - 1]))) continue;
        i = settle_token(out, i, limit) - 1;
    }
    return out;
}

// The offset of the quote that ends the string starting at `from` (just past
// its opening quote), or text.size() when it does not end.
std::size_t string_end(std::string_view text, std::size_t from) {
    for (std::size_t i = from; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i;
    }
    return text.size();
}

// The offset of the bracket that closes the one at `open`, or text.size().
// Skipped values are mostly numbers: only quotes and brackets stop the scan.
std::size_t matching_bracket(std::string_view text, std::size_t open) {
    static constexpr auto STOPS = [] {
        std::array<bool, 256> t{};
        for (unsigned char c : {'"', '[', ']', '{', '}'}) t[c] = true;
        return t;
    }();
    std::size_t depth = 0;
    const char *p = text.data() + open, *end = text.data() + text.size();
    for (; p != end; ++p) {
        if (!STOPS[static_cast<unsigned char>(*p)]) continue;
        const char c = *p;
        if (c == '"') {
            const std::size_t close = string_end(text, static_cast<std::size_t>(p - text.data()) + 1);
            if (close == text.size()) break;
            p = text.data() + close;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (--depth == 0) {
            return static_cast<std::size_t>(p - text.data());
        }
    }
    return text.size();
}

// Spaces over [from, to), newlines kept.
void blank(std::string &text, std::size_t from, std::size_t to) {
    while (from < to) {
        const void *nl = std::memchr(text.data() + from, '\n', to - from);
        const std::size_t stop = nl ? static_cast<std::size_t>(static_cast<const char *>(nl) - text.data()) : to;
        std::memset(text.data() + from, ' ', stop - from);
        from = stop + 1;
    }
}

// Writes spaces over the insides of the array and object values of the
// members to skip, newlines kept: the parser passes over them as white space
// and every offset, line and column stays as it was. Only their strings and
// brackets are followed; where those do not close, the text is left as it
// is from there on, for the parser to describe.
void blank_skipped(std::string &text, const ParseOptions &options) {
    std::vector<char> open;  // '{' or '[' of the containers around
    auto space = [&](std::size_t i) { return i < text.size() && is_space(text[i]); };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '{' || c == '[') {
            open.push_back(c);
        } else if (c == '}' || c == ']') {
            if (open.empty()) return;
            open.pop_back();
        } else if (c == '"') {
            const std::size_t start = i + 1, end = string_end(text, start);
            if (end == text.size()) return;
            i = end;
            if (open.empty() || open.back() != '{') continue;
            if (options.skip_depth != 0 && open.size() != options.skip_depth) continue;
            std::size_t j = end + 1;
            while (space(j)) ++j;
            if (j == text.size() || text[j] != ':') continue;
            const std::string_view key(text.data() + start, end - start);
            if (std::ranges::find(options.skip_members, key) == options.skip_members.end()) continue;
            for (++j; space(j); ++j) {}
            if (j == text.size() || (text[j] != '[' && text[j] != '{')) continue;
            const std::size_t close = matching_bracket(text, j);
            if (close == text.size()) return;
            blank(text, j + 1, close);
            i = close;
        }
    }
}

// --- Record arrays read ahead ------------------------------------------------
//
// Most of an asset's bytes are its meshes and triangle lists. Before the
// parser runs, each array that is the value of a record member is read here
// directly into Records when it is a plain run of number records that the
// handler would pack; the parser then reads the text with that array cut
// down to "[0]" (Ahead below, which maps offsets back to lines and columns
// of the whole text), and the handler takes the records in place of that 0.
// Anything else (a string, a short or
// odd record, fewer than MIN_PACKED_RECORDS records, an integer too large, a
// number beyond the double range) leaves the array's text to the parser.
// Numbers with an exponent that settles them to zero are rewritten as plain
// zeros on the way, inside and outside those arrays, so that the parser
// never refuses them.

constexpr double POW10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                              1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

struct AheadNumber {
    double value;
    bool integer;
};

bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// The value of eight digits already less '0', the first in the lowest byte.
std::uint64_t eight_digits(std::uint64_t v) {
    // Pairs, then fours, then all eight: each step multiplies the even lane
    // by its width's power of ten and adds the odd one.
    v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFu;
    v = ((v * (1 + (100ull << 16))) >> 16) & 0x0000FFFF0000FFFFu;
    return (v * (1 + (10000ull << 32))) >> 32;
}

// The 8-byte word at p less '0' in every byte, and the number of digits it
// starts with (8 when all are).
struct DigitWord {
    std::uint64_t v;
    int run;
};
DigitWord digit_word(const char *p) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    const std::uint64_t v = word - 0x3030303030303030u;
    const std::uint64_t other = (v | (word + 0x4646464646464646u)) & 0x8080808080808080u;
    // The high bit of each byte below '0' (through v) or above '9'
    // (through the sum); a borrow or carry only reaches bytes after the
    // first such byte, which are not looked at.
    return {v, other == 0 ? 8 : std::countr_zero(other) >> 3};
}

constexpr std::uint64_t SCALE[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// Folds the run of digits at p into `mantissa` (wrapping beyond 19 digits)
// and returns its end: eight digits at a time while eight bytes remain
// before `end`, then one by one up to the terminating NUL.
const char *digit_run(const char *p, const char *end, std::uint64_t &mantissa) {
    while (end - p >= 8) {
        const DigitWord w = digit_word(p);
        if (w.run == 8) {
            mantissa = mantissa * 100000000 + eight_digits(w.v);
            p += 8;
            continue;
        }
        if (w.run == 0) return p;
        // Shifted up, the run's digits become the last ones of eight.
        mantissa = mantissa * SCALE[w.run] + eight_digits(w.v << (64 - 8 * w.run));
        return p + w.run;
    }
    for (; is_digit(*p); ++p) mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
    return p;
}

// The authored numbers' usual form, [-]d[.d] with at most 7 digits before
// the point, 8 after it and no exponent, read as number_ahead reads it (so
// by one rounding); null for anything else, which number_ahead takes. Reads
// up to 18 bytes past p, which the caller provides.
const char *plain_decimal(const char *p, double &value, bool &integer) {
    const bool negative = *p == '-';
    p += negative;
    const DigitWord whole = digit_word(p);
    if (whole.run == 0 || whole.run == 8 || (whole.run > 1 && *p == '0')) return nullptr;
    std::uint64_t mantissa = eight_digits(whole.v << (64 - 8 * whole.run));
    p += whole.run;
    if (*p != '.') {
        if ((*p | 0x20) == 'e') return nullptr;
        const double v = static_cast<double>(mantissa);
        value = negative && mantissa != 0 ? -v : v;
        integer = true;
        return p;
    }
    ++p;
    const DigitWord fraction = digit_word(p);
    if (fraction.run == 0) return nullptr;
    mantissa = mantissa * SCALE[fraction.run] +
               (fraction.run == 8 ? eight_digits(fraction.v) : eight_digits(fraction.v << (64 - 8 * fraction.run)));
    p += fraction.run;
    if (is_digit(*p) || (*p | 0x20) == 'e') return nullptr;
    const double m = negative ? -static_cast<double>(mantissa) : static_cast<double>(mantissa);
    value = m / POW10[fraction.run];
    integer = false;
    return p;
}

// One JSON number at text[i], exactly as the handler reads it: at most 15
// digits and a power within 10^±22 by one rounding, the rest by from_chars.
// Empty for text that is not a number, an integer of more than 15 digits,
// or a number beyond the double range (a settling zero is rewritten first).
// The caller checks what follows. Reads run on to the string's terminating
// NUL, which is no digit, sign, point or exponent.
std::optional<AheadNumber> number_ahead(std::string &text, std::size_t &i, std::size_t limit) {
    const char *const begin = text.data(), *const end = begin + text.size();
    const char *p = begin + i;
    const bool negative = *p == '-';
    p += negative;
    if (!is_digit(*p)) return std::nullopt;
    // Wraps beyond 19 digits; only used for 15 or fewer.
    std::uint64_t mantissa = 0;
    const char *const first = p;
    if (*p == '0')
        ++p;
    else
        p = digit_run(p, end, mantissa);
    long digits = p - first, fraction = 0;
    bool integer = true;
    if (*p == '.') {
        ++p;
        integer = false;
        const char *const point = p;
        p = digit_run(p, end, mantissa);
        fraction = p - point;
        if (fraction == 0) return std::nullopt;
        digits += fraction;
    }
    long exponent = 0;
    if ((*p | 0x20) == 'e') {
        ++p;
        integer = false;
        const bool down = *p == '-';
        if (*p == '-' || *p == '+') ++p;
        if (!is_digit(*p)) return std::nullopt;
        for (; is_digit(*p); ++p)
            if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
        if (down) exponent = -exponent;
    }
    const std::size_t start = i;
    i = static_cast<std::size_t>(p - begin);
    if (integer) {
        if (digits > 15) return std::nullopt;
        const double v = static_cast<double>(mantissa);
        return AheadNumber{negative && mantissa != 0 ? -v : v, true};
    }
    const long power = exponent - fraction;
    if (digits <= 15 && power >= -22 && power <= 22) {
        const double m = negative ? -static_cast<double>(mantissa) : static_cast<double>(mantissa);
        return AheadNumber{power < 0 ? m / POW10[-power] : m * POW10[power], false};
    }
    const std::string_view token(begin + start, i - start);
    if (shape(token, limit).zero) {
        write_zero(text, start, i);
        return AheadNumber{negative ? -0.0 : 0.0, false};
    }
    double d = 0;
    auto r = std::from_chars(token.data(), token.data() + token.size(), d);
    if (r.ec != std::errc() || r.ptr != token.data() + token.size()) return std::nullopt;
    return AheadNumber{d, false};
}

// Whether the n bytes at t[a] (which may run past `size`) are those at t[b]
// (which do not); mostly decided by the first eight.
bool same_text(const char *t, std::size_t size, std::size_t a, std::size_t b, std::size_t n) {
    if (a + n > size) return false;
    if (n >= 8) {
        std::uint64_t x, y;
        std::memcpy(&x, t + a, 8);
        std::memcpy(&y, t + b, 8);
        if (x != y) return false;
    }
    return std::memcmp(t + a, t + b, n) == 0;
}

// The records of the array at text[open], and in `close` the offset of its
// ']'; empty when the handler would not pack it as they are.
std::optional<Records> records_ahead(std::string &text, std::size_t open, bool narrow, std::span<const std::size_t> widths, std::size_t limit,
                                     std::size_t &close) {
    // As in number_ahead, reads may meet the terminating NUL but never pass it.
    const char *const t = text.data();
    std::size_t i = open + 1;
    // After an element: ',' (another follows), ']' (the array ends) or a fault.
    enum class Next { More, End, Fault };
    auto next = [&] {
        while (is_space(t[i])) ++i;
        if (t[i] == ',') {
            ++i;
            return Next::More;
        }
        return t[i] == ']' ? Next::End : Next::Fault;
    };
    Records records;
    // The numbers of the record being read; past those read so far, still
    // the last record's, as are their starts.
    double numbers[Records::MAX_RECORD_WIDTH];
    std::uint8_t integers[Records::MAX_RECORD_WIDTH];
    std::size_t starts[Records::MAX_RECORD_WIDTH];
    std::size_t last_width = 0, last_close = 0;  // the last record's width and the offset of its ']'
    for (;;) {
        while (is_space(t[i])) ++i;
        if (t[i] != '[') return std::nullopt;
        ++i;
        std::size_t width = 0;
        bool any = false;
        for (;;) {
            while (is_space(t[i])) ++i;
            if (width == Records::MAX_RECORD_WIDTH) return std::nullopt;
            // A record whose text from this number to its end repeats the
            // last record's (a face's colour over each of its vertices) has
            // the same numbers there.
            if (width < last_width && same_text(t, text.size(), i, starts[width], last_close + 1 - starts[width])) {
                const std::size_t shift = i - starts[width];
                for (; width < last_width; ++width) {
                    starts[width] += shift;
                    any |= integers[width] != 0;
                }
                i = last_close + shift;
                break;
            }
            starts[width] = i;
            bool integer = false;
            const char *fast = i + 24 <= text.size() ? plain_decimal(t + i, numbers[width], integer) : nullptr;
            if (fast != nullptr) {
                i = static_cast<std::size_t>(fast - t);
            } else {
                auto number = number_ahead(text, i, limit);
                if (!number) return std::nullopt;
                numbers[width] = number->value;
                integer = number->integer;
            }
            integers[width] = integer;
            any |= integer;
            ++width;
            const Next n = next();
            if (n == Next::Fault) return std::nullopt;
            if (n == Next::End) break;
        }
        last_width = width;
        last_close = i;
        ++i;
        if (records.width() != width) {
            if (records.width() != 0 || !packable_width(width, widths)) return std::nullopt;
            records = Records(width, narrow);
        }
        const bool appended = width == 7   ? records.append<7>(numbers, integers, any)
                              : width == 9 ? records.append<9>(numbers, integers, any)
                                           : records.append(numbers, integers, any);
        if (!appended) return std::nullopt;
        const Next n = next();
        if (n == Next::Fault) return std::nullopt;
        if (n == Next::End) break;
    }
    if (records.size() < MIN_PACKED_RECORDS) return std::nullopt;
    close = i;
    return records;
}

// What reading ahead leaves for the parser: the records of each array in
// document order, and the text with those arrays' insides cut out (each
// array's text becomes "[0]"), so that the parser never passes over them.
// Offsets in `compact` map back to the text's through the cuts, for where a
// failure is told.
struct Ahead {
    std::vector<Prepacked> arrays;  // offsets of their '[' in compact
    std::string compact;            // empty when nothing was read ahead
    struct Cut {
        std::size_t at;       // offset in compact where an array's insides were
        std::size_t removed;  // bytes removed up to there, these included
    };
    std::vector<Cut> cuts;

    std::size_t original(std::size_t pos) const {
        auto after = std::ranges::upper_bound(cuts, pos, {}, &Cut::at);
        return after == cuts.begin() ? pos : pos + std::prev(after)->removed;
    }
};

// Reads the record members' arrays ahead (see above) and settles zeros
// elsewhere.
Ahead prepack(std::string &text, const ParseOptions &options) {
    Ahead ahead;
    std::vector<Prepacked> &out = ahead.arrays;
    std::vector<std::size_t> closes;
    auto compact = [&] {
        if (out.empty()) return;
        std::size_t removed = 0, from = 0;
        for (std::size_t k = 0; k < out.size(); ++k) {
            const std::size_t open = out[k].offset, close = closes[k];
            ahead.compact.append(text, from, open + 1 - from).push_back('0');
            out[k].offset = open - removed;
            removed += close - open - 2;
            ahead.cuts.push_back({ahead.compact.size(), removed});
            from = close;
        }
        ahead.compact.append(text, from, std::string::npos);
    };
    const std::size_t limit = settling_exponent(text);
    std::size_t depth = 0;
    auto listed = [](std::span<const std::string_view> names, std::string_view name) {
        return std::ranges::find(names, name) != names.end();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth == 0) break;
            --depth;
        } else if (c == '"') {
            const std::size_t start = i + 1, end = string_end(text, start);
            if (end == text.size()) break;
            i = end;
            const std::string_view key(text.data() + start, end - start);
            if (!listed(options.record_members, key)) continue;
            std::size_t j = end + 1;
            while (j < text.size() && is_space(text[j])) ++j;
            if (j == text.size() || text[j] != ':') continue;
            for (++j; j < text.size() && is_space(text[j]); ++j) {}
            if (j == text.size() || text[j] != '[' || depth + 2 > MAX_DEPTH) continue;
            std::size_t close = 0;
            auto records = records_ahead(text, j, listed(options.f32_members, key), options.record_widths, limit, close);
            if (!records) continue;  // the array is read as text, zeros settled as they come
            out.push_back({j, std::move(*records)});
            closes.push_back(close);
            i = close;  // past the array, whose brackets were never counted
        } else if ((c == '-' || (c >= '0' && c <= '9')) && (i == 0 || !is_token_char(text[i - 1]))) {
            i = settle_token(text, i, limit) - 1;
        }
    }
    compact();
    return ahead;
}

bool is_literal_prefix(std::string_view token) {
    for (std::string_view word : {"true", "false", "null"})
        if (token.size() < word.size() && word.substr(0, token.size()) == token) return true;
    return false;
}

// Boost reports most grammar faults as one code; name them from where the
// parser stopped.
std::string_view describe_syntax(std::string_view text, std::size_t pos, const Builder &b) {
    if (pos >= text.size()) return "unexpected end of input";
    const char c = text[pos];

    StringScan st = scan_strings(text, pos);
    if (st.inside) {
        if (st.escaped || c == '\\') return "invalid escape in string";
        if (static_cast<unsigned char>(c) < 0x20) return "control character in string";
        if (static_cast<unsigned char>(c) >= 0x80) return "invalid utf-8 in string";
        // A plain character where the second half of a \u surrogate pair
        // must follow.
        return "lone surrogate in string";
    }

    // A number or literal cut short.
    std::size_t t = pos;
    while (t > 0 && is_token_char(text[t - 1])) --t;
    std::string_view token = text.substr(t, pos - t);
    if (!token.empty()) {
        char last = token.back();
        if ((token[0] == '-' || (token[0] >= '0' && token[0] <= '9')) &&
            (last == '-' || last == '+' || last == '.' || last == 'e' || last == 'E'))
            return "invalid number";
        if (is_literal_prefix(token)) return "invalid literal";
    }

    std::size_t q = pos;
    while (q > 0 && is_space(text[q - 1])) --q;
    const char prev = q > 0 ? text[q - 1] : '\0';

    using Event = Builder::Event;
    std::string_view expected;
    auto in_object = b.innermost_is_object();
    if (!in_object)
        expected = "";
    else if (!*in_object)
        expected = b.last() == Event::Open || prev == ',' ? "" : "expected ',' or ']'";
    else if (b.last() == Event::Key)
        expected = prev == ':' ? "" : "expected ':'";
    else
        expected = b.last() == Event::Open || prev == ',' ? "expected object key" : "expected ',' or '}'";
    if (!expected.empty()) return expected;

    // A value was due here.
    if (c == 't' || c == 'f' || c == 'n') return "invalid literal";
    return "expected value";
}

std::string_view describe(const error_code &ec, std::string_view text, std::size_t pos, const Builder &b) {
    if (ec == bj::error::incomplete) return "unexpected end of input";
    if (ec == bj::error::extra_data) return "trailing characters";
    if (ec == bj::error::too_deep) return "recursion limit exceeded";
    if (ec == bj::error::exponent_overflow) return "number out of range";
    if (ec == bj::error::expected_hex_digit) return "invalid unicode escape in string";
    if (ec == bj::error::illegal_leading_surrogate || ec == bj::error::illegal_trailing_surrogate ||
        ec == bj::error::expected_utf16_escape)
        return "lone surrogate in string";
    return describe_syntax(text, pos, b);
}

std::string located(std::string_view what, std::string_view text, std::size_t pos) {
    pos = std::min(pos, text.size());
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < pos; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    std::string out(what);
    out += " at line ";
    out += std::to_string(line);
    out += " column ";
    out += std::to_string(pos - line_start + 1);
    return out;
}

}  // namespace

std::expected<JsonValue, std::string> parse(std::string_view text) { return parse(text, ParseOptions{}); }

namespace {

const char *skip_space(const char *p, const char *end) {
    while (p != end && is_space(*p)) ++p;
    return p;
}


}  // namespace

std::optional<double> plain_number(std::string_view text) {
    const char *end = text.data() + text.size();
    double d = 0;
    const char *p = number_token(skip_space(text.data(), end), end, d);
    if (p == nullptr || skip_space(p, end) != end) return std::nullopt;
    return d;
}

bool plain_f64_array(std::string_view text, std::span<double> out) {
    constexpr std::size_t MAX = 16;
    if (out.size() > MAX) return false;
    double values[MAX];
    const char *end = text.data() + text.size();
    const char *p = skip_space(text.data(), end);
    if (p == end || *p != '[') return false;
    p = skip_space(p + 1, end);
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i > 0) {
            if (p == end || *p != ',') return false;
            p = skip_space(p + 1, end);
        }
        p = number_token(p, end, values[i]);
        if (p == nullptr) return false;
        p = skip_space(p, end);
    }
    if (p == end || *p != ']' || skip_space(p + 1, end) != end) return false;
    std::copy_n(values, out.size(), out.begin());
    return true;
}

namespace {

// Parses `text`; with `cut` it is cut.compact, read ahead from `original`,
// whose lines and columns a failure names.
std::expected<JsonValue, std::string> parse_text(std::string_view text, const ParseOptions &parse_options,
                                                 bool settled, Ahead *cut = nullptr, std::string_view original = {}) {
    auto located = [&](std::string_view what, std::size_t pos) {
        return cut ? json::located(what, original, cut->original(pos)) : json::located(what, text, pos);
    };
    bj::parse_options options;
    options.max_depth = MAX_DEPTH;
    bj::basic_parser<Builder> parser(options, text, parse_options, cut ? &cut->arrays : nullptr);
    error_code ec;
    std::size_t stopped = parser.write_some(false, text.data(), text.size(), ec);
    if (ec) {
        const Builder &b = parser.handler();
        std::size_t pos = b.error_at().value_or(stopped);
        if (ec == bj::error::exponent_overflow) {
            while (pos > 0 && is_token_char(text[pos - 1])) --pos;  // point at the number, not into it
            if (!settled) {
                const std::size_t end = number_end(text, pos);
                // A zero with a huge exponent: read again, once, with every
                // such number written as a plain zero.
                if (shape(text.substr(pos, end - pos), settling_exponent(text)).zero)
                    return parse_text(with_zeros_settled(text), parse_options, true);
            }
        }
        return std::unexpected(located(describe(ec, text, pos, b), pos));
    }
    // The parser stops after one complete value; only white space may follow.
    while (stopped < text.size() && is_space(text[stopped])) ++stopped;
    if (stopped < text.size()) return std::unexpected(located("trailing characters", stopped));
    return parser.handler().result();
}

}  // namespace

std::expected<JsonValue, std::string> parse_owned(std::string &&text, const ParseOptions &options) {
    if (!options.skip_members.empty()) {
        blank_skipped(text, options);
        return parse_text(text, options, false);
    }
    if (options.pack_records && !options.record_members.empty()) {
        // Reading ahead settles every zero the parser would refuse.
        Ahead ahead = prepack(text, options);
        if (ahead.arrays.empty()) return parse_text(text, options, true);
        return parse_text(ahead.compact, options, true, &ahead, text);
    }
    return parse_text(text, options, false);
}

std::expected<JsonValue, std::string> parse(std::string_view text, const ParseOptions &options) {
    if (!options.skip_members.empty() || (options.read_ahead && options.pack_records && !options.record_members.empty()))
        return parse_owned(std::string(text), options);
    return parse_text(text, options, false);
}

}  // namespace vandrels::json
