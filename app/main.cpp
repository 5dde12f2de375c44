// Reads config.txt from the working folder and runs the reconstruction.
#include <cstdio>
#include <iostream>
#include <string>

#include "VideoReconstruction.h"

int main() {
  // Each line reaches a log file as it is printed, so that the log of a
  // stopped run shows how far it came.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  const std::string configPath = "config.txt";
  Qel_Sorvanta::CVideoReconstruction* reconstruction =
      Qel_Sorvanta::CVideoReconstruction::GetInstance(configPath.c_str());
  if (!reconstruction->Initialize()) {
    std::cout << "Can't Initialize!\n";
    return 1;
  }
  return reconstruction->Run() ? 0 : 1;
}
