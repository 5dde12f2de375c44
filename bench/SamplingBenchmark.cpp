// Sampling on generated scenes: one frame's samplers, and the whole sampling
// stage over 21 frames (the middle ones have ten neighbours on each side).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <memory>

#include "RawMap.h"
#include "SceneGenerator.h"
#include "VideoReconstruction.h"
#include "platform/Memory.h"

using Qel_Sorvanta::CVideoReconstruction;

namespace {

// Also the count behind the frames/s counter; frame 10, whose maps the per-frame benchmarks read,
// is the middle one.
const int kFrames = 21;

// A scene written once per size, started up with its maps prepared.
struct PreparedScene {
  std::string folder;
  std::unique_ptr<CVideoReconstruction> reconstruction;
  VurImage<float> dspMap;  // the middle frame's smoothed disparity
  // The back-projection of dspMap at frame 10, passed to AdaptiveSample along with the map itself.
  VurImage<Eigen::Vector3f> pointGrid;
};

PreparedScene& Scene(int width, int height) {
  // One scene per width and height, shared by every benchmark of that size. std::map keeps
  // references to its entries valid when later sizes are inserted.
  static std::map<std::pair<int, int>, PreparedScene> scenes;
  PreparedScene& scene = scenes[{width, height}];
  // A set reconstruction means the scene was built before, since every failure below exits instead
  // of returning.
  if (scene.reconstruction) return scene;
  scene.folder = (std::filesystem::temp_directory_path() /
                  ("recon_bench_" + std::to_string(width) + "x" + std::to_string(height)))
                     .string() + "/";
  // Clears any folder left by an earlier run, so WriteScene starts from an empty one.
  std::filesystem::remove_all(scene.folder);
  SceneGenerator::SceneOptions options;
  options.frames = kFrames;
  options.width = width;
  options.height = height;
  options.extraConfig = "IfRunMergePoint 0\n";
  std::string error;
  if (!SceneGenerator::WriteScene(scene.folder, options, &error)) {
    std::cerr << error << "\n";
    // Scene returns a reference and has no way to report an error, so a scene that can't be
    // written ends the process.
    std::exit(1);
  }
  scene.reconstruction = std::make_unique<CVideoReconstruction>((scene.folder + "config.txt").c_str());
  CVideoReconstruction& r = *scene.reconstruction;
  // A fixed seed makes the adaptive draws, and so the sample counts, the same in every run.
  r.samplerSeed = 1;
  if (!r.Initialize() || !r.PrepareMaps()) {
    std::cerr << "can't prepare the scene in " << scene.folder << "\n";
    std::exit(1);
  }
  // PrepareMaps must have written this frame-10 map into workDir; its size must match the scene's
  // width and height.
  scene.dspMap = Qel_Sorvanta::ReadFloatRaw(width, height, r.workDir + "_DspMap10.raw");
  scene.pointGrid = r.BackProjectMap(scene.dspMap, 10);
  return scene;
}

void ReportMemory(benchmark::State& state) {
  state.counters["peak_MB"] = static_cast<double>(Platform::PeakResidentBytes()) / (1 << 20);
}

void BM_GridSample(benchmark::State& state) {
  PreparedScene& scene = Scene(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    // Declared inside the loop, so each iteration starts from empty vectors and its timing
    // includes their growth.
    std::vector<Eigen::Vector2i> pixels;
    std::vector<int> levels;
    scene.reconstruction->GridSample(10, scene.dspMap, pixels, levels);
    benchmark::DoNotOptimize(pixels.data());
  }
}

void BM_AdaptiveSample(benchmark::State& state) {
  PreparedScene& scene = Scene(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  // PtSampRds is saved and put back below because the scene, with its params, is shared with later
  // benchmarks of the same size.
  const int step = scene.reconstruction->params.PtSampRds;
  scene.reconstruction->params.PtSampRds = static_cast<int>(state.range(2));
  for (auto _ : state) {
    std::vector<Eigen::Vector2i> pixels;
    std::vector<int> levels;
    scene.reconstruction->AdaptiveSample(10, scene.dspMap, scene.pointGrid, pixels, levels);
    // Overwritten on each iteration, so it holds the count from the last one.
    state.counters["samples"] = static_cast<double>(pixels.size());
  }
  scene.reconstruction->params.PtSampRds = step;
}

// The whole stage over frames 0 ... 20; frames/s gives the time per frame.
void BM_SamplePoints21Frames(benchmark::State& state) {
  PreparedScene& scene = Scene(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  // Not restored afterwards; each registration of this benchmark sets IfAdptSmp itself before
  // sampling.
  scene.reconstruction->params.IfAdptSmp = state.range(2) != 0;
  for (auto _ : state) {
    std::streambuf* console = std::cout.rdbuf(nullptr);  // the stage prints each file's path
    const bool ok = scene.reconstruction->SamplePoints();
    std::cout.rdbuf(console);
    if (!ok) state.SkipWithError("sampling failed");
  }
  // As an iteration-invariant rate, 21 is multiplied by the iterations and divided by the time,
  // giving frames per second.
  state.counters["frames"] = benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
  ReportMemory(state);
}

}  // namespace

BENCHMARK(BM_GridSample)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdaptiveSample)
    ->Args({640, 480, 2})
    ->Args({1280, 720, 2})
    ->Args({1280, 720, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SamplePoints21Frames)
    ->Args({640, 480, 0})
    ->Args({640, 480, 1})
    ->Args({1280, 720, 0})
    ->Args({1280, 720, 1})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
