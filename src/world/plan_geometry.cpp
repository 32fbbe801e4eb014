/*
 * Turns plan points, footprints and existing venue pieces into coloured triangles, with matching
 * collision triangles collected beside them. Skirts, roads and banks are built as quads and passed
 * to ribbon, which feeds both outputs; only the platform box goes straight to the venue. Outer
 * edges are dropped below the terrain by sunk, so no gap shows where a slope meets the ground. The
 * ramp skirts and row banks read ramps and solids already in the venue, so those must be added
 * first. The spatial sort is independent of all this and reorders a flat vertex list in place.
 */
#include "world/plan_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "platform.h"
#include "terrain.h"

namespace vandrels::plan {
namespace {

// A segment longer than this many samples (about 390 km) is no part of any
// venue; capping it keeps a wild control point from exhausting memory.
constexpr double MAX_SEGMENT_SAMPLES = 65536;

// Twice the triangle's area, so zero for repeated or collinear points.
double cross_length(const Vec3 &a, const Vec3 &b, const Vec3 &c) {
    Vec3 u = sub(b, a), v = sub(c, a);
    Vec3 n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
    return length(n);
}

void collide(Collision &collision, const Vec3 &a, const Vec3 &b, const Vec3 &c) {
    collision.insert(collision.end(), {a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z});
}

// Height is left out, so a steep road keeps its full width in plan.
double horizontal(const Vec3 &a, const Vec3 &b) {
    double dx = b.x - a.x, dz = b.z - a.z;
    return std::sqrt(dx * dx + dz * dz);
}

// The point itself, dropped to 0.2 m below the ground under it.
Vec3 sunk(const Vec3 &origin, Vec3 p) {
    // Only x and z of the argument matter; callers pass 0 for y because it is overwritten here.
    p.y = ground(origin, p.x, p.z) - 0.2;
    return p;
}

double top(const Solid &s) { return s.center.y + s.size.y / 2; }

}  // namespace

std::vector<Vec3> curve(std::span<const Vec3> points) {
    std::vector<Vec3> out;
    const std::size_t count = points.size();
    // Also keeps count - 1 below from wrapping round on an empty span.
    if (count == 0) return out;
    if (count == 1) {
        out.push_back(points[0]);
        return out;
    }
    for (std::size_t i = 0; i + 1 < count; ++i) {
        const Vec3 &p0 = points[i == 0 ? 0 : i - 1], &p1 = points[i], &p2 = points[i + 1];
        const Vec3 &p3 = points[std::min(i + 2, count - 1)];
        // A 13 m segment gives ceil(13 / 6) = 3 samples, at t = 0, 1/3 and 2/3. Coincident points
        // give 0 and a NaN length fails the comparison, so both fall back to one sample.
        double pieces = std::ceil(length(sub(p2, p1)) / 6);
        std::size_t m = pieces > 1 ? static_cast<std::size_t>(std::min(pieces, MAX_SEGMENT_SAMPLES)) : 1;
        auto axis = [](double p0, double p1, double p2, double p3, double t, double t2, double t3) {
            return 0.5 * (((2 * p1 + (p2 - p0) * t) + (((2 * p0 - 5 * p1) + 4 * p2) - p3) * t2) +
                          (((-p0 + 3 * p1) - 3 * p2) + p3) * t3);
        };
        // Stops short of t = 1, because the next segment emits that shared point as its own t = 0;
        // the last point is appended after the loop.
        for (std::size_t j = 0; j < m; ++j) {
            double t = static_cast<double>(j) / static_cast<double>(m), t2 = t * t, t3 = t2 * t;
            out.push_back({axis(p0.x, p1.x, p2.x, p3.x, t, t2, t3), axis(p0.y, p1.y, p2.y, p3.y, t, t2, t3),
                           axis(p0.z, p1.z, p2.z, p3.z, t, t2, t3)});
        }
    }
    out.push_back(points[count - 1]);
    return out;
}

void ribbon(Venue &venue, Collision &collision, const Quad &q, Rgb colour) {
    venue.triangle(q[0], q[1], q[2], colour, false);
    // Each half is tested separately, so a quad with two equal corners still contributes its one
    // real triangle. A NaN corner fails the test too and stays out of the collision list.
    if (cross_length(q[0], q[1], q[2]) > 1e-9) collide(collision, q[0], q[1], q[2]);
    venue.triangle(q[0], q[2], q[3], colour, false);
    if (cross_length(q[0], q[2], q[3]) > 1e-9) collide(collision, q[0], q[2], q[3]);
}

void site_platform(Venue &venue, Collision &collision, const Vec3 &origin, const PlanSite &s, double min) {
    const double under = s.top - 0.04;
    // The box spans min - 1 to under: with min = 10 and top = 12 the centre is 10.48 and the
    // height 2.96, so it runs from 9 to 11.96. The height is positive only while min is less than
    // top + 0.96.
    venue.box_mesh({s.x, (min + under - 1) / 2, s.z}, {s.w, under - min + 1, s.d}, PLATFORM, 0, true);
    const double x0 = s.x - s.w / 2, x1 = s.x + s.w / 2, z0 = s.z - s.d / 2, z1 = s.z + s.d / 2;
    struct Edge {
        Vec3 from, to, out;
    };
    const Edge edges[4] = {
        {{x0, s.top, z0}, {x1, s.top, z0}, {0, 0, -1}},
        {{x1, s.top, z0}, {x1, s.top, z1}, {1, 0, 0}},
        {{x1, s.top, z1}, {x0, s.top, z1}, {0, 0, 1}},
        {{x0, s.top, z1}, {x0, s.top, z0}, {-1, 0, 0}},
    };
    for (const Edge &e : edges) {
        // The outer corners run back from e.to to e.from so that the four points go round the
        // quad; swapping them would cross its sides.
        Vec3 p2 = sunk(origin, add(e.to, mul(e.out, 5)));
        Vec3 p3 = sunk(origin, add(e.from, mul(e.out, 5)));
        ribbon(venue, collision, {e.from, e.to, p2, p3}, GRASS);
    }
}

void road(Venue &venue, Collision &collision, const Vec3 &origin, std::span<const Vec3> q, double width) {
    // Exactly 4 m still counts as a path. With walk = 0 the offset s vanishes, so the verge starts
    // right at the paved edge.
    const bool wide = width > 4;
    const Rgb surface = wide ? ASPHALT : PAVING;
    const double hw = width / 2, walk = wide ? 1.8 : 0;
    for (std::size_t k = 0; k + 1 < q.size(); ++k) {
        const Vec3 &a = q[k], &b = q[k + 1];
        const double L = horizontal(a, b);
        Vec3 o{0, 0, 0};
        // The horizontal direction turned a quarter and scaled to half the width: a 6 m road
        // heading along +x gets o = (0, 0, -3). A segment with no horizontal length keeps o at
        // zero instead of dividing by zero, and its quads collapse to no area.
        if (L > 1e-10) o = {hw * ((b.z - a.z) / L), 0, hw * (-(b.x - a.x) / L)};
        const double lo = length(o);
        Vec3 u{0, 0, 0};
        if (lo > 1e-10) u = {o.x / lo, o.y / lo, o.z / lo};
        // Measured outward from the road's edge: for that 6 m road the edges lie 3 m from the
        // centre line, the sidewalks end at 4.8 m and the banks at 6.8 m.
        const Vec3 s = mul(u, walk), out = mul(u, 2);

        ribbon(venue, collision, {sub(a, o), add(a, o), add(b, o), sub(b, o)}, surface);

        const Vec3 la = sub(sub(a, o), s), lb = sub(sub(b, o), s);
        if (wide) ribbon(venue, collision, {sub(a, o), sub(b, o), lb, la}, PAVING);
        {
            Vec3 bank_b = sunk(origin, sub(lb, out));
            Vec3 bank_a = sunk(origin, sub(la, out));
            ribbon(venue, collision, {la, lb, bank_b, bank_a}, VERGE);
        }
        const Vec3 ra = add(add(a, o), s), rb = add(add(b, o), s);
        if (wide) ribbon(venue, collision, {add(a, o), add(b, o), rb, ra}, PAVING);
        {
            Vec3 bank_b = sunk(origin, add(rb, out));
            Vec3 bank_a = sunk(origin, add(ra, out));
            ribbon(venue, collision, {ra, rb, bank_b, bank_a}, VERGE);
        }
    }
}

void main_street(Venue &venue, Collision &collision, double street) {
    constexpr double WEST = -310, EAST = 492;
    // The three heights are stepped 1 cm apart so that the dashes lie clear above the asphalt they
    // cover instead of sharing its plane.
    const double carriageway = street + 0.025, sidewalk = street + 0.035, dash = street + 0.045;
    ribbon(venue, collision, {{{WEST, carriageway, 140}, {EAST, carriageway, 140}, {EAST, carriageway, 150}, {WEST, carriageway, 150}}},
           ASPHALT);
    ribbon(venue, collision, {{{WEST, sidewalk, 135.5}, {EAST, sidewalk, 135.5}, {EAST, sidewalk, 138.5}, {WEST, sidewalk, 138.5}}},
           PAVING);
    ribbon(venue, collision, {{{WEST, sidewalk, 151.5}, {EAST, sidewalk, 151.5}, {EAST, sidewalk, 154.5}, {WEST, sidewalk, 154.5}}},
           PAVING);
    // Dashes are 5 m long with 7 m gaps; the last one, k = 65, runs from x = 480 to 485, inside
    // the street's east end.
    for (int k = 0; k < 66; ++k) {
        const double x0 = -300 + 12 * k;
        ribbon(venue, collision, {{{x0, dash, 144.9}, {x0 + 5, dash, 144.9}, {x0 + 5, dash, 145.1}, {x0, dash, 145.1}}},
               LANE_MARKING);
    }
}

void park_ramp_skirts(Venue &venue, Collision &collision, const Vec3 &origin) {
    for (const Ramp &r : venue.ramps) {
        if (!(r.z1 <= -82 && r.z0 < -82)) continue;
        // Exact comparison, so a ramp is picked only if its sides were stored as precisely these
        // values.
        if (!((r.x0 == -3 && r.x1 == 3) || (r.x0 == -5 && r.x1 == 5))) continue;
        // The narrow ramp's skirts start at 3.8, leaving 0.8 m beside it, and reach 9.8; the wide
        // one's start at its own edge, 5.
        const double a = r.x1 == 3 ? r.x1 + 0.8 : r.x1;
        ribbon(venue, collision,
               {{{-a, r.y0, r.z0}, {-a, r.y1, r.z1}, sunk(origin, {-a - 6, 0, r.z1}), sunk(origin, {-a - 6, 0, r.z0})}},
               GRASS);
        ribbon(venue, collision,
               {{{a, r.y0, r.z0}, {a, r.y1, r.z1}, sunk(origin, {a + 6, 0, r.z1}), sunk(origin, {a + 6, 0, r.z0})}},
               GRASS);
    }
}

void row_banks(Venue &venue, Collision &collision, const Vec3 &origin) {
    enum Axis { ALONG_X, ALONG_Z };
    struct Row {
        bool (*selects)(const Solid &);
        Axis axis;
    };
    // A staircase is recognised by its centre line, within 1 cm, an open range along it, and an
    // exact step width. Changing any of these where the steps are built silently drops the banks
    // here.
    const Row rows[3] = {
        {[](const Solid &s) { return std::abs(s.center.z + 125) < 0.01 && s.center.x > 3 && s.center.x < 75 && s.size.z == 5; },
         ALONG_X},
        {[](const Solid &s) { return std::abs(s.center.z + 140) < 0.01 && s.center.x > -100 && s.center.x < 0 && s.size.z == 8; },
         ALONG_X},
        {[](const Solid &s) { return std::abs(s.center.x - 240) < 0.01 && s.center.z > 145 && s.center.z < 191 && s.size.x == 4; },
         ALONG_Z},
    };
    for (const Row &row : rows) {
        auto coordinate = [&](const Solid &s) { return row.axis == ALONG_X ? s.center.x : s.center.z; };
        std::vector<Solid> picked;
        for (const Solid &s : venue.solids)
            if (row.selects(s)) picked.push_back(s);
        // Stable, so among steps at the same coordinate the one added to the venue first survives
        // the thinning.
        std::stable_sort(picked.begin(), picked.end(),
                         [&](const Solid &a, const Solid &b) { return coordinate(a) < coordinate(b); });
        std::vector<Solid> kept;
        // The distance is taken from the last step kept, not the last one seen: steps at 10, 12,
        // 13 and 14 leave 10 and 14, since 13 is exactly 3 away.
        for (const Solid &s : picked)
            if (kept.empty() || coordinate(s) - coordinate(kept.back()) > 3) kept.push_back(s);

        // Each bank joins the tops of two kept steps with one sloping edge; fewer than two kept
        // steps give no bank.
        for (std::size_t i = 0; i + 1 < kept.size(); ++i) {
            const Solid &A = kept[i], &B = kept[i + 1];
            for (double side : {-1.0, 1.0}) {
                Quad q;
                if (row.axis == ALONG_X) {
                    // side −1 is the front (toward −z), +1 the back.
                    const double az = side < 0 ? A.center.z - A.size.z / 2 : A.center.z + A.size.z / 2;
                    const double bz = side < 0 ? B.center.z - B.size.z / 2 : B.center.z + B.size.z / 2;
                    q[0] = {A.center.x, top(A), az};
                    q[1] = {B.center.x, top(B), bz};
                    q[2] = sunk(origin, {B.center.x, 0, side < 0 ? bz - 4 : bz + 4});
                    q[3] = sunk(origin, {A.center.x, 0, side < 0 ? az - 4 : az + 4});
                } else {
                    // side −1 is the west (toward −x), +1 the east.
                    const double ax = side < 0 ? A.center.x - A.size.x / 2 : A.center.x + A.size.x / 2;
                    const double bx = side < 0 ? B.center.x - B.size.x / 2 : B.center.x + B.size.x / 2;
                    q[0] = {ax, top(A), A.center.z};
                    q[1] = {bx, top(B), B.center.z};
                    q[2] = sunk(origin, {side < 0 ? bx - 4 : bx + 4, 0, B.center.z});
                    q[3] = sunk(origin, {side < 0 ? ax - 4 : ax + 4, 0, A.center.z});
                }
                ribbon(venue, collision, q, GRASS);
            }
        }
    }
}

namespace {

std::uint64_t cell(double c) {
    // Position 0 falls in cell 16384, and everything from 6143.875 m up shares cell 65535. The
    // limits are tested before the cast because converting an out-of-range double to an integer is
    // undefined.
    double q = (c + 2048) * 8;
    if (!(q > 0)) return 0;  // also NaN
    if (q >= 65535) return 65535;
    return static_cast<std::uint16_t>(q);
}

// Spreads the 16 bits of v to every third bit.
std::uint64_t spread(std::uint64_t v) {
    // Each step halves the groups of adjacent bits and moves them apart, from bytes down to single
    // bits. For example 3 (binary 11) becomes 9 (binary 1001), leaving two free places after each
    // bit for the other axes.
    v &= 0xFFFF;
    v = (v | (v << 16)) & 0x0000FF0000FFull;
    v = (v | (v << 8)) & 0x00F00F00F00Full;
    v = (v | (v << 4)) & 0x0C30C30C30C3ull;
    v = (v | (v << 2)) & 0x249249249249ull;
    return v;
}

// Internal, so that the sort's loop can inline it.
std::uint64_t key_of(double x, double y, double z) { return spread(cell(x)) | spread(cell(y)) << 1 | spread(cell(z)) << 2; }

}  // namespace

// Shares key_of with the sort, so both give the same key for the same centroid.
std::uint64_t spatial_key(double x, double y, double z) { return key_of(x, y, z); }

void spatial_order(std::vector<float> &vertices) {
    constexpr std::size_t TRI = 3 * VERTEX_FLOATS;
    const std::size_t n = vertices.size() / TRI;
    // Nothing to reorder, and entries[0] below needs at least one triangle.
    if (n < 2) return;
    struct Entry {
        std::uint64_t key;
        // Holds the triangle's original position, which limits the list to what 32 bits can
        // number.
        std::uint32_t index;
    };
    // Every entry and every float below is written before it is read, so
    // none is zeroed first.
    auto entries = std::make_unique_for_overwrite<Entry[]>(n), scratch = std::make_unique_for_overwrite<Entry[]>(n);
    for (std::size_t t = 0; t < n; ++t) {
        const float *v = vertices.data() + t * TRI;
        // The first three floats of each vertex are its position; the rest of the vertex plays no
        // part in the key.
        double c[3];
        for (int axis = 0; axis < 3; ++axis)
            c[axis] = ((static_cast<double>(v[axis]) + static_cast<double>(v[VERTEX_FLOATS + axis])) +
                       static_cast<double>(v[2 * VERTEX_FLOATS + axis])) /
                      3;
        entries[t] = {key_of(c[0], c[1], c[2]), static_cast<std::uint32_t>(t)};
    }
    // Least-significant-digit radix sort over the 48-bit keys, 16 bits a
    // pass: stable by construction, so equal keys keep their order.
    std::vector<std::uint32_t> counts(65536);
    // The lowest digit must go first: each later pass keeps the earlier order among equal digits,
    // so the highest digit decides last.
    for (int shift = 0; shift < 48; shift += 16) {
        std::fill(counts.begin(), counts.end(), 0u);
        for (std::size_t t = 0; t < n; ++t) ++counts[(entries[t].key >> shift) & 0xFFFF];
        // Skipping also leaves out the swap, so entries still holds the current order.
        if (counts[(entries[0].key >> shift) & 0xFFFF] == n) continue;  // one digit for all: nothing moves
        // Turns counts into starting slots: counts of 2, 0, 3 become 0, 2, 2.
        std::uint32_t sum = 0;
        for (std::uint32_t &c : counts) {
            std::uint32_t here = c;
            c = sum;
            sum += here;
        }
        // Walking forward while each slot counts up is what keeps equal digits in order.
        for (std::size_t t = 0; t < n; ++t) scratch[counts[(entries[t].key >> shift) & 0xFFFF]++] = entries[t];
        // Swaps only the pointers, so after any number of passes the newest order is in entries.
        entries.swap(scratch);
    }
    std::vector<float> sorted;
    sorted.reserve(vertices.size());
    for (std::size_t t = 0; t < n; ++t) {
        const float *from = vertices.data() + std::size_t(entries[t].index) * TRI;
        sorted.insert(sorted.end(), from, from + TRI);
    }
    // A partial triangle left by a seed keeps its place at the end.
    sorted.insert(sorted.end(), vertices.begin() + n * TRI, vertices.end());
    // The list takes over a new buffer, so pointers or iterators into the old one must not be used
    // after the call.
    vertices.swap(sorted);
}

bool spatial_order_enabled() {
    auto value = platform::environment(SPATIAL_ORDER_SWITCH);
    // An unset or empty variable leaves the order on, and so does "00".
    return !(value && *value == "0");
}

}  // namespace vandrels::plan
