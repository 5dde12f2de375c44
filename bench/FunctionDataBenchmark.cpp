// Building the degree-2 function data's tables at the reconstruction's
// depths: the inner-product tables in the order the solver uses them, and
// the sample tables for the iso-value and the iso-surface.
#include <benchmark/benchmark.h>

#include "FunctionData.h"
#include "platform/Memory.h"

namespace {

void ReportPeak(benchmark::State& state) {
  state.counters["peak_MB"] = static_cast<double>(Platform::PeakResidentBytes()) / (1 << 20);
}

void BM_InnerProductTables(benchmark::State& state) {
  FunctionData<2, float> data;
  data.configure(static_cast<int>(state.range(0)), PiecewisePolynomial<2>::BSplineKernel(0.5), 0, 1);
  for (auto _ : state) {
    data.buildInnerProductTables(3);
    data.freeInnerProductTables(2);
    data.buildInnerProductTables(4);
    data.freeInnerProductTables(7);
  }
  ReportPeak(state);
}

void BM_SampleTables(benchmark::State& state) {
  FunctionData<2, float> data;
  const int depth = static_cast<int>(state.range(0));
  data.configure(depth, PiecewisePolynomial<2>::BSplineKernel(0.5), 0, 1);
  for (auto _ : state) {
    data.buildSampleTables(1, 0);
    data.buildSampleTables(3, 0, 1.0 / (1 << depth));
    data.freeSampleTables();
  }
  ReportPeak(state);
}

}  // namespace

BENCHMARK(BM_InnerProductTables)->Arg(8)->Arg(10)->Arg(12)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SampleTables)->Arg(8)->Arg(10)->Arg(12)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
