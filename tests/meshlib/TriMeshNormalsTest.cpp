/*
 * Checks how the mesh library derives normals: symmetric_eigen3 on 3x3 symmetric matrices, and
 * ensure_normals on meshes that carry given normals, faces, triangle strips, a range grid, or no
 * connectivity at all. Two helpers support this. One builds an unevenly sampled sphere whose true
 * normals are known. The other verifies an eigen-decomposition by testing Av = λv, orthonormality
 * and ordering. Each normals test creates a MeshMessages before calling ensure_normals and
 * compares the captured progress text afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "meshlib/MeshMessages.h"
#include "meshlib/TriMesh.h"

using meshlib::TriMesh;
using V3 = meshlib::Vec<3, float>;

namespace {
// Compares each component on its own so a failure names the axis; the default tolerance of 1e-6
// suits unit-length results.
void ExpectVec(const V3& v, float x, float y, float z, float tolerance = 1e-6f) {
  EXPECT_NEAR(v[0], x, tolerance);
  EXPECT_NEAR(v[1], y, tolerance);
  EXPECT_NEAR(v[2], z, tolerance);
}

const float kPi = 3.14159265358979f;

// A latitude-longitude sphere of radius 2 with unevenly spaced rings and
// meridians, every face wound counter-clockwise seen from outside.
TriMesh UnevenSphere() {
  // Vertex 0 is the north pole, then six rings of nine vertices (indices 1..54), then the south
  // pole at 55: 108 faces in all, nine per cap and eighteen per band between adjacent rings.
  TriMesh mesh;
  const std::vector<float> polar = {0.3f, 0.8f, 1.1f, 1.7f, 2.2f, 2.8f};
  const int meridians = 9;
  mesh.vertices.emplace_back(0, 0, 2);
  for (float theta : polar) {
    for (int j = 0; j < meridians; j++) {
      // Odd meridians are pushed 0.3 of a step forward, so spacing alternates; e.g. j=1 lands at
      // 2π·1.3/9 instead of 2π/9, and no vertex has a symmetric neighbourhood.
      const float phi = 2 * kPi * (j + 0.3f * (j % 2)) / meridians;
      mesh.vertices.emplace_back(2 * std::sin(theta) * std::cos(phi),
                                 2 * std::sin(theta) * std::sin(phi), 2 * std::cos(theta));
    }
  }
  mesh.vertices.emplace_back(0, 0, -2);
  const int south = static_cast<int>(mesh.vertices.size()) - 1;
  // Maps ring i and meridian j to a vertex index; the modulo wraps j = 9 back to 0 so the last
  // column of faces closes the ring, e.g. ring(1, 9) = 1 + 9 + 0 = 10.
  auto ring = [&](int i, int j) { return 1 + i * meridians + (j % meridians); };
  std::vector<TriMesh::Face> faces;
  for (int j = 0; j < meridians; j++) {
    faces.emplace_back(0, ring(0, j), ring(0, j + 1));
    for (int i = 0; i + 1 < static_cast<int>(polar.size()); i++) {
      faces.emplace_back(ring(i, j), ring(i + 1, j), ring(i + 1, j + 1));
      faces.emplace_back(ring(i, j), ring(i + 1, j + 1), ring(i, j + 1));
    }
    // The south cap lists j+1 before j, the reverse of the north cap, so it stays
    // counter-clockwise seen from outside below.
    faces.emplace_back(south, ring(int(polar.size()) - 1, j + 1), ring(int(polar.size()) - 1, j));
  }
  mesh.faces = faces;
  return mesh;
}

// Column j of vectors is paired with values[j]; A·v = λ·v is checked in double precision against
// an untouched copy of A, then the columns are checked to be orthonormal and the eigenvalues to
// ascend.
void ExpectEigenPairs(float original[3][3], float vectors[3][3], const float values[3]) {
  for (int j = 0; j < 3; j++) {
    for (int r = 0; r < 3; r++) {
      double av = 0.0;
      for (int s = 0; s < 3; s++) av += double(original[r][s]) * vectors[s][j];
      EXPECT_NEAR(av, double(values[j]) * vectors[r][j], 1e-4);
    }
    for (int k = 0; k < 3; k++) {
      double dot = 0.0;
      for (int r = 0; r < 3; r++) dot += double(vectors[r][j]) * vectors[r][k];
      EXPECT_NEAR(dot, j == k ? 1.0 : 0.0, 1e-5);
    }
  }
  EXPECT_LE(values[0], values[1]);
  EXPECT_LE(values[1], values[2]);
}
}  // namespace

// symmetric_eigen3 overwrites its matrix with the eigenvectors as columns and fills d in ascending
// order.
TEST(SymmetricEigen3, DiagonalAndZeroMatricesGiveSortedAxes) {
  float diagonal[3][3] = {{3, 0, 0}, {0, -1, 0}, {0, 0, 2}};
  float d[3];
  meshlib::symmetric_eigen3(diagonal, d);
  EXPECT_FLOAT_EQ(d[0], -1);
  EXPECT_FLOAT_EQ(d[1], 2);
  EXPECT_FLOAT_EQ(d[2], 3);
  // Expected absolute eigenvectors: column 0 is the y axis for -1, column 1 the z axis for 2,
  // column 2 the x axis for 3; fabs allows either sign.
  const float axes[3][3] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) EXPECT_FLOAT_EQ(std::fabs(diagonal[r][c]), axes[r][c]);

  // An all-zero matrix must come back as the identity with zero eigenvalues rather than an
  // arbitrary basis.
  float zero[3][3] = {};
  meshlib::symmetric_eigen3(zero, d);
  for (int r = 0; r < 3; r++) {
    EXPECT_EQ(d[r], 0.0f);
    for (int c = 0; c < 3; c++) EXPECT_EQ(zero[r][c], r == c ? 1.0f : 0.0f);
  }
}

TEST(SymmetricEigen3, RandomSymmetricMatricesSatisfyAvEqualsLambdaV) {
  // A fixed seed makes the fifty trials repeatable.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> value(-2.0f, 2.0f);
  for (int trial = 0; trial < 50; trial++) {
    float original[3][3], work[3][3], d[3];
    for (int r = 0; r < 3; r++)
      for (int c = 0; c <= r; c++) original[r][c] = original[c][r] = value(rng);
    // Every fifth trial starts with a zero off-diagonal entry, so part of the reduction is already
    // done.
    if (trial % 5 == 0) original[0][1] = original[1][0] = 0.0f;  // partly reduced already
    for (int r = 0; r < 3; r++)
      for (int c = 0; c < 3; c++) work[r][c] = c > r ? 99.0f : original[r][c];  // upper unread
    meshlib::symmetric_eigen3(work, d);
    ExpectEigenPairs(original, work, d);
  }
}

// Normals whose count already matches the vertex count are left alone: a non-unit (5,0,0) survives
// and no progress text appears.
TEST(VertexNormals, PresentNormalsAreKeptAndNothingIsPrinted) {
  TriMesh mesh;
  mesh.vertices = {V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0)};
  mesh.faces.emplace_back(0, 1, 2);
  mesh.normals.assign(3, V3(5, 0, 0));
  MeshMessages messages;
  meshlib::ensure_normals(&mesh);
  ExpectVec(mesh.normals[1], 5, 0, 0);
  EXPECT_EQ(messages.progress(), "");
}

// Every vertex lies on a radius-2 sphere, so its true unit normal is its position divided by 2;
// the uneven sampling makes this a check that the face weighting still gives that direction to
// within 2e-5.
TEST(VertexNormals, FacesGiveExactRadialNormalsOnASphere) {
  TriMesh mesh = UnevenSphere();
  MeshMessages messages;
  meshlib::ensure_normals(&mesh);
  EXPECT_EQ(messages.progress(), "Computing normals... Done.\n");
  ASSERT_EQ(mesh.normals.size(), mesh.vertices.size());
  for (std::size_t i = 0; i < mesh.vertices.size(); i++) {
    SCOPED_TRACE(i);
    const V3& p = mesh.vertices[i];
    ExpectVec(mesh.normals[i], p[0] / 2, p[1] / 2, p[2] / 2, 2e-5f);
  }
}

TEST(VertexNormals, RightTriangleDegenerateAndMissingCornersAndRecomputation) {
  TriMesh mesh;
  mesh.vertices = {V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0), V3(5, 5, 5), V3(7, 7, 7)};
  // Vertex 3 is touched only by a face with a repeated corner, vertex 4 by
  // nothing; the face naming vertex 9 does not exist in the mesh.
  mesh.faces = {TriMesh::Face(0, 1, 2), TriMesh::Face(3, 3, 0), TriMesh::Face(0, 1, 9)};
  MeshMessages messages;
  meshlib::ensure_normals(&mesh);
  // Face (0,1,2) is counter-clockwise in the xy plane, giving +z; the face naming vertex 9 is
  // expected to add nothing.
  for (int i = 0; i < 3; i++) ExpectVec(mesh.normals[i], 0, 0, 1);
  // Vertices with no usable face get the fallback (1,0,0).
  ExpectVec(mesh.normals[3], 1, 0, 0);
  ExpectVec(mesh.normals[4], 1, 0, 0);

  // A vertex count that no longer matches makes them all computed afresh.
  mesh.vertices.pop_back();
  // Reversing the winding to (0,2,1) must give -z, which shows the stale normals were discarded.
  mesh.faces = {TriMesh::Face(0, 2, 1)};
  meshlib::ensure_normals(&mesh);
  ASSERT_EQ(mesh.normals.size(), 4u);
  ExpectVec(mesh.normals[0], 0, 0, -1);
}

// Each strip is a count followed by that many indices; every second triangle is taken in reverse
// so a whole strip faces one way.
TEST(VertexNormals, StripsAlternateWindingAndTakePrecedenceOverFaces) {
  struct Case {
    std::vector<int> strips;
    float z;
  };
  // The parity counts the skipped degenerate triangle at the start.
  const std::vector<Case> cases = {
      {{4, 0, 1, 2, 3}, 1.0f},
      {{5, 0, 0, 1, 2, 3}, -1.0f},
      {{3, 0, 1, 2, 3, 1, 3, 2}, 1.0f},
  };
  // Case two: the degenerate first triangle (0,0,1) still counts, so (0,1,2) is second, reversed,
  // and gives -z. Case three: (1,3,2) in the second strip gives +z only if parity restarts per
  // strip.
  for (const Case& c : cases) {
    TriMesh mesh;
    mesh.vertices = {V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0), V3(1, 1, 0)};
    mesh.strips = c.strips;
    // These faces point to -z, so a +z result shows strips take precedence over faces.
    mesh.faces = {TriMesh::Face(0, 2, 1), TriMesh::Face(1, 2, 3)};  // the other way up
    MeshMessages messages;
    meshlib::ensure_normals(&mesh);
    for (int i = 0; i < 4; i++) ExpectVec(mesh.normals[i], 0, 0, c.z);
  }
}

TEST(VertexNormals, MalformedStripsStopOrSkipWithoutReadingOutside) {
  TriMesh mesh;
  mesh.vertices = {V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0)};
  mesh.strips = {3, 0, 1, 2, 3, 0, 7, 1, 9, 0};  // bad index, then a count past the end
  MeshMessages messages;
  meshlib::ensure_normals(&mesh);
  // Only the first strip contributes; the strip naming vertex 7 and the count of 9 with one index
  // left must be skipped or end the walk, leaving +z everywhere.
  for (int i = 0; i < 3; i++) ExpectVec(mesh.normals[i], 0, 0, 1);
}

// With a range grid and no faces, ensure_normals builds faces from the grid first; only |z| is
// checked, leaving the sign to that triangulation.
TEST(VertexNormals, RangeGridIsTriangulatedFirst) {
  TriMesh mesh;
  mesh.vertices = {V3(0, 0, 1), V3(1, 0, 1), V3(0, 1, 1), V3(1, 1, 1)};
  mesh.num_cols = mesh.num_rows = 2;
  mesh.range_grid = {0, 1, 2, 3};
  MeshMessages messages;
  meshlib::ensure_normals(&mesh);
  EXPECT_FALSE(mesh.faces.empty());
  for (int i = 0; i < 4; i++) EXPECT_NEAR(std::fabs(mesh.normals[i][2]), 1.0f, 1e-6f);
}

TEST(VertexNormals, PointCloudsFitPlanesTurnedTowardsPlusZ) {
  // A tilted plane sampled on a grid: every fit is exact.
  const V3 unit_normal(0.0f, -0.6f, 0.8f);
  TriMesh plane;
  // The points span (0.5,0,0) and (0.1,0.8,0.6); the unit vector perpendicular to both with
  // positive z is (0,-0.6,0.8).
  for (int i = 0; i < 5; i++)
    for (int j = 0; j < 4; j++)
      plane.vertices.emplace_back(0.5f * i + 0.1f * j, 0.8f * j, 0.6f * j);
  MeshMessages messages;
  meshlib::ensure_normals(&plane);
  EXPECT_EQ(messages.progress(), "Computing normals... Done.\n");
  for (const V3& n : plane.normals)
    ExpectVec(n, unit_normal[0], unit_normal[1], unit_normal[2], 1e-5f);

  // Three points: the plane through them, towards +z.
  TriMesh three;
  // The points satisfy x+y+z = 2, so the fitted normal is (1,1,1)/√3, already pointing towards +z.
  three.vertices = {V3(0, 0, 2), V3(1, 0, 1), V3(0, 1, 1)};
  meshlib::ensure_normals(&three);
  const float s = 1.0f / std::sqrt(3.0f);
  for (const V3& n : three.normals) ExpectVec(n, s, s, s, 1e-5f);

  // A vertical plane keeps whichever sign the solver gives.
  TriMesh wall;
  // Points on the plane y = 2 give a normal along ±y with zero z, so turning towards +z cannot
  // choose a sign.
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) wall.vertices.emplace_back(float(i), 2.0f, float(j));
  meshlib::ensure_normals(&wall);
  for (const V3& n : wall.normals) {
    EXPECT_NEAR(std::fabs(n[1]), 1.0f, 1e-5f);
    EXPECT_NEAR(n[0], 0.0f, 1e-5f);
  }
}

// One or two points cannot define a plane: each vertex prints a warning between the start text and
// Done, and gets +z.
TEST(VertexNormals, TinyCloudsWarnPerVertexAndGetPlusZ) {
  for (int n : {1, 2}) {
    TriMesh mesh;
    for (int i = 0; i < n; i++) mesh.vertices.emplace_back(float(i), 3.0f, 0.0f);
    MeshMessages messages;
    meshlib::ensure_normals(&mesh);
    std::string expected = "Computing normals... ";
    for (int i = 0; i < n; i++)
      expected += "Warning: not enough points for vertex " + std::to_string(i) + "\n";
    EXPECT_EQ(messages.progress(), expected + "Done.\n");
    for (const V3& normal : mesh.normals) ExpectVec(normal, 0, 0, 1);
  }
}
