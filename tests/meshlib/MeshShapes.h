// Small closed meshes whose geometry is known exactly.
#pragma once

#include <utility>

#include "meshlib/TriMesh.h"

// Octahedron on the unit axes with outward windings.
inline meshlib::TriMesh Octahedron() {
  using V3 = meshlib::Vec<3, float>;
  meshlib::TriMesh mesh;
  mesh.vertices = {V3(1, 0, 0), V3(-1, 0, 0), V3(0, 1, 0), V3(0, -1, 0), V3(0, 0, 1), V3(0, 0, -1)};
  for (int sx = 0; sx < 2; sx++) {
    for (int sy = 0; sy < 2; sy++) {
      for (int sz = 0; sz < 2; sz++) {
        meshlib::TriMesh::Face f(sx, 2 + sy, 4 + sz);
        // Odd numbers of negative axes reverse the right-hand turn x -> y -> z.
        if ((sx + sy + sz) % 2 == 1) std::swap(f[1], f[2]);
        mesh.faces.push_back(f);
      }
    }
  }
  return mesh;
}
