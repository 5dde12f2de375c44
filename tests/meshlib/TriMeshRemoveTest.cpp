/*
 * Exercises the calls that drop or renumber a mesh's vertices and faces: drop_vertices,
 * drop_unused_vertices, remap_verts, sort_vertices_by_use, drop_faces and drop_sliver_faces. Each
 * test builds a small mesh from Square, StripOnly or GridOnly and runs one call. It then checks
 * the surviving positions, per-vertex arrays, faces, strips, range grid and derived tables. Where
 * messages matter, it reads the progress or error text gathered by a MeshMessages object made
 * before the call. Corners compares faces exactly, while Surface and StripSurface reduce faces or
 * strips to a canonical, order-free list so that surfaces built in different ways can be compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <string>
#include <vector>

#include "meshlib/MeshMessages.h"
#include "meshlib/TriMesh"

using meshlib::Color;
using meshlib::TriMesh;
using V3 = meshlib::Vec<3, float>;
using Triangle = std::array<int, 3>;

namespace {
// Keeps each face's corners in stored order, so a match also checks the order of the faces and
// which corner each one starts from.
std::vector<Triangle> Corners(const std::vector<TriMesh::Face>& faces) {
  std::vector<Triangle> out;
  for (const TriMesh::Face& f : faces) out.push_back({f[0], f[1], f[2]});
  return out;
}

// Rotated to start at the smallest corner; sorted, for comparing surfaces.
std::vector<Triangle> Surface(const std::vector<TriMesh::Face>& faces) {
  std::vector<Triangle> out;
  for (const TriMesh::Face& f : faces) {
    // k ends as the position of the smallest corner, and rotating from there keeps the cyclic
    // order. So (2, 1, 3) becomes (1, 3, 2) while the reversed (2, 3, 1) becomes (1, 2, 3), and
    // opposite windings still compare unequal.
    int k = 0;
    if (f[1] < f[k]) k = 1;
    if (f[2] < f[k]) k = 2;
    out.push_back({f[k], f[(k + 1) % 3], f[(k + 2) % 3]});
  }
  // Sorting removes any dependence on the order in which faces were produced.
  std::sort(out.begin(), out.end());
  return out;
}

// The faces that a mesh's strips stand for, unpacked on a copy.
std::vector<Triangle> StripSurface(const TriMesh& mesh) {
  // Only vertices and strips are copied, so faces already on the mesh cannot mix into the result,
  // and the mesh itself is left as it was.
  TriMesh copy;
  copy.vertices = mesh.vertices;
  copy.strips = mesh.strips;
  meshlib::strips_to_faces(&copy);
  return Surface(copy.faces);
}

std::array<float, 3> Xyz(const V3& v) { return {v[0], v[1], v[2]}; }

// Square 0-1-2-3 split into (0, 1, 2) and (0, 2, 3), with colours and normals
// that tell the vertices apart.
TriMesh Square() {
  TriMesh mesh;
  mesh.vertices = {V3(0, 0, 0), V3(1, 0, 0), V3(1, 1, 0), V3(0, 1, 0)};
  mesh.faces = {TriMesh::Face(0, 1, 2), TriMesh::Face(0, 2, 3)};
  // Colour red 0.1 * i and normal z 1 + i differ per vertex. Vertex 2, for instance, carries 0.2
  // and 3, so a test can tell which old vertex ended up in each slot.
  for (int i = 0; i < 4; i++) {
    mesh.colors.emplace_back(0.1f * i, 0.0f, 0.0f);
    mesh.normals.emplace_back(0.0f, 0.0f, 1.0f + i);
  }
  return mesh;
}

// Strip 0-1-2-3-4 over five points on a zigzag: faces (0,1,2), (2,1,3), (2,3,4).
TriMesh StripOnly() {
  TriMesh mesh;
  mesh.vertices = {V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0), V3(1, 1, 0), V3(0, 2, 0)};
  // The leading 5 is the number of indices that follow; later strip tables such as {3, 4, 2, 3}
  // use the same layout.
  mesh.strips = {5, 0, 1, 2, 3, 4};
  return mesh;
}

// A 3 x 2 range grid over six samples.
TriMesh GridOnly() {
  TriMesh mesh;
  for (int r = 0; r < 2; r++)
    for (int c = 0; c < 3; c++) mesh.vertices.emplace_back(c, r, 1);
  mesh.num_cols = 3;
  mesh.num_rows = 2;
  // Entry r * 3 + c names the sample of row r and column c. Here entry i is vertex i, which makes
  // renumbering visible in the grid itself.
  mesh.range_grid = {0, 1, 2, 3, 4, 5};
  return mesh;
}
}  // namespace

TEST(TriMeshDropVertices, RemovedVertexTakesItsFacesAndTheOthersMoveDown) {
  TriMesh mesh = Square();
  MeshMessages messages;
  // Vertex 1 goes. Face (0, 1, 2) uses it and is dropped, and (0, 2, 3) becomes (0, 1, 2) as old
  // vertices 2 and 3 move down to 1 and 2.
  meshlib::drop_vertices(&mesh, {false, true, false, false});
  EXPECT_EQ(MeshMessages::progress(), "Removing vertices... 1 vertices removed... Done.\n");
  ASSERT_EQ(mesh.vertices.size(), 3u);
  // old_index[i] is the old number of the vertex now at slot i; colours and normals must have
  // moved in step with the positions.
  const std::vector<int> old_index = {0, 2, 3};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(Xyz(mesh.vertices[i]), Xyz(Square().vertices[old_index[i]]));
    EXPECT_FLOAT_EQ(mesh.colors[i][0], 0.1f * old_index[i]);
    EXPECT_FLOAT_EQ(mesh.normals[i][2], 1.0f + old_index[i]);
  }
  EXPECT_EQ(Corners(mesh.faces), (std::vector<Triangle>{{0, 1, 2}}));
  EXPECT_TRUE(mesh.confidence.empty());  // absent arrays stay absent
}

TEST(TriMeshDropVertices, NothingFlaggedChangesNothing) {
  TriMesh mesh = Square();
  MeshMessages messages;
  meshlib::drop_vertices(&mesh, {false, false, false, false});
  EXPECT_EQ(MeshMessages::progress(), "Removing vertices... None removed.\n");
  EXPECT_EQ(mesh.vertices.size(), 4u);
  // With no flag set, the faces keep both their order and their corner order.
  EXPECT_EQ(Corners(mesh.faces), Corners(Square().faces));
}

TEST(TriMeshDropVertices, WrongSizedFlagsAreRefused) {
  TriMesh mesh = Square();
  MeshMessages messages;
  meshlib::drop_vertices(&mesh, {true});
  // A flag table whose size differs from the vertex count is reported, and the mesh is left whole.
  EXPECT_EQ(MeshMessages::errors(), "drop_vertices: 1 flags for 4 vertices!\n");
  EXPECT_EQ(mesh.vertices.size(), 4u);
}

TEST(TriMeshDropVertices, UnusedVerticesGoAndAPointSetEmpties) {
  MeshMessages quiet;
  TriMesh all_used = Square();
  meshlib::drop_unused_vertices(&all_used);
  EXPECT_EQ(all_used.vertices.size(), 4u);

  TriMesh one_unused = Square();
  // Only face (0, 2, 3) is left, so vertex 1 is unused; after it goes, the face reads (0, 1, 2).
  one_unused.faces = {TriMesh::Face(0, 2, 3)};
  meshlib::drop_unused_vertices(&one_unused);
  ASSERT_EQ(one_unused.vertices.size(), 3u);
  EXPECT_EQ(Corners(one_unused.faces), (std::vector<Triangle>{{0, 1, 2}}));

  TriMesh points = Square();
  // With no faces every vertex counts as unused, and the per-vertex colours empty along with the
  // positions.
  points.faces.clear();
  meshlib::drop_unused_vertices(&points);
  EXPECT_TRUE(points.vertices.empty());
  EXPECT_TRUE(points.colors.empty());

  // Faces made from strips for the test do not stay.
  TriMesh strips = StripOnly();
  // Vertex 5 appears in no strip and is the only one removed; the strips still encode the same
  // surface.
  strips.vertices.emplace_back(9, 9, 9);
  meshlib::drop_unused_vertices(&strips);
  EXPECT_EQ(strips.vertices.size(), 5u);
  EXPECT_TRUE(strips.faces.empty());
  EXPECT_EQ(StripSurface(strips), StripSurface(StripOnly()));
}

TEST(TriMeshRemap, BadMapsAreRefusedAndAMapKeepingNothingEmptiesTheMesh) {
  MeshMessages messages;
  TriMesh mesh = Square();
  // A table of 3 entries for 4 vertices is refused. Errors accumulate, so the next check sees both
  // messages.
  meshlib::remap_verts(&mesh, {0, 1, 2});
  EXPECT_EQ(MeshMessages::errors(), "remap_verts called with wrong table size!\n");
  // An entry of 4 is refused because new indices must be below the vertex count; the mesh stays as
  // Square() built it.
  meshlib::remap_verts(&mesh, {0, 1, 2, 4});
  EXPECT_EQ(MeshMessages::errors(),
            "remap_verts called with wrong table size!\n"
            "remap_verts: new index 4 is beyond the 4 vertices!\n");
  EXPECT_EQ(mesh.vertices.size(), 4u);
  EXPECT_EQ(Corners(mesh.faces), Corners(Square().faces));

  // -1 marks a vertex to drop. Dropping every vertex leaves no faces and empties the normals too.
  meshlib::remap_verts(&mesh, {-1, -1, -1, -1});
  EXPECT_TRUE(mesh.vertices.empty());
  EXPECT_TRUE(mesh.faces.empty());
  EXPECT_TRUE(mesh.normals.empty());
}

TEST(TriMeshRemap, DerivedTablesAreRebuiltOnlyWhenTheyExisted) {
  MeshMessages quiet;
  TriMesh mesh = Square();
  // The extra vertex is used by no face, so dropping it changes neither the faces nor the areas,
  // but it must shrink the bounds.
  mesh.vertices.emplace_back(50, 50, 50);  // unused, far away
  mesh.colors.emplace_back(1.0f, 1.0f, 1.0f);
  mesh.normals.emplace_back(0.0f, 0.0f, 9.0f);
  meshlib::ensure_bounds(&mesh);
  meshlib::ensure_adjacent_vertices(&mesh);
  meshlib::ensure_opposite_faces(&mesh);
  meshlib::ensure_vertex_areas(&mesh);
  // Bounds, adjacency, opposite faces and vertex areas exist before the drop; enclosing_sphere was
  // never computed.
  meshlib::drop_vertices(&mesh, {false, false, false, false, true});

  ASSERT_EQ(mesh.vertices.size(), 4u);
  EXPECT_TRUE(mesh.bounds.valid);
  // The bounds are recomputed without the vertex at (50, 50, 50), so their maximum is the square's
  // corner.
  EXPECT_EQ(Xyz(mesh.bounds.max), (std::array<float, 3>{1, 1, 0}));
  EXPECT_FALSE(mesh.enclosing_sphere.valid);
  EXPECT_EQ(mesh.adjacent_vertices.size(), 4u);
  EXPECT_EQ(mesh.incident_faces.size(), 4u);
  EXPECT_EQ(mesh.opposite_faces.size(), 2u);
  EXPECT_EQ(mesh.vertex_areas.size(), 4u);
  // The two triangles cover the unit square with area 0.5 each, so the areas spread over the four
  // vertices sum to 1.
  EXPECT_FLOAT_EQ(
      mesh.vertex_areas[0] + mesh.vertex_areas[1] + mesh.vertex_areas[2] + mesh.vertex_areas[3],
      1.0f);
}

TEST(TriMeshRemap, StripsAndGridFollowTheRemovedVertex) {
  MeshMessages quiet;
  // Dropping vertex 4 removes the strip's last face; the strips are rebuilt.
  TriMesh strips = StripOnly();
  meshlib::drop_vertices(&strips, {false, false, false, false, true});
  EXPECT_TRUE(strips.faces.empty());
  // Of the faces (0, 1, 2), (2, 1, 3) and (2, 3, 4), only the last uses vertex 4. Surface turns
  // (2, 1, 3) into (1, 3, 2).
  EXPECT_EQ(StripSurface(strips), (std::vector<Triangle>{{0, 1, 2}, {1, 3, 2}}));

  // Dropping sample 1 of the grid: its entry becomes -1, the rest move down.
  TriMesh grid = GridOnly();
  meshlib::drop_vertices(&grid, {false, true, false, false, false, false});
  // Samples 2 to 5 become 1 to 4.
  EXPECT_EQ(grid.range_grid, (std::vector<int>{0, -1, 1, 2, 3, 4}));
  EXPECT_TRUE(grid.faces.empty());

  // With faces present they are made again from the rewritten grid.
  TriMesh with_faces = GridOnly();
  meshlib::ensure_faces(&with_faces);
  meshlib::drop_vertices(&with_faces, {false, true, false, false, false, false});
  TriMesh expected = grid;
  meshlib::ensure_faces(&expected);
  EXPECT_EQ(Surface(with_faces.faces), Surface(expected.faces));
  // Sample 1 is a corner of both cells of the grid, so neither cell keeps all four corners; two
  // faces remain.
  EXPECT_EQ(with_faces.faces.size(), 2u);

  // A grid entry beyond the vertices is no sample and is not looked up.
  TriMesh stray = GridOnly();
  // Entry 9 lies beyond the six vertices; it turns into -1 rather than being looked up in the flag
  // table.
  stray.range_grid[5] = 9;
  meshlib::drop_vertices(&stray, {false, true, false, false, false, false});
  EXPECT_EQ(stray.range_grid, (std::vector<int>{0, -1, 1, 2, 3, -1}));
}

TEST(TriMeshSortVertices, VerticesTakeTheOrderOfFirstUse) {
  MeshMessages messages;
  TriMesh mesh;
  mesh.vertices = {V3(0, 0, 0), V3(1, 0, 0), V3(2, 0, 0), V3(3, 0, 0), V3(4, 0, 0)};
  // Vertex 2 is used first, then 0, then 4, so they become 0, 1 and 2, and the face reads (0, 1,
  // 2).
  mesh.faces = {TriMesh::Face(2, 0, 4)};
  meshlib::sort_vertices_by_use(&mesh);
  EXPECT_EQ(MeshMessages::progress(), "Reordering vertices... Done.\n");
  EXPECT_EQ(Corners(mesh.faces), (std::vector<Triangle>{{0, 1, 2}}));
  std::vector<float> xs;
  for (const V3& v : mesh.vertices) xs.push_back(v[0]);
  EXPECT_EQ(xs, (std::vector<float>{2, 0, 4, 1, 3}));  // unused ones last, in old order

  // Strips are renumbered in place and keep their layout.
  TriMesh strips = StripOnly();
  // Count 3, then indices 4, 2 and 3. Renumbered in first-use order they become 0, 1 and 2, so new
  // vertex 0 is old vertex 4 at (0, 2, 0).
  strips.strips = {3, 4, 2, 3};
  meshlib::sort_vertices_by_use(&strips);
  EXPECT_EQ(strips.strips, (std::vector<int>{3, 0, 1, 2}));
  EXPECT_EQ(strips.vertices[0][1], 2.0f);

  TriMesh grid = GridOnly();
  // First use in cell order is 5, 3, 0, 1, 2, which become 0 to 4. The empty cell keeps -1, and
  // new vertex 0 is old sample 5 at (2, 1, 1).
  grid.range_grid = {5, -1, 3, 0, 1, 2};
  meshlib::sort_vertices_by_use(&grid);
  EXPECT_EQ(grid.range_grid, (std::vector<int>{0, -1, 1, 2, 3, 4}));
  EXPECT_EQ(Xyz(grid.vertices[0]), (std::array<float, 3>{2, 1, 1}));
}

TEST(TriMeshDropFaces, FlaggedFacesGoAndTheOthersKeepTheirOrder) {
  TriMesh mesh = Square();
  // Face (1, 2, 3) is added so that dropping the middle face shows the later one moving up.
  mesh.faces.emplace_back(1, 2, 3);
  meshlib::ensure_bounds(&mesh);
  MeshMessages messages;
  meshlib::drop_faces(&mesh, {false, true, false});
  EXPECT_EQ(MeshMessages::progress(), "Removing faces... 1 faces removed... Done.\n");
  EXPECT_EQ(Corners(mesh.faces), (std::vector<Triangle>{{0, 1, 2}, {1, 2, 3}}));
  // Unlike drop_vertices in the derived-tables test, dropping faces leaves the bounds marked
  // invalid.
  EXPECT_FALSE(mesh.bounds.valid);

  meshlib::drop_faces(&mesh, {false});
  EXPECT_EQ(MeshMessages::errors(), "drop_faces: 1 flags for 2 faces!\n");
  EXPECT_EQ(mesh.faces.size(), 2u);
}

TEST(TriMeshDropFaces, StripsOnlyMeshKeepsOnlyStrips) {
  MeshMessages messages;
  TriMesh mesh = StripOnly();
  // The strip encodes (0, 1, 2), (2, 1, 3) and (2, 3, 4). Dropping the middle one leaves strips
  // holding the other two, and no faces are kept.
  meshlib::drop_faces(&mesh, {false, true, false});
  EXPECT_TRUE(mesh.faces.empty());
  EXPECT_EQ(StripSurface(mesh), (std::vector<Triangle>{{0, 1, 2}, {2, 3, 4}}));

  // Tables built on the temporary faces must not outlive them: faces
  // unpacked again from the new strips come in another order.
  TriMesh longer = StripOnly();
  longer.vertices.emplace_back(1, 2, 0);
  // Six vertices in one strip give four faces; the first is dropped, leaving three in a chain.
  longer.strips = {6, 0, 1, 2, 3, 4, 5};
  meshlib::drop_faces(&longer, {true, false, false, false});
  meshlib::ensure_faces(&longer);
  meshlib::ensure_opposite_faces(&longer);
  ASSERT_EQ(longer.faces.size(), 3u);
  ASSERT_EQ(longer.opposite_faces.size(), 3u);
  int links = 0;
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) {
      // Entry j names the face across the edge opposite corner j, so that face must contain
      // corners (j + 1) % 3 and (j + 2) % 3 of face i.
      const int other = longer.opposite_faces[i][j];
      if (other < 0) continue;
      links++;
      const TriMesh::Face& f = longer.faces[i];
      const TriMesh::Face& g = longer.faces[other];
      for (int corner : {f[(j + 1) % 3], f[(j + 2) % 3]})
        EXPECT_TRUE(g[0] == corner || g[1] == corner || g[2] == corner);
    }
  }
  // Three faces in a chain share two edges, each seen from both sides, which gives four links.
  EXPECT_EQ(links, 4);

  TriMesh untouched = StripOnly();
  meshlib::drop_faces(&untouched, {false, false, false});
  // With no face dropped, the strips are gone and the three unpacked faces remain.
  EXPECT_TRUE(untouched.strips.empty());
  EXPECT_EQ(untouched.faces.size(), 3u);
}

TEST(TriMeshDropFaces, GridOnlyMeshKeepsTheRemainingFaces) {
  MeshMessages messages;
  TriMesh mesh = GridOnly();
  // The flag table covers the four faces made from the grid; one dropped leaves three, and the
  // grid itself is not rewritten.
  meshlib::drop_faces(&mesh, {true, false, false, false});
  EXPECT_EQ(mesh.faces.size(), 3u);
  EXPECT_EQ(mesh.range_grid, GridOnly().range_grid);
}

TEST(TriMeshDropSlivers, OnlyLongThinFacesGo) {
  // Unit patch, large enough that the typical edge length is 1 whichever
  // faces are sampled (two in three of its edges are 1 long), then the faces
  // to judge.
  TriMesh mesh;
  for (int r = 0; r < 11; r++)
    for (int c = 0; c < 11; c++) mesh.vertices.emplace_back(c, r, 0);
  // Each cell splits along its diagonal from ll to ll + 12, so every patch face has edges of 1, 1
  // and the square root of 2.
  for (int r = 0; r < 10; r++) {
    for (int c = 0; c < 10; c++) {
      const int ll = r * 11 + c;
      mesh.faces.emplace_back(ll, ll + 1, ll + 12);
      mesh.faces.emplace_back(ll, ll + 12, ll + 11);
    }
  }
  // Isosceles faces on a base of `length` with base angles of `degrees`: the
  // smallest angle's squared cosine is 0.85 at about 22.79 degrees, and the
  // length limit is four typical edge lengths.
  auto isosceles = [](float length, double degrees, float z) {
    // Converts degrees to radians; the apex height is half the base times the tangent of the base
    // angle.
    const double rise = length / 2 * std::tan(degrees * 3.14159265358979 / 180);
    return std::array<V3, 3>{V3(0, 0, z), V3(length, 0, z), V3(length / 2, static_cast<float>(rise), z)};
  };
  struct Case {
    const char* name;
    std::array<V3, 3> corners;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"long and thin", {V3(0, 0, 5), V3(10, 0, 5), V3(5, 0.5f, 5)}, true},
      {"long and fat", {V3(0, 0, 6), V3(10, 0, 6), V3(5, 8.66f, 6)}, false},
      {"short and thin", {V3(0, 0, 7), V3(2, 0, 7), V3(1, 0.01f, 7)}, false},
      {"long with a zero edge", {V3(0, 0, 8), V3(0, 0, 8), V3(10, 0, 8)}, true},
      {"long, smallest angle 22", isosceles(10, 22, 9), true},
      {"long, smallest angle 23.6", isosceles(10, 23.6, 10), false},
      {"thin, longest edge 4.04", isosceles(4.04f, 5, 11), true},
      {"thin, longest edge 3.96", isosceles(3.96f, 5, 12), false},
  };
  // Case faces are appended after the patch, each at its own z height, so the faces left after the
  // drop can be told apart by height.
  const std::size_t patch_faces = mesh.faces.size();
  for (const Case& c : cases) {
    const int base = static_cast<int>(mesh.vertices.size());
    for (const V3& p : c.corners) mesh.vertices.push_back(p);
    mesh.faces.emplace_back(base, base + 1, base + 2);
  }
  MeshMessages messages;
  meshlib::drop_sliver_faces(&mesh);
  std::vector<float> kept_heights;
  for (std::size_t i = patch_faces; i < mesh.faces.size(); i++)
    kept_heights.push_back(mesh.vertices[mesh.faces[i][0]][2]);
  // Heights 6, 7, 10 and 12 are the long-and-fat, short-and-thin, 23.6 degree and 3.96 cases. The
  // other four are removed, matching the count in the message.
  EXPECT_EQ(kept_heights, (std::vector<float>{6, 7, 10, 12}));
  EXPECT_EQ(MeshMessages::progress(), "Removing faces... 4 faces removed... Done.\n");
}
