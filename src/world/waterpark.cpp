/*
 * Places an authored park in theatre-local coordinates and joins it to the town by a walkway. Two
 * terrain searches yield a theatre origin and a park offset. The installation reads the asset,
 * checks its counts and bounds, and shifts its geometry by the offset. The render mesh goes to the
 * venue's shared vertices as floats, the collision triangles are held as doubles by both venue and
 * Park, and rides, pools, jets and river stay in the Park, which writes them as JSON. The triangle
 * budget is checked last, over everything the venue then holds.
 */
#include "world/waterpark.h"

#include <cmath>

#include "json/typed.h"
#include "terrain.h"
#include "world/asset.h"

namespace vandrels {
namespace {

constexpr double R = PLANET_RADIUS;

// Keeps the previous value when the candidate is not a number.
double keep_max(double best, double candidate) { return candidate > best ? candidate : best; }

// Strict on all three axes, so a box that is flat in one direction is refused, and so is one with
// a NaN coordinate, since comparisons with NaN are false.
bool ascending(const Vec3 &lo, const Vec3 &hi) { return lo.x < hi.x && lo.y < hi.y && lo.z < hi.z; }

// Refuses infinities as well as NaN. An empty list passes, so a caller that needs a minimum count
// tests for it separately.
bool finite(std::span<const double> values) {
    for (double v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

// |(B − A) × (C − A)| below this: the triangle has no area to collide with.
bool degenerate(const double *t) {
    double ux = t[3] - t[0], uy = t[4] - t[1], uz = t[5] - t[2];
    double vx = t[6] - t[0], vy = t[7] - t[1], vz = t[8] - t[2];
    double cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
    // The length of the cross product is twice the triangle's area. Corners (0,0,0), (1,0,0),
    // (0,0,1) give (0,-1,0), length 1 and area 0.5; three points on one line give 0.
    return std::sqrt((cx * cx + cy * cy) + cz * cz) < 1e-9;
}

template <class Writer>
void write_box(Writer &w, const Vec3 &a, const Vec3 &b) {
    w.begin_array();
    write_point(w, a);
    write_point(w, b);
    w.end_array();
}

}  // namespace

Vec3 waterpark::site_offset(const Vec3 &origin) {
    // Starting from 0 sets a floor: where all sampled ground lies below the theatre origin, the
    // park still ends up at y = 14.
    double best = 0;
    for (int x = -80; x <= 80; x += 10)
        for (int z = -330; z <= -170; z += 10) {
            Vec3 d = direction(Vec3{double(x), R, double(z)});
            // The surface point is at radius R + height along d; its y component less origin.y is
            // the ground's height in the theatre's frame. This takes in the planet's curvature,
            // which lowers the ground away from the pole.
            best = keep_max(best, (R + height(d)) * d.y - origin.y);
        }
    return {0, best + 14, -235};
}

Vec3 waterpark::theatre_origin() {
    // Starts from a real sample, not from 0, so terrain below the nominal radius gives a
    // correspondingly lower origin.
    double best = height(Vec3{0, 1, 0});
    for (int i = -8; i <= 8; ++i)
        for (int j = -8; j <= 8; ++j) {
            // Cuts the grid to a circle of radius 80: i = 8, j = 0 gives 64 and is sampled, i = 8,
            // j = 1 gives 65 and is skipped.
            if (i * i + j * j > 64) continue;
            best = keep_max(best, height(direction(Vec3{10.0 * i, R, 10.0 * j})));
        }
    return {0, R + best + 0.5, 0};
}

Result<Park> Park::install(const std::filesystem::path &assets, Venue &venue, Vec3 offset) {
    auto read = asset::read_with(assets, waterpark::ASSET, {"waterpark asset: ", "waterpark asset exceeds budget"},
                                 asset::RECORD_MEMBERS);
    if (!read) return fail(read.error());
    const json::JsonValue &doc = *read;
    if (!asset::supported(doc)) return fail("unsupported waterpark asset");
    auto mesh = asset::mesh(doc["vertices"], 0, 360000, "invalid waterpark mesh");
    if (!mesh) return fail(mesh.error());

    Park park;
    park.offset = offset;
    std::vector<double> raw;
    if (auto ok = json::read_f64_records(doc["collision"], 9, raw); !ok) return fail(ok.error());
    if (raw.size() / 9 > 110000 || !finite(raw)) return fail("invalid waterpark collision");
    park.collision.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); i += 9) {
        double *t = raw.data() + i;
        // Shifts the three corners in place before the area test, so the test sees the coordinates
        // that are stored, including any rounding the offset brings.
        for (int k = 0; k < 9; k += 3) t[k] += offset.x, t[k + 1] += offset.y, t[k + 2] += offset.z;
        if (!degenerate(t)) park.collision.insert(park.collision.end(), t, t + 9);
    }

    const json::Array *rides = doc["rides"].as_array();
    if (rides == nullptr || rides->size() < 2 || rides->size() > 4) return fail("bounded park rides required");
    for (const json::JsonValue &ride : *rides) {
        std::vector<double> flat;
        if (auto ok = json::read_f64_records(ride["points"], 3, flat); !ok) return fail(ok.error());
        std::size_t n = flat.size() / 3;
        if (n < 2 || n > 2048 || !finite(flat)) return fail("invalid ride path");
        std::vector<Vec3> points;
        points.reserve(n);
        for (std::size_t k = 0; k < n; ++k) {
            Vec3 p{flat[3 * k], flat[3 * k + 1], flat[3 * k + 2]};
            // Only neighbouring points must differ, compared before the offset is added. A ride
            // may therefore return to its starting point.
            if (k > 0 && length(sub(p, Vec3{flat[3 * k - 3], flat[3 * k - 2], flat[3 * k - 1]})) < 1e-6)
                return fail("invalid ride path");
            points.push_back(add(p, offset));
        }
        park.rides.push_back(std::move(points));
    }

    const json::Array *pools = doc["pools"].as_array();
    if (pools == nullptr || pools->size() < 2 || pools->size() > 8) return fail("bounded park pools required");
    for (const json::JsonValue &pool : *pools) {
        auto lo = vector(pool["min"]);
        if (!lo) return fail(lo.error());
        auto hi = vector(pool["max"]);
        if (!hi) return fail(hi.error());
        Pool p{add(*lo, offset), add(*hi, offset)};
        if (!ascending(p.min, p.max)) return fail("invalid pool bounds");
        park.pools.push_back(p);
    }

    // The mesh moves in 32-bit arithmetic, as the engine will draw it.
    const float fx = static_cast<float>(offset.x), fy = static_cast<float>(offset.y), fz = static_cast<float>(offset.z);
    // Copied whole, then its positions moved in place.
    const std::size_t base = venue.vertices.size();
    venue.vertices.insert(venue.vertices.end(), mesh->begin(), mesh->end());
    // The pointers are taken after the insertion because growth may move the storage; `base` is an
    // index and survives that. Only the first three of each seven floats are positions, so the
    // colour channels stay as they were.
    for (float *v = venue.vertices.data() + base, *end = venue.vertices.data() + venue.vertices.size(); v < end;
         v += VERTEX_FLOATS) {
        v[0] += fx;
        v[1] += fy;
        v[2] += fz;
    }
    // The venue receives the triangles that passed the area test. Triangles added later through
    // extend_collision reach the park's list only.
    venue.acoustic_triangles.insert(venue.acoustic_triangles.end(), park.collision.begin(), park.collision.end());

    const json::Array *jets = doc["water_features"].as_array();
    if (jets == nullptr) return fail("water features required");
    for (const json::JsonValue &jet : *jets) {
        // Tested before a jet is read, so 256 jets are accepted and a 257th fails.
        if (park.features.size() == 256) return fail("water feature budget");
        auto width = jet["width"].as_f64();
        if (!width || !std::isfinite(*width) || *width < 0.02 || *width > 1) return fail("invalid jet width");
        auto start = vector(jet["start"]);
        if (!start) return fail(start.error());
        auto end = vector(jet["end"]);
        if (!end) return fail(end.error());
        park.features.push_back(Jet{add(*start, offset), add(*end, offset), *width});
    }

    const json::Array *river = doc["lazy_river"].as_array();
    if (river == nullptr || river->size() != 4) return fail("four lazy river reaches required");
    for (const json::JsonValue &reach : *river) {
        auto start = vector(reach.at(0));
        if (!start) return fail(start.error());
        auto end = vector(reach.at(1));
        if (!end) return fail(end.error());
        RiverReach r{add(*start, offset), add(*end, offset)};
        // A reach is stored as the two corners of a box, so start must be below end on every axis;
        // the pair gives no direction of flow.
        if (!ascending(r.start, r.end)) return fail("invalid river reach");
        park.river.push_back(r);
    }
    return park;
}

// Nothing is shifted or checked here: the numbers must already be in theatre-local coordinates,
// nine per triangle, as the packet writes them in records of nine. The span must not point into
// `collision` itself, whose storage may move while it grows.
void Park::extend_collision(std::span<const double> triangles) {
    collision.insert(collision.end(), triangles.begin(), triangles.end());
}

template <class Writer>
void Park::packet(Writer &w) const {
    w.begin_object();
    w.key("collision").f64_records(collision, 9);
    w.key("features").begin_array();
    for (const Jet &j : features) {
        w.begin_array();
        write_point(w, j.start);
        write_point(w, j.end);
        w.f64(j.width);
        w.end_array();
    }
    w.end_array();
    w.key("offset");
    write_point(w, offset);
    w.key("pools").begin_array();
    for (const Pool &p : pools) write_box(w, p.min, p.max);
    w.end_array();
    w.key("rides").begin_array();
    for (const auto &ride : rides) {
        w.begin_array();
        for (const Vec3 &p : ride) write_point(w, p);
        w.end_array();
    }
    w.end_array();
    w.key("river").begin_array();
    for (const RiverReach &r : river) write_box(w, r.start, r.end);
    w.end_array();
    w.end_object();
}

// The template's body is visible only in this source file, so each writer type used elsewhere
// needs its instantiation here, or linking fails.
template void Park::packet(json::JsonWriter &) const;
template void Park::packet(json::TextWriter &) const;

Result<void> add_waterpark(Venue &venue, const std::filesystem::path &assets, Vec3 offset, double outside, Vec3 origin) {
    if (venue.park) return fail("waterpark already installed");
    auto park = Park::install(assets, venue, offset);
    if (!park) return fail(park.error());
    venue.park = std::move(*park);

    // The walkway's profile: interpolated from the park's entrance to the
    // town, lifted clear of the ground across its width, ends kept exact.
    constexpr int SAMPLES = 33;
    double zs[SAMPLES], ys[SAMPLES];
    // With the park at z = -235 the walkway runs from -192 to -94: 98 m in 32 pieces of 3.0625 m.
    // Sample 16 has w = 0.5 and lies at z = -143.
    const double za = offset.z + 43, zb = -94;
    for (int k = 0; k < SAMPLES; ++k) {
        double w = k / 32.0;
        double z = za + (zb - za) * w;
        double y = (1 - w) * offset.y + w * outside;
        if (k > 0 && k < SAMPLES - 1) {
            // The outer samples at x = -4 and 4 lie just beyond the kerbs, which end at 3.8, so
            // ground rising beside the walkway also lifts it.
            y = keep_max(y, ground(origin, -4, z) + 0.25);
            y = keep_max(y, ground(origin, 0, z) + 0.25);
            y = keep_max(y, ground(origin, 4, z) + 0.25);
        }
        zs[k] = z, ys[k] = y;
    }
    constexpr Rgb WALK{0.15f, 0.16f, 0.17f}, KERB{0.62f, 0.58f, 0.48f};
    for (int k = 0; k + 1 < SAMPLES; ++k) {
        // Neighbouring pieces share a sample, so the surface has no gaps or steps along its
        // length. Kerbs use the same heights as the deck and differ in colour and place only.
        venue.ramp(Ramp{-3, 3, zs[k], zs[k + 1], ys[k], ys[k + 1]}, WALK);
        venue.ramp(Ramp{-3.8, -3, zs[k], zs[k + 1], ys[k], ys[k + 1]}, KERB);
        venue.ramp(Ramp{3, 3.8, zs[k], zs[k + 1], ys[k], ys[k + 1]}, KERB);
    }
    return check_budget(venue, "theatre and park exceed shared geometry budget: ");
}

}  // namespace vandrels
