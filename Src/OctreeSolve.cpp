// The multigrid solve: each depth's Laplacian system by conjugate
// gradients, coarse to fine, the solved influence projected onto the finer
// constraints; deep depths in overlapping blocks.
#include <cmath>
#include <vector>

#include "Octree.h"
#include "ReconLog.h"

namespace {

// Cube root of the row count, truncated toward zero: 100 rows give 4.64, so 4 iterations.
int IterationLimit(int rows) { return static_cast<int>(std::pow(rows, 0.3333333333333333)); }

// The float literal 1e-6f is widened to double, so the tolerance is the float nearest to 1e-6
// rather than the double nearest to it.
const double kSolverTolerance = 1e-6f;

// Climbs parent links until the node's depth is at most depth. A node already at or above that
// depth is returned as is, so depth must not lie above the tree's root.
TreeOctNode* AncestorAt(TreeOctNode* node, int depth) {
  while (node->getDepth() > depth) node = node->parent;
  return node;
}

}  // namespace

// Subtracts, from the coefficient of every descendant of each row's node, the coupling between
// that descendant and the row's solved neighbours, each weighted by weightOf. rowInBlock picks
// which rows' listings of a target count, and columnInBlock picks which of the target's own
// columns count. The depth argument is not read.
template <int Degree>
template <class NodeOf, class WeightOf, class RowFilter, class ColumnFilter>
void Octree<Degree>::ProjectSolved(const SymmetricRowMatrix<float>& matrix, int depth, NodeOf nodeOf,
                                   WeightOf weightOf, RowFilter rowInBlock, ColumnFilter columnInBlock) {
  (void)depth;
  // This is the per-axis offset distance under which a source counts as near. With kernelRadius
  // 1.5 it is about 1.00001, so offsets differing by 0 or 1 on every axis are near and skip the
  // box test at every level below.
  const float nearness = static_cast<float>(static_cast<double>(kernelRadius + 1e-5f) - 0.5);
  // Centers and widths are integer units on the grid one level finer than the basis depth.
  const int gridDepth = basisData.depth + 1;
  // Both tables are indexed by TriangularPairIndex of two dyadic indices on one axis.
  const float* V = basisData.innerProducts;
  const float* R = basisData.derivativeInnerProducts;
  // A target's descendants take the solved influence of the row's columns
  // first, then of every row in the block that lists the target off the
  // diagonal, in row order. Each descendant gets its terms in that order
  // whatever the order of the descendants, so every target's subtree is
  // walked once for all its sources.
  std::vector<int> listedStart(static_cast<size_t>(matrix.rowCount) + 1, 0);
  // Counting pass of a transpose: listedStart[c + 1] counts the in-block rows that list column c
  // off the diagonal, and only when c's node has children, because leaf targets are never walked.
  for (int r = 0; r < matrix.rowCount; ++r) {
    if (!rowInBlock(r)) continue;
    for (int k = 0; k < matrix.rowLengths[r]; ++k) {
      const int c = matrix.rowEntries[r][k].column;
      if (c != r && nodeOf(c)->children) ++listedStart[c + 1];
    }
  }
  // The prefix sum turns counts into start offsets: counts 2, 0, 1 for columns 0 to 2 give starts
  // 0, 2, 2, 3.
  for (int r = 0; r < matrix.rowCount; ++r) listedStart[r + 1] += listedStart[r];
  std::vector<int> listedRows(static_cast<size_t>(listedStart[matrix.rowCount]));
  {
    // Each column gets a private cursor so that listedStart keeps the starts. Rows are visited in
    // ascending order, so each target's list comes out in row order.
    std::vector<int> fill(listedStart.begin(), listedStart.end() - 1);
    for (int r = 0; r < matrix.rowCount; ++r) {
      if (!rowInBlock(r)) continue;
      for (int k = 0; k < matrix.rowLengths[r]; ++k) {
        const int c = matrix.rowEntries[r][k].column;
        if (c != r && nodeOf(c)->children) listedRows[fill[c]++] = r;
      }
    }
  }

  // One contributor to the current target: weight is its solved value, center and radius give its
  // support box, and near says whether it skips the overlap test.
  struct Source {
    double weight;
    int axisSlot[3];  // positions of its dyadic indices in the target's per-axis lists
    int center[3];
    int radius;
    bool near;
  };
  std::vector<Source> sources;
  // Holds the distinct dyadic indices per axis among the target's sources. axisV and axisR hold
  // their table values against the current node, so each is looked up once per node rather than
  // once per source.
  std::vector<int> axisIndex[3];
  std::vector<float> axisV[3], axisR[3];
  // One list of source positions per level below the target, with level 0 holding all of them. A
  // level is overwritten for each sibling, while the parent's list at level - 1 stays untouched as
  // its children recurse.
  std::vector<std::vector<int>> active(static_cast<size_t>(basisData.depth) + 2);
  // Takes the active sources of the parent's level off each child, then
  // goes below it with those that reach it.
  auto projectBelow = [&](auto& self, TreeOctNode* parent, int level) -> void {
    const std::vector<int>& parentActive = active[static_cast<size_t>(level) - 1];
    std::vector<int>& childActive = active[static_cast<size_t>(level)];
    for (int c = 0; c < 8; ++c) {
      TreeOctNode* node = parent->children + c;
      int center[3];
      node->gridCenter(gridDepth, center);
      // Half the kernel's extent on the grid: kernelWidth 3 at grid width 4 gives (3 * 4) >> 1 =
      // 6.
      const int radius = (kernelWidth * node->gridWidth(gridDepth)) >> 1;
      childActive.clear();
      for (int k : parentActive) {
        const Source& s = sources[static_cast<size_t>(k)];
        if (s.near || TreeOctNode::boxesOverlap(center[0] - s.center[0], center[1] - s.center[1],
                                                center[2] - s.center[2], radius + s.radius))
          childActive.push_back(k);
      }
      // No source reaches this child's box, and boxes nest, so none reaches its subtree either.
      if (childActive.empty()) continue;
      for (int a = 0; a < 3; ++a)
        for (size_t u = 0; u < axisIndex[a].size(); ++u) {
          const int index = FunctionData<Degree, float>::TriangularPairIndex(axisIndex[a][u], node->dyadicIndex[a]);
          axisV[a][u] = V[index];
          axisR[a][u] = R[index];
        }
      // Terms are summed into a local float, each formed in double and rounded back, and the
      // result is stored once.
      float coefficient = node->data.coefficient;
      for (int k : childActive) {
        const Source& s = sources[static_cast<size_t>(k)];
        const int* u = s.axisSlot;
        // This is the product of the three value terms times the sum of the three derivative
        // terms, each read at the source's slot on its axis.
        const float laplacian = ((axisV[0][u[0]] * axisV[1][u[1]]) * axisV[2][u[2]]) *
                                ((axisR[0][u[0]] + axisR[1][u[1]]) + axisR[2][u[2]]);
        coefficient -= static_cast<float>(static_cast<double>(laplacian) * s.weight);
      }
      node->data.coefficient = coefficient;
      // level + 1 selects the list that this child's children filter.
      if (node->children) self(self, node, level + 1);
    }
  };
  // Each row whose node has children is a target. Its sources are its own columns passing
  // columnInBlock (c == t is not excluded), then the in-block rows that list it.
  for (int t = 0; t < matrix.rowCount; ++t) {
    TreeOctNode* target = nodeOf(t);
    if (!target->children) continue;
    sources.clear();
    for (int a = 0; a < 3; ++a) axisIndex[a].clear();
    int d, targetOffset[3];
    target->decodePosition(d, targetOffset);
    auto addSource = [&](int c) {
      const TreeOctNode* source = nodeOf(c);
      Source s;
      s.weight = weightOf(c);
      int sourceOffset[3];
      source->decodePosition(d, sourceOffset);
      s.near = true;
      for (int a = 0; a < 3; ++a)
        s.near = s.near && std::fabs(static_cast<float>(targetOffset[a] - sourceOffset[a])) < nearness;
      source->gridCenter(gridDepth, s.center);
      s.radius = (kernelWidth * source->gridWidth(gridDepth)) >> 1;
      for (int a = 0; a < 3; ++a) {
        const int index = source->dyadicIndex[a];
        std::vector<int>& list = axisIndex[a];
        int slot = 0;
        while (slot < static_cast<int>(list.size()) && list[slot] != index) ++slot;
        if (slot == static_cast<int>(list.size())) list.push_back(index);
        s.axisSlot[a] = slot;
      }
      sources.push_back(s);
    };
    for (int k = 0; k < matrix.rowLengths[t]; ++k) {
      const int c = matrix.rowEntries[t][k].column;
      if (columnInBlock(c)) addSource(c);
    }
    // Rows listing t come from the transpose, in row order.
    for (int k = listedStart[t]; k < listedStart[t + 1]; ++k) addSource(listedRows[k]);
    if (sources.empty()) continue;
    for (int a = 0; a < 3; ++a) {
      // Sized to the distinct indices; projectBelow refills them for each node.
      axisV[a].resize(axisIndex[a].size());
      axisR[a].resize(axisIndex[a].size());
    }
    // Boxes nest, so a far source reaches a node only when it reaches the
    // node's parent: each level filters its parent's list, keeping its order.
    std::vector<int>& all = active[0];
    // Level 0 lists every source in insertion order, and each deeper level keeps a subsequence of
    // it.
    all.resize(sources.size());
    for (size_t k = 0; k < sources.size(); ++k) all[k] = static_cast<int>(k);
    projectBelow(projectBelow, target, 1);
  }
}

// Solves depths 1 to depthCount - 1 in increasing order, each taking coefficients already lowered
// by projections from coarser solves, and returns the total conjugate-gradient iterations. A
// solverDivide above 0 chooses the blockwise solve.
template <int Degree>
int Octree<Degree>::SolveAllDepths(const int& solverDivide) {
  using Data = FunctionData<Degree, float>;
  basisData.buildInnerProductTables(Data::DerivativeInnerProductsFlag);
  DepthSortedNodes sNodes;
  sNodes.build(rootNode, 1);
  SparseRowMatrix<float>::useBlockAllocation(4096);
  // The root at depth 0 is never solved; its coefficient is set to 0.
  rootNode.data.coefficient = 0;
  int iterations = 0;
  for (int d = 1; d < sNodes.depthCount; ++d) {
    LogLine("Depth: %d/%d\n", d, sNodes.depthCount - 1);
    iterations += solverDivide > 0 ? SolveDepthBlockwise(d, solverDivide, sNodes) : SolveDepth(d, sNodes);
  }
  // Matrix entries come from the block allocator, which is released once all depths are done.
  SparseRowMatrix<float>::entryAllocator.releaseAll();
  basisData.freeInnerProductTables(Data::InnerProductsFlag | Data::MixedInnerProductsFlag |
                                   Data::DerivativeInnerProductsFlag);
  return iterations;
}

// Node coefficients at the depth are the right-hand side. The solution replaces them, and the
// coupling is then projected onto all finer descendants.
template <int Degree>
int Octree<Degree>::SolveDepth(const int& depth, const DepthSortedNodes& sNodes) {
  const double t0 = wallSeconds();
  const int first = sNodes.depthStart[depth];
  const int n = sNodes.depthStart[depth + 1] - first;
  DenseVector<double> V(static_cast<std::uint64_t>(n)), Solution;
  for (int i = 0; i < n; ++i) V[i] = sNodes.nodes[first + i]->data.coefficient;
  SymmetricRowMatrix<float> matrix;
  // Rewound before assembly so that this depth's entries reuse the allocator's memory from the
  // previous solve.
  SparseRowMatrix<float>::entryAllocator.rewind();
  AssembleDepthLaplacian(matrix, depth, sNodes);
  const double got = wallSeconds() - t0;
  const int entries = matrix.entryCount();
  // Percentage of a full n by n matrix: 500 entries for 100 rows give 5%.
  LogLine("\tMatrix entries: %d / %d^2 = %.4f%%\n", entries, n, static_cast<double>(entries) / n * 100 / n);
  LogLine("\tMemory Usage: %.3f MB\n", static_cast<float>(TrackMemoryUsage()));
  const double t1 = wallSeconds();
  const int iterations =
      SymmetricRowMatrix<float>::conjugateGradientSolve(matrix, V, IterationLimit(n), Solution, kSolverTolerance, 1);
  const double solved = wallSeconds() - t1;
  const double t2 = wallSeconds();
  for (int i = 0; i < n; ++i) sNodes.nodes[first + i]->data.coefficient = static_cast<float>(Solution[i]);
  // The finest depth has no finer coefficients to lower.
  if (depth < sNodes.depthCount - 1)
    ProjectSolved(
        matrix, depth, [&](int r) { return sNodes.nodes[first + r]; }, [&](int r) { return Solution[r]; },
        [](int) { return true; }, [](int) { return true; });
  LogLine("\tGot / Solved / Updated in: %6.3f / %6.3f / %6.3f\n", got, solved, wallSeconds() - t2);
  return iterations;
}

// Splits the depth into blocks under the nodes solverDivide levels up. Each block is solved with a
// margin of nearby nodes from other blocks, and only the block's own rows are projected downward.
template <int Degree>
int Octree<Degree>::SolveDepthBlockwise(const int& depth, const int& solverDivide,
                                        const DepthSortedNodes& sNodes) {
  // Here rootDepth would be 0 or below, so the full solve is used.
  if (solverDivide >= depth) return SolveDepth(depth, sNodes);
  const int first = sNodes.depthStart[depth];
  const int n = sNodes.depthStart[depth + 1] - first;
  DenseVector<float> Values(static_cast<std::uint64_t>(n));
  // Constraints move into Values and coefficients reset to 0, so from here on a coefficient is
  // either a solution or a zero start.
  for (int i = 0; i < n; ++i) {
    Values[i] = sNodes.nodes[first + i]->data.coefficient;
    sNodes.nodes[first + i]->data.coefficient = 0;
  }
  // Depth 8 with solverDivide 3 puts the block roots at depth 5.
  const int rootDepth = depth - solverDivide;
  const int rootsFirst = sNodes.depthStart[rootDepth];
  const int rootCount = sNodes.depthStart[rootDepth + 1] - rootsFirst;
  // With kernelRadius 1.5, this is int(2.49999) = 2, so myRadius is about 2.00001.
  const float myRadius = static_cast<float>(static_cast<int>(2 * kernelRadius - 0.5 - 1e-5)) + 1e-5f;
  int iterations = 0;
  SymmetricRowMatrix<float> matrix;
  for (int b = 0; b < rootCount; ++b) {
    TreeOctNode* blockRoot = sNodes.nodes[rootsFirst + b];
    const double t0 = wallSeconds();
    // The block's own nodes of the depth, then the margin below other roots.
    auto walk = [&](auto& functor) {
      for (TreeOctNode* node = blockRoot->nextNodePreorder(static_cast<TreeOctNode*>(nullptr)); node;) {
        if (node->getDepth() == depth) {
          functor.Visit(node, blockRoot);
          node = blockRoot->nextSiblingBranch(node);
        } else {
          node = blockRoot->nextNodePreorder(node);
        }
      }
      for (int c = 0; c < rootCount; ++c) {
        if (c == b) continue;
        TreeOctNode::visitAdjacentNodesAtDepth(basisData.depth, blockRoot, 1, sNodes.nodes[rootsFirst + c],
                                               2 * kernelWidth - 1, depth, &functor, 1);
      }
    };
    // Both passes run the same walk, so the count sizes the index array exactly.
    BlockNodeCounter counter;
    walk(counter);
    if (counter.count == 0) continue;
    std::vector<int> indices(static_cast<size_t>(counter.count));
    BlockNodeCollector collector;
    collector.indices = indices.data();
    walk(collector);
    const int count = collector.count;
    LogLine("\tNodes[%d/%d]: %d\n", b + 1, rootCount, count);
    DenseVector<double> SubValues(static_cast<std::uint64_t>(count)), SubSolution(static_cast<std::uint64_t>(count));
    for (int r = 0; r < count; ++r) {
      // The right-hand side comes from the saved constraints; indices are global positions, hence
      // the offset by first.
      SubValues[r] = Values[indices[r] - first];
      // Start values are 0 for unsolved nodes and earlier blocks' solutions where these were
      // already written.
      SubSolution[r] = sNodes.nodes[indices[r]]->data.coefficient;
    }
    SparseRowMatrix<float>::entryAllocator.rewind();
    AssembleBlockLaplacian(matrix, indices.data(), count, blockRoot, myRadius, sNodes);
    const double got = wallSeconds() - t0;
    const int entries = matrix.entryCount();
    LogLine("\t\tMatrix entries: %d / %d^2 = %.4f%%\n", entries, count,
            static_cast<double>(entries) / count * 100 / count);
    LogLine("\t\tMemory Usage: %.3f MB\n", static_cast<float>(TrackMemoryUsage()));
    const double t1 = wallSeconds();
    iterations += SymmetricRowMatrix<float>::conjugateGradientSolve(matrix, SubValues, IterationLimit(count),
                                                                    SubSolution, kSolverTolerance, 0);
    const double solved = wallSeconds() - t1;
    const double t2 = wallSeconds();
    // Only rows under this block root project, so each node's influence is pushed down by its own
    // block alone.
    auto inThisBlock = [&](int r) { return AncestorAt(sNodes.nodes[indices[r]], rootDepth) == blockRoot; };
    for (int r = 0; r < count; ++r) {
      TreeOctNode* node = sNodes.nodes[indices[r]];
      // Keeps values written under roots of lower slotIndex and overwrites the rest, so a margin
      // node of a later block takes this block's value as its start.
      if (AncestorAt(node, rootDepth)->data.slotIndex >= blockRoot->data.slotIndex)
        node->data.coefficient = static_cast<float>(SubSolution[r]);
    }
    if (depth < sNodes.depthCount - 1)
      ProjectSolved(
          matrix, depth, [&](int r) { return sNodes.nodes[indices[r]]; },
          [&](int r) { return static_cast<double>(static_cast<float>(SubSolution[r])); }, inThisBlock,
          inThisBlock);
    LogLine("\t\tGot / Solved / Updated in: %6.3f / %6.3f / %6.3f\n", got, solved, wallSeconds() - t2);
  }
  return iterations;
}

// Explicit instantiations for degrees 1 to 5; ProjectSolved is instantiated through the calls.
#define INSTANTIATE_OCTREE_SOLVE(D)                                                              \
  template int Octree<D>::SolveAllDepths(const int&);                                           \
  template int Octree<D>::SolveDepth(const int&, const DepthSortedNodes&);                      \
  template int Octree<D>::SolveDepthBlockwise(const int&, const int&, const DepthSortedNodes&);
INSTANTIATE_OCTREE_SOLVE(1)
INSTANTIATE_OCTREE_SOLVE(2)
INSTANTIATE_OCTREE_SOLVE(3)
INSTANTIATE_OCTREE_SOLVE(4)
INSTANTIATE_OCTREE_SOLVE(5)
