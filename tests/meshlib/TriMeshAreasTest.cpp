/*
 * Checks how ensure_vertex_areas splits each face's area among its corners into face_corner_areas
 * and sums those shares per vertex into vertex_areas. Exact cases use triangles whose
 * nearest-corner regions are known. Random triangles are checked against a sampled count of which
 * corner each point lies nearest. Further cases cover a closed cube with an unused vertex, faces
 * taken from strips, areas that are already present and faces with coincident corners, with
 * progress text captured by MeshMessages.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "meshlib/MeshMessages.h"
#include "meshlib/TriMesh"

using meshlib::TriMesh;
using V3 = meshlib::Vec<3, float>;

namespace {
TriMesh TriangleMesh(const V3& p0, const V3& p1, const V3& p2) {
  TriMesh mesh;
  mesh.vertices = {p0, p1, p2};
  mesh.faces.emplace_back(0, 1, 2);
  return mesh;
}

// Squared distance from a double-precision point to a mesh vertex; it is only compared, so no root
// is taken.
double Distance2(const double* a, const V3& b) {
  double s = 0.0;
  for (int i = 0; i < 3; i++) s += (a[i] - b[i]) * (a[i] - b[i]);
  return s;
}
}  // namespace

TEST(TriMeshAreas, SingleTrianglesSplitByNearestCorner) {
  MeshMessages messages;
  const float s = std::sqrt(3.0f);
  // The wide corner of the obtuse triangle is moved through all three slots.
  const V3 a(0, 0, 0), b(4, 0, 0), c(-1, 1, 0);
  // Each row's shares add up to the triangle's area. The side-2 equilateral has area sqrt(3), and
  // the right triangle has 0.5, with 0.25 at the right angle. The obtuse one has area 2, half of
  // |(4,0,0) x (-1,1,0)| = 4; its rows rotate the corners, so the expected shares rotate with
  // them.
  struct Case {
    const char* name;
    V3 p0, p1, p2;
    float share0, share1, share2;
  } cases[] = {
      {"equilateral", V3(0, 0, 0), V3(2, 0, 0), V3(1, s, 0), s / 3, s / 3, s / 3},
      {"right angle at corner 0", V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0), 0.25f, 0.125f, 0.125f},
      {"obtuse at corner 0", a, b, c, 43.0f / 30, 0.4f, 1.0f / 6},
      {"obtuse at corner 1", c, a, b, 1.0f / 6, 43.0f / 30, 0.4f},
      {"obtuse at corner 2", b, c, a, 0.4f, 1.0f / 6, 43.0f / 30},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    TriMesh mesh = TriangleMesh(t.p0, t.p1, t.p2);
    meshlib::ensure_vertex_areas(&mesh);
    ASSERT_EQ(mesh.vertex_areas.size(), 3u);
    ASSERT_EQ(mesh.face_corner_areas.size(), 1u);
    const float expected[3] = {t.share0, t.share1, t.share2};
    for (int j = 0; j < 3; j++) {
      EXPECT_NEAR(mesh.face_corner_areas[0][j], expected[j], 1e-5);
      EXPECT_NEAR(mesh.vertex_areas[j], expected[j], 1e-5);
    }
  }
}

TEST(TriMeshAreas, SharesMatchNearestCornerRegionsSampledOnRandomTriangles) {
  MeshMessages messages;
  std::mt19937 random(2024);
  std::uniform_real_distribution<float> coord(-3.0f, 3.0f);
  const int n = 240;  // samples per side of the barycentric grid
  for (int trial = 0; trial < 6; trial++) {
    SCOPED_TRACE(trial);
    V3 p[3];
    for (V3& q : p) q = V3(coord(random), coord(random), coord(random));
    TriMesh mesh = TriangleMesh(p[0], p[1], p[2]);
    meshlib::ensure_vertex_areas(&mesh);
    // The length of triangle_normal is taken here as the triangle's area.
    const double area = meshlib::vec_length(meshlib::triangle_normal(p[0], p[1], p[2]));
    // Cell centres of a uniform subdivision into n*n equal triangles.
    double count[3] = {0, 0, 0};
    for (int i = 0; i < n; i++) {
      for (int j = 0; i + j < n; j++) {
        // Cell (i, j) is an upward triangle with centroid (i+1/3, j+1/3)/n and, when i+j+1 < n,
        // also a downward one at (i+2/3, j+2/3)/n. That gives n(n+1)/2 + n(n-1)/2 = n*n cells of
        // equal area.
        const double centres[2][2] = {{(i + 1.0 / 3) / n, (j + 1.0 / 3) / n},
                                      {(i + 2.0 / 3) / n, (j + 2.0 / 3) / n}};
        for (int k = 0; k < (i + j + 1 < n ? 2 : 1); k++) {
          const double u = centres[k][0], v = centres[k][1];
          double x[3];
          for (int a = 0; a < 3; a++) x[a] = (1 - u - v) * p[0][a] + u * p[1][a] + v * p[2][a];
          int best = 0;
          for (int c = 1; c < 3; c++)
            if (Distance2(x, p[c]) < Distance2(x, p[best])) best = c;
          count[best] += 1;
        }
      }
    }
    // Each cell stands for area/(n*n), so count[c] cells estimate corner c's region. The fixed
    // seed makes the triangles repeatable, and the tolerance is 1% of the area.
    for (int c = 0; c < 3; c++)
      EXPECT_NEAR(mesh.face_corner_areas[0][c], area * count[c] / (double(n) * n), 0.01 * area);
  }
}

TEST(TriMeshAreas, CubeSurfaceGivesEachCornerThreeQuarterSquares) {
  MeshMessages messages;
  TriMesh mesh;
  for (int c = 0; c < 8; c++) mesh.vertices.emplace_back(c & 1, (c >> 1) & 1, (c >> 2) & 1);
  mesh.vertices.emplace_back(5, 5, 5);  // used by no face
  // Two triangles per side; the diagonals vary.
  const int quads[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1},
                           {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  // Even-numbered sides are split along v0-v2 and odd ones along v1-v3. Either way each unit
  // square gives each of its four corners 0.25: either 0.25 at a right angle or 0.125 twice at a
  // diagonal's ends. Three squares per corner therefore give 0.75.
  for (int q = 0; q < 6; q++) {
    const int* v = quads[q];
    if (q % 2 == 0) {
      mesh.faces.emplace_back(v[0], v[1], v[2]);
      mesh.faces.emplace_back(v[0], v[2], v[3]);
    } else {
      mesh.faces.emplace_back(v[0], v[1], v[3]);
      mesh.faces.emplace_back(v[1], v[2], v[3]);
    }
  }
  meshlib::ensure_vertex_areas(&mesh);
  ASSERT_EQ(mesh.vertex_areas.size(), 9u);
  ASSERT_EQ(mesh.face_corner_areas.size(), 12u);
  for (int c = 0; c < 8; c++) EXPECT_NEAR(mesh.vertex_areas[c], 0.75f, 1e-6) << c;
  EXPECT_EQ(mesh.vertex_areas[8], 0.0f);
  EXPECT_EQ(MeshMessages::progress(), "Computing point areas... Done.\n");
}

TEST(TriMeshAreas, FacesAreUnpackedFromStripsFirst) {
  MeshMessages messages;
  TriMesh mesh;
  mesh.vertices = {V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0), V3(1, 1, 0)};
  mesh.strips = {4, 0, 1, 2, 3};
  // A four-vertex strip gives triangles on 0,1,2 and 1,2,3, right-angled at vertices 0 and 3, so
  // each vertex collects 0.25.
  meshlib::ensure_vertex_areas(&mesh);
  EXPECT_EQ(mesh.faces.size(), 2u);
  for (int v = 0; v < 4; v++) EXPECT_NEAR(mesh.vertex_areas[v], 0.25f, 1e-6) << v;
}

TEST(TriMeshAreas, PresentAreasAreKeptSilentlyAndEmptyingThemRecomputes) {
  MeshMessages messages;
  TriMesh mesh = TriangleMesh(V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0));
  // A non-empty vertex_areas counts as already computed, so even these arbitrary values are kept
  // and face_corner_areas is not built.
  mesh.vertex_areas = {7, 8, 9};
  meshlib::ensure_vertex_areas(&mesh);
  EXPECT_EQ(mesh.vertex_areas, (std::vector<float>{7, 8, 9}));
  EXPECT_TRUE(mesh.face_corner_areas.empty());
  EXPECT_EQ(MeshMessages::progress(), "");

  mesh.vertex_areas.clear();
  mesh.face_corner_areas.assign(5, V3(1, 1, 1));  // stale entries are replaced
  meshlib::ensure_vertex_areas(&mesh);
  EXPECT_EQ(mesh.vertex_areas, (std::vector<float>{0.25f, 0.125f, 0.125f}));
  EXPECT_EQ(mesh.face_corner_areas.size(), 1u);
}

TEST(TriMeshAreas, FaceWithCoincidentCornersAddsZeroNotNaN) {
  MeshMessages messages;
  TriMesh mesh;
  mesh.vertices = {V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0)};
  mesh.faces.emplace_back(0, 1, 2);
  // Faces 1 and 2 have zero area, so all their shares are 0 and the vertex sums equal those of
  // face 0 alone.
  mesh.faces.emplace_back(0, 0, 1);  // two corners on vertex 0
  mesh.faces.emplace_back(2, 2, 2);
  meshlib::ensure_vertex_areas(&mesh);
  EXPECT_EQ(mesh.vertex_areas, (std::vector<float>{0.25f, 0.125f, 0.125f}));
  for (int f = 1; f < 3; f++)
    for (int j = 0; j < 3; j++) EXPECT_EQ(mesh.face_corner_areas[f][j], 0.0f);
}
