/*
 * Tests mesh reading: the PLY reader on files from the reconstructor's own writer and on
 * hand-built text and binary headers, the dispatch that opens files and reports system errors, and
 * the name and type-size helpers. Most cases hand bytes to ReadBytes. It returns the mesh or none,
 * together with the progress text, the error text and the path used, so one expectation can check
 * geometry and exact messages together. Failures share one rule: the reader's own complaint, if
 * any, comes before a closing "Error reading file [path]." line.
 */
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CoredMeshData.h"
#include "PlyMeshWriter.h"
#include "meshlib/MeshMessages.h"
#include "meshlib/PlyBytes.h"
#include "meshlib/ReadBack.h"
#include "meshlib/TriMesh.h"
#include "support/TempDir.h"
#include "support/UnreadableFile.h"

using meshlib::TriMesh;

namespace {

// Shared first two header lines for the text-format cases.
const char* kAsciiHeader = "ply\nformat ascii 1.0\n";
}  // namespace

TEST(PlyReader, ReadsTheReconstructorsModelFile) {
  // The reconstructor's own writer makes the file: a triangle and a quad.
  CoredVectorMeshData sink;
  const float points[5][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 0.5f, 1}};
  for (const auto& p : points) sink.corePoints.push_back(Point3D<float>{{p[0], p[1], p[2]}});
  sink.addPolygonIndices({{0, true}, {1, true}, {4, true}});
  sink.addPolygonIndices({{0, true}, {1, true}, {2, true}, {3, true}});
  TempDir dir;
  const std::string path = dir.File("Model.ply");
  const char* comments[] = {"Running Poisson", "\t--depth 12"};
  // The writer is given a translation of (1,2,3), a scale of 2 and two comment lines, and the test
  // expects it to return 1.
  ASSERT_EQ(writePolygonMeshPly(path.c_str(), &sink, PLY_BINARY_NATIVE,
                                Point3D<float>{{1, 2, 3}}, 2.0f, comments, 2),
            1);

  MeshMessages messages;
  std::unique_ptr<TriMesh> mesh(TriMesh::read(path));
  ASSERT_TRUE(mesh);
  ASSERT_EQ(mesh->vertices.size(), 5u);
  // The reader must return each point scaled by 2 and moved by k+1 on axis k; e.g. (0.5,0.5,1)
  // reads back as (2,3,5).
  for (int i = 0; i < 5; i++)
    for (int k = 0; k < 3; k++)
      EXPECT_EQ(mesh->vertices[i][k], points[i][k] * 2.0f + float(k + 1));
  // The square quad has equal diagonals and is cut along 1-3.
  EXPECT_EQ(FacesOf(*mesh), (Faces{{0, 1, 4}, {1, 2, 3}, {1, 3, 0}}));
  // A plain vertex-and-face file leaves every optional array empty and num_cols at -1.
  EXPECT_TRUE(mesh->normals.empty() && mesh->colors.empty() && mesh->confidence.empty() &&
              mesh->strips.empty() && mesh->range_grid.empty());
  EXPECT_EQ(mesh->num_cols, -1);
  // Progress names the file, then each element count as it is read, with Done after the last.
  EXPECT_EQ(messages.progress(), "Reading " + path +
                                     "... \n  Reading 5 vertices... \n  Reading 2 faces... Done.\n");
  EXPECT_EQ(messages.errors(), "");
}

// The file mixes elements skipped by size (camera, material), properties on both sides of the face
// list, and big-endian values, so every skipped byte count must be right for later data to line
// up.
TEST(PlyReader, BigEndianFileWithAttributesAndSkippedElementsIsSwapped) {
  PlyBytes bytes(true);
  // The first line ends in \r\n and must still be accepted as the ply magic.
  bytes.Text(
      "ply\r\nformat binary_big_endian 1.0\ncomment made by hand\n"
      "element camera 1\nproperty float64 a\nproperty int8 b\nproperty int16 c\n"
      "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
      "property uchar red\nproperty uchar green\nproperty uchar blue\n"
      "property float32 nx\nproperty float32 ny\nproperty float32 nz\n"
      "property float confidence\n"
      "element material 2\nproperty uint16 m\n"
      "element face 1\nproperty uchar flags\nproperty list uint8 int32 vertex_index\n"
      "property short tail\n"
      "end_header\n");
  // Camera row: 8 + 1 + 2 = 11 bytes to skip.
  bytes.Double(7).Byte(1).Short(2);
  for (int i = 0; i < 3; i++) {
    bytes.Float(float(i)).Float(-1.5f).Float(1e6f);
    // Colour bytes are scaled to [0,1]: 255 gives 1.0 and 51 gives 0.2.
    bytes.Byte(255).Byte(0).Byte(51);
    bytes.Float(0).Float(0).Float(1);
    bytes.Float(0.25f * float(i));
  }
  // Two uint16 material rows, 4 bytes skipped.
  bytes.Short(1).Short(2);
  // Face row: a flags byte, a count of 3, indices 2, 1, 0, then a trailing short; only the indices
  // reach the mesh.
  bytes.Byte(9).Byte(3).Int(2).Int(1).Int(0).Short(5);
  const ReadResult r = ReadBytes(bytes.Bytes());
  ASSERT_TRUE(r.mesh) << r.errors;
  const TriMesh& mesh = *r.mesh;
  ASSERT_EQ(mesh.vertices.size(), 3u);
  EXPECT_EQ(mesh.vertices[2][0], 2.0f);
  EXPECT_EQ(mesh.vertices[2][1], -1.5f);
  EXPECT_EQ(mesh.vertices[2][2], 1e6f);
  ASSERT_EQ(mesh.colors.size(), 3u);
  EXPECT_EQ(mesh.colors[1][0], 1.0f);
  EXPECT_FLOAT_EQ(mesh.colors[1][2], 0.2f);
  ASSERT_EQ(mesh.normals.size(), 3u);
  EXPECT_EQ(mesh.normals[0][2], 1.0f);
  ASSERT_EQ(mesh.confidence.size(), 3u);
  // Confidence 0.25·i gives 0.5 for vertex 2.
  EXPECT_EQ(mesh.confidence[2], 0.5f);
  EXPECT_EQ(FacesOf(mesh), (Faces{{2, 1, 0}}));
  EXPECT_EQ(r.errors, "");
}

// A \r\n after end_header suggests the binary file went through text conversion; the reader warns
// but still returns a mesh.
TEST(PlyReader, CarriageReturnAfterEndHeaderWarnsAndReadsOn) {
  PlyBytes bytes;
  bytes.Text(
      "ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty float x\n"
      "property float y\nproperty float z\nend_header\r\n");
  bytes.Float(1).Float(2).Float(3);
  const ReadResult r = ReadBytes(bytes.Bytes());
  ASSERT_TRUE(r.mesh);
  EXPECT_EQ(r.errors,
            "Warning: possibly corrupt file. (Transferred as ASCII instead of BINARY?)\n");
  EXPECT_TRUE(r.mesh->faces.empty());
}

// Indices running 1..4 over four vertices are shifted down by one, and the remapping is reported
// after Done.
TEST(PlyReader, TextFileCountingFromOneIsRebased) {
  const ReadResult r = ReadBytes(
      std::string(kAsciiHeader) +
      "element vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
      "element face 2\nproperty list uchar int vertex_indices\nend_header\n"
      "0 0 0\n1 0 0\n1 1 0\n0 1 0\n3 1 2 3\n3 1 3 4\n");
  ASSERT_TRUE(r.mesh);
  EXPECT_EQ(FacesOf(*r.mesh), (Faces{{0, 1, 2}, {0, 2, 3}}));
  EXPECT_NE(r.progress.find("Done.\nFound indices ranging from 1 through 4\n"
                            "Remapping to 0 through 3\n"),
            std::string::npos);
}

TEST(PlyReader, PointSetGridAndStripsAreRead) {
  const std::string vertexHeader =
      "element vertex 4\nproperty float x\nproperty float y\nproperty float z\n";
  const std::string vertexRows = "0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
  {
    const ReadResult r = ReadBytes(kAsciiHeader + vertexHeader + "end_header\n" + vertexRows);
    ASSERT_TRUE(r.mesh);
    EXPECT_EQ(r.mesh->vertices.size(), 4u);
    EXPECT_TRUE(r.mesh->faces.empty());
  }
  {
    // Each grid row is a list: one entry gives that vertex, an empty list gives -1, and the
    // two-entry row 9 3 is expected to yield 3.
    const ReadResult r = ReadBytes(std::string(kAsciiHeader) +
                                   "obj_info num_cols 2\nobj_info num_rows 2\n" + vertexHeader +
                                   "element range_grid 4\nproperty list uchar int vertex_indices\n"
                                   "end_header\n" +
                                   vertexRows + "1 0\n1 1\n0\n2 9 3\n");
    ASSERT_TRUE(r.mesh) << r.errors;
    // num_cols comes from the obj_info line in the header.
    EXPECT_EQ(r.mesh->num_cols, 2);
    EXPECT_EQ(r.mesh->range_grid, (std::vector<int>{0, 1, -1, 3}));
  }
  {
    // One list with -1 separators is stored as count-prefixed strips, 0 1 2 becoming 3,0,1,2 and 3
    // 2 1 0 becoming 4,3,2,1,0; no faces are made from them.
    const ReadResult r = ReadBytes(std::string(kAsciiHeader) + vertexHeader +
                                   "element tristrips 1\nproperty list int int vertex_indices\n"
                                   "end_header\n" +
                                   vertexRows + "9 0 1 2 -1 3 2 1 0 -1\n");
    ASSERT_TRUE(r.mesh) << r.errors;
    EXPECT_EQ(r.mesh->strips, (std::vector<int>{3, 0, 1, 2, 4, 3, 2, 1, 0}));
    EXPECT_TRUE(r.mesh->faces.empty());
  }
}

// Every case must fail; errorsBeforeLast holds only the reader's own message, empty where the
// closing line is the whole report.
TEST(PlyReader, FailuresReportTheirReasons) {
  const std::string vertexHeader =
      "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n";
  const std::string rows = "0 0 0\n1 0 0\n0 1 0\n";
  struct Case {
    const char* name;
    std::string bytes;
    std::string errorsBeforeLast;  // the texts before "Error reading file [...]"
  };
  // A p not followed by ply, a '#'-led file passed to the OBJ reader, a zero vertex count, and a
  // 2000000000 count against three rows each fail without a message of their own; indices 2..3
  // over three vertices are not shifted, so vertex 3 is reported.
  const std::vector<Case> cases = {
      {"empty file", "", "Can't read header.\n"},
      {"unknown first byte", "xyz\n", "Unknown file type.\n"},
      {"p but not ply", "pla\n", ""},
      {"ray-writer file goes to the obj reader", "#camera 0 0 1\n#vertex 1 2 3\n", ""},
      {"unknown format", "ply\nformat binary 2.0\n", "Unknown ply format or version.\n"},
      {"no vertex element", std::string(kAsciiHeader) + "element face 1\nend_header\n",
       "Expected \"element vertex\".\n"},
      {"vertex count 0",
       std::string(kAsciiHeader) +
           "element vertex 0\nproperty float x\nproperty float y\nproperty float z\nend_header\n",
       ""},
      {"second list of another name",
       std::string(kAsciiHeader) + vertexHeader +
           "element face 1\nproperty list uchar int vertex_indices\n"
           "property list uchar int texcoord\nend_header\n" + rows + "3 0 1 2 0\n",
       "Unsupported vertex property: [property list uchar int texcoord\n].\n"},
      {"grid size mismatch",
       std::string(kAsciiHeader) + "obj_info num_cols 2\nobj_info num_rows 2\n" + vertexHeader +
           "element range_grid 3\nproperty list uchar int vertex_indices\nend_header\n",
       "Range grid size does not equal num_rows*num_cols.\n"},
      {"face names a missing vertex",
       std::string(kAsciiHeader) + vertexHeader +
           "element face 1\nproperty list uchar int vertex_indices\nend_header\n" + rows +
           "3 0 1 7\n",
       "Face 0 names vertex 7, which the mesh does not have.\n"},
      {"indices 2..n over n vertices",
       std::string(kAsciiHeader) + vertexHeader +
           "element face 1\nproperty list uchar int vertex_indices\nend_header\n" + rows +
           "3 2 3 3\n",
       "Face 0 names vertex 3, which the mesh does not have.\n"},
      {"strip names a missing vertex",
       std::string(kAsciiHeader) + vertexHeader +
           "element tristrips 1\nproperty list int int vertex_indices\nend_header\n" + rows +
           "4 0 1 5 -1\n",
       "Strip entry 2 names vertex 5, which the mesh does not have.\n"},
      {"huge vertex count in a short file",
       std::string(kAsciiHeader) +
           "element vertex 2000000000\nproperty float x\nproperty float y\nproperty float z\n"
           "end_header\n" + rows,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadResult r = ReadBytes(c.bytes);
    EXPECT_FALSE(r.mesh);
    EXPECT_EQ(r.errors, c.errorsBeforeLast + "Error reading file [" + r.path + "].\n");
  }
}

// The second face row promises 3 indices but holds 2; the reader names index 2 of face 1 and
// returns no mesh.
TEST(PlyReader, TextFaceRowCutShortFails) {
  const ReadResult r = ReadBytes(
      std::string(kAsciiHeader) +
      "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
      "element face 2\nproperty list uchar int vertex_indices\nend_header\n"
      "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n3 0 1\n");
  EXPECT_FALSE(r.mesh);
  EXPECT_NE(r.progress.find("Couldn't read vertex index 2 for face 1\n"), std::string::npos);
}

// An empty path returns null with no error text; a missing file reports the open failure followed
// by the system's reason, so only the prefix is compared.
TEST(MeshReadDispatch, MissingFileAndEmptyPath) {
  MeshMessages messages;
  EXPECT_EQ(TriMesh::read(std::string()), nullptr);
  EXPECT_EQ(messages.errors(), "");
  TempDir dir;
  const std::string path = dir.File("absent.ply");
  EXPECT_EQ(TriMesh::read(path), nullptr);
  EXPECT_EQ(messages.errors().rfind("Error opening [" + path + "] for reading: ", 0), 0u);
}

// MakeUnreadableFiles yields paths whose reads fail at system level, each with its strerror text;
// for both .ply and .stl names the read must leave errno at that reason and report it instead of a
// bad-file message.
TEST(MeshReadDispatch, AReadTheSystemRefusesIsNamedWithItsReasonNotAsABadFile) {
  TempDir dir;
  for (const char* name : {"Model.ply", "Model.stl"}) {
    const std::vector<UnreadableFile> files = MakeUnreadableFiles(dir.File(name) + ".cases", name);
    ASSERT_FALSE(files.empty());
    for (const UnreadableFile& file : files) {
      SCOPED_TRACE(std::string(name) + " as " + file.kind);
      MeshMessages messages;
      errno = 0;
      EXPECT_EQ(TriMesh::read(file.path), nullptr);
      EXPECT_EQ(std::strerror(errno), file.reason);
      EXPECT_EQ(messages.errors(), "Error reading [" + file.path + "]: " + file.reason + ".\n");
    }
  }
  // A file that was read but is no mesh leaves no system reason behind.
  MeshMessages messages;
  // errno is preset to EIO to show that a read which succeeds at system level but finds no mesh
  // resets errno to 0 and reports only the header failure.
  errno = EIO;
  const std::string empty = dir.Write("empty.ply", "");
  EXPECT_EQ(TriMesh::read(empty), nullptr);
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(messages.errors(), "Can't read header.\nError reading file [" + empty + "].\n");
}

// The first argument is the text, the second the pattern; a text shorter than the pattern never
// matches, e.g. "ply" against ".ply".
TEST(MeshReadDispatch, NameHelpersIgnoreLetterCase) {
  EXPECT_TRUE(meshlib::has_prefix_nocase("STL:-", "stl:-"));
  EXPECT_FALSE(meshlib::has_prefix_nocase("st", "stl:"));
  EXPECT_TRUE(meshlib::has_suffix_nocase("MESH.Ply", ".ply"));
  EXPECT_FALSE(meshlib::has_suffix_nocase("ply", ".ply"));
}

// ply_type_size gives the byte width in binary mode, 1 per value in text mode, and 0 for unknown
// names. Matching ignores case and stops at the first space, so "float64 w" counts as float64;
// "list" and "half" give 0.
TEST(PlyTypeSizes, NamesAreRecognisedWholeAndTextCountsOne) {
  struct Case {
    const char* type;
    int bytes;
  };
  const Case cases[] = {{"char", 1},   {"uchar", 1},  {"int8", 1},   {"uint8", 1},
                        {"short", 2},  {"ushort", 2}, {"int16", 2},  {"uint16", 2},
                        {"int", 4},    {"uint", 4},   {"float", 4},  {"int32", 4},
                        {"uint32", 4}, {"FLOAT32", 4}, {"double", 8}, {"float64 w", 8},
                        {"list", 0},   {"half", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(meshlib::ply_type_size(c.type, true), c.bytes);
    EXPECT_EQ(meshlib::ply_type_size(c.type, false), c.bytes ? 1 : 0);
  }
}
