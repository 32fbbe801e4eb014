#include "json/flat.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <system_error>

#include "json/number_token.h"
#include "json/reader.h"

namespace vandrels::json {

namespace {

bool digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// The end of the value starting at p (brackets matched, strings passed
// over), or null; deeper than `max_depth` is left to the full reader.
const char *value_end(const char *p, const char *end, std::size_t max_depth) {
    std::size_t depth = 0;
    for (; p != end; ++p) {
        const char c = *p;
        if (c == '"') {
            for (++p; p != end && *p != '"'; ++p)
                if (*p == '\\' && ++p == end) return nullptr;
            if (p == end) return nullptr;
            if (depth == 0) return p + 1;
        } else if (c == '{' || c == '[') {
            if (++depth > max_depth) return nullptr;
        } else if (c == '}' || c == ']') {
            if (depth == 0) return p;  // the container around a scalar
            if (--depth == 0) return p + 1;
        } else if (depth == 0 && (c == ',' || c == ' ' || c == '\n' || c == '\r' || c == '\t')) {
            return p;
        }
    }
    return depth == 0 ? p : nullptr;
}

}  // namespace

bool FlatReader::begin_object(Object &o) {
    o = Object{};
    return take('{');
}

bool FlatReader::next_key(Object &o, std::string_view &key) {
    space();
    if (p_ == end_) return false;
    if (*p_ == '}') {
        ++p_;
        o.closed = true;
        return false;
    }
    if (o.members > 0 && !take(',')) return false;
    if (!take('"')) return false;
    const char *start = p_;
    // Plain printable ASCII only: an escape or any other byte is for parse.
    while (p_ != end_ && *p_ != '"') {
        const auto c = static_cast<unsigned char>(*p_);
        if (c < 0x20 || c >= 0x80 || c == '\\') return false;
        ++p_;
    }
    if (p_ == end_) return false;
    key = std::string_view(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    if (std::find(o.keys.begin(), o.keys.end(), key) != o.keys.end()) return false;
    o.keys.push_back(key);
    ++o.members;
    return take(':');
}

bool FlatReader::number(double &out) {
    const char *next = number_token(p_, end_, out);
    if (next == nullptr) return false;
    p_ = next;
    return true;
}

// The grammar alone: a number without an exponent and with fewer than 300
// digits before its point is within the double range, so only the others
// are converted, for that check.
bool FlatReader::skip_number() {
    const char *q = p_;
    if (q != end_ && *q == '-') ++q;
    if (q == end_ || !digit(*q)) return false;
    const char *whole = q;
    if (*q == '0') {
        ++q;
    } else {
        while (q != end_ && digit(*q)) ++q;
    }
    const bool long_whole = q - whole >= 300;
    if (q != end_ && *q == '.') {
        ++q;
        if (q == end_ || !digit(*q)) return false;
        while (q != end_ && digit(*q)) ++q;
    }
    if (long_whole || (q != end_ && (*q == 'e' || *q == 'E'))) {
        double d;
        return number(d);
    }
    p_ = q;
    return true;
}

template <class Number>
bool FlatReader::records(std::size_t width, Number &&read) {
    if (!take('[')) return false;
    space();
    if (p_ != end_ && *p_ == ']') {
        ++p_;
        return true;
    }
    for (;;) {
        if (!take('[')) return false;
        for (std::size_t k = 0; k < width; ++k) {
            if (k > 0 && !take(',')) return false;
            space();
            if (p_ == end_ || !read()) return false;
        }
        if (!take(']')) return false;
        space();
        if (p_ == end_) return false;
        if (*p_ == ']') {
            ++p_;
            return true;
        }
        if (*p_++ != ',') return false;
    }
}

bool FlatReader::f32_records(std::size_t width, std::vector<float> &out) {
    const std::size_t old = out.size();
    // Room for what the rest of the text would hold at 8 bytes a number (a
    // widened float takes 10 to 20 with its comma): mostly one allocation for
    // the member, and little to spare for a short one.
    out.reserve(old + static_cast<std::size_t>(end_ - p_) / 8);
    auto read = [&] {
        double d;
        if (!number(d)) return false;
        out.push_back(static_cast<float>(d));
        return true;
    };
    if (records(width, read)) return true;
    out.resize(old);
    return false;
}

bool FlatReader::count_records(std::size_t width, std::size_t &count) {
    std::size_t numbers = 0;
    auto read = [&] {
        ++numbers;
        return skip_number();
    };
    if (!records(width, read)) return false;
    count = width ? numbers / width : 0;
    return true;
}

bool FlatReader::value(JsonValue &out) {
    space();
    // The document's object is one level already.
    const char *end = value_end(p_, end_, MAX_DEPTH - 1);
    if (end == nullptr || end == p_) return false;
    auto v = parse(std::string_view(p_, static_cast<std::size_t>(end - p_)));
    if (!v) return false;
    out = std::move(*v);
    p_ = end;
    return true;
}

bool FlatReader::finish(const Object &document) {
    if (!document.closed) return false;
    space();
    return p_ == end_;
}

}  // namespace vandrels::json
