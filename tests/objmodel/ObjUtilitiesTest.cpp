/*
 * Loads small OBJ texts and checks the model tools on them: welding close vertices, merging
 * vectors, measuring, centring and scaling, flipping winding and making texture coordinates.
 * Vertex, normal and texcoord arrays are read from index 1, as the helpers assume, and each test
 * works out its expected numbers by hand from the input coordinates. Exact comparisons are used
 * wherever the arithmetic is exact in float.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ObjFixtures.h"
#include "support/TempDir.h"

namespace {

// Arrays start at index 1, so slot 0 (three floats) is skipped and vertexCount vertices follow.
std::vector<float> Vertices(const ObjModel& model) {
  return std::vector<float>(model.vertices + 3, model.vertices + 3 * (model.vertexCount + 1));
}

// Every triangle's three vertex indices in triangle order, so renumbering after a weld can be
// checked in one comparison.
std::vector<std::uint32_t> VertexIndices(const ObjModel& model) {
  std::vector<std::uint32_t> all;
  for (std::uint32_t i = 0; i < model.triangleCount; ++i)
    all.insert(all.end(), model.triangles[i].vertexIndex, model.triangles[i].vertexIndex + 3);
  return all;
}

}  // namespace

TEST(ObjUtilities, WeldMergesVerticesWithinTheToleranceOntoTheFirstOfEachCluster) {
  TempDir dir;
  std::string printed;
  const auto model = LoadModel(dir.Write("weld.obj",
                                         "v 0 0 0\nv 1 0 0\nv 0 0 0.0005\nv 2 0 0\n"
                                         "f 1 2 4\nf 3 4 2\n"));
  // Vertices 1 and 3 are 0.0005 apart, inside 0.001, so vertex 3 folds onto 1 and vertex 4 becomes
  // 3: face (1, 2, 4) turns into (1, 2, 3) and (3, 4, 2) into (1, 3, 2).
  testing::internal::CaptureStdout();
  model->omWeld(0.001f);
  printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "omWeld(): 1 redundant vertices.\n");
  EXPECT_EQ(model->vertexCount, 3u);
  EXPECT_EQ(Vertices(*model), (std::vector<float>{0, 0, 0, 1, 0, 0, 2, 0, 0}));
  EXPECT_EQ(VertexIndices(*model), (std::vector<std::uint32_t>{1, 2, 3, 1, 3, 2}));

  // Far apart, or apart by exactly the tolerance on one axis: nothing merges.
  const auto apart = LoadModel(dir.Write("apart.obj", "v 0 0 0\nv 0.5 0 0\nv 0 0.25 0\nf 1 2 3\n"));
  testing::internal::CaptureStdout();
  // Vertex 3 is exactly 0.25 from vertex 1 on y, so with tolerance 0.25 the test for "near" must
  // be strict.
  apart->omWeld(0.25f);
  printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "omWeld(): 0 redundant vertices.\n");
  EXPECT_EQ(apart->vertexCount, 3u);
  EXPECT_EQ(VertexIndices(*apart), (std::vector<std::uint32_t>{1, 2, 3}));
}

TEST(ObjUtilities, UniqueVectorsWritesNewIndicesIntoTheInput) {
  // Slot 0 (9, 9, 9) is not one of the four vectors; (0.05, 0, 0) is within 0.1 of (0, 0, 0) and
  // (1, 1, 1.05) of (1, 1, 1), leaving two unique vectors.
  float vectors[3 * 5] = {9, 9, 9, 0, 0, 0, 1, 1, 1, 0.05f, 0, 0, 1, 1, 1.05f};
  unsigned count = 4;
  float* unique = omUniqueVectors(vectors, &count, 0.1f);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(std::vector<float>(unique + 3, unique + 9), (std::vector<float>{0, 0, 0, 1, 1, 1}));
  // The first component of each input vector now holds its index in the unique array: 1, 2, 1, 2.
  EXPECT_EQ(vectors[3], 1.0f);
  EXPECT_EQ(vectors[6], 2.0f);
  EXPECT_EQ(vectors[9], 1.0f);
  EXPECT_EQ(vectors[12], 2.0f);
  // The unique array is returned to the caller, who releases it with delete[].
  delete[] unique;
  const float a[3] = {0, 0, 0}, b[3] = {0, 0, -0.1f};
  // The two points are 0.1 apart on z: a tolerance of 0.11 counts them equal, and 0.1 does not.
  EXPECT_TRUE(omNearlyEqual(a, b, 0.11f));
  EXPECT_FALSE(omNearlyEqual(a, b, 0.1f));
  EXPECT_EQ(omAbsValue(-2.5f), 2.5f);
  EXPECT_EQ(omMaxValue(-1.0f, -2.0f), -1.0f);
}

TEST(ObjUtilities, DimensionsAreTheExtentPerAxis) {
  TempDir dir;
  const auto model = LoadModel(dir.Write("box.obj", "v 1 -1 5\nv 3 3 5\nv 2 0 7\nf 1 2 3\n"));
  float dimensions[3];
  // Max minus min per axis: x from 1 to 3 is 2, y from -1 to 3 is 4, z from 5 to 7 is 2.
  model->omComputeDimensions(dimensions);
  EXPECT_EQ(std::vector<float>(dimensions, dimensions + 3), (std::vector<float>{2, 4, 2}));
}

TEST(ObjUtilities, CenterAndScaleFitsTheModelIntoTheCubeFromMinusOneToOne) {
  struct Case {
    const char* obj;
    float scale;
    std::vector<float> vertices;
  };
  // First case: the box centre (1, 0, 0) moves to the origin and the largest extent 4 gives scale
  // 2 / 4 = 0.5, so (-1, -1, -1) goes to (-2, -1, -1) and then to (-1, -0.5, -0.5). Second: centre
  // (2, 1.5, 1) and extent 2 give scale 1.
  const Case cases[] = {
      {"v -1 -1 -1\nv 3 1 1\nv 1 0 0\nf 1 2 3\n", 0.5f, {-1, -0.5f, -0.5f, 1, 0.5f, 0.5f, 0, 0, 0}},
      {"v 1 1 1\nv 3 2 1\nv 2 1 1\nf 1 2 3\n", 1.0f, {-1, -0.5f, 0, 1, 0.5f, 0, 0, -0.5f, 0}},
      // No extent: only moved, no division by zero.
      {"v 4 4 4\nv 4 4 4\nv 4 4 4\nf 1 2 3\n", 1.0f, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.obj);
    const auto model = LoadModel(dir.Write("m.obj", c.obj));
    EXPECT_EQ(model->omCenterAndScale(), c.scale);
    EXPECT_EQ(Vertices(*model), c.vertices);
  }
}

TEST(ObjUtilities, FlipWindingReversesTrianglesAndNormalsTogether) {
  TempDir dir;
  const auto model = LoadModel(dir.Write("cube.obj", UnitCubeObj()));
  const std::uint32_t first[3] = {model->triangles[0].vertexIndex[0],
                                  model->triangles[0].vertexIndex[1],
                                  model->triangles[0].vertexIndex[2]};
  const std::uint32_t firstNormals[3] = {model->triangles[0].normalIndex[0],
                                         model->triangles[0].normalIndex[1],
                                         model->triangles[0].normalIndex[2]};
  const std::vector<float> normals(model->normals + 3,
                                   model->normals + 3 * (model->normalCount + 1));
  model->omFlipWinding();
  EXPECT_EQ(std::vector<std::uint32_t>(model->triangles[0].vertexIndex,
                                       model->triangles[0].vertexIndex + 3),
            (std::vector<std::uint32_t>{first[2], first[1], first[0]}));
  EXPECT_EQ(std::vector<std::uint32_t>(model->triangles[0].normalIndex,
                                       model->triangles[0].normalIndex + 3),
            (std::vector<std::uint32_t>{firstNormals[2], firstNormals[1], firstNormals[0]}));
  for (std::size_t i = 0; i < normals.size(); ++i) EXPECT_EQ(model->normals[3 + i], -normals[i]);
  // The stored facet normals agree with those of the reversed triangles: inward.
  const std::vector<float> flipped(model->facetNormals + 3, model->facetNormals + 3 * 13);
  model->omComputeFacetNormals();
  EXPECT_EQ(std::vector<float>(model->facetNormals + 3, model->facetNormals + 3 * 13), flipped);
  EXPECT_FLOAT_EQ(FacetNormalOf(*model, 1)[2], 1.0f);  // the z = 0 face now faces +z
}

TEST(ObjUtilities, PlanarTexCoordsMapTheLargestAxisOntoZeroToOne) {
  TempDir dir;
  // y has the smallest extent and is dropped; x and z are each divided by the largest extent, 4,
  // and shifted by one half, so x = -2 gives 0 and z = -1 gives 0.25.
  const auto model = LoadModel(dir.Write("flat.obj", "v -2 0 -1\nv 2 0 -1\nv 0 0.5 1\nf 1 2 3\n"));
  model->omPlanarTexCoords();
  // Texture coordinates are two floats each, read from index 1, one per vertex, and each triangle
  // points at them with its vertex indices.
  ASSERT_EQ(model->texcoordCount, 3u);
  EXPECT_EQ(std::vector<float>(model->texcoords + 2, model->texcoords + 8),
            (std::vector<float>{0, 0.25f, 1, 0.25f, 0.5f, 0.75f}));
  EXPECT_EQ(std::vector<std::uint32_t>(model->triangles[0].texcoordIndex,
                                       model->triangles[0].texcoordIndex + 3),
            (std::vector<std::uint32_t>{1, 2, 3}));
}

TEST(ObjUtilities, SphereTexCoordsFollowTheNormalDirections) {
  TempDir dir;
  const auto model = LoadModel(dir.Write("tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"));
  // Loading is expected to produce one normal per corner, which the test then overwrites with the
  // three axis directions.
  ASSERT_EQ(model->normalCount, 3u);
  const float directions[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::copy(directions, directions + 9, model->normals + 3);
  model->omSphereTexCoords();
  ASSERT_EQ(model->texcoordCount, 3u);
  const float* t = model->texcoords;
  EXPECT_EQ(t[2], 0.0f);  // (1, 0, 0): at the pole
  EXPECT_EQ(t[3], 0.0f);
  EXPECT_NEAR(t[4], 1.0f, 1e-6);  // (0, 1, 0): asin 1 + pi/2 = pi, acos 0 = pi/2
  EXPECT_NEAR(t[5], 0.5f, 1e-6);
  EXPECT_NEAR(t[6], 0.5f, 1e-6);  // (0, 0, 1): asin 0 + pi/2, acos 0
  EXPECT_NEAR(t[7], 0.5f, 1e-6);
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(model->triangles[0].texcoordIndex[k], model->triangles[0].normalIndex[k]);
}
