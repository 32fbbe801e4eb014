// The compact JSON writer: no spaces, integers in decimal, doubles in the
// shortest form that reads back exactly and always with a fraction or an
// exponent, non-finite doubles as null, strings with the minimal escapes.
//
// JsonWriter streams straight into a std::string, TextWriter into a Text (the
// block that hook results are handed over in), so that large results (the
// scene packet) are written from typed arrays without building a tree.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/text.h"
#include "json/value.h"

namespace vandrels::json {

// Appends the float layout: 1.0, 0.25, 0.001234, 123.0, 1e16, 1.5e-7, -0.0;
// null for NaN and infinities.
// Each writes into a std::string or a Text.
template <class Out>
void append_f64(Out &out, double v);
template <class Out>
void append_u64(Out &out, std::uint64_t v);
// The same text as append_f64 writes, from the standard library's shortest
// form (std::to_chars) instead of the writer's own digits: the reference
// that the writer's digits are tested against.
std::string f64_text_by_to_chars(double v);
template <class Out>
void append_i64(Out &out, std::int64_t v);
// Quoted, escaping '"', '\\' and bytes below 0x20 (\b \f \n \r \t, else
// \u00xx in lower-case hex); every other byte is copied unchanged.
template <class Out>
void append_string(Out &out, std::string_view s);

// Writes a whole value; object members come out in ascending key order.
template <class Out>
void write(Out &out, const JsonValue &v);
std::string to_string(const JsonValue &v);

// A streaming writer. Commas between array elements and object members are
// inserted automatically. The caller writes object keys in ascending byte order
// (the writer does not sort).
template <class Out>
class BasicJsonWriter {
public:
    explicit BasicJsonWriter(Out &out) : out_(out) {}

    BasicJsonWriter &null();
    BasicJsonWriter &boolean(bool b);
    BasicJsonWriter &u64(std::uint64_t v);
    BasicJsonWriter &i64(std::int64_t v);
    BasicJsonWriter &f64(double v);
    // Widened to double before writing.
    BasicJsonWriter &f32(float v) { return f64(static_cast<double>(v)); }
    BasicJsonWriter &string(std::string_view s);
    BasicJsonWriter &value(const JsonValue &v);

    BasicJsonWriter &begin_array();
    BasicJsonWriter &end_array();
    BasicJsonWriter &begin_object();
    BasicJsonWriter &end_object();
    BasicJsonWriter &key(std::string_view k);

    // One array of numbers, [a,b,...], as one element of the current container.
    BasicJsonWriter &f64_array(std::span<const double> values);
    BasicJsonWriter &f32_array(std::span<const float> values);
    // An array of records: [[r0...],[r1...],...], each record `width` numbers
    // taken in order from `values` (whose size is a multiple of width).
    BasicJsonWriter &f32_records(std::span<const float> values, std::size_t width);
    // The same records with each number in the shortest text that reads back
    // to the same 32-bit float (for files of 32-bit values, such as authored
    // meshes; results for the engine widen instead).
    BasicJsonWriter &f32_records_short(std::span<const float> values, std::size_t width);
    BasicJsonWriter &f64_records(std::span<const double> values, std::size_t width);

    Out &out() { return out_; }

private:
    void separate();
    Out &out_;
    std::vector<bool> first_;  // per open container: no element written yet
    bool after_key_ = false;
};

extern template class BasicJsonWriter<std::string>;
extern template class BasicJsonWriter<Text>;
using JsonWriter = BasicJsonWriter<std::string>;
using TextWriter = BasicJsonWriter<Text>;

}  // namespace vandrels::json
