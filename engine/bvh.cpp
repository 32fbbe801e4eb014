/*
 * Finds the nearest point where a ray meets a world's triangles, oriented boxes or terrain.
 * Building sorts primitives into a tree of nested bounds, then copies the triangle and box data
 * into the tree's leaf order, so an index met during traversal addresses that data directly. A
 * query passes one distance through the triangle, box and terrain tests in turn. Each lowers it on
 * a hit, so no later test accepts anything farther. Terrain has no tree: the ray is marched over
 * it and the crossing is bisected.
 */
#include "bvh.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace standin {

// A default box is inverted (lo 1e300, hi -1e300), so the first point sets both corners.
void Bounds::grow(Vec3d p) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
}

void Bounds::grow(const Bounds &b) {
    grow(b.lo);
    grow(b.hi);
}

// A box that was never grown has negative extents and counts as zero area. Extents 1, 2, 3 give 2
// * (2 + 6 + 3) = 22.
double Bounds::area() const {
    Vec3d e = hi - lo;
    if (e.x < 0 || e.y < 0 || e.z < 0) return 0;
    return 2 * (e.x * e.y + e.y * e.z + e.z * e.x);
}

namespace {

constexpr int BINS = 12;
constexpr std::uint32_t LEAF_SIZE = 4;
// Past this depth ranges are split at the median count, which bounds the
// depth (and so the traversal stack) whatever the input looks like.
constexpr int SAH_DEPTH = 40;

double axis(Vec3d v, int a) { return a == 0 ? v.x : a == 1 ? v.y : v.z; }

// Rounded outwards so that a float box never clips the double primitive.
void store(Bvh::Node &n, const Bounds &b) {
    const double lo[3] = {b.lo.x, b.lo.y, b.lo.z}, hi[3] = {b.hi.x, b.hi.y, b.hi.z};
    for (int a = 0; a < 3; ++a) {
        // The cast rounds to the nearest float, which may lie inside the box; one further step
        // outwards makes up for that.
        n.lo[a] = std::nextafter(static_cast<float>(lo[a]), -std::numeric_limits<float>::infinity());
        n.hi[a] = std::nextafter(static_cast<float>(hi[a]), std::numeric_limits<float>::infinity());
    }
}

struct Builder {
    std::span<const Bounds> boxes;
    std::vector<Vec3d> centres;
    std::vector<std::uint32_t> &order;
    std::vector<Bvh::Node> &nodes;

    void build(std::uint32_t begin, std::uint32_t end, int depth) {
        // Kept as an index because the recursive calls append to nodes and may reallocate it,
        // which would leave a reference dangling.
        std::uint32_t self = static_cast<std::uint32_t>(nodes.size());
        nodes.emplace_back();
        Bounds all, cb;
        for (std::uint32_t i = begin; i < end; ++i) {
            all.grow(boxes[order[i]]);
            cb.grow(centres[order[i]]);
        }
        store(nodes[self], all);
        std::uint32_t count = end - begin;
        if (count <= LEAF_SIZE) return leaf(self, begin, count);

        Vec3d ext = cb.hi - cb.lo;
        int ax = ext.x >= ext.y && ext.x >= ext.z ? 0 : ext.y >= ext.z ? 1 : 2;
        double lo = axis(cb.lo, ax), span = axis(ext, ax);
        std::uint32_t mid = begin;
        // All centres coincide, so no plane can separate them. Up to 16 share a leaf; more are
        // halved in their current order so that the recursion still ends.
        if (span <= 0) {
            if (count <= 16) return leaf(self, begin, count);
            mid = begin + count / 2;
        } else if (depth >= SAH_DEPTH) {
            mid = begin + count / 2;
            // Only the side of the median matters, so a full sort is not needed. Halving takes any
            // 32-bit count down to leaf size in about 30 levels, which on top of SAH_DEPTH stays
            // well below the 128 stack entries in traverse.
            std::nth_element(order.begin() + begin, order.begin() + mid, order.begin() + end,
                             [&](std::uint32_t a, std::uint32_t b) { return axis(centres[a], ax) < axis(centres[b], ax); });
        } else {
            Bounds bin[BINS];
            std::uint32_t n[BINS] = {};
            double scale = BINS / span;
            auto slot = [&](std::uint32_t p) {
                // With lo 0 and span 6 the scale is 2, so a centre at 3.2 falls in bin 6. The one
                // at 6 computes 12 and is clamped to 11.
                int k = static_cast<int>((axis(centres[p], ax) - lo) * scale);
                return std::clamp(k, 0, BINS - 1);
            };
            for (std::uint32_t i = begin; i < end; ++i) {
                int k = slot(order[i]);
                bin[k].grow(boxes[order[i]]);
                ++n[k];
            }
            double right_area[BINS];
            std::uint32_t right_n[BINS];
            Bounds acc;
            std::uint32_t cnt = 0;
            // Sweeps from the right so that entry k describes bins k to 11; the loop below then
            // prices each boundary from running totals on the left. Entry 0 is not filled, since
            // no split starts there.
            for (int k = BINS - 1; k > 0; --k) {
                acc.grow(bin[k]);
                cnt += n[k];
                right_area[k] = acc.area();
                right_n[k] = cnt;
            }
            double best = std::numeric_limits<double>::infinity();
            int split = -1;
            acc = Bounds{};
            cnt = 0;
            for (int k = 1; k < BINS; ++k) {
                acc.grow(bin[k - 1]);
                cnt += n[k - 1];
                // A boundary with nothing on one side would hand the same range back to the
                // recursion.
                if (cnt == 0 || right_n[k] == 0) continue;
                // The usual division by the parent's area is left out because it is the same for
                // every candidate.
                double cost = acc.area() * cnt + right_area[k] * right_n[k];
                if (cost < best) best = cost, split = k;
            }
            if (split < 0) {
                mid = begin + count / 2;
            } else {
                // Ranges of 5 to 8 stay whole when cutting costs no less than testing every box in
                // them.
                if (count <= 8 && best >= all.area() * count) return leaf(self, begin, count);
                // Uses the same slot function as the binning, so the two sides hold exactly the
                // counts that were priced and neither is empty.
                auto it = std::partition(order.begin() + begin, order.begin() + end,
                                         [&](std::uint32_t p) { return slot(p) < split; });
                mid = static_cast<std::uint32_t>(it - order.begin());
            }
        }
        build(begin, mid, depth + 1);
        // The left subtree is complete by now, so the next free index is where the right child
        // will land. This must be read before the second build call.
        nodes[self].first = static_cast<std::uint32_t>(nodes.size());
        nodes[self].count = 0;
        build(mid, end, depth + 1);
    }

    void leaf(std::uint32_t self, std::uint32_t begin, std::uint32_t count) {
        nodes[self].first = begin;
        nodes[self].count = count;
    }
};

}  // namespace

void Bvh::build(std::span<const Bounds> boxes) {
    nodes_.clear();
    order_.resize(boxes.size());
    std::iota(order_.begin(), order_.end(), 0u);
    // With no nodes, traverse returns at once.
    if (boxes.empty()) return;
    Builder b{boxes, {}, order_, nodes_};
    b.centres.reserve(boxes.size());
    for (const Bounds &x : boxes) b.centres.push_back(x.centre());
    nodes_.reserve(boxes.size() / 2 + 1);
    b.build(0, static_cast<std::uint32_t>(boxes.size()), 0);
}

static constexpr double DEG = 0.017453292519943295;

TraceIndex::TraceIndex(const World &world) : terrain_(world.terrain), origin_(world.origin) {
    std::vector<double> all;
    all.reserve(world.acoustic.size() + (world.park ? world.park->collision.size() : 0));
    auto take = [&](const std::vector<double> &t) {
        // Nine doubles make a triangle; an incomplete tail is ignored. A triangle with a NaN or
        // infinite coordinate is dropped whole, which keeps the bin arithmetic finite.
        for (std::size_t i = 0; i + 9 <= t.size(); i += 9) {
            bool finite = true;
            for (int k = 0; k < 9; ++k) finite = finite && std::isfinite(t[i + k]);
            if (finite) all.insert(all.end(), t.begin() + i, t.begin() + i + 9);
        }
    };
    take(world.acoustic);
    if (world.park) take(world.park->collision);

    std::size_t n = all.size() / 9;
    std::vector<Bounds> bounds(n);
    for (std::size_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) bounds[i].grow(Vec3d{all[9 * i + 3 * k], all[9 * i + 3 * k + 1], all[9 * i + 3 * k + 2]});
    tri_bvh_.build(bounds);
    // Stored as a corner and two edges, the form the intersection test wants.
    tris_.resize(all.size());
    auto order = tri_bvh_.order();
    for (std::size_t i = 0; i < n; ++i) {
        const double *s = &all[9 * order[i]];
        double *d = &tris_[9 * i];
        for (int k = 0; k < 3; ++k) {
            d[k] = s[k];
            d[3 + k] = s[3 + k] - s[k];
            d[6 + k] = s[6 + k] - s[k];
        }
    }

    std::vector<Box> boxes;
    std::vector<Bounds> box_bounds;
    for (const Solid &s : world.solids) {
        Vec3d half = s.size * 0.5;
        // Written as a negated test so that NaN sizes are rejected along with zero and negative
        // ones.
        if (!(half.x > 0 && half.y > 0 && half.z > 0) || !std::isfinite(s.yaw) || !std::isfinite(length(s.center)) ||
            !std::isfinite(length(half)))
            continue;
        double t = s.yaw * DEG;
        Box b{s.center, half, std::cos(t), std::sin(t)};
        Bounds bb;
        // The low three bits of i pick the sign on each axis: i = 5 is +x, -y, +z.
        for (int i = 0; i < 8; ++i)
            bb.grow(s.world({i & 1 ? half.x : -half.x, i & 2 ? half.y : -half.y, i & 4 ? half.z : -half.z}));
        boxes.push_back(b);
        box_bounds.push_back(bb);
    }
    box_bvh_.build(box_bounds);
    boxes_.resize(boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) boxes_[i] = boxes[box_bvh_.order()[i]];
}

bool TraceIndex::hit_triangles(Vec3d o, Vec3d d, double &tbest, Vec3d &nbest) const {
    bool found = false;
    std::size_t which = 0;
    tri_bvh_.traverse(o, d, tbest, [&](std::uint32_t i, double &tmax) {
        // Möller–Trumbore, both faces.
        const double *t = &tris_[9 * i];
        Vec3d v0{t[0], t[1], t[2]}, e1{t[3], t[4], t[5]}, e2{t[6], t[7], t[8]};
        Vec3d p = cross(d, e2);
        double det = dot(e1, p);
        // For a unit direction det is twice the triangle's area times the cosine to its normal, so
        // this drops both edge-on and degenerate triangles.
        if (std::fabs(det) < 1e-18) return;
        double inv = 1.0 / det;
        Vec3d s = o - v0;
        double u = dot(s, p) * inv;
        if (u < 0 || u > 1) return;
        Vec3d q = cross(s, e1);
        double v = dot(d, q) * inv;
        // u and v are the weights along the two edges; a sum above 1 lies beyond the third side.
        if (v < 0 || u + v > 1) return;
        double dist = dot(e2, q) * inv;
        if (dist > 1e-9 && dist < tmax) {
            tmax = dist;
            which = i;
            found = true;
        }
    });
    if (found) {
        const double *t = &tris_[9 * which];
        // Worked out once for the winner, not for each candidate. Its sign follows the winding and
        // is settled in trace.
        nbest = unit(cross({t[3], t[4], t[5]}, {t[6], t[7], t[8]}));
    }
    return found;
}

bool TraceIndex::hit_solids(Vec3d o, Vec3d d, double &tbest, Vec3d &nbest) const {
    bool found = false;
    box_bvh_.traverse(o, d, tbest, [&](std::uint32_t i, double &tmax) {
        const Box &b = boxes_[i];
        // Into the box frame: the inverse of (c·x + s·z, y, −s·x + c·z).
        Vec3d p = o - b.center;
        // Rotation preserves length, so distances found in the box frame hold unchanged in the
        // world.
        Vec3d lo{b.c * p.x - b.s * p.z, p.y, b.s * p.x + b.c * p.z};
        Vec3d ld{b.c * d.x - b.s * d.z, d.y, b.s * d.x + b.c * d.z};
        const double org[3] = {lo.x, lo.y, lo.z}, dir[3] = {ld.x, ld.y, ld.z}, h[3] = {b.half.x, b.half.y, b.half.z};
        double t0 = -std::numeric_limits<double>::infinity(), t1 = std::numeric_limits<double>::infinity();
        int face = -1;
        for (int a = 0; a < 3; ++a) {
            // A ray parallel to this pair of faces either misses outright or is not limited by
            // them; dividing by zero could yield NaN.
            if (dir[a] == 0) {
                if (org[a] < -h[a] || org[a] > h[a]) return;
                continue;
            }
            double ta = (-h[a] - org[a]) / dir[a], tb = (h[a] - org[a]) / dir[a];
            if (ta > tb) std::swap(ta, tb);
            // The latest entry among the three slabs is where the ray gets inside the box, so its
            // axis names the face hit. With half size 1, origin x = -3 and direction +x, entry is
            // at 2 and exit at 4.
            if (ta > t0) t0 = ta, face = a;
            if (tb < t1) t1 = tb;
        }
        // An origin inside the box has a negative entry distance, so it is rejected here together
        // with boxes behind the ray.
        if (t0 > t1 || face < 0 || t0 <= 1e-9 || t0 >= tmax) return;
        Vec3d ln{face == 0 ? 1.0 : 0.0, face == 1 ? 1.0 : 0.0, face == 2 ? 1.0 : 0.0};
        if (dir[face] > 0) ln = -ln;
        nbest = {b.c * ln.x + b.s * ln.z, ln.y, -b.s * ln.x + b.c * ln.z};
        tmax = t0;
        found = true;
    });
    return found;
}

bool TraceIndex::hit_terrain(Vec3d o, Vec3d d, double &tbest, Vec3d &nbest) const {
    if (!terrain_) return false;
    auto gap = [&](double t) {
        Vec3d p = o + d * t;
        return p.y - ground_height(terrain_, origin_, p.x, p.z);
    };
    double t = 0, f = gap(0);
    // The negated test also turns away a NaN height.
    if (!(f > 0)) return false;
    // Sphere-traced steps: while the ground's slope stays under SLOPE, a
    // step of the height gap divided by how fast the ray can close on the
    // ground never passes through it. The floor keeps grazing rays moving.
    constexpr double SLOPE = 0.5;
    const double closing = SLOPE * std::hypot(d.x, d.z) + std::max(0.0, -d.y);
    constexpr int MAX_STEPS = 20000;
    for (int step = 0; step < MAX_STEPS && t < tbest; ++step) {
        // Rising rays far above the ground have left the terrain for good.
        if (d.y >= 0 && f > 20000) break;
        // A level ray closes at 0.5, so a gap of 10 allows a step of 20. Straight up, closing is 0
        // and the infinite quotient is clamped to the upper limit. Both limits grow with distance,
        // so far terrain is sampled more coarsely.
        double dt = std::clamp(f / closing, 0.05 + t * 1e-4, std::max(250.0, 0.05 * t));
        double tn = std::min(t + dt, tbest);
        double fn = gap(tn);
        if (fn <= 0) {
            double a = t, b = tn;
            // a stays above the ground and b at or below it. A 250-long bracket needs about 32
            // halvings to reach 1e-7.
            for (int k = 0; k < 48 && b - a > 1e-7; ++k) {
                double m = 0.5 * (a + b);
                (gap(m) > 0 ? a : b) = m;
            }
            Vec3d p = o + d * b;
            constexpr double e = 0.1;
            double gx = ground_height(terrain_, origin_, p.x + e, p.z) - ground_height(terrain_, origin_, p.x - e, p.z);
            double gz = ground_height(terrain_, origin_, p.x, p.z + e) - ground_height(terrain_, origin_, p.x, p.z - e);
            // Central differences over 0.2 units: a rise of 0.1 along x is a slope of 0.5, giving
            // (-0.5, 1, 0) before normalising.
            Vec3d n = unit({-gx / (2 * e), 1.0, -gz / (2 * e)});
            if (length(n) == 0) n = {0, 1, 0};
            tbest = b;
            nbest = n;
            return true;
        }
        if (tn >= tbest) break;
        t = tn;
        // An unusable height counts as a gap of 1, so the march carries on past it.
        f = std::isfinite(fn) ? fn : 1.0;
    }
    return false;
}

std::optional<TraceHit> TraceIndex::trace(Vec3d o, Vec3d dir, double max_dist) const {
    Vec3d d = unit(dir);
    // The negated comparison catches a NaN distance too, so only +infinity is left for the next
    // line to replace.
    if (length(d) == 0 || !(max_dist > 0) || !std::isfinite(length(o))) return std::nullopt;
    if (!std::isfinite(max_dist)) max_dist = 1e7;
    double t = max_dist;
    Vec3d n;
    bool hit = hit_triangles(o, d, t, n);
    // The call stands before the || on purpose: the other way round, an earlier hit would skip
    // this test and a nearer surface would be lost.
    hit = hit_solids(o, d, t, n) || hit;
    hit = hit_terrain(o, d, t, n) || hit;
    if (!hit) return std::nullopt;
    // Triangles are hit from both sides, so their normal may point along the ray until it is
    // flipped here.
    if (dot(n, d) > 0) n = -n;
    return TraceHit{o + d * t, n, t};
}

std::optional<TraceHit> trace(const World &world, Vec3d origin, Vec3d dir, double max_dist) {
    return world.index().trace(origin, dir, max_dist);
}

}  // namespace standin

namespace standin {
Tracer world_tracer(std::shared_ptr<const World> world) {
    // Called before the tracer is returned, so any work a first call does is not left to the first
    // ray. The pointer must not be null.
    world->index();
    return [world](const Vec3 &position, const Vec3 &direction, double distance) -> std::optional<Hit> {
        auto h = world->index().trace(to_d(position), to_d(direction), distance);
        if (!h) return std::nullopt;
        return Hit{to_v(h->position), to_v(h->normal), h->distance};
    };
}
}  // namespace standin
