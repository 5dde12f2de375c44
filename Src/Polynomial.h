// Polynomials of a compile-time degree k: k + 1 double coefficients, the
// constant term first. A plain value, copied bytewise by the piece arrays.
#pragma once

#include <cfloat>
#include <cstdio>
#include <vector>

#include "RootFinders.h"

template <int Degree>
class FixedDegreePolynomial {
 public:
  double coefficients[Degree + 1];

  FixedDegreePolynomial() {
    for (int i = 0; i <= Degree; ++i) coefficients[i] = 0;
  }

  // Converting assignment from one degree up or down: the first coefficients
  // are copied, the rest are zero (a raised polynomial keeps its function,
  // a narrowed one loses its leading term).
  template <int Other>
  FixedDegreePolynomial& operator=(const FixedDegreePolynomial<Other>& other) {
    static_assert(Other == Degree - 1 || Other == Degree + 1, "one degree up or down");
    for (int i = 0; i <= Degree; ++i) coefficients[i] = 0;
    const int count = (Degree < Other ? Degree : Other) + 1;
    for (int i = 0; i < count; ++i) coefficients[i] = other.coefficients[i];
    return *this;
  }

  // Running powers, not Horner's scheme.
  double operator()(const double& t) const {
    double sum = 0, power = 1;
    for (int i = 0; i <= Degree; ++i) {
      sum = sum + power * coefficients[i];
      power = power * t;
    }
    return sum;
  }

  // The integral from a to b; every power of a bound of +-DBL_MAX is that
  // bound itself, so that such a bound never overflows.
  double integrate(const double& a, const double& b) const {
    double sum = 0, pa = a, pb = b;
    for (int i = 0; i <= Degree; ++i) {
      sum = sum + (coefficients[i] * (pb - pa)) / (i + 1);
      if (pa != -DBL_MAX && pa != DBL_MAX) pa = pa * a;
      if (pb != -DBL_MAX && pb != DBL_MAX) pb = pb * b;
    }
    return sum;
  }

  // The antiderivative whose value at 0 is 0.
  FixedDegreePolynomial<Degree + 1> antiderivative() const {
    FixedDegreePolynomial<Degree + 1> r;
    r.coefficients[0] = 0;
    for (int i = 0; i <= Degree; ++i) r.coefficients[i + 1] = coefficients[i] / (i + 1);
    return r;
  }

  FixedDegreePolynomial<(Degree > 0 ? Degree - 1 : 0)> derivative() const {
    FixedDegreePolynomial<(Degree > 0 ? Degree - 1 : 0)> r;
    for (int i = 0; i < Degree; ++i) r.coefficients[i] = coefficients[i + 1] * (i + 1);
    return r;
  }

  FixedDegreePolynomial& operator+=(const FixedDegreePolynomial& q) {
    for (int i = 0; i <= Degree; ++i) coefficients[i] = coefficients[i] + q.coefficients[i];
    return *this;
  }

  FixedDegreePolynomial operator-(const double& s) const {
    FixedDegreePolynomial r = *this;
    r.coefficients[0] = r.coefficients[0] - s;
    return r;
  }

  FixedDegreePolynomial operator*(const double& s) const {
    FixedDegreePolynomial r;
    for (int i = 0; i <= Degree; ++i) r.coefficients[i] = coefficients[i] * s;
    return r;
  }

  FixedDegreePolynomial& operator*=(const double& s) {
    for (int i = 0; i <= Degree; ++i) coefficients[i] = coefficients[i] * s;
    return *this;
  }

  FixedDegreePolynomial& operator/=(const double& s) {
    for (int i = 0; i <= Degree; ++i) coefficients[i] = coefficients[i] / s;
    return *this;
  }

  // t -> p(t / s), the divisors built by repeated division.
  FixedDegreePolynomial scaled(const double& s) const {
    FixedDegreePolynomial r = *this;
    double f = 1;
    for (int i = 0; i <= Degree; ++i) {
      r.coefficients[i] = r.coefficients[i] * f;
      f = f / s;
    }
    return r;
  }

  // t -> p(t - d).
  FixedDegreePolynomial shifted(const double& d) const {
    FixedDegreePolynomial r;
    for (int i = 0; i <= Degree; ++i) {
      double f = 1;
      for (int j = i; j >= 0; --j) {
        r.coefficients[j] = r.coefficients[j] + coefficients[i] * f;
        f = f * (-d * j);
        f = f / (i - j + 1);
      }
    }
    return r;
  }

  template <int Other>
  FixedDegreePolynomial<Degree + Other> operator*(const FixedDegreePolynomial<Other>& q) const {
    FixedDegreePolynomial<Degree + Other> r;
    for (int i = 0; i <= Degree; ++i)
      for (int j = 0; j <= Other; ++j)
        r.coefficients[i + j] = r.coefficients[i + j] + coefficients[i] * q.coefficients[j];
    return r;
  }

  // The real t with p(t) = value (degrees 1 to 3), in the root finders' order.
  void solveForValue(const double& value, std::vector<double>& roots, const double& eps) const {
    roots.clear();
    double found[4][2];
    int count = 0;
    const double* c = coefficients;
    if constexpr (Degree == 1)
      count = linearRoots(c[1], c[0] - value, found, eps);
    else if constexpr (Degree == 2)
      count = quadraticRoots(c[2], c[1], c[0] - value, found, eps);
    else if constexpr (Degree == 3)
      count = cubicRoots(c[3], c[2], c[1], c[0] - value, found, eps);
    else
      std::printf("Can't solve polynomial of degree: %d\n", Degree);
    for (int k = 0; k < count; ++k)
      if (found[k][1] >= -eps && found[k][1] <= eps) roots.push_back(found[k][0]);
  }
};
