/*
 * Checks the polynomial root finders, the complex-number helpers and the Gauss–Jordan solver.
 * Roots come back as rows of real and imaginary parts. The worked examples pin the exact order in
 * which roots are written, not only their values. Random polynomials are checked by evaluating
 * each returned root with Residual, and the complex helpers are compared with std::complex.
 */
#include "RootFinders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace {

using Complex = std::complex<double>;

// |p(root)| for a polynomial given highest power first.
double Residual(const std::vector<double>& coefficients, const double root[2]) {
  Complex value = 0, z(root[0], root[1]);
  // Horner's rule, highest power first: {1, -3, 2} at z = 1 gives 1, then 1 - 3 = -2, then -2 + 2
  // = 0.
  for (double c : coefficients) value = value * z + c;
  return std::abs(value);
}

}  // namespace

TEST(RootFinders, WorkedExamplesInTheirOrder) {
  double roots[4][2];
  ASSERT_EQ(quadraticRoots(1, -3, 2, roots, 1e-6), 2);
  EXPECT_EQ(roots[0][0], 1);
  EXPECT_EQ(roots[1][0], 2);
  // Negating every coefficient keeps the roots but reverses the order in which they are written.
  ASSERT_EQ(quadraticRoots(-1, 3, -2, roots, 1e-6), 2);
  EXPECT_EQ(roots[0][0], 2);
  EXPECT_EQ(roots[1][0], 1);
  // The roots of x^2 + 1 come out as -i then +i, and the real part carries a negative zero.
  ASSERT_EQ(quadraticRoots(1, 0, 1, roots, 1e-6), 2);
  EXPECT_EQ(roots[0][1], -1);
  EXPECT_EQ(roots[1][1], 1);
  EXPECT_TRUE(std::signbit(roots[0][0]));
  ASSERT_EQ(quadraticRoots(1, -2, 1, roots, 1e-6), 2);
  EXPECT_EQ(roots[0][0], 1);
  EXPECT_EQ(roots[1][0], 1);
  // A zero leading coefficient drops to the linear case 2x - 1, which gives one root.
  ASSERT_EQ(quadraticRoots(0, 2, -1, roots, 1e-6), 1);
  EXPECT_EQ(roots[0][0], 0.5);
  EXPECT_EQ(linearRoots(0, 5, roots, 1e-6), 0);
  // A zero slope yields no root, even when the constant is also zero.
  EXPECT_EQ(linearRoots(0, 0, roots, 1e-6), 0);

  // The roots 1, 2 and 3 are expected in the order 1, 3, 2.
  ASSERT_EQ(cubicRoots(1, -6, 11, -6, roots, 1e-6), 3);
  EXPECT_NEAR(roots[0][0], 1, 1e-12);
  EXPECT_NEAR(roots[1][0], 3, 1e-12);
  EXPECT_NEAR(roots[2][0], 2, 1e-12);
  // For x^3 - 1, the real root comes first, then the conjugate pair with the positive imaginary
  // part before the negative one.
  ASSERT_EQ(cubicRoots(1, 0, 0, -1, roots, 1e-6), 3);
  EXPECT_NEAR(roots[0][0], 1, 1e-12);
  EXPECT_NEAR(roots[1][0], -0.5, 1e-12);
  EXPECT_NEAR(roots[1][1], 0.8660254037844386, 1e-12);
  EXPECT_NEAR(roots[2][1], -0.8660254037844386, 1e-12);
  ASSERT_EQ(cubicRoots(1, -3, 3, -1, roots, 1e-6), 3);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(roots[k][0], 1, 1e-12);

  ASSERT_EQ(quarticRoots(1, -10, 35, -50, 24, roots, 1e-6), 4);
  const double expected[4] = {4, 1, 3, 2};
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(roots[k][0], expected[k], 1e-9);
    EXPECT_NEAR(roots[k][1], 0, 1e-9);
  }
  ASSERT_EQ(quarticRoots(1, 0, 0, 0, -1, roots, 1e-6), 4);
  EXPECT_NEAR(roots[0][0], 1, 1e-9);
  EXPECT_NEAR(roots[1][0], -1, 1e-9);
  EXPECT_NEAR(std::fabs(roots[2][1]), 1, 1e-9);
  EXPECT_NEAR(roots[2][1], -roots[3][1], 1e-9);
  ASSERT_EQ(quarticRoots(0, 1, -6, 11, -6, roots, 1e-6), 3);  // falls back to the cubic
}

TEST(RootFinders, RandomPolynomialsHaveTheirRootsAsRoots) {
  std::srand(7);
  auto random = [] { return std::rand() / static_cast<double>(RAND_MAX) * 8 - 4; };
  for (int trial = 0; trial < 200; ++trial) {
    // Adding ±4.5 to a value in [-4, 4] keeps the leading coefficient at least 0.5 away from zero,
    // so every degree stays full.
    const std::vector<double> c = {random() + (random() > 0 ? 4.5 : -4.5), random(), random(), random(), random()};
    double roots[4][2];
    ASSERT_EQ(quadraticRoots(c[0], c[1], c[2], roots, 1e-9), 2);
    for (int k = 0; k < 2; ++k) EXPECT_LT(Residual({c[0], c[1], c[2]}, roots[k]), 1e-9);
    ASSERT_EQ(cubicRoots(c[0], c[1], c[2], c[3], roots, 1e-9), 3);
    // The tolerance loosens with the degree: 1e-9, then 1e-7, then 1e-5.
    for (int k = 0; k < 3; ++k) EXPECT_LT(Residual({c[0], c[1], c[2], c[3]}, roots[k]), 1e-7) << trial;
    ASSERT_EQ(quarticRoots(c[0], c[1], c[2], c[3], c[4], roots, 1e-9), 4);
    for (int k = 0; k < 4; ++k) EXPECT_LT(Residual(c, roots[k]), 1e-5) << trial;
  }
}

TEST(RootFinders, ComplexNumbers) {
  // The expected values match std::atan2(first, second), e.g. (0, -1) gives pi and (-2, 0) gives
  // -pi/2.
  EXPECT_EQ(quadrantAngle(0, -1), 3.141592653589793);
  EXPECT_EQ(quadrantAngle(-0.5, -1), std::atan(0.5) - 3.141592653589793);
  EXPECT_EQ(quadrantAngle(0, 0), 0);
  EXPECT_EQ(quadrantAngle(-2, 0), -1.5707963267948966);
  const double zero[2] = {0, 0};
  EXPECT_EQ(complexArgument(zero), 0);
  const Complex samples[] = {{3, 4}, {-2, 0.5}, {-1, -1}, {0, -9}};
  for (const Complex& a : samples)
    for (const Complex& b : samples) {
      const double x[2] = {a.real(), a.imag()}, y[2] = {b.real(), b.imag()};
      double out[2];
      complexMul(x, y, out);
      // Multiplication and division are compared within a tolerance, while subtraction and
      // addition must match exactly.
      EXPECT_NEAR(std::abs(Complex(out[0], out[1]) - a * b), 0, 1e-12);
      complexDiv(x, y, out);
      EXPECT_NEAR(std::abs(Complex(out[0], out[1]) - a / b), 0, 1e-12);
      complexSub(x, y, out);
      EXPECT_EQ(Complex(out[0], out[1]), a - b);
      complexAdd(x, y, out);
      EXPECT_EQ(Complex(out[0], out[1]), a + b);
    }
  for (const Complex& a : samples) {
    const double x[2] = {a.real(), a.imag()};
    double out[2];
    complexSqrt(x, out);
    EXPECT_NEAR(std::abs(Complex(out[0], out[1]) - std::sqrt(a)), 0, 1e-12) << a;
  }
}

TEST(RootFinders, GaussJordanSolve) {
  // The first row starts with 0, so the first column can only be eliminated after a row exchange.
  const double A[9] = {0, 2, 1, 1, 1, 1, 4, -1, 3};  // needs row pivoting
  const double b[3] = {5, 6, 11};
  double x[3];
  ASSERT_EQ(gaussJordanSolve(A, b, x, 3), 1);
  for (int r = 0; r < 3; ++r)
    EXPECT_NEAR(A[3 * r] * x[0] + A[3 * r + 1] * x[1] + A[3 * r + 2] * x[2], b[r], 1e-12);
  const double singular[4] = {1, 0, 2, 0};  // zero column
  double untouched[2] = {7, 7};
  // The second column is all zero, so the solver reports failure and the output array keeps its
  // values.
  EXPECT_EQ(gaussJordanSolve(singular, b, untouched, 2), 0);
  EXPECT_EQ(untouched[0], 7);
  EXPECT_EQ(untouched[1], 7);
}
