/*
 * configure normalises the kernel and builds one copy of it per dyadic interval; it must run
 * before any table is built, because the builders use functionCount, sampleCount, normalizedKernel
 * and scaledKernels. The inner-product builder fills triangular tables over pairs whose supports
 * overlap. The sample builder evaluates each function and its derivative on a regular grid over
 * [0, 1]. All tables are raw arrays owned here and freed by the free functions, by configure and
 * by the destructor.
 */
#include "FunctionData.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "Geometry.h"

namespace {

template <class Real>
Real* AllocateTable(long long count, const char* name) {
  // Entries are left uninitialised; running out of memory ends the process.
  Real* table = new (std::nothrow) Real[static_cast<size_t>(count)];
  if (!table) {
    std::fprintf(stderr, "Failed to allocate the %s table of %lld entries\n", name, count);
    std::exit(1);
  }
  return table;
}

template <class Real>
void FreeTable(Real*& table) {
  // The pointer is nulled, so a second free or a later rebuild meets null, which delete[] ignores.
  delete[] table;
  table = nullptr;
}

}  // namespace

template <int Degree, class Real>
FunctionData<Degree, Real>::~FunctionData() {
  ReleaseTables();
  functionCount = 0;
}

template <int Degree, class Real>
void FunctionData<Degree, Real>::ReleaseTables() {
  FreeTable(innerProducts);
  FreeTable(mixedInnerProducts);
  FreeTable(derivativeInnerProducts);
  FreeTable(sampledValues);
  FreeTable(sampledDerivatives);
}

template <int Degree, class Real>
void FunctionData<Degree, Real>::configure(const int& maxDepth, const PiecewisePolynomial<Degree>& kernel,
                                           const int& normalizationMode, const int& ratios) {
  // At depth 14 there are 32767 functions, a triangular table of 536854528 entries and a sample
  // table of 2^30 - 1 entries.
  if (maxDepth < 0 || maxDepth > kMaxFunctionDataDepth) {
    std::fprintf(stderr, "Function data depth %d is outside 0 ... %d\n", maxDepth, kMaxFunctionDataDepth);
    std::exit(1);
  }
  // Tables sized for the previous depth are dropped.
  ReleaseTables();
  normalization = normalizationMode;
  storeRatios = ratios;
  depth = maxDepth;
  functionCount = DyadicIndex::countThroughDepth(depth);
  // The grid has 2^(depth+1) intervals, e.g. depth 2 gives 9 samples at 0, 1/8, ..., 1.
  sampleCount = (1 << (depth + 1)) + 1;
  scaledKernels.assign(static_cast<size_t>(functionCount), PiecewisePolynomial<Degree + 1>());

  const double firstStart = kernel.pieces[0].start;
  const double lastStart = kernel.pieces[kernel.pieceCount - 1].start;
  // Mode 1 divides by the kernel's integral, mode 2 by its L2 norm, and any other mode by its
  // value at 0.
  if (normalization == 1)
    normalizedKernel = kernel / kernel.integrate(firstStart, lastStart);
  else if (normalization == 2)
    normalizedKernel = kernel / std::sqrt((kernel * kernel).integrate(firstStart, lastStart));
  else
    normalizedKernel = kernel / kernel(0);
  kernelDerivative = normalizedKernel.derivative();

  for (int i = 0; i < functionCount; ++i) {
    double c, w;
    // Example: i = 4 is depth 2, offset 1, so width 0.25 and centre 0.375.
    DyadicIndex::centerOf(i, c, w);
    scaledKernels[i] = normalizedKernel.scaled(w).shifted(c);
    // The per-function copies are divided by w or sqrt(w), in step with the normalisation mode.
    if (normalization == 1)
      scaledKernels[i] /= w;
    else if (normalization == 2)
      scaledKernels[i] /= std::sqrt(w);
  }
}

template <int Degree, class Real>
double FunctionData<Degree, Real>::Normalized(double value, double w1, double w2) const {
  if (normalization == 1) return value / (w1 * w2);
  if (normalization == 2) return value / std::sqrt(w1 * w2);
  return value;
}

template <int Degree, class Real>
Real FunctionData<Degree, Real>::valueInnerProduct(const double& c1, const double& w1, const double& c2,
                                                   const double& w2) const {
  // Integration runs over [-2r, 2r], where r is the distance of the first piece's start from 0.
  const double r = std::fabs(normalizedKernel.pieces[0].start);
  // M is the second function in the first one's coordinates: relative width w2 / w1 and offset (c2
  // - c1) / w1. The value product is multiplied by w1 here, the mixed product is not, and the
  // derivative product is divided by w2.
  const PiecewisePolynomial<Degree> M = normalizedKernel.scaled(w2 / w1).shifted((c2 - c1) / w1);
  const double v = (normalizedKernel * M).integrate(-2 * r, 2 * r) * w1;
  return static_cast<Real>(Normalized(v, w1, w2));
}

template <int Degree, class Real>
Real FunctionData<Degree, Real>::mixedInnerProduct(const double& c1, const double& w1, const double& c2,
                                                   const double& w2) const {
  const double r = std::fabs(normalizedKernel.pieces[0].start);
  const PiecewisePolynomial<Degree> M = normalizedKernel.scaled(w2 / w1).shifted((c2 - c1) / w1);
  const double v = (kernelDerivative * M).integrate(-2 * r, 2 * r);
  return static_cast<Real>(Normalized(v, w1, w2));
}

template <int Degree, class Real>
Real FunctionData<Degree, Real>::derivativeInnerProduct(const double& c1, const double& w1,
                                                        const double& c2, const double& w2) const {
  const double r = std::fabs(normalizedKernel.pieces[0].start);
  const PiecewisePolynomial<Degree - 1> M = kernelDerivative.scaled(w2 / w1).shifted((c2 - c1) / w1);
  const double v = (kernelDerivative * M).integrate(-2 * r, 2 * r) / w2;
  return static_cast<Real>(Normalized(v, w1, w2));
}

template <int Degree, class Real>
void FunctionData<Degree, Real>::buildInnerProductTables(const int& flags) {
  // Only the flagged tables are freed and rebuilt; unflagged ones keep their contents.
  freeInnerProductTables(flags);
  // n(n+1)/2 entries, e.g. depth 1 gives n = 3 and 6 entries.
  const long long size = (static_cast<long long>(functionCount) * functionCount + functionCount) / 2;
  auto allocate = [&](Real*& table, const char* name) {
    table = AllocateTable<Real>(size, name);
    // Zero-filled, because pairs skipped below keep 0.
    for (long long k = 0; k < size; ++k) table[k] = 0;
  };
  if (flags & InnerProductsFlag) allocate(innerProducts, "inner-product");
  if (flags & MixedInnerProductsFlag) allocate(mixedInnerProducts, "mixed inner-product");
  if (flags & DerivativeInnerProductsFlag) allocate(derivativeInnerProducts, "derivative inner-product");

  const double firstStart = normalizedKernel.pieces[0].start;
  const double lastStart = normalizedKernel.pieces[normalizedKernel.pieceCount - 1].start;
  for (int i = 0; i < functionCount; ++i) {
    double ci, wi;
    DyadicIndex::centerOf(i, ci, wi);
    const double loI = firstStart * wi + ci, hiI = lastStart * wi + ci;
    // Only j <= i is visited, because the index is symmetric: (2, 1) maps to 2*3/2 + 1 = 4. The
    // mixed entry stored there has its derivative on i.
    for (int j = 0; j <= i; ++j) {
      double cj, wj;
      DyadicIndex::centerOf(j, cj, wj);
      const int index = TriangularPairIndex(i, j);
      const double lo = std::max(firstStart * wj + cj, loI), hi = std::min(lastStart * wj + cj, hiI);
      // Pairs whose supports do not overlap are skipped.
      if (!(lo < hi)) continue;
      const Real v = valueInnerProduct(ci, wi, cj, wj);
      // A value product below 1e-15 skips all three tables for the pair, which also keeps the
      // ratios below from dividing by it.
      if (std::fabs(v) < 1e-15) continue;
      if (flags & InnerProductsFlag) innerProducts[index] = v;
      // In ratio mode the mixed entry is the negated ratio to the value product, and the
      // derivative entry is the plain ratio.
      if (storeRatios) {
        if (flags & MixedInnerProductsFlag)
          mixedInnerProducts[index] = -mixedInnerProduct(ci, wi, cj, wj) / v;
        if (flags & DerivativeInnerProductsFlag)
          derivativeInnerProducts[index] = derivativeInnerProduct(ci, wi, cj, wj) / v;
      } else {
        if (flags & MixedInnerProductsFlag) mixedInnerProducts[index] = mixedInnerProduct(ci, wi, cj, wj);
        if (flags & DerivativeInnerProductsFlag)
          derivativeInnerProducts[index] = derivativeInnerProduct(ci, wi, cj, wj);
      }
    }
  }
}

template <int Degree, class Real>
void FunctionData<Degree, Real>::freeInnerProductTables(const int& flags) {
  if (flags & InnerProductsFlag) FreeTable(innerProducts);
  if (flags & MixedInnerProductsFlag) FreeTable(mixedInnerProducts);
  if (flags & DerivativeInnerProductsFlag) FreeTable(derivativeInnerProducts);
}

template <int Degree, class Real>
void FunctionData<Degree, Real>::buildSampleTables(const int& flags, const double& valueSmoothing,
                                                   const double& derivativeSmoothing) {
  // Both sample tables are freed whatever the flags are, unlike freeInnerProductTables.
  freeSampleTables();
  const long long size = static_cast<long long>(functionCount) * sampleCount;
  if (flags & SampledValuesFlag) sampledValues = AllocateTable<Real>(size, "sampled-value");
  if (flags & SampledDerivativesFlag) sampledDerivatives = AllocateTable<Real>(size, "sampled-derivative");
  PiecewisePolynomial<Degree + 1> function;
  PiecewisePolynomial<Degree> dFunction;
  for (int i = 0; i < functionCount; ++i) {
    if (valueSmoothing > 0)
      function = scaledKernels[i].boxAverage(valueSmoothing);
    else
      function = scaledKernels[i];
    if (derivativeSmoothing > 0)
      dFunction = scaledKernels[i].derivative().boxAverage(derivativeSmoothing);
    else
      dFunction = scaledKernels[i].derivative();
    for (int j = 0; j < sampleCount; ++j) {
      // x runs over [0, 1] inclusive, e.g. depth 0 gives 0, 0.5 and 1.
      const double x = j / static_cast<double>(sampleCount - 1);
      // Sample-major layout keeps all functions at one sample together, e.g. 3 functions, sample
      // 2, function 1 gives entry 7.
      const long long entry = static_cast<long long>(j) * functionCount + i;
      if (flags & SampledValuesFlag) sampledValues[entry] = static_cast<Real>(function(x));
      if (flags & SampledDerivativesFlag) sampledDerivatives[entry] = static_cast<Real>(dFunction(x));
    }
  }
}

template <int Degree, class Real>
void FunctionData<Degree, Real>::buildSampleTables(const int& flags, const double& smoothing) {
  // The same smoothing is used for values and derivatives.
  buildSampleTables(flags, smoothing, smoothing);
}

template <int Degree, class Real>
void FunctionData<Degree, Real>::freeSampleTables() {
  FreeTable(sampledValues);
  FreeTable(sampledDerivatives);
}

// These are the only instantiations that get member definitions; the header's extern declarations
// point here.
template class FunctionData<1, float>;
template class FunctionData<2, float>;
template class FunctionData<3, float>;
template class FunctionData<4, float>;
template class FunctionData<5, float>;
