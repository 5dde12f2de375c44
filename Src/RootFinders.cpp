/*
 * Finds roots of real polynomials of degree 1 to 4 in closed form. Each finder hands off to the
 * next lower degree when its leading coefficient is within eps of zero, so the count returned can
 * be below the nominal degree. The quartic is built on a resolvent cubic and the complex helpers,
 * which take and return (real, imaginary) pairs. A dense linear solver with pivoting sits
 * alongside.
 */
#include "RootFinders.h"

#include <cmath>
#include <vector>

namespace {

const double kSqrt3 = 1.7320508075688772;
const double kPi = 3.141592653589793;
const double kThird = 0.3333333333333333;

// pow cannot take a fractional power of a negative base, so the sign is split off first: -8 gives
// -2.
double SignedCubeRoot(double x) { return x < 0 ? -std::pow(-x, kThird) : std::pow(x, kThird); }

}  // namespace

int linearRoots(double a1, double a0, double roots[][2], const double& eps) {
  // A negligible slope yields no root, even when a0 is also zero.
  if (std::fabs(a1) <= eps) return 0;
  roots[0][0] = -a0 / a1;
  roots[0][1] = 0;
  return 1;
}

int quadraticRoots(double a2, double a1, double a0, double roots[][2], const double& eps) {
  if (std::fabs(a2) <= eps) return linearRoots(a1, a0, roots, eps);
  // Always two roots: a zero discriminant repeats one (a2 = 1, a1 = 2, a0 = 1 gives d = 0, h = 1
  // and both roots -1), and a negative one gives the conjugate pair -h ± i s.
  const double d = a1 * a1 - (4 * a0) * a2;
  const double h = a1 / (2 * a2);
  if (d < 0) {
    const double s = std::sqrt(-d) / (2 * a2);
    roots[0][0] = -h;
    roots[0][1] = -s;
    roots[1][0] = -h;
    roots[1][1] = s;
  } else {
    const double s = std::sqrt(d) / (2 * a2);
    roots[0][0] = -h - s;
    roots[0][1] = 0;
    roots[1][0] = -h + s;
    roots[1][1] = 0;
  }
  return 2;
}

int cubicRoots(double a3, double a2, double a1, double a0, double roots[][2], const double& eps) {
  if (std::fabs(a3) <= eps) return quadraticRoots(a2, a1, a0, roots, eps);
  const double b = a2 / a3, c = a1 / a3, d = a0 / a3;
  // q and r belong to the monic cubic shifted by x = t - b/3, undone at the end. When q^3 > r^2
  // there are three real roots, found by the trigonometric form: x^3 - x gives q = 1/3, r = 0,
  // theta = pi/2, u = 0.5, v = 0.25, hence roots -1, 1 and 0.
  const double q = -(3 * c - b * b) / 9;
  const double r = -(9 * b * c - 27 * d - 2 * b * b * b) / 54;
  if (q * q * q > r * r) {
    const double m = std::sqrt(q);
    const double theta = std::acos(r / (m * q));
    const double u = std::cos(theta / 3) * m;
    const double v = std::sin(theta / 3) * m * kSqrt3 / 2;
    roots[0][0] = -2 * u;
    roots[1][0] = -2 * (-u * 0.5 - v);
    roots[2][0] = -2 * (-u * 0.5 + v);
    roots[0][1] = roots[1][1] = roots[2][1] = 0;
  } else {
    // Cardano's form gives one real root and a conjugate pair; equal real roots, where q^3 equals
    // r^2, land here with g = 0.
    const double g = std::sqrt(r * r - q * q * q);
    const double u1 = SignedCubeRoot(-r + g);
    const double u2 = SignedCubeRoot(-r - g);
    roots[0][0] = u1 + u2;
    roots[0][1] = 0;
    const double h = u1 / 2, l = u2 / 2;
    roots[1][0] = -h - l;
    roots[1][1] = kSqrt3 * (h - l);
    roots[2][0] = -h - l;
    roots[2][1] = -kSqrt3 * (h - l);
  }
  for (int k = 0; k < 3; ++k) roots[k][0] -= b / 3;
  return 3;
}

int quarticRoots(double a4, double a3, double a2, double a1, double a0, double roots[][2],
                 const double& eps) {
  if (std::fabs(a4) < eps) return cubicRoots(a3, a2, a1, a0, roots, eps);
  const double b = a3 / a4, c = a2 / a4, d = a1 / a4, e = a0 / a4;
  // The resolvent cubic of the monic quartic. Its leading 1 keeps it cubic for any eps below 1.
  // Its first root is real in both cubic branches. roots serves as scratch here and is overwritten
  // below.
  cubicRoots(1, -c, b * d - 4 * e, -b * b * e + 4 * c * e - d * d, roots, eps);
  const double y = roots[0][0];
  const double R2[2] = {b * b / 4 - c + y, 0};
  double R[2], D[2], E[2];
  complexSqrt(R2, R);
  // R is imaginary when R2 is negative: the general branch holds for any R
  // that is not (near) zero, so its magnitude decides, not its real part.
  if (std::sqrt(R[0] * R[0] + R[1] * R[1]) > 1e-7) {
    const double p1[2] = {0.75 * b * b - 2 * c - R2[0], 0};
    double temp2[2] = {(4 * b * c - 8 * d - b * b * b) / 4, 0};
    double p2[2], temp1[2];
    complexDiv(temp2, R, p2);
    complexAdd(p1, p2, temp1);
    complexSub(p1, p2, temp2);
    complexSqrt(temp1, D);
    complexSqrt(temp2, E);
  } else {
    // With R near zero, D and E are built from the square root of y^2 - 4e instead, which avoids
    // dividing by R.
    R[0] = R[1] = 0;
    const double square[2] = {y * y - 4 * e, 0};
    double temp2[2];
    complexSqrt(square, temp2);
    const double forD[2] = {0.75 * b * b - 2 * c + 2 * temp2[0], 2 * temp2[1]};
    const double forE[2] = {0.75 * b * b - 2 * c - 2 * temp2[0], -2 * temp2[1]};
    complexSqrt(forD, D);
    complexSqrt(forE, E);
  }
  // The four roots are -b/4 ± R/2 ± D/2 and -b/4 - R/2 ± E/2, each with its imaginary part.
  roots[0][0] = -b / 4 + R[0] / 2 + D[0] / 2;
  roots[0][1] = R[1] / 2 + D[1] / 2;
  roots[1][0] = -b / 4 + R[0] / 2 - D[0] / 2;
  roots[1][1] = R[1] / 2 - D[1] / 2;
  roots[2][0] = -b / 4 - R[0] / 2 + E[0] / 2;
  roots[2][1] = -R[1] / 2 + E[1] / 2;
  roots[3][0] = -b / 4 - R[0] / 2 - E[0] / 2;
  roots[3][1] = -R[1] / 2 - E[1] / 2;
  return 4;
}

// x == 0 is handled before any division. For negative x, the atan result is moved by pi into the
// correct half-plane: (x, y) = (-1, 0) gives pi.
double quadrantAngle(const double& y, const double& x) {
  if (x == 0 && y == 0) return 0;
  if (x == 0) return y > 0 ? 1.5707963267948966 : -1.5707963267948966;
  if (x >= 0) return std::atan(y / x);
  return y >= 0 ? std::atan(y / x) + kPi : std::atan(y / x) - kPi;
}

double complexArgument(const double z[2]) {
  if (z[0] * z[0] + z[1] * z[1] == 0) return 0;
  return quadrantAngle(z[1], z[0]);
}

// The principal root in polar form, with half the argument and the square root of the modulus: -4
// has modulus 4 and argument pi, giving about (0, 2).
void complexSqrt(const double z[2], double out[2]) {
  const double m = std::sqrt(std::sqrt(z[0] * z[0] + z[1] * z[1]));
  const double a = complexArgument(z) * 0.5;
  out[0] = m * std::cos(a);
  out[1] = m * std::sin(a);
}

void complexAdd(const double a[2], const double b[2], double out[2]) {
  out[0] = a[0] + b[0];
  out[1] = a[1] + b[1];
}

void complexSub(const double a[2], const double b[2], double out[2]) {
  out[0] = a[0] - b[0];
  out[1] = a[1] - b[1];
}

// Both parts are computed before either is stored, so out may be the same array as a or b.
void complexMul(const double a[2], const double b[2], double out[2]) {
  const double re = a[0] * b[0] - a[1] * b[1];
  const double im = a[0] * b[1] + a[1] * b[0];
  out[0] = re;
  out[1] = im;
}

void complexDiv(const double a[2], const double b[2], double out[2]) {
  const double n = b[0] * b[0] + b[1] * b[1];
  const double inverse[2] = {b[0] / n, -b[1] / n};
  complexMul(a, inverse, out);
}

// Works on copies of A and b. Each column takes the unused row with the largest non-zero entry,
// scales that row to a pivot of 1 and clears the column from every other row. rowOfColumn then
// reads x back: A = [[0,1],[1,0]] and b = [2,3] pick rows 1 and 0, giving x = [3,2]. With n of 0
// or less it returns 1 and writes nothing.
int gaussJordanSolve(const double* A, const double* b, double* x, const int& n) {
  const size_t size = n > 0 ? static_cast<size_t>(n) : 0;
  std::vector<double> M(A, A + size * size), B(b, b + size);
  std::vector<bool> chosen(size, false);
  std::vector<size_t> rowOfColumn(size, 0);
  for (size_t i = 0; i < size; ++i) {
    double best = -1;
    size_t row = size;
    for (size_t j = 0; j < size; ++j)
      if (!chosen[j] && M[j * size + i] != 0 && std::fabs(M[j * size + i]) > best) {
        best = std::fabs(M[j * size + i]);
        row = j;
      }
    // Only an exactly zero column counts as singular; tiny pivots are still accepted.
    if (row == size) return 0;
    rowOfColumn[i] = row;
    chosen[row] = true;
    const double p = M[row * size + i];
    for (size_t k = 0; k < size; ++k) M[row * size + k] /= p;
    B[row] /= p;
    for (size_t j = 0; j < size; ++j) {
      if (j == row) continue;
      const double f = M[j * size + i];
      for (size_t k = 0; k < size; ++k) M[j * size + k] -= f * M[row * size + k];
      B[j] -= f * B[row];
    }
  }
  for (size_t i = 0; i < size; ++i) x[i] = B[rowOfColumn[i]];
  return 1;
}
