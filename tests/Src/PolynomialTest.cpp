/*
 * Tests FixedDegreePolynomial, whose coefficient i multiplies t^i. The tests cover evaluation,
 * definite integrals, antiderivative and derivative, scaling and shifting of the argument,
 * arithmetic, conversion between degrees, products, and solving for a given value.
 */
#include "Polynomial.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

namespace {

// Fills coefficients from the lowest power upward; coefficients not listed keep their default
// value.
template <int D>
FixedDegreePolynomial<D> Make(std::initializer_list<double> c) {
  FixedDegreePolynomial<D> p;
  int i = 0;
  for (double value : c) p.coefficients[i++] = value;
  return p;
}

template <int D>
void ExpectCoefficients(const FixedDegreePolynomial<D>& p, std::initializer_list<double> c) {
  int i = 0;
  for (double value : c) EXPECT_DOUBLE_EQ(p.coefficients[i++], value) << "coefficient " << i - 1;
}

}  // namespace

TEST(Polynomial, CalculusOfOnePlusTwoTPlusThreeTSquared) {
  const FixedDegreePolynomial<2> p = Make<2>({1, 2, 3});
  // 1 + 2*2 + 3*4 = 17.
  EXPECT_EQ(p(2), 17);
  // The antiderivative is t + t^2 + t^3, which gives 3 over the interval [0, 1]; swapping the
  // bounds flips the sign.
  EXPECT_EQ(p.integrate(0, 1), 3);
  EXPECT_EQ(p.integrate(1, 0), -3);
  EXPECT_EQ(p.integrate(0.7, 0.7), 0);
  EXPECT_EQ(p.integrate(-1.3, 2.9), -p.integrate(2.9, -1.3));
  ExpectCoefficients(p.antiderivative(), {0, 1, 1, 1});
  ExpectCoefficients(p.derivative(), {2, 6});
  // scaled(s) gives p(t / s): 1 + 2(t/2) + 3(t/2)^2 = 1 + t + 0.75t^2.
  ExpectCoefficients(p.scaled(2), {1, 1, 0.75});
  // shifted(1) gives p(t - 1); for t^2 this is 1 - 2t + t^2.
  ExpectCoefficients(Make<2>({0, 0, 1}).shifted(1), {1, -2, 1});
  ExpectCoefficients(Make<1>({1, 2}) - 1, {0, 2});
  ExpectCoefficients(p * 2.0, {2, 4, 6});
  FixedDegreePolynomial<2> q = p;
  q += p;
  q /= 4;
  ExpectCoefficients(q, {0.5, 1, 1.5});
  const FixedDegreePolynomial<2> zero;
  EXPECT_EQ(zero(3.5), 0);
  EXPECT_EQ(zero.integrate(-4, 9), 0);
}

TEST(Polynomial, ShiftedAndScaledAgreeWithEvaluation) {
  const FixedDegreePolynomial<5> p = Make<5>({0.3, -1.2, 0.7, 2.1, -0.4, 0.05});
  for (double t : {-2.5, -0.3, 0.0, 1.1, 3.7}) {
    // The tolerance grows with the size of the value being compared.
    EXPECT_NEAR(p.shifted(1.7)(t), p(t - 1.7), 1e-9 * (1 + std::fabs(p(t - 1.7))));
    EXPECT_NEAR(p.scaled(0.25)(t), p(t / 0.25), 1e-9 * (1 + std::fabs(p(t / 0.25))));
  }
}

TEST(Polynomial, LargestFiniteBoundsDoNotOverflow) {
  // The integral of 1 from -DBL_MAX to 0 is exactly DBL_MAX, with no intermediate overflow.
  EXPECT_EQ(Make<0>({1}).integrate(-DBL_MAX, 0), DBL_MAX);
  // Every power of -DBL_MAX stays -DBL_MAX.
  EXPECT_EQ(Make<1>({0, 1}).integrate(-DBL_MAX, 0), DBL_MAX / 2);
  EXPECT_EQ(Make<2>({0, 0, 1}).integrate(0, DBL_MAX), DBL_MAX / 3);
}

TEST(Polynomial, DegreeChangesAndProducts) {
  FixedDegreePolynomial<2> narrowed;
  // Assigning a higher degree drops the upper coefficients, while assigning a lower degree pads
  // with zeros.
  narrowed = Make<3>({0, 1, 0, 1});
  ExpectCoefficients(narrowed, {0, 1, 0});
  FixedDegreePolynomial<2> raised;
  raised = Make<1>({1, 1});
  ExpectCoefficients(raised, {1, 1, 0});
  ExpectCoefficients(Make<1>({1, 1}) * Make<1>({1, -1}), {1, 0, -1});
  // Degrees add in a product: 2 + 3 = 5.
  const FixedDegreePolynomial<5> product = Make<2>({1, -2, 0.5}) * Make<3>({3, 0, 1, -1});
  for (double t : {-1.5, 0.25, 2.0}) EXPECT_NEAR(product(t), Make<2>({1, -2, 0.5})(t) * Make<3>({3, 0, 1, -1})(t), 1e-12);
}

TEST(Polynomial, SolveForValue) {
  const FixedDegreePolynomial<2> p = Make<2>({1, -3, 1});
  // The sentinel 42 shows that the output vector is cleared before the roots are stored.
  std::vector<double> roots = {42};
  // t^2 - 3t + 1 = -1 becomes t^2 - 3t + 2 = 0, with roots 1 and 2 in ascending order.
  p.solveForValue(-1, roots, 1e-6);
  EXPECT_EQ(roots, (std::vector<double>{1, 2}));
  p.solveForValue(5, roots, 1e-6);
  EXPECT_EQ(roots, (std::vector<double>{-1, 4}));
  p.solveForValue(-2, roots, 1e-6);  // t^2 - 3t + 3 = 0 has no real root
  EXPECT_TRUE(roots.empty());
  Make<1>({1, 2}).solveForValue(2, roots, 1e-6);
  EXPECT_EQ(roots, (std::vector<double>{0.5}));
  // (t - 1)(t - 2)(t - 3) is checked by evaluation only, not by exact root values.
  Make<3>({-6, 11, -6, 1}).solveForValue(0, roots, 1e-6);
  ASSERT_EQ(roots.size(), 3u);
  for (double root : roots) EXPECT_NEAR(Make<3>({-6, 11, -6, 1})(root), 0, 1e-9);
  testing::internal::CaptureStdout();
  // Degree 4 is not solved: a message is printed and no roots are returned.
  Make<4>({1, 0, 0, 0, 1}).solveForValue(0, roots, 1e-6);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can't solve polynomial of degree: 4\n");
  EXPECT_TRUE(roots.empty());
}
