/*
 * Checks that ensure_strips packs a mesh's faces into triangle strips that expand back to the same
 * triangles with the same winding, and checks grid_to_faces dropping slivers. Expected and actual
 * face lists are compared as sorted lists of rotated triples, so order does not matter but winding
 * does. Strips are expanded here by hand from the length-prefixed layout, with every second
 * triangle reversed, independently of the library. Patch builds grid-shaped test meshes, and holes
 * punched at random leave rims and islands for the strip builder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "meshlib/MeshMessages.h"
#include "meshlib/MeshShapes.h"
#include "meshlib/TriMesh"

using meshlib::TriMesh;
using V3 = meshlib::Vec<3, float>;
using Triangle = std::array<int, 3>;

namespace {
// Rotated to start at its smallest corner, so that the winding stays visible.
Triangle Canonical(const TriMesh::Face& f) {
  // Rotation rather than sorting keeps (0, 1, 2) and (0, 2, 1) distinct, so a flipped face fails
  // the comparison.
  int k = 0;
  if (f[1] < f[k]) k = 1;
  if (f[2] < f[k]) k = 2;
  return {f[k], f[(k + 1) % 3], f[(k + 2) % 3]};
}

std::vector<Triangle> SortedTriangles(const std::vector<TriMesh::Face>& faces) {
  std::vector<Triangle> out;
  for (const TriMesh::Face& f : faces) out.push_back(Canonical(f));
  std::sort(out.begin(), out.end());
  return out;
}

// The triangles of a length-prefixed strip list, expanded by hand.
std::vector<TriMesh::Face> Expand(const std::vector<int>& strips) {
  std::vector<TriMesh::Face> faces;
  std::size_t i = 0;
  while (i < strips.size()) {
    const int len = strips[i];
    // A strip of len vertices holds len - 2 triangles, each made of three consecutive entries.
    for (int k = 0; k + 2 < len; k++) {
      const int* s = &strips[i + 1 + k];
      // Odd triangles swap their first two corners so the whole strip keeps one winding; e.g. 3,
      // 2, 1, 0 expands to (3, 2, 1) and (1, 2, 0).
      if (k % 2 == 0)
        faces.emplace_back(s[0], s[1], s[2]);
      else
        faces.emplace_back(s[1], s[0], s[2]);
    }
    // Skips the count and its len entries to reach the next strip.
    i += 1 + static_cast<std::size_t>(len);
  }
  return faces;
}

// A cols x rows patch of vertices split into consistently wound triangles.
TriMesh Patch(int cols, int rows) {
  TriMesh mesh;
  for (int r = 0; r < rows; r++)
    for (int c = 0; c < cols; c++) mesh.vertices.emplace_back(c, r, 1);
  for (int r = 0; r + 1 < rows; r++) {
    for (int c = 0; c + 1 < cols; c++) {
      const int ll = r * cols + c;
      // Both halves of a cell run counterclockwise seen from +z, so neighbouring faces share edges
      // in opposite directions.
      mesh.faces.emplace_back(ll, ll + 1, ll + cols + 1);
      mesh.faces.emplace_back(ll, ll + cols + 1, ll + cols);
    }
  }
  return mesh;
}

}  // namespace

TEST(TriMeshBuildStrips, StripsExpandToExactlyTheFacesWithTheirWinding) {
  std::mt19937 random(7);
  std::vector<std::pair<const char*, TriMesh>> meshes = {
      {"patch", Patch(6, 5)}, {"octahedron", Octahedron()}, {"thin patch", Patch(2, 9)}};
  // Random holes in a patch leave rims and islands.
  for (int trial = 0; trial < 5; trial++) {
    TriMesh holes = Patch(7, 6);
    std::vector<TriMesh::Face> kept;
    for (const TriMesh::Face& f : holes.faces)
      if (random() % 3 != 0) kept.push_back(f);
    holes.faces = kept;
    meshes.emplace_back("patch with holes", holes);
  }
  for (auto& [name, mesh] : meshes) {
    SCOPED_TRACE(name);
    MeshMessages quiet;
    const std::vector<TriMesh::Face> faces = mesh.faces;
    meshlib::ensure_strips(&mesh);
    ASSERT_FALSE(mesh.strips.empty());
    // The last entry is a vertex, not a -1 terminator, showing the length-prefixed layout.
    EXPECT_NE(mesh.strips.back(), -1);  // length-prefixed
    EXPECT_EQ(SortedTriangles(Expand(mesh.strips)), SortedTriangles(faces));
    EXPECT_EQ(SortedTriangles(mesh.faces), SortedTriangles(faces));  // faces stay
    // Building strips also leaves one opposite-face triple per face.
    EXPECT_EQ(mesh.opposite_faces.size(), faces.size());
  }
}

TEST(TriMeshBuildStrips, TwoTrianglesMakeOneStripFromTheLastRimFace) {
  TriMesh mesh;
  mesh.vertices = {V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0), V3(1, 1, 0)};
  mesh.faces = {TriMesh::Face(0, 1, 2), TriMesh::Face(2, 1, 3)};
  MeshMessages messages;
  meshlib::ensure_strips(&mesh);
  // One strip of 4 vertices: expanding gives (3, 2, 1) and (1, 2, 0), the two faces in their
  // original winding.
  EXPECT_EQ(mesh.strips, (std::vector<int>{4, 3, 2, 1, 0}));
  const std::string progress = MeshMessages::progress();
  EXPECT_EQ(progress.substr(progress.find("Building")),
            "Building triangle strips... Done.\n  1 strips (Avg. length 2.0)\n");
}

TEST(TriMeshBuildStrips, FacesWithoutNeighboursMakeOneStripEach) {
  TriMesh mesh;
  mesh.vertices.assign(9, V3(1, 1, 1));
  // The faces share no vertex indices, so none has a neighbour even though all positions coincide.
  mesh.faces = {TriMesh::Face(0, 1, 2), TriMesh::Face(3, 4, 5), TriMesh::Face(6, 7, 8)};
  MeshMessages messages;
  meshlib::ensure_strips(&mesh);
  EXPECT_EQ(mesh.strips, (std::vector<int>{3, 0, 1, 2, 3, 3, 4, 5, 3, 6, 7, 8}));
  const std::string progress = MeshMessages::progress();
  EXPECT_EQ(progress.substr(progress.find("Building")),
            "Building triangle strips... Done.\n  3 strips (Avg. length 1.0)\n");
}

TEST(TriMeshBuildStrips, ClosedMeshStartsAtFaceZero) {
  TriMesh mesh = Octahedron();
  MeshMessages quiet;
  meshlib::ensure_strips(&mesh);
  ASSERT_GE(mesh.strips.size(), 4u);
  const TriMesh::Face first(mesh.strips[1], mesh.strips[2], mesh.strips[3]);
  EXPECT_EQ(Canonical(first), Canonical(mesh.faces[0]));
}

TEST(TriMeshBuildStrips, ExistingStripsStayAndAGridIsTriangulatedFirst) {
  MeshMessages quiet;
  TriMesh mesh = Patch(3, 3);
  // Strips already present are kept even though they cover only one of the patch's faces.
  mesh.strips = {3, 0, 1, 2};
  meshlib::ensure_strips(&mesh);
  EXPECT_EQ(mesh.strips, (std::vector<int>{3, 0, 1, 2}));

  TriMesh grid;
  grid.vertices = {V3(0, 0, 1), V3(1, 0, 1), V3(0, 1, 1), V3(1, 1, 1)};
  grid.num_cols = grid.num_rows = 2;
  grid.range_grid = {0, 1, 2, 3};
  // A mesh with only a grid is first triangulated into faces, and those faces are then stripped.
  meshlib::ensure_strips(&grid);
  EXPECT_EQ(SortedTriangles(Expand(grid.strips)), SortedTriangles(grid.faces));
  EXPECT_EQ(grid.faces.size(), 2u);

  MeshMessages::progress().clear();
  TriMesh points;
  points.vertices = {V3(0, 0, 1)};
  meshlib::ensure_strips(&points);
  EXPECT_TRUE(points.strips.empty());
  // A single vertex with no faces gets no strips and prints no "Building" line.
  EXPECT_EQ(MeshMessages::progress().find("Building"), std::string::npos);
}

TEST(TriMeshGrid, SliverCellsOfAGridAreDroppedWhenAsked) {
  // A 6 x 3 grid with unit spacing whose last sample lies far to the side:
  // one of the two triangles of its cell is a long sliver.
  TriMesh grid;
  grid.num_cols = 6;
  grid.num_rows = 3;
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 6; c++) {
      grid.vertices.emplace_back(c, r, 1);
      grid.range_grid.push_back(r * 6 + c);
    }
  // Moving vertex 17 (row 2, column 5) far along x stretches one triangle of the last cell into
  // the sliver 11-17-16.
  grid.vertices.back() = V3(30, 2, 1);
  const TriMesh::Face sliver(11, 17, 16);

  for (bool drop : {false, true}) {
    SCOPED_TRACE(drop);
    TriMesh mesh = grid;
    MeshMessages messages;
    meshlib::grid_to_faces(&mesh, drop);
    const auto triangles = SortedTriangles(mesh.faces);
    const bool has_sliver = std::count(triangles.begin(), triangles.end(), Canonical(sliver)) == 1;
    EXPECT_EQ(has_sliver, !drop);
    // 5 x 2 cells split into 20 faces; dropping removes only the sliver.
    EXPECT_EQ(mesh.faces.size(), drop ? 19u : 20u);
    EXPECT_EQ(MeshMessages::progress(),
              drop ? "Triangulating... 20 faces.\nRemoving faces... 1 faces removed... Done.\n  "
                   : "Triangulating... 20 faces.\n  ");
  }
}
