// The installed waterpark: what the engine and the gameplay systems need of it
// after the build.
#pragma once

#include <filesystem>
#include <span>
#include <vector>

#include "vec3.h"
#include "core.h"
#include "json/writer.h"

namespace vandrels {

struct Venue;

struct Pool {
    Vec3 min, max;  // the water volume; max.y is the surface
};

struct RiverReach {
    Vec3 start, end;
};

struct Jet {
    Vec3 start, end;
    double width = 0;
};

struct Park {
    std::vector<double> collision;  // nine numbers per triangle
    std::vector<std::vector<Vec3>> rides;
    std::vector<Pool> pools;
    std::vector<RiverReach> river;
    std::vector<Jet> features;
    Vec3 offset;

    // Reads and validates the waterpark asset, appends its mesh and collision
    // to the venue, and returns the park; the caller stores it.
    static Result<Park> install(const std::filesystem::path &assets, Venue &venue, Vec3 offset);

    // Later districts' collision, taken as it is (no degenerate check).
    void extend_collision(std::span<const double> triangles);

    template <class Writer>
    void packet(Writer &w) const;
};

}  // namespace vandrels
