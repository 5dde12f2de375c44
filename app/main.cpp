// Reads config.txt from the working folder and runs the reconstruction.
#include <iostream>
#include <string>

#include "VideoReconstruction.h"

int main() {
  const std::string configPath = "config.txt";
  Qel_Sorvanta::CVideoReconstruction* reconstruction =
      Qel_Sorvanta::CVideoReconstruction::GetInstance(configPath.c_str());
  if (!reconstruction->Initialize()) {
    std::cout << "Can't Initialize!\n";
    return 1;
  }
  return reconstruction->Run() ? 0 : 1;
}
