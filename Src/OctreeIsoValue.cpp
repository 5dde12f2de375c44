// The implicit function at node centres and corners, the iso-value, and the
// marching-cubes case of every node.
#include <unordered_map>

#include "MarchingCubes.h"
#include "Octree.h"
#include "ReconLog.h"

namespace {

// The term of one node at the point whose sample rows start at base.
float Term(const TreeOctNode* node, const float* values, const int base[3]) {
  // Multiplies the coefficient by one sampled 1D value per axis. Each value sits at that axis's
  // row base plus the node's dyadic index, so the table holds functionCount entries per sample
  // position.
  return node->data.coefficient * ((values[base[0] + node->dyadicIndex[0]] * values[base[1] + node->dyadicIndex[1]]) *
                                   values[base[2] + node->dyadicIndex[2]]);
}

// The terms of the cached 3x3x3 neighbours of every level from 0 to depth.
template <class Cache>
float NeighborhoodSum(const Cache& cache, int depth, const float* values, const int base[3]) {
  // Adds the 3x3x3 cached neighbours of every level from 0 to depth. Null slots are skipped.
  float value = 0;
  for (int d = 0; d <= depth; ++d)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k)
          if (const TreeOctNode* n = cache.cubes[d].neighbors[i][j][k]) value += Term(n, values, base);
  return value;
}

}  // namespace

template <int Degree>
float Octree<Degree>::ValueAtGridPoint(const int idx[3]) {
  // Used for wide kernels. The accumulator gets the sampled-value table and the row bases, and
  // visitPointAdjacentNodes adds every term into sum.
  PointValueAccumulator accumulator;
  accumulator.sampleCount = basisData.sampleCount;
  accumulator.sampledValues = basisData.sampledValues;
  // The row for sample position idx[a] starts at idx[a] * functionCount. For example,
  // functionCount 10 and idx 4 give base 40.
  for (int a = 0; a < 3; ++a) accumulator.base[a] = idx[a] * basisData.functionCount;
  accumulator.sum = 0;
  TreeOctNode::visitPointAdjacentNodes(basisData.depth, idx, &rootNode, kernelWidth, &accumulator, 1);
  return accumulator.sum;
}

template <int Degree>
float Octree<Degree>::ValueAtNodeCenter(const TreeOctNode* node) {
  // NeighborhoodSum reads this cache at levels 0 through the node's depth, so it is refilled for
  // each node before use.
  constNeighborCache.collectNeighbors(node);
  int idx[3], base[3];
  CellKeys::CenterKey(node, basisData.depth, idx);
  for (int a = 0; a < 3; ++a) base[a] = idx[a] * basisData.functionCount;
  const float* values = basisData.sampledValues;
  float value = NeighborhoodSum(constNeighborCache, node->getDepth(), values, base);
  // Below the node's own depth, only one chain per child is added. It goes from child c down
  // through child 7 - c at each level until a leaf.
  if (node->children)
    for (int c = 0; c < 8; ++c)
      for (const TreeOctNode* n = &node->children[c];; n = &n->children[7 - c]) {
        value += Term(n, values, base);
        if (!n->children) break;
      }
  return value;
}

template <int Degree>
float Octree<Degree>::ValueAtNodeCorner(const TreeOctNode* node, const int& corner) {
  constNeighborCache.collectNeighbors(node);
  int idx[3], base[3];
  CellKeys::CornerKey(node, corner, basisData.depth, idx);
  for (int a = 0; a < 3; ++a) base[a] = idx[a] * basisData.functionCount;
  const float* values = basisData.sampledValues;
  float value = NeighborhoodSum(constNeighborCache, node->getDepth(), values, base);
  // Splits the corner index into x, y and z bits. For example, corner 5 gives cx 1, cy 0, cz 1.
  const int cx = corner & 1, cy = (corner >> 1) & 1, cz = (corner >> 2) & 1;
  const auto& cube = constNeighborCache.cubes[node->getDepth()];
  // The eight same-depth neighbours sharing the corner sit at cube indices offset by the corner
  // bits. From each, the code descends to add finer terms.
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k) {
        const TreeOctNode* n = cube.neighbors[i + cx][j + cy][k + cz];
        if (!n) continue;
        // Descends through the child whose index is the complement of the neighbour's place in the
        // 2x2x2 group. For example, i = j = k = 0 gives child 7.
        const int oc = 7 - (i | j << 1 | k << 2);
        while (n->children) {
          n = &n->children[oc];
          value += Term(n, values, base);
        }
      }
  return value;
}

template <int Degree>
float Octree<Degree>::ComputeIsoValue() {
  // The neighbour cache is used only when kernelWidth is at most 3. Wider kernels evaluate through
  // ValueAtGridPoint.
  if (kernelWidth <= 3) constNeighborCache.allocateLevels(basisData.depth);
  basisData.buildSampleTables(FunctionData<Degree, float>::SampledValuesFlag, 0);
  float sum = 0, weightSum = 0;
  for (TreeOctNode* node = rootNode.nextNodePreorder(static_cast<TreeOctNode*>(nullptr)); node;
       node = rootNode.nextNodePreorder(node)) {
    const float w = node->data.sampleWeight;
    // Skips weights at or below 1e-6; a NaN weight also fails the comparison.
    if (!(w > 1e-6f)) continue;
    float value;
    if (kernelWidth <= 3) {
      value = ValueAtNodeCenter(node);
    } else {
      int idx[3];
      CellKeys::CenterKey(node, basisData.depth, idx);
      value = ValueAtGridPoint(idx);
    }
    sum += value * w;
    weightSum += w;
  }
  // Returns the mean of the function at weighted nodes, weighted by sampleWeight. If no node
  // passes the weight test, this is 0/0.
  return sum / weightSum;
}

template <int Degree>
float Octree<Degree>::CornerValue(const TreeOctNode* node, int corner) {
  // Uses the same kernel-width split as ComputeIsoValue.
  if (kernelWidth <= 3) return ValueAtNodeCorner(node, corner);
  int idx[3];
  CellKeys::CornerKey(node, corner, basisData.depth, idx);
  return ValueAtGridPoint(idx);
}

template <int Degree>
void Octree<Degree>::SetLeafCase(TreeOctNode* leaf, const float values[8], const float& isoValue) {
  // Sets the leaf's case from its eight corner values compared against isoValue.
  leaf->data.cubeCase = MarchingCubesCases::cubeCaseIndex(values, isoValue);
  if (!leaf->parent) return;
  // A set bit goes up while the node is the same child of its parent.
  const int c = leaf->childIndex();
  // Only the bit of the corner whose index equals the leaf's child index, mapped through
  // cornerOrder, is copied upward. For example, a leaf that is child 3 of a parent that is child 3
  // sets the bit in both ancestors, and the walk stops at the first ancestor that is a different
  // child.
  const int bit = leaf->data.cubeCase & (1 << MarchingCubesCases::cornerOrder[c]);
  if (!bit) return;
  TreeOctNode* node = leaf;
  do {
    node = node->parent;
    node->data.cubeCase |= bit;
  } while (node->parent && node->childIndex() == c);
}

template <int Degree>
void Octree<Degree>::ComputeCornerValues(const float& isoValue, const int& subdivideDepth) {
  const double t0 = wallSeconds();
  DepthSortedNodes* sNodes = new DepthSortedNodes();
  sNodes->build(rootNode, 0);
  for (TreeOctNode* node = rootNode.nextNodePreorder(static_cast<TreeOctNode*>(nullptr)); node;
       node = rootNode.nextNodePreorder(node))
    node->data.cubeCase = 0;
  TreeNodeData::indexMode = 0;
  float values[8];
  const int s = subdivideDepth;
  // Leaves stored before the start of depth s are set directly, without the corner cache.
  for (int i = 0; i < sNodes->depthStart[std::min(s, sNodes->depthCount)]; ++i) {
    TreeOctNode* node = sNodes->nodes[i];
    if (node->children) continue;
    for (int c = 0; c < 8; ++c) values[c] = CornerValue(node, c);
    SetLeafCase(node, values, isoValue);
  }
  TrackMemoryUsage();
  // Inside each block rooted at depth s, corner values are cached by corner key, so leaves that
  // share a corner evaluate it once. The cache is cleared per block to bound its size.
  std::unordered_map<std::int64_t, float> cornerValueCache;
  if (s < sNodes->depthCount)
    for (int r = sNodes->depthStart[s]; r < sNodes->depthStart[s + 1]; ++r) {
      TreeOctNode* blockRoot = sNodes->nodes[r];
      for (TreeOctNode* leaf = blockRoot->nextLeafPreorder(static_cast<TreeOctNode*>(nullptr)); leaf;
           leaf = blockRoot->nextLeafPreorder(leaf)) {
        for (int c = 0; c < 8; ++c) {
          const std::int64_t key = CellKeys::CornerKey(leaf, c, basisData.depth);
          const auto cached = cornerValueCache.find(key);
          if (cached != cornerValueCache.end()) {
            values[c] = cached->second;
          } else {
            values[c] = CornerValue(leaf, c);
            cornerValueCache[key] = values[c];
          }
        }
        SetLeafCase(leaf, values, isoValue);
      }
      TrackMemoryUsage();
      cornerValueCache.clear();
    }
  LogLine("Set corner values in: %f\n", wallSeconds() - t0);
  LogLine("Memory Usage: %.3f MB\n", static_cast<float>(TrackMemoryUsage()));
  delete sNodes;
  // Leaves are pre-validated only when blocks are in use.
  if (s != 0) PreValidateAllLeaves(isoValue, basisData.depth, s);
}

template <int Degree>
void Octree<Degree>::SubdivideWithCornerBits(TreeOctNode* node, const float& isoValue, const int& maxDepth) {
  node->initChildren();
  int cases[8];
  // Each child inherits the parent's bit for the corner whose index equals the child's index.
  for (int c = 0; c < 8; ++c) cases[c] = node->data.cubeCase & (1 << MarchingCubesCases::cornerOrder[c]);
  const int* order = MarchingCubesCases::cornerOrder;
  int idx[3];
  float centerValue;
  if (kernelWidth <= 3) {
    centerValue = ValueAtNodeCenter(node);
  } else {
    CellKeys::CenterKey(node, maxDepth, idx);
    centerValue = ValueAtGridPoint(idx);
  }
  // The centre value is corner 7 - c of every child c. Its bit is set when the value is below
  // isoValue.
  if (isoValue > centerValue)
    for (int c = 0; c < 8; ++c) cases[c] |= 1 << order[7 - c];
  for (int f = 0; f < 6; ++f) {
    CellKeys::FaceKey(node, f, maxDepth, idx);
    if (!(isoValue > ValueAtGridPoint(idx))) continue;
    const int axis = f >> 1;
    int corners[4];
    CubeTopology::faceCornerSet(f, corners[0], corners[1], corners[2], corners[3]);
    // The face centre is the corner of each face child found by flipping the two bits other than
    // axis. For example, with axis 0, child 1 gets corner 1 ^ 6 = 7.
    for (int c : corners) cases[c] |= 1 << order[c ^ (7 & ~(1 << axis))];
  }
  for (int e = 0; e < 12; ++e) {
    CellKeys::EdgeKey(node, e, maxDepth, idx);
    if (!(isoValue > ValueAtGridPoint(idx))) continue;
    int c1, c2;
    CubeTopology::edgeEndCorners(e, c1, c2);
    const int axis = e >> 2;
    // The edge midpoint is the corner of each end child with the axis bit flipped. For example,
    // with axis 2, child 0 gets corner 4.
    for (int c : {c1, c2}) cases[c] |= 1 << order[c ^ (1 << axis)];
  }
  for (int c = 0; c < 8; ++c) node->children[c].data.cubeCase = cases[c];
}

#define INSTANTIATE_OCTREE_ISO_VALUE(D)                                                    \
  template float Octree<D>::ComputeIsoValue();                                             \
  template float Octree<D>::ValueAtNodeCenter(const TreeOctNode*);                         \
  template float Octree<D>::ValueAtNodeCorner(const TreeOctNode*, const int&);             \
  template float Octree<D>::ValueAtGridPoint(const int[3]);                                \
  template void Octree<D>::ComputeCornerValues(const float&, const int&);                  \
  template void Octree<D>::SubdivideWithCornerBits(TreeOctNode*, const float&, const int&);
INSTANTIATE_OCTREE_ISO_VALUE(1)
INSTANTIATE_OCTREE_ISO_VALUE(2)
INSTANTIATE_OCTREE_ISO_VALUE(3)
INSTANTIATE_OCTREE_ISO_VALUE(4)
INSTANTIATE_OCTREE_ISO_VALUE(5)
