// Ray queries against a built world: a bounding volume hierarchy (binned
// surface-area heuristic, flat node array, depth-first layout) over the
// venue's acoustic triangles and the park's collision, a second one over the
// oriented solids, and a ray march over the terrain.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine.h"
#include "scene.h"

namespace standin {

struct TraceHit {
    Vec3d position;  // theatre-local
    Vec3d normal;    // unit, facing against the ray
    double distance = 0;
};

struct Bounds {
    Vec3d lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    void grow(Vec3d p);
    void grow(const Bounds &b);
    Vec3d centre() const { return (lo + hi) * 0.5; }
    double area() const;
};

// Nodes are stored depth first: an inner node's left child follows it, its
// right child sits at `first`. A leaf holds `count` > 0 primitives starting at
// `first` in `order`.
class Bvh {
public:
    struct Node {
        float lo[3], hi[3];
        std::uint32_t first = 0;
        std::uint32_t count = 0;
    };

    void build(std::span<const Bounds> boxes);
    bool empty() const { return nodes_.empty(); }
    std::span<const std::uint32_t> order() const { return order_; }
    std::size_t node_count() const { return nodes_.size(); }

    // Visits every leaf primitive whose node the ray enters before `tmax`;
    // `leaf(index, tmax)` may shrink tmax to the nearest hit found so far.
    template <class Leaf>
    void traverse(Vec3d o, Vec3d d, double &tmax, Leaf &&leaf) const;

private:
    std::vector<Node> nodes_;
    std::vector<std::uint32_t> order_;
};

// Everything a world trace needs, built once from a World.
class TraceIndex {
public:
    explicit TraceIndex(const World &world);

    // First hit along the ray within max_dist (direction need not be unit;
    // distances are along its unit form). Rays starting inside a solid box or
    // below the ground do not hit that box or the ground.
    std::optional<TraceHit> trace(Vec3d origin, Vec3d dir, double max_dist) const;

    std::size_t triangle_count() const { return tris_.size() / 9; }
    std::size_t solid_count() const { return boxes_.size(); }

private:
    struct Box {
        Vec3d center, half;
        double c, s;
    };
    bool hit_triangles(Vec3d o, Vec3d d, double &t, Vec3d &n) const;
    bool hit_solids(Vec3d o, Vec3d d, double &t, Vec3d &n) const;
    bool hit_terrain(Vec3d o, Vec3d d, double &t, Vec3d &n) const;

    Bvh tri_bvh_;
    std::vector<double> tris_;  // nine per triangle, in BVH order
    Bvh box_bvh_;
    std::vector<Box> boxes_;  // in BVH order
    Terrain terrain_;
    Vec3d origin_;
};

// The answer to "Orvane.Trace" for this world.
std::optional<TraceHit> trace(const World &world, Vec3d origin, Vec3d dir, double max_dist);

// The same as the engine's pluggable tracer; the world is kept alive by it.
Tracer world_tracer(std::shared_ptr<const World> world);

template <class Leaf>
void Bvh::traverse(Vec3d o, Vec3d d, double &tmax, Leaf &&leaf) const {
    if (nodes_.empty()) return;
    const double inv[3] = {1.0 / d.x, 1.0 / d.y, 1.0 / d.z};
    const double org[3] = {o.x, o.y, o.z};
    auto enter = [&](const Node &n, double &tnear) {
        double t0 = 0, t1 = tmax;
        for (int a = 0; a < 3; ++a) {
            double ta = (n.lo[a] - org[a]) * inv[a];
            double tb = (n.hi[a] - org[a]) * inv[a];
            if (ta > tb) std::swap(ta, tb);
            // NaN (0 * inf on a slab plane) leaves the interval as it is.
            if (ta > t0) t0 = ta;
            if (tb < t1) t1 = tb;
        }
        tnear = t0;
        return t0 <= t1;
    };
    std::uint32_t stack[128];
    int top = 0;
    std::uint32_t at = 0;
    double tn;
    if (!enter(nodes_[0], tn)) return;
    for (;;) {
        const Node &n = nodes_[at];
        if (n.count > 0) {
            for (std::uint32_t i = 0; i < n.count; ++i) leaf(n.first + i, tmax);
        } else {
            std::uint32_t a = at + 1, b = n.first;
            double ta, tb;
            bool ha = enter(nodes_[a], ta), hb = enter(nodes_[b], tb);
            if (ha && hb) {
                if (tb < ta) std::swap(a, b);
                if (top < 128) stack[top++] = b;
                at = a;
                continue;
            }
            if (ha || hb) {
                at = ha ? a : b;
                continue;
            }
        }
        // Pop, skipping nodes that a nearer hit has since ruled out.
        for (;;) {
            if (top == 0) return;
            at = stack[--top];
            double t;
            if (enter(nodes_[at], t)) break;
        }
    }
}

}  // namespace standin
