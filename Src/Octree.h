// The reconstructor's working record: the adaptive tree over the unit cube,
// the basis tables of its degree and what the reconstruction steps share.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "CoredMeshData.h"
#include "FunctionData.h"
#include "SparseMatrix.h"
#include "Geometry.h"
#include "NeighborBlocks.h"
#include "OctNode.h"
#include "TreeNodeData.h"


class DepthSortedNodes;

// One iso-surface crossing: the finest leaf holding the edge segment with
// the root, the segment's edge in that leaf, and the key naming it.
struct RootInfo {
  const TreeOctNode* leaf;
  int leafEdge;
  std::int64_t rootKey;
};

using RootIndexMap = std::unordered_map<std::int64_t, int>;
using IsoEdge = std::pair<std::int64_t, std::int64_t>;
using IsoEdgeList = std::vector<IsoEdge>;
using IsoEdgeLoops = std::vector<IsoEdgeList>;
// Root key -> (its first RootInfo, iso edges starting there minus ending there).
using RootCountMap = std::unordered_map<std::int64_t, std::pair<RootInfo, int>>;
using CornerGradientCache = std::unordered_map<std::int64_t, std::pair<float, Point3D<float>>>;

template <int Degree>
class Octree {
 public:
  NeighborCache neighborCache;
  ConstNeighborCache constNeighborCache;
  float kernelRadius = 0;
  int kernelWidth = 0;
  std::vector<Point3D<float>>* sampleNormals = nullptr;
  float normalSmoothing = 0;
  TreeOctNode rootNode;
  FunctionData<Degree, float> basisData;

  // The highest memory figure TrackMemoryUsage has seen since it was last
  // set to 0, in megabytes.
  inline static double peakMemoryMB = 0;

  Octree() = default;
  Octree(const Octree&) = delete;
  Octree& operator=(const Octree&) = delete;
  ~Octree() { delete sampleNormals; }

  // The kernel's radius and support width in node widths, the normal
  // smoothing (when positive) and the basis tables of maxDepth.
  void SetupBasis(const PiecewisePolynomial<Degree>& kernel, const int& maxDepth,
                  const int& normalization, const float& smoothing);

  // The process's committed memory in whole megabytes; raises the peak.
  static double TrackMemoryUsage();

  // Reads the oriented points (six floats each, text or binary) three times:
  // bounding cube, sample densities down to splatDepth, then the normals
  // splatted into the tree. center and scale map the unit cube back.
  // Records with a value that is not finite are skipped (their number is
  // printed). Returns 0 when the tree is built; -1, with a message naming the
  // file, when it cannot be opened, ends in an incomplete or unreadable
  // record, holds no usable sample, or all its samples lie at one point.
  int BuildTreeFromSamples(const char* path, const int& maxDepth, const int& binary,
                           const int& splatDepth, const float& samplesPerNode,
                           const float& scaleFactor, Point3D<float>& center, float& scale,
                           const int& resetSamples, const int& useConfidence);
  // Splats the normal at the depth its sample density asks for, split
  // between the two depths around a fractional target.
  void NonLinearSplatOrientedPoint(const Point3D<float>& position, const Point3D<float>& normal,
                                   const int& splatDepth, const float& samplesPerNode,
                                   const int& minDepth, const int& maxDepth);
  void SampleDepthAndWeight(TreeOctNode* node, const Point3D<float>& position,
                            const float& samplesPerNode, float& depth, float& weight);
  void AddSampleWeight(TreeOctNode* node, const Point3D<float>& position, const float& weight);
  float SampleWeightAt(TreeOctNode* node, const Point3D<float>& position);
  void SplatAtNode(TreeOctNode* node, const Point3D<float>& position, const Point3D<float>& normal);

  // Detaches every block of children under which no normal lies.
  void PruneEmptyBranches();
  // 1 when the node or a node below it has a normal longer than epsilon.
  int SubtreeHasNormals(const TreeOctNode* node, const float& epsilon) const;
  // Completes the tree around every node with a normal (with a constraint)
  // down to refine levels above it; -1234 refines every leaf to the
  // maximum depth (samples only).
  void RefineAroundSamples(const int& refine);
  void RefineAroundConstraints(const int& refine);

  // Accumulates every splatted normal's divergence constraint into the
  // coefficients of the nodes its basis function overlaps; then each node's
  // sampleWeight becomes its normal's length and the normals are released.
  void ComputeDivergenceConstraints();

  // The stiffness matrix of one depth, one row per node in sorted order,
  // one triangle stored (diagonal halved).
  int AssembleDepthLaplacian(SymmetricRowMatrix<float>& matrix, const int& depth,
                             const DepthSortedNodes& sNodes);
  // The same for the listed nodes of one block; columns are block rows.
  int AssembleBlockLaplacian(SymmetricRowMatrix<float>& matrix, const int* indices, const int& count,
                             TreeOctNode* blockRoot, const float& radius, const DepthSortedNodes& sNodes);
  // The integral of the dot product of two node functions' gradients.
  float LaplacianFromDotTables(const int index[3]) const {
    const float* V = basisData.innerProducts;
    const float* R = basisData.derivativeInnerProducts;
    return ((V[index[0]] * V[index[1]]) * V[index[2]]) * ((R[index[0]] + R[index[1]]) + R[index[2]]);
  }

  // Solves depth by depth, coarse to fine, each depth's constraints less
  // what the coarser depths explain; deep depths in blocks rooted
  // solverDivide levels up. Returns the conjugate-gradient iterations run.
  int SolveAllDepths(const int& solverDivide);
  int SolveDepth(const int& depth, const DepthSortedNodes& sNodes);
  int SolveDepthBlockwise(const int& depth, const int& solverDivide, const DepthSortedNodes& sNodes);

  // The weighted mean of the implicit function at the centres of the nodes
  // that carry samples; builds the value sample table.
  float ComputeIsoValue();
  // The implicit function at a node's centre or corner, from the
  // neighbourhoods of the node (kernels at most three cells wide).
  float ValueAtNodeCenter(const TreeOctNode* node);
  float ValueAtNodeCorner(const TreeOctNode* node, const int& corner);
  // The implicit function at an integer point of the finest grid, from
  // every node whose support holds it.
  float ValueAtGridPoint(const int idx[3]);
  // Every node's marching-cubes case against the iso-value; leaves below
  // depth subdivideDepth are evaluated block by block with a corner cache.
  void ComputeCornerValues(const float& isoValue, const int& subdivideDepth);
  // Splits a leaf and gives its children their cases.
  void SubdivideWithCornerBits(TreeOctNode* node, const float& isoValue, const int& maxDepth);

  // Edge roots.
  int CountEdgeRoots(const TreeOctNode* node, const int& edge, const int& maxDepth) const;
  int CountFaceRoots(const TreeOctNode* node, const int& face, const int& maxDepth) const;
  static int IsSubdivisionBoundaryEdge(const TreeOctNode* node, const int& axis, const int& i, const int& j,
                                       const int& sDepth);
  static int IsSubdivisionBoundaryFace(const TreeOctNode* node, const int& face, const int& sDepth);
  void PreValidateAllLeaves(const float& isoValue, const int& maxDepth, const int& sDepth);
  void PreValidateLeaf(TreeOctNode* leaf, const float& isoValue, const int& maxDepth, const int& sDepth);
  int ResolveEdgeRoot(const TreeOctNode* node, const int& edge, const int& maxDepth, RootInfo& info) const;
  int GetEdgeRootPosition(const RootInfo& info, const float& isoValue, Point3D<float>& position,
                          CornerGradientCache& cache, const int& curvedRootFit);
  int TryGetRootPosition(const RootInfo& info, const float& isoValue, Point3D<float>& position,
                         CornerGradientCache& cache, const int& curvedRootFit);
  static int LookupRootPointIndex(const std::int64_t& rootKey, const RootIndexMap& coreMap,
                                  const RootIndexMap* interiorMap, CoredPointIndex& index);
  int PlaceEdgeRoots(const TreeOctNode* leaf, const int& sDepth, const float& isoValue, RootIndexMap& coreMap,
                     RootIndexMap* interiorMap, CornerGradientCache& cache, CornerGradientCache& interiorCache,
                     std::vector<Point3D<float>>& interiorPositions, CoredMeshData* mesh,
                     const int& curvedRootFit);
  int PlaceBoundaryEdgeRoots(const int& sDepth, const float& isoValue, RootIndexMap& coreMap,
                             CornerGradientCache& cache, CoredMeshData* mesh, const int& curvedRootFit);
  // Iso-surface polygons of one leaf.
  int EmitNodePolygons(const TreeOctNode* leaf, CoredMeshData* mesh, const RootIndexMap& coreMap,
                       const RootIndexMap* interiorMap, const std::vector<Point3D<float>>* interiorPositions,
                       const int& offSet, const int& sDepth, const bool& manifoldFlag, const bool& polygonMesh);
  void CollectIsoEdges(const TreeOctNode* leaf, const int& sDepth, IsoEdgeList& edges);
  int FindRootPair(const RootInfo& info, const int& maxDepth, RootInfo& partner) const;
  static int ChainEdgeLoops(IsoEdgeList& edges, IsoEdgeLoops& loops);
  static int TriangulateLoop(CoredMeshData* mesh, const std::vector<CoredPointIndex>& vertices,
                             const std::vector<Point3D<float>>* interiorPositions, const int& offSet,
                             const bool& manifoldFlag, const bool& polygonMesh);

  // The iso-surface of the whole tree, every vertex a core point.
  void ExtractIsoSurface(const float& isoValue, CoredMeshData* mesh, const int& curvedRootFit,
                         const bool& manifoldFlag, const bool& polygonMesh);
  // The same block by block, interior vertices kept as extra points.
  void ExtractIsoSurfaceBlockwise(const float& isoValue, const int& isoDivide, CoredMeshData* mesh,
                                  const int& curvedRootFit, const bool& manifoldFlag, const bool& polygonMesh);

  // The key of a leaf's edge segment: axis, its two coordinates on the
  // finest grid and its interval along the axis.
  std::int64_t RootKey(const TreeOctNode* leaf, int edge) const;

 private:
  float CornerValue(const TreeOctNode* node, int corner);
  void SetLeafCase(TreeOctNode* leaf, const float values[8], const float& isoValue);
  // Takes each solved node's influence off the constraints of the
  // descendants of its matrix neighbours (itself included).
  template <class NodeOf, class WeightOf, class RowFilter, class ColumnFilter>
  void ProjectSolved(const SymmetricRowMatrix<float>& matrix, int depth, NodeOf nodeOf, WeightOf weightOf,
                     RowFilter rowInBlock, ColumnFilter columnInBlock);
  // A normal longer than 1e-6 in the node's slot.
  bool HasNormal(const TreeOctNode* node) const {
    return node->data.slotIndex >= 0 && sampleNormals &&
           length((*sampleNormals)[node->data.slotIndex]) > static_cast<double>(1e-6f);
  }
  void RefineAround(TreeOctNode* node, const int& refine);
};

// Adds one splatted normal's contribution to the constraint of every node
// it visits: the product of the three value inner products times the sum of
// the mixed ratios times the normal's components.
template <int Degree>
struct DivergenceAccumulator {
  Point3D<float> normal;
  Octree<Degree>* tree;
  int offset[3];  // the source node's flat dyadic index per axis
  int index[3];
  void Visit(TreeOctNode* node, TreeOctNode*) {
    Point3D<float> n = normal;
    for (int a = 0; a < 3; ++a)
      if (FunctionData<Degree, float>::TriangularPairIndex(offset[a], node->dyadicIndex[a], index[a]))
        n[a] = -n[a];
    const float* V = tree->basisData.innerProducts;
    const float* R = tree->basisData.mixedInnerProducts;
    const double v = V[index[0]] * V[index[1]] * V[index[2]];
    const float sum = R[index[0]] * n[0] + R[index[1]] * n[1] + R[index[2]] * n[2];
    node->data.coefficient += static_cast<float>(v * sum);
  }
};

// Gathers one row of a whole-depth matrix: the entries of the row node p
// with the nodes of its depth that do not follow it in (x, y, z) order.
template <int Degree>
struct LaplacianRowCollector {
  int x, y, z;
  int depth;
  Octree<Degree>* tree;
  int rowIndex[3];
  int index[3];
  int count;
  int firstIndex;
  MatrixEntry<float>* row;
  int Visit(TreeOctNode* q, TreeOctNode* p);
};

// The same for a block matrix, limited to the block's reach.
template <int Degree>
struct BoxedLaplacianRowCollector {
  int depth;
  int offset[3];
  Octree<Degree>* tree;
  float radius;
  int rowIndex[3];
  int index[3];
  int count;
  MatrixEntry<float>* row;
  int Visit(TreeOctNode* q, TreeOctNode* p);
};

// Sums the implicit function's terms of the visited nodes at one point.
struct PointValueAccumulator {
  int sampleCount;
  const float* sampledValues;
  int base[3];
  float sum;
  void Visit(const TreeOctNode* node) {
    sum += node->data.coefficient * ((sampledValues[base[0] + node->dyadicIndex[0]] *
                                      sampledValues[base[1] + node->dyadicIndex[1]]) *
                                     sampledValues[base[2] + node->dyadicIndex[2]]);
  }
};

// Sums the implicit function and its gradient at one point.
struct PointValueGradientAccumulator {
  int sampleCount;
  const float* sampledValues;
  const float* sampledDerivatives;
  float value;
  Point3D<float> gradient;
  int base[3];
  void Visit(const TreeOctNode* node) {
    const int qx = base[0] + node->dyadicIndex[0], qy = base[1] + node->dyadicIndex[1],
              qz = base[2] + node->dyadicIndex[2];
    const float* V = sampledValues;
    const float* D = sampledDerivatives;
    const float w = node->data.coefficient;
    value += w * ((V[qx] * V[qy]) * V[qz]);
    gradient[0] += w * ((D[qx] * V[qy]) * V[qz]);
    gradient[1] += w * ((V[qx] * D[qy]) * V[qz]);
    gradient[2] += w * ((V[qx] * V[qy]) * D[qz]);
  }
};

// Gathers the iso edges on one face of a finer neighbour's leaves.
template <int Degree>
struct FaceEdgeCollector {
  int face;
  int maxDepth;
  IsoEdgeList* edges;
  RootCountMap* counts;
  const Octree<Degree>* tree;
  void Visit(TreeOctNode* node, TreeOctNode*);
};

struct BlockNodeCounter {
  int count = 0;
  void Visit(TreeOctNode*, TreeOctNode*) { ++count; }
};

struct BlockNodeCollector {
  int* indices = nullptr;
  int count = 0;
  void Visit(TreeOctNode* node, TreeOctNode*) { indices[count++] = node->data.slotIndex; }
};

// Gives a visited childless node above the target depth its children.
struct RefineToDepth {
  int depth;
  void Visit(TreeOctNode* node, TreeOctNode*) {
    if (!node->children && node->getDepth() < depth) node->initChildren();
  }
};

// All nodes of a tree sorted by depth, then by position.
class DepthSortedNodes {
 public:
  TreeOctNode** nodes = nullptr;
  int* depthStart = nullptr;  // nodes of depth d: depthStart[d] ... depthStart[d + 1] - 1
  int depthCount = 0;

  DepthSortedNodes() = default;
  DepthSortedNodes(const DepthSortedNodes&) = delete;
  DepthSortedNodes& operator=(const DepthSortedNodes&) = delete;
  ~DepthSortedNodes() { Release(); }

  // Lists the tree; with number non-zero every node's slotIndex becomes its
  // list position.
  void build(TreeOctNode& root, const int& number);

 private:
  void Release();
};

// Integer positions of a node's centre, corners, face centres and edge
// midpoints on the grid of depth maxDepth + 1, and their 64-bit keys
// x | y << 15 | z << 30 (unique while every position is below 2^15).
namespace CellKeys {

std::int64_t Key(const int idx[3]);
std::int64_t CenterKey(const TreeOctNode* node, const int& maxDepth, int idx[3]);
std::int64_t CornerKey(const TreeOctNode* node, const int& corner, const int& maxDepth, int idx[3]);
std::int64_t FaceKey(const TreeOctNode* node, const int& face, const int& maxDepth, int idx[3]);
std::int64_t EdgeKey(const TreeOctNode* node, const int& edge, const int& maxDepth, int idx[3]);
std::int64_t CenterKey(const TreeOctNode* node, const int& maxDepth);
std::int64_t CornerKey(const TreeOctNode* node, const int& corner, const int& maxDepth);
std::int64_t FaceKey(const TreeOctNode* node, const int& face, const int& maxDepth);
std::int64_t EdgeKey(const TreeOctNode* node, const int& edge, const int& maxDepth);
std::int64_t CenterKey(const int& depth, const int offset[3], const int& maxDepth, int idx[3]);
std::int64_t CornerKey(const int& depth, const int offset[3], const int& corner, const int& maxDepth,
                       int idx[3]);

}  // namespace CellKeys
