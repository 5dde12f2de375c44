/*
 * Checks the octree walks of TreeOctNode against brute-force references built from a
 * RandomOctree's pre-order cell records. Each recorder collects the nodes in visit order, and each
 * walk's sequence is compared exactly. The geometry helpers model a node's box as width cell
 * lengths centred on its cell in the unit cube. They use strict inequalities, so boxes or points
 * that only touch a boundary do not count. levelByLevel and the recursive lambdas rebuild the
 * order in which all overlapping children of a node come before any grandchild.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "RandomOctree.h"
#include "Traversals.h"

namespace {

using Nodes = std::vector<const TreeOctNode*>;

// Records the first node of each visit and checks that the second argument is always the fixed
// node the walk was given.
struct PairRecorder {
  Nodes visits;
  const TreeOctNode* expectedOther = nullptr;
  void Visit(TreeOctNode* node, TreeOctNode* other) {
    visits.push_back(node);
    EXPECT_EQ(other, expectedOther);
  }
};

// Lets the walk below a node only when the gate says so.
int gate(const TreeOctNode* node) {
  // Closes for some nodes and not others, e.g. indices (1, 1, 0) give 1 + 2 + 0 = 3, which leaves
  // the gate closed.
  return (node->dyadicIndex[0] + 2 * node->dyadicIndex[1] + node->dyadicIndex[2]) % 3 != 0;
}

struct GatedRecorder {
  Nodes visits;
  int Visit(TreeOctNode* node, TreeOctNode*) {
    visits.push_back(node);
    // The returned value decides whether the walk descends below this node.
    return gate(node);
  }
};

struct PointRecorder {
  Nodes visits;
  void Visit(TreeOctNode* node) { visits.push_back(node); }
};

// Gives childless nodes above the target depth their children.
struct Refiner {
  int target;
  void Visit(TreeOctNode* node, TreeOctNode*) {
    // Only childless nodes shallower than target are split, so existing subtrees stay as they are
    // and no cell is created below target.
    if (!node->children && node->getDepth() < target) node->initChildren();
  }
};

// Centre and half extent of a cell's box of `width` cell lengths, in the unit cube.
double center(const CellRecord& r, int a) { return (r.offset[a] + 0.5) / (1 << r.depth); }
// A box of width 3 at depth 1 has half extent 0.5 * 3 / 2 = 0.75. A cell at depth 1 with offset 0
// is centred at 0.25.
double radius(const CellRecord& r, int width) { return 0.5 * width / (1 << r.depth); }

// Every axis needs a strict overlap. Depth-1 cells at offsets 0 and 1 with width 1 have centres
// 0.5 apart and radii summing to 0.5, so they do not meet.
bool boxesMeet(const CellRecord& a, int widthA, const CellRecord& b, int widthB) {
  for (int axis = 0; axis < 3; ++axis)
    if (!(std::fabs(center(a, axis) - center(b, axis)) < radius(a, widthA) + radius(b, widthB)))
      return false;
  return true;
}

bool boxHolds(const CellRecord& r, int width, const int point[3], int gridDepth) {
  // The point's grid coordinate is scaled by 2^-gridDepth, e.g. 8 on a depth-4 grid is 0.5. A
  // point exactly on the box edge is outside.
  for (int axis = 0; axis < 3; ++axis)
    if (!(std::fabs(std::ldexp(point[axis], -gridDepth) - center(r, axis)) < radius(r, width)))
      return false;
  return true;
}

// Records of the subtree of tree.preorder[top] in pre-order.
std::vector<CellRecord> subtree(const RandomOctree& tree, std::size_t top) {
  std::vector<CellRecord> records = {tree.preorder[top]};
  // In pre-order, a subtree is the run of records after top that are deeper than top; the first
  // record at the same depth or shallower ends it.
  for (std::size_t i = top + 1;
       i < tree.preorder.size() && tree.preorder[i].depth > tree.preorder[top].depth; ++i)
    records.push_back(tree.preorder[i]);
  return records;
}

std::vector<CellRecord> childrenOf(const RandomOctree& tree, const CellRecord& r) {
  std::vector<CellRecord> records;
  for (int c = 0; c < 8; ++c) {
    // Child index c holds x in bit 0, y in bit 1 and z in bit 2. A missing child is skipped.
    const TreeOctNode* child =
        tree.at(r.depth + 1, 2 * r.offset[0] + (c & 1), 2 * r.offset[1] + ((c >> 1) & 1),
                2 * r.offset[2] + ((c >> 2) & 1));
    if (child) records.push_back(tree.record(child));
  }
  return records;
}

// All overlapping children of a node before any grandchild, down to the limit.
void levelByLevel(const RandomOctree& tree, const CellRecord& r, int limit, const CellRecord& fixed,
                  int fixedWidth, int width, Nodes& out) {
  // Children are collected only while the parent is above limit, so the deepest nodes listed lie
  // at depth limit.
  if (r.depth >= limit) return;
  std::vector<CellRecord> meeting;
  for (const CellRecord& child : childrenOf(tree, r))
    if (boxesMeet(child, width, fixed, fixedWidth)) meeting.push_back(child);
  // All meeting children are listed before recursing into any of them, which gives the
  // children-before-grandchildren order.
  for (const CellRecord& child : meeting) out.push_back(child.node);
  for (const CellRecord& child : meeting)
    levelByLevel(tree, child, limit, fixed, fixedWidth, width, out);
}

}  // namespace

TEST(Traversals, TheTenVisitExample) {
  TreeOctNode root;
  root.initChildren();
  root.children[0].initChildren();
  TreeOctNode* node1 = &root.children[0].children[0];
  for (int processCurrent : {1, 0}) {
    PairRecorder recorder;
    recorder.expectedOther = node1;
    // node1 at depth 2 with width 3 has half extent 0.375 around 0.125. The siblings of
    // root.children[0] sit 0.625 away on some axis, against a radius sum of 0.625, so they are
    // excluded. That leaves the root, child 0 and its eight children: ten visits.
    TreeOctNode::visitAdjacentNodes(2, node1, 3, &root, 1, &recorder, processCurrent);
    Nodes expected;
    if (processCurrent) expected.push_back(&root);
    expected.push_back(&root.children[0]);
    for (int c = 0; c < 8; ++c) expected.push_back(&root.children[0].children[c]);
    EXPECT_EQ(recorder.visits, expected);
  }
}

TEST(Traversals, BoxesThatOnlyTouchAreNotAdjacent) {
  TreeOctNode root;
  root.initChildren();
  root.children[1].initChildren();
  PairRecorder recorder;
  recorder.expectedOther = &root.children[0];
  // The two depth-1 siblings share only the face x = 0.5, so none of the four node-pair walks
  // below records anything.
  TreeOctNode::visitAdjacentNodes(3, &root.children[0], 1, &root.children[1], 1, &recorder, 1);
  GatedRecorder gated;
  TreeOctNode::visitAdjacentNodesGated(3, &root.children[0], 1, &root.children[1], 1, &gated, 1);
  EXPECT_TRUE(gated.visits.empty());
  TreeOctNode::visitAdjacentNodesToDepth(3, &root.children[0], 1, &root.children[1], 1, 3,
                                         &recorder, 1);
  TreeOctNode::visitAdjacentNodesAtDepth(3, &root.children[0], 1, &root.children[1], 1, 2,
                                         &recorder, 1);
  EXPECT_TRUE(recorder.visits.empty());
  // A point on the boundary of a box is outside it.
  PointRecorder points;
  const int onFace[3] = {8, 4, 4};  // grid of depth 4: x = 0.5
  TreeOctNode::visitPointAdjacentNodes(3, onFace, &root.children[0], 1, &points, 1);
  EXPECT_TRUE(points.visits.empty());
  // With width 2, children[1] spans x from 0.25 to 1.25, so the point at x = 0.5 lies strictly
  // inside.
  TreeOctNode::visitPointAdjacentNodes(3, onFace, &root.children[1], 2, &points, 1);
  EXPECT_FALSE(points.visits.empty());
}

TEST(Traversals, DepthBoundedWalksAtTheirLimits) {
  TreeOctNode root;
  root.initChildren();
  root.children[0].initChildren();
  TreeOctNode* deep = &root.children[0].children[0];
  PairRecorder recorder;
  recorder.expectedOther = &root;
  // A starting node deeper than the limit yields nothing, even when processed.
  TreeOctNode::visitAdjacentNodesToDepth(3, &root, 1, deep, 1, 1, &recorder, 1);
  TreeOctNode::visitAdjacentNodesAtDepth(3, &root, 1, deep, 1, 1, &recorder, 1);
  EXPECT_TRUE(recorder.visits.empty());
  // A starting node at the limit is visited and nothing below it.
  TreeOctNode::visitAdjacentNodesToDepth(3, &root, 1, &root.children[0], 1, 1, &recorder, 1);
  TreeOctNode::visitAdjacentNodesAtDepth(3, &root, 1, &root.children[0], 1, 1, &recorder, 1);
  // Each of the two calls visits the starting node once.
  EXPECT_EQ(recorder.visits, (Nodes{&root.children[0], &root.children[0]}));
  // Above the depth, the starting node is never visited itself.
  recorder.visits.clear();
  // Only children[0] has children, so depth 2 holds exactly eight nodes, and the root box of width
  // 1 meets all of them.
  TreeOctNode::visitAdjacentNodesAtDepth(3, &root, 1, &root, 1, 2, &recorder, 1);
  EXPECT_EQ(recorder.visits.size(), 8u);
  for (const TreeOctNode* n : recorder.visits) EXPECT_EQ(n->getDepth(), 2);

  // The gate of the starting node does not stop the walk below it.
  struct Closed {
    Nodes visits;
    int Visit(TreeOctNode* node, TreeOctNode*) {
      visits.push_back(node);
      return 0;
    }
  } closed;
  TreeOctNode::visitAdjacentNodesGated(3, &root, 1, &root, 1, &closed, 1);
  // The root's own gate is ignored; its eight children are visited, but each returns 0, so nothing
  // below them is reached.
  EXPECT_EQ(closed.visits.size(), 9u);  // the root and its children, no grandchild
}

TEST(Traversals, NodePairWalksMatchExhaustiveBoxTests) {
  for (unsigned seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE(seed);
    RandomOctree tree(seed, 40, 4);
    std::mt19937 random(seed);
    auto pick = [&](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    for (int trial = 0; trial < 60; ++trial) {
      const CellRecord fixed = tree.preorder[pick(tree.preorder.size())];
      // Mostly shallow starting nodes, so that the walks go deep.
      std::size_t top = pick(tree.preorder.size());
      // On odd trials, the start is one of the first nine pre-order records, so the walk covers
      // deep subtrees.
      if (trial % 2) top = pick(9);
      const CellRecord start = tree.preorder[top];
      const int fixedWidth = 1 + int(pick(4)), width = 1 + int(pick(4));
      const int processCurrent = int(pick(2));
      const int maxDepth = 4 + int(pick(2));
      const std::vector<CellRecord> below = subtree(tree, top);
      SCOPED_TRACE(testing::Message() << "trial " << trial);

      Nodes plain, gated, atDepth;
      const int target = 1 + int(pick(4));
      for (const CellRecord& r : below) {
        if (!boxesMeet(r, width, fixed, fixedWidth)) continue;
        const bool isStart = r.node == start.node;
        // Without processCurrent, the start is left out of every expected list, but its
        // descendants are kept.
        if (isStart && !processCurrent) continue;
        plain.push_back(r.node);
        if (r.depth == target) atDepth.push_back(r.node);
        bool open = true;
        // A gated node is expected only if every ancestor strictly between it and the start had an
        // open gate; the start's own gate is not consulted.
        for (const TreeOctNode* a = r.node->parent; !isStart && a != start.node; a = a->parent)
          open = open && gate(a);
        if (open) gated.push_back(r.node);
      }
      if (start.depth > target) atDepth.clear();

      PairRecorder recorder;
      recorder.expectedOther = fixed.node;
      TreeOctNode::visitAdjacentNodes(maxDepth, fixed.node, fixedWidth, start.node, width,
                                      &recorder, processCurrent);
      EXPECT_EQ(recorder.visits, plain);

      GatedRecorder gatedRecorder;
      TreeOctNode::visitAdjacentNodesGated(maxDepth, fixed.node, fixedWidth, start.node, width,
                                           &gatedRecorder, processCurrent);
      EXPECT_EQ(gatedRecorder.visits, gated);

      recorder.visits.clear();
      TreeOctNode::visitAdjacentNodesAtDepth(maxDepth, fixed.node, fixedWidth, start.node, width,
                                             target, &recorder, processCurrent);
      EXPECT_EQ(recorder.visits, atDepth);

      Nodes toDepth;
      // The to-depth walk yields nothing when the start is deeper than target or its box misses
      // the fixed box. Otherwise the start comes first and its descendants follow level by level,
      // unlike the pre-order of the plain walk.
      if (start.depth <= target && boxesMeet(start, width, fixed, fixedWidth)) {
        if (processCurrent) toDepth.push_back(start.node);
        levelByLevel(tree, start, target, fixed, fixedWidth, width, toDepth);
      }
      recorder.visits.clear();
      TreeOctNode::visitAdjacentNodesToDepth(maxDepth, fixed.node, fixedWidth, start.node, width,
                                             target, &recorder, processCurrent);
      EXPECT_EQ(recorder.visits, toDepth);
    }
  }
}

TEST(Traversals, PointWalkMatchesExhaustiveContainment) {
  for (unsigned seed = 5; seed <= 7; ++seed) {
    RandomOctree tree(seed, 40, 4);
    std::mt19937 random(seed);
    const int maxDepth = 4, g = 5;
    for (int trial = 0; trial < 60; ++trial) {
      // Grid points, boundaries of cells included (even coordinates often lie on them).
      int point[3];
      // Coordinates run from 0 to 32 inclusive on a depth-5 grid, so both faces of the unit cube
      // can be hit.
      for (int& p : point) p = std::uniform_int_distribution<int>(0, 1 << g)(random);
      if (trial % 3 == 0)
        for (int& p : point) p &= ~7;
      const std::size_t top = std::uniform_int_distribution<std::size_t>(
          0, trial % 2 ? 8 : tree.preorder.size() - 1)(random);
      const int width = 1 + trial % 3, processCurrent = trial % 4 != 0;
      Nodes expected;
      for (const CellRecord& r : subtree(tree, top))
        if (boxHolds(r, width, point, g) && (processCurrent || r.node != tree.preorder[top].node))
          expected.push_back(r.node);
      PointRecorder recorder;
      TreeOctNode::visitPointAdjacentNodes(maxDepth, point, tree.preorder[top].node, width,
                                           &recorder, processCurrent);
      EXPECT_EQ(recorder.visits, expected) << trial;
    }
  }
}

TEST(Traversals, RefiningWalkStopsAtItsDepthLimit) {
  for (unsigned seed = 8; seed <= 10; ++seed) {
    RandomOctree tree(seed, 12, 4);
    const int limit = 3;
    const CellRecord fixed = tree.preorder[tree.preorder.size() / 2];
    int deeperBefore = 0;
    for (const CellRecord& r : tree.preorder) deeperBefore += r.depth > limit;
    Refiner refiner{limit};
    // The walk starts at the root with width 1, and the fixed node uses width 2.
    TreeOctNode::visitAdjacentNodesToDepth(4, fixed.node, 2, &tree.root, 1, limit, &refiner, 1);
    // The pre-order records were taken before refinement, so they must be rebuilt before new cells
    // can be counted or looked up.
    tree.rescan();
    int deeperAfter = 0;
    for (const CellRecord& r : tree.preorder) deeperAfter += r.depth > limit;
    // Refinement stops at the limit, so the number of cells deeper than the limit does not change.
    EXPECT_EQ(deeperAfter, deeperBefore);
    // Every cell of every depth up to the limit whose box meets the fixed one exists now.
    for (int d = 0; d <= limit; ++d)
      for (int x = 0; x < (1 << d); ++x)
        for (int y = 0; y < (1 << d); ++y)
          for (int z = 0; z < (1 << d); ++z) {
            const CellRecord cell{nullptr, d, {x, y, z}};
            if (boxesMeet(cell, 1, fixed, 2)) {
              EXPECT_NE(tree.at(d, x, y, z), nullptr) << d << " " << x << y << z;
            }
          }
  }
}

TEST(Traversals, DescendantAndFaceWalksVisitChildrenBeforeGrandchildren) {
  for (unsigned seed = 12; seed <= 14; ++seed) {
    RandomOctree tree(seed, 40, 4);
    // This node is only passed through as the second visit argument and checked by the recorder.
    TreeOctNode* other = &tree.root.children[0];
    for (std::size_t top : {std::size_t(0), std::size_t(1)}) {
      const CellRecord start = tree.preorder[top];
      // All descendants: every child of a node before anything below it.
      Nodes expected = {start.node};
      std::function<void(const CellRecord&)> all = [&](const CellRecord& r) {
        const std::vector<CellRecord> kids = childrenOf(tree, r);
        for (const CellRecord& k : kids) expected.push_back(k.node);
        for (const CellRecord& k : kids) all(k);
      };
      all(start);
      PairRecorder recorder;
      recorder.expectedOther = other;
      // The expected order is the start, then all children of each node before anything below
      // them.
      start.node->visitAllDescendants(other, &recorder, 1);
      EXPECT_EQ(recorder.visits, expected);

      for (int face = 0; face < 6; ++face) {
        // e.g. face 3 gives axis 1 and side 1, the high-y face.
        const int axis = face >> 1, side = face & 1;
        // Descendants whose cell lies on the face plane, the children on a
        // face in ascending corner order.
        auto onFace = [&](const CellRecord& r) {
          const int s = r.depth - start.depth;
          // A descendant s levels deeper lies on the high face when its last cell ends where the
          // start ends, e.g. start offset 0 at depth 1 with s = 2 needs offset + 1 == 4, i.e.
          // offset 3.
          return side ? r.offset[axis] + 1 == (start.offset[axis] + 1) << s
                      : r.offset[axis] == start.offset[axis] << s;
        };
        Nodes faceExpected;
        std::function<void(const CellRecord&)> walk = [&](const CellRecord& r) {
          std::vector<CellRecord> kids;
          for (const CellRecord& k : childrenOf(tree, r))
            if (onFace(k)) kids.push_back(k);
          for (const CellRecord& k : kids) faceExpected.push_back(k.node);
          for (const CellRecord& k : kids) walk(k);
        };
        walk(start);
        int touching = 0;
        for (const CellRecord& r : subtree(tree, top))
          touching += r.depth > start.depth && onFace(r);
        // The walk descends only through on-face cells, so this count shows that it reaches every
        // on-face descendant of the subtree.
        EXPECT_EQ(int(faceExpected.size()), touching);
        recorder.visits.clear();
        // The start itself is not part of the face walk's expected visits.
        start.node->visitFaceChildren(other, &recorder, face, 0);
        EXPECT_EQ(recorder.visits, faceExpected) << face;
      }
    }
  }
  TreeOctNode leaf;
  PairRecorder recorder;
  // A node without children gives no visits, even with a null other node.
  leaf.visitFaceChildren(nullptr, &recorder, 3, 0);
  leaf.visitAllDescendants(nullptr, &recorder, 0);
  EXPECT_TRUE(recorder.visits.empty());
}

TEST(Traversals, ScaledOverlapMatchesCellGeometry) {
  const int origin[3] = {0, 0, 0};
  struct Case {
    int position;
    float radius2;
    int expected;
  };
  for (const Case& c : {Case{0, 0.5f, 1}, Case{1, 0.5f, 1}, Case{2, 0.5f, 0}, Case{2, 1.0f, 1},
                        Case{-1, 0.5f, 0}}) {
    const int cell[3] = {1, c.position, 0};
    // Radii count cell lengths, so the origin's 0.5 is the unit cube itself. For position 2, the y
    // centres differ by 0.75 against a sum of 0.5 + 0.25, which only touches and gives 0. A radius
    // of 1.0 makes the sum 1.0, which meets.
    EXPECT_EQ(TreeOctNode::overlapsScaled(0, origin, 0.5f, 1, cell, c.radius2), c.expected)
        << c.position << " " << c.radius2;
  }
  // Random cells of two depths (either order) against their boxes in the unit cube.
  std::mt19937 random(3);
  const float radii[] = {0.5f, 1.0f, 1.5f, 2.0f, 0.75f};
  for (int trial = 0; trial < 4000; ++trial) {
    CellRecord a{nullptr, std::uniform_int_distribution<int>(0, 4)(random), {}};
    CellRecord b{nullptr, std::uniform_int_distribution<int>(0, 4)(random), {}};
    for (int axis = 0; axis < 3; ++axis) {
      a.offset[axis] = std::uniform_int_distribution<int>(0, (1 << a.depth) - 1)(random);
      b.offset[axis] = std::uniform_int_distribution<int>(0, (1 << b.depth) - 1)(random);
    }
    // Across the trials, the two indices cycle through all 25 pairs of radii.
    const float ra = radii[trial % 5], rb = radii[(trial / 5) % 5];
    bool meet = true;
    for (int axis = 0; axis < 3; ++axis)
      meet = meet && std::fabs(center(a, axis) - center(b, axis)) <
                         ra / (1 << a.depth) + rb / (1 << b.depth);
    ASSERT_EQ(TreeOctNode::overlapsScaled(a.depth, a.offset, ra, b.depth, b.offset, rb), meet)
        << a.depth << " " << b.depth << " " << ra << " " << rb;
  }
}
