// The whole point-cloud phase (map preparation, sampling, merging and
// selection) on a generated scene of 30 frames at 640 x 480 with the default
// settings; frames/s gives the time per frame.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "SceneGenerator.h"
#include "VideoReconstruction.h"
#include "platform/Memory.h"

using Qel_Sorvanta::CVideoReconstruction;

namespace {

const int kFrames = 30;

void BM_PointCloudPhase(benchmark::State& state) {
  const std::string folder = (std::filesystem::temp_directory_path() / "recon_bench_pointcloud").string() + "/";
  std::filesystem::remove_all(folder);
  SceneGenerator::SceneOptions options;
  options.frames = kFrames;
  options.width = static_cast<int>(state.range(0));
  options.height = static_cast<int>(state.range(1));
  std::string error;
  if (!SceneGenerator::WriteScene(folder, options, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  size_t points = 0;
  for (auto _ : state) {
    CVideoReconstruction reconstruction((folder + "config.txt").c_str());
    std::streambuf* console = std::cout.rdbuf(nullptr);  // the stages print each file
    const bool ok = reconstruction.Initialize() && reconstruction.Run();
    std::cout.rdbuf(console);
    if (!ok) state.SkipWithError("the point-cloud phase failed");
    points = 0;
    std::ifstream psr(folder + "Rec/PSR.npts");
    for (std::string line; std::getline(psr, line);) ++points;
  }
  state.counters["frames"] = benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["points"] = static_cast<double>(points);
  state.counters["peak_MB"] = static_cast<double>(Platform::PeakResidentBytes()) / (1 << 20);
  std::filesystem::remove_all(folder);
}

}  // namespace

BENCHMARK(BM_PointCloudPhase)->Args({640, 480})->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
