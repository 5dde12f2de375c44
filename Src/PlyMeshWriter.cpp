/*
 * Writes a polygon mesh as a PLY file of float vertices and index-list faces, mapping each
 * coordinate to value * scale + center. Polygons are read twice through the mesh's restartable
 * reader: first to count faces for the header, then to write them. Polygons with more than
 * kPlyMaxFaceCorners corners are split into fans. Core points come first and extra points after,
 * so extra indices are shifted by the core count. Output goes to a temporary path that replaces
 * the target only after the library closes the file.
 */
#include "PlyMeshWriter.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

// Element names handed to ply_start_write with a count of 2.
const char* const ply_element_names[2] = {"vertex", "face"};

// Each record names a property, gives its file and memory types and its offset in the memory
// record, and then the list fields.
const PlyPropertyRecord ply_vertex_properties[3] = {
    {"x", PLY_FLOAT, PLY_FLOAT, static_cast<int>(offsetof(PlyVertexRecord, x)), 0, 0, 0, 0},
    {"y", PLY_FLOAT, PLY_FLOAT, static_cast<int>(offsetof(PlyVertexRecord, y)), 0, 0, 0, 0},
    {"z", PLY_FLOAT, PLY_FLOAT, static_cast<int>(offsetof(PlyVertexRecord, z)), 0, 0, 0, 0}};

// A list property whose corner count is stored as an unsigned char, which bounds a face's corners.
const PlyPropertyRecord ply_face_properties[1] = {
    {"vertex_indices", PLY_INT, PLY_INT, static_cast<int>(offsetof(PlyFaceRecord, vertex_indices)),
     1, PLY_UCHAR, PLY_UCHAR, static_cast<int>(offsetof(PlyFaceRecord, vertex_count))}};

// The offsets assume six consecutive 4-byte floats: position, then normal.
const PlyPropertyRecord ply_oriented_vertex_properties[6] = {
    {"x", PLY_FLOAT, PLY_FLOAT, 0, 0, 0, 0, 0},   {"y", PLY_FLOAT, PLY_FLOAT, 4, 0, 0, 0, 0},
    {"z", PLY_FLOAT, PLY_FLOAT, 8, 0, 0, 0, 0},   {"nx", PLY_FLOAT, PLY_FLOAT, 12, 0, 0, 0, 0},
    {"ny", PLY_FLOAT, PLY_FLOAT, 16, 0, 0, 0, 0}, {"nz", PLY_FLOAT, PLY_FLOAT, 20, 0, 0, 0, 0}};

namespace {

// Faces a polygon of this many corners is written as: one, or a fan of
// pieces that each repeat the first corner and the previous piece's last.
std::int64_t faceCountFor(std::int64_t corners) {
  // With 255 corners per face, 600 corners give 1 + (345 + 252) / 253 = 3 faces, of 255, 255 and
  // 94 corners.
  if (corners <= kPlyMaxFaceCorners) return 1;
  const std::int64_t perPiece = kPlyMaxFaceCorners - 2;
  return 1 + (corners - kPlyMaxFaceCorners + perPiece - 1) / perPiece;
}

// Single precision throughout: the product rounded to float, then the sum.
float mapCoordinate(float value, float scale, float center) {
  const float product = value * scale;
  return product + center;
}

void writeVertex(PlyFileRecord* file, const Point3D<float>& point, const Point3D<float>& center,
                 float scale) {
  PlyVertexRecord vertex;
  vertex.x = mapCoordinate(point.coords[0], scale, center.coords[0]);
  vertex.y = mapCoordinate(point.coords[1], scale, center.coords[1]);
  vertex.z = mapCoordinate(point.coords[2], scale, center.coords[2]);
  ply_write_element(file, &vertex);
}

void writeFace(PlyFileRecord* file, std::vector<int>& indices) {
  PlyFaceRecord face;
  face.vertex_count = static_cast<unsigned char>(indices.size());
  // Points into the caller's vector, which must stay unchanged until the element is written.
  face.vertex_indices = indices.data();
  ply_write_element(file, &face);
}

}  // namespace

// Returns 1 once the file is committed and 0 on any failure.
int writePolygonMeshPly(const char* fileName, CoredMeshData* mesh, int fileKind,
                        const Point3D<float>& center, float scale, const char* const* comments,
                        int commentCount) {
  const std::int64_t corePointCount = static_cast<std::int64_t>(mesh->corePoints.size());
  const std::int64_t vertexCount = corePointCount + mesh->extraPointCount();
  const int polygonCount = mesh->storedPolygonCount();
  // Element counts are passed to the library as int.
  if (vertexCount > INT_MAX) {
    fprintf(stderr, "writePolygonMeshPly: %lld vertices are too many for '%s'\n",
            static_cast<long long>(vertexCount), fileName);
    return 0;
  }

  // The file is written under a temporary name beside the target and renamed
  // over it once complete, so the target is whole or as it was.
  std::string target = fileName;
  // The test is case-sensitive, so out.PLY becomes out.PLY.ply.
  if (target.size() < 4 || target.compare(target.size() - 4, 4, ".ply") != 0) target += ".ply";
  Platform::AtomicOutput output(target);
  std::string reason;
  FILE* stream = output.open("wb", &reason);
  if (stream == nullptr) {
    fprintf(stderr, "Can't create the mesh file %s: %s\n", target.c_str(), reason.c_str());
    return 0;
  }
  PlyFileRecord* file = ply_start_write(stream, 2, ply_element_names, fileKind);
  // The library's messages name the file it writes.
  file->file_name = strdup(output.tempPath().c_str());

  // The face count goes into the header: count the pieces of oversized
  // polygons first.
  std::vector<CoredVertexIndex> polygon;
  std::int64_t faceCount = 0;
  // This pass only counts; the second restart makes the writing pass read the same polygons again.
  mesh->restartReading();
  for (int k = 0; k < polygonCount; ++k) {
    mesh->readNextPolygon(polygon);
    faceCount += faceCountFor(static_cast<std::int64_t>(polygon.size()));
  }
  if (faceCount > INT_MAX) {
    fprintf(stderr, "writePolygonMeshPly: %lld faces are too many for '%s'\n",
            static_cast<long long>(faceCount), fileName);
    // Closed without a commit, so the temporary file is never renamed onto the target.
    ply_close_file(file);
    return 0;
  }
  mesh->restartReading();

  ply_element_count(file, "vertex", static_cast<int>(vertexCount));
  for (const PlyPropertyRecord& property : ply_vertex_properties)
    ply_describe_property(file, "vertex", &property);
  ply_element_count(file, "face", static_cast<int>(faceCount));
  ply_describe_property(file, "face", &ply_face_properties[0]);
  for (int k = 0; k < commentCount; ++k) ply_add_comment_line(file, comments[k]);
  ply_header_complete(file);

  ply_elements_setup(file, "vertex");
  for (const Point3D<float>& point : mesh->corePoints) writeVertex(file, point, center, scale);
  // This fits in an int because vertexCount passed the INT_MAX check.
  const int extraPointCount = static_cast<int>(vertexCount - corePointCount);
  for (int k = 0; k < extraPointCount; ++k) {
    Point3D<float> point{};
    mesh->readNextExtraPoint(point);
    writeVertex(file, point, center, scale);
  }

  ply_elements_setup(file, "face");
  std::vector<int> indices;
  std::vector<int> piece;
  for (int k = 0; k < polygonCount; ++k) {
    mesh->readNextPolygon(polygon);
    indices.resize(polygon.size());
    // Extra points follow the core points: with 100 core points, extra point 3 becomes vertex 103.
    for (size_t c = 0; c < polygon.size(); ++c)
      indices[c] = polygon[c].isCorePoint
                       ? polygon[c].pointIndex
                       : static_cast<int>(polygon[c].pointIndex + corePointCount);
    if (indices.size() <= static_cast<size_t>(kPlyMaxFaceCorners)) {
      writeFace(file, indices);
      continue;
    }
    // Fan of pieces: corners 0..254, then 0, the previous last, and up to
    // 253 more, until every corner is used.
    size_t next = kPlyMaxFaceCorners;
    piece.assign(indices.begin(), indices.begin() + kPlyMaxFaceCorners);
    writeFace(file, piece);
    while (next < indices.size()) {
      // Each piece opens with corner 0 and the previous piece's last corner, so consecutive pieces
      // share an edge.
      piece.assign({indices[0], indices[next - 1]});
      while (next < indices.size() && piece.size() < static_cast<size_t>(kPlyMaxFaceCorners))
        piece.push_back(indices[next++]);
      writeFace(file, piece);
    }
  }

  // A failed close skips the commit, leaving the target as it was.
  if (!ply_close_file(file)) {
    fprintf(stderr, "Can't write the mesh file %s\n", target.c_str());
    return 0;
  }
  if (!output.commit(&reason)) {
    fprintf(stderr, "Can't write the mesh file %s: %s\n", target.c_str(), reason.c_str());
    return 0;
  }
  return 1;
}
