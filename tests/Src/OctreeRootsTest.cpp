#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "MarchingCubes.h"
#include "Octree.h"
#include "RandomImplicitTree.h"

namespace {

// Cases set, values and derivatives sampled: ready to place roots.
float Prepare(Fixture& f) {
  const float iso = f.tree.ComputeIsoValue();
  f.tree.ComputeCornerValues(iso, 0);
  f.tree.basisData.buildSampleTables(3, 0, 0);
  return iso;
}

}  // namespace

TEST(OctreeRoots, RootKeysAndBlockBoundaries) {
  Octree<2> tree;
  tree.SetupBasis(PiecewisePolynomial<2>::BSplineKernel(0.5), 2, 0, 0);
  tree.rootNode.initChildren();
  TreeOctNode* node = &tree.rootNode.children[1 | 2 << 0 | 4];  // depth 1, offsets (1, 1, 1)
  node->initChildren();
  const TreeOctNode* leaf = &node->children[0 | 0 | 4];  // depth 2, offsets (2, 2, 3)
  // y edge (axis 1) at x side 1 (i), z side 0 (j): edge 1 << 2 | 0 << 1 | 1.
  const std::int64_t key = tree.RootKey(leaf, 5);
  const std::int64_t p1 = (2 + 1) << 1, p2 = (3 + 0) << 1, n = 3 + 2;
  EXPECT_EQ(key, 1 | p1 << 5 | p2 << 25 | n << 45);
  struct Case {
    int sDepth, axis, i, j, expected;
  };
  for (const Case& c : {Case{-1, 0, 0, 0, 0}, Case{2, 0, 1, 1, 1}, Case{1, 0, 0, 0, 1}, Case{1, 2, 1, 0, 1},
                        Case{0, 2, 1, 1, 0}, Case{0, 1, 0, 0, 0}, Case{1, 1, 0, 1, 1},
                        Case{1, 2, 1, 1, 0}})
    EXPECT_EQ(Octree<2>::IsSubdivisionBoundaryEdge(leaf, c.axis, c.i, c.j, c.sDepth), c.expected)
        << c.sDepth << " " << c.axis << c.i << c.j;
  EXPECT_EQ(Octree<2>::IsSubdivisionBoundaryFace(leaf, 0, 1), 1);  // x = 2/4 is a depth-1 plane
  EXPECT_EQ(Octree<2>::IsSubdivisionBoundaryFace(leaf, 1, 1), 0);
  EXPECT_EQ(Octree<2>::IsSubdivisionBoundaryFace(leaf, 5, 1), 1);  // z = 4/4
  EXPECT_EQ(Octree<2>::IsSubdivisionBoundaryFace(leaf, 5, -1), 0);
}

TEST(OctreeRoots, LinearRootsInterpolateTheCornerValues) {
  Fixture f;
  const float iso = Prepare(f);
  CoredVectorMeshData mesh;
  RootIndexMap coreMap;
  CornerGradientCache cache, interiorCache;
  std::vector<Point3D<float>> interiorPositions;
  int placed = 0;
  for (TreeOctNode* leaf = f.tree.rootNode.nextLeafPreorder(static_cast<TreeOctNode*>(nullptr)); leaf;
       leaf = f.tree.rootNode.nextLeafPreorder(leaf))
    placed += f.tree.PlaceEdgeRoots(leaf, 0, iso, coreMap, nullptr, cache, interiorCache, interiorPositions, &mesh, 0);
  ASSERT_GT(placed, 10);
  EXPECT_EQ(mesh.corePoints.size(), coreMap.size());
  EXPECT_TRUE(interiorPositions.empty());
  // Every root lies on a finest leaf edge where the corner values straddle
  // the iso-value, at the linear interpolation of the two values.
  int checked = 0;
  for (TreeOctNode* leaf = f.tree.rootNode.nextLeafPreorder(static_cast<TreeOctNode*>(nullptr)); leaf;
       leaf = f.tree.rootNode.nextLeafPreorder(leaf))
    for (int e = 0; e < 12; ++e) {
      RootInfo info;
      if (!f.tree.ResolveEdgeRoot(leaf, e, 4, info)) continue;
      int c1, c2;
      CubeTopology::edgeEndCorners(info.leafEdge, c1, c2);
      int i1[3], i2[3];
      CellKeys::CornerKey(info.leaf, c1, 4, i1);
      CellKeys::CornerKey(info.leaf, c2, 4, i2);
      const double x0 = f.F(i1), x1 = f.F(i2);
      EXPECT_TRUE((x0 < iso) != (x1 < iso)) << x0 << " " << x1;
      const double t = (x0 - iso) / (x0 - x1);
      const Point3D<float>& p = mesh.corePoints[coreMap.at(info.rootKey)];
      const double cell = 1.0 / 32;
      for (int a = 0; a < 3; ++a) EXPECT_NEAR(p[a], ((1 - t) * i1[a] + t * i2[a]) * cell, 2e-3);
      ++checked;
    }
  EXPECT_GT(checked, placed);
}

TEST(OctreeRoots, CurvedRootsStayOnTheirSegmentAndKeysAreShared) {
  Fixture f;
  const float iso = Prepare(f);
  CoredVectorMeshData mesh;
  RootIndexMap coreMap;
  CornerGradientCache cache, interiorCache;
  std::vector<Point3D<float>> interiorPositions;
  for (TreeOctNode* leaf = f.tree.rootNode.nextLeafPreorder(static_cast<TreeOctNode*>(nullptr)); leaf;
       leaf = f.tree.rootNode.nextLeafPreorder(leaf))
    f.tree.PlaceEdgeRoots(leaf, 0, iso, coreMap, nullptr, cache, interiorCache, interiorPositions, &mesh, 1);
  std::set<std::int64_t> keys;
  for (TreeOctNode* leaf = f.tree.rootNode.nextLeafPreorder(static_cast<TreeOctNode*>(nullptr)); leaf;
       leaf = f.tree.rootNode.nextLeafPreorder(leaf))
    for (int e = 0; e < 12; ++e) {
      RootInfo info;
      if (!f.tree.ResolveEdgeRoot(leaf, e, 4, info)) continue;
      keys.insert(info.rootKey);
      Point3D<float> center;
      float w;
      info.leaf->cellBox(center, w);
      const Point3D<float>& p = mesh.corePoints[coreMap.at(info.rootKey)];
      for (int a = 0; a < 3; ++a) {
        EXPECT_GE(p[a], center[a] - w / 2 - 1e-6f);
        EXPECT_LE(p[a], center[a] + w / 2 + 1e-6f);
      }
      CoredPointIndex index;
      EXPECT_EQ(Octree<2>::LookupRootPointIndex(info.rootKey, coreMap, nullptr, index), 1);
      EXPECT_EQ(index.isCorePoint, 1);
    }
  EXPECT_EQ(keys.size(), coreMap.size());  // one vertex per finest segment, however reached
  CoredPointIndex untouched{-7, 0};
  EXPECT_EQ(Octree<2>::LookupRootPointIndex(-1, coreMap, nullptr, untouched), 0);
  EXPECT_EQ(untouched.pointIndex, -7);
}
