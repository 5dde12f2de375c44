#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "MarchingCubes.h"
#include "Octree.h"
#include "AnalyticCaseTree.h"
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

// The root on a leaf's x edge from given values and gradients at its two
// corners. Values and gradients follow a quadratic along the edge, in units
// of the edge (gradients per unit of space are those divided by the width).
TEST(OctreeRoots, CurvedRootsSolveTheFittedQuadratic) {
  Octree<2> tree;
  tree.SetupBasis(PiecewisePolynomial<2>::BSplineKernel(0.5), 2, 0, 0);
  tree.rootNode.initChildren();
  TreeOctNode* leaf = &tree.rootNode.children[6];  // depth 1, cell [0, .5] x [.5, 1] x [.5, 1]
  leaf->data.cubeCase = 1;                         // corner 0 alone on its side: edges 0, 4, 8
  Point3D<float> center;
  float width;
  leaf->cellBox(center, width);
  struct Case {
    const char* what;
    float x0, x1, d0, d1;  // values and derivatives along the edge at t = 0, 1
    int curved;
    double t;  // expected position along the edge
  };
  const Case cases[] = {
      {"(t - 0.3)(t + 2): one root in [0, 1]", -0.6f, 2.1f, 1.7f, 3.7f, 1, 0.3},
      {"the same without the curved fit: linear", -0.6f, 2.1f, 1.7f, 3.7f, 0, 0.6 / 2.7},
      {"(t - 0.2)(t - 0.7): the mean of two roots", 0.14f, 0.24f, -0.9f, 1.1f, 1, 0.45},
      {"no real root: linear, not clamped", 0.5f, 0.25f, -1.0f, 0.5f, 1, 2.0},
      {"derivatives summing to 0: linear", -0.2f, 0.6f, 1.0f, -1.0f, 1, 0.25},
  };
  for (const Case& c : cases) {
    CornerGradientCache cache;
    const float gradient0[3] = {c.d0 / width, 0.25f, -3.0f}, gradient1[3] = {c.d1 / width, 1.0f, 2.0f};
    Point3D<float> g0, g1;
    for (int a = 0; a < 3; ++a) g0[a] = gradient0[a], g1[a] = gradient1[a];
    cache[CellKeys::CornerKey(leaf, 0, 2)] = {c.x0, g0};
    cache[CellKeys::CornerKey(leaf, 1, 2)] = {c.x1, g1};
    RootInfo info{leaf, 0, tree.RootKey(leaf, 0)};
    Point3D<float> position;
    ASSERT_EQ(tree.GetEdgeRootPosition(info, 0.0f, position, cache, c.curved), 1) << c.what;
    EXPECT_NEAR(position[0], center[0] - width / 2 + width * c.t, 1e-5) << c.what;
    EXPECT_EQ(position[1], center[1] - width / 2) << c.what;
    EXPECT_EQ(position[2], center[2] - width / 2) << c.what;
  }
  // An edge whose corners lie on one side has no root; the position stays.
  CornerGradientCache cache;
  Point3D<float> untouched;
  untouched[0] = untouched[1] = untouched[2] = 7;
  RootInfo info{leaf, 1, tree.RootKey(leaf, 1)};
  EXPECT_EQ(tree.GetEdgeRootPosition(info, 0.0f, untouched, cache, 1), 0);
  EXPECT_EQ(untouched[0], 7);
}

// With blocks deeper than every leaf, every edge is a block-boundary edge and
// the walk before the blocks must place every root: it has to descend into
// subdivided nodes, also where a node's own corners do not show them.
TEST(OctreeRoots, TheBoundaryWalkDescendsToEveryRoot) {
  AnalyticCaseTree t(1, 1, 1, 0.6);
  CoredVectorMeshData mesh;
  RootIndexMap coreMap;
  t.tree.PlaceBoundaryEdgeRoots(AnalyticCaseTree::maxDepth, 0.0f, coreMap, t.cache, &mesh, 1);
  std::set<std::int64_t> expected;
  TreeOctNode& root = t.tree.rootNode;
  for (TreeOctNode* leaf = root.nextLeafPreorder(static_cast<TreeOctNode*>(nullptr)); leaf;
       leaf = root.nextLeafPreorder(leaf))
    for (int e = 0; e < 12; ++e) {
      RootInfo info;
      if (t.tree.ResolveEdgeRoot(leaf, e, AnalyticCaseTree::maxDepth, info)) expected.insert(info.rootKey);
    }
  ASSERT_GT(expected.size(), 20u);
  std::set<std::int64_t> placed;
  for (const auto& entry : coreMap) placed.insert(entry.first);
  EXPECT_EQ(placed, expected);
  EXPECT_EQ(mesh.corePoints.size(), coreMap.size());
}
