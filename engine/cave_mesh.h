// A picture's mesh of the caves: the zero surface of a signed distance field
// (positive in open space) over a local grid, by marching tetrahedra (each
// cell cut into six tetrahedra around its main diagonal, so neighbouring
// cells share their cut faces and the surface has no cracks).
#pragma once

#include <functional>
#include <vector>

#include "scene.h"

namespace standin {

struct CaveMesh {
    Vec3d center;               // world: the grid's middle, which the vertices are relative to
    std::vector<float> vertices;  // six per vertex, x y z r g b relative to `center`; three per triangle
};

// The surface within `half` metres of `center` on each axis, in cells of
// `cell` metres, closed where open space meets the grid's border, coloured by `colour` (world point → r g b) and lit from
// above by the field's own normal, so that it reads without a lit pass.
CaveMesh mesh_caves(const std::function<double(Vec3d)> &field, Vec3d center, double half, double cell,
                    const std::function<Vec3d(Vec3d)> &colour);

}  // namespace standin
