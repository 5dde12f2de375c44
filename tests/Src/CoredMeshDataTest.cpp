/*
 * Checks CoredVectorMeshData as a store that is appended to and then read back in order. Adding an
 * extra point or a polygon returns its index. Polygons and extra points each have their own read
 * cursor, and restartReading takes polygon reading back to the first polygon.
 */
#include "CoredMeshData.h"

#include <gtest/gtest.h>

namespace {

Point3D<float> P(float x, float y, float z) { return Point3D<float>{{x, y, z}}; }

// Flattens corners into pairs so a whole polygon can be compared in one EXPECT_EQ.
std::vector<std::pair<int, bool>> Corners(const std::vector<CoredVertexIndex>& corners) {
  std::vector<std::pair<int, bool>> result;
  for (const CoredVertexIndex& c : corners) result.emplace_back(c.pointIndex, c.isCorePoint);
  return result;
}

}  // namespace

TEST(CoredMeshData, PointsAndPolygonsComeBackAsAdded) {
  CoredVectorMeshData mesh;
  mesh.corePoints.push_back(P(0, 0, 0));
  EXPECT_EQ(mesh.addExtraPoint(P(1, 2, 3)), 0);
  EXPECT_EQ(mesh.addExtraPoint(P(4, 5, 6)), 1);
  // Core points are stored by index and extra points as negative numbers: extra point 0 becomes -1
  // and extra point 1 becomes -2, as the stored vector shows.
  EXPECT_EQ(mesh.addPolygonIndices({{0, true}, {0, false}, {1, false}}), 0);
  EXPECT_EQ(mesh.addPolygonIndices({}), 1);
  EXPECT_EQ(mesh.addPolygonIndices({{99, true}, {7, false}}), 2);  // indices are not checked
  EXPECT_EQ(mesh.polygons[0], (std::vector<int>{0, -1, -2}));
  EXPECT_EQ(mesh.extraPointCount(), 2);
  EXPECT_EQ(mesh.storedPolygonCount(), 3);

  mesh.restartReading();
  std::vector<CoredVertexIndex> corners;
  ASSERT_EQ(mesh.readNextPolygon(corners), 1);
  EXPECT_EQ(Corners(corners), (std::vector<std::pair<int, bool>>{{0, true}, {0, false}, {1, false}}));
  Point3D<float> point = P(-1, -1, -1);
  ASSERT_EQ(mesh.readNextExtraPoint(point), 1);  // the cursors are independent
  EXPECT_EQ(point.coords[2], 3);
  ASSERT_EQ(mesh.readNextPolygon(corners), 1);
  EXPECT_TRUE(corners.empty());
  ASSERT_EQ(mesh.readNextPolygon(corners), 1);
  EXPECT_EQ(Corners(corners), (std::vector<std::pair<int, bool>>{{99, true}, {7, false}}));
  // Past the end a read returns 0 and leaves its output untouched.
  EXPECT_EQ(mesh.readNextPolygon(corners), 0);
  EXPECT_EQ(corners.size(), 2u);  // left as it was
  ASSERT_EQ(mesh.readNextExtraPoint(point), 1);
  EXPECT_EQ(mesh.readNextExtraPoint(point), 0);
  EXPECT_EQ(point.coords[0], 4);

  mesh.addExtraPoint(P(7, 8, 9));  // added after reading: returned by a later read
  ASSERT_EQ(mesh.readNextExtraPoint(point), 1);
  EXPECT_EQ(point.coords[0], 7);
  mesh.restartReading();
  ASSERT_EQ(mesh.readNextPolygon(corners), 1);
  EXPECT_EQ(corners.size(), 3u);
}
