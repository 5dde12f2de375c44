#include "SparseMatrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "RootFinders.h"
#include "support/ResourceLimits.h"

namespace {

using Matrix = SymmetricRowMatrix<float>;

// A random symmetric matrix stored as one triangle, and its dense form.
struct RandomSystem {
  Matrix sparse;
  std::vector<double> dense;  // n x n, row-major
  int n;

  RandomSystem(int size, unsigned seed, bool positiveDefinite) : n(size) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-1, 1);
    dense.assign(static_cast<size_t>(n) * n, 0);
    std::vector<std::vector<std::pair<int, float>>> rows(n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        if (i != j && value(random) < 0.3f) continue;  // sparse
        float a = value(random);
        if (i == j && positiveDefinite) a = static_cast<float>(n) + std::fabs(a);  // dominant diagonal
        // The stored entry stands at (i, j) and (j, i): a diagonal a is stored as a / 2.
        const float stored = i == j ? a / 2 : a;
        rows[i].emplace_back(j, stored);
        dense[static_cast<size_t>(i) * n + j] += stored;
        dense[static_cast<size_t>(j) * n + i] += stored;
      }
    sparse.resizeRows(n);
    for (int i = 0; i < n; ++i) {
      sparse.setRowLength(i, static_cast<int>(rows[i].size()));
      for (size_t k = 0; k < rows[i].size(); ++k) {
        sparse.rowEntries[i][k].column = rows[i][k].first;
        sparse.rowEntries[i][k].value = rows[i][k].second;
      }
    }
  }
};

DenseVector<double> RandomVector(int n, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> value(-2, 2);
  DenseVector<double> v(static_cast<std::uint64_t>(n));
  for (int i = 0; i < n; ++i) v[i] = value(random);
  return v;
}

}  // namespace

TEST(SparseMatrix, MultiplyMatchesTheDenseProduct) {
  for (unsigned seed : {1u, 2u, 3u}) {
    RandomSystem system(12, seed, false);
    const DenseVector<double> x = RandomVector(12, seed + 10);
    const DenseVector<double> y = system.sparse.multiply(x);
    DenseVector<double> into(12);
    into[3] = 99;
    system.sparse.multiplyInto(x, into);
    for (int i = 0; i < 12; ++i) {
      double expected = 0;
      for (int j = 0; j < 12; ++j) expected += system.dense[static_cast<size_t>(i) * 12 + j] * x[j];
      EXPECT_NEAR(y[i], expected, 1e-12);
      EXPECT_EQ(into[i], y[i]);
    }
  }
}

TEST(SparseMatrix, ConjugateGradientsSolveASymmetricPositiveDefiniteSystem) {
  const int n = 10;
  for (unsigned seed : {4u, 5u}) {
    RandomSystem system(n, seed, true);
    const DenseVector<double> b = RandomVector(n, seed + 20);
    std::vector<double> direct(n);
    ASSERT_EQ(gaussJordanSolve(system.dense.data(), b.data, direct.data(), n), 1);
    DenseVector<double> x;
    const int used = Matrix::conjugateGradientSolve(system.sparse, b, 2 * n, x, 1e-20, 1);
    EXPECT_LE(used, 2 * n);
    const DenseVector<double> residual = b - system.sparse.multiply(x);
    EXPECT_LT(std::sqrt(residual.dot(residual) / b.dot(b)), 1e-8);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], direct[i], 1e-8);
  }
}

TEST(SparseMatrix, ConjugateGradientEdgeCases) {
  Matrix one;
  one.resizeRows(1);
  one.setRowLength(0, 1);
  one.rowEntries[0][0].column = 0;
  one.rowEntries[0][0].value = 2.0f;  // the diagonal element 4, stored halved
  DenseVector<double> b(1), x;
  b[0] = 3;
  EXPECT_EQ(Matrix::conjugateGradientSolve(one, b, 5, x, 1e-6, 1), 0);  // ended inside, not counted
  EXPECT_DOUBLE_EQ(x[0], 0.75);

  DenseVector<double> zero(1), start(1);
  start[0] = 7;
  EXPECT_EQ(Matrix::conjugateGradientSolve(one, zero, 5, start, 1e-6, 0), 0);
  EXPECT_EQ(start[0], 0);

  start[0] = 7;
  EXPECT_EQ(Matrix::conjugateGradientSolve(one, b, 0, start, 1e-6, 0), 0);
  EXPECT_EQ(start[0], 7);
  EXPECT_EQ(Matrix::conjugateGradientSolve(one, b, 0, start, 1e-6, 1), 0);
  EXPECT_EQ(start[0], 0);
}

TEST(SparseMatrix, RowsAndVectors) {
  SparseRowMatrix<float> m;
  m.resizeRows(3);
  m.setRowLength(0, 3);
  m.setRowLength(2, 5);
  m.setRowLength(-1, 4);
  m.setRowLength(3, 4);
  EXPECT_EQ(m.entryCount(), 8);
  m.setRowLength(2, 1);  // replaced
  EXPECT_EQ(m.entryCount(), 4);
  m.resizeRows(0);
  EXPECT_EQ(m.rowLengths, nullptr);

  DenseVector<double> v(3);
  v[1] = 5;
  v.resize(3);
  EXPECT_EQ(v[1], 0);
  DenseVector<double> w(3);
  w[0] = 1, w[1] = 2, w[2] = 3;
  v = w;
  v.scaleAndAdd(2, w, v);
  EXPECT_EQ(v[2], 9);
  EXPECT_EQ(v.dot(w), 3 + 12 + 27);
  v.subtractMultiple(w, 3);
  EXPECT_EQ(v[1], 0);
}

TEST(SparseMatrix, BlockAllocatedRows) {
  SparseRowMatrix<float>::useBlockAllocation(8);
  {
    SymmetricRowMatrix<float> m;
    m.resizeRows(2);
    m.setRowLength(0, 3);
    EXPECT_EQ(m.rowEntries[0][2].column, -1);  // constructed by the allocator
    EXPECT_EQ(m.rowEntries[0][2].value, 0);
    testing::internal::CaptureStderr();
    m.setRowLength(1, 9);  // longer than a block: no storage, an empty row
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Allocator Error, elements bigger than block-size: 9>8\n");
    EXPECT_EQ(m.rowLengths[1], 0);
    m.setRowLength(0, 1);  // a new run from the allocator
    m.rowEntries[0][0].column = 1;
    m.rowEntries[0][0].value = 1;
    DenseVector<double> x(2);
    x[0] = 1, x[1] = 2;
    const DenseVector<double> y = m.multiply(x);  // the empty row is never read
    EXPECT_EQ(y[0], 2);
    EXPECT_EQ(y[1], 1);
  }
  SparseRowMatrix<float>::useBlockAllocation(0);
  SparseRowMatrix<float>::entryAllocator.releaseAll();
}

TEST(SparseMatrixDeathTest, AHeapThatRefusesARowEndsTheProcess) {
#ifdef RECON_TEST_ASAN
  GTEST_SKIP() << "the address-space limit cannot be set under AddressSanitizer";
#else
  SparseRowMatrix<float> m;
  m.resizeRows(2);
  EXPECT_EXIT(
      {
        if (!LimitAddressSpace(std::uint64_t(1) << 30)) std::exit(2);
        m.setRowLength(1, 1 << 28);  // 2 GiB of entries
        std::exit(0);
      },
      testing::ExitedWithCode(1), "^Failed to allocate memory\n$");
#endif
}

namespace {

// A diagonal matrix, each element stored halved.
void MakeDiagonal(Matrix& m, const std::vector<float>& diagonal) {
  m.resizeRows(static_cast<int>(diagonal.size()));
  for (size_t i = 0; i < diagonal.size(); ++i) {
    m.setRowLength(static_cast<int>(i), 1);
    m.rowEntries[i][0].column = static_cast<int>(i);
    m.rowEntries[i][0].value = diagonal[i] / 2;
  }
}

}  // namespace

// Exact iteration counts with the reconstruction's tolerance. Diagonal
// systems with two eigenvalues, so that a second step always converges.
TEST(SparseMatrix, ConjugateGradientStopsOnTheRelativeResidualAndOnBeta) {
  const double eps = 1e-6f;
  Matrix m;
  MakeDiagonal(m, {1.0f, 1.001f});
  const double exact[2] = {1, 1 / static_cast<double>(1.001f)};
  Matrix wide;
  MakeDiagonal(wide, {1.0f, 3.0f});
  DenseVector<double> x;

  // Starting one off the solution of a large right side: the first step
  // leaves r.r ~ 0.46, above eps but ~2.3e-7 of b.b, while r.r fell only by
  // ~0.046 (beta): the relative test alone ends the loop.
  DenseVector<double> large(2), near(2);
  large[0] = large[1] = 1000;
  near[0] = 1001, near[1] = 1000 / 3.0 + 1;
  EXPECT_EQ(Matrix::conjugateGradientSolve(wide, large, 10, near, eps, 0), 0);
  EXPECT_NEAR(near[0], 1000, 1);
  EXPECT_NEAR(near[1], 1000 / 3.0, 1);

  // Starting far off: r.r / b.b stays large while r.r falls by beta ~ 2.5e-7
  // against the first residual, and the beta test ends the loop.
  DenseVector<double> small(2), start(2);
  small[0] = small[1] = 1;
  start[0] = start[1] = -1000;
  EXPECT_EQ(Matrix::conjugateGradientSolve(m, small, 10, start, eps, 0), 0);
  for (int i = 0; i < 2; ++i) EXPECT_NEAR(start[i], exact[i], 0.6);

  // Without a small residual: two distinct eigenvalues need two steps, the
  // second ends on the residual test and is not counted.
  EXPECT_EQ(Matrix::conjugateGradientSolve(wide, small, 10, x, eps, 1), 1);
  EXPECT_NEAR(x[0], 1, 1e-9);
  EXPECT_NEAR(x[1], 1.0 / 3, 1e-9);
}

// The reconstruction's limit, the truncated cube root of the row count, on
// a system that does not converge sooner: every allowed step runs.
TEST(SparseMatrix, ConjugateGradientRunsUpToTheCubeRootLimit) {
  for (int n : {26, 63, 124}) {
    std::vector<float> diagonal;
    for (int i = 0; i < n; ++i) diagonal.push_back(1.0f + i);  // n distinct eigenvalues
    Matrix m;
    MakeDiagonal(m, diagonal);
    DenseVector<double> b(static_cast<std::uint64_t>(n)), x;
    for (int i = 0; i < n; ++i) b[i] = 1;
    const int limit = static_cast<int>(std::pow(n, 0.3333333333333333));
    EXPECT_EQ(limit, n == 26 ? 2 : n == 63 ? 3 : 4);
    EXPECT_EQ(Matrix::conjugateGradientSolve(m, b, limit, x, 1e-6f, 1), limit) << n;
  }
}
