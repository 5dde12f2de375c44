// Node of the reconstructor's adaptive octree over the unit cube.
//
// A node's cell at depth d is, per axis, [offset / 2^d, (offset + 1) / 2^d];
// it stores the flat dyadic index 2^d - 1 + offset per axis in 16 bits, so
// the tree is at most maxTreeDepth levels deep. Child c = x | y<<1 | z<<2,
// a set bit meaning the upper half of the parent's cell along that axis;
// the eight children lie in one block in index order.
//
// The adjacency traversals live in Traversals.h, included at the end of
// this header; the neighbour caches in NeighborBlocks.h.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "BlockAllocator.h"
#include "CubeTopology.h"
#include "Geometry.h"
#include "TreeNodeData.h"

template <class NodeData, class Real>
class OctNode {
 public:
  // Deepest depth a node can have: the flat indices of depth 15 do not fit 16 bits.
  static constexpr int maxTreeDepth = 14;

  // 1 while child blocks come from nodeAllocator; nodes then never release them.
  static int blockAllocationOn;
  static BlockAllocator<OctNode> nodeAllocator;

  OctNode* parent = nullptr;
  OctNode* children = nullptr;
  std::int16_t depth = 0;
  std::int16_t dyadicIndex[3] = {0, 0, 0};
  NodeData data{};

  OctNode() = default;
  OctNode(const OctNode&) = delete;
  OctNode& operator=(const OctNode&) = delete;
  ~OctNode() {
    if (!blockAllocationOn) delete[] children;
    children = nullptr;
    parent = nullptr;
  }

  // blockSize > 0 switches block allocation on with blocks of that many
  // nodes (releasing the allocator's blocks); otherwise switches it off.
  static void useBlockAllocation(int blockSize) {
    if (blockSize > 0) {
      blockAllocationOn = 1;
      nodeAllocator.setBlockSize(blockSize);
    } else {
      blockAllocationOn = 0;
    }
  }

  // Gives the node eight fresh children with freshly built payloads. Without
  // block allocation an old block of children is destroyed first; with it,
  // an old block is left in the allocator. Ends the process when the node
  // is at maxTreeDepth or no block can be had. Returns 1.
  int initChildren();

  int getDepth() const { return depth; }
  // Position of the node in its parent's block (0 for the root).
  int childIndex() const { return parent ? static_cast<int>(this - parent->children) : 0; }

  void decodePosition(int& depthOut, int offset[3]) const {
    depthOut = depth;
    for (int a = 0; a < 3; ++a) offset[a] = (int(dyadicIndex[a]) + 1) & ~(1 << depthOut);
  }
  static void encodePosition(int depthIn, const int offset[3], std::int16_t& depthOut,
                             std::int16_t index[3]) {
    depthOut = static_cast<std::int16_t>(depthIn);
    for (int a = 0; a < 3; ++a)
      index[a] = static_cast<std::int16_t>((1 << depthIn) + offset[a] - 1);
  }

  // Centre and edge length of the node's cell in the unit cube.
  void cellBox(Point3D<Real>& center, Real& width) const {
    int d, offset[3];
    decodePosition(d, offset);
    width = static_cast<Real>(1.0 / (1 << d));
    for (int a = 0; a < 3; ++a) center[a] = static_cast<Real>(offset[a] + 0.5) * width;
  }

  // Child of a cell with that centre that holds the point; a point on a
  // dividing plane (or a NaN coordinate) goes to the lower side.
  static int childIndexOfPoint(const Point3D<Real>& center, const Point3D<Real>& point) {
    int c = 0;
    if (point[0] > center[0]) c |= 1;
    if (point[1] > center[1]) c |= 2;
    if (point[2] > center[2]) c |= 4;
    return c;
  }

  // Centre of the node on the integer grid of depth gridDepth (> depth).
  void gridCenter(int gridDepth, int index[3]) const {
    assert(gridDepth > depth);
    int d, offset[3];
    decodePosition(d, offset);
    for (int a = 0; a < 3; ++a)
      index[a] = DyadicIndex::cornerPosition(gridDepth, d + 1, 2 * offset[a], 1);
  }
  int gridWidth(int gridDepth) const { return 1 << (gridDepth - int(depth)); }

  // Pre-order walk of the subtree of this node (the walk root), children
  // in index order; null starts the walk at the walk root.
  OctNode* nextNodePreorder(OctNode* current);
  const OctNode* nextNodePreorder(const OctNode* current) const;
  // Root of the next branch after current's subtree, or null at the end.
  OctNode* nextSiblingBranch(OctNode* current);
  const OctNode* nextSiblingBranch(const OctNode* current) const;
  // Leaves of the subtree of this node in pre-order.
  OctNode* nextLeafPreorder(OctNode* current);
  const OctNode* nextLeafPreorder(const OctNode* current) const;

  int nodeCount() const;
  int leafCount() const;
  int subtreeDepth() const;

  // qsort comparison of two node pointers: by depth, then within a depth by
  // the first differing sibling ancestors' x, then y, then z index.
  static int compareByDepthThenPosition(const void* first, const void* second);

  // Two boxes whose centres lie (dx, dy, dz) apart and whose radii sum to r
  // overlap (strictly) on all three axes.
  static int boxesOverlap(int dx, int dy, int dz, int r) {
    return (-r < dx && dx < r && -r < dy && dy < r && -r < dz && dz < r) ? 1 : 0;
  }
  // Set of children (bit c for child c) whose boxes overlap another box:
  // the offsets are the parent's centre minus the other centre, radiusSum
  // the child's radius plus the other's, childShift the distance of a
  // child's centre from the parent's along an axis.
  static int overlappingChildMask(int dx, int dy, int dz, int radiusSum, int childShift);

  // Neighbour across a face (axis<<1 | side): the node of the same depth,
  // else the deepest coarser leaf covering that cell; null outside the
  // root's cube. The creating form with forceChildren refines coarser
  // leaves until the same-depth neighbour exists.
  const OctNode* neighborAcrossFace(const int& face) const;
  OctNode* neighborAcrossFace(const int& face, const int& forceChildren);
  // Neighbour diagonally across an edge (axis<<2 | j<<1 | i): a sibling, or
  // the child of the parent's face neighbour (null when that is a leaf),
  // or the child of the parent's edge neighbour (that neighbour itself
  // when it is a leaf); null outside the root's cube.
  const OctNode* neighborAcrossEdge(const int& edge) const;

  // Adjacency traversals (Traversals.h). Widths count node edge lengths,
  // positions are integers on the grid of depth maxDepth + 1.
  template <class F>
  static void visitAdjacentNodes(const int& maxDepth, OctNode* node1, const int& width1,
                                 OctNode* node2, const int& width2, F* functor,
                                 const int& processCurrent);
  template <class F>
  static void visitAdjacentNodes(const int& dx, const int& dy, const int& dz, OctNode* node1,
                                 const int& radius1, OctNode* node2, const int& radius2,
                                 const int& w2, F* functor, const int& processCurrent);
  template <class F>
  static void visitAdjacentNodesGated(const int& maxDepth, OctNode* node1, const int& width1,
                                      OctNode* node2, const int& width2, F* functor,
                                      const int& processCurrent);
  template <class F>
  static void visitAdjacentNodesGated(const int& dx, const int& dy, const int& dz, OctNode* node1,
                                      const int& radius1, OctNode* node2, const int& radius2,
                                      const int& w2, F* functor, const int& processCurrent);
  template <class F>
  static void visitAdjacentNodesToDepth(const int& maxDepth, OctNode* node1, const int& width1,
                                        OctNode* node2, const int& width2, const int& depthLimit,
                                        F* functor, const int& processCurrent);
  template <class F>
  static void visitAdjacentNodesToDepth(const int& dx, const int& dy, const int& dz, OctNode* node1,
                                        const int& radius1, OctNode* node2, const int& radius2,
                                        const int& w2, const int& depthLimit, F* functor,
                                        const int& processCurrent);
  template <class F>
  static void visitAdjacentNodesAtDepth(const int& maxDepth, OctNode* node1, const int& width1,
                                        OctNode* node2, const int& width2, const int& depth,
                                        F* functor, const int& processCurrent);
  template <class F>
  static void visitAdjacentNodesAtDepth(const int& dx, const int& dy, const int& dz, OctNode* node1,
                                        const int& radius1, OctNode* node2, const int& radius2,
                                        const int& w2, const int& depth, F* functor,
                                        const int& processCurrent);
  template <class F>
  static void visitPointAdjacentNodes(const int& maxDepth, const int point[3], OctNode* node,
                                      const int& width, F* functor, const int& processCurrent);
  template <class F>
  static void visitPointAdjacentNodes(const int& dx, const int& dy, const int& dz, OctNode* node,
                                      const int& nodeRadius, const int& w2, F* functor,
                                      const int& processCurrent);
  template <class F>
  void visitAllDescendants(OctNode* other, F* functor, const int& processCurrent);
  template <class F>
  void visitFaceChildren(OctNode* other, F* functor, const int& face, const int& processCurrent);

  // Whether a cell of depth1 and a cell of depth2 overlap when each is grown
  // to a box of the given radius in its own edge lengths (0.5: the cell).
  // Offsets are cell positions at their own depths.
  static int overlapsScaled(const int& depth1, const int offset1[3], const Real& radius1,
                            const int& depth2, const int offset2[3], const Real& radius2);

 private:
  // Where a node-pair walk starts: node1's centre minus node2's on the grid
  // of maxDepth + 1, the two radii of the nodes taken with their widths,
  // and node2's edge length on that grid.
  struct PairStart {
    int dx, dy, dz, radius1, radius2, w2;
  };
  static PairStart pairStart(const int& maxDepth, const OctNode* node1, const int& width1,
                             const OctNode* node2, const int& width2);

  template <class F>
  static void descendAdjacentNodes(const int& dx, const int& dy, const int& dz, OctNode* node1,
                                   const int& radius1, OctNode* node2, const int& radius2,
                                   const int& childWidth, F* functor);
  template <class F>
  static void descendAdjacentNodesGated(const int& dx, const int& dy, const int& dz, OctNode* node1,
                                        const int& radius1, OctNode* node2, const int& radius2,
                                        const int& childWidth, F* functor);
  template <class F>
  static void descendAdjacentNodesToDepth(const int& dx, const int& dy, const int& dz,
                                          OctNode* node1, const int& radius1, OctNode* node2,
                                          const int& radius2, const int& childWidth,
                                          const int& depthLimit, F* functor);
  template <class F>
  static void descendAdjacentNodesAtDepth(const int& dx, const int& dy, const int& dz,
                                          OctNode* node1, const int& radius1, OctNode* node2,
                                          const int& radius2, const int& childWidth,
                                          const int& depth, F* functor);
  template <class F>
  static void descendPointAdjacentNodes(const int& dx, const int& dy, const int& dz, OctNode* node,
                                        const int& nodeRadius, const int& childWidth, F* functor);
  template <class F>
  void descendAllChildren(OctNode* other, F* functor);
  template <class F>
  void descendFaceChildren(OctNode* other, F* functor, const int& c1, const int& c2, const int& c3,
                           const int& c4);
};

template <class NodeData, class Real>
int OctNode<NodeData, Real>::blockAllocationOn = 0;

template <class NodeData, class Real>
BlockAllocator<OctNode<NodeData, Real>> OctNode<NodeData, Real>::nodeAllocator;

template <class NodeData, class Real>
int OctNode<NodeData, Real>::initChildren() {
  const int d = depth;
  if (d >= maxTreeDepth) {
    std::fprintf(stderr,
                 "OctNode::initChildren: a node of depth %d cannot have children (deepest depth "
                 "%d)\n",
                 d, maxTreeDepth);
    std::exit(EXIT_FAILURE);
  }
  if (blockAllocationOn) {
    children = nodeAllocator.takeElements(8);
  } else {
    delete[] children;
    children = new (std::nothrow) OctNode[8];
  }
  if (!children) {
    std::fputs("Failed to initialize children in OctNode::initChildren\n", stderr);
    std::exit(EXIT_FAILURE);
  }
  int ownDepth, offset[3];
  decodePosition(ownDepth, offset);
  for (int x = 0; x < 2; ++x)
    for (int y = 0; y < 2; ++y)
      for (int z = 0; z < 2; ++z) {
        OctNode& child = children[x | (y << 1) | (z << 2)];
        child.parent = this;
        child.children = nullptr;
        const int childOffset[3] = {2 * offset[0] + x, 2 * offset[1] + y, 2 * offset[2] + z};
        encodePosition(ownDepth + 1, childOffset, child.depth, child.dyadicIndex);
        // Blocks from the allocator were built long before: the payload
        // follows the mode in force now.
        child.data = NodeData();
      }
  return 1;
}

template <class NodeData, class Real>
OctNode<NodeData, Real>* OctNode<NodeData, Real>::nextSiblingBranch(OctNode* current) {
  if (!current->parent || current == this) return nullptr;
  if (current - current->parent->children == 7) return nextSiblingBranch(current->parent);
  return current + 1;
}

template <class NodeData, class Real>
const OctNode<NodeData, Real>* OctNode<NodeData, Real>::nextSiblingBranch(
    const OctNode* current) const {
  if (!current->parent || current == this) return nullptr;
  if (current - current->parent->children == 7) return nextSiblingBranch(current->parent);
  return current + 1;
}

template <class NodeData, class Real>
OctNode<NodeData, Real>* OctNode<NodeData, Real>::nextNodePreorder(OctNode* current) {
  if (!current) return this;
  if (current->children) return current->children;
  return nextSiblingBranch(current);
}

template <class NodeData, class Real>
const OctNode<NodeData, Real>* OctNode<NodeData, Real>::nextNodePreorder(
    const OctNode* current) const {
  if (!current) return this;
  if (current->children) return current->children;
  return nextSiblingBranch(current);
}

template <class NodeData, class Real>
OctNode<NodeData, Real>* OctNode<NodeData, Real>::nextLeafPreorder(OctNode* current) {
  OctNode* n;
  if (!current)
    n = this;
  else if (current->children)
    n = current;
  else if (!(n = nextSiblingBranch(current)))
    return nullptr;
  while (n->children) n = n->children;
  return n;
}

template <class NodeData, class Real>
const OctNode<NodeData, Real>* OctNode<NodeData, Real>::nextLeafPreorder(
    const OctNode* current) const {
  const OctNode* n;
  if (!current)
    n = this;
  else if (current->children)
    n = current;
  else if (!(n = nextSiblingBranch(current)))
    return nullptr;
  while (n->children) n = n->children;
  return n;
}

template <class NodeData, class Real>
int OctNode<NodeData, Real>::nodeCount() const {
  if (!children) return 1;
  int count = 1;
  for (int c = 0; c < 8; ++c) count += children[c].nodeCount();
  return count;
}

template <class NodeData, class Real>
int OctNode<NodeData, Real>::leafCount() const {
  if (!children) return 1;
  int count = 0;
  for (int c = 0; c < 8; ++c) count += children[c].leafCount();
  return count;
}

template <class NodeData, class Real>
int OctNode<NodeData, Real>::subtreeDepth() const {
  if (!children) return 0;
  int deepest = 0;
  for (int c = 0; c < 8; ++c) {
    const int childDepth = children[c].subtreeDepth();
    if (childDepth > deepest) deepest = childDepth;
  }
  return 1 + deepest;
}

template <class NodeData, class Real>
int OctNode<NodeData, Real>::compareByDepthThenPosition(const void* first, const void* second) {
  const OctNode* a = *static_cast<const OctNode* const*>(first);
  const OctNode* b = *static_cast<const OctNode* const*>(second);
  if (a->depth != b->depth) return int(a->depth) - int(b->depth);
  while (a->parent != b->parent) {
    a = a->parent;
    b = b->parent;
  }
  for (int axis = 0; axis < 3; ++axis)
    if (a->dyadicIndex[axis] != b->dyadicIndex[axis])
      return int(a->dyadicIndex[axis]) - int(b->dyadicIndex[axis]);
  return 0;
}

template <class NodeData, class Real>
int OctNode<NodeData, Real>::overlappingChildMask(int dx, int dy, int dz, int radiusSum,
                                                  int childShift) {
  const int w1 = radiusSum - childShift;
  const int w2 = radiusSum + childShift;
  // Along an axis the lower child can overlap when -w1 < offset < w2, the
  // upper one when -w2 < offset < w1.
  int m = 0;
  if (-w1 < dx && dx < w2) m = 1;
  if (-w2 < dx && dx < w1) m |= 2;
  if (!m) return 0;
  int n = 0;
  if (-w1 < dz && dz < w2) n = m;
  if (-w2 < dz && dz < w1) n |= m << 4;
  if (!n) return 0;
  int k = 0;
  if (-w1 < dy && dy < w2) k = n;
  if (-w2 < dy && dy < w1) k |= n << 2;
  return k;
}

template <class NodeData, class Real>
const OctNode<NodeData, Real>* OctNode<NodeData, Real>::neighborAcrossFace(const int& face) const {
  if (!parent) return nullptr;
  const int axis = face >> 1, side = face & 1;
  const int q = childIndex() ^ (1 << axis);
  if (((q >> axis) & 1) == side) return &parent->children[q];
  const OctNode* m = parent->neighborAcrossFace(face);
  if (!m || !m->children) return m;
  return &m->children[q];
}

template <class NodeData, class Real>
OctNode<NodeData, Real>* OctNode<NodeData, Real>::neighborAcrossFace(const int& face,
                                                                     const int& forceChildren) {
  if (!parent) return nullptr;
  const int axis = face >> 1, side = face & 1;
  const int q = childIndex() ^ (1 << axis);
  if (((q >> axis) & 1) == side) return &parent->children[q];
  OctNode* m = parent->neighborAcrossFace(face, forceChildren);
  if (!m) return nullptr;
  if (!m->children) {
    if (!forceChildren) return m;
    m->initChildren();
  }
  return &m->children[q];
}

template <class NodeData, class Real>
const OctNode<NodeData, Real>* OctNode<NodeData, Real>::neighborAcrossEdge(const int& edge) const {
  if (!parent) return nullptr;
  int axis, i0, i1;
  CubeTopology::edgeAxisAndOffsets(edge, axis, i0, i1);
  const int first = axis == 0 ? 1 : 0;
  const int second = axis == 2 ? 1 : 2;
  const int c = childIndex();
  // A step towards side i leaves the parent's cell when the node already
  // lies on that side.
  const bool leavesFirst = ((c >> first) & 1) == i0;
  const bool leavesSecond = ((c >> second) & 1) == i1;
  const int q = c ^ (1 << first) ^ (1 << second);
  if (!leavesFirst && !leavesSecond) return &parent->children[q];
  if (leavesFirst != leavesSecond) {
    const int face = leavesFirst ? CubeTopology::faceFromAxis(first, i0)
                                 : CubeTopology::faceFromAxis(second, i1);
    const OctNode* m = parent->neighborAcrossFace(face);
    if (!m || !m->children) return nullptr;
    return &m->children[q];
  }
  const OctNode* m = parent->neighborAcrossEdge(edge);
  if (!m || !m->children) return m;
  return &m->children[q];
}

#include "Traversals.h"

using TreeOctNode = OctNode<TreeNodeData, float>;
extern template class OctNode<TreeNodeData, float>;
