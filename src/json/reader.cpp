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

#include <boost/json/src.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

namespace vandrels::json {

namespace {

namespace bj = boost::json;

using bj::error_code;
using bj::string_view;

class Builder {
public:
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

    // What the handler saw last, for describing a syntax error.
    enum class Event : std::uint8_t { None, Open, Key, Value };

    Builder(std::string_view text, const ParseOptions &options) : text_(text), options_(options) { values_.reserve(64); }

    bool on_document_begin(error_code &) { return true; }
    bool on_document_end(error_code &) { return true; }

    bool on_array_begin(error_code &) {
        const bool pack = may_pack();
        if (pack) packs_.emplace_back();
        open_.push_back(Frame{false, pack});
        last_ = Event::Open;
        return true;
    }
    bool on_array_end(std::size_t n, error_code &) {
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
        auto first = values_.end() - static_cast<std::ptrdiff_t>(n);
        Array a(std::make_move_iterator(first), std::make_move_iterator(values_.end()));
        values_.erase(first, values_.end());
        return close(JsonValue(std::move(a)));
    }

    bool on_object_begin(error_code &) { return open(true); }
    bool on_object_end(std::size_t n, error_code &) {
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
        part_.append(s.data(), s.size());
        return true;
    }
    bool on_string(string_view s, std::size_t, error_code &) { return scalar(JsonValue(take(s))); }

    bool on_key_part(string_view s, std::size_t, error_code &) {
        part_.append(s.data(), s.size());
        return true;
    }
    bool on_key(string_view s, std::size_t, error_code &) {
        keys_.push_back(take(s));
        last_ = Event::Key;
        return true;
    }

    bool on_number_part(string_view s, error_code &) {
        part_.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t i, string_view, error_code &) {
        part_.clear();
        return scalar(JsonValue(i));
    }
    bool on_uint64(std::uint64_t u, string_view, error_code &) {
        part_.clear();
        return scalar(JsonValue(u));
    }
    bool on_double(double approx, string_view s, error_code &ec) {
        std::string_view text(s.data(), s.size());
        if (!part_.empty()) {
            part_.append(text);
            text = part_;
        }
        // Boost's own conversion can be a unit in the last place off; the
        // number's text read by from_chars is correctly rounded.
        double d = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), d);
        if (r.ec == std::errc::result_out_of_range) {
            if (!(std::fabs(approx) < 1)) {
                // Beyond the largest double: refuse rather than read infinity,
                // which the data model cannot hold.
                if (part_.empty()) error_at_ = static_cast<std::size_t>(s.data() - text_.data());
                ec = bj::error::exponent_overflow;
                return false;
            }
            d = text.front() == '-' ? -0.0 : 0.0;  // below the smallest subnormal
        }
        part_.clear();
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
        bool packing;  // an array whose elements so far are all in packs_.back()
    };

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

    // Takes the closing array of n elements on top of the stack into the
    // packing array around it, when it is a record of the right shape.
    bool absorb(std::size_t n) {
        if (open_.size() < 2 || !open_[open_.size() - 2].packing) return false;
        Records &pack = packs_.back();
        if (pack.width() == 0) {
            if (!packs_width(n)) return false;
            pack = Records(n);
        }
        if (!pack.append(std::span<const JsonValue>(values_.data() + (values_.size() - n), n))) return false;
        values_.resize(values_.size() - n);
        return true;
    }

    bool packs_width(std::size_t n) const {
        if (options_.record_widths.empty()) return n == 7 || n == 9;
        return std::ranges::find(options_.record_widths, n) != options_.record_widths.end();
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
    std::vector<JsonValue> values_;  // finished values not yet in their container
    std::vector<std::string> keys_;  // keys of the open objects' members
    std::vector<Frame> open_;        // the open containers, innermost last
    std::vector<Records> packs_;     // records of the packing arrays, innermost last
    std::string part_;               // pieces of a string, key or number
    Event last_ = Event::None;
    std::optional<std::size_t> error_at_;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_token_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' || c == '.';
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

std::expected<JsonValue, std::string> parse(std::string_view text, const ParseOptions &parse_options) {
    bj::parse_options options;
    options.max_depth = MAX_DEPTH;
    bj::basic_parser<Builder> parser(options, text, parse_options);
    error_code ec;
    std::size_t stopped = parser.write_some(false, text.data(), text.size(), ec);
    if (ec) {
        const Builder &b = parser.handler();
        std::size_t pos = b.error_at().value_or(stopped);
        if (ec == bj::error::exponent_overflow)
            while (pos > 0 && is_token_char(text[pos - 1])) --pos;  // point at the number, not into it
        return std::unexpected(located(describe(ec, text, pos, b), text, pos));
    }
    // The parser stops after one complete value; only white space may follow.
    while (stopped < text.size() && is_space(text[stopped])) ++stopped;
    if (stopped < text.size()) return std::unexpected(located("trailing characters", text, stopped));
    return parser.handler().result();
}

}  // namespace vandrels::json
