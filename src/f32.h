// 32-bit float mathematics that gives the same bits on every platform.
//
// The C libraries' float functions (sinf, cosf, ...) differ in their last bit
// between glibc and the Windows runtime, so 32-bit results would differ between
// libvandrels.so and vandrels.dll. These take the argument to double, where
// both libraries are accurate to well under a unit in the last float place,
// and round once: the float nearest the true value.
#pragma once

#include <cmath>

namespace vandrels::f32 {

inline float sin(float x) { return static_cast<float>(std::sin(static_cast<double>(x))); }
inline float cos(float x) { return static_cast<float>(std::cos(static_cast<double>(x))); }
inline float sqrt(float x) { return std::sqrt(x); }  // IEEE square root is exact everywhere
inline float atan2(float y, float x) {
    return static_cast<float>(std::atan2(static_cast<double>(y), static_cast<double>(x)));
}

}  // namespace vandrels::f32
