/*
 * Tests for piecewise polynomials kept as pieces sorted by start, where each piece's polynomial in
 * t is added for every t above its start. The box shows this: +1 from -1 and -1 from 1 give 1 on
 * (-1, 1] and 0 beyond. The tests check evaluation, integration, products, scaling, shifting,
 * copying, degree changes and B-spline kernels, the last against a Cox-de Boor recursion. Piece
 * builds a piece from coefficients in rising power order, and ExpectPieces compares starts exactly
 * and coefficients within 1e-12.
 */
#include "PiecewisePolynomial.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

template <int D>
PolynomialPiece<D> Piece(double start, std::initializer_list<double> c) {
  PolynomialPiece<D> piece;
  piece.start = start;
  int i = 0;
  // Coefficients are given constant first, then t, then t squared, and so on.
  for (double value : c) piece.polynomial.coefficients[i++] = value;
  return piece;
}

// One on (-1, 1], zero elsewhere.
PiecewisePolynomial<0> Box() {
  // The pieces are given out of order, so setFromPieces must sort them by start.
  PolynomialPiece<0> items[2] = {Piece<0>(1, {-1}), Piece<0>(-1, {1})};
  PiecewisePolynomial<0> box;
  box.setFromPieces(items, 2);
  return box;
}

// The piece count must match, each start must match exactly, and each coefficient must match
// within 1e-12.
template <int D>
void ExpectPieces(const PiecewisePolynomial<D>& f, const std::vector<PolynomialPiece<D>>& expected) {
  ASSERT_EQ(f.pieceCount, expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(f.pieces[i].start, expected[i].start) << "piece " << i;
    for (int c = 0; c <= D; ++c)
      EXPECT_NEAR(f.pieces[i].polynomial.coefficients[c], expected[i].polynomial.coefficients[c], 1e-12)
          << "piece " << i << " coefficient " << c;
  }
}

// Cox-de Boor: the B-spline of degree p on the unit knots -(p+1)/2 + m.
double CoxDeBoor(int p, double t, double firstKnot) {
  // The degree-0 spline is 1 on [firstKnot, firstKnot + 1). It is closed on the left, unlike the
  // box pieces, which count only above their start.
  if (p == 0) return firstKnot <= t && t < firstKnot + 1 ? 1 : 0;
  // A degree-p spline blends two degree p - 1 splines whose knots differ by one, with linear
  // weights that rise from the first knot and fall to the last.
  return (t - firstKnot) / p * CoxDeBoor(p - 1, t, firstKnot) +
         (firstKnot + p + 1 - t) / p * CoxDeBoor(p - 1, t, firstKnot + 1);
}

// The degree-D kernel must have D + 2 pieces starting at -(D + 1) / 2 + m. For D = 2 these are
// -1.5, -0.5, 0.5 and 1.5. The samples use offsets 0.13, 0.5 and 0.77, so no sample lands on a
// knot, where the two closure conventions differ. m = -1 also samples before the support, where
// both must be 0.
template <int D>
void CheckKernelAgainstCoxDeBoor() {
  const PiecewisePolynomial<D> kernel = PiecewisePolynomial<D>::BSplineKernel(0.5);
  const double first = -(D + 1) / 2.0;
  ASSERT_EQ(kernel.pieceCount, static_cast<size_t>(D + 2));
  for (int m = 0; m <= D + 1; ++m) EXPECT_EQ(kernel.pieces[m].start, first + m);
  for (int m = -1; m <= D + 1; ++m)
    for (double offset : {0.13, 0.5, 0.77}) {
      const double t = first + m + offset;
      EXPECT_NEAR(kernel(t), CoxDeBoor(D, t, first), 1e-12) << "degree " << D << " at " << t;
    }
  // Integrating one unit beyond each end of the support must give 1.
  EXPECT_NEAR(kernel.integrate(first - 1, -first + 1), 1.0, 1e-12);
}

}  // namespace

// The box is 0 at -1 and 1 at 1, since a piece counts only above its start. Reversed bounds negate
// the integral, and an interval that misses the support gives 0.
TEST(PiecewisePolynomial, BoxEvaluatesAndIntegrates) {
  const PiecewisePolynomial<0> box = Box();
  ExpectPieces(box, {Piece<0>(-1, {1}), Piece<0>(1, {-1})});
  struct Case {
    double t, value;
  };
  for (const Case& c : {Case{-1, 0}, Case{-0.5, 1}, Case{1, 1}, Case{1.5, 0}, Case{-2, 0}})
    EXPECT_EQ(box(c.t), c.value) << c.t;
  EXPECT_EQ(box.integrate(-2, 2), 2);
  EXPECT_EQ(box.integrate(0, 0.5), 0.5);
  EXPECT_EQ(box.integrate(2, -2), -2);
  EXPECT_EQ(box.integrate(-5, -3), 0);
  // The product of the box with itself is again the box. scaled(2) doubles the starts, and
  // shifted(3) adds 3 to them.
  ExpectPieces(box * box, {Piece<0>(-1, {1}), Piece<0>(1, {-1})});
  ExpectPieces(box.scaled(2), {Piece<0>(-2, {1}), Piece<0>(2, {-1})});
  ExpectPieces(box.shifted(3), {Piece<0>(2, {1}), Piece<0>(4, {-1})});
  ExpectPieces(PiecewisePolynomial<0>::BoxFunction(1), {Piece<0>(-1, {1}), Piece<0>(1, {-1})});
}

TEST(PiecewisePolynomial, SetFromPiecesSortsAndMergesEqualStarts) {
  PolynomialPiece<1> items[3] = {Piece<1>(2, {0, 1}), Piece<1>(0, {1, 0}), Piece<1>(2, {1, 0})};
  PiecewisePolynomial<1> f;
  f.setFromPieces(items, 3);
  ExpectPieces(f, {Piece<1>(0, {1, 0}), Piece<1>(2, {1, 1})});
  EXPECT_EQ(items[0].start, 0);  // the caller's array is left sorted
  PolynomialPiece<0> zeros[2] = {Piece<0>(-0.0, {1}), Piece<0>(0.0, {2})};
  PiecewisePolynomial<0> merged;
  merged.setFromPieces(zeros, 2);
  ASSERT_EQ(merged.pieceCount, 1u);
  EXPECT_EQ(merged.pieces[0].polynomial.coefficients[0], 3);
}

// A function with no pieces holds a null array and evaluates and integrates to 0. Copies,
// averages, derivatives, products and assignments of it stay empty.
TEST(PiecewisePolynomial, EmptyFunctionsOwnNothing) {
  PiecewisePolynomial<2> empty;
  empty.setFromPieces(nullptr, 0);
  EXPECT_EQ(empty.pieceCount, 0u);
  EXPECT_EQ(empty.pieces, nullptr);
  EXPECT_EQ(empty(0.5), 0);
  EXPECT_EQ(empty.integrate(-3, 3), 0);
  const PiecewisePolynomial<2> copy = empty;
  EXPECT_EQ(copy.pieces, nullptr);
  // Box averaging the degree-1 kernel gives degree 2, so this has pieces to release.
  PiecewisePolynomial<2> resized = PiecewisePolynomial<1>::BSplineKernel(0.5).boxAverage(0.5);
  resized.resizePieces(0);  // releases the array rather than asking realloc for 0 bytes
  EXPECT_EQ(resized.pieces, nullptr);
  EXPECT_EQ(resized.pieceCount, 0u);
  EXPECT_EQ(empty.boxAverage(0.5).pieceCount, 0u);
  EXPECT_EQ(empty.derivative().pieceCount, 0u);
  EXPECT_EQ((empty * empty).pieceCount, 0u);
  PiecewisePolynomial<2> assigned = PiecewisePolynomial<2>::BSplineKernel(0.5);
  assigned = empty;
  EXPECT_EQ(assigned.pieces, nullptr);
}

// Each copy owns its own array, so doubling the copy leaves the kernel's value 0.75 at 0.
// Self-assignment keeps 1.5, 0.75 / 0.75 gives 1, and the kernel's 0.125 at 1 times 4 gives 0.5.
TEST(PiecewisePolynomial, CopiesOwnTheirPieces) {
  const PiecewisePolynomial<2> kernel = PiecewisePolynomial<2>::BSplineKernel(0.5);
  PiecewisePolynomial<2> copy(kernel);
  EXPECT_NE(copy.pieces, kernel.pieces);
  copy *= 2;
  EXPECT_EQ(kernel(0), 0.75);
  EXPECT_EQ(copy(0), 1.5);
  PiecewisePolynomial<2>& alias = copy;
  copy = alias;
  EXPECT_EQ(copy(0), 1.5);
  EXPECT_EQ((kernel / 0.75)(0), 1.0);
  EXPECT_EQ((kernel * 4.0)(1), 0.5);
}

// A derivative has one degree less: the ramp pieces {0, 1} and {1, -1} give 1 and -1. Assigning
// across degrees drops the top coefficient when narrowing and pads with 0 when raising.
TEST(PiecewisePolynomial, DerivativeAndDegreeChanges) {
  PolynomialPiece<1> ramp[2] = {Piece<1>(0, {0, 1}), Piece<1>(1, {1, -1})};
  PiecewisePolynomial<1> f;
  f.setFromPieces(ramp, 2);
  ExpectPieces(f.derivative(), {Piece<0>(0, {1}), Piece<0>(1, {-1})});
  PolynomialPiece<3> cubic[1] = {Piece<3>(0, {0, 1, 0, 1})};
  PiecewisePolynomial<3> g;
  g.setFromPieces(cubic, 1);
  PiecewisePolynomial<2> narrowed;
  narrowed = g;
  ExpectPieces(narrowed, {Piece<2>(0, {0, 1, 0})});
  PiecewisePolynomial<2> raised;
  raised = f;
  ExpectPieces(raised, {Piece<2>(0, {0, 1, 0}), Piece<2>(1, {1, -1, 0})});
}

TEST(BSplineKernel, DegreeTwoPiecesAndValues) {
  const PiecewisePolynomial<2> kernel = PiecewisePolynomial<2>::BSplineKernel(0.5);
  ExpectPieces(kernel, {Piece<2>(-1.5, {9.0 / 8, 1.5, 0.5}), Piece<2>(-0.5, {-3.0 / 8, -1.5, -1.5}),
                        Piece<2>(0.5, {3.0 / 8, -1.5, 1.5}), Piece<2>(1.5, {-9.0 / 8, 1.5, -0.5})});
  // At 1 the first three pieces add up to 9/8 - 1.5 t + 0.5 t^2, which gives 1.125 - 1.5 + 0.5 =
  // 0.125.
  EXPECT_EQ(kernel(1), 0.125);
  EXPECT_EQ(kernel(-0.5), 0.5);
  // No piece starts below -1.5, so the value there is exactly 0. Past 1.5 all four pieces are
  // summed and cancel only up to rounding, hence the tolerance.
  EXPECT_EQ(kernel(-1.5), 0);
  EXPECT_NEAR(kernel(1.5), 0, 1e-15);
  EXPECT_NEAR(kernel(7), 0, 1e-12);
  // The worked degree-1 example: the hat with peak 1 at 0.
  ExpectPieces(PiecewisePolynomial<1>::BSplineKernel(0.5),
               {Piece<1>(-1, {1, 1}), Piece<1>(0, {0, -2}), Piece<1>(1, {-1, 1})});
}

TEST(BSplineKernel, EveryDegreeMatchesCoxDeBoorAndIntegratesToOne) {
  CheckKernelAgainstCoxDeBoor<0>();
  CheckKernelAgainstCoxDeBoor<1>();
  CheckKernelAgainstCoxDeBoor<2>();
  CheckKernelAgainstCoxDeBoor<3>();
  CheckKernelAgainstCoxDeBoor<4>();
  CheckKernelAgainstCoxDeBoor<5>();
  // These are the kernel values at 0 for degrees 0 to 5. Degrees 0 to 2 are already covered by the
  // values checked above.
  const double centres[6] = {1, 1, 0.75, 2.0 / 3, 115.0 / 192, 11.0 / 20};
  EXPECT_NEAR(PiecewisePolynomial<3>::BSplineKernel(0.5)(0), centres[3], 1e-15);
  EXPECT_NEAR(PiecewisePolynomial<4>::BSplineKernel(0.5)(0), centres[4], 1e-15);
  EXPECT_NEAR(PiecewisePolynomial<5>::BSplineKernel(0.5)(0), centres[5], 1e-15);
}

// boxAverage(r) has one degree more than the kernel and gives at t the mean of the kernel over [t
// - r, t + r]. With r = 0.3 the integral is divided by 0.6.
TEST(BSplineKernel, BoxAverageIsTheMovingAverage) {
  const PiecewisePolynomial<2> kernel = PiecewisePolynomial<2>::BSplineKernel(0.5);
  const PiecewisePolynomial<3> averaged = kernel.boxAverage(0.3);
  for (double t : {-2.0, -1.1, -0.2, 0.0, 0.45, 1.6})
    EXPECT_NEAR(averaged(t), kernel.integrate(t - 0.3, t + 0.3) / 0.6, 1e-12) << t;
  // A zero top coefficient stays zero.
  PiecewisePolynomial<3> raised;
  // Raising the degree 2 kernel to degree 3 leaves a zero cubic coefficient. Averaging must then
  // give a zero quartic coefficient in every piece.
  raised = kernel;
  const PiecewisePolynomial<4> again = raised.boxAverage(0.1);
  for (size_t i = 0; i < again.pieceCount; ++i) EXPECT_EQ(again.pieces[i].polynomial.coefficients[4], 0);
}
