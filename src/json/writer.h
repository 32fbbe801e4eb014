// The compact JSON writer: no spaces, integers in decimal, doubles in the
// shortest form that reads back exactly and always with a fraction or an
// exponent, non-finite doubles as null, strings with the minimal escapes.
//
// JsonWriter streams straight into a std::string so that large results (the
// scene packet) are written from typed arrays without building a tree.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace vandrels::json {

// Appends the float layout: 1.0, 0.25, 0.001234, 123.0, 1e16, 1.5e-7, -0.0;
// null for NaN and infinities.
void append_f64(std::string &out, double v);
void append_u64(std::string &out, std::uint64_t v);
void append_i64(std::string &out, std::int64_t v);
// Quoted, escaping '"', '\\' and bytes below 0x20 (\b \f \n \r \t, else
// \u00xx in lower-case hex); every other byte is copied unchanged.
void append_string(std::string &out, std::string_view s);

// Writes a whole value; object members come out in ascending key order.
void write(std::string &out, const JsonValue &v);
std::string to_string(const JsonValue &v);

// A streaming writer. Commas between array elements and object members are
// inserted automatically. The caller writes object keys in ascending byte order
// (the writer does not sort).
class JsonWriter {
public:
    explicit JsonWriter(std::string &out) : out_(out) {}

    JsonWriter &null();
    JsonWriter &boolean(bool b);
    JsonWriter &u64(std::uint64_t v);
    JsonWriter &i64(std::int64_t v);
    JsonWriter &f64(double v);
    // Widened to double before writing.
    JsonWriter &f32(float v) { return f64(static_cast<double>(v)); }
    JsonWriter &string(std::string_view s);
    JsonWriter &value(const JsonValue &v);

    JsonWriter &begin_array();
    JsonWriter &end_array();
    JsonWriter &begin_object();
    JsonWriter &end_object();
    JsonWriter &key(std::string_view k);

    // One array of numbers, [a,b,...], as one element of the current container.
    JsonWriter &f64_array(std::span<const double> values);
    JsonWriter &f32_array(std::span<const float> values);
    // An array of records: [[r0...],[r1...],...], each record `width` numbers
    // taken in order from `values` (whose size is a multiple of width).
    JsonWriter &f32_records(std::span<const float> values, std::size_t width);
    JsonWriter &f64_records(std::span<const double> values, std::size_t width);

    std::string &out() { return out_; }

private:
    void separate();
    std::string &out_;
    std::vector<bool> first_;  // per open container: no element written yet
    bool after_key_ = false;
};

}  // namespace vandrels::json
