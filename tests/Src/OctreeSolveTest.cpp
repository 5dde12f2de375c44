#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Octree.h"
#include "ReconLog.h"
#include "support/TempDir.h"

namespace {

// The stiffness entry of two node functions from the plain one-dimensional
// inner products: the sum over the axes of the derivative product on that
// axis times the value products on the other two.
struct Stiffness {
  FunctionData<2, float> plain;
  explicit Stiffness(int maxDepth) { plain.configure(maxDepth, PiecewisePolynomial<2>::BSplineKernel(0.5), 0, 0); }
  double operator()(const TreeOctNode* p, const TreeOctNode* q) const {
    double value[3], derivative[3];
    for (int a = 0; a < 3; ++a) {
      double cp, wp, cq, wq;
      DyadicIndex::centerOf(p->dyadicIndex[a], cp, wp);
      DyadicIndex::centerOf(q->dyadicIndex[a], cq, wq);
      value[a] = plain.valueInnerProduct(cp, wp, cq, wq);
      derivative[a] = plain.derivativeInnerProduct(cp, wp, cq, wq);
    }
    return derivative[0] * value[1] * value[2] + value[0] * derivative[1] * value[2] +
           value[0] * value[1] * derivative[2];
  }
};

// A tree complete to depth 2 with some depth-3 children, constraints random.
struct Fixture {
  Octree<2> tree;
  explicit Fixture(unsigned seed = 1) {
    tree.SetupBasis(PiecewisePolynomial<2>::BSplineKernel(0.5), 3, 0, 0);
    tree.rootNode.initChildren();
    for (int c = 0; c < 8; ++c) tree.rootNode.children[c].initChildren();
    for (int c : {0, 3, 6}) tree.rootNode.children[c].children[7 - c].initChildren();
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-1, 1);
    for (TreeOctNode* n = tree.rootNode.nextNodePreorder(static_cast<TreeOctNode*>(nullptr)); n;
         n = tree.rootNode.nextNodePreorder(n))
      n->data.coefficient = value(random);
    using Data = FunctionData<2, float>;
    tree.basisData.buildInnerProductTables(Data::InnerProductsFlag | Data::DerivativeInnerProductsFlag);
  }
};

bool Follows(const TreeOctNode* q, const TreeOctNode* p) {  // q after p in (x, y, z) index order
  for (int a = 0; a < 3; ++a)
    if (q->dyadicIndex[a] != p->dyadicIndex[a]) return q->dyadicIndex[a] > p->dyadicIndex[a];
  return false;
}

}  // namespace

TEST(OctreeLaplacian, DepthMatrixHoldsOneTriangleOfTheStiffness) {
  Fixture f;
  const Stiffness stiffness(3);
  DepthSortedNodes sNodes;
  sNodes.build(f.tree.rootNode, 1);
  for (int depth : {1, 2, 3}) {
    SymmetricRowMatrix<float> matrix;
    f.tree.AssembleDepthLaplacian(matrix, depth, sNodes);
    const int first = sNodes.depthStart[depth], n = sNodes.depthStart[depth + 1] - first;
    ASSERT_EQ(matrix.rowCount, n);
    int stored = 0, expected = 0;
    for (int r = 0; r < n; ++r) {
      const TreeOctNode* p = sNodes.nodes[first + r];
      for (int k = 0; k < matrix.rowLengths[r]; ++k) {
        const MatrixEntry<float>& e = matrix.rowEntries[r][k];
        ASSERT_GE(e.column, 0);
        ASSERT_LT(e.column, n);
        const TreeOctNode* q = sNodes.nodes[first + e.column];
        EXPECT_FALSE(Follows(q, p));
        const double truth = stiffness(p, q) / (q == p ? 2 : 1);
        EXPECT_NEAR(e.value, truth, 1e-5 * (1 + std::fabs(truth)));
        ++stored;
      }
      for (int c = 0; c < n; ++c) {
        const TreeOctNode* q = sNodes.nodes[first + c];
        if (!Follows(q, p) && std::fabs(stiffness(p, q) / (q == p ? 2 : 1)) > 1e-6) ++expected;
      }
    }
    EXPECT_EQ(stored, expected) << "depth " << depth;
  }
}

TEST(OctreeLaplacian, BlockMatrixRestoresTheSlotsAndStaysInTheBlock) {
  Fixture f;
  DepthSortedNodes sNodes;
  sNodes.build(f.tree.rootNode, 1);
  TreeOctNode* blockRoot = &f.tree.rootNode.children[0];
  std::vector<int> indices;
  for (int i = sNodes.depthStart[2]; i < sNodes.depthStart[3]; ++i)
    if (sNodes.nodes[i]->parent == blockRoot) indices.push_back(i);
  SymmetricRowMatrix<float> matrix;
  f.tree.AssembleBlockLaplacian(matrix, indices.data(), static_cast<int>(indices.size()), blockRoot, 0.5f, sNodes);
  for (int r = 0; r < matrix.rowCount; ++r)
    for (int k = 0; k < matrix.rowLengths[r]; ++k) {
      EXPECT_GE(matrix.rowEntries[r][k].column, 0);
      EXPECT_LT(matrix.rowEntries[r][k].column, static_cast<int>(indices.size()));
    }
  EXPECT_GT(matrix.entryCount(), 8);
  for (int i : indices) EXPECT_EQ(sNodes.nodes[i]->data.slotIndex, i);
}

TEST(OctreeSolve, ProjectionTakesEachSolvedInfluenceOffTheFinerConstraints) {
  Fixture f;
  const Stiffness stiffness(3);
  DepthSortedNodes sNodes;
  sNodes.build(f.tree.rootNode, 1);
  SparseRowMatrix<float>::useBlockAllocation(4096);
  // Expected: every finer node m loses x_u L(u, m) for each solved node u of
  // depth 1 that the matrix pairs with m's depth-1 ancestor (all of them
  // here: the eight depth-1 functions overlap each other).
  std::vector<float> before;
  for (int i = 0; i < sNodes.depthStart[4]; ++i) before.push_back(sNodes.nodes[i]->data.coefficient);
  f.tree.SolveDepth(1, sNodes);
  for (int i = sNodes.depthStart[2]; i < sNodes.depthStart[4]; ++i) {
    const TreeOctNode* m = sNodes.nodes[i];
    double expected = before[i];
    for (int u = sNodes.depthStart[1]; u < sNodes.depthStart[2]; ++u)
      expected -= static_cast<double>(sNodes.nodes[u]->data.coefficient) * stiffness(sNodes.nodes[u], m);
    EXPECT_NEAR(m->data.coefficient, expected, 2e-4 * (1 + std::fabs(expected))) << i;
  }
  SparseRowMatrix<float>::useBlockAllocation(0);
  SparseRowMatrix<float>::entryAllocator.releaseAll();
}

TEST(OctreeSolve, ProjectionFromADeeperDepthReachesExactlyTheOverlappingNodes) {
  // Complete to depth 3, with a corner refined down to depth 5: the depth-3
  // functions far from a depth-5 node do not reach it.
  Octree<2> tree;
  tree.SetupBasis(PiecewisePolynomial<2>::BSplineKernel(0.5), 5, 0, 0);
  std::vector<TreeOctNode*> level = {&tree.rootNode};
  for (int d = 0; d < 3; ++d) {
    std::vector<TreeOctNode*> next;
    for (TreeOctNode* n : level) {
      n->initChildren();
      for (int c = 0; c < 8; ++c) next.push_back(n->children + c);
    }
    level = next;
  }
  TreeOctNode* corner = tree.rootNode.children[0].children[0].children + 7;
  corner->initChildren();
  for (int c = 0; c < 8; c += 3) corner->children[c].initChildren();
  std::mt19937 random(5);
  std::uniform_real_distribution<float> value(-1, 1);
  for (TreeOctNode* n = tree.rootNode.nextNodePreorder(static_cast<TreeOctNode*>(nullptr)); n;
       n = tree.rootNode.nextNodePreorder(n))
    n->data.coefficient = value(random);
  using Data = FunctionData<2, float>;
  tree.basisData.buildInnerProductTables(Data::InnerProductsFlag | Data::DerivativeInnerProductsFlag);
  const Stiffness stiffness(5);
  DepthSortedNodes sNodes;
  sNodes.build(tree.rootNode, 1);
  SparseRowMatrix<float>::useBlockAllocation(4096);
  std::vector<float> before;
  for (int i = 0; i < sNodes.depthStart[6]; ++i) before.push_back(sNodes.nodes[i]->data.coefficient);
  tree.SolveDepth(3, sNodes);
  for (int i = sNodes.depthStart[4]; i < sNodes.depthStart[6]; ++i) {
    const TreeOctNode* m = sNodes.nodes[i];
    double expected = before[i];
    for (int u = sNodes.depthStart[3]; u < sNodes.depthStart[4]; ++u)
      expected -= static_cast<double>(sNodes.nodes[u]->data.coefficient) * stiffness(sNodes.nodes[u], m);
    EXPECT_NEAR(m->data.coefficient, expected, 2e-4 * (1 + std::fabs(expected))) << i;
  }
  SparseRowMatrix<float>::useBlockAllocation(0);
  SparseRowMatrix<float>::entryAllocator.releaseAll();
}

TEST(OctreeSolve, WholeAndBlockSolvesReduceEveryDepthsResidual) {
  for (int divide : {0, 1}) {
    Fixture f(7);
    const Stiffness stiffness(3);
    DepthSortedNodes sNodes;
    sNodes.build(f.tree.rootNode, 1);
    // The constraints of the coarsest depth are its right side as it stands.
    double before = 0;
    for (int i = sNodes.depthStart[1]; i < sNodes.depthStart[2]; ++i)
      before += std::pow(sNodes.nodes[i]->data.coefficient, 2);
    std::vector<double> rightSide;
    for (int i = sNodes.depthStart[1]; i < sNodes.depthStart[2]; ++i) rightSide.push_back(sNodes.nodes[i]->data.coefficient);
    const int iterations = f.tree.SolveAllDepths(divide);
    EXPECT_GT(iterations, 0);
    EXPECT_EQ(f.tree.rootNode.data.coefficient, 0);
    EXPECT_EQ(f.tree.basisData.derivativeInnerProducts, nullptr);
    double after = 0;
    for (int i = sNodes.depthStart[1]; i < sNodes.depthStart[2]; ++i) {
      double residual = rightSide[i - 1];
      for (int j = sNodes.depthStart[1]; j < sNodes.depthStart[2]; ++j)
        residual -= stiffness(sNodes.nodes[i], sNodes.nodes[j]) * sNodes.nodes[j]->data.coefficient;
      after += residual * residual;
    }
    EXPECT_LT(after, before) << "divide " << divide;
    for (int i = 0; i < sNodes.depthStart[4]; ++i) EXPECT_TRUE(std::isfinite(sNodes.nodes[i]->data.coefficient));
  }
  SparseRowMatrix<float>::useBlockAllocation(0);
}

TEST(OctreeSolve, ARootAloneSolvesNothing) {
  Octree<2> tree;
  tree.SetupBasis(PiecewisePolynomial<2>::BSplineKernel(0.5), 2, 0, 0);
  tree.rootNode.data.coefficient = 5;
  tree.basisData.buildInnerProductTables(1);
  EXPECT_EQ(tree.SolveAllDepths(0), 0);
  EXPECT_EQ(tree.rootNode.data.coefficient, 0);
  SparseRowMatrix<float>::useBlockAllocation(0);
}

namespace {

// A depth-4 tree: complete to depth 2, then about half of the depth-2 nodes
// and a quarter of the depth-3 nodes split, constraints random.
struct DeepFixture {
  Octree<2> tree;
  DepthSortedNodes sNodes;
  std::vector<float> constraints;  // by sorted position, before any solve
  explicit DeepFixture(unsigned seed) {
    tree.SetupBasis(PiecewisePolynomial<2>::BSplineKernel(0.5), 4, 0, 0);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-1, 1);
    tree.rootNode.initChildren();
    for (int a = 0; a < 8; ++a) {
      TreeOctNode& one = tree.rootNode.children[a];
      one.initChildren();
      for (int b = 0; b < 8; ++b) {
        if (value(random) < 0) continue;
        TreeOctNode& two = one.children[b];
        two.initChildren();
        for (int c = 0; c < 8; ++c)
          if (value(random) > 0.5f) two.children[c].initChildren();
      }
    }
    sNodes.build(tree.rootNode, 1);
    for (int i = 0; i < sNodes.depthStart[5]; ++i) {
      sNodes.nodes[i]->data.coefficient = value(random);
      constraints.push_back(sNodes.nodes[i]->data.coefficient);
    }
    using Data = FunctionData<2, float>;
    tree.basisData.buildInnerProductTables(Data::InnerProductsFlag | Data::DerivativeInnerProductsFlag);
  }
};

// The stiffness of two nodes from one-dimensional products cached per pair
// of dyadic indices (depth 4 has 31 of them per axis).
struct CachedStiffness {
  Stiffness stiffness{4};
  std::map<std::pair<int, int>, std::pair<double, double>> products;
  double operator()(const TreeOctNode* p, const TreeOctNode* q) {
    double value[3], derivative[3];
    for (int a = 0; a < 3; ++a) {
      auto found = products.find({p->dyadicIndex[a], q->dyadicIndex[a]});
      if (found == products.end()) {
        double cp, wp, cq, wq;
        DyadicIndex::centerOf(p->dyadicIndex[a], cp, wp);
        DyadicIndex::centerOf(q->dyadicIndex[a], cq, wq);
        found = products
                    .insert({{p->dyadicIndex[a], q->dyadicIndex[a]},
                             {stiffness.plain.valueInnerProduct(cp, wp, cq, wq),
                              stiffness.plain.derivativeInnerProduct(cp, wp, cq, wq)}})
                    .first;
      }
      value[a] = found->second.first;
      derivative[a] = found->second.second;
    }
    return derivative[0] * value[1] * value[2] + value[0] * derivative[1] * value[2] +
           value[0] * value[1] * derivative[2];
  }
};

}  // namespace

// After each depth is solved, every finer node's constraint must be its
// original one less the influence of every node solved so far, each counted
// once with the coefficient the node finally keeps: whole or in blocks.
TEST(OctreeSolve, BlockSolvesProjectEachSolvedNodeOnceWithItsKeptValue) {
  for (int divide : {0, 1, 2}) {
    DeepFixture f(11);
    CachedStiffness stiffness;
    const DepthSortedNodes& s = f.sNodes;
    SparseRowMatrix<float>::useBlockAllocation(4096);
    f.tree.rootNode.data.coefficient = 0;
    for (int d = 1; d < 4; ++d) {
      if (divide > 0)
        f.tree.SolveDepthBlockwise(d, divide, s);
      else
        f.tree.SolveDepth(d, s);
      double worst = 0;
      int worstNode = -1;
      for (int m = s.depthStart[d + 1]; m < s.depthStart[5]; ++m) {
        double expected = f.constraints[m];
        for (int u = s.depthStart[1]; u < s.depthStart[d + 1]; ++u)
          expected -= static_cast<double>(s.nodes[u]->data.coefficient) * stiffness(s.nodes[u], s.nodes[m]);
        const double error = std::fabs(s.nodes[m]->data.coefficient - expected) / (1 + std::fabs(expected));
        if (error > worst) worst = error, worstNode = m;
      }
      EXPECT_LT(worst, 1e-4) << "divide " << divide << ", depth " << d << ", node " << worstNode;
    }
    SparseRowMatrix<float>::entryAllocator.releaseAll();
  }
  SparseRowMatrix<float>::useBlockAllocation(0);
}

// The nodes each block solves for, as the log lists them per block, against
// a brute-force count: the block root's own nodes of the depth and every
// other node whose cube of 2 * kernelWidth - 1 cells overlaps the root's
// cell.
TEST(OctreeSolve, BlocksHoldTheirNodesAndEveryOverlappingMargin) {
  for (int divide : {1, 2}) {
    DeepFixture f(5);
    const DepthSortedNodes& s = f.sNodes;
    TempDir folder;
    logFilePath = folder.File("solve.log");
    f.tree.SolveAllDepths(divide);
    logFilePath.clear();
    std::map<std::pair<int, int>, int> logged;  // (depth, block number) -> count
    std::istringstream lines(ReadWholeFile(folder.File("solve.log")));
    int depth = 0;
    for (std::string line; std::getline(lines, line);) {
      int a, b, c;
      if (std::sscanf(line.c_str(), "Depth: %d/%d", &a, &b) == 2) depth = a;
      if (std::sscanf(line.c_str(), "\tNodes[%d/%d]: %d", &a, &b, &c) == 3) logged[{depth, a}] = c;
    }
    std::map<std::pair<int, int>, int> expected;
    const int reach = f.tree.kernelWidth - 1;  // cells on each side of a node's own
    for (int d = divide + 1; d <= 4; ++d) {
      const int rootDepth = d - divide, span = 1 << divide;
      for (int b = s.depthStart[rootDepth]; b < s.depthStart[rootDepth + 1]; ++b) {
        int rootDepthOut, rootOffset[3];
        s.nodes[b]->decodePosition(rootDepthOut, rootOffset);
        int count = 0;
        for (int m = s.depthStart[d]; m < s.depthStart[d + 1]; ++m) {
          int nodeDepth, offset[3];
          s.nodes[m]->decodePosition(nodeDepth, offset);
          bool own = true, overlaps = true;
          for (int a = 0; a < 3; ++a) {
            const int low = rootOffset[a] * span, high = low + span;
            own = own && offset[a] >= low && offset[a] < high;
            overlaps = overlaps && offset[a] - reach < high && offset[a] + 1 + reach > low;
          }
          if (own || overlaps) ++count;
        }
        if (count > 0) expected[{d, b - s.depthStart[rootDepth] + 1}] = count;
      }
    }
    EXPECT_EQ(logged, expected) << "divide " << divide;
  }
  SparseRowMatrix<float>::useBlockAllocation(0);
}

namespace {

// The iteration limit of an n-row system: the cube root of n, truncated.
// The exponent 0.3333333333333333 lies just below a third, which leaves an
// exact cube of 64 or more one short of its root.
int CubeRootLimit(int n) {
  int k = 0;
  while ((k + 1) * (k + 1) * (k + 1) <= n) ++k;
  return k >= 4 && k * k * k == n ? k - 1 : k;
}

// The root split once and its first child split completely down to
// maxDepth: below depth 1 the nodes fill the corner octant.
struct CornerFixture {
  Octree<2> tree;
  DepthSortedNodes sNodes;
  explicit CornerFixture(int maxDepth) {
    tree.SetupBasis(PiecewisePolynomial<2>::BSplineKernel(0.5), maxDepth, 0, 0);
    tree.rootNode.initChildren();
    std::vector<TreeOctNode*> level = {&tree.rootNode.children[0]};
    for (int d = 1; d < maxDepth; ++d) {
      std::vector<TreeOctNode*> next;
      for (TreeOctNode* n : level) {
        n->initChildren();
        for (int c = 0; c < 8; ++c) next.push_back(n->children + c);
      }
      level = next;
    }
    sNodes.build(tree.rootNode, 1);
    using Data = FunctionData<2, float>;
    tree.basisData.buildInnerProductTables(Data::InnerProductsFlag |
                                           Data::DerivativeInnerProductsFlag);
  }
};

}  // namespace

// Random constraints: no system converges before its limit, so each depth,
// or each block of it, runs exactly the limit of its row count.
TEST(OctreeSolve, EverySystemRunsTheCubeRootOfItsRowCountIterations) {
  SparseRowMatrix<float>::useBlockAllocation(4096);
  {
    DeepFixture f(11);
    const DepthSortedNodes& s = f.sNodes;
    f.tree.rootNode.data.coefficient = 0;
    for (int d = 1; d <= 4; ++d) {
      const int n = s.depthStart[d + 1] - s.depthStart[d];
      EXPECT_EQ(f.tree.SolveDepth(d, s), CubeRootLimit(n)) << "depth " << d << ", " << n << " rows";
    }
  }
  {
    // With solverDivide 2, depths 1 and 2 (eight rows each) are solved whole
    // and depth 3 in the blocks of the eight depth-1 nodes. The first block
    // holds the 64 nodes of the corner; each other block holds those within
    // two cells of its own octant: 4 x 4 x 2, 4 x 2 x 2 or 2 x 2 x 2 of them,
    // and starts from the first block's values.
    CornerFixture f(3);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(-1, 1);
    for (int i = 1; i < f.sNodes.depthStart[4]; ++i)
      f.sNodes.nodes[i]->data.coefficient = value(random);
    const int blocks =
        CubeRootLimit(64) + 3 * CubeRootLimit(32) + 3 * CubeRootLimit(16) + CubeRootLimit(8);
    const int expected[] = {CubeRootLimit(8), CubeRootLimit(8), blocks};
    for (int d = 1; d <= 3; ++d)
      EXPECT_EQ(f.tree.SolveDepthBlockwise(d, 2, f.sNodes), expected[d - 1]) << "depth " << d;
  }
  SparseRowMatrix<float>::entryAllocator.releaseAll();
  SparseRowMatrix<float>::useBlockAllocation(0);
}

// Depth 2 of the corner tree is one 2 x 2 x 2 group, and every block of
// depth 2 with solverDivide 1 holds all eight nodes. The basis is the same
// at every place, so the even vector (all ones) and the odd one (the sign
// flipping along every axis) are eigenvectors of their Laplacian, with
// eigenvalues l and m. For the right side even + e * odd, conjugate
// gradients end in two iterations, the limit of eight rows, and the first
// leaves the squared residual e^2 (l - m)^2 / l^2 of b.b (to first order).
TEST(OctreeSolve, SolvesStopOnceTheSquaredResidualIsAMillionthOfTheRightSide) {
  struct Case {
    double firstResidual;  // squared, relative to b.b
    int iterations;
  };
  // A residual just above the tolerance goes on to the exact solution, one
  // just below it stops; later blocks start from a solution that already
  // meets the tolerance.
  const Case cases[] = {{1.25e-6, 1}, {0.8e-6, 0}};
  const Stiffness stiffness(2);
  for (int divide : {0, 1})
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "divide " << divide << ", residual " << c.firstResidual);
      CornerFixture f(2);
      const int first = f.sNodes.depthStart[2];
      ASSERT_EQ(f.sNodes.depthStart[3] - first, 8);
      TreeOctNode* const* nodes = f.sNodes.nodes + first;
      double odd[8], rayleigh[2] = {0, 0};
      for (int i = 0; i < 8; ++i) {
        int depth, offset[3];
        nodes[i]->decodePosition(depth, offset);
        odd[i] = ((offset[0] + offset[1] + offset[2]) & 1) ? -1 : 1;
      }
      for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) {
          const double entry = stiffness(nodes[i], nodes[j]) / 8;
          rayleigh[0] += entry;
          rayleigh[1] += odd[i] * entry * odd[j];
        }
      const double e =
          std::sqrt(c.firstResidual) * rayleigh[0] / std::fabs(rayleigh[0] - rayleigh[1]);
      double rightSide[8], bb = 0;
      for (int i = 0; i < 8; ++i) {
        nodes[i]->data.coefficient = static_cast<float>(100 * (1 + e * odd[i]));
        rightSide[i] = nodes[i]->data.coefficient;
        bb += rightSide[i] * rightSide[i];
      }
      SparseRowMatrix<float>::useBlockAllocation(4096);
      const int iterations = divide > 0 ? f.tree.SolveDepthBlockwise(2, divide, f.sNodes)
                                        : f.tree.SolveDepth(2, f.sNodes);
      SparseRowMatrix<float>::entryAllocator.releaseAll();
      SparseRowMatrix<float>::useBlockAllocation(0);
      EXPECT_EQ(iterations, c.iterations);
      double rr = 0;
      for (int i = 0; i < 8; ++i) {
        double residual = rightSide[i];
        for (int j = 0; j < 8; ++j)
          residual -= stiffness(nodes[i], nodes[j]) * nodes[j]->data.coefficient;
        rr += residual * residual;
      }
      EXPECT_LE(rr / bb, 1e-6);
    }
}
