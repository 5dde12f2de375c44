// Vertex neighbours, vertex-to-face lists and the faces across each edge.
#include <algorithm>

#include "meshlib/TriMesh.h"

namespace meshlib {

namespace {
bool contains(const std::vector<int>& list, int value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Number of face corners at every vertex.
std::vector<int> count_corners(const TriMesh* mesh) {
  // Every face index must be below the vertex count, because it indexes counts directly.
  std::vector<int> counts(mesh->vertices.size());
  for (const TriMesh::Face& f : mesh->faces) {
    for (int j = 0; j < 3; j++) counts[f[j]]++;
  }
  return counts;
}
}  // namespace

// Each corner adds the other two corners of its face unless already listed, so a neighbour appears
// once, in order of first meeting. With no faces the lists stay empty and a later call tries
// again.
void ensure_adjacent_vertices(TriMesh* mesh) {
  if (!mesh->adjacent_vertices.empty()) return;
  ensure_faces(mesh);
  if (mesh->faces.empty()) return;
  progress_printf("Finding vertex neighbors... ");
  const std::vector<int> numneighbors = count_corners(mesh);
  const std::size_t nv = mesh->vertices.size();
  mesh->adjacent_vertices.resize(nv);
  // A vertex in c faces has at most 2c neighbours; c+2 is only a capacity hint.
  for (std::size_t i = 0; i < nv; i++) mesh->adjacent_vertices[i].reserve(numneighbors[i] + 2);
  for (const TriMesh::Face& f : mesh->faces) {
    for (int j = 0; j < 3; j++) {
      std::vector<int>& list = mesh->adjacent_vertices[f[j]];
      const int next = f[(j + 1) % 3], after = f[(j + 2) % 3];
      if (!contains(list, next)) list.push_back(next);
      if (!contains(list, after)) list.push_back(after);
    }
  }
  progress_printf("Done.\n");
}

// A face is listed once per corner, so a face that uses a vertex twice appears twice in that
// vertex's list.
void ensure_incident_faces(TriMesh* mesh) {
  if (!mesh->incident_faces.empty()) return;
  ensure_faces(mesh);
  if (mesh->faces.empty()) return;
  progress_printf("Finding vertex to triangle maps... ");
  const std::vector<int> numadjacentfaces = count_corners(mesh);
  const std::size_t nv = mesh->vertices.size();
  mesh->incident_faces.resize(nv);
  for (std::size_t i = 0; i < nv; i++) mesh->incident_faces[i].reserve(numadjacentfaces[i]);
  const int nf = static_cast<int>(mesh->faces.size());
  for (int i = 0; i < nf; i++) {
    for (int j = 0; j < 3; j++) mesh->incident_faces[mesh->faces[i][j]].push_back(i);
  }
  progress_printf("Done.\n");
}

// across[i][j] is the face sharing the edge opposite corner j of face i, or -1. Each match is
// stored for both faces, so the edge is not searched again from the other side.
void ensure_opposite_faces(TriMesh* mesh) {
  if (!mesh->opposite_faces.empty()) return;
  ensure_incident_faces(mesh);
  if (mesh->incident_faces.empty()) return;
  progress_printf("Finding across-edge maps... ");
  const std::vector<TriMesh::Face>& faces = mesh->faces;
  std::vector<TriMesh::Face>& across = mesh->opposite_faces;
  const int nf = static_cast<int>(faces.size());
  across.assign(faces.size(), TriMesh::Face(-1, -1, -1));
  for (int i = 0; i < nf; i++) {
    for (int j = 0; j < 3; j++) {
      if (across[i][j] != -1) continue;
      const int s = faces[i][(j + 1) % 3], t = faces[i][(j + 2) % 3];
      for (int other : mesh->incident_faces[s]) {
        if (other == i || !contains(mesh->incident_faces[t], other)) continue;
        int p = 0;
        while (p < 3 && faces[other][p] != s) p++;
        // Only a neighbour that runs the edge the other way round (t just
        // before s) has a winding that agrees with face i.
        if (p == 3 || faces[other][(p + 2) % 3] != t) continue;
        across[i][j] = other;
        // In the other face s is corner p and t is corner p+2, so the shared edge lies opposite
        // corner p+1; with p=0 that is corner 1.
        across[other][(p + 1) % 3] = i;
        break;
      }
    }
  }
  progress_printf("Done.\n");
}

}  // namespace meshlib
