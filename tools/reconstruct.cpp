// Stand-alone front end of the surface reconstructor: passes its arguments
// ("--in points --out mesh.ply --depth N" ...) to the in-process entry.
#include <cstdio>

#include "Reconstructor.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintReconstructorUsage(argv[0]);
    return 2;
  }
  return ReconstructorEntry(argc, argv) == 0 ? 0 : 1;
}
