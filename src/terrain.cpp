#include "terrain.h"

#include "host.h"

namespace vandrels {

double height(const Vec3 &d) {
    auto answer = host_call("Orvane.TerrainHeight", to_json(d));
    if (!answer) panic("terrain height query failed: " + answer.error());
    auto h = answer->as_f64();
    if (!h) panic("terrain height is not a number");
    return *h;
}

Vec3 direction(const Vec3 &p) {
    double len = length(p);
    if (len > 1e-10) return {p.x / len, p.y / len, p.z / len};
    return {0, 0, 0};
}

double ground(const Vec3 &origin, double x, double z) {
    Vec3 d = direction(Vec3{origin.x + x, origin.y, origin.z + z});
    return (height(d) + PLANET_RADIUS) * d.y - origin.y;
}

}  // namespace vandrels
