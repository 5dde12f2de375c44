// The reconstructor's working record: the adaptive tree over the unit cube,
// the basis tables of its degree and what the reconstruction steps share.
#pragma once

#include <cstdint>
#include <vector>

#include "FunctionData.h"
#include "Geometry.h"
#include "NeighborBlocks.h"
#include "OctNode.h"
#include "TreeNodeData.h"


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

 private:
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
