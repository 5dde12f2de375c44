// One mesh read or write per run, for bench/compare.sh: the process is timed
// from outside (CPU time, peak memory); the reader's or writer's own CPU time
// and a digest of what a reader produced are printed, so that two builds can
// be compared on the same input. It links only the two mesh libraries, so
// that the process figures hold little besides the read or write.
//
//   read_runner objread <file.obj>                 OBJ model library reader
//   read_runner plyread <file.ply>                 triangle-mesh library reader
//   read_runner objwrite <mesh file> <file.obj>    triangle-mesh library OBJ writer
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>

#include "meshlib/TriMesh.h"
#include "objmodel/objmodel.h"

namespace {

// FNV-1a over 8-byte words (the tail byte by byte): cheap next to the reads.
struct Digest {
  std::uint64_t value = 14695981039346656037ull;
  void Add(const void* data, std::size_t bytes) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (; bytes >= 8; bytes -= 8, p += 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      value = (value ^ word) * 1099511628211ull;
    }
    for (; bytes > 0; --bytes, ++p) value = (value ^ *p) * 1099511628211ull;
  }
};

double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

void Report(double seconds, std::uint64_t digest) {
  std::printf("stage_cpu_seconds %.3f\ndigest %016llx\n", seconds,
              static_cast<unsigned long long>(digest));
}

int ReadObj(const char* path) {
  // A first model made from a one-triangle file; the timed read replaces it
  // without the normals that the constructor adds.
  const std::string seedPath = std::string(path) + ".seed.obj";
  if (std::FILE* seed = std::fopen(seedPath.c_str(), "w")) {
    std::fputs("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", seed);
    std::fclose(seed);
  }
  std::streambuf* console = std::cout.rdbuf(nullptr);
  auto model = std::make_unique<ObjModel>(seedPath);
  std::remove(seedPath.c_str());
  const double start = CpuSeconds();
  model->omReadOBJ(path);
  const double seconds = CpuSeconds() - start;
  std::cout.rdbuf(console);
  Digest digest;
  digest.Add(model->vertices, sizeof(float) * 3 * (std::uint64_t(model->vertexCount) + 1));
  if (model->normals)
    digest.Add(model->normals, sizeof(float) * 3 * (std::uint64_t(model->normalCount) + 1));
  if (model->texcoords)
    digest.Add(model->texcoords, sizeof(float) * 2 * (std::uint64_t(model->texcoordCount) + 1));
  digest.Add(model->triangles, sizeof(ObjTriangle) * model->triangleCount);
  for (const ObjGroup* g = model->groups; g != nullptr; g = g->next) {
    digest.Add(g->name, std::strlen(g->name));
    digest.Add(g->triangleIndices, sizeof(std::uint32_t) * g->triangleCount);
  }
  Report(seconds, digest.value);
  return 0;
}

Digest MeshDigest(const meshlib::TriMesh& mesh) {
  Digest digest;
  digest.Add(mesh.vertices.data(), sizeof(mesh.vertices[0]) * mesh.vertices.size());
  digest.Add(mesh.faces.data(), sizeof(mesh.faces[0]) * mesh.faces.size());
  return digest;
}

int ReadPly(const char* path) {
  const double start = CpuSeconds();
  std::unique_ptr<meshlib::TriMesh> mesh(meshlib::TriMesh::read(path));
  const double seconds = CpuSeconds() - start;
  if (!mesh) return 1;
  Report(seconds, MeshDigest(*mesh).value);
  return 0;
}

int WriteObj(const char* input, const char* output) {
  std::unique_ptr<meshlib::TriMesh> mesh(meshlib::TriMesh::read(input));
  if (!mesh) return 1;
  const double start = CpuSeconds();
  const bool ok = mesh->write(output);
  const double seconds = CpuSeconds() - start;
  if (!ok) return 1;
  Report(seconds, 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "objread" && argc == 3) return ReadObj(argv[2]);
  if (mode == "plyread" && argc == 3) return ReadPly(argv[2]);
  if (mode == "objwrite" && argc == 4) return WriteObj(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: read_runner objread <file.obj> | plyread <file.ply> |\n"
               "       objwrite <mesh file> <file.obj>\n");
  return 2;
}
