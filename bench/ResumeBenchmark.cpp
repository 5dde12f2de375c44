// What a resume of a stopped merge pass costs beside the uninterrupted merge
// and selection of the same point files. A generated scene (by default 402
// frames of 160 x 120, the default settings: one pass of two groups) is
// sampled once; each run then starts from those point files:
//
//   Uninterrupted            merge and select
//   StoppedAtSecondDelete    a pass stopped after deleting _PtCld0.raw
//                            ("written 402 2"), then resumed
//   InputsCutToHalf          a pass stopped before its first delete, every
//                            input then cut to half its records (a power
//                            loss), then resumed
//
// Only the run that merges, or resumes, and selects is timed; every run must
// give the uninterrupted PSR.npts. Run by hand, not in CI:
//   resume_benchmark [--benchmark_filter=...]
// RESUME_FRAMES, RESUME_WIDTH and RESUME_HEIGHT set the scene.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "SceneGenerator.h"
#include "VideoReconstruction.h"
#include "platform/FileSystem.h"

namespace fs = std::filesystem;
using Qel_Sorvanta::CVideoReconstruction;

namespace {

int Setting(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value ? std::atoi(value) : fallback;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool RunQuietly(const std::string& folder) {
  CVideoReconstruction reconstruction((folder + "config.txt").c_str());
  reconstruction.samplerSeed = 5;  // the same point files for every build
  std::streambuf* console = std::cout.rdbuf(nullptr);  // the stages print every file
  const bool ok = reconstruction.Initialize() && reconstruction.Run();
  std::cout.rdbuf(console);
  return ok;
}

// The sampled scene, its point files kept aside, and the uninterrupted result.
struct SampledScene {
  std::string folder, pointFiles, expected, error;
  int frames = 0;
  long long records = 0;  // in all point files

  SampledScene() {
    folder = (fs::temp_directory_path() / "recon_bench_resume").string() + "/";
    pointFiles = folder + "sampled/";
    fs::remove_all(folder);
    SceneGenerator::SceneOptions options;
    options.frames = frames = Setting("RESUME_FRAMES", 402);
    options.width = Setting("RESUME_WIDTH", 160);
    options.height = Setting("RESUME_HEIGHT", 120);
    options.extraConfig = "IfRunMergePoint 0\n";
    if (!SceneGenerator::WriteScene(folder, options, &error)) return;
    std::cerr << "sampling " << frames << " frames of " << options.width << " x "
              << options.height << "...\n";
    if (!RunQuietly(folder)) {
      error = "the sampling failed";
      return;
    }
    fs::rename(folder + "Rec", pointFiles);
    for (const auto& entry : fs::directory_iterator(pointFiles))
      records += (static_cast<long long>(entry.file_size()) - 4) / 44;
    std::ofstream(folder + "config.txt", std::ios::app) << "IfRunPointSample 0\nIfRunMergePoint 1\n";
    Restore();
    if (!RunQuietly(folder)) {
      error = "the uninterrupted merge and selection failed";
      return;
    }
    expected = ReadAll(folder + "Rec/PSR.npts");
  }
  ~SampledScene() { fs::remove_all(folder); }

  // Rec/ holding the sampled point files only.
  void Restore() const {
    fs::remove_all(folder + "Rec");
    fs::copy(pointFiles, folder + "Rec");
  }

  std::string Work(const std::string& name) const { return folder + "Rec/" + name; }
};

const SampledScene& Scene() {
  static const SampledScene scene;
  return scene;
}

// Runs the merge with the delete of `name` failing once: the pass stops
// recorded as written, with the point files before it deleted.
bool StopAtDelete(const SampledScene& scene, const std::string& name) {
  auto failed = std::make_shared<bool>(false);
  const std::string path = scene.Work(name);
  Platform::SetFileOperationHook([=](const char* op, const std::string& target) {
    if (*failed || std::string(op) != "remove" || target != path) return true;
    *failed = true;
    return false;
  });
  const bool ok = RunQuietly(scene.folder);
  Platform::SetFileOperationHook(nullptr);
  return !ok && *failed && ReadAll(scene.Work("_MrgPass.txt")).rfind("written ", 0) == 0;
}

void CutInputsToHalf(const SampledScene& scene) {
  for (int j = 0; j < scene.frames; ++j) {
    const std::string path = scene.Work("_PtCld" + std::to_string(j) + ".raw");
    std::int32_t count = 0;
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(&count), sizeof count);
    fs::resize_file(path, 4 + 44 * static_cast<std::uintmax_t>(count / 2));
  }
}

void Measure(benchmark::State& state, const std::function<bool(const SampledScene&)>& stop) {
  const SampledScene& scene = Scene();
  if (!scene.error.empty()) {
    state.SkipWithError(scene.error.c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    scene.Restore();
    const bool stopped = stop(scene);
    state.ResumeTiming();
    if (!stopped) {
      state.SkipWithError("the run to resume from did not stop as planned");
      break;
    }
    const bool ok = RunQuietly(scene.folder);
    state.PauseTiming();
    if (!ok || ReadAll(scene.Work("PSR.npts")) != scene.expected)
      state.SkipWithError("the run did not give the uninterrupted PSR.npts");
    state.ResumeTiming();
  }
  state.counters["frames"] = scene.frames;
  state.counters["records"] = static_cast<double>(scene.records);
}

void Uninterrupted(benchmark::State& state) {
  Measure(state, [](const SampledScene&) { return true; });
}

void StoppedAtSecondDelete(benchmark::State& state) {
  Measure(state, [](const SampledScene& scene) { return StopAtDelete(scene, "_PtCld1.raw"); });
}

void InputsCutToHalf(benchmark::State& state) {
  Measure(state, [](const SampledScene& scene) {
    if (!StopAtDelete(scene, "_PtCld0.raw")) return false;
    CutInputsToHalf(scene);
    return true;
  });
}

}  // namespace

BENCHMARK(Uninterrupted)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(StoppedAtSecondDelete)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(InputsCutToHalf)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
