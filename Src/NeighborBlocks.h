// Same-depth neighbourhoods of octree nodes: the 3x3x3 neighbour cubes and
// the per-depth caches that fill them along one root-to-node path.
//
// A cube is indexed [x][y][z]; 0, 1, 2 on an axis mean one cell lower, the
// same cell, one cell higher, all at the node's depth; [1][1][1] is the
// node. A null entry: no node of that depth there.
#pragma once

#include <cassert>
#include <memory>
#include <type_traits>

#include "OctNode.h"

template <class Node>
class BasicNeighborCube {
 public:
  Node* neighbors[3][3][3];
  BasicNeighborCube() { clear(); }
  void clear() {
    for (int x = 0; x < 3; ++x)
      for (int y = 0; y < 3; ++y)
        for (int z = 0; z < 3; ++z) neighbors[x][y][z] = nullptr;
  }
};

template <class Node>
void clearNeighborCube(BasicNeighborCube<Node>& cube) {
  cube.clear();
}

namespace NeighborBlockDetail {

// Fills a cube of a node of child index c from its parent's cube: first
// the node's siblings, then the children of the parent's seven neighbours
// on the node's side (faces x, y, z, edges xy, xz, yz, then the corner).
// `open` tells whether a neighbour's children can be used; the creating
// cache gives childless neighbours their children there.
template <class Node, class Open>
void fillFromParent(BasicNeighborCube<Node>& cube, const BasicNeighborCube<Node>& parentCube,
                    Node* node, Open open) {
  const int c = node->childIndex();
  const int bit[3] = {c & 1, (c >> 1) & 1, (c >> 2) & 1};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k)
        cube.neighbors[1 - bit[0] + i][1 - bit[1] + j][1 - bit[2] + k] =
            &node->parent->children[i | (j << 1) | (k << 2)];

  static const int steps[7][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0},
                                  {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
  for (const auto& step : steps) {
    // Along a stepping axis the neighbour lies on the node's side (2 * bit);
    // along the others it is the parent's own place.
    Node* m = parentCube.neighbors[step[0] ? 2 * bit[0] : 1][step[1] ? 2 * bit[1] : 1]
                                  [step[2] ? 2 * bit[2] : 1];
    if (!m || !open(m)) continue;
    for (int i = 0; i < (step[0] ? 1 : 2); ++i)
      for (int j = 0; j < (step[1] ? 1 : 2); ++j)
        for (int k = 0; k < (step[2] ? 1 : 2); ++k) {
          // Along a stepping axis: the child facing the node, at the cube's
          // outer place; along the others: both children, beside the siblings.
          const int child[3] = {step[0] ? 1 - bit[0] : i, step[1] ? 1 - bit[1] : j,
                                step[2] ? 1 - bit[2] : k};
          const int place[3] = {step[0] ? 2 * bit[0] : 1 - bit[0] + i,
                                step[1] ? 2 * bit[1] : 1 - bit[1] + j,
                                step[2] ? 2 * bit[2] : 1 - bit[2] + k};
          cube.neighbors[place[0]][place[1]][place[2]] =
              &m->children[child[0] | (child[1] << 1) | (child[2] << 2)];
        }
  }
}

}  // namespace NeighborBlockDetail

// Cubes of one root-to-node path, one per depth 0..maxDepth, over nodes of
// type Node (creating) or const Node (read-only). The creating cache gives
// the neighbours it passes their children, so every place inside the root's
// cube holds a node afterwards; the read-only cache leaves a place null
// below a node without children. A cube is recomputed only when a different
// node of its depth is asked for, so it does not notice later changes to
// the tree while the same node is asked for again.
template <class Node>
class BasicNeighborCache {
 public:
  using Cube = BasicNeighborCube<Node>;

  std::unique_ptr<Cube[]> cubes;

  // Discards every cached cube; maxDepth + 1 cleared cubes, none for a
  // negative maxDepth.
  void allocateLevels(const int& maxDepth) {
    cubes.reset();
    levelCount = 0;
    if (maxDepth < 0) return;
    cubes.reset(new Cube[maxDepth + 1]);
    levelCount = maxDepth + 1;
  }
  int levels() const { return levelCount; }

  // The creating form; the node's depth must be at most the allocated maxDepth.
  template <class N = Node, class = std::enable_if_t<!std::is_const<N>::value>>
  Cube& collectNeighborsCreating(Node* node) {
    return collect(node, [](Node* m) {
      if (!m->children) m->initChildren();
      return true;
    });
  }

  // The read-only form.
  template <class N = Node, class = std::enable_if_t<std::is_const<N>::value>>
  const Cube& collectNeighbors(Node* node) {
    return collect(node, [](Node* m) { return m->children != nullptr; });
  }

 private:
  template <class Open>
  Cube& collect(Node* node, Open open) {
    const int d = node->depth;
    assert(d < levelCount);
    Cube& cube = cubes[d];
    if (cube.neighbors[1][1][1] == node) return cube;
    cube.clear();
    if (!node->parent) {
      cube.neighbors[1][1][1] = node;
      return cube;
    }
    const Cube& parentCube = collect(node->parent, open);
    NeighborBlockDetail::fillFromParent(cube, parentCube, node, open);
    return cube;
  }

  int levelCount = 0;
};

using NeighborCube = BasicNeighborCube<OctNode<TreeNodeData, float>>;
using ConstNeighborCube = BasicNeighborCube<const OctNode<TreeNodeData, float>>;
using NeighborCache = BasicNeighborCache<OctNode<TreeNodeData, float>>;
using ConstNeighborCache = BasicNeighborCache<const OctNode<TreeNodeData, float>>;
