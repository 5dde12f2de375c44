// Reads a mesh from given bytes and keeps the library's messages with it.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "meshlib/MeshMessages.h"
#include "meshlib/TriMesh.h"
#include "support/TempDir.h"

using Faces = std::vector<std::array<int, 3>>;

// Copies corner indices into plain arrays so tests can compare whole face lists with EXPECT_EQ.
inline Faces FacesOf(const meshlib::TriMesh& mesh) {
  Faces out;
  for (const meshlib::TriMesh::Face& f : mesh.faces) out.push_back({f[0], f[1], f[2]});
  return out;
}

struct ReadResult {
  std::unique_ptr<meshlib::TriMesh> mesh;
  std::string path, progress, errors;
};

// Writes the bytes into a fresh temporary directory and reads them back while a MeshMessages
// captures output. The texts are copied into the result because the next capture clears the shared
// buffers.
inline ReadResult ReadBytes(const std::string& bytes, const std::string& name = "m.ply") {
  TempDir dir;
  ReadResult result;
  result.path = dir.File(name);
  TempDir::WriteBytes(result.path, bytes);
  MeshMessages messages;
  result.mesh.reset(meshlib::TriMesh::read(result.path));
  result.progress = messages.progress();
  result.errors = messages.errors();
  return result;
}
