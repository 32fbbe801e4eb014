// Typed readers over JsonValue: numbers, fixed-length number arrays and arrays
// of fixed-width records, read into flat arrays. Their failure texts are the
// reader's mismatch descriptions, always the same words for the same fault:
//   "invalid type: <found>, expected <what>"  (found as kind_name)
//   "invalid length <n>, expected <what>"
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "json/value.h"

namespace vandrels::json {

std::string type_mismatch(const JsonValue &found, std::string_view expected);
std::string length_mismatch(std::size_t found, std::string_view expected);

// A number (integers accepted), as a double / narrowed to float.
std::expected<double, std::string> read_f64(const JsonValue &v);
std::expected<float, std::string> read_f32(const JsonValue &v);

// An array of exactly n numbers into out[0..n).
std::expected<void, std::string> read_f64_array(const JsonValue &v, std::size_t n, double *out);
std::expected<void, std::string> read_f32_array(const JsonValue &v, std::size_t n, float *out);

// An array of arrays of exactly `width` numbers each, appended flat to out.
// On failure out is left as it was.
std::expected<void, std::string> read_f32_records(const JsonValue &v, std::size_t width, std::vector<float> &out);
std::expected<void, std::string> read_f64_records(const JsonValue &v, std::size_t width, std::vector<double> &out);

}  // namespace vandrels::json
