// The four cities on the horizon: three tower-grid cities and a metropolis
// with an elevated crossroads. They are generated from code alone, once per
// process, each into its own venue expressed relative to the city's centre.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string>

#include "vec3.h"
#include "core.h"
#include "once.h"
#include "json/writer.h"
#include "world/venue.h"

namespace vandrels {

// One row of the cities table. The venue's positions are offsets from
// `center`; `origin` is where the engine places that venue (the centre too).
struct City {
    std::shared_ptr<const Venue> venue;
    Vec3 center;
    Vec3 origin;
};

namespace regional_cities {

// A tower-grid city of 8 × 8 blocks around (a + 125, −125 − b), on the
// terrain seen from the pole. `spired` chooses the banded spire towers (with
// six-piece windows and a pyramid crown) over the tall plain towers joined by
// skybridges; `pale` chooses the pale glass palette. 65 terrain queries.
City build(double a, double b, bool spired, bool pale);

// The metropolis: 64 towers and a crossroads of two elevated 910 m decks, on
// the true sphere around its own ground point. 251 terrain queries.
City metropolis();

// All four rows, in table order, built afresh (446 terrain queries).
std::array<City, 4> build_all();

// Writes the rows as the cities packet: an array of
// {"center": [x, y, z], "origin": [x, y, z], "scene": scene packet}.
template <class Writer>
void packet(std::span<const City> rows, Writer &w);

// A table built at most once (OnceGuard): a build that throws leaves it
// unbuilt, and the next caller starts over from the first row.
class CityTable {
public:
    const std::array<City, 4> &rows();
    bool built() const noexcept { return once_.done(); }

private:
    OnceGuard once_;
    std::array<City, 4> rows_;
};

}  // namespace regional_cities

// The process-wide cities table, built on the first call.
const std::array<City, 4> &cities();

// The cities packet of the process-wide table. The build's only failure is a
// failed terrain query, which throws Panic.
Result<json::Text> cities_packet();

}  // namespace vandrels
