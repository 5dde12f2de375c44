// Runs the surface reconstructor on its own: the same options as in the
// pipeline, e.g. reconstruct --in points.npts --out mesh.ply --depth 10.
#include "Reconstructor.h"

int main(int argc, char** argv) { return ReconstructorEntry(argc, argv); }
