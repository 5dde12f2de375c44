// Polygons of leaves next to finer leaves, on a hand-built tree whose cases
// and corner values come from a sphere.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>
#include <string>

#include "AnalyticCaseTree.h"

namespace {

// Places every root and emits every leaf's polygons over the whole tree.
CoredVectorMeshData WholeMesh(AnalyticCaseTree& t) {
  CoredVectorMeshData mesh;
  RootIndexMap coreMap;
  CornerGradientCache interiorCache;
  std::vector<Point3D<float>> interiorPositions;
  TreeOctNode& root = t.tree.rootNode;
  for (TreeOctNode* leaf = root.nextLeafPreorder(static_cast<TreeOctNode*>(nullptr)); leaf;
       leaf = root.nextLeafPreorder(leaf))
    t.tree.PlaceEdgeRoots(leaf, 0, 0.0f, coreMap, nullptr, t.cache, interiorCache, interiorPositions, &mesh, 1);
  for (TreeOctNode* leaf = root.nextLeafPreorder(static_cast<TreeOctNode*>(nullptr)); leaf;
       leaf = root.nextLeafPreorder(leaf))
    t.tree.EmitNodePolygons(leaf, &mesh, coreMap, nullptr, nullptr, 0, 0, false, false);
  return mesh;
}

}  // namespace

// A surface crossing the plane between depth-2 and depth-3 leaves is closed
// and outward, and each root is one vertex shared by both sides. The small
// sphere sits on a depth-3 corner in the middle of a depth-2 edge: the
// coarse leaves beside it have no roots of their own and must take the
// finer face's pieces and close them along their edge.
TEST(OctreePolygons, SurfacesAcrossAFinerNeighbourAreClosed) {
  struct Case {
    double x, y, z, r;
  };
  for (const Case& c : {Case{0.5, 0.375, 0.5, 0.1}, Case{0.5, 0.5, 0.5, 0.3}, Case{0.45, 0.55, 0.4, 0.27}}) {
    AnalyticCaseTree t(c.x, c.y, c.z, c.r);
    CoredVectorMeshData mesh = WholeMesh(t);
    const std::string what = "sphere at " + std::to_string(c.x) + " " + std::to_string(c.y) + " " +
                             std::to_string(c.z) + " radius " + std::to_string(c.r);
    EXPECT_EQ(mesh.extraPointCount(), 0) << what;
    std::set<std::array<float, 3>> distinct;
    for (const Point3D<float>& p : mesh.corePoints) {
      distinct.insert({p[0], p[1], p[2]});
      double g[3];
      const double q[3] = {p[0], p[1], p[2]};
      EXPECT_NEAR(t.F(q, g), 0, 0.02) << what;
    }
    EXPECT_EQ(distinct.size(), mesh.corePoints.size()) << what;
    std::map<std::pair<int, int>, int> directed;
    std::set<int> used;
    int outward = 0, triangles = 0;
    double volume = 0;
    mesh.restartReading();
    std::vector<CoredVertexIndex> polygon;
    while (mesh.readNextPolygon(polygon)) {
      ASSERT_EQ(polygon.size(), 3u) << what;
      ++triangles;
      for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(polygon[k].isCorePoint) << what;
        used.insert(polygon[k].pointIndex);
        ++directed[{polygon[k].pointIndex, polygon[(k + 1) % 3].pointIndex}];
      }
      const Point3D<float>&a = mesh.corePoints[polygon[0].pointIndex], &b = mesh.corePoints[polygon[1].pointIndex],
                         &d = mesh.corePoints[polygon[2].pointIndex];
      const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
      const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
      // Outward or flat (pieces lying in the plane x = 1/2 through the centre).
      const double facing = n[0] * (a[0] - c.x) + n[1] * (a[1] - c.y) + n[2] * (a[2] - c.z);
      outward += facing >= -1e-12;
      volume += facing / 6;
    }
    EXPECT_GE(triangles, 4) << what;
    EXPECT_EQ(outward, triangles) << what;
    EXPECT_GT(volume, 0) << what;
    EXPECT_EQ(used.size(), mesh.corePoints.size()) << what;
    int open = 0;
    for (const auto& [edge, count] : directed)
      if (count != 1 || !directed.count({edge.second, edge.first}) || edge.first == edge.second) ++open;
    EXPECT_EQ(open, 0) << what;
  }
}

// Across a face on a block boundary a leaf keeps its own triangles even
// when the neighbour is subdivided; elsewhere it takes the finer pieces.
TEST(OctreePolygons, BlockBoundaryFacesKeepTheLeafsOwnEdges) {
  AnalyticCaseTree t(0.5, 0.375, 0.5, 0.1);
  TreeOctNode* coarse = t.Node(0, 7);  // [1/4, 1/2]^3, no roots of its own, finer beyond x = 1/2
  ASSERT_EQ(coarse->data.cubeCase, 0);
  IsoEdgeList inside;
  t.tree.CollectIsoEdges(coarse, 0, inside);
  EXPECT_EQ(inside.size(), 3u);  // two finer pieces and the closing edge along the leaf's edge
  IsoEdgeLoops loops;
  IsoEdgeList chained = inside;
  ASSERT_EQ(Octree<2>::ChainEdgeLoops(chained, loops), 1);
  for (size_t k = 0; k < loops[0].size(); ++k)
    EXPECT_EQ(loops[0][k].second, loops[0][(k + 1) % loops[0].size()].first);
  IsoEdgeList onBoundary;
  t.tree.CollectIsoEdges(coarse, 1, onBoundary);  // x = 1/2 bounds the depth-1 blocks
  EXPECT_TRUE(onBoundary.empty());
}
