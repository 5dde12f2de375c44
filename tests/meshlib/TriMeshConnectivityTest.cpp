/*
 * Checks the three neighbour tables a mesh builds on demand: adjacent_vertices, incident_faces and
 * opposite_faces. Entry [i][j] of opposite_faces names the face across the edge facing corner j of
 * face i, or -1. Faces are linked only when they run the shared edge in opposite directions, and
 * octahedron results are compared with FaceAcross, a brute-force search. Further cases cover
 * progress text, an edge shared by three faces, strips, meshes without faces and tables that are
 * already filled.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "meshlib/MeshMessages.h"
#include "meshlib/MeshShapes.h"
#include "meshlib/TriMesh"

using meshlib::TriMesh;
using V3 = meshlib::Vec<3, float>;
using List = std::vector<int>;

namespace {
std::array<int, 3> Corners(const TriMesh::Face& f) { return {f[0], f[1], f[2]}; }

// Two triangles on the edge 1-2, the second given by its three corners.
TriMesh TwoTriangles(int a, int b, int c) {
  TriMesh mesh;
  mesh.vertices = {V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0), V3(1, 1, 0), V3(5, 5, 5)};
  mesh.faces = {TriMesh::Face(0, 1, 2), TriMesh::Face(a, b, c)};
  return mesh;
}

// First face other than i that runs from t to s, as a brute-force search.
int FaceAcross(const TriMesh& mesh, int i, int s, int t) {
  // Face k matches when it holds t directly before s, that is, when it runs the edge s -> t
  // backwards. The lowest such k wins, and -1 means none.
  for (int k = 0; k < static_cast<int>(mesh.faces.size()); k++) {
    if (k == i) continue;
    for (int p = 0; p < 3; p++) {
      if (mesh.faces[k][p] == t && mesh.faces[k][(p + 1) % 3] == s) return k;
    }
  }
  return -1;
}
}  // namespace

TEST(TriMeshConnectivity, TwoTrianglesSharingAnEdgeAreLinkedBothWays) {
  MeshMessages messages;
  TriMesh mesh = TwoTriangles(2, 1, 3);
  meshlib::ensure_adjacent_vertices(&mesh);
  meshlib::ensure_opposite_faces(&mesh);
  // ensure_opposite_faces builds incident_faces on the way, which is why three steps are reported
  // for two calls.
  EXPECT_EQ(MeshMessages::progress(),
            "Finding vertex neighbors... Done.\n"
            "Finding vertex to triangle maps... Done.\n"
            "Finding across-edge maps... Done.\n");
  // The edge 1 -> 2 facing corner 0 of face 0 is run 2 -> 1 by face 1, facing its corner 2, so
  // those two entries link and the rest stay -1. Vertex 4 is on no face and gets empty lists.
  ASSERT_EQ(mesh.opposite_faces.size(), 2u);
  EXPECT_EQ(Corners(mesh.opposite_faces[0]), (std::array<int, 3>{1, -1, -1}));
  EXPECT_EQ(Corners(mesh.opposite_faces[1]), (std::array<int, 3>{-1, -1, 0}));
  const std::vector<List> adjacent = {{1, 2}, {2, 0, 3}, {0, 1, 3}, {2, 1}, {}};
  EXPECT_EQ(mesh.adjacent_vertices, adjacent);
  const std::vector<List> incident = {{0}, {0, 1}, {0, 1}, {1}, {}};
  EXPECT_EQ(mesh.incident_faces, incident);
}

TEST(TriMeshConnectivity, NeighboursWithDisagreeingWindingsAreNotLinked) {
  MeshMessages quiet;
  // Face 1 runs 1 -> 2 in the same direction as face 0, so the shared edge is not linked.
  TriMesh mesh = TwoTriangles(1, 2, 3);
  meshlib::ensure_opposite_faces(&mesh);
  for (const TriMesh::Face& f : mesh.opposite_faces)
    EXPECT_EQ(Corners(f), (std::array<int, 3>{-1, -1, -1}));
}

TEST(TriMeshConnectivity, ClosedAndPartlyFlippedOctahedraMatchBruteForce) {
  MeshMessages quiet;
  for (bool flipFirst : {false, true}) {
    SCOPED_TRACE(flipFirst ? "first face flipped" : "consistent");
    TriMesh mesh = Octahedron();
    // Swapping two corners reverses face 0's winding while keeping its vertices.
    if (flipFirst) std::swap(mesh.faces[0][1], mesh.faces[0][2]);
    meshlib::ensure_opposite_faces(&mesh);
    meshlib::ensure_adjacent_vertices(&mesh);
    const int nf = static_cast<int>(mesh.faces.size());
    ASSERT_EQ(mesh.opposite_faces.size(), mesh.faces.size());
    int links = 0;
    for (int i = 0; i < nf; i++) {
      for (int j = 0; j < 3; j++) {
        const int s = mesh.faces[i][(j + 1) % 3], t = mesh.faces[i][(j + 2) % 3];
        EXPECT_EQ(mesh.opposite_faces[i][j], FaceAcross(mesh, i, s, t)) << i << " " << j;
        links += mesh.opposite_faces[i][j] >= 0;
      }
    }
    // A flipped face loses its three edges, counted from both sides.
    EXPECT_EQ(links, flipFirst ? 24 - 6 : 24);
    // Each octahedron vertex lies on four faces and has four neighbours; incident_faces must list
    // faces in ascending index, as gathered here.
    for (int v = 0; v < 6; v++) {
      List expectedFaces, expectedNeighbours;
      for (int i = 0; i < nf; i++) {
        for (int j = 0; j < 3; j++) {
          if (mesh.faces[i][j] != v) continue;
          expectedFaces.push_back(i);
          expectedNeighbours.push_back(mesh.faces[i][(j + 1) % 3]);
          expectedNeighbours.push_back(mesh.faces[i][(j + 2) % 3]);
        }
      }
      std::sort(expectedNeighbours.begin(), expectedNeighbours.end());
      expectedNeighbours.erase(std::unique(expectedNeighbours.begin(), expectedNeighbours.end()),
                               expectedNeighbours.end());
      List neighbours = mesh.adjacent_vertices[v];
      std::sort(neighbours.begin(), neighbours.end());
      EXPECT_EQ(neighbours, expectedNeighbours) << v;
      EXPECT_EQ(neighbours.size(), 4u);
      EXPECT_EQ(mesh.incident_faces[v], expectedFaces) << v;
    }
  }
}

TEST(TriMeshConnectivity, EdgeOfThreeFacesLinksTheFirstMatchAndLaterOnesOverwrite) {
  MeshMessages quiet;
  TriMesh mesh;
  mesh.vertices = {V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0), V3(0, -1, 0), V3(0, 0, 1)};
  // Faces 1 and 2 both run 1 -> 0 across face 0's edge 0 -> 1, so each links back to face 0.
  mesh.faces = {TriMesh::Face(0, 1, 2), TriMesh::Face(1, 0, 3), TriMesh::Face(1, 0, 4)};
  meshlib::ensure_opposite_faces(&mesh);
  EXPECT_EQ(mesh.opposite_faces[0][2], 2);  // was 1, overwritten by face 2
  EXPECT_EQ(mesh.opposite_faces[1][2], 0);
  EXPECT_EQ(mesh.opposite_faces[2][2], 0);
}

TEST(TriMeshConnectivity, StripsAreUnpackedFirst) {
  MeshMessages quiet;
  TriMesh mesh;
  mesh.vertices = {V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0), V3(1, 1, 0)};
  mesh.strips = {4, 0, 1, 2, 3};
  // The strip 0,1,2,3 becomes two faces sharing the edge 1-2, linked from face 0's corner 0, and
  // vertex 1 lies on both.
  meshlib::ensure_opposite_faces(&mesh);
  ASSERT_EQ(mesh.faces.size(), 2u);
  EXPECT_EQ(mesh.opposite_faces[0][0], 1);
  EXPECT_EQ(mesh.incident_faces[1], (List{0, 1}));
}

TEST(TriMeshConnectivity, MeshWithoutFacesLeavesTablesEmptyAndSilent) {
  MeshMessages messages;
  TriMesh mesh;
  // Vertices alone do not size the tables: with no faces they stay empty rather than holding empty
  // lists, and nothing is printed.
  mesh.vertices.assign(3, V3(1, 2, 3));
  meshlib::ensure_adjacent_vertices(&mesh);
  meshlib::ensure_incident_faces(&mesh);
  meshlib::ensure_opposite_faces(&mesh);
  EXPECT_TRUE(mesh.adjacent_vertices.empty());
  EXPECT_TRUE(mesh.incident_faces.empty());
  EXPECT_TRUE(mesh.opposite_faces.empty());
  EXPECT_EQ(MeshMessages::progress(), "");
}

TEST(TriMeshConnectivity, FilledTablesAreKeptAsTheyAre) {
  MeshMessages messages;
  TriMesh mesh = TwoTriangles(2, 1, 3);
  // Any non-empty table counts as computed, so even these made-up entries survive and no progress
  // is printed.
  mesh.adjacent_vertices.assign(5, List{42});
  mesh.incident_faces.assign(5, List{7});
  mesh.opposite_faces.assign(2, TriMesh::Face(9, 9, 9));
  meshlib::ensure_adjacent_vertices(&mesh);
  meshlib::ensure_opposite_faces(&mesh);
  meshlib::ensure_incident_faces(&mesh);
  EXPECT_EQ(mesh.adjacent_vertices[1], List{42});
  EXPECT_EQ(mesh.incident_faces[1], List{7});
  EXPECT_EQ(mesh.opposite_faces[0][0], 9);
  EXPECT_EQ(MeshMessages::progress(), "");
}
