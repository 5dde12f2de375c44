// Sparse symmetric systems: rows of (column, value) entries, dense vectors
// and the conjugate-gradient solver. Matrix values are float; vectors and
// all arithmetic are double.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <cstring>

#include "BlockAllocator.h"

template <class T>
class MatrixEntry {
 public:
  MatrixEntry() : column(-1), value(0) {}
  int column;
  T value;
};

template <class T>
class DenseVector {
 public:
  T* data = nullptr;
  std::uint64_t size = 0;

  DenseVector() = default;
  explicit DenseVector(std::uint64_t n) { resize(n); }
  DenseVector(const DenseVector& v) { CopyFrom(v); }
  DenseVector& operator=(const DenseVector& v) {
    if (this != &v) CopyFrom(v);
    return *this;
  }
  ~DenseVector() { resize(0); }

  // A new size discards the elements; every element is 0 afterwards.
  void resize(std::uint64_t n) {
    if (n != size) {
      delete[] data;
      data = nullptr;
      size = n;
      if (n != 0) data = new (std::nothrow) T[n];
      if (n != 0 && !data) {
        std::fputs("Failed to allocate memory\n", stderr);
        std::exit(EXIT_FAILURE);
      }
    }
    for (std::uint64_t i = 0; i < n; ++i) data[i] = 0;
  }

  T& operator[](std::uint64_t i) { return data[i]; }
  const T& operator[](std::uint64_t i) const { return data[i]; }
  std::uint64_t Size() const { return size; }
  void zero() {
    for (std::uint64_t i = 0; i < size; ++i) data[i] = 0;
  }

  DenseVector operator-(const DenseVector& v) const {
    DenseVector result(size);
    for (std::uint64_t i = 0; i < size; ++i) result.data[i] = data[i] - v.data[i];
    return result;
  }
  DenseVector& addMultiple(const DenseVector& v, const T& s) {
    for (std::uint64_t i = 0; i < size; ++i) data[i] += v.data[i] * s;
    return *this;
  }
  DenseVector& subtractMultiple(const DenseVector& v, const T& s) {
    for (std::uint64_t i = 0; i < size; ++i) data[i] -= v.data[i] * s;
    return *this;
  }
  // out = this * s + v; out may be this vector.
  void scaleAndAdd(const T& s, const DenseVector& v, DenseVector& out) const {
    for (std::uint64_t i = 0; i < size; ++i) out.data[i] = data[i] * s + v.data[i];
  }
  T dot(const DenseVector& v) const {
    T sum = 0;
    for (std::uint64_t i = 0; i < size; ++i) sum += data[i] * v.data[i];
    return sum;
  }

 private:
  void CopyFrom(const DenseVector& v) {
    resize(v.size);
    if (size) std::memcpy(data, v.data, size * sizeof(T));
  }
};

template <class T>
class SparseRowMatrix {
 public:
  inline static int blockAllocationOn = 0;
  inline static BlockAllocator<MatrixEntry<T>> entryAllocator;

  int rowCount = 0;
  int* rowLengths = nullptr;
  MatrixEntry<T>** rowEntries = nullptr;

  SparseRowMatrix() = default;
  SparseRowMatrix(const SparseRowMatrix&) = delete;
  SparseRowMatrix& operator=(const SparseRowMatrix&) = delete;
  ~SparseRowMatrix() { resizeRows(0); }

  static void useBlockAllocation(const int& blockSize) {
    if (blockSize > 0) {
      blockAllocationOn = 1;
      entryAllocator.setBlockSize(blockSize);
    } else {
      blockAllocationOn = 0;
    }
  }

  // Discards every row and makes count empty rows.
  void resizeRows(int count) {
    if (rowCount > 0) {
      if (!blockAllocationOn)
        for (int i = 0; i < rowCount; ++i)
          if (rowLengths[i] != 0) std::free(rowEntries[i]);
      std::free(rowEntries);
      std::free(rowLengths);
    }
    rowEntries = nullptr;
    rowLengths = nullptr;
    rowCount = count > 0 ? count : 0;
    if (rowCount == 0) return;
    rowLengths = static_cast<int*>(std::calloc(static_cast<size_t>(rowCount), sizeof(int)));
    rowEntries = static_cast<MatrixEntry<T>**>(std::calloc(static_cast<size_t>(rowCount), sizeof(MatrixEntry<T>*)));
    if (!rowLengths || !rowEntries) {
      std::fputs("Failed to allocate memory\n", stderr);
      std::exit(EXIT_FAILURE);
    }
  }

  // Storage for count entries in the row. With block allocation a row longer
  // than a block cannot be had: the allocator says so and the row stays empty
  // (length 0). A heap that refuses the row ends the process. A row outside
  // the matrix is ignored.
  void setRowLength(int row, int count) {
    if (row < 0 || row >= rowCount || count < 0) return;
    MatrixEntry<T>* entries = nullptr;
    if (blockAllocationOn) {
      entries = entryAllocator.takeElements(count);
    } else {
      if (rowLengths[row] != 0) std::free(rowEntries[row]);
      rowEntries[row] = nullptr;
      rowLengths[row] = 0;
      if (count > 0) {
        entries = static_cast<MatrixEntry<T>*>(std::malloc(sizeof(MatrixEntry<T>) * static_cast<size_t>(count)));
        if (!entries) {
          std::fputs("Failed to allocate memory\n", stderr);
          std::exit(EXIT_FAILURE);
        }
      }
    }
    rowEntries[row] = entries;
    rowLengths[row] = entries ? count : 0;
  }

  int entryCount() const {
    int total = 0;
    for (int i = 0; i < rowCount; ++i) total += rowLengths[i];
    return total;
  }
};

// One triangle of a symmetric matrix: entry (i, j, a) stands for a at (i, j)
// and at (j, i), so a diagonal element a is stored as a / 2.
template <class T>
class SymmetricRowMatrix : public SparseRowMatrix<T> {
 public:
  DenseVector<double> multiply(const DenseVector<double>& x) const {
    DenseVector<double> y(static_cast<std::uint64_t>(this->rowCount));
    Accumulate(x, y);
    return y;
  }

  void multiplyInto(const DenseVector<double>& x, DenseVector<double>& y) const {
    y.zero();
    Accumulate(x, y);
  }

  // Returns the number of iterations completed.
  static int conjugateGradientSolve(const SymmetricRowMatrix& M, const DenseVector<double>& b,
                                    const int& iterations, DenseVector<double>& x, double eps,
                                    const int& reset) {
    DenseVector<double> Md(b.size);
    if (reset) x.resize(b.size);
    DenseVector<double> r = b - M.multiply(x);
    DenseVector<double> d = r;
    double rr = r.dot(r);
    const double bb = b.dot(b);
    if (bb <= eps) {
      x.zero();
      return 0;
    }
    int i = 0;
    for (; i < iterations; ++i) {
      M.multiplyInto(d, Md);
      const double dMd = d.dot(Md);
      if (std::fabs(dMd) <= eps) break;
      const double alpha = rr / dMd;
      x.addMultiple(d, alpha);
      r.subtractMultiple(Md, alpha);
      const double t = r.dot(r);
      if (t / bb <= eps) break;
      const double beta = t / rr;
      if (beta <= eps) break;
      rr = t;
      d.scaleAndAdd(beta, r, d);
    }
    return i;
  }

 private:
  void Accumulate(const DenseVector<double>& x, DenseVector<double>& y) const {
    for (int i = 0; i < this->rowCount; ++i)
      for (int k = 0; k < this->rowLengths[i]; ++k) {
        const MatrixEntry<T>& e = this->rowEntries[i][k];
        const double a = e.value;
        const int j = e.column;
        y[i] += a * x[j];
        y[j] += a * x[i];
      }
  }
};
