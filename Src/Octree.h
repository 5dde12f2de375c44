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

extern template class Octree<1>;
extern template class Octree<2>;
extern template class Octree<3>;
extern template class Octree<4>;
extern template class Octree<5>;
