#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "Octree.h"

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
