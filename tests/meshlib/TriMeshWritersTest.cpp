/*
 * Checks that TriMesh::write chooses the output format from the file name's extension and produces
 * exact OBJ, OFF, SM and binary STL output for small meshes. TwoTriangles supplies a shared
 * fixture, and Write does the temporary-directory round trip, returning the written file as a
 * string. The OBJ cases also cover a "norm:" name prefix that adds per-vertex normals, triangle
 * strips turned into faces, and point-only meshes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "meshlib/MeshMessages.h"
#include "meshlib/TriMesh.h"
#include "objmodel/objmodel.h"
#include "support/TempDir.h"

using meshlib::TriMesh;
using V3 = meshlib::Vec<3, float>;

namespace {
TriMesh TwoTriangles() {
  TriMesh mesh;
  // The first vertex mixes a large, a fractional and a tiny coordinate, so the expected text pins
  // the number formatting, for example 1e-5f printed as "1e-05".
  mesh.vertices = {V3(0.1f, 100000, 1e-5f), V3(1, 0, 0), V3(0, 1, 0), V3(1, 1, -2.5f)};
  mesh.faces = {TriMesh::Face(0, 1, 2), TriMesh::Face(1, 3, 2)};
  return mesh;
}

// The prefix is put before the whole temporary path, not the bare name, so "norm:" precedes the
// directory; the file is then read back by its plain path.
std::string Write(TriMesh& mesh, const std::string& name, const std::string& prefixes = "") {
  TempDir dir;
  MeshMessages messages;
  EXPECT_TRUE(mesh.write(prefixes + dir.File(name)));
  return ReadWholeFile(dir.File(name));
}
}  // namespace

TEST(ObjWriter, WritesVerticesThenOneBasedFacesAndRestoresIndices) {
  TriMesh mesh = TwoTriangles();
  // OBJ indices are one-based, so the zero-based face (1,3,2) is written as "f 2 4 3".
  EXPECT_EQ(Write(mesh, "Model.obj"),
            "# OBJ\nv 0.1 100000 1e-05\nv 1 0 0\nv 0 1 0\nv 1 1 -2.5\nf 1 2 3\nf 2 4 3\n");
  // After writing, the mesh must still hold its zero-based indices 0 and 3, so write leaves the
  // in-memory faces as they were.
  EXPECT_EQ(mesh.faces[0][0], 0);
  EXPECT_EQ(mesh.faces[1][1], 3);
}

TEST(ObjWriter, OutputIsReadBackByTheObjModelLibrary) {
  TriMesh mesh = TwoTriangles();
  TempDir dir;
  MeshMessages messages;
  ASSERT_TRUE(mesh.write(dir.File("Model.obj")));
  ObjModel model(dir.File("Model.obj"));
  ASSERT_EQ(model.vertexCount, 4u);
  ASSERT_EQ(model.triangleCount, 2u);
  for (int i = 0; i < 4; i++)
    for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(model.vertices[3 * (i + 1) + k], mesh.vertices[i][k]);
  // The second face (1,3,2) reads back one-based as 2,4,3.
  EXPECT_EQ(model.triangles[1].vertexIndex[0], 2u);
  EXPECT_EQ(model.triangles[1].vertexIndex[1], 4u);
  EXPECT_EQ(model.triangles[1].vertexIndex[2], 3u);
}

TEST(ObjWriter, NormalsGiveVnLinesAndDoubleSlashCorners) {
  TriMesh mesh = TwoTriangles();
  // Trimming to the first triangle lets three normals cover every vertex.
  mesh.vertices.resize(3);
  mesh.faces.resize(1);
  mesh.normals = {V3(0, 0, 1), V3(0, 0, 1), V3(0, 0.6f, 0.8f)};
  // Each v line is followed by its vn line, and corners use v//vn with the same index for both.
  EXPECT_EQ(Write(mesh, "n.obj", "norm:"),
            "# OBJ\nv 0.1 100000 1e-05\nvn 0 0 1\nv 1 0 0\nvn 0 0 1\nv 0 1 0\nvn 0 0.6 0.8\n"
            "f 1//1 2//2 3//3\n");
}

TEST(ObjWriter, NormalsAreComputedWhenTheMeshLacksThem) {
  TriMesh mesh;
  mesh.vertices = {V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0)};
  mesh.faces = {TriMesh::Face(0, 1, 2)};
  mesh.normals = {V3(1, 0, 0)};  // not one per vertex: recomputed
  // The normal is recomputed from the face: (1,0,0)×(0,1,0) = +z for every vertex, and the mesh
  // keeps the three computed normals.
  EXPECT_EQ(Write(mesh, "c.obj", "norm:"),
            "# OBJ\nv 0 0 0\nvn 0 0 1\nv 1 0 0\nvn 0 0 1\nv 0 1 0\nvn 0 0 1\nf 1//1 2//2 3//3\n");
  EXPECT_EQ(mesh.normals.size(), 3u);
}

TEST(ObjWriter, StripsBecomeFacesAndPointSetsGiveOnlyVertices) {
  TriMesh strips;
  strips.vertices = {V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0), V3(1, 1, 0)};
  // A strip of length 4 gives two triangles; the second is written 3 2 4 rather than 2 3 4, so
  // both triangles keep the same winding.
  strips.strips = {4, 0, 1, 2, 3};
  EXPECT_EQ(Write(strips, "s.obj"), "# OBJ\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3\nf 3 2 4\n");
  TriMesh points;
  points.vertices = {V3(1, 2, 3)};
  // A mesh with no faces or strips yields only vertex lines.
  EXPECT_EQ(Write(points, "p.obj"), "# OBJ\nv 1 2 3\n");
}

TEST(OffAndSmWriters, WriteCountsRowsAndZeroBasedFaces) {
  TriMesh mesh = TwoTriangles();
  // The OFF header holds the vertex count, the face count and a zero; each face row starts with
  // its corner count 3 and uses zero-based indices.
  EXPECT_EQ(Write(mesh, "m.off"),
            "OFF\n4 2 0\n0.1 100000 1e-05\n1 0 0\n0 1 0\n1 1 -2.5\n3 0 1 2\n3 1 3 2\n");
  // SM gives the vertex count and rows, then the face count and zero-based rows, then a final "0
  // 0" line that the point set also gets.
  EXPECT_EQ(Write(mesh, "m.sm"), "4\n0.1 100000 1e-05\n1 0 0\n0 1 0\n1 1 -2.5\n2\n0 1 2\n1 3 2\n0 0\n");
  TriMesh points;
  points.vertices = {V3(1, 2, 3)};
  EXPECT_EQ(Write(points, "p.off"), "OFF\n1 0 0\n1 2 3\n");
  EXPECT_EQ(Write(points, "p.sm"), "1\n1 2 3\n0\n0 0\n");
}

TEST(StlWriter, FacetsCarryUnitNormalsAndCornerPositions) {
  TriMesh mesh;
  mesh.vertices = {V3(0, 0, 0), V3(2, 0, 0), V3(0, 2, 0), V3(5, 5, 5)};
  mesh.faces = {TriMesh::Face(0, 1, 2), TriMesh::Face(3, 3, 3)};
  // The upper-case extension still selects binary STL.
  const std::string bytes = Write(mesh, "m.STL");
  // 184 = 80-byte header + 4-byte facet count + 2 facets × 50 bytes (12 floats and a 2-byte
  // attribute).
  ASSERT_EQ(bytes.size(), 184u);
  EXPECT_EQ(bytes.substr(0, 80), std::string(80, ' '));
  if (!meshlib::host_is_little_endian()) return;  // the values below are read natively
  EXPECT_EQ(bytes.substr(80, 4), std::string("\x02\0\0\0", 4));
  float facet[12];
  // First facet: the normal, then three corners. (2,0,0)×(0,2,0) = (0,0,4), which normalises to
  // (0,0,1).
  std::memcpy(facet, bytes.data() + 84, 48);
  const float expected[12] = {0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 2, 0};
  for (int k = 0; k < 12; k++) EXPECT_EQ(facet[k], expected[k]) << k;
  EXPECT_EQ(bytes.substr(132, 2), std::string(2, '\0'));
  // Face (3,3,3) is degenerate, so its normal cannot come from a cross product; only its first two
  // components are checked.
  std::memcpy(facet, bytes.data() + 134, 12);
  EXPECT_EQ(facet[0], 1.0f);  // zero area
  EXPECT_EQ(facet[1], 0.0f);

  TriMesh strips;
  strips.vertices = mesh.vertices;
  strips.strips = {3, 0, 1, 2};
  // A mesh holding only a strip gives 84 bytes, a header and a count with no facets.
  EXPECT_EQ(Write(strips, "s.stl").size(), 84u);
}
