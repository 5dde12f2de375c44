// The one-dimensional base functions of a dyadic hierarchy on [0, 1], made
// from one kernel, and their inner-product and sample tables as flat float
// arrays. Function i belongs to the dyadic interval with flat index i.
#pragma once

#include <vector>

#include "PiecewisePolynomial.h"

// The deepest hierarchy whose table sizes and indices fit 32-bit integers.
constexpr int kMaxFunctionDataDepth = 14;

template <int Degree, class Real>
class FunctionData {
 public:
  static constexpr int InnerProductsFlag = 1;
  static constexpr int MixedInnerProductsFlag = 2;
  static constexpr int DerivativeInnerProductsFlag = 4;
  static constexpr int SampledValuesFlag = 1;
  static constexpr int SampledDerivativesFlag = 2;

  int storeRatios = 0;
  int normalization = 0;
  int depth = 0;
  int functionCount = 0;
  int sampleCount = 0;
  Real* innerProducts = nullptr;
  Real* mixedInnerProducts = nullptr;
  Real* derivativeInnerProducts = nullptr;
  Real* sampledValues = nullptr;
  Real* sampledDerivatives = nullptr;
  PiecewisePolynomial<Degree> normalizedKernel;
  PiecewisePolynomial<Degree - 1> kernelDerivative;
  std::vector<PiecewisePolynomial<Degree + 1>> scaledKernels;

  FunctionData() = default;
  FunctionData(const FunctionData&) = delete;
  FunctionData& operator=(const FunctionData&) = delete;
  ~FunctionData();

  // Sets up the base functions of depths 0 ... depth. A depth outside
  // 0 ... kMaxFunctionDataDepth ends the process with a message.
  void configure(const int& depth, const PiecewisePolynomial<Degree>& kernel, const int& normalization,
                 const int& storeRatios);

  virtual void buildInnerProductTables(const int& flags);
  virtual void freeInnerProductTables(const int& flags);
  virtual void buildSampleTables(const int& flags, const double& valueSmoothing,
                                 const double& derivativeSmoothing);
  virtual void buildSampleTables(const int& flags, const double& smoothing);
  virtual void freeSampleTables();

  // Inner products of two base functions given by centre and width.
  Real valueInnerProduct(const double& c1, const double& w1, const double& c2, const double& w2) const;
  Real mixedInnerProduct(const double& c1, const double& w1, const double& c2, const double& w2) const;
  Real derivativeInnerProduct(const double& c1, const double& w1, const double& c2,
                              const double& w2) const;

  // Index of the unordered pair {i, j} in a triangular table.
  static int TriangularPairIndex(const int& i, const int& j) {
    if (i > j) return (i * i + i) / 2 + j;
    return (j * j + j) / 2 + i;
  }
  // The same; returns 1 when i < j (the stored mixed entry then has its
  // derivative on j), else 0.
  static int TriangularPairIndex(const int& i, const int& j, int& index) {
    if (i < j) {
      index = (j * j + j) / 2 + i;
      return 1;
    }
    index = (i * i + i) / 2 + j;
    return 0;
  }

 private:
  // Divides a plain inner product by the normalisation of the two widths.
  double Normalized(double value, double w1, double w2) const;
  void ReleaseTables();
};

extern template class FunctionData<1, float>;
extern template class FunctionData<2, float>;
extern template class FunctionData<3, float>;
extern template class FunctionData<4, float>;
extern template class FunctionData<5, float>;
