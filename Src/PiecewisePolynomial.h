// Piecewise polynomials: f(t) = sum of p_i(t) over the pieces i whose start
// lies strictly below t, each p_i written in the global variable t. Pieces
// are kept in ascending order of start with distinct starts, in one array
// from the C heap owned by the function.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "Polynomial.h"

template <int Degree>
struct PolynomialPiece {
  FixedDegreePolynomial<Degree> polynomial;
  double start;

  PolynomialPiece scaled(const double& s) const {
    PolynomialPiece piece;
    piece.start = start * s;
    piece.polynomial = polynomial.scaled(s);
    return piece;
  }

  PolynomialPiece shifted(const double& d) const {
    PolynomialPiece piece;
    piece.start = start + d;
    piece.polynomial = polynomial.shifted(d);
    return piece;
  }

  // Switched on at the later of the two starts.
  template <int Other>
  PolynomialPiece<Degree + Other> operator*(const PolynomialPiece<Other>& q) const {
    PolynomialPiece<Degree + Other> piece;
    piece.start = start > q.start ? start : q.start;
    piece.polynomial = polynomial * q.polynomial;
    return piece;
  }

  // Comparator for qsort: ascending start.
  static int compareStarts(const void* a, const void* b) {
    const double diff = static_cast<const PolynomialPiece*>(a)->start -
                        static_cast<const PolynomialPiece*>(b)->start;
    if (diff < 0) return -1;
    if (diff > 0) return 1;
    return 0;
  }
};

// Ends the process when the heap cannot supply a piece array.
[[noreturn]] inline void PieceAllocationFailed(size_t count, size_t pieceSize) {
  std::fprintf(stderr, "Failed to allocate memory for %zu polynomial pieces of %zu bytes\n", count,
               pieceSize);
  std::exit(1);
}

template <int Degree>
class PiecewisePolynomial {
  static_assert(std::is_trivially_copyable<PolynomialPiece<Degree>>::value,
                "pieces are moved bytewise");

 public:
  size_t pieceCount = 0;
  PolynomialPiece<Degree>* pieces = nullptr;

  PiecewisePolynomial() = default;
  PiecewisePolynomial(const PiecewisePolynomial& f) { CopyFrom(f); }
  PiecewisePolynomial& operator=(const PiecewisePolynomial& f) {
    if (this != &f) CopyFrom(f);
    return *this;
  }
  ~PiecewisePolynomial() {
    std::free(pieces);
    pieces = nullptr;
    pieceCount = 0;
  }

  // Discards the pieces and makes room for count zeroed ones.
  void allocatePieces(size_t count) {
    std::free(pieces);
    pieces = nullptr;
    pieceCount = 0;
    if (count == 0) return;
    pieces = static_cast<PolynomialPiece<Degree>*>(std::calloc(count, sizeof(PolynomialPiece<Degree>)));
    if (!pieces) PieceAllocationFailed(count, sizeof(PolynomialPiece<Degree>));
    pieceCount = count;
  }

  // Keeps the first pieces up to the new count.
  void resizePieces(size_t count) {
    if (count == 0) {
      std::free(pieces);
      pieces = nullptr;
      pieceCount = 0;
      return;
    }
    void* resized = std::realloc(pieces, count * sizeof(PolynomialPiece<Degree>));
    if (!resized) PieceAllocationFailed(count, sizeof(PolynomialPiece<Degree>));
    pieces = static_cast<PolynomialPiece<Degree>*>(resized);
    pieceCount = count;
  }

  // Sorts the caller's array by start (qsort) and sums pieces of equal start.
  void setFromPieces(PolynomialPiece<Degree>* items, int count) {
    allocatePieces(count > 0 ? static_cast<size_t>(count) : 0);
    if (count <= 0) return;
    std::qsort(items, static_cast<size_t>(count), sizeof(PolynomialPiece<Degree>),
               PolynomialPiece<Degree>::compareStarts);
    int kept = 0;
    for (int i = 0; i < count; ++i) {
      if (kept > 0 && items[i].start == pieces[kept - 1].start)
        pieces[kept - 1].polynomial += items[i].polynomial;
      else
        std::memcpy(&pieces[kept++], &items[i], sizeof(PolynomialPiece<Degree>));
    }
    resizePieces(static_cast<size_t>(kept));
  }

  // A piece does not count at its own start.
  double operator()(const double& t) const {
    double sum = 0;
    for (int i = 0; i < static_cast<int>(pieceCount) && t > pieces[i].start; ++i)
      sum += pieces[i].polynomial(t);
    return sum;
  }

  double integrate(const double& a, const double& b) const {
    double sign = 1, lower = a, upper = b;
    if (a > b) {
      sign = -1;
      lower = b;
      upper = a;
    }
    double result = 0;
    for (int i = 0; i < static_cast<int>(pieceCount) && upper > pieces[i].start; ++i) {
      const double from = pieces[i].start > lower ? pieces[i].start : lower;
      result = result + pieces[i].polynomial.integrate(from, upper);
    }
    return result * sign;
  }

  PiecewisePolynomial<(Degree > 0 ? Degree - 1 : 0)> derivative() const {
    PiecewisePolynomial<(Degree > 0 ? Degree - 1 : 0)> result;
    result.allocatePieces(pieceCount);
    for (size_t i = 0; i < pieceCount; ++i) {
      result.pieces[i].start = pieces[i].start;
      result.pieces[i].polynomial = pieces[i].polynomial.derivative();
    }
    return result;
  }

  PiecewisePolynomial operator*(const double& s) const {
    PiecewisePolynomial result = *this;
    return result *= s;
  }
  PiecewisePolynomial operator/(const double& s) const {
    PiecewisePolynomial result = *this;
    return result /= s;
  }
  PiecewisePolynomial& operator*=(const double& s) {
    for (size_t i = 0; i < pieceCount; ++i) pieces[i].polynomial *= s;
    return *this;
  }
  PiecewisePolynomial& operator/=(const double& s) {
    for (size_t i = 0; i < pieceCount; ++i) pieces[i].polynomial /= s;
    return *this;
  }

  // t -> f(t / s), for s > 0 (the starts stay ascending).
  PiecewisePolynomial scaled(const double& s) const {
    PiecewisePolynomial result;
    result.allocatePieces(pieceCount);
    for (size_t i = 0; i < pieceCount; ++i) result.pieces[i] = pieces[i].scaled(s);
    return result;
  }

  // t -> f(t - d).
  PiecewisePolynomial shifted(const double& d) const {
    PiecewisePolynomial result;
    result.allocatePieces(pieceCount);
    for (size_t i = 0; i < pieceCount; ++i) result.pieces[i] = pieces[i].shifted(d);
    return result;
  }

  // Per piece, the polynomial raised or narrowed by one degree.
  template <int Other>
  PiecewisePolynomial& operator=(const PiecewisePolynomial<Other>& f) {
    static_assert(Other == Degree - 1 || Other == Degree + 1, "one degree up or down");
    allocatePieces(f.pieceCount);
    for (size_t i = 0; i < pieceCount; ++i) {
      pieces[i].start = f.pieces[i].start;
      pieces[i].polynomial = f.pieces[i].polynomial;
    }
    return *this;
  }

  // All pairwise piece products, sorted and merged.
  template <int Other>
  PiecewisePolynomial<Degree + Other> operator*(const PiecewisePolynomial<Other>& g) const {
    const int m = static_cast<int>(pieceCount), n = static_cast<int>(g.pieceCount);
    const int spCount = m * n;
    std::vector<PolynomialPiece<Degree + Other>> scratch(static_cast<size_t>(spCount));
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < n; ++j) scratch[static_cast<size_t>(i) * n + j] = pieces[i] * g.pieces[j];
    PiecewisePolynomial<Degree + Other> result;
    result.setFromPieces(scratch.data(), spCount);
    return result;
  }

  // 1 on (-radius, radius], 0 elsewhere.
  static PiecewisePolynomial BoxFunction(const double& radius) {
    static_assert(Degree == 0, "the box is of degree 0");
    PiecewisePolynomial box;
    box.allocatePieces(2);
    box.pieces[0].start = -radius;
    box.pieces[0].polynomial.coefficients[0] = 1;
    box.pieces[1].start = radius;
    box.pieces[1].polynomial.coefficients[0] = -1;
    return box;
  }

  // g(t) = (1 / (2 radius)) * integral of f over [t - radius, t + radius].
  PiecewisePolynomial<Degree + 1> boxAverage(const double& radius) const {
    std::vector<PolynomialPiece<Degree + 1>> scratch(2 * pieceCount);
    for (size_t i = 0; i < pieceCount; ++i) {
      const double s = pieces[i].start;
      FixedDegreePolynomial<Degree + 1> A = pieces[i].polynomial.antiderivative();
      const FixedDegreePolynomial<Degree + 1> R = A - A(s);
      scratch[2 * i].start = s - radius;
      scratch[2 * i].polynomial = R.shifted(-radius);
      scratch[2 * i + 1].start = s + radius;
      scratch[2 * i + 1].polynomial = R.shifted(radius) * -1.0;
    }
    PiecewisePolynomial<Degree + 1> result;
    result.setFromPieces(scratch.data(), static_cast<int>(scratch.size()));
    result /= 2 * radius;
    return result;
  }

  // The uniform B-spline of this degree: the box of radius 0.5 averaged
  // Degree times, the last time over [t - width, t + width].
  static PiecewisePolynomial BSplineKernel(const double& width) {
    if constexpr (Degree == 0)
      return BoxFunction(width);
    else
      return PiecewisePolynomial<Degree - 1>::BSplineKernel(0.5).boxAverage(width);
  }

 private:
  void CopyFrom(const PiecewisePolynomial& f) {
    allocatePieces(f.pieceCount);
    if (f.pieceCount > 0) std::memcpy(pieces, f.pieces, f.pieceCount * sizeof(PolynomialPiece<Degree>));
  }
};
