// The Laplacian matrices of the solve: whole depths and blocks of a depth.
#include <cmath>
#include <vector>

#include "Octree.h"

namespace {

// The gate shared by both collectors: 0 when no node at or below q can
// precede or equal p in (x, y, z) order, 1 when q is shallower than p (go
// below it), 2 when q is a node of p's depth to be entered in the row.
int OrderGate(const int qOffset[3], int qDepth, const int pOffset[3], int pDepth) {
  // s is the depth gap, and shifting p's x offset by s gives its x at q's depth. For example,
  // pDepth 5, qDepth 3, pOffset[0] 13 gives 3; with qOffset[0] 4, e is -1 and the gate returns 0.
  const int s = pDepth - qDepth;
  const int e = (pOffset[0] >> s) - qOffset[0];
  if (e < 0) return 0;
  if (s != 0) return 1;
  // At equal depth with equal x, y and then z decide. The result is 2 only when q is at or before
  // p in (x, y, z) order.
  if (e == 0) {
    const int ey = pOffset[1] - qOffset[1];
    if (ey < 0) return 0;
    if (ey == 0 && pOffset[2] - qOffset[2] < 0) return 0;
  }
  return 2;
}

}  // namespace

template <int Degree>
int LaplacianRowCollector<Degree>::Visit(TreeOctNode* q, TreeOctNode* p) {
  int qDepth, qOffset[3], pDepth, pOffset[3];
  q->decodePosition(qDepth, qOffset);
  p->decodePosition(pDepth, pOffset);
  const int gate = OrderGate(qOffset, qDepth, pOffset, pDepth);
  if (gate != 2) return gate;
  for (int a = 0; a < 3; ++a)
    index[a] = FunctionData<Degree, float>::TriangularPairIndex(rowIndex[a], q->dyadicIndex[a]);
  float value = tree->LaplacianFromDotTables(index);
  // The diagonal entry is halved.
  if (q == p) value /= 2;
  // Entries with magnitude at most 1e-6 are dropped, so count can be below the number of nodes
  // accepted by the gate.
  if (std::fabs(value) > 1e-6f) {
    // The column is q's position within its depth, since firstIndex is the depth's first slot.
    row[count].column = q->data.slotIndex - firstIndex;
    row[count].value = value;
    ++count;
  }
  return 0;
}

template <int Degree>
int BoxedLaplacianRowCollector<Degree>::Visit(TreeOctNode* q, TreeOctNode* p) {
  int d1, off1[3], d2, off2[3];
  q->decodePosition(d1, off1);
  p->decodePosition(d2, off2);
  const int gate = OrderGate(off1, d1, off2, d2);
  if (gate != 2) return gate;
  // Beyond the order gate, a node failing overlapsScaled against the block root and radius is
  // rejected.
  if (!TreeOctNode::overlapsScaled(depth, offset, 0.5f, d1, off1, radius)) return 0;
  for (int a = 0; a < 3; ++a)
    index[a] = FunctionData<Degree, float>::TriangularPairIndex(rowIndex[a],
                                                                 DyadicIndex::flatIndex(d1, off1[a]));
  float value = tree->LaplacianFromDotTables(index);
  if (q == p) value /= 2;
  if (std::fabs(value) > 1e-6f) {
    // The column is q's slotIndex, which AssembleBlockLaplacian temporarily sets to a block row
    // number.
    row[count].column = q->data.slotIndex;
    row[count].value = value;
    ++count;
  }
  return 0;
}

template <int Degree>
int Octree<Degree>::AssembleDepthLaplacian(SymmetricRowMatrix<float>& matrix, const int& depth,
                                           const DepthSortedNodes& sNodes) {
  const int first = sNodes.depthStart[depth];
  // The rows are the nodes in [depthStart[depth], depthStart[depth + 1]). For example, starts of 9
  // and 73 give 64 rows.
  const int n = sNodes.depthStart[depth + 1] - first;
  matrix.resizeRows(n);
  // The scratch row is sized to the number of nodes at this depth and is reused for every row.
  std::vector<MatrixEntry<float>> scratch(static_cast<size_t>(n));
  LaplacianRowCollector<Degree> collector;
  for (int i = first; i < first + n; ++i) {
    TreeOctNode* p = sNodes.nodes[i];
    collector.count = 0;
    collector.depth = p->getDepth();
    collector.x = collector.rowIndex[0] = p->dyadicIndex[0];
    collector.y = collector.rowIndex[1] = p->dyadicIndex[1];
    collector.z = collector.rowIndex[2] = p->dyadicIndex[2];
    collector.firstIndex = first;
    collector.tree = this;
    collector.row = scratch.data();
    // The neighbourhood width is 2 * kernelWidth - 1; for example, kernelWidth 3 gives 5.
    TreeOctNode::visitAdjacentNodesGated(basisData.depth, p, 2 * kernelWidth - 1, &rootNode, 1, &collector, 1);
    const int r = i - first;
    matrix.setRowLength(r, collector.count);
    // The row is copied out of scratch before the next node overwrites it.
    for (int k = 0; k < matrix.rowLengths[r]; ++k) matrix.rowEntries[r][k] = scratch[k];
  }
  return 1;
}

template <int Degree>
int Octree<Degree>::AssembleBlockLaplacian(SymmetricRowMatrix<float>& matrix, const int* indices,
                                           const int& count, TreeOctNode* blockRoot, const float& radius,
                                           const DepthSortedNodes& sNodes) {
  BoxedLaplacianRowCollector<Degree> collector;
  blockRoot->decodePosition(collector.depth, collector.offset);
  collector.tree = this;
  collector.radius = radius;
  matrix.resizeRows(count);
  // A negative count is clamped to an empty scratch buffer.
  std::vector<MatrixEntry<float>> scratch(static_cast<size_t>(count > 0 ? count : 0));
  // Block nodes are renumbered to their row numbers so the collector writes block-local columns.
  // The original numbers are restored after assembly.
  for (int r = 0; r < count; ++r) sNodes.nodes[indices[r]]->data.slotIndex = r;
  for (int r = 0; r < count; ++r) {
    TreeOctNode* p = sNodes.nodes[indices[r]];
    collector.count = 0;
    for (int a = 0; a < 3; ++a) collector.rowIndex[a] = p->dyadicIndex[a];
    collector.row = scratch.data();
    TreeOctNode::visitAdjacentNodesGated(basisData.depth, p, 2 * kernelWidth - 1, &rootNode, 1, &collector, 1);
    matrix.setRowLength(r, collector.count);
    for (int k = 0; k < matrix.rowLengths[r]; ++k) matrix.rowEntries[r][k] = scratch[k];
  }
  // Restores each node's slotIndex to its index in sNodes.
  for (int r = 0; r < count; ++r) sNodes.nodes[indices[r]]->data.slotIndex = indices[r];
  return 1;
}

#define INSTANTIATE_OCTREE_LAPLACIAN(D)                                                            \
  template int Octree<D>::AssembleDepthLaplacian(SymmetricRowMatrix<float>&, const int&,          \
                                                 const DepthSortedNodes&);                         \
  template int Octree<D>::AssembleBlockLaplacian(SymmetricRowMatrix<float>&, const int*, const int&, \
                                                 TreeOctNode*, const float&, const DepthSortedNodes&); \
  template struct LaplacianRowCollector<D>;                                                        \
  template struct BoxedLaplacianRowCollector<D>;
INSTANTIATE_OCTREE_LAPLACIAN(1)
INSTANTIATE_OCTREE_LAPLACIAN(2)
INSTANTIATE_OCTREE_LAPLACIAN(3)
INSTANTIATE_OCTREE_LAPLACIAN(4)
INSTANTIATE_OCTREE_LAPLACIAN(5)
