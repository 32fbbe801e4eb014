/*
 * Converts between a JSON array of three numbers and a Vec3; only the reading direction refuses
 * infinities and NaN, so callers of it can compute without checking again.
 */
#include "vec3.h"

#include "json/typed.h"

namespace vandrels {

Result<Vec3> vector(const json::JsonValue &value) {
    double c[3];
    if (auto ok = json::read_f64_array(value, 3, c); !ok) return fail("audio vector: " + ok.error());
    if (!std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[2])) return fail("non-finite audio vector");
    return Vec3{c[0], c[1], c[2]};
}

json::JsonValue to_json(const Vec3 &v) { return json::Array{json::JsonValue(v.x), json::JsonValue(v.y), json::JsonValue(v.z)}; }

}  // namespace vandrels
