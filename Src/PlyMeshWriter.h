// Writes the polygons of a mesh sink as a PLY file: a "vertex" element with
// float x, y, z and a "face" element with a list of vertex indices, the
// vertices mapped from the unit cube back to the samples' coordinates.
#pragma once

#include <cstddef>

#include "CoredMeshData.h"
#include "plyfile.h"

struct PlyVertexRecord {
  float x, y, z;
};

struct PlyFaceRecord {
  unsigned char vertex_count;
  int* vertex_indices;
};

extern const char* const ply_element_names[2];
extern const PlyPropertyRecord ply_vertex_properties[3];
extern const PlyPropertyRecord ply_face_properties[1];
// Six floats x, y, z, nx, ny, nz in a record of six consecutive floats.
extern const PlyPropertyRecord ply_oriented_vertex_properties[6];

// Most corners one face can hold: its count is one unsigned byte.
constexpr int kPlyMaxFaceCorners = 255;

// Vertices are the sink's in-memory points followed by its extra points, each
// written as point * scale + center. A polygon of more corners than a face can
// hold is written as a fan of faces around its first corner. The file is
// written whole or not at all: under a temporary name in the target's folder,
// renamed over the target after a clean close. Returns 1 when it is in place;
// 0, with a message naming the file, when it cannot be created, written or
// renamed (or the mesh is too large for 32-bit counts); the target is then
// as it was.
int writePolygonMeshPly(const char* fileName, CoredMeshData* mesh, int fileKind,
                        const Point3D<float>& center, float scale, const char* const* comments,
                        int commentCount);
