#include "json/typed.h"

#include <algorithm>

namespace vandrels::json {

namespace {

constexpr std::string_view A_NUMBER = "a number";
constexpr std::string_view AN_ARRAY = "an array";

std::string array_of_length(std::size_t n) { return "an array of length " + std::to_string(n); }

// The elements of `v` when it is an array of exactly n values.
std::expected<const Array *, std::string> fixed_array(const JsonValue &v, std::size_t n) {
    const Array *a = v.as_array();
    if (!a) return std::unexpected(type_mismatch(v, AN_ARRAY));
    if (a->size() != n) return std::unexpected(length_mismatch(a->size(), array_of_length(n)));
    return a;
}

template <class T>
std::expected<void, std::string> read_array(const JsonValue &v, std::size_t n, T *out) {
    if (const Records *records = v.as_records()) {
        // Its elements are records, never numbers.
        if (records->size() != n) return std::unexpected(length_mismatch(records->size(), array_of_length(n)));
        if (n == 0) return {};
        return std::unexpected(type_mismatch(JsonValue(Array{}), A_NUMBER));
    }
    auto a = fixed_array(v, n);
    if (!a) return std::unexpected(std::move(a.error()));
    const Array &elements = **a;
    // Check everything before writing, so that a failed read leaves out as it
    // was.
    for (const JsonValue &e : elements)
        if (!e.is_number()) return std::unexpected(type_mismatch(e, A_NUMBER));
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<T>(*elements[i].as_f64());
    return {};
}

template <class T>
std::expected<void, std::string> read_records(const JsonValue &v, std::size_t width, std::vector<T> &out) {
    if (const Records *packed = v.as_records()) {
        // Packed records all have one width, so the first one decides.
        if (packed->empty()) return {};
        if (packed->width() != width)
            return std::unexpected(length_mismatch(packed->width(), array_of_length(width)));
        // Converted as they are copied: the meshes' millions of numbers are
        // written once, not zeroed first.
        auto convert = [&](auto numbers) { out.insert(out.end(), numbers.begin(), numbers.end()); };
        if (packed->narrow())
            convert(packed->floats());
        else
            convert(packed->numbers());
        return {};
    }
    const Array *records = v.as_array();
    if (!records) return std::unexpected(type_mismatch(v, AN_ARRAY));
    const std::size_t old = out.size();
    out.resize(old + records->size() * width);
    T *dst = out.data() + old;
    for (const JsonValue &r : *records) {
        auto ok = read_array(r, width, dst);
        if (!ok) {
            out.resize(old);
            return ok;
        }
        dst += width;
    }
    return {};
}

}  // namespace

std::string type_mismatch(const JsonValue &found, std::string_view expected) {
    std::string s = "invalid type: ";
    s += kind_name(found);
    s += ", expected ";
    s += expected;
    return s;
}

std::string length_mismatch(std::size_t found, std::string_view expected) {
    std::string s = "invalid length ";
    s += std::to_string(found);
    s += ", expected ";
    s += expected;
    return s;
}

std::expected<double, std::string> read_f64(const JsonValue &v) {
    if (auto d = v.as_f64()) return *d;
    return std::unexpected(type_mismatch(v, A_NUMBER));
}

std::expected<float, std::string> read_f32(const JsonValue &v) {
    // Beyond the float range a value narrows to infinity; finiteness is the
    // caller's rule to apply, with its own message.
    if (auto d = v.as_f64()) return static_cast<float>(*d);
    return std::unexpected(type_mismatch(v, A_NUMBER));
}

std::expected<void, std::string> read_f64_array(const JsonValue &v, std::size_t n, double *out) {
    return read_array(v, n, out);
}

std::expected<void, std::string> read_f32_array(const JsonValue &v, std::size_t n, float *out) {
    return read_array(v, n, out);
}

std::expected<void, std::string> read_f32_records(const JsonValue &v, std::size_t width, std::vector<float> &out) {
    return read_records(v, width, out);
}

std::expected<void, std::string> read_f64_records(const JsonValue &v, std::size_t width, std::vector<double> &out) {
    return read_records(v, width, out);
}

}  // namespace vandrels::json
