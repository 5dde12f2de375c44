// Per-vertex and per-corner areas by the nearest-corner split of each face.
#include "meshlib/TriMesh.h"

namespace meshlib {

void ensure_vertex_areas(TriMesh* mesh) {
  const std::size_t nv = mesh->vertices.size();
  if (mesh->vertex_areas.size() == nv) return;
  ensure_faces(mesh);
  progress_printf("Computing point areas... ");
  const std::size_t nf = mesh->faces.size();
  mesh->vertex_areas.assign(nv, 0.0f);
  mesh->face_corner_areas.assign(nf, Vec<3, float>());
  for (std::size_t i = 0; i < nf; i++) {
    const TriMesh::Face& f = mesh->faces[i];
    const Vec<3, float>& p0 = mesh->vertices[f[0]];
    const Vec<3, float>& p1 = mesh->vertices[f[1]];
    const Vec<3, float>& p2 = mesh->vertices[f[2]];
    // Edge j lies opposite corner j.
    const Vec<3, float> e[3] = {vec_sub(p2, p1), vec_sub(p0, p2), vec_sub(p1, p0)};
    const float area = 0.5f * vec_length(vec_cross(e[0], e[1]));
    // A face without area (coincident corners) would divide 0 by 0: it keeps
    // zero shares so that its vertices' sums stay finite.
    if (area == 0.0f) continue;
    const float l2[3] = {vec_length_sq(e[0]), vec_length_sq(e[1]), vec_length_sq(e[2])};
    // Weight j is not positive exactly when the angle at corner j is 90 degrees or more.
    const float ew[3] = {l2[0] * (l2[1] + l2[2] - l2[0]), l2[1] * (l2[2] + l2[0] - l2[1]),
                         l2[2] * (l2[0] + l2[1] - l2[2])};
    Vec<3, float>& share = mesh->face_corner_areas[i];
    if (ew[0] <= 0.0f) {
      share[1] = -0.25f * l2[2] * area / vec_dot(e[0], e[2]);
      share[2] = -0.25f * l2[1] * area / vec_dot(e[0], e[1]);
      share[0] = area - share[1] - share[2];
    } else if (ew[1] <= 0.0f) {
      share[2] = -0.25f * l2[0] * area / vec_dot(e[1], e[0]);
      share[0] = -0.25f * l2[2] * area / vec_dot(e[1], e[2]);
      share[1] = area - share[2] - share[0];
    } else if (ew[2] <= 0.0f) {
      share[0] = -0.25f * l2[1] * area / vec_dot(e[2], e[1]);
      share[1] = -0.25f * l2[0] * area / vec_dot(e[2], e[0]);
      share[2] = area - share[0] - share[1];
    } else {
      const float scale = 0.5f * area / (ew[0] + ew[1] + ew[2]);
      for (int j = 0; j < 3; j++) share[j] = scale * (ew[(j + 1) % 3] + ew[(j + 2) % 3]);
    }
    for (int j = 0; j < 3; j++) mesh->vertex_areas[f[j]] += share[j];
  }
  progress_printf("Done.\n");
}

}  // namespace meshlib
