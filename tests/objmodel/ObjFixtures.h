// Small OBJ fixtures and a loader that keeps the library's console lines.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "objmodel/objmodel.h"

// Loads a model; what it prints on standard output goes to `printed`.
inline std::unique_ptr<ObjModel> LoadModel(const std::string& path,
                                           std::string* printed = nullptr) {
  testing::internal::CaptureStdout();
  auto model = std::make_unique<ObjModel>(path);
  const std::string output = testing::internal::GetCapturedStdout();
  if (printed != nullptr) *printed = output;
  return model;
}

// The unit cube [0,1]^3 as 8 vertices and 12 outward-wound triangles, two per face.
inline const char* UnitCubeObj() {
  return "# OBJ\n"
         "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
         "v 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
         "f 1 4 3\nf 1 3 2\n"   // z = 0, normal -z
         "f 5 6 7\nf 5 7 8\n"   // z = 1, normal +z
         "f 1 2 6\nf 1 6 5\n"   // y = 0, normal -y
         "f 4 8 7\nf 4 7 3\n"   // y = 1, normal +y
         "f 1 5 8\nf 1 8 4\n"   // x = 0, normal -x
         "f 2 3 7\nf 2 7 6\n";  // x = 1, normal +x
}

inline const float* VertexOf(const ObjModel& model, std::uint32_t index) {
  return &model.vertices[3 * static_cast<std::uint64_t>(index)];
}
inline const float* NormalOf(const ObjModel& model, std::uint32_t index) {
  return &model.normals[3 * static_cast<std::uint64_t>(index)];
}
inline const float* FacetNormalOf(const ObjModel& model, std::uint32_t index) {
  return &model.facetNormals[3 * static_cast<std::uint64_t>(index)];
}
