// One pipeline stage per run, for bench/compare.sh: the process is timed
// from outside (CPU time, peak memory) and the stage's own CPU time printed.
// The mesh readers and writer have their own runner (ReadRunner.cpp).
//
//   stage_runner pointcloud <scene folder> <seed>   point-cloud phase, adaptive draws seeded
//   stage_runner cleanmesh <scene folder>           clean-up of the folder's Rec/Model.obj
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>

#include "VideoReconstruction.h"

namespace {

double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

void Report(double seconds) { std::printf("stage_cpu_seconds %.3f\n", seconds); }

int RunPhase(const std::string& folder, const char* what, const char* seed) {
  Qel_Sorvanta::CVideoReconstruction reconstruction((folder + "/config.txt").c_str());
  if (seed != nullptr)
    reconstruction.samplerSeed = static_cast<std::uint32_t>(std::strtoul(seed, nullptr, 10));
  std::streambuf* console = std::cout.rdbuf(nullptr);  // the stages print every file
  const double start = CpuSeconds();
  bool ok = reconstruction.Initialize();
  if (ok)
    ok = std::strcmp(what, "pointcloud") == 0 ? reconstruction.Run() : reconstruction.CleanMesh();
  const double seconds = CpuSeconds() - start;
  std::cout.rdbuf(console);
  if (!ok) {
    std::fprintf(stderr, "stage_runner: the %s stage failed in %s\n", what, folder.c_str());
    return 1;
  }
  Report(seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "pointcloud" && (argc == 3 || argc == 4))
    return RunPhase(argv[2], "pointcloud", argc == 4 ? argv[3] : nullptr);
  if (mode == "cleanmesh" && argc == 3) return RunPhase(argv[2], "cleanmesh", nullptr);
  std::fprintf(stderr,
               "usage: stage_runner pointcloud <scene folder> [seed] | cleanmesh <scene folder>\n");
  return 2;
}
