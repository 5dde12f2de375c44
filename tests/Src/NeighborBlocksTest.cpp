#include <gtest/gtest.h>

#include <array>
#include <random>
#include <set>

#include "NeighborBlocks.h"
#include "RandomOctree.h"

namespace {

bool inside(int depth, const int cell[3]) {
  for (int a = 0; a < 3; ++a)
    if (cell[a] < 0 || cell[a] >= (1 << depth)) return false;
  return true;
}

// Deepest existing node among the cell at `depth` and its ancestors down
// to depth `shallowest`; null when none of them exists.
const TreeOctNode* deepestCovering(const RandomOctree& tree, int depth, const int cell[3],
                                   int shallowest) {
  for (int d = depth; d >= shallowest; --d) {
    const int s = depth - d;
    if (const TreeOctNode* n = tree.at(d, cell[0] >> s, cell[1] >> s, cell[2] >> s)) return n;
  }
  return nullptr;
}

// Face neighbour: the same-depth cell across the face, else the deepest
// coarser leaf covering it; null outside the unit cube.
const TreeOctNode* expectedFaceNeighbor(const RandomOctree& tree, const CellRecord& r, int face) {
  int cell[3] = {r.offset[0], r.offset[1], r.offset[2]};
  cell[face >> 1] += (face & 1) ? 1 : -1;
  if (!inside(r.depth, cell)) return nullptr;
  return deepestCovering(tree, r.depth, cell, 0);
}

// Edge neighbour. Climb while both steps leave the ancestor's parent cell
// (J levels). At that level the cell T_J (the target's ancestor) either is
// a sibling or lies across one face of the parent: when it does not exist
// the answer is null (a coarser face neighbour does not count); otherwise
// the answer is the deepest existing cell among T_J .. T_0.
const TreeOctNode* expectedEdgeNeighbor(const RandomOctree& tree, const CellRecord& r, int edge) {
  const int axis = edge >> 2;
  const int first = axis == 0 ? 1 : 0, second = axis == 2 ? 1 : 2;
  int cell[3] = {r.offset[0], r.offset[1], r.offset[2]};
  cell[first] += (edge & 1) ? 1 : -1;
  cell[second] += ((edge >> 1) & 1) ? 1 : -1;
  if (!inside(r.depth, cell)) return nullptr;
  int levels = 0;
  while (((r.offset[first] >> (levels + 1)) != (cell[first] >> (levels + 1))) &&
         ((r.offset[second] >> (levels + 1)) != (cell[second] >> (levels + 1))))
    ++levels;
  const int d = r.depth - levels;
  if (!tree.at(d, cell[0] >> levels, cell[1] >> levels, cell[2] >> levels)) return nullptr;
  return deepestCovering(tree, r.depth, cell, d);
}

// The creating cache must leave every cell of the 3x3x3 neighbourhood of
// the node and of each of its ancestors in place, and create nothing else.
std::set<std::array<int, 4>> requiredCells(const CellRecord& r) {
  std::set<std::array<int, 4>> cells;
  for (int d = r.depth; d >= 0; --d) {
    const int s = r.depth - d;
    for (int x = -1; x <= 1; ++x)
      for (int y = -1; y <= 1; ++y)
        for (int z = -1; z <= 1; ++z) {
          const int cell[3] = {(r.offset[0] >> s) + x, (r.offset[1] >> s) + y,
                               (r.offset[2] >> s) + z};
          if (inside(d, cell)) cells.insert({d, cell[0], cell[1], cell[2]});
        }
  }
  return cells;
}

}  // namespace

TEST(NeighborBlocks, ReadOnlyCubesHoldExactlyTheExistingSameDepthCells) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    RandomOctree tree(seed, 40, 5);
    for (const CellRecord& r : tree.preorder) {
      ConstNeighborCache cache;
      cache.allocateLevels(5);
      const ConstNeighborCube& cube = cache.collectNeighbors(r.node);
      for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 3; ++y)
          for (int z = 0; z < 3; ++z)
            ASSERT_EQ(cube.neighbors[x][y][z], tree.at(r.depth, r.offset[0] + x - 1,
                                                       r.offset[1] + y - 1, r.offset[2] + z - 1))
                << r.depth << " " << x << y << z;
      // The cubes of the ancestors were filled on the way.
      if (r.node->parent) {
        EXPECT_EQ(cache.cubes[r.depth - 1].neighbors[1][1][1], r.node->parent);
      }
    }
  }
}

TEST(NeighborBlocks, CreatingCubesRefineOnlyTheNeighbourhoodsOfThePath) {
  for (unsigned seed = 21; seed <= 24; ++seed) {
    SCOPED_TRACE(seed);
    RandomOctree tree(seed, 25, 4);
    std::mt19937 random(seed);
    for (int trial = 0; trial < 12; ++trial) {
      const CellRecord r = tree.preorder[std::uniform_int_distribution<int>(
          0, int(tree.preorder.size()) - 1)(random)];
      // Cells that must gain children: parents of required cells that are leaves now.
      const std::set<std::array<int, 4>> required = requiredCells(r);
      std::set<std::array<int, 4>> parentsToRefine;
      for (const auto& c : required) {
        if (c[0] == 0 || tree.at(c[0], c[1], c[2], c[3])) continue;
        parentsToRefine.insert({c[0] - 1, c[1] >> 1, c[2] >> 1, c[3] >> 1});
      }
      const int before = tree.root.nodeCount();

      NeighborCache cache;
      cache.allocateLevels(4);
      NeighborCube& cube = cache.collectNeighborsCreating(r.node);
      tree.rescan();
      EXPECT_EQ(tree.root.nodeCount(), before + 8 * int(parentsToRefine.size()));
      for (const auto& c : required) ASSERT_NE(tree.at(c[0], c[1], c[2], c[3]), nullptr);
      for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 3; ++y)
          for (int z = 0; z < 3; ++z) {
            const int cell[3] = {r.offset[0] + x - 1, r.offset[1] + y - 1, r.offset[2] + z - 1};
            EXPECT_EQ(cube.neighbors[x][y][z], inside(r.depth, cell)
                                                   ? tree.at(r.depth, cell[0], cell[1], cell[2])
                                                   : nullptr);
          }
    }
  }
}

TEST(NeighborBlocks, SmallTreeCases) {
  TreeOctNode root;
  ConstNeighborCache constCache;
  constCache.allocateLevels(3);
  NeighborCache cache;
  cache.allocateLevels(3);
  auto countSet = [](const auto& cube) {
    int set = 0;
    for (int x = 0; x < 3; ++x)
      for (int y = 0; y < 3; ++y)
        for (int z = 0; z < 3; ++z) set += cube.neighbors[x][y][z] != nullptr;
    return set;
  };
  EXPECT_EQ(countSet(constCache.collectNeighbors(&root)), 1);
  EXPECT_EQ(cache.collectNeighborsCreating(&root).neighbors[1][1][1], &root);

  root.initChildren();
  TreeOctNode* child0 = &root.children[0];
  const ConstNeighborCube& siblings = constCache.collectNeighbors(child0);
  EXPECT_EQ(countSet(siblings), 8);
  EXPECT_EQ(siblings.neighbors[2][2][2], &root.children[7]);
  EXPECT_EQ(countSet(cache.collectNeighborsCreating(child0)), 8);
  EXPECT_EQ(root.nodeCount(), 9);

  child0->initChildren();
  TreeOctNode* node = &child0->children[7];
  EXPECT_EQ(countSet(constCache.collectNeighbors(node)), 8);
  EXPECT_EQ(countSet(cache.collectNeighborsCreating(node)), 27);
  for (int c = 1; c < 8; ++c) EXPECT_NE(root.children[c].children, nullptr) << c;

  // Asking again for the same node returns the cached cube, even though the
  // tree has changed since (the read-only cube is knowingly stale).
  const ConstNeighborCube& stale = constCache.collectNeighbors(node);
  EXPECT_EQ(countSet(stale), 8);
  constCache.collectNeighbors(&child0->children[0]);
  EXPECT_EQ(countSet(constCache.collectNeighbors(node)), 27);
  const int nodes = root.nodeCount();
  EXPECT_EQ(countSet(cache.collectNeighborsCreating(node)), 27);
  EXPECT_EQ(root.nodeCount(), nodes);

  cache.allocateLevels(-1);
  EXPECT_EQ(cache.cubes, nullptr);
  EXPECT_EQ(cache.levels(), 0);
}

TEST(NeighborBlocks, FaceAndEdgeNeighboursOfRandomTrees) {
  for (unsigned seed = 31; seed <= 35; ++seed) {
    SCOPED_TRACE(seed);
    RandomOctree tree(seed, 45, 5);
    for (const CellRecord& r : tree.preorder) {
      const TreeOctNode* node = r.node;
      for (int face = 0; face < 6; ++face)
        ASSERT_EQ(node->neighborAcrossFace(face), expectedFaceNeighbor(tree, r, face))
            << r.depth << " " << r.offset[0] << " " << r.offset[1] << " " << r.offset[2] << " face "
            << face;
      for (int edge = 0; edge < 12; ++edge)
        ASSERT_EQ(node->neighborAcrossEdge(edge), expectedEdgeNeighbor(tree, r, edge))
            << r.depth << " " << r.offset[0] << " " << r.offset[1] << " " << r.offset[2] << " edge "
            << edge;
    }
  }
}

TEST(NeighborBlocks, NeighboursInASmallTree) {
  TreeOctNode root;
  for (int face = 0; face < 6; ++face) EXPECT_EQ(root.neighborAcrossFace(face), nullptr);
  root.initChildren();
  const TreeOctNode* child0 = &root.children[0];
  EXPECT_EQ(child0->neighborAcrossFace(1), &root.children[1]);
  EXPECT_EQ(child0->neighborAcrossFace(0), nullptr);
  EXPECT_EQ(child0->neighborAcrossEdge(3), &root.children[6]);
  EXPECT_EQ(child0->neighborAcrossEdge(0), nullptr);

  // Depth-2 node 1 of child 0: across its upper x face lies the leaf child 1.
  root.children[0].initChildren();
  TreeOctNode* node = &root.children[0].children[1];
  EXPECT_EQ(static_cast<const TreeOctNode*>(node)->neighborAcrossFace(1), &root.children[1]);
  EXPECT_EQ(node->neighborAcrossFace(1, 0), &root.children[1]);
  EXPECT_EQ(root.children[1].children, nullptr);
  // Across edge 7 (along y, upper x, upper z) only the x step leaves the
  // parent, whose face neighbour there is the leaf child 1: null.
  EXPECT_EQ(static_cast<const TreeOctNode*>(node)->neighborAcrossEdge(7), nullptr);
  // Across edge 11 (along z, upper x, upper y) both steps of node 3 leave
  // the parent: its edge neighbour, the leaf child 3.
  const TreeOctNode* corner = &root.children[0].children[3];
  EXPECT_EQ(corner->neighborAcrossEdge(11), &root.children[3]);

  TreeOctNode* created = node->neighborAcrossFace(1, 1);
  ASSERT_NE(root.children[1].children, nullptr);
  EXPECT_EQ(created, &root.children[1].children[0]);
  EXPECT_EQ(root.nodeCount(), 25);
}

TEST(NeighborBlocks, ForcedFaceNeighboursHaveTheNodesDepth) {
  for (unsigned seed = 41; seed <= 43; ++seed) {
    RandomOctree tree(seed, 30, 5);
    std::mt19937 random(seed);
    for (int trial = 0; trial < 20; ++trial) {
      const CellRecord r = tree.preorder[std::uniform_int_distribution<int>(
          0, int(tree.preorder.size()) - 1)(random)];
      const int face = trial % 6;
      int cell[3] = {r.offset[0], r.offset[1], r.offset[2]};
      cell[face >> 1] += (face & 1) ? 1 : -1;
      // Every missing level between the covering leaf and the node's depth gains one block.
      const TreeOctNode* covering = expectedFaceNeighbor(tree, r, face);
      const int missing = covering ? r.depth - covering->getDepth() : 0;
      const int before = tree.root.nodeCount();
      TreeOctNode* result = r.node->neighborAcrossFace(face, 1);
      tree.rescan();
      EXPECT_EQ(tree.root.nodeCount(), before + 8 * missing);
      EXPECT_EQ(result,
                inside(r.depth, cell) ? tree.at(r.depth, cell[0], cell[1], cell[2]) : nullptr);
      if (inside(r.depth, cell)) {
        EXPECT_NE(result, nullptr);
      }
    }
  }
}
