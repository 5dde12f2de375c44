/*
 * Sets up a tree's kernel and basis tables, records memory use, lists every node by depth, and
 * turns node centres, corners, face centres and edge midpoints into integer positions and keys.
 * DepthSortedNodes::build fills one array breadth first and turns per-depth counts into start
 * offsets. Each CellKeys function decodes a node's depth and offsets, scales them onto the grid of
 * depth maxDepth + 1, and packs the three positions with Key.
 */
#include "Octree.h"

#include <cmath>

#include "platform/Memory.h"

template <int Degree>
void Octree<Degree>::SetupBasis(const PiecewisePolynomial<Degree>& kernel, const int& maxDepth,
                                const int& normalization, const float& smoothing) {
  kernelRadius = static_cast<float>(std::fabs(kernel.pieces[0].start));
  // The small step keeps an exact integer from rounding up.
  kernelWidth = static_cast<int>((kernelRadius + 0.5 - static_cast<double>(1e-6f)) * 2);
  // A smoothing of zero or below leaves normalSmoothing unchanged.
  if (smoothing > 0) normalSmoothing = smoothing;
  basisData.configure(maxDepth, kernel, normalization, 1);
}

template <int Degree>
double Octree<Degree>::TrackMemoryUsage() {
  // The integer division truncates first, so 1,572,864 bytes counts as 1.
  const double megabytes =
      static_cast<double>(Platform::CommittedPrivateBytes() / static_cast<std::uint64_t>(1048576));
  // peakMemoryMB is static, so every Octree of this degree raises the same figure.
  if (megabytes > peakMemoryMB) peakMemoryMB = megabytes;
  return megabytes;
}


// The steps are compiled once per degree, member by member, in the source
// file that defines them.
#define INSTANTIATE_OCTREE_RECORD(D)                                                        \
  template void Octree<D>::SetupBasis(const PiecewisePolynomial<D>&, const int&, const int&, \
                                      const float&);                                         \
  template double Octree<D>::TrackMemoryUsage();
// Each of degrees 1 to 5 gets both members here; any other degree has no definitions to link
// against.
INSTANTIATE_OCTREE_RECORD(1)
INSTANTIATE_OCTREE_RECORD(2)
INSTANTIATE_OCTREE_RECORD(3)
INSTANTIATE_OCTREE_RECORD(4)
INSTANTIATE_OCTREE_RECORD(5)

void DepthSortedNodes::Release() {
  delete[] depthStart;
  delete[] nodes;
  // Nulling the pointers lets build call Release again, and lets the destructor run after Release,
  // without a double delete.
  depthStart = nullptr;
  nodes = nullptr;
}

void DepthSortedNodes::build(TreeOctNode& root, const int& number) {
  Release();
  depthCount = root.subtreeDepth() + 1;
  // The array is zero-filled so the counts can be added in. It has depthCount + 1 entries, so
  // depthStart[depthCount] ends the last depth.
  depthStart = new int[static_cast<size_t>(depthCount) + 1]();
  const int total = root.nodeCount();
  // The array is sized by nodeCount, and the loop writes each node reached through children
  // exactly once.
  nodes = new TreeOctNode*[static_cast<size_t>(total)];
  // Breadth first, each node's children by their x, then y, then z bit:
  // within a depth the order of the parents decides, then the child's bits,
  // which is the order of compareByDepthThenPosition without a sort.
  static const int childOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  int filled = 0;
  nodes[filled++] = &root;
  // The array is both the output and the queue: filled grows as children are appended, and the
  // loop stops once no unvisited entry remains.
  for (int i = 0; i < filled; ++i) {
    TreeOctNode* node = nodes[i];
    if (number) node->data.slotIndex = i;
    // Each node is counted in slot depth + 1, and the prefix sum below turns the counts into
    // starts. With a root at depth 0 and 8 children, [0,1,8] becomes [0,1,9].
    depthStart[node->getDepth() + 1] += 1;
    if (node->children)
      for (int c : childOrder) nodes[filled++] = &node->children[c];
  }
  for (int d = 1; d <= depthCount; ++d) depthStart[d] += depthStart[d - 1];
}

namespace CellKeys {

namespace {

// Depth and offsets of the node, and the centre positions on the grid.
int CenterPositions(int depth, const int offset[3], int maxDepth, int idx[3]) {
  // A node is 2^shift grid units wide, and its centre is an odd multiple of half that. With
  // maxDepth 2, depth 1 and offset 1: shift is 2, the centre is 6 and the cell spans 4 to 8.
  const int shift = maxDepth + 1 - depth;
  for (int a = 0; a < 3; ++a) idx[a] = (2 * offset[a] + 1) << (shift - 1);
  return shift;
}

}  // namespace

std::int64_t Key(const int idx[3]) {
  return static_cast<std::int64_t>(idx[0]) | static_cast<std::int64_t>(idx[1]) << 15 |
         static_cast<std::int64_t>(idx[2]) << 30;
}

std::int64_t CenterKey(const int& depth, const int offset[3], const int& maxDepth, int idx[3]) {
  CenterPositions(depth, offset, maxDepth, idx);
  return Key(idx);
}

std::int64_t CornerKey(const int& depth, const int offset[3], const int& corner, const int& maxDepth,
                       int idx[3]) {
  const int shift = maxDepth + 1 - depth;
  // Bit a of corner picks the low or high side along axis a, so corner 5 is high in x and z.
  for (int a = 0; a < 3; ++a) idx[a] = (offset[a] + ((corner >> a) & 1)) << shift;
  return Key(idx);
}

std::int64_t CenterKey(const TreeOctNode* node, const int& maxDepth, int idx[3]) {
  int depth, offset[3];
  node->decodePosition(depth, offset);
  return CenterKey(depth, offset, maxDepth, idx);
}

std::int64_t CornerKey(const TreeOctNode* node, const int& corner, const int& maxDepth, int idx[3]) {
  int depth, offset[3];
  node->decodePosition(depth, offset);
  return CornerKey(depth, offset, corner, maxDepth, idx);
}

std::int64_t FaceKey(const TreeOctNode* node, const int& face, const int& maxDepth, int idx[3]) {
  int depth, offset[3];
  node->decodePosition(depth, offset);
  const int shift = CenterPositions(depth, offset, maxDepth, idx);
  const int axis = face >> 1, side = face & 1;
  // Only the face's axis moves to the boundary; face 3 is the high y face, and its x and z stay at
  // the centre.
  idx[axis] = (offset[axis] + side) << shift;
  return Key(idx);
}

std::int64_t EdgeKey(const TreeOctNode* node, const int& edge, const int& maxDepth, int idx[3]) {
  int depth, offset[3];
  node->decodePosition(depth, offset);
  const int shift = CenterPositions(depth, offset, maxDepth, idx);
  const int axis = edge >> 2, i = edge & 1, j = (edge >> 1) & 1;
  // The edge's direction keeps its centre coordinate. first and second are the other two axes in
  // increasing order, and i and j pick their sides: axis 1 gives first 0 and second 2.
  const int first = axis == 0 ? 1 : 0, second = axis == 2 ? 1 : 2;
  idx[first] = (offset[first] + i) << shift;
  idx[second] = (offset[second] + j) << shift;
  return Key(idx);
}

std::int64_t CenterKey(const TreeOctNode* node, const int& maxDepth) {
  // These overloads compute the same keys and discard the grid positions.
  int idx[3];
  return CenterKey(node, maxDepth, idx);
}

std::int64_t CornerKey(const TreeOctNode* node, const int& corner, const int& maxDepth) {
  int idx[3];
  return CornerKey(node, corner, maxDepth, idx);
}

std::int64_t FaceKey(const TreeOctNode* node, const int& face, const int& maxDepth) {
  int idx[3];
  return FaceKey(node, face, maxDepth, idx);
}

std::int64_t EdgeKey(const TreeOctNode* node, const int& edge, const int& maxDepth) {
  int idx[3];
  return EdgeKey(node, edge, maxDepth, idx);
}

}  // namespace CellKeys
