/*
 * Tests for the octree's basis setup, its peak memory tracking, the depth-sorted listing of nodes
 * and the integer keys of cell centres, faces, edges and corners. Grow builds a fixed sparse tree
 * whose node count at each depth is known in advance. RandomOctree supplies random trees whose
 * preorder list, sorted with the node comparator, gives the order that DepthSortedNodes must
 * reproduce.
 */
#include "Octree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "RandomOctree.h"

namespace {

// Splits children 0, 5 and 6 of every node down to depth 3.
void Grow(TreeOctNode& node, int depth) {
  // The root enters at depth 0, so children are made at depths 1 to 3 and the recursion stops at
  // the nodes of depth 3. That gives 1, 8, 3 x 8 and 9 x 8 nodes per depth.
  if (depth == 3) return;
  node.initChildren();
  for (int c : {0, 5, 6}) Grow(node.children[c], depth + 1);
}

}  // namespace

// The degree-D kernel spans D + 1 unit pieces, so the expected radius is (D + 1) / 2: 1 for degree
// 1 and 1.5 for degree 2. The widths checked are 2, 3 and 6 for degrees 1, 2 and 5, and a negative
// smoothing value is stored as 0.
TEST(Octree, SetupBasisDerivesTheKernelsSupport) {
  Octree<1> one;
  one.SetupBasis(PiecewisePolynomial<1>::BSplineKernel(0.5), 3, 0, 0.125f);
  EXPECT_EQ(one.kernelRadius, 1.0f);
  EXPECT_EQ(one.kernelWidth, 2);
  EXPECT_EQ(one.normalSmoothing, 0.125f);
  Octree<2> two;
  two.SetupBasis(PiecewisePolynomial<2>::BSplineKernel(0.5), 4, 0, 0);
  EXPECT_EQ(two.kernelRadius, 1.5f);
  EXPECT_EQ(two.kernelWidth, 3);  // 1.5 + 0.5 does not round up to 4
  EXPECT_EQ(two.normalSmoothing, 0);
  EXPECT_EQ(two.basisData.depth, 4);
  EXPECT_EQ(two.basisData.storeRatios, 1);
  two.SetupBasis(PiecewisePolynomial<2>::BSplineKernel(0.5), 4, 0, -1);
  EXPECT_EQ(two.normalSmoothing, 0);
  Octree<5> five;
  five.SetupBasis(PiecewisePolynomial<5>::BSplineKernel(0.5), 2, 0, 0);
  EXPECT_EQ(five.kernelWidth, 6);
}

// TrackMemoryUsage returns a whole number of megabytes. It raises peakMemoryMB only when the
// current reading is above it, so a peak set 1000 MB higher stays unchanged.
TEST(Octree, TrackMemoryUsageKeepsThePeak) {
  // A few touched megabytes, so that a small test process reads above 0 MB.
  std::vector<char> held(8u << 20);
  std::memset(held.data(), 1, held.size());
  Octree<2>::peakMemoryMB = 0;
  const double now = Octree<2>::TrackMemoryUsage();
  // Reading the buffer after the measurement keeps it in use up to that point.
  EXPECT_EQ(held.back(), 1);
  EXPECT_EQ(now, std::floor(now));
  EXPECT_GT(now, 0);
  EXPECT_EQ(Octree<2>::peakMemoryMB, now);
  Octree<2>::peakMemoryMB = now + 1000;
  Octree<2>::TrackMemoryUsage();
  EXPECT_EQ(Octree<2>::peakMemoryMB, now + 1000);
}

// A lone root gives one depth, with the range [0, 1) and slot 0.
TEST(DepthSortedNodes, ListsEveryDepthInOrder) {
  TreeOctNode root;
  DepthSortedNodes alone;
  alone.build(root, 1);
  EXPECT_EQ(alone.depthCount, 1);
  EXPECT_EQ(alone.depthStart[0], 0);
  EXPECT_EQ(alone.depthStart[1], 1);
  EXPECT_EQ(root.data.slotIndex, 0);

  Grow(root, 0);
  DepthSortedNodes sorted;
  sorted.build(root, 1);
  ASSERT_EQ(sorted.depthCount, 4);
  const int expectedStart[5] = {0, 1, 9, 33, 105};  // 1, 8, 3 x 8, 9 x 8 nodes
  for (int d = 0; d <= 4; ++d) EXPECT_EQ(sorted.depthStart[d], expectedStart[d]);
  for (int i = 0; i < sorted.depthStart[4]; ++i) {
    EXPECT_EQ(sorted.nodes[i]->data.slotIndex, i);
    if (i > 0) {
      EXPECT_LE(sorted.nodes[i - 1]->getDepth(), sorted.nodes[i]->getDepth());
    }
  }
  // Within depth 1: children 0, 4, 2, 6, 1, 5, 3, 7.
  const int siblingOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  // The order takes each child index with its three bits reversed. For example, child 1 (001)
  // comes fifth because 100 is 4.
  for (int k = 0; k < 8; ++k) EXPECT_EQ(sorted.nodes[1 + k], &root.children[siblingOrder[k]]);
  // With numbering off, build leaves each node's slotIndex as the previous build set it.
  sorted.build(root, 0);  // again, without numbering: the slots stay
  EXPECT_EQ(sorted.nodes[8]->data.slotIndex, 8);
}

// For four seeds, build must give exactly the qsort order of compareByDepthThenPosition, number
// each node with its position, and keep every depth range free of other depths.
TEST(DepthSortedNodes, OrderEqualsTheComparatorsOnRandomTrees) {
  for (unsigned seed = 21; seed <= 24; ++seed) {
    RandomOctree tree(seed, 60, 6);
    std::vector<TreeOctNode*> expected;
    for (const CellRecord& r : tree.preorder) expected.push_back(r.node);
    std::qsort(expected.data(), expected.size(), sizeof(TreeOctNode*), TreeOctNode::compareByDepthThenPosition);
    DepthSortedNodes sorted;
    sorted.build(tree.root, 1);
    ASSERT_EQ(sorted.depthStart[sorted.depthCount], static_cast<int>(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(sorted.nodes[i], expected[i]) << "seed " << seed << " position " << i;
      ASSERT_EQ(expected[i]->data.slotIndex, static_cast<int>(i));
    }
    for (int d = 0; d < sorted.depthCount; ++d)
      for (int i = sorted.depthStart[d]; i < sorted.depthStart[d + 1]; ++i) ASSERT_EQ(sorted.nodes[i]->getDepth(), d);
  }
}

// On the grid of depth 0 the root spans 0 to 2, so its centre is 1 on every axis.
TEST(CellKeys, PositionsOnTheFinestGrid) {
  TreeOctNode root;
  int idx[3];
  CellKeys::CenterKey(&root, 0, idx);
  EXPECT_EQ(idx[0], 1);
  EXPECT_EQ(idx[2], 1);
  // Corner 7 lies at 2 on every axis, as both idx and the packed key show.
  const std::int64_t corner = CellKeys::CornerKey(&root, 7, 0, idx);
  EXPECT_EQ(idx[1], 2);
  // The key packs x, y << 15 and z << 30, so each index gets 15 bits.
  EXPECT_EQ(corner, 2 | std::int64_t{2} << 15 | std::int64_t{2} << 30);
  root.initChildren();
  const TreeOctNode* child = &root.children[5];  // x upper, z upper: offsets (1, 0, 1)
  // On the grid of depth 3 a depth-1 cell spans 4.
  CellKeys::CenterKey(child, 2, idx);
  EXPECT_EQ(idx[0], 6);
  EXPECT_EQ(idx[1], 2);
  EXPECT_EQ(idx[2], 6);
  // Face 3 is checked here as the y = 1 side. Only the y index moves to the cell's upper bound 4,
  // and x and z stay at the centre 6.
  CellKeys::FaceKey(child, 3, 2, idx);  // the y = 1 side of the cell
  EXPECT_EQ(idx[0], 6);
  EXPECT_EQ(idx[1], 4);
  EXPECT_EQ(idx[2], 6);
  // The edge's axis sits from bit 2 upward, and the low two bits choose the sides of the other two
  // axes. Here x = 4 is the cell's low x, y = 4 its high y, and z = 6 the edge's midpoint.
  CellKeys::EdgeKey(child, 2 << 2 | 1 << 1 | 0, 2, idx);  // z edge at x low, y high
  EXPECT_EQ(idx[0], 4);
  EXPECT_EQ(idx[1], 4);
  EXPECT_EQ(idx[2], 6);
  CellKeys::EdgeKey(child, 1 << 2 | 1 << 1 | 1, 2, idx);  // y edge at x high, z high
  EXPECT_EQ(idx[0], 8);
  EXPECT_EQ(idx[1], 2);
  EXPECT_EQ(idx[2], 8);
  // The overload without an index array returns the same packed key.
  EXPECT_EQ(CellKeys::CornerKey(child, 3, 2), CellKeys::CornerKey(child, 3, 2, idx));
}
