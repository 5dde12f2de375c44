// Iso-surface crossings on cube edges: their finest segments and keys,
// their positions, the block-boundary tests and the pre-validation.
#include <cmath>
#include <cstdio>

#include "CubeTopology.h"
#include "MarchingCubes.h"
#include "Octree.h"

namespace {

// The finest representation of a node's edge: a subdivided neighbour across
// one of the edge's faces or across the edge itself, when there is one.
const TreeOctNode* FinestSegment(const TreeOctNode* node, int edge, int maxDepth, int& currentEdge) {
  // currentEdge is set first, so every return, the node itself included, hands back the edge index
  // that matches the returned node.
  currentEdge = edge;
  // At or below maxDepth the node is already the finest level, so no neighbour is consulted.
  if (node->getDepth() >= maxDepth) return node;
  int f1 = 0, f2 = 0;
  CubeTopology::edgeFaces(edge, f1, f2);
  // The neighbours are tried in a fixed order: face f1, then face f2, then across the edge. The
  // first one that exists and is subdivided wins, and the edge is renumbered as that neighbour
  // sees the same line.
  if (const TreeOctNode* n = node->neighborAcrossFace(f1); n && n->children) {
    currentEdge = CubeTopology::mirrorEdgeAcrossFace(edge, f1);
    return n;
  }
  if (const TreeOctNode* n = node->neighborAcrossFace(f2); n && n->children) {
    currentEdge = CubeTopology::mirrorEdgeAcrossFace(edge, f2);
    return n;
  }
  if (const TreeOctNode* n = node->neighborAcrossEdge(edge); n && n->children) {
    currentEdge = CubeTopology::mirrorEdgeAcrossEdge(edge);
    return n;
  }
  // When no neighbour is subdivided, the edge's own node is its finest segment.
  return node;
}

}  // namespace

// Packs an edge of a leaf into one 64-bit key: the edge axis in the low bits, then the two
// perpendicular corner positions at depth maxDepth + 1 from bit 5 and from bit 25, then the flat
// dyadic index along the axis from bit 45.
template <int Degree>
std::int64_t Octree<Degree>::RootKey(const TreeOctNode* leaf, int edge) const {
  int depth, offset[3];
  leaf->decodePosition(depth, offset);
  // The edge number is read as axis * 4 + 2 * j + i, where i and j are the edge's sides on the two
  // other axes.
  const int axis = edge >> 2, i = edge & 1, j = (edge >> 1) & 1;
  // a1 and a2 are the two other axes in ascending order: axis 0 gives 1 and 2, axis 1 gives 0 and
  // 2, and axis 2 gives 0 and 1.
  const int a1 = axis == 0 ? 1 : 0, a2 = axis == 2 ? 1 : 2;
  const int maxDepth = basisData.depth;
  const std::int64_t p1 = DyadicIndex::cornerPosition(maxDepth + 1, depth, offset[a1], i);
  const std::int64_t p2 = DyadicIndex::cornerPosition(maxDepth + 1, depth, offset[a2], j);
  const std::int64_t n = DyadicIndex::flatIndex(depth, offset[axis]);
  // Each perpendicular position has 20 bits before the next field starts; for example axis 1 with
  // p1 = 3 gives 1 | 96 in the low bits, and p2 = 4 adds 4 << 25.
  return static_cast<std::int64_t>(axis) | p1 << 5 | p2 << 25 | n << 45;
}

// Counts crossings on an edge by following its finest segments down to leaves and adding what each
// leaf's cube case reports for its piece.
template <int Degree>
int Octree<Degree>::CountEdgeRoots(const TreeOctNode* node, const int& edge, const int& maxDepth) const {
  int currentEdge;
  const TreeOctNode* current = FinestSegment(node, edge, maxDepth, currentEdge);
  if (!current->children) return MarchingCubesCases::edgeHasRoot(current->data.cubeCase, currentEdge);
  int c1, c2;
  // The two children at the edge's end corners each hold one half of the edge, and both halves are
  // counted.
  CubeTopology::edgeEndCorners(currentEdge, c1, c2);
  return CountEdgeRoots(&current->children[c1], currentEdge, maxDepth) +
         CountEdgeRoots(&current->children[c2], currentEdge, maxDepth);
}

// Counts crossings on the inner edges of a subdivided node's face, at every level below it; a leaf
// face gives 0.
template <int Degree>
int Octree<Degree>::CountFaceRoots(const TreeOctNode* node, const int& face, const int& maxDepth) const {
  if (!node->children) return 0;
  int c[4];
  CubeTopology::faceCornerSet(face, c[0], c[1], c[2], c[3]);
  // The face number is read as axis * 2 + side.
  const int axis = face >> 1, side = face & 1;
  auto edge = [](int a, int i, int j) { return CubeTopology::edgeFromAxis(a, i, j); };
  // first and second hold one edge for each in-face axis, each lying on the face (coordinate side
  // on its axis). first takes the edges on the upper side of child c[0] in the remaining
  // coordinate, second those on the lower side of child c[3].
  int first[2], second[2];
  switch (axis) {
    case 0:
      first[0] = edge(1, side, 1), first[1] = edge(2, side, 1);
      second[0] = edge(1, side, 0), second[1] = edge(2, side, 0);
      break;
    case 1:
      first[0] = edge(0, side, 1), first[1] = edge(2, 1, side);
      second[0] = edge(0, side, 0), second[1] = edge(2, 0, side);
      break;
    default:
      first[0] = edge(0, 1, side), first[1] = edge(1, 1, side);
      second[0] = edge(0, 0, side), second[1] = edge(1, 0, side);
      break;
  }
  int count = 0;
  for (int e : first) count += CountEdgeRoots(&node->children[c[0]], e, maxDepth);
  for (int e : second) count += CountEdgeRoots(&node->children[c[3]], e, maxDepth);
  // Each subdivided face child is searched again with the same face index, so the inner edges of
  // the face at deeper levels are counted too.
  for (int k = 0; k < 4; ++k)
    if (node->children[c[k]].children) count += CountFaceRoots(&node->children[c[k]], face, maxDepth);
  return count;
}

// Tells whether an edge lies on a plane of the block grid at depth sDepth. A negative sDepth gives
// 0, and nodes at or above sDepth give 1; otherwise the answer is whether either perpendicular
// coordinate is a multiple of the block width.
template <int Degree>
int Octree<Degree>::IsSubdivisionBoundaryEdge(const TreeOctNode* node, const int& axis, const int& i,
                                              const int& j, const int& sDepth) {
  if (sDepth < 0) return 0;
  int d, o[3];
  node->decodePosition(d, o);
  if (d <= sDepth) return 1;
  const int a1 = axis == 0 ? 1 : 0, a2 = axis == 2 ? 1 : 2;
  // Coordinates are doubled: u % m == 0 means i + o[a1] is a multiple of 2^(d - sDepth). With d =
  // 5 and sDepth = 3, m = 8; o[a1] = 3 and i = 1 give u = 8, a boundary, while o[a1] = 2 and i = 1
  // give 6, not a boundary.
  const int u = 2 * i + 2 * o[a1], v = 2 * j + 2 * o[a2], m = 2 << (d - sDepth);
  // One perpendicular coordinate on a block plane is enough.
  return (u % m == 0 || v % m == 0) ? 1 : 0;
}

// Applies the same test to a face: side + o[axis] must be a multiple of 2^(d - sDepth). A negative
// sDepth gives 0 and depths up to sDepth give 1.
template <int Degree>
int Octree<Degree>::IsSubdivisionBoundaryFace(const TreeOctNode* node, const int& face, const int& sDepth) {
  if (sDepth < 0) return 0;
  int d, o[3];
  node->decodePosition(d, o);
  if (d <= sDepth) return 1;
  const int axis = face >> 1, side = face & 1;
  return (2 * side + 2 * o[axis]) % (2 << (d - sDepth)) == 0 ? 1 : 0;
}

// Splits a leaf that borders, across a block-plane face, a subdivided neighbour whose side of that
// face carries crossings. It then passes the check on to leaf neighbours across its own split
// faces that now show crossings.
template <int Degree>
void Octree<Degree>::PreValidateLeaf(TreeOctNode* leaf, const float& isoValue, const int& maxDepth,
                                     const int& sDepth) {
  // For a node that has children only a message is printed, and the work goes on.
  if (leaf->children) std::printf("Bad Pre-Validate\n");
  bool hit = false;
  // The search stops at the first face where the neighbour exists and is subdivided, the face lies
  // on a block plane, and the neighbour's side of the face carries crossings.
  for (int f = 0; f < 6 && !hit; ++f) {
    const TreeOctNode* n = leaf->neighborAcrossFace(f, 0);
    hit = n && n->children && IsSubdivisionBoundaryFace(leaf, f, sDepth) &&
          CountFaceRoots(n, CubeTopology::mirrorFaceAcrossFace(f, f), maxDepth) != 0;
  }
  if (!hit) return;
  // After the split, the leaf's own face roots are counted through its new children.
  SubdivideWithCornerBits(leaf, isoValue, maxDepth);
  for (int f = 0; f < 6; ++f) {
    if (!IsSubdivisionBoundaryFace(leaf, f, sDepth) || CountFaceRoots(leaf, f, maxDepth) == 0) continue;
    // The neighbour is fetched again after each call, since the call can subdivide it. The loop
    // ends only once the neighbour across f is absent or has children.
    for (TreeOctNode* n = leaf->neighborAcrossFace(f, 0); n && !n->children; n = leaf->neighborAcrossFace(f, 0))
      PreValidateLeaf(n, isoValue, maxDepth, sDepth);
  }
}

// Runs PreValidateLeaf on each leaf reached by the preorder walk; any call may split the leaf it
// gets and leaf neighbours beside it.
template <int Degree>
void Octree<Degree>::PreValidateAllLeaves(const float& isoValue, const int& maxDepth, const int& sDepth) {
  for (TreeOctNode* leaf = rootNode.nextLeafPreorder(static_cast<TreeOctNode*>(nullptr)); leaf;
       leaf = rootNode.nextLeafPreorder(leaf))
    PreValidateLeaf(leaf, isoValue, maxDepth, sDepth);
}

// Finds where an edge's crossing lies at the finest level and fills info with that leaf, its edge
// index and its key. Returns 0 when the node's case shows no crossing on the edge.
template <int Degree>
int Octree<Degree>::ResolveEdgeRoot(const TreeOctNode* node, const int& edge, const int& maxDepth,
                                    RootInfo& info) const {
  // cubeEdgeMask holds one bit per edge of the case, and the same test stops each recursive step
  // at any child whose case shows no crossing there.
  if (!(MarchingCubesCases::cubeEdgeMask[node->data.cubeCase] & (1 << edge))) return 0;
  int currentEdge;
  const TreeOctNode* current = FinestSegment(node, edge, maxDepth, currentEdge);
  if (current->children) {
    int c1, c2;
    CubeTopology::edgeEndCorners(currentEdge, c1, c2);
    // The || short-circuits, so child c2 is searched only when c1 holds no crossing, and info
    // describes the first crossing found.
    return ResolveEdgeRoot(&current->children[c1], currentEdge, maxDepth, info) ||
                   ResolveEdgeRoot(&current->children[c2], currentEdge, maxDepth, info)
               ? 1
               : 0;
  }
  // info is written only here, on success at a leaf; a 0 result leaves it untouched.
  info.leaf = current;
  info.leafEdge = currentEdge;
  info.rootKey = RootKey(current, currentEdge);
  return 1;
}

// Places the crossing on a leaf edge from the value and gradient at both end corners. It solves a
// curve along the edge for the iso-value, or falls back to linear interpolation.
template <int Degree>
int Octree<Degree>::GetEdgeRootPosition(const RootInfo& info, const float& isoValue, Point3D<float>& position,
                                        CornerGradientCache& cache, const int& curvedRootFit) {
  int c1, c2;
  CubeTopology::edgeEndCorners(info.leafEdge, c1, c2);
  if (!MarchingCubesCases::edgeHasRoot(info.leaf->data.cubeCase, info.leafEdge)) return 0;
  int o, i1, i2;
  CubeTopology::edgeAxisAndOffsets(info.leafEdge, o, i1, i2);
  const int maxDepth = basisData.depth;
  float x[2];
  Point3D<float> g[2];
  const int corners[2] = {c1, c2};
  for (int k = 0; k < 2; ++k) {
    int idx[3];
    // Corner values are cached by corner key, so a corner shared by several edges or leaves is
    // evaluated once per cache.
    const std::int64_t key = CellKeys::CornerKey(info.leaf, corners[k], maxDepth, idx);
    auto found = cache.find(key);
    if (found == cache.end()) {
      PointValueGradientAccumulator accumulator;
      accumulator.sampleCount = basisData.sampleCount;
      accumulator.sampledValues = basisData.sampledValues;
      accumulator.sampledDerivatives = basisData.sampledDerivatives;
      accumulator.value = 0;
      accumulator.gradient = Point3D<float>{{0, 0, 0}};
      // base offsets the sampled tables by the corner's finest-grid index on each axis.
      for (int a = 0; a < 3; ++a) accumulator.base[a] = idx[a] * basisData.functionCount;
      TreeOctNode::visitPointAdjacentNodes(maxDepth, idx, &rootNode, kernelWidth, &accumulator, 1);
      found = cache.emplace(key, std::make_pair(accumulator.value, accumulator.gradient)).first;
    }
    x[k] = found->second.first;
    g[k] = found->second.second;
  }
  Point3D<float> center;
  float w;
  info.leaf->cellBox(center, w);
  for (int k = 0; k < 2; ++k)
    for (int a = 0; a < 3; ++a) g[k][a] *= w;
  const int a1 = o == 0 ? 1 : 0, a2 = o == 2 ? 1 : 2;
  // The two perpendicular coordinates are the cell's low face plus w times the edge's side
  // offsets.
  position[a1] = center[a1] - w / 2 + w * i1;
  position[a2] = center[a2] - w / 2 + w * i2;
  const double x0 = x[0], x1 = x[1];
  double d0 = g[0][o], d1 = g[1][o];
  // s rescales both end derivatives so their mean equals the secant x1 - x0, which lets the
  // quadratic pass through both end values.
  const double s = (x1 - x0) / ((d1 + d0) / 2);
  d0 *= s;
  d1 *= s;
  FixedDegreePolynomial<2> P;
  P.coefficients[0] = x0;
  P.coefficients[1] = d0;
  // P(0) = x0 and P'(0) = d0, and since d0 + d1 = 2(x1 - x0), P(1) = x1. For example, x0 = 0, x1 =
  // 1, d0 = 0.5 and d1 = 1.5 give P = 0.5t + 0.5t^2, which meets 0.5 at t ≈ 0.618 where linear
  // interpolation would give 0.5.
  P.coefficients[2] = 3 * (x1 - x0) - d1 - 2 * d0;
  std::vector<double> roots;
  P.solveForValue(static_cast<double>(isoValue), roots, static_cast<double>(1e-6f));
  float t = 0;
  int count = 0;
  // Only roots on the edge, t in [0, 1], count, and several are averaged.
  for (double r : roots)
    if (r >= 0 && r <= 1) {
      t += static_cast<float>(r);
      ++count;
    }
  // With no such root, or with curvedRootFit off, the linear crossing is used: x0 = 0.2, x1 = -0.3
  // and iso 0 give t = 0.4.
  if (count > 0 && curvedRootFit)
    t /= count;
  else
    t = static_cast<float>((x0 - isoValue) / (x0 - x1));
  position[o] = center[o] - w / 2 + w * t;
  return 1;
}

// Returns 0 for a leaf whose case has no crossing at all; otherwise returns what
// GetEdgeRootPosition returns.
template <int Degree>
int Octree<Degree>::TryGetRootPosition(const RootInfo& info, const float& isoValue, Point3D<float>& position,
                                       CornerGradientCache& cache, const int& curvedRootFit) {
  if (!MarchingCubesCases::cubeHasRoots(info.leaf->data.cubeCase)) return 0;
  return GetEdgeRootPosition(info, isoValue, position, cache, curvedRootFit);
}

// Finds the mesh point for a root key. The core map is searched first and wins when both maps hold
// the key, and isCorePoint tells which map answered. interiorMap may be null; when neither map has
// the key the result is 0 and index is left untouched.
template <int Degree>
int Octree<Degree>::LookupRootPointIndex(const std::int64_t& rootKey, const RootIndexMap& coreMap,
                                         const RootIndexMap* interiorMap, CoredPointIndex& index) {
  if (const auto found = coreMap.find(rootKey); found != coreMap.end()) {
    index.pointIndex = found->second;
    index.isCorePoint = 1;
    return 1;
  }
  if (interiorMap)
    if (const auto found = interiorMap->find(rootKey); found != interiorMap->end()) {
      index.pointIndex = found->second;
      index.isCorePoint = 0;
      return 1;
    }
  return 0;
}

// Adds one mesh point for each of the leaf's 12 edges whose crossing is not yet in its map, and
// returns how many it added.
template <int Degree>
int Octree<Degree>::PlaceEdgeRoots(const TreeOctNode* leaf, const int& sDepth, const float& isoValue,
                                   RootIndexMap& coreMap, RootIndexMap* interiorMap, CornerGradientCache& cache,
                                   CornerGradientCache& interiorCache,
                                   std::vector<Point3D<float>>& interiorPositions, CoredMeshData* mesh,
                                   const int& curvedRootFit) {
  if (!MarchingCubesCases::cubeHasRoots(leaf->data.cubeCase)) return 0;
  int added = 0;
  for (int axis = 0; axis < 3; ++axis)
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) {
        const int edge = CubeTopology::edgeFromAxis(axis, i, j);
        RootInfo info;
        if (!ResolveEdgeRoot(leaf, edge, basisData.depth, info)) continue;
        Point3D<float> position;
        // With no interiorMap every point is a core point. Otherwise only edges on a block plane
        // go to the core list, and the rest become extra points.
        if (!interiorMap || IsSubdivisionBoundaryEdge(leaf, axis, i, j, sDepth)) {
          // The key is checked before positioning, so a crossing shared by neighbouring leaves is
          // placed once.
          if (coreMap.count(info.rootKey)) continue;
          TryGetRootPosition(info, isoValue, position, cache, curvedRootFit);
          mesh->corePoints.push_back(position);
          // The core index is the point's place in mesh->corePoints, read just after the append.
          coreMap[info.rootKey] = static_cast<int>(mesh->corePoints.size()) - 1;
        } else {
          if (interiorMap->count(info.rootKey)) continue;
          // Interior points use their own corner cache and are also collected in
          // interiorPositions, in the order they were added.
          TryGetRootPosition(info, isoValue, position, interiorCache, curvedRootFit);
          (*interiorMap)[info.rootKey] = mesh->addExtraPoint(position);
          interiorPositions.push_back(position);
        }
        ++added;
      }
  return added;
}

// Adds core points for crossings on block-plane edges across the tree, with the same deduplication
// through coreMap, and returns how many it added.
template <int Degree>
int Octree<Degree>::PlaceBoundaryEdgeRoots(const int& sDepth, const float& isoValue, RootIndexMap& coreMap,
                                           CornerGradientCache& cache, CoredMeshData* mesh,
                                           const int& curvedRootFit) {
  int added = 0, h = 0;
  for (TreeOctNode* node = rootNode.nextLeafPreorder(static_cast<TreeOctNode*>(nullptr)); node;
       node = h > 0 ? rootNode.nextLeafPreorder(node) : rootNode.nextSiblingBranch(node)) {
    if (!MarchingCubesCases::cubeHasRoots(node->data.cubeCase)) continue;
    h = 0;
    for (int axis = 0; axis < 3; ++axis)
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
          // h counts a block-plane edge before its crossing is looked up, so a leaf on a block
          // plane keeps the walk going leaf by leaf even if none of its edges has a crossing.
          if (!IsSubdivisionBoundaryEdge(node, axis, i, j, sDepth)) continue;
          ++h;
          RootInfo info;
          if (!ResolveEdgeRoot(node, CubeTopology::edgeFromAxis(axis, i, j), basisData.depth, info)) continue;
          if (coreMap.count(info.rootKey)) continue;
          Point3D<float> position;
          TryGetRootPosition(info, isoValue, position, cache, curvedRootFit);
          mesh->corePoints.push_back(position);
          coreMap[info.rootKey] = static_cast<int>(mesh->corePoints.size()) - 1;
          ++added;
        }
  }
  return added;
}

// Explicit instantiations for degrees 1 to 5, so other files can call these members without the
// template definitions.
#define INSTANTIATE_OCTREE_ROOTS(D)                                                                         \
  template std::int64_t Octree<D>::RootKey(const TreeOctNode*, int) const;                                 \
  template int Octree<D>::CountEdgeRoots(const TreeOctNode*, const int&, const int&) const;                \
  template int Octree<D>::CountFaceRoots(const TreeOctNode*, const int&, const int&) const;                \
  template int Octree<D>::IsSubdivisionBoundaryEdge(const TreeOctNode*, const int&, const int&, const int&, \
                                                    const int&);                                            \
  template int Octree<D>::IsSubdivisionBoundaryFace(const TreeOctNode*, const int&, const int&);           \
  template void Octree<D>::PreValidateAllLeaves(const float&, const int&, const int&);                     \
  template void Octree<D>::PreValidateLeaf(TreeOctNode*, const float&, const int&, const int&);            \
  template int Octree<D>::ResolveEdgeRoot(const TreeOctNode*, const int&, const int&, RootInfo&) const;    \
  template int Octree<D>::GetEdgeRootPosition(const RootInfo&, const float&, Point3D<float>&,              \
                                              CornerGradientCache&, const int&);                           \
  template int Octree<D>::TryGetRootPosition(const RootInfo&, const float&, Point3D<float>&,               \
                                             CornerGradientCache&, const int&);                            \
  template int Octree<D>::LookupRootPointIndex(const std::int64_t&, const RootIndexMap&, const RootIndexMap*, \
                                               CoredPointIndex&);                                          \
  template int Octree<D>::PlaceEdgeRoots(const TreeOctNode*, const int&, const float&, RootIndexMap&,       \
                                         RootIndexMap*, CornerGradientCache&, CornerGradientCache&,         \
                                         std::vector<Point3D<float>>&, CoredMeshData*, const int&);        \
  template int Octree<D>::PlaceBoundaryEdgeRoots(const int&, const float&, RootIndexMap&,                  \
                                                 CornerGradientCache&, CoredMeshData*, const int&);
INSTANTIATE_OCTREE_ROOTS(1)
INSTANTIATE_OCTREE_ROOTS(2)
INSTANTIATE_OCTREE_ROOTS(3)
INSTANTIATE_OCTREE_ROOTS(4)
INSTANTIATE_OCTREE_ROOTS(5)
