/*
 * Turns a scalar field into a list of lit, coloured triangles. The field is sampled once per grid
 * corner into a flat array, then each cube is split into tetrahedra, and those with corners on
 * both sides of zero pass one or two triangles to emit. That lambda samples the field again for a
 * normal, shades the colour and appends the vertices, which triangles do not share.
 */
#include "cave_mesh.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace standin {
namespace {

// The six tetrahedra of a cube around its diagonal from corner 0 to 7;
// corner bits are x (1), y (2), z (4).
constexpr std::array<std::array<int, 4>, 6> TETRAHEDRA{{
    {0, 1, 3, 7}, {0, 3, 2, 7}, {0, 2, 6, 7}, {0, 6, 4, 7}, {0, 4, 5, 7}, {0, 5, 1, 7},
}};

}  // namespace

CaveMesh mesh_caves(const std::function<double(Vec3d)> &field, Vec3d center, double half, double cell,
                    const std::function<Vec3d(Vec3d)> &colour) {
    CaveMesh out{center, {}};
    // Rounded up, so the grid may reach past the far side: half 10 and cell 3 give 7 cells, from
    // -10 to 11 around the centre. The cell size must be above zero.
    const int n = static_cast<int>(std::ceil(2 * half / cell));
    const Vec3d base = center - Vec3d{half, half, half};
    auto point = [&](int i, int j, int k) { return base + Vec3d{i * cell, j * cell, k * cell}; };
    std::vector<double> values(static_cast<std::size_t>(n + 1) * (n + 1) * (n + 1));
    auto at = [&](int i, int j, int k) -> double & {
        // k runs fastest: with n = 7, corner (1, 2, 3) is at (1 * 8 + 2) * 8 + 3 = 83.
        return values[(static_cast<std::size_t>(i) * (n + 1) + j) * (n + 1) + k];
    };
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j)
            for (int k = 0; k <= n; ++k) {
                // Rock all round the grid's border closes the mesh, so that a
                // passage running on past it ends in a wall, not in a hole.
                const bool border = i == 0 || j == 0 || k == 0 || i == n || j == n || k == n;
                const double d = field(point(i, j, k));
                at(i, j, k) = border ? std::min(d, -cell) : d;
            }

    const Vec3d light = unit(Vec3d{0.3, 1.0, 0.45});
    auto emit = [&](Vec3d a, Vec3d b, Vec3d c) {
        // The field grows into open space: its gradient is the surface's
        // normal, towards the viewer inside the cave.
        const Vec3d mid = (a + b + c) * (1.0 / 3);
        const double e = cell * 0.25;
        const Vec3d g = unit(Vec3d{field(mid + Vec3d{e, 0, 0}) - field(mid - Vec3d{e, 0, 0}),
                                   field(mid + Vec3d{0, e, 0}) - field(mid - Vec3d{0, e, 0}),
                                   field(mid + Vec3d{0, 0, e}) - field(mid - Vec3d{0, 0, e})});
        // Faces turned away from the light keep 0.35 of their colour, and one facing it straight
        // on gets all of it.
        const double shade = 0.35 + 0.65 * std::max(0.0, dot(g, light));
        const Vec3d rgb = colour(mid) * shade;
        // Wound so that the side facing open space is the front.
        if (dot(cross(b - a, c - a), g) < 0) std::swap(b, c);
        for (const Vec3d &p : {a, b, c}) {
            // Subtracted in double before narrowing: near a coordinate of ten million,
            // neighbouring floats are a whole metre apart.
            const Vec3d r = p - center;
            out.vertices.insert(out.vertices.end(), {static_cast<float>(r.x), static_cast<float>(r.y),
                                                     static_cast<float>(r.z), static_cast<float>(rgb.x),
                                                     static_cast<float>(rgb.y), static_cast<float>(rgb.z)});
        }
    };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k) {
                std::array<Vec3d, 8> p;
                std::array<double, 8> v;
                for (int c = 0; c < 8; ++c) {
                    const int di = c & 1, dj = (c >> 1) & 1, dk = (c >> 2) & 1;
                    p[c] = point(i + di, j + dj, k + dk);
                    v[c] = at(i + di, j + dj, k + dk);
                }
                for (const auto &t : TETRAHEDRA) {
                    std::array<int, 4> inside{}, outside{};
                    int ni = 0, no = 0;
                    // Exactly zero counts as outside, so the two ends of a cut edge differ and the
                    // division in cut is never by zero.
                    for (int c : t) (v[c] < 0 ? inside[ni++] : outside[no++]) = c;
                    if (ni == 0 || no == 0) continue;
                    // Linear crossing point: values -1 and 3 give -1 / -4 = 0.25, a quarter of the
                    // way from a to b.
                    auto cut = [&](int a, int b) { return p[a] + (p[b] - p[a]) * (v[a] / (v[a] - v[b])); };
                    if (ni == 1) {
                        emit(cut(inside[0], outside[0]), cut(inside[0], outside[1]), cut(inside[0], outside[2]));
                    } else if (no == 1) {
                        emit(cut(outside[0], inside[0]), cut(outside[0], inside[1]), cut(outside[0], inside[2]));
                    } else {
                        // Two corners on each side cut four edges. Taken in this order,
                        // neighbouring points share a corner, so a, b, c, d run round the quad
                        // without crossing and it can be split along a to c.
                        const Vec3d a = cut(inside[0], outside[0]), b = cut(inside[0], outside[1]);
                        const Vec3d c = cut(inside[1], outside[1]), d = cut(inside[1], outside[0]);
                        emit(a, b, c);
                        emit(a, c, d);
                    }
                }
            }
    return out;
}

}  // namespace standin
