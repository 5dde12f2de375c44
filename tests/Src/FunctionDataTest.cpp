/*
 * Checks FunctionData's tables for the degree-2 B-spline, and for degrees 1 to 5, against values
 * computed independently in double precision. Basis function i is a B-spline placed by
 * DyadicIndex::centerOf, divided by a kernel divisor and by a width scale set by the normalisation
 * mode. Value, mixed and derivative inner products are integrated by Gauss-Legendre quadrature
 * between knots, where integrands are polynomials, and compared with the tables either raw or as
 * ratios over the value product. Sample tables, the table flags and the depth limit are covered
 * too.
 */
#include "FunctionData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "Geometry.h"

namespace {

using Data = FunctionData<2, float>;

// The degree-2 B-spline on the knots -1.5, -0.5, 0.5, 1.5 and its
// derivative, written out piece by piece.
double Spline(double u) {
  // The spline is even, so only |u| matters; at |u| = 0.5 both pieces give 0.5 and at 1.5 both
  // give 0.
  u = std::fabs(u);
  if (u < 0.5) return 0.75 - u * u;
  if (u < 1.5) return 0.5 * (1.5 - u) * (1.5 - u);
  return 0;
}
double SplineDerivative(double u) {
  const double a = std::fabs(u), sign = u < 0 ? -1 : 1;
  // The middle piece 0.75 - u^2 has derivative -2u; on the outer pieces the sign of u keeps the
  // derivative odd.
  if (a < 0.5) return -2 * u;
  if (a < 1.5) return -sign * (1.5 - a);
  return 0;
}

// Base function i and its derivative for a normalisation mode.
struct Basis {
  // Mode 0 leaves the width out of the scale, mode 1 divides by w and mode 2 by sqrt(w), as Scale
  // shows.
  int mode;
  double divisor;  // of the kernel: its value at 0, its integral or its L2 norm
  // t maps to the unit coordinate (t - c) / w, so a function of width w is non-zero on (c - 1.5w,
  // c + 1.5w).
  double Value(int i, double t) const {
    double c, w;
    DyadicIndex::centerOf(i, c, w);
    return Spline((t - c) / w) / divisor / Scale(w);
  }
  double Derivative(int i, double t) const {
    double c, w;
    DyadicIndex::centerOf(i, c, w);
    // The chain rule adds the factor 1 / w for the derivative in t.
    return SplineDerivative((t - c) / w) / divisor / w / Scale(w);
  }
  double Scale(double w) const { return mode == 1 ? w : mode == 2 ? std::sqrt(w) : 1; }
};

// Gauss-Legendre with 5 nodes on every piece between the two functions'
// knots: exact for the piecewise quartic products.
double Integrate(int i, int j, const std::function<double(double)>& f) {
  // Both functions' knots are merged and sorted. Between neighbours every product is one
  // polynomial of degree at most 4, which 5-node Gauss-Legendre integrates exactly. Shared knots
  // give zero-length pieces that add nothing.
  std::vector<double> knots;
  for (int k : {i, j}) {
    double c, w;
    DyadicIndex::centerOf(k, c, w);
    for (double m : {-1.5, -0.5, 0.5, 1.5}) knots.push_back(c + m * w);
  }
  std::sort(knots.begin(), knots.end());
  static const double nodes[5] = {0, -0.5384693101056831, 0.5384693101056831, -0.9061798459386640,
                                  0.9061798459386640};
  static const double weights[5] = {0.5688888888888889, 0.4786286704993665, 0.4786286704993665,
                                    0.2369268850561891, 0.2369268850561891};
  double sum = 0;
  for (size_t k = 0; k + 1 < knots.size(); ++k) {
    // Nodes on [-1, 1] map to middle + half * node, and half is the Jacobian on each weight.
    const double half = (knots[k + 1] - knots[k]) / 2, middle = (knots[k + 1] + knots[k]) / 2;
    for (int n = 0; n < 5; ++n) sum += half * weights[n] * f(middle + half * nodes[n]);
  }
  return sum;
}

// The tolerance is relative when |expected| exceeds 1 and absolute below that.
void ExpectClose(float actual, double expected, const char* what, int a, int b, double tolerance = 2e-6) {
  EXPECT_NEAR(actual, expected, tolerance * std::max(1.0, std::fabs(expected)))
      << what << " of functions " << a << " and " << b;
}

}  // namespace

TEST(FunctionData, PairIndices) {
  // The index ignores order, and these values fit larger * (larger + 1) / 2 + smaller: 5 * 6 / 2 +
  // 3 = 18 and 4 * 5 / 2 + 4 = 14. The three-argument form returns 1 only when the first index is
  // the smaller, here for (3, 5).
  EXPECT_EQ(Data::TriangularPairIndex(3, 5), 18);
  EXPECT_EQ(Data::TriangularPairIndex(5, 3), 18);
  EXPECT_EQ(Data::TriangularPairIndex(4, 4), 14);
  EXPECT_EQ(Data::TriangularPairIndex(0, 0), 0);
  int index = -1;
  EXPECT_EQ(Data::TriangularPairIndex(3, 5, index), 1);
  EXPECT_EQ(index, 18);
  EXPECT_EQ(Data::TriangularPairIndex(5, 3, index), 0);
  EXPECT_EQ(index, 18);
  EXPECT_EQ(Data::TriangularPairIndex(4, 4, index), 0);
  EXPECT_EQ(index, 14);
}

TEST(FunctionData, InnerProductTablesMatchQuadrature) {
  struct Case {
    int mode, ratios;
    double divisor;
  };
  // Each case is a mode, whether ratios are stored, and the divisor. 0.75 is the spline's value at
  // 0, 1.0 its integral, and sqrt(0.55) its L2 norm, since its square integrates to 0.55.
  for (const Case& c : {Case{0, 1, 0.75}, Case{0, 0, 0.75}, Case{1, 0, 1.0}, Case{2, 1, std::sqrt(0.55)}}) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " ratios " << c.ratios);
    Data data;
    data.configure(3, PiecewisePolynomial<2>::BSplineKernel(0.5), c.mode, c.ratios);
    // Depth 3 is expected to give 15 functions and 17 samples. Flag 7 builds all three tables; the
    // flag test shows bit 1 is values, bit 2 mixed and bit 4 derivatives.
    ASSERT_EQ(data.functionCount, 15);
    ASSERT_EQ(data.sampleCount, 17);
    data.buildInnerProductTables(7);
    const Basis basis{c.mode, c.divisor};
    int nonZero = 0;
    for (int a = 0; a < data.functionCount; ++a)
      for (int b = 0; b <= a; ++b) {
        const int index = Data::TriangularPairIndex(a, b);
        const double value = Integrate(a, b, [&](double t) { return basis.Value(a, t) * basis.Value(b, t); });
        const double mixed = Integrate(a, b, [&](double t) { return basis.Derivative(a, t) * basis.Value(b, t); });
        const double both = Integrate(a, b, [&](double t) { return basis.Derivative(a, t) * basis.Derivative(b, t); });
        // Pairs whose supports meet in at most a point have a zero value product, and all three
        // tables must then hold exactly 0.
        if (std::fabs(value) < 1e-15) {
          EXPECT_EQ(data.innerProducts[index], 0);
          EXPECT_EQ(data.mixedInnerProducts[index], 0);
          EXPECT_EQ(data.derivativeInnerProducts[index], 0);
          continue;
        }
        ++nonZero;
        ExpectClose(data.innerProducts[index], value, "value", a, b);
        // With ratios, the mixed table holds minus the mixed integral over the value integral and
        // the derivative table the derivative integral over it; without, the plain integrals.
        ExpectClose(data.mixedInnerProducts[index], c.ratios ? -mixed / value : mixed, "mixed", a, b);
        ExpectClose(data.derivativeInnerProducts[index], c.ratios ? both / value : both, "derivative", a, b);
      }
    // Guards against a pass in which nearly every pair was skipped as zero.
    EXPECT_GT(nonZero, 40);
  }
}

TEST(FunctionData, WorkedValuesOfTheFirstThreeFunctions) {
  Data data;
  // Depth 1 with mode 0 and ratios; by the pair index, entries 0, 1 and 4 are pairs (0, 0), (1, 0)
  // and (2, 1).
  data.configure(1, PiecewisePolynomial<2>::BSplineKernel(0.5), 0, 1);
  // Mode 0 divides by the kernel's value at 0, so the normalised kernel is 1 there.
  EXPECT_FLOAT_EQ(data.normalizedKernel(0), 1.0f);
  data.buildInnerProductTables(7);
  EXPECT_FLOAT_EQ(data.innerProducts[0], 44.0f / 45);
  EXPECT_NEAR(data.mixedInnerProducts[0], 0, 1e-7);
  EXPECT_FLOAT_EQ(data.derivativeInnerProducts[0], 20.0f / 11);
  EXPECT_FLOAT_EQ(data.innerProducts[1], 101.0f / 180);
  EXPECT_FLOAT_EQ(data.mixedInnerProducts[1], 70.0f / 101);
  EXPECT_FLOAT_EQ(data.derivativeInnerProducts[1], 240.0f / 101);
  EXPECT_FLOAT_EQ(data.innerProducts[4], 26.0f / 135);
  EXPECT_FLOAT_EQ(data.mixedInnerProducts[4], -50.0f / 13);
  EXPECT_FLOAT_EQ(data.derivativeInnerProducts[4], -80.0f / 13);
  // The four-argument forms return plain integrals, not ratios. Value 44/45 matches entry 0, and
  // 16/9 divided by 44/45 is the 20/11 stored there as a ratio.
  EXPECT_FLOAT_EQ(data.valueInnerProduct(0.5, 1, 0.5, 1), 44.0f / 45);
  EXPECT_FLOAT_EQ(data.derivativeInnerProduct(0.5, 1, 0.5, 1), 16.0f / 9);
  EXPECT_FLOAT_EQ(data.mixedInnerProduct(0.25, 0.5, 0.5, 1), -7.0f / 18);
  EXPECT_FLOAT_EQ(data.derivativeInnerProduct(0.75, 0.5, 0.25, 0.5), -32.0f / 27);
}

TEST(FunctionData, TablesAreBuiltAndFreedByFlag) {
  Data data;
  data.configure(2, PiecewisePolynomial<2>::BSplineKernel(0.5), 0, 1);
  data.buildInnerProductTables(3);
  const float* values = data.innerProducts;
  ASSERT_NE(values, nullptr);
  ASSERT_NE(data.mixedInnerProducts, nullptr);
  EXPECT_EQ(data.derivativeInnerProducts, nullptr);
  // Functions 3 and 6 only touch at 0.5: nothing stored.
  EXPECT_EQ(data.innerProducts[Data::TriangularPairIndex(6, 3)], 0);
  data.freeInnerProductTables(2);
  EXPECT_EQ(data.mixedInnerProducts, nullptr);
  EXPECT_EQ(data.innerProducts, values);
  data.buildInnerProductTables(4);  // keeps the value table, still stores ratios
  EXPECT_EQ(data.innerProducts, values);
  ASSERT_NE(data.derivativeInnerProducts, nullptr);
  EXPECT_GT(data.derivativeInnerProducts[0], 0);
  // A second free with the same flag is accepted and leaves the pointers null.
  data.freeInnerProductTables(7);
  data.freeInnerProductTables(7);
  EXPECT_EQ(data.innerProducts, nullptr);
}

TEST(FunctionData, SampleTables) {
  Data data;
  data.configure(0, PiecewisePolynomial<2>::BSplineKernel(0.5), 0, 1);
  // The three values are the normalised spline at offsets -0.5, 0 and 0.5 of its width: 0.5 / 0.75
  // = 2/3 and 0.75 / 0.75 = 1.
  data.buildSampleTables(1, 0);
  ASSERT_NE(data.sampledValues, nullptr);
  EXPECT_FLOAT_EQ(data.sampledValues[0], 2.0f / 3);
  EXPECT_FLOAT_EQ(data.sampledValues[1], 1.0f);
  EXPECT_FLOAT_EQ(data.sampledValues[2], 2.0f / 3);

  Data deeper;
  deeper.configure(2, PiecewisePolynomial<2>::BSplineKernel(0.5), 0, 1);
  // Samples are stored sample-major: entry j * functionCount + i is function i at x = j / 8.
  deeper.buildSampleTables(3, 0, 0);
  const Basis basis{0, 0.75};
  for (int j = 0; j < deeper.sampleCount; ++j)
    for (int i = 0; i < deeper.functionCount; ++i) {
      const double x = j / 8.0;
      EXPECT_NEAR(deeper.sampledValues[j * deeper.functionCount + i], basis.Value(i, x), 1e-6) << i << " " << j;
      // Away from the derivative's jumps at the knots.
      double c, w;
      DyadicIndex::centerOf(i, c, w);
      const double u = (x - c) / w;
      if (std::fabs(std::fabs(u) - 0.5) > 1e-9 && std::fabs(std::fabs(u) - 1.5) > 1e-9) {
        EXPECT_NEAR(deeper.sampledDerivatives[j * deeper.functionCount + i], basis.Derivative(i, x), 1e-5);
      }
    }
  // Smoothed samples are the moving averages of the unsmoothed functions.
  const double s = 1.0 / 16;
  // The second and third arguments are the half-widths of the value average and of the central
  // difference for the derivative, here 1/16 and 1/8.
  deeper.buildSampleTables(3, s, 2 * s);
  for (int j = 0; j < deeper.sampleCount; j += 3)
    for (int i = 0; i < deeper.functionCount; ++i) {
      const double x = j / 8.0;
      const double value = deeper.scaledKernels[i].integrate(x - s, x + s) / (2 * s);
      const double derivative = (deeper.scaledKernels[i](x + 2 * s) - deeper.scaledKernels[i](x - 2 * s)) / (4 * s);
      EXPECT_NEAR(deeper.sampledValues[j * deeper.functionCount + i], value, 1e-6);
      EXPECT_NEAR(deeper.sampledDerivatives[j * deeper.functionCount + i], derivative, 1e-5);
    }
  // The first argument is a bit set, 1 for values and 2 for derivatives, so rebuilding with 1
  // leaves no derivative table.
  deeper.buildSampleTables(1, 0);
  EXPECT_EQ(deeper.sampledDerivatives, nullptr);
  deeper.freeSampleTables();
  deeper.freeSampleTables();
  EXPECT_EQ(deeper.sampledValues, nullptr);
}

TEST(FunctionDataDeathTest, DepthAboveTheLimitEndsTheProcess) {
  // Depth 14 is the largest accepted; configure must print the range and exit with code 1.
  EXPECT_EXIT(
      {
        Data data;
        data.configure(15, PiecewisePolynomial<2>::BSplineKernel(0.5), 0, 1);
      },
      testing::ExitedWithCode(1), "Function data depth 15 is outside 0 \\.\\.\\. 14");
}

namespace {

// The centred B-spline of degree n from its truncated-power formula, and its
// derivative as the difference of two of degree n - 1.
double CentredBSpline(int n, double u) {
  if (std::fabs(u) >= (n + 1) / 2.0) return 0;  // the sum cancels there only up to rounding
  double sum = 0, binomial = 1, factorial = 1;
  for (int k = 1; k <= n; ++k) factorial *= k;
  // B_n(u) = (1 / n!) * sum over k of (-1)^k C(n+1, k) (u + (n+1)/2 - k)^n, keeping positive bases
  // only. The binomial is stepped in place from C(n+1, k) to C(n+1, k+1).
  for (int k = 0; k <= n + 1; ++k) {
    const double t = u + (n + 1) / 2.0 - k;
    if (t > 0) sum += (k % 2 ? -1 : 1) * binomial * std::pow(t, n);
    binomial = binomial * (n + 1 - k) / (k + 1);
  }
  return sum / factorial;
}
double CentredBSplineDerivative(int n, double u) {
  // B_n'(u) = B_{n-1}(u + 1/2) - B_{n-1}(u - 1/2).
  return CentredBSpline(n - 1, u + 0.5) - CentredBSpline(n - 1, u - 0.5);
}

// Gauss-Legendre nodes and weights on [-1, 1], found by Newton's method.
void GaussLegendre(int count, std::vector<double>& nodes, std::vector<double>& weights) {
  nodes.clear();
  weights.clear();
  for (int i = 1; i <= count; ++i) {
    // Each root of P_count starts from the usual cosine estimate and is refined by Newton steps.
    // The inner loop evaluates P_count and P_{count-1} by the three-term recurrence.
    double x = std::cos(3.141592653589793 * (i - 0.25) / (count + 0.5)), derivative = 0;
    for (int step = 0; step < 100; ++step) {
      double p0 = 1, p1 = x;
      for (int k = 2; k <= count; ++k) {
        const double p2 = ((2 * k - 1) * x * p1 - (k - 1) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      // P_n'(x) = n (x P_n - P_{n-1}) / (x^2 - 1), with P_n in p1 and P_{n-1} in p0.
      derivative = count * (x * p1 - p0) / (x * x - 1);
      const double dx = p1 / derivative;
      x -= dx;
      if (std::fabs(dx) < 1e-16) break;
    }
    nodes.push_back(x);
    // The Gauss-Legendre weight 2 / ((1 - x^2) P_n'(x)^2), using the derivative from the last
    // Newton step.
    weights.push_back(2 / ((1 - x * x) * derivative * derivative));
  }
}

template <int Degree>
void ExpectTablesMatchQuadrature() {
  using D = FunctionData<Degree, float>;
  // Single-precision tables: the ratios of the smoother kernels lose a few
  // more digits to cancellation.
  const double tolerance = Degree >= 4 ? 5e-5 : 2e-6;
  std::vector<double> nodes, weights;
  GaussLegendre(8, nodes, weights);  // exact for the piecewise products up to degree 15
  const double half = (Degree + 1) / 2.0;
  // Integral over every piece between the two functions' knots.
  auto integrate = [&](int i, int j, const std::function<double(double)>& f) {
    std::vector<double> knots;
    for (int k : {i, j}) {
      double c, w;
      DyadicIndex::centerOf(k, c, w);
      // Function k has knots at c + (m - (Degree + 1) / 2) * w for m = 0 to Degree + 1; for degree
      // 2 these are c ± 0.5w and c ± 1.5w, as in Integrate.
      for (int m = 0; m <= Degree + 1; ++m) knots.push_back(c + (m - half) * w);
    }
    std::sort(knots.begin(), knots.end());
    double sum = 0;
    for (size_t k = 0; k + 1 < knots.size(); ++k) {
      const double h = (knots[k + 1] - knots[k]) / 2, middle = (knots[k + 1] + knots[k]) / 2;
      for (size_t n = 0; n < nodes.size(); ++n) sum += h * weights[n] * f(middle + h * nodes[n]);
    }
    return sum;
  };
  // Sums the squared unit-width kernel over its Degree + 1 unit pieces to get the L2 norm used by
  // mode 2.
  double squares = 0;
  for (int m = 0; m < Degree + 1; ++m)
    for (size_t n = 0; n < nodes.size(); ++n) {
      // Node x maps to the piece centre -half + m + 0.5 plus 0.5 * x, and the 0.5 on the weight is
      // the Jacobian.
      const double u = -half + m + 0.5 + 0.5 * nodes[n];
      squares += 0.5 * weights[n] * std::pow(CentredBSpline(Degree, u), 2);
    }
  struct Case {
    int mode, ratios;
    double divisor;  // the kernel's value at 0, its integral (1) or its L2 norm
  };
  // The divisors are computed for this degree: the kernel's value at 0, its integral 1, and the
  // square root of the squared integral.
  for (const Case& c : {Case{0, 1, CentredBSpline(Degree, 0)}, Case{1, 0, 1.0}, Case{2, 1, std::sqrt(squares)}}) {
    SCOPED_TRACE(::testing::Message() << "degree " << Degree << " mode " << c.mode);
    D data;
    data.configure(3, PiecewisePolynomial<Degree>::BSplineKernel(0.5), c.mode, c.ratios);
    data.buildInnerProductTables(7);
    auto scale = [&](double w) { return c.mode == 1 ? w : c.mode == 2 ? std::sqrt(w) : 1; };
    auto value = [&](int i, double t) {
      double center, w;
      DyadicIndex::centerOf(i, center, w);
      return CentredBSpline(Degree, (t - center) / w) / c.divisor / scale(w);
    };
    auto derivative = [&](int i, double t) {
      double center, w;
      DyadicIndex::centerOf(i, center, w);
      return CentredBSplineDerivative(Degree, (t - center) / w) / c.divisor / w / scale(w);
    };
    int nonZero = 0;
    for (int a = 0; a < data.functionCount; ++a)
      for (int b = 0; b <= a; ++b) {
        const int index = D::TriangularPairIndex(a, b);
        const double v = integrate(a, b, [&](double t) { return value(a, t) * value(b, t); });
        const double mixed = integrate(a, b, [&](double t) { return derivative(a, t) * value(b, t); });
        const double both = integrate(a, b, [&](double t) { return derivative(a, t) * derivative(b, t); });
        // Zero-valued pairs are skipped without checking the stored entries.
        if (std::fabs(v) < 1e-15) continue;
        ++nonZero;
        ExpectClose(data.innerProducts[index], v, "value", a, b, tolerance);
        // A ratio over a value product far below the functions' norms is
        // ill-conditioned in single precision: left out.
        const double norms = std::sqrt(integrate(a, a, [&](double t) { return value(a, t) * value(a, t); }) *
                                       integrate(b, b, [&](double t) { return value(b, t) * value(b, t); }));
        // The test skips a pair only when ratios are stored and the value product is below 1e-3
        // times the product of the two L2 norms.
        if (c.ratios && std::fabs(v) < 1e-3 * norms) continue;
        ExpectClose(data.mixedInnerProducts[index], c.ratios ? -mixed / v : mixed, "mixed", a, b, tolerance);
        ExpectClose(data.derivativeInnerProducts[index], c.ratios ? both / v : both, "derivative", a, b, tolerance);
      }
    EXPECT_GT(nonZero, 40);
  }
}

}  // namespace

TEST(FunctionData, InnerProductTablesMatchQuadratureForEveryDegree) {
  // Each degree instantiates the helper with its own kernel, divisors and quadrature.
  ExpectTablesMatchQuadrature<1>();
  ExpectTablesMatchQuadrature<2>();
  ExpectTablesMatchQuadrature<3>();
  ExpectTablesMatchQuadrature<4>();
  ExpectTablesMatchQuadrature<5>();
}
