// The JSON reader and writer. Every accepted document is written and read
// back to the same value; the limits hold (depth, finite numbers, valid UTF-8
// strings); the packed form of record arrays reads and writes as the tree
// does; and the reader agrees with Boost.JSON's own parser on which documents
// are valid, except where our rules are stricter:
//
//   - a number beyond the double range ("number out of range"), which Boost.JSON
//     reads as an infinity.
//
// and one place where Boost.JSON is stricter than JSON itself: it refuses an
// exponent beyond its integer range ("exponent overflow"), such as the valid
// 1e-40901234567890, which our reader reads as zero (or refuses as out of
// range when the number is too large).
//
// Input: one byte of mode, then the document (or, in mode 0, eight bytes of a
// double for the writer alone).
#include <boost/json/parser.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "finding.h"
#include "json/reader.h"
#include "json/writer.h"
#include "utf8.h"

namespace {

namespace json = vandrels::json;

using fuzz::finding;

// Depth as the reader counts it: a scalar is 0, each container adds one.
std::size_t depth(const json::JsonValue &v) {
    std::size_t d = 0;
    if (const auto *a = v.as_array())
        for (const auto &e : *a) d = std::max(d, depth(e));
    else if (const auto *o = v.as_object())
        for (const auto &[k, e] : *o) d = std::max(d, depth(e));
    return v.is_array() || v.is_object() ? d + 1 : 0;
}

void limits(const json::JsonValue &v, std::string_view doc) {
    switch (v.kind()) {
        case json::Kind::Float:
            if (!std::isfinite(v.raw_f64())) finding("non-finite number kept", doc);
            break;
        case json::Kind::String:
            if (vandrels::utf8::check(*v.as_string())) finding("invalid UTF-8 in a string", doc);
            break;
        case json::Kind::Array:
            if (const auto *a = v.as_array())
                for (const auto &e : *a) limits(e, doc);
            break;
        case json::Kind::Object:
            for (const auto &[k, e] : *v.as_object()) {
                if (vandrels::utf8::check(k)) finding("invalid UTF-8 in a key", doc);
                limits(e, doc);
            }
            break;
        default: break;
    }
}

enum class Boost { Accepts, Refuses, ExponentOverflow };

Boost boost_verdict(std::string_view doc) {
    boost::json::parse_options options;
    options.max_depth = json::MAX_DEPTH;
    boost::json::parser p(boost::json::storage_ptr(), options);
    boost::json::error_code ec;
    p.write(doc.data(), doc.size(), ec);
    if (!ec) return Boost::Accepts;
    return ec == boost::json::error::exponent_overflow ? Boost::ExponentOverflow : Boost::Refuses;
}

void writer_alone(const std::uint8_t *data) {
    double d;
    std::memcpy(&d, data, sizeof d);
    std::string text;
    json::append_f64(text, d);
    auto back = json::parse(text);
    if (!back) finding("a written double does not read", text);
    if (!std::isfinite(d)) {
        if (!back->is_null()) finding("a non-finite double not written as null", text);
        return;
    }
    if (back->kind() != json::Kind::Float) finding("a double read back as another kind", text);
    const double read = back->raw_f64();
    if (std::memcmp(&d, &read, sizeof d) != 0) finding("a double read back to another value", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    ++data, --size;
    if (mode == 0) {
        if (size >= sizeof(double)) writer_alone(data);
        return 0;
    }
    const std::string_view doc(reinterpret_cast<const char *>(data), size);
    auto value = json::parse(doc);
    const Boost verdict = boost_verdict(doc);
    const bool boost = verdict == Boost::Accepts;
    if (!value) {
        if (value.error().find(" at line ") == std::string::npos) finding("an error without its place", doc);
        if (boost && !value.error().starts_with("number out of range")) finding("refused, Boost.JSON accepts: " + value.error(), doc);
        return 0;
    }
    if (verdict == Boost::Refuses) finding("accepted, Boost.JSON refuses", doc);
    if (depth(*value) > json::MAX_DEPTH) finding("deeper than the limit", doc);
    limits(*value, doc);

    const std::string text = json::to_string(*value);
    auto again = json::parse(text);
    if (!again) finding("written text does not read: " + again.error(), text);
    if (!(*again == *value)) finding("written and read back to another value", doc);
    if (json::to_string(*again) != text) finding("written twice to different texts", doc);

    // Packed records compare and write as the tree.
    const std::string_view members[] = {"vertices", "collision"};
    for (json::ParseOptions options : {json::ParseOptions{.pack_records = true},
                                       json::ParseOptions{.pack_records = true, .record_members = members}}) {
        auto packed = json::parse(doc, options);
        if (!packed) finding("packing refused what the tree accepts", doc);
        if (!(*packed == *value)) finding("packed value differs from the tree", doc);
        if (json::to_string(*packed) != text) finding("packed value writes differently", doc);
    }
    return 0;
}
