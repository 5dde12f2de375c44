/*
 * Checks TreeOctNode and the OctNode template: pre-order walks and counts, how a node's depth and
 * offset are stored in dyadicIndex and turned into cell boxes and grid positions, the sort
 * comparator, child selection for points, strict box overlap tests, replacement of children, the
 * shared block allocator and the depth limit. RandomOctree supplies random trees together with a
 * pre-order list of CellRecord entries that hold each node's depth and offset, and the tree's own
 * answers are compared against them. Tests that switch on block allocation rely on AllocationGuard
 * to switch it off again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "OctNode.h"
#include "RandomOctree.h"

namespace {

// Block allocation is static state shared by all nodes, so when a test that switched it on ends
// early, for example after a failed ASSERT, the guard releases the allocator's blocks and turns
// block allocation off for the tests that follow.
struct AllocationGuard {
  ~AllocationGuard() {
    if (TreeOctNode::blockAllocationOn) {
      TreeOctNode::nodeAllocator.releaseAll();
      TreeOctNode::useBlockAllocation(0);
    }
  }
};

// Pre-order list of the walk from `top`.
std::vector<const TreeOctNode*> walk(const TreeOctNode* top) {
  // nextNodePreorder(nullptr) starts at top, and each later call returns the node after the given
  // one within top's subtree, or null at its end.
  std::vector<const TreeOctNode*> nodes;
  for (const TreeOctNode* n = top->nextNodePreorder(nullptr); n; n = top->nextNodePreorder(n))
    nodes.push_back(n);
  return nodes;
}

}  // namespace

TEST(OctNode, SingleRootAndOneLevel) {
  TreeOctNode root;
  EXPECT_EQ(root.parent, nullptr);
  EXPECT_EQ(root.children, nullptr);
  EXPECT_EQ(root.getDepth(), 0);
  // A lone root is the whole walk by itself, both as a node and as a leaf.
  EXPECT_EQ(root.nextNodePreorder(nullptr), &root);
  EXPECT_EQ(root.nextNodePreorder(&root), nullptr);
  EXPECT_EQ(root.nextLeafPreorder(nullptr), &root);
  EXPECT_EQ(root.nextLeafPreorder(&root), nullptr);
  EXPECT_EQ(root.nodeCount(), 1);
  EXPECT_EQ(root.leafCount(), 1);
  EXPECT_EQ(root.subtreeDepth(), 0);

  // initChildren returns 1 on success, and the walk then lists the root followed by children 0 to
  // 7.
  EXPECT_EQ(root.initChildren(), 1);
  std::vector<const TreeOctNode*> expected = {&root};
  for (int c = 0; c < 8; ++c) expected.push_back(&root.children[c]);
  EXPECT_EQ(walk(&root), expected);
  EXPECT_EQ(root.nodeCount(), 9);
  EXPECT_EQ(root.leafCount(), 8);
  EXPECT_EQ(root.subtreeDepth(), 1);

  // Child 5 is 101 in binary: x = 1, y = 0, z = 1, so its offset is (1, 0, 1) and dyadicIndex =
  // 2^1 - 1 + offset = (2, 1, 2).
  const TreeOctNode& child = root.children[5];
  int depth, offset[3];
  child.decodePosition(depth, offset);
  EXPECT_EQ(depth, 1);
  EXPECT_EQ((std::vector<int>(offset, offset + 3)), (std::vector<int>{1, 0, 1}));
  EXPECT_EQ((std::vector<int>(child.dyadicIndex, child.dyadicIndex + 3)),
            (std::vector<int>{2, 1, 2}));
  Point3D<float> center;
  float width;
  // A depth 1 cell has width 0.5 and centre (offset + 0.5)·0.5 = (0.75, 0.25, 0.75).
  child.cellBox(center, width);
  EXPECT_EQ(width, 0.5f);
  EXPECT_EQ(center[0], 0.75f);
  EXPECT_EQ(center[1], 0.25f);
  EXPECT_EQ(center[2], 0.75f);
  int grid[3];
  // On a grid of 2^13 units the root's centre is (2·0 + 1) << 12 = 4096 and its width is 8192.
  root.gridCenter(13, grid);
  EXPECT_EQ((std::vector<int>(grid, grid + 3)), (std::vector<int>{4096, 4096, 4096}));
  EXPECT_EQ(root.gridWidth(13), 8192);
}

// Positions, walks and counts of random trees against the cells that the
// test works out itself.
TEST(OctNode, RandomTreesMatchTheirCells) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    RandomOctree tree(seed, 40, 5);
    const int g = 6;
    int deepest = 0, leaves = 0;
    for (const CellRecord& r : tree.preorder) {
      const TreeOctNode* node = r.node;
      int depth, offset[3];
      node->decodePosition(depth, offset);
      ASSERT_EQ(depth, r.depth);
      deepest = std::max(deepest, depth);
      leaves += node->children == nullptr;
      Point3D<float> center;
      float width;
      node->cellBox(center, width);
      EXPECT_EQ(width, std::ldexp(1.0f, -depth));
      int grid[3];
      node->gridCenter(g, grid);
      EXPECT_EQ(node->gridWidth(g), 1 << (g - depth));
      // For depth 2 and offset 3 on an axis: dyadicIndex 3 + 3 = 6, centre 3.5·0.25 = 0.875, and
      // with g = 6 a grid centre of 7 << 3 = 56 and a width of 16.
      for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(offset[a], r.offset[a]);
        EXPECT_EQ(node->dyadicIndex[a], (1 << depth) - 1 + r.offset[a]);
        EXPECT_EQ(center[a], (r.offset[a] + 0.5f) * width);
        EXPECT_EQ(grid[a], (2 * r.offset[a] + 1) << (g - depth - 1));
      }
      if (node->parent) {
        // childIndex must name the slot the node occupies in its parent's block.
        EXPECT_EQ(&node->parent->children[node->childIndex()], node);
      }
    }
    std::vector<const TreeOctNode*> expected;
    for (const CellRecord& r : tree.preorder) expected.push_back(r.node);
    EXPECT_EQ(walk(&tree.root), expected);
    EXPECT_EQ(tree.root.nodeCount(), int(expected.size()));
    EXPECT_EQ(tree.root.leafCount(), leaves);
    EXPECT_EQ(tree.root.subtreeDepth(), deepest);

    std::vector<const TreeOctNode*> expectedLeaves;
    for (const TreeOctNode* n : expected)
      if (!n->children) expectedLeaves.push_back(n);
    std::vector<const TreeOctNode*> leafWalk;
    for (const TreeOctNode* n = tree.root.nextLeafPreorder(nullptr); n;
         n = tree.root.nextLeafPreorder(n))
      leafWalk.push_back(n);
    EXPECT_EQ(leafWalk, expectedLeaves);

    // A walk from an inner node covers exactly its subtree, never its next sibling.
    for (std::size_t i = 0; i < tree.preorder.size(); ++i) {
      const TreeOctNode* top = tree.preorder[i].node;
      if (!top->children) continue;
      // The pre-order list holds each subtree contiguously from its top, so the top's nodeCount
      // entries starting at index i are exactly its subtree.
      const std::size_t count = top->nodeCount();
      std::vector<const TreeOctNode*> subtree(expected.begin() + i, expected.begin() + i + count);
      EXPECT_EQ(walk(top), subtree);
      // From an inner node, nextLeafPreorder(nullptr) starts at the first leaf of its subtree in
      // pre-order.
      const TreeOctNode* firstLeaf = top->nextLeafPreorder(nullptr);
      EXPECT_EQ(firstLeaf, *std::find_if(subtree.begin(), subtree.end(),
                                         [](const TreeOctNode* n) { return !n->children; }));
    }
  }
}

TEST(OctNode, SortByDepthThenPositionMatchesPerLevelBits) {
  {
    TreeOctNode root;
    root.initChildren();
    std::vector<TreeOctNode*> nodes = {&root};
    for (int c = 7; c >= 0; --c) nodes.push_back(&root.children[c]);
    // qsort passes pointers to the array elements, so the comparator reads each TreeOctNode*
    // through a TreeOctNode**.
    std::qsort(nodes.data(), nodes.size(), sizeof(TreeOctNode*),
               TreeOctNode::compareByDepthThenPosition);
    // Within a depth the x bit weighs most, then y, then z; child indices keep x in bit 0, so
    // sorting by (x, y, z) gives 0, 4, 2, 6, 1, 5, 3, 7.
    const int order[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    EXPECT_EQ(nodes[0], &root);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(nodes[k + 1], &root.children[order[k]]);
  }
  for (unsigned seed = 11; seed <= 14; ++seed) {
    RandomOctree tree(seed, 50, 5);
    // Key: depth, then per level from the top the x, y and z bit of the path.
    std::vector<std::pair<std::vector<int>, TreeOctNode*>> keyed;
    for (const CellRecord& r : tree.preorder) {
      std::vector<int> key = {r.depth};
      for (int level = r.depth - 1; level >= 0; --level)
        for (int a = 0; a < 3; ++a) key.push_back((r.offset[a] >> level) & 1);
      keyed.push_back({key, r.node});
    }
    // Lexicographic order of these keys is the expected order, and the shuffled nodes must sort
    // into the same sequence.
    std::sort(keyed.begin(), keyed.end());
    std::vector<TreeOctNode*> nodes;
    for (const CellRecord& r : tree.preorder) nodes.push_back(r.node);
    std::mt19937 random(seed);
    std::shuffle(nodes.begin(), nodes.end(), random);
    std::qsort(nodes.data(), nodes.size(), sizeof(TreeOctNode*),
               TreeOctNode::compareByDepthThenPosition);
    for (std::size_t i = 0; i < nodes.size(); ++i) ASSERT_EQ(nodes[i], keyed[i].second) << i;
    TreeOctNode* self[2] = {nodes[3], nodes[3]};
    // A node compared with itself gives 0.
    EXPECT_EQ(TreeOctNode::compareByDepthThenPosition(&self[0], &self[1]), 0);
  }
}

TEST(OctNode, ChildIndexOfPointIsStrict) {
  const Point3D<float> center = {{0.5f, 0.25f, 0.75f}};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    Point3D<float> point;
    int child;
  };
  // Only coordinates strictly above the centre set their bit (x bit 0, y bit 1, z bit 2). The
  // centre itself gives 0, and NaN compares false, so in the last case only y = 0.9 > 0.25 counts,
  // giving 2.
  const Case cases[] = {
      {{{0.5f, 0.25f, 0.75f}}, 0}, {{{0.6f, 0.2f, 0.7f}}, 1}, {{{0.1f, 0.3f, 0.7f}}, 2},
      {{{0.1f, 0.1f, 0.9f}}, 4},   {{{0.9f, 0.9f, 0.9f}}, 7}, {{{nan, 0.9f, nan}}, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TreeOctNode::childIndexOfPoint(center, c.point), c.child) << c.child;
}

TEST(OctNode, EncodedPositionsRoundTripUpToTheDeepestDepth) {
  struct Case {
    int depth, offset[3];
  };
  // Depth 14 with offsets up to 2^14 - 1 = 16383 is the deepest case.
  for (const Case& c : {Case{0, {0, 0, 0}}, Case{3, {7, 0, 5}}, Case{14, {16383, 0, 8191}}}) {
    TreeOctNode node;
    // encodePosition writes straight into the node's depth and dyadicIndex, which decodePosition
    // reads back.
    TreeOctNode::encodePosition(c.depth, c.offset, node.depth, node.dyadicIndex);
    int depth, offset[3];
    node.decodePosition(depth, offset);
    EXPECT_EQ(depth, c.depth);
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(offset[a], c.offset[a]);
      EXPECT_EQ(node.dyadicIndex[a], (1 << c.depth) - 1 + c.offset[a]);
    }
  }
}

TEST(OctNode, BoxTestsAreStrictAndMatchChildBoxes) {
  // Overlap needs every coordinate strictly inside the radius sum: 2 < 3 overlaps, 3 is not below
  // 3, and -3 fails while -2 passes.
  EXPECT_EQ(TreeOctNode::boxesOverlap(2, 0, 0, 3), 1);
  EXPECT_EQ(TreeOctNode::boxesOverlap(3, 0, 0, 3), 0);
  EXPECT_EQ(TreeOctNode::boxesOverlap(0, -3, 0, 3), 0);
  EXPECT_EQ(TreeOctNode::boxesOverlap(0, 0, -2, 3), 1);
  // Every child's own box test, child c's centre lying shift away per axis.
  for (int shift : {1, 2, 4})
    for (int radiusSum : {1, 3, 6})
      for (int dx = -9; dx <= 9; ++dx)
        for (int dy = -9; dy <= 9; dy += 3)
          for (int dz = -9; dz <= 9; dz += 2) {
            // Bit c is expected when child c's centre, moved by plus or minus shift per axis
            // according to its index bits, passes the strict test; with dx = dy = dz = 0 and shift
            // 1, radius 1 gives 0 and radius 3 gives all eight bits, 255.
            int expected = 0;
            for (int c = 0; c < 8; ++c) {
              const int cx = dx + (c & 1 ? shift : -shift);
              const int cy = dy + ((c >> 1) & 1 ? shift : -shift);
              const int cz = dz + ((c >> 2) & 1 ? shift : -shift);
              if (std::abs(cx) < radiusSum && std::abs(cy) < radiusSum && std::abs(cz) < radiusSum)
                expected |= 1 << c;
            }
            ASSERT_EQ(TreeOctNode::overlappingChildMask(dx, dy, dz, radiusSum, shift), expected)
                << dx << " " << dy << " " << dz << " " << radiusSum << " " << shift;
          }
}

TEST(OctNode, InitChildrenReplacesAnOwnedSubtree) {
  TreeOctNode root;
  root.initChildren();
  root.children[2].initChildren();
  root.children[2].children[7].initChildren();
  // 1 + 8 + 8 + 8 = 25 nodes.
  EXPECT_EQ(root.nodeCount(), 25);
  root.initChildren();  // the old block and its subtree are released
  EXPECT_EQ(root.nodeCount(), 9);
  // Child 2 in the new block is a fresh leaf.
  EXPECT_EQ(root.children[2].children, nullptr);
}

TEST(OctNode, BlockAllocationTakesChildrenFromTheNodeAllocator) {
  AllocationGuard guard;
  // Blocks of 64 nodes.
  TreeOctNode::useBlockAllocation(64);
  {
    TreeOctNode root;
    root.initChildren();
    TreeOctNode* firstBlock = root.children;
    EXPECT_EQ(firstBlock, TreeOctNode::nodeAllocator.blockStart(0));
    for (int c = 0; c < 8; ++c) root.children[c].initChildren();
    // The root's children take 8 nodes of block 0 and seven children's blocks fill it up to 64, so
    // the eighth child's block opens block 1.
    EXPECT_EQ(TreeOctNode::nodeAllocator.blockCount(), 2);
    // 1 + 8 + 64 = 73 nodes.
    EXPECT_EQ(root.nodeCount(), 73);
    // A second block of children leaves the first in the allocator.
    root.initChildren();
    // The new block comes after the eight nodes already taken in block 1.
    EXPECT_EQ(root.children, TreeOctNode::nodeAllocator.blockStart(1) + 8);
    // The old block is not freed here, and its nodes still point at the root.
    EXPECT_EQ(firstBlock[0].parent, &root);
    EXPECT_EQ(root.nodeCount(), 9);
  }
  // The root's destructor left the blocks alone; the allocator frees them.
  TreeOctNode::nodeAllocator.releaseAll();
  TreeOctNode::useBlockAllocation(0);
  EXPECT_EQ(TreeOctNode::blockAllocationOn, 0);
}

TEST(OctNodeDeathTest, ChildrenBelowTheDeepestDepthEndTheProcessWithFailure) {
  TreeOctNode root;
  TreeOctNode* node = &root;
  // Following child 7 maxTreeDepth times reaches depth 14, with an offset of 2^14 - 1 on each
  // axis.
  for (int depth = 0; depth < TreeOctNode::maxTreeDepth; ++depth) {
    node->initChildren();
    node = &node->children[7];
  }
  int depth, offset[3];
  node->decodePosition(depth, offset);
  EXPECT_EQ(depth, 14);
  EXPECT_EQ(offset[0], (1 << 14) - 1);
  // Going one level deeper must end the process with EXIT_FAILURE and this message.
  EXPECT_EXIT(node->initChildren(), testing::ExitedWithCode(EXIT_FAILURE),
              "a node of depth 14 cannot have children");
}

TEST(OctNodeDeathTest, ChildrenThatCannotBeHadEndTheProcessWithFailure) {
  AllocationGuard guard;
  TreeOctNode::useBlockAllocation(4);  // smaller than one block of children
  TreeOctNode root;
  // The allocator refuses eight elements in a block of four, and initChildren then ends the
  // process.
  EXPECT_EXIT(root.initChildren(), testing::ExitedWithCode(EXIT_FAILURE),
              "Allocator Error, elements bigger than block-size: 8>4\n"
              "Failed to initialize children in OctNode::initChildren");
}

// The node and its walks serve any payload and coordinate type.
TEST(OctNode, OtherPayloadsAndPrecisions) {
  using IntNode = OctNode<int, double>;
  // OctNode<int, double> carries an int payload with double coordinates.
  IntNode root;
  EXPECT_EQ(root.data, 0);
  root.data = 5;
  root.initChildren();
  root.children[6].data = 4;
  root.children[6].initChildren();
  // Replacing the block gives eight children whose payload is 0 again, child 6 included, which
  // held 4.
  root.initChildren();  // a fresh block: fresh payloads
  for (int c = 0; c < 8; ++c) EXPECT_EQ(root.children[c].data, 0);
  Point3D<double> center;
  double width;
  // Child 6 is 110 in binary: x = 0, y = 1, z = 1, so its centre is (0.25, 0.75, 0.75) and its
  // width 0.5.
  root.children[6].cellBox(center, width);
  EXPECT_EQ(width, 0.5);
  EXPECT_EQ(center[0], 0.25);
  EXPECT_EQ(center[2], 0.75);
  struct Counter {
    int count = 0;
    void Visit(IntNode*, IntNode*) { ++count; }
  } counter;
  // Visit is called 9 times on this 9-node tree; child 6 lost its own children when the block was
  // replaced.
  root.visitAllDescendants(nullptr, &counter, 1);
  EXPECT_EQ(counter.count, 9);
}
