// Writes an oriented point set (text records "x y z nx ny nz") on a torus of
// radii 1 and 0.35, for reconstructor runs on an analytic surface.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>

int main(int argc, char** argv) {
  const char* const usage = "usage: generate_torus_points <file> [points]";
  if (argc < 2 || argc > 3) {
    std::cerr << usage << "\n";
    return 2;
  }
  long long count = 400000;
  if (argc == 3) {
    char* end = nullptr;
    errno = 0;
    count = std::strtoll(argv[2], &end, 10);
    if (errno != 0 || *end != '\0' || count < 1 || count > 100000000) {
      std::cerr << "generate_torus_points: points \"" << argv[2]
                << "\" is not a number in 1 ... 1e8\n"
                << usage << "\n";
      return 2;
    }
  }
  std::FILE* file = std::fopen(argv[1], "w");
  if (file == nullptr) {
    std::cerr << "generate_torus_points: cannot create " << argv[1] << "\n";
    return 1;
  }
  const double major = 1.0, minor = 0.35, pi = 3.14159265358979323846;
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  bool written = true;
  for (long long k = 0; k < count;) {
    // Area-uniform: accept the tube angle with probability of its ring length.
    const double u = 2 * pi * unit(random), v = 2 * pi * unit(random);
    if (unit(random) * (major + minor) > major + minor * std::cos(v)) continue;
    const double nx = std::cos(v) * std::cos(u), ny = std::cos(v) * std::sin(u), nz = std::sin(v);
    const double x = major * std::cos(u) + minor * nx, y = major * std::sin(u) + minor * ny,
                 z = minor * nz;
    written =
        written && std::fprintf(file, "%.7g %.7g %.7g %.7g %.7g %.7g\n", x, y, z, nx, ny, nz) > 0;
    ++k;
  }
  if (std::fclose(file) != 0 || !written) {
    std::cerr << "generate_torus_points: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
