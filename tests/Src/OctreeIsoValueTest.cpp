/*
 * Checks the tree's point evaluations and case assignment against the fixture function F, sampled
 * at integer keys at resolution 4. Values at node centres, grid points and corners must match F,
 * and the iso-value must be the sample-weighted mean of F at node centres. Corner-value
 * computation, with and without subdivision, must give each node the case that cubeCaseIndex
 * computes from F at its corners, and so must subdividing a leaf that has roots. Tests set the
 * static indexMode back to 1 after corner values leave it at 0.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "MarchingCubes.h"
#include "Octree.h"
#include "RandomImplicitTree.h"


TEST(OctreeIsoValue, ValuesAtCentresAndCornersMatchTheDirectSum) {
  Fixture f;
  const float iso = f.tree.ComputeIsoValue();
  double weighted = 0, weights = 0;
  for (TreeOctNode* n = f.tree.rootNode.nextNodePreorder(static_cast<TreeOctNode*>(nullptr)); n;
       n = f.tree.rootNode.nextNodePreorder(n)) {
    int idx[3];
    CellKeys::CenterKey(n, 4, idx);
    const double truth = f.F(idx);
    EXPECT_NEAR(f.tree.ValueAtNodeCenter(n), truth, 1e-4);
    EXPECT_NEAR(f.tree.ValueAtGridPoint(idx), truth, 1e-4);
    for (int c = 0; c < 8; ++c) {
      CellKeys::CornerKey(n, c, 4, idx);
      EXPECT_NEAR(f.tree.ValueAtNodeCorner(n, c), f.F(idx), 1e-4) << "corner " << c;
    }
    // Only nodes with weight above 1e-6 enter the reference average.
    if (n->data.sampleWeight > 1e-6f) {
      CellKeys::CenterKey(n, 4, idx);
      weighted += f.F(idx) * n->data.sampleWeight;
      weights += n->data.sampleWeight;
    }
  }
  ASSERT_GT(weights, 0);
  EXPECT_NEAR(iso, weighted / weights, 1e-4);
}

TEST(OctreeIsoValue, CasesFollowTheCornerValuesForEveryNode) {
  for (int subdivide : {0, 2}) {
    Fixture f;
    const float iso = f.tree.ComputeIsoValue();
    f.tree.ComputeCornerValues(iso, subdivide);
    EXPECT_EQ(TreeNodeData::indexMode, 0);
    int mixed = 0;
    for (TreeOctNode* n = f.tree.rootNode.nextNodePreorder(static_cast<TreeOctNode*>(nullptr)); n;
         n = f.tree.rootNode.nextNodePreorder(n)) {
      double values[8];
      for (int c = 0; c < 8; ++c) {
        int idx[3];
        CellKeys::CornerKey(n, c, 4, idx);
        values[c] = f.F(idx);
      }
      EXPECT_EQ(n->data.cubeCase, MarchingCubesCases::cubeCaseIndex(values, static_cast<double>(iso)))
          << "depth " << n->getDepth();
      mixed += MarchingCubesCases::cubeHasRoots(n->data.cubeCase);
    }
    // More than five nodes with roots keeps the check from passing on uniform signs.
    EXPECT_GT(mixed, 5);
    TreeNodeData::indexMode = 1;
  }
}

TEST(OctreeIsoValue, SubdividedChildrenGetTheirCornersCases) {
  Fixture f;
  const float iso = f.tree.ComputeIsoValue();
  f.tree.ComputeCornerValues(iso, 0);
  int checked = 0;
  for (TreeOctNode* leaf = f.tree.rootNode.nextLeafPreorder(static_cast<TreeOctNode*>(nullptr)); leaf && checked < 12;
       leaf = f.tree.rootNode.nextLeafPreorder(leaf)) {
    if (leaf->getDepth() != 2 || !MarchingCubesCases::cubeHasRoots(leaf->data.cubeCase)) continue;
    f.tree.SubdivideWithCornerBits(leaf, iso, 4);
    for (int c = 0; c < 8; ++c) {
      const TreeOctNode* child = &leaf->children[c];
      double values[8];
      for (int k = 0; k < 8; ++k) {
        int idx[3];
        CellKeys::CornerKey(child, k, 4, idx);
        values[k] = f.F(idx);
      }
      EXPECT_EQ(child->data.cubeCase, MarchingCubesCases::cubeCaseIndex(values, static_cast<double>(iso)));
    }
    ++checked;
    // Jumps to the last new child, so the next preorder leaf comes after the subdivided block
    // rather than among its children.
    leaf = &leaf->children[7];  // go on after the new children
  }
  EXPECT_GT(checked, 0);
  TreeNodeData::indexMode = 1;
}
