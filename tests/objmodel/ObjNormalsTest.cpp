/*
 * Tests the normals ObjModel builds when it loads a file. Each triangle gets one facet normal from
 * its corner order. Each corner then gets a vertex normal that averages the facet normals of
 * triangles meeting there, unless they are a right angle or more apart, in which case separate
 * normals are kept. Files load through LoadModel, and the checks inspect facetNormals, normals and
 * each triangle's normalIndex, using CornerNormal to find the normal of a given (triangle, vertex)
 * corner. Console lines on standard output and standard error are checked, and the vector helpers
 * are tested directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ObjFixtures.h"
#include "support/TempDir.h"

namespace {

// Compares componentwise within an absolute tolerance, 1e-6 by default.
void ExpectVector(const float* actual, float x, float y, float z, float tolerance = 1e-6f) {
  EXPECT_NEAR(actual[0], x, tolerance);
  EXPECT_NEAR(actual[1], y, tolerance);
  EXPECT_NEAR(actual[2], z, tolerance);
}

// Normal indices of the corners of triangle i that hold vertex v.
std::uint32_t CornerNormal(const ObjModel& model, std::uint32_t triangle, std::uint32_t vertex) {
  const ObjTriangle& t = model.triangles[triangle];
  for (int k = 0; k < 3; ++k)
    if (t.vertexIndex[k] == vertex) return t.normalIndex[k];
  // This is reached only when no corner holds the vertex; 0 is returned because valid normal
  // indices start at 1.
  ADD_FAILURE() << "triangle " << triangle << " does not use vertex " << vertex;
  return 0;
}

}  // namespace

TEST(ObjNormals, FacetNormalsOfACubeAreItsOutwardFaceNormals) {
  TempDir dir;
  const auto model = LoadModel(dir.Write("cube.obj", UnitCubeObj()));
  ASSERT_EQ(model->facetNormalCount, 12u);
  // Two triangles per face in the order -z, +z, -y, +y, -x, +x.
  const float expected[6][3] = {{0, 0, -1}, {0, 0, 1},  {0, -1, 0},
                                {0, 1, 0},  {-1, 0, 0}, {1, 0, 0}};
  for (std::uint32_t i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    // Facet normals are numbered from 1, so triangle i uses facet i + 1.
    EXPECT_EQ(model->triangles[i].facetNormalIndex, i + 1);
    // Triangles come two per cube face in the file's order, so i / 2 selects the face.
    const float* e = expected[i / 2];
    ExpectVector(FacetNormalOf(*model, i + 1), e[0], e[1], e[2]);
    // Faces meet at right angles, so no corner averages across an edge.
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t n = model->triangles[i].normalIndex[k];
      // Slot 0 is unused, so valid normal indices run from 1 to normalCount.
      ASSERT_GE(n, 1u);
      ASSERT_LE(n, model->normalCount);
      ExpectVector(NormalOf(*model, n), e[0], e[1], e[2]);
    }
  }
}

TEST(ObjNormals, FacetNormalFollowsTheCornerOrder) {
  TempDir dir;
  // Seen from +z, the order 1 2 3 runs counterclockwise and gives (0,0,1); swapping two corners
  // flips the normal.
  const auto model = LoadModel(dir.Write("t.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 3 2\n"));
  ExpectVector(FacetNormalOf(*model, 1), 0, 0, 1);
  ExpectVector(FacetNormalOf(*model, 2), 0, 0, -1);
}

TEST(ObjNormals, CoplanarTrianglesShareOneNormalPerVertex) {
  TempDir dir;
  std::string printed;
  // The plane x + y + z = 1 through the three unit points and a fourth point.
  const auto model = LoadModel(dir.Write("plane.obj",
                                         "v 1 0 0\nv 0 1 0\nv 0 0 1\nv 1 -1 1\n"
                                         "f 1 2 3\nf 1 3 4\n"),
                               &printed);
  // The two triangles are coplanar, so no vertex needs a second normal: 4 vertices give 4 normals.
  EXPECT_EQ(model->normalCount, 4u);
  EXPECT_NE(printed.find("omVertexNormals(): 4 normals generated\n"), std::string::npos);
  // The plane x+y+z=1 has normal (1,1,1)/√3, about 0.577 in each component.
  const float unit = 1.0f / std::sqrt(3.0f);
  for (std::uint32_t n = 1; n <= 4; ++n) ExpectVector(NormalOf(*model, n), unit, unit, unit);
  // Vertices 1 and 3 lie on both triangles, and each keeps one normal index for both corners.
  EXPECT_EQ(CornerNormal(*model, 0, 1), CornerNormal(*model, 1, 1));
  EXPECT_EQ(CornerNormal(*model, 0, 3), CornerNormal(*model, 1, 3));
}

TEST(ObjNormals, CreasesAtARightAngleOrMoreAreKept) {
  TempDir dir;
  // Vertex 1 is used by: triangle 0 (normal q = +x), triangle 1 (normal p,
  // 60 degrees from r) and triangle 2 (normal r = +z, the highest-numbered).
  const auto model = LoadModel(dir.Write("crease.obj",
                                         "v 0 0 0\nv 0 1 0\nv 0 0 1\n"
                                         "v 1 0 0\nv 0 0.5 0.8660254\nv 0 1 0\n"
                                         "f 1 2 3\n"     // x = 0 plane, normal +x
                                         "f 1 4 5\n"     // normal (0, -0.866, 0.5)
                                         "f 1 4 6\n"));  // z = 0 plane, normal +z
  ExpectVector(FacetNormalOf(*model, 1), 1, 0, 0);
  ExpectVector(FacetNormalOf(*model, 2), 0, -0.8660254f, 0.5f);
  ExpectVector(FacetNormalOf(*model, 3), 0, 0, 1);
  // Vertex 1: the shared normal first (r + p normalised), then a copy of q.
  const std::uint32_t shared = CornerNormal(*model, 2, 1);
  // The averaged normal is created first, as index 1; q gets a separate copy as index 2.
  EXPECT_EQ(shared, 1u);
  EXPECT_EQ(CornerNormal(*model, 1, 1), shared);
  // q = +x is 90 degrees from both p and r (dot product 0), so it is not averaged into them.
  EXPECT_EQ(CornerNormal(*model, 0, 1), 2u);
  // r + p = (0, -0.866, 1.5), whose length is √(0.75 + 2.25) = √3; normalised, it is (0, -0.5,
  // 0.866).
  ExpectVector(NormalOf(*model, shared), 0, -0.5f, 0.8660254f);
  ExpectVector(NormalOf(*model, 2), 1, 0, 0);
  // Vertex 4 lies on triangles 1 and 2 (60 degrees apart): one averaged normal.
  EXPECT_EQ(CornerNormal(*model, 1, 4), CornerNormal(*model, 2, 4));
  // Vertices 2, 3, 5 and 6 lie on one triangle each: one normal each.
  EXPECT_EQ(model->normalCount, 2u + 1u + 1u + 1u + 1u + 1u);
}

TEST(ObjNormals, ExactRightAngleIsNotAveraged) {
  TempDir dir;
  const auto model = LoadModel(dir.Write("right.obj",
                                         "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n"
                                         "f 1 2 3\nf 1 3 4\n"));  // +z, then +x
  // +z and +x have dot product 0, so vertices 1 and 3 get two normals each and vertices 2 and 4
  // one each: 2+1+2+1 = 6.
  EXPECT_EQ(model->normalCount, 6u);
  ExpectVector(NormalOf(*model, CornerNormal(*model, 1, 1)), 1, 0, 0);
  ExpectVector(NormalOf(*model, CornerNormal(*model, 0, 1)), 0, 0, 1);
  EXPECT_NE(CornerNormal(*model, 0, 3), CornerNormal(*model, 1, 3));
}

TEST(ObjNormals, VerticesWithoutTrianglesAreReportedOnce) {
  TempDir dir;
  // Standard error is captured here, because LoadModel captures only standard output.
  testing::internal::CaptureStderr();
  std::string printed;
  const auto model =
      LoadModel(dir.Write("loose.obj", "v 0 0 0\nv 1 0 0\nv 5 5 5\nv 0 1 0\nf 1 2 4\n"), &printed);
  std::string errors = testing::internal::GetCapturedStderr();
  // Only vertex 3, at (5,5,5), is unused by the face, so exactly one line is printed, and the
  // three used vertices get 3 normals.
  EXPECT_EQ(errors, "omVertexNormals(): vertex w/o a triangle\n");
  EXPECT_NE(printed.find("omVertexNormals(): 3 normals generated\n"), std::string::npos);

  testing::internal::CaptureStderr();
  const auto points = LoadModel(dir.Write("points.obj", "v 0 0 0\nv 1 0 0\n"), &printed);
  errors = testing::internal::GetCapturedStderr();
  // Two unused vertices give two lines. With no triangles, no normals array is allocated, as the
  // null check below shows.
  EXPECT_EQ(errors,
            "omVertexNormals(): vertex w/o a triangle\nomVertexNormals(): vertex w/o a triangle\n");
  EXPECT_NE(printed.find("omVertexNormals(): 0 normals generated\n"), std::string::npos);
  EXPECT_EQ(points->normalCount, 0u);
  EXPECT_EQ(points->normals, nullptr);
  EXPECT_EQ(points->triangleCount, 0u);
}

TEST(ObjNormals, TriangleNamingAVertexTwiceGivesBothCornersANormal) {
  TempDir dir;
  const auto model =
      LoadModel(dir.Write("twice.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2\nf 1 2 3\n"));
  const ObjTriangle& twice = model->triangles[0];
  ASSERT_EQ(twice.vertexIndex[1], twice.vertexIndex[2]);
  EXPECT_GE(twice.normalIndex[1], 1u);
  EXPECT_EQ(twice.normalIndex[2], twice.normalIndex[1]);
  EXPECT_LE(twice.normalIndex[2], model->normalCount);
}

TEST(ObjNormals, VectorHelpers) {
  const float x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
  float n[3];
  // Order matters: x×y = +z, while y×x = -z.
  omCrossProduct(x, y, n);
  ExpectVector(n, 0, 0, 1);
  omCrossProduct(y, x, n);
  ExpectVector(n, 0, 0, -1);
  float v[3] = {3, 0, 4};
  // (3,0,4) has length 5, so it becomes (0.6, 0, 0.8).
  omNormalizeVector(v);
  ExpectVector(v, 0.6f, 0, 0.8f);
  EXPECT_FLOAT_EQ(omDotProduct(v, x), 0.6f);
  float zero[3] = {0, 0, 0};
  // A zero-length vector is not special-cased; each component comes out NaN.
  omNormalizeVector(zero);
  EXPECT_TRUE(std::isnan(zero[0]) && std::isnan(zero[1]) && std::isnan(zero[2]));
}
