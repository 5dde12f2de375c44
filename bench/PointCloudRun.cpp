// Runs the program's stages in the current folder, as the program does, with
// the adaptive sampler's seed fixed, so that two builds can be timed and
// their outputs compared byte for byte (see compare_pointcloud.sh).
// usage: pointcloud_run [seed]   (default seed 1)
#include <cstdint>
#include <cstdlib>
#include <iostream>

#include "VideoReconstruction.h"

int main(int argc, char** argv) {
  if (argc > 2) {
    std::cerr << "usage: pointcloud_run [seed]\n";
    return 2;
  }
  Qel_Sorvanta::CVideoReconstruction reconstruction("config.txt");
  reconstruction.samplerSeed =
      static_cast<std::uint32_t>(argc == 2 ? std::strtoul(argv[1], nullptr, 10) : 1);
  if (!reconstruction.Initialize()) {
    std::cout << "Can't Initialize!\n";
    return 1;
  }
  return reconstruction.Run() ? 0 : 1;
}
