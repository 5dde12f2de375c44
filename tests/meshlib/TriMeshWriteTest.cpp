/*
 * Checks TriMesh::write: how colon-separated prefixes and file endings choose the output format,
 * how it refuses bad calls, and the exact text and bytes of PLY output with normals, colours,
 * confidence, grids and strips. Expected binary files are built with PlyBytes in the chosen byte
 * order and compared byte for byte; TempDir supplies scratch paths and ReadWholeFile reads them
 * back. Several tests also read the file with TriMesh::read to check the round trip. The last
 * tests pin color_to_byte's rounding and format_g7's number text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "meshlib/MeshMessages.h"
#include "meshlib/PlyBytes.h"
#include "meshlib/TriMesh.h"
#include "support/TempDir.h"

using meshlib::Color;
using meshlib::TriMesh;
using V3 = meshlib::Vec<3, float>;

namespace {
bool HostLittle() { return meshlib::host_is_little_endian(); }

TriMesh Triangle() {
  TriMesh mesh;
  // The first vertex has a fraction and a negative value to show how numbers are printed.
  mesh.vertices = {V3(0.5f, 1, -2), V3(1, 0, 0), V3(0, 1, 0)};
  mesh.faces.emplace_back(0, 1, 2);
  return mesh;
}

// Header lines for the position properties present in every PLY written here.
const std::string kXyz = "property float x\nproperty float y\nproperty float z\n";
}  // namespace

TEST(MeshWriteDispatch, EndingsAndPrefixesPickTheKindAndPrefixesLeaveTheName) {
  const std::string hostPly =
      HostLittle() ? "ply\nformat binary_little_endian 1.0\n" : "ply\nformat binary_big_endian 1.0\n";
  struct Case {
    const char* prefixes;
    const char* file;
    std::string start;
    // Expected progress text from normals computed because the chosen format needs them.
    std::string computed = "";  // progress of work done on demand
  };
  // Prefixes override the ending, and a later prefix overrides an earlier one ("asc:LE:" gives
  // little-endian binary); endings match in any case, and unknown or missing endings fall back to
  // binary PLY in host byte order.
  const std::vector<Case> cases = {
      {"norm:ply_ascii:", "out.obj", "ply\nformat ascii 1.0\n", "Computing normals... Done.\n"},
      {"", "MESH.PLY", hostPly},
      {"", "mesh.Ply", hostPly},
      {"", "mesh.xyz", hostPly},
      {"", "mesh", hostPly},
      {"", "x.OBJ", "# OBJ\n"},
      {"be:", "x.obj", "ply\nformat binary_big_endian 1.0\n"},
      {"asc:LE:", "m.off", "ply\nformat binary_little_endian 1.0\n"},
      {"", "m.off", "OFF\n"},
      {"sm:ply:", "m.obj", hostPly},
      {"", "m.sm", "3\n"},
      {"obj:", "m.stl", "# OBJ\n"},
      {"", "m.RAY", "#camera ", "Computing normals... Done.\n"},
      {"", "x.C", "#include <cstring>\n"},
      {"dae:", "m.cc", "<?xml "},
      {"cc:", "m.dae", "#include <cstring>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.prefixes) + c.file);
    TempDir dir;
    TriMesh mesh = Triangle();
    MeshMessages messages;
    // Prefixes go in front of the whole path and are stripped before the file is opened, so the
    // file lands at the plain name.
    ASSERT_TRUE(mesh.write(c.prefixes + dir.File(c.file)));
    const std::string text = ReadWholeFile(dir.File(c.file));
    EXPECT_EQ(text.substr(0, c.start.size()), c.start);
    // The progress line names the file without its prefixes.
    EXPECT_EQ(messages.progress(), "Writing " + dir.File(c.file) + "... " + c.computed + "Done.\n");
  }
}

TEST(MeshWriteDispatch, RefusalsAndOpenFailuresReportAndReturnFalse) {
  MeshMessages messages;
  TriMesh mesh = Triangle();
  EXPECT_FALSE(mesh.write(std::string()));
  EXPECT_FALSE(mesh.write(static_cast<const char*>(nullptr)));
  // An empty string and a null pointer are refused the same way.
  EXPECT_EQ(messages.errors(), "Can't write to empty filename.\nCan't write to empty filename.\n");
  messages.errors().clear();
  TriMesh empty;
  EXPECT_FALSE(empty.write("x.ply"));
  EXPECT_EQ(messages.errors(), "Empty mesh - nothing to write.\n");
  messages.errors().clear();
  EXPECT_FALSE(mesh.write("norm:"));
  // "norm:" is not empty before prefix stripping, so the open of the empty remaining name is what
  // fails and is reported with brackets.
  EXPECT_EQ(messages.errors().rfind("Error opening [] for writing: ", 0), 0u);
}

TEST(PlyWriter, AsciiRowsCarryNormalColourAndConfidence) {
  TriMesh mesh = Triangle();
  mesh.normals.assign(3, V3(0, 0, 1));
  mesh.colors.assign(3, Color(1.0f, 0.5f, 0.0f));
  mesh.confidence.assign(3, 0.75f);
  TempDir dir;
  ASSERT_TRUE(mesh.write("norm:ascii:" + dir.File("a.ply")));
  // Colour components become bytes (1.0 to 255, 0.5 to 128), and faces are a uchar count followed
  // by int indices.
  EXPECT_EQ(ReadWholeFile(dir.File("a.ply")),
            "ply\nformat ascii 1.0\nelement vertex 3\n" + kXyz +
                "property float nx\nproperty float ny\nproperty float nz\n"
                "property uchar diffuse_red\nproperty uchar diffuse_green\n"
                "property uchar diffuse_blue\nproperty float confidence\n"
                "element face 1\nproperty list uchar int vertex_indices\nend_header\n"
                "0.5 1 -2 0 0 1 255 128 0 0.75\n1 0 0 0 0 1 255 128 0 0.75\n"
                "0 1 0 0 0 1 255 128 0 0.75\n3 0 1 2\n");
}

TEST(PlyWriter, BigEndianBytesAreExactAndTheMeshIsRestored) {
  TriMesh mesh = Triangle();
  mesh.normals = {V3(0, 0, 1), V3(0, 1, 0), V3(1, 0, 0)};
  mesh.colors = {Color(0.1f, 0.2f, 0.3f), Color(1, 1, 1), Color(0, 0, 0)};
  mesh.confidence = {0.5f, 0.25f, 2.0f};
  const TriMesh before = mesh;
  TempDir dir;
  // "cflt" writes colours as float properties instead of uchar.
  ASSERT_TRUE(mesh.write("cflt:norm:be:" + dir.File("b.ply")));

  // true matches the big-endian header written above.
  PlyBytes expected(true);
  expected.Text("ply\nformat binary_big_endian 1.0\nelement vertex 3\n" + kXyz +
                "property float nx\nproperty float ny\nproperty float nz\n"
                "property float diffuse_red\nproperty float diffuse_green\n"
                "property float diffuse_blue\nproperty float confidence\n"
                "element face 1\nproperty list uchar int vertex_indices\nend_header\n");
  for (int i = 0; i < 3; i++) {
    for (const V3* v : {&before.vertices[i], &before.normals[i],
                        static_cast<const V3*>(&before.colors[i])})
      expected.Float((*v)[0]).Float((*v)[1]).Float((*v)[2]);
    expected.Float(before.confidence[i]);
  }
  expected.Byte(3).Int(0).Int(1).Int(2);
  EXPECT_EQ(ReadWholeFile(dir.File("b.ply")), expected.Bytes());

  // Field by field, the mesh after writing equals its copy from before.
  for (int i = 0; i < 3; i++) {
    for (int k = 0; k < 3; k++) {
      EXPECT_EQ(mesh.vertices[i][k], before.vertices[i][k]);
      EXPECT_EQ(mesh.normals[i][k], before.normals[i][k]);
      EXPECT_EQ(mesh.colors[i][k], before.colors[i][k]);
      EXPECT_EQ(mesh.faces[0][k], before.faces[0][k]);
    }
    EXPECT_EQ(mesh.confidence[i], before.confidence[i]);
  }
  // And our reader reads it back the same.
  std::unique_ptr<TriMesh> back(TriMesh::read(dir.File("b.ply")));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->vertices[0][2], -2.0f);
  EXPECT_FLOAT_EQ(back->colors[0][1], 0.2f);
  EXPECT_EQ(back->confidence[2], 2.0f);
}

TEST(PlyWriter, VertexOnlyMeshHasNoSurfaceElement) {
  TriMesh mesh;
  mesh.vertices = {V3(1, 2, 3)};
  TempDir dir;
  ASSERT_TRUE(mesh.write("le:" + dir.File("p.ply")));
  PlyBytes expected(false);
  // With no faces, no face element is declared at all.
  expected.Text("ply\nformat binary_little_endian 1.0\nelement vertex 1\n" + kXyz + "end_header\n");
  expected.Float(1).Float(2).Float(3);
  EXPECT_EQ(ReadWholeFile(dir.File("p.ply")), expected.Bytes());
}

TEST(PlyWriter, GridIsWrittenInsteadOfFacesUnlessSwitchedOff) {
  TriMesh mesh;
  mesh.vertices = {V3(0, 0, 1), V3(1, 0, 1), V3(0, 1, 1), V3(1, 1, 1)};
  mesh.num_cols = mesh.num_rows = 2;
  mesh.range_grid = {0, 1, -1, 3};
  mesh.faces.emplace_back(0, 1, 3);
  TempDir dir;
  ASSERT_TRUE(mesh.write("asc:" + dir.File("g.ply")));
  EXPECT_EQ(ReadWholeFile(dir.File("g.ply")),
            "ply\nformat ascii 1.0\nobj_info num_cols 2\nobj_info num_rows 2\n"
            "element vertex 4\n" + kXyz +
                "element range_grid 4\nproperty list uchar int vertex_indices\nend_header\n"
                "0 0 1\n1 0 1\n0 1 1\n1 1 1\n1 0\n1 1\n0\n1 3\n");

  for (const char* prefix : {"", "be:"}) {
    SCOPED_TRACE(prefix);
    ASSERT_TRUE(mesh.write(prefix + dir.File("g2.ply")));
    std::unique_ptr<TriMesh> back(TriMesh::read(dir.File("g2.ply")));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->range_grid, mesh.range_grid);
    // The grid is written instead of the faces, so reading back gives the grid and no faces.
    EXPECT_TRUE(back->faces.empty());
  }

  mesh.faces.clear();
  // "nogrid" writes the faces and omits the grid element.
  ASSERT_TRUE(mesh.write("nogrid:asc:" + dir.File("n.ply")));
  const std::string text = ReadWholeFile(dir.File("n.ply"));
  EXPECT_NE(text.find("element face 1\n"), std::string::npos);
  EXPECT_EQ(text.find("range_grid"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 8), "3 0 1 3\n");
}

TEST(PlyWriter, StripsAreWrittenTerminatedAndLeftLengthPrefixed) {
  TriMesh mesh;
  mesh.vertices = {V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0), V3(1, 1, 0)};
  mesh.strips = {4, 0, 1, 2, 3};
  TempDir dir;
  ASSERT_TRUE(mesh.write("asc:" + dir.File("s.ply")));
  const std::string text = ReadWholeFile(dir.File("s.ply"));
  EXPECT_NE(text.find("element tristrips 1\nproperty list int int vertex_indices\nend_header\n"),
            std::string::npos);
  // The strip goes out -1-terminated, with a count of 5 that includes the terminator.
  EXPECT_EQ(text.substr(text.size() - 14), "5 0 1 2 3 -1 \n");
  EXPECT_EQ(mesh.strips, (std::vector<int>{4, 0, 1, 2, 3}));
  // Writing leaves the strips length-prefixed in memory and makes no faces.
  EXPECT_TRUE(mesh.faces.empty());

  ASSERT_TRUE(mesh.write("be:" + dir.File("s2.ply")));
  EXPECT_EQ(mesh.strips, (std::vector<int>{4, 0, 1, 2, 3}));
  std::unique_ptr<TriMesh> back(TriMesh::read(dir.File("s2.ply")));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->strips, mesh.strips);
}

TEST(PlyWriter, GridOfTheWrongSizeIsNotWritten) {
  TriMesh mesh = Triangle();
  mesh.num_cols = 3;
  mesh.num_rows = 3;
  mesh.range_grid = {0, 1, 2};
  TempDir dir;
  MeshMessages messages;
  // A 3 x 3 grid needs 9 entries but has 3, so the write fails with an error naming the file.
  EXPECT_FALSE(mesh.write(dir.File("bad.ply")));
  EXPECT_EQ(messages.errors(), "Error writing file [" + dir.File("bad.ply") + "].\n");
}

TEST(ColorToByte, RoundsAndClamps) {
  const struct {
    float x;
    int byte;
  } cases[] = {{1.0f, 255}, {0.999f, 255}, {0.5f, 128}, {0.002f, 1}, {0.0019f, 0},
               {0.001f, 0}, {-0.2f, 0},    {1.5f, 255}, {1e30f, 255}, {-1e30f, 0}};
  for (const auto& c : cases) EXPECT_EQ(meshlib::color_to_byte(c.x), c.byte) << c.x;
}

// The writers' numbers are the text that "%.7g" gives for the float widened
// to double: exponents, signed zeros, NaN and infinity included.
TEST(TriMeshWrite, NumbersAreTheTextOfPercentPoint7G) {
  // Hand-picked edge cases: signed zeros, values near 1e-5 and 1e7 where %g switches to exponents,
  // seven-digit rounding, float limits and denormals, infinities and NaNs.
  std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.0f, 0.1f, 1e-5f, 1e-4f, 9.9999995e-5f,
                               1234567.0f, 12345678.0f, 9999999.0f, 99999995.0f, 1e7f, 1e-7f,
                               3.4028235e38f, -3.4028235e38f, 1.17549435e-38f, 1.4e-45f,
                               -1.4e-45f, 0.5f, 2.5f, 1.0000001f, 123.456f, 0.00012345678f,
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN(),
                               -std::numeric_limits<float>::quiet_NaN()};
  std::mt19937 random(5);
  // 200000 random bit patterns cover every float class, each made by copying 32 bits into a float.
  for (int i = 0; i < 200000; ++i) {
    const std::uint32_t bits = random();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    values.push_back(value);
  }
  char got[40], expected[40];
  // format_g7 returns the end of its text, which is written with '\0' so the buffer can be
  // compared as a C string.
  for (float value : values) {
    *meshlib::format_g7(got, value) = '\0';
    std::snprintf(expected, sizeof expected, "%.7g", double(value));
    // The failing value's bits are printed in hex so the case can be reproduced exactly.
    ASSERT_STREQ(got, expected) << "bits of the value: " << std::hex
                                << *reinterpret_cast<const std::uint32_t*>(&value);
  }
}
