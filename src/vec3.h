// Points and directions as they travel through hooks, engine calls and
// assets: a JSON array of exactly three numbers. Every reader of a point goes
// through `vector`, so a bad point fails everywhere with the same words.
#pragma once

#include <cmath>

#include "core.h"
#include "json/value.h"

namespace vandrels {

struct Vec3 {
    double x = 0, y = 0, z = 0;
    friend bool operator==(const Vec3 &, const Vec3 &) = default;
};

// "audio vector: " + the reader's mismatch text, or "non-finite audio vector".
Result<Vec3> vector(const json::JsonValue &value);

// Written as three floats ([1.0,2.0,3.0]); non-finite components become null.
json::JsonValue to_json(const Vec3 &v);

// The groupings of the sums are fixed: results must match bit for bit.
inline Vec3 add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 mul(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double dot(Vec3 a, Vec3 b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }
inline double length(Vec3 a) { return std::sqrt((a.x * a.x + a.y * a.y) + a.z * a.z); }
// Multiplies by the reciprocal; lengths up to 1e-10 (and NaN) give zero.
inline Vec3 unit(Vec3 a) {
    double l = length(a);
    if (l > 1e-10) {
        double r = 1.0 / l;
        return {a.x * r, a.y * r, a.z * r};
    }
    return {0, 0, 0};
}

}  // namespace vandrels
