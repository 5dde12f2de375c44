// Writes a test mesh for the mesh-phase benchmarks: a bumpy torus of about
// the requested number of triangles, with a few long slivers and small loose
// pieces for the clean-up to remove. The file type follows the name ending
// (".obj", ".ply", ...), written by the triangle-mesh library as the
// pipeline writes its meshes.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>

#include "meshlib/TriMesh.h"

int main(int argc, char** argv) {
  const char* const usage = "usage: generate_mesh <file> [triangles]";
  if (argc < 2 || argc > 3) {
    std::cerr << usage << "\n";
    return 2;
  }
  long long wanted = 2000000;
  if (argc == 3) {
    char* end = nullptr;
    errno = 0;
    wanted = std::strtoll(argv[2], &end, 10);
    if (errno != 0 || *end != '\0' || wanted < 8 || wanted > 200000000) {
      std::cerr << "generate_mesh: triangles \"" << argv[2] << "\" is not a number in 8 ... 2e8\n"
                << usage << "\n";
      return 2;
    }
  }
  // A rings x segments grid of quads, two triangles each, ring circumference
  // about three times the tube's.
  const int segments = std::max(2, static_cast<int>(std::sqrt(wanted / 6.0)));
  const int rings = std::max(2, static_cast<int>(wanted / (2LL * segments)));
  meshlib::TriMesh mesh;
  std::mt19937 random(2024);
  std::uniform_real_distribution<float> jitter(-0.2f, 0.2f);
  const double pi = 3.14159265358979323846;
  for (int i = 0; i < rings; ++i) {
    const double u = 2 * pi * i / rings;
    for (int j = 0; j < segments; ++j) {
      const double v = 2 * pi * j / segments;
      const double tube = 0.35 * (1 + 0.05 * std::sin(7 * u) * std::cos(5 * v));
      const double radius = 1 + tube * std::cos(v);
      const double step = 2 * pi / segments * tube;
      mesh.vertices.emplace_back(static_cast<float>(radius * std::cos(u) + step * jitter(random)),
                                 static_cast<float>(radius * std::sin(u) + step * jitter(random)),
                                 static_cast<float>(tube * std::sin(v)));
    }
  }
  const auto index = [&](int i, int j) { return (i % rings) * segments + (j % segments); };
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < segments; ++j) {
      mesh.faces.emplace_back(index(i, j), index(i + 1, j), index(i + 1, j + 1));
      mesh.faces.emplace_back(index(i, j), index(i + 1, j + 1), index(i, j + 1));
    }
  // Slivers across the hole and loose pieces of one to three triangles.
  const int grid = static_cast<int>(mesh.vertices.size());
  for (int k = 0; k < 50; ++k) {
    const int a = index(k * rings / 50, 0), b = index(k * rings / 50 + rings / 2, 0);
    mesh.faces.emplace_back(a, b, a + 1);
    const int base = static_cast<int>(mesh.vertices.size());
    const float x = 3.0f + 0.01f * k;
    for (int c = 0; c < 5; ++c)
      mesh.vertices.emplace_back(x + 0.001f * c, 0.002f * (c % 2), 0.001f * c * c);
    for (int t = 0; t < 1 + k % 3; ++t)
      mesh.faces.emplace_back(base + t, base + t + 1, base + t + 2);
  }
  std::cerr << "generate_mesh: " << mesh.vertices.size() << " vertices (" << grid
            << " on the torus), " << mesh.faces.size() << " triangles\n";
  return mesh.write(argv[1]) ? 0 : 1;
}
