// Removing vertices and faces and renumbering vertices, keeping the whole
// record consistent.
#include <algorithm>

#include "meshlib/TriMesh.h"

namespace meshlib {

namespace {
// Moves entry i of `from` to entry map[i] of `to` for every kept, moved vertex.
template <class T>
void move_entries(std::vector<T>& to, const std::vector<T>& from, const std::vector<int>& map) {
  // Negative entries are dropped and entries mapped to their own slot are skipped, as `to` already
  // holds them; sources come from the separate copy `from`, so an overwritten slot is never read.
  for (std::size_t i = 0; i < map.size(); i++) {
    const int m = map[i];
    if (m >= 0 && static_cast<std::size_t>(m) != i) to[m] = from[i];
  }
}

// Empties faces made only for an operation, with the tables that index them:
// faces unpacked later from the strips come in another order.
void drop_temporary_faces(TriMesh* mesh) {
  if (mesh->faces.empty()) return;
  mesh->faces.clear();
  mesh->incident_faces.clear();
  mesh->opposite_faces.clear();
  mesh->face_corner_areas.clear();
  mesh->vertex_areas.clear();
}

// Only non-empty arrays are moved, then cut: map {0,-1,1} with new_size 2 copies entry 2 into slot
// 1 and keeps two entries.
template <class T>
void move_and_cut(std::vector<T>& to, const std::vector<T>& from, const std::vector<int>& map,
                  std::size_t new_size) {
  if (to.empty()) return;
  move_entries(to, from, map);
  to.resize(new_size);
}
}  // namespace

void remap_verts(TriMesh* mesh, const std::vector<int>& map) {
  const std::size_t nv = mesh->vertices.size();
  if (map.size() != nv) {
    error_printf("remap_verts called with wrong table size!\n");
    return;
  }
  // One pass records whether any vertex is dropped or kept, and the largest new index, which sets
  // the new count: {-1,0,1} gives last 1 and two vertices.
  bool removing = false, kept = false;
  int last = -1;
  for (int m : map) {
    if (m < 0)
      removing = true;
    else
      kept = true;
    last = std::max(last, m);
  }
  // New indices may only reuse existing slots, since every array is moved in place and then
  // shrunk.
  if (last >= static_cast<int>(nv)) {
    error_printf("remap_verts: new index %d is beyond the %lu vertices!\n", last,
                 static_cast<unsigned long>(nv));
    return;
  }
  // Every vertex is dropped, so the whole mesh is cleared.
  if (!kept) {
    clear_all(mesh);
    return;
  }

  const bool had_faces = !mesh->faces.empty();
  const bool had_strips = !mesh->strips.empty();
  const bool had_grid = !mesh->range_grid.empty();
  if (removing) {
    // Strips cannot lose a vertex in place: go through faces (or the grid).
    if (had_grid) {
      mesh->faces.clear();
      mesh->strips.clear();
    } else if (had_strips) {
      // Strips are unpacked into faces so that faces touching dropped vertices can go; strips are
      // rebuilt from the survivors at the end.
      ensure_faces(mesh);
      mesh->strips.clear();
    }
  }

  // Per-vertex arrays move from a copy; empty ones stay empty.
  const TriMesh old = *mesh;
  const std::size_t new_nv = static_cast<std::size_t>(last) + 1;
  move_and_cut(mesh->vertices, old.vertices, map, new_nv);
  move_and_cut(mesh->colors, old.colors, map, new_nv);
  move_and_cut(mesh->confidence, old.confidence, map, new_nv);
  move_and_cut(mesh->vertex_marks, old.vertex_marks, map, new_nv);
  move_and_cut(mesh->normals, old.normals, map, new_nv);
  move_and_cut(mesh->aux_vec3s_1, old.aux_vec3s_1, map, new_nv);
  move_and_cut(mesh->aux_vec3s_2, old.aux_vec3s_2, map, new_nv);
  move_and_cut(mesh->aux_floats_1, old.aux_floats_1, map, new_nv);
  move_and_cut(mesh->aux_floats_2, old.aux_floats_2, map, new_nv);
  move_and_cut(mesh->aux_vec4s, old.aux_vec4s, map, new_nv);

  // A face that touches a dropped vertex is dropped; the others keep their order.
  std::size_t nkept = 0;
  // Compacts into mesh->faces while reading from the copy, so no face is read after being
  // overwritten.
  for (const TriMesh::Face& f : old.faces) {
    const TriMesh::Face mapped(map[f[0]], map[f[1]], map[f[2]]);
    if (mapped[0] >= 0 && mapped[1] >= 0 && mapped[2] >= 0) mesh->faces[nkept++] = mapped;
  }
  mesh->faces.resize(nkept);

  if (had_grid) {
    // Entries beyond the vertices are no sample, as when triangulating.
    for (int& entry : mesh->range_grid) {
      // Non-negative entries below nv take their new index, leaving a negative value where a
      // vertex was dropped.
      if (entry >= static_cast<int>(nv))
        entry = -1;
      else if (entry >= 0)
        entry = map[entry];
    }
    if (had_faces && mesh->faces.empty()) ensure_faces(mesh);
  }

  // Reached only when no vertex was dropped. The old strips go to layout 1 in a scratch mesh;
  // entries inside the vertex range are renumbered, others copied unchanged, then layout 0 is
  // restored on the mesh.
  if (!mesh->strips.empty()) {
    TriMesh source;
    source.strips = old.strips;
    set_strip_layout(&source, 1);
    for (std::size_t i = 0; i < source.strips.size(); i++) {
      const int v = source.strips[i];
      mesh->strips[i] = (v >= 0 && static_cast<std::size_t>(v) < nv) ? map[v] : v;
    }
    set_strip_layout(mesh, 0);
  }

  // Derived tables are emptied and rebuilt only if they existed on entry.
  if (!mesh->vertex_areas.empty() || !mesh->face_corner_areas.empty()) {
    mesh->vertex_areas.clear();
    mesh->face_corner_areas.clear();
    ensure_vertex_areas(mesh);
  }
  if (mesh->bounds.valid) {
    mesh->bounds.valid = false;
    ensure_bounds(mesh);
  }
  if (mesh->enclosing_sphere.valid) {
    mesh->enclosing_sphere.valid = false;
    ensure_enclosing_sphere(mesh);
  }
  if (!mesh->adjacent_vertices.empty()) {
    mesh->adjacent_vertices.clear();
    ensure_adjacent_vertices(mesh);
  }
  if (!mesh->incident_faces.empty()) {
    mesh->incident_faces.clear();
    ensure_incident_faces(mesh);
  }
  if (!mesh->opposite_faces.empty()) {
    mesh->opposite_faces.clear();
    ensure_opposite_faces(mesh);
  }
  // Strips cleared during removal are regenerated from the surviving faces.
  if (had_strips) ensure_strips(mesh);
  // Faces made only for this operation do not stay.
  if (!had_faces) drop_temporary_faces(mesh);
}

// Kept vertices are renumbered densely in their old order: flags {false, true, false} give {0, -1,
// 1} and one removed vertex.
void drop_vertices(TriMesh* mesh, const std::vector<bool>& toremove) {
  const std::size_t nv = mesh->vertices.size();
  if (nv == 0) return;
  if (toremove.size() != nv) {
    error_printf("drop_vertices: %lu flags for %lu vertices!\n",
                 static_cast<unsigned long>(toremove.size()), static_cast<unsigned long>(nv));
    return;
  }
  progress_printf("Removing vertices... ");
  std::vector<int> remap_table(nv);
  int next = 0;
  for (std::size_t i = 0; i < nv; i++) remap_table[i] = toremove[i] ? -1 : next++;
  const int removed = static_cast<int>(nv) - next;
  // Nothing is flagged, so the mesh is left untouched.
  if (removed == 0) {
    progress_printf("None removed.\n");
    return;
  }
  remap_verts(mesh, remap_table);
  progress_printf("%d vertices removed... Done.\n", removed);
}

// A vertex is unused when no face names it; faces made here for the check are discarded
// afterwards.
void drop_unused_vertices(TriMesh* mesh) {
  if (mesh->vertices.empty()) return;
  const bool had_faces = !mesh->faces.empty();
  ensure_faces(mesh);
  std::vector<bool> unused(mesh->vertices.size(), true);
  for (const TriMesh::Face& f : mesh->faces) {
    for (int j = 0; j < 3; j++) unused[f[j]] = false;
  }
  drop_vertices(mesh, unused);
  if (!had_faces) drop_temporary_faces(mesh);
}

// Faces are made from strips or a grid when absent, so toremove indexes those faces.
void drop_faces(TriMesh* mesh, const std::vector<bool>& toremove) {
  const bool had_strips = !mesh->strips.empty();
  const bool had_faces = !mesh->faces.empty();
  ensure_faces(mesh);
  const std::size_t nf = mesh->faces.size();
  if (nf == 0) return;
  if (toremove.size() != nf) {
    error_printf("drop_faces: %lu flags for %lu faces!\n",
                 static_cast<unsigned long>(toremove.size()), static_cast<unsigned long>(nf));
    if (!had_faces) mesh->faces.clear();
    return;
  }
  // Cleared before the count is known, so these tables stay cleared even when nothing is removed.
  mesh->strips.clear();
  mesh->incident_faces.clear();
  mesh->adjacent_vertices.clear();
  mesh->opposite_faces.clear();
  mesh->face_corner_areas.clear();
  mesh->vertex_areas.clear();
  progress_printf("Removing faces... ");
  std::size_t nkept = 0;
  for (std::size_t i = 0; i < nf; i++) {
    if (!toremove[i]) mesh->faces[nkept++] = mesh->faces[i];
  }
  if (nkept == nf) {
    progress_printf("None removed.\n");
    return;
  }
  mesh->faces.resize(nkept);
  progress_printf("%d faces removed... Done.\n", static_cast<int>(nf - nkept));
  if (had_strips) ensure_strips(mesh);
  // Faces made from strips go again once the strips are rebuilt; faces made
  // from a grid stay, as the grid cannot show the removal.
  if (!had_faces && had_strips) drop_temporary_faces(mesh);
  // Bounds and sphere are only marked stale, not recomputed here.
  mesh->bounds.valid = false;
  mesh->enclosing_sphere.valid = false;
}

// Drops faces whose smallest angle is too sharp, unless every edge is shorter than four typical
// edge lengths.
void drop_sliver_faces(TriMesh* mesh) {
  ensure_faces(mesh);
  const std::size_t nf = mesh->faces.size();
  const float limit = square_of(4.0f * typical_edge_length(mesh));
  // q of at least 0.85 means a smallest angle of about 22.8 degrees or less.
  const float threshold = 0.85f;
  std::vector<bool> toremove(nf, false);
  for (std::size_t i = 0; i < nf; i++) {
    const TriMesh::Face& f = mesh->faces[i];
    const Vec<3, float>& p0 = mesh->vertices[f[0]];
    const Vec<3, float>& p1 = mesh->vertices[f[1]];
    const Vec<3, float>& p2 = mesh->vertices[f[2]];
    const float d01 = vec_distance_sq(p0, p1);
    const float d12 = vec_distance_sq(p1, p2);
    const float d20 = vec_distance_sq(p2, p0);
    if (d01 < limit && d12 < limit && d20 < limit) continue;
    // m is the squared edge opposite the smallest angle, and by the law of cosines q is the
    // squared cosine of that angle. Equilateral, all squared edges 1: (3-2)^2*1/4 = 0.25, cos^2 of
    // 60 degrees, so the face is kept.
    const float m = std::min(d01, std::min(d12, d20));
    // Squared cosine of the smallest angle; a zero-length edge gives NaN.
    const float q = square_of(d01 + d12 + d20 - 2.0f * m) * m / (4.0f * d01 * d12 * d20);
    // Negated so that a NaN q also marks the face.
    if (!(q < threshold)) toremove[i] = true;
  }
  drop_faces(mesh, toremove);
}

// Numbers vertices in first-use order through the grid, strips or faces, then the rest in old
// order; all indices are distinct and below nv, so remap_verts only permutes.
void sort_vertices_by_use(TriMesh* mesh) {
  progress_printf("Reordering vertices... ");
  const std::size_t nv = mesh->vertices.size();
  std::vector<int> remap(nv, -1);
  int next = 0;
  auto meet = [&](int v) {
    if (v >= 0 && static_cast<std::size_t>(v) < nv && remap[v] == -1) remap[v] = next++;
  };
  if (!mesh->range_grid.empty()) {
    for (int entry : mesh->range_grid) meet(entry);
  } else if (!mesh->strips.empty()) {
    set_strip_layout(mesh, 1);
    for (int entry : mesh->strips) meet(entry);
    set_strip_layout(mesh, 0);
  } else {
    for (const TriMesh::Face& f : mesh->faces) {
      for (int j = 0; j < 3; j++) meet(f[j]);
    }
  }
  for (std::size_t i = 0; i < nv; i++) {
    if (remap[i] == -1) remap[i] = next++;
  }
  remap_verts(mesh, remap);
  progress_printf("Done.\n");
}

}  // namespace meshlib
