/*
 * Exercises the row readers that turn polygon, vertex and range-grid rows into mesh data, in
 * binary and text form, along with split_polygon, which turns one polygon's corner list into
 * triangles. Each test writes bytes, mostly built with PlyBytes, to a file through Stream. It
 * hands the open FILE to one reader and checks the result and whether failure is reported. Cases
 * cover count fields of several widths, negative and huge counts, and rows cut short. They also
 * cover attributes outside a row, byte order detected from the first position, and rows read ahead
 * in blocks without the stream moving past the last row.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "meshlib/MeshMessages.h"
#include "meshlib/PlyBytes.h"
#include "meshlib/TriMesh.h"
#include "support/TempDir.h"

using meshlib::TriMesh;
using V3 = meshlib::Vec<3, float>;

namespace {
using Faces = std::vector<std::array<int, 3>>;

// Copies the bit pattern, so a float with an exact layout can be made without a numeric
// conversion.
float FromBits(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

Faces FacesOf(const TriMesh& mesh) {
  Faces out;
  for (const TriMesh::Face& f : mesh.faces) out.push_back({f[0], f[1], f[2]});
  return out;
}

// The bytes as an open stream for one row reader.
class Stream {
 public:
  // Writes the bytes to rows.bin in a fresh temporary folder and opens it for binary reading; file
  // is null if the open fails.
  explicit Stream(const std::string& bytes) {
    path = dir.File("rows.bin");
    TempDir::WriteBytes(path, bytes);
    file = std::fopen(path.c_str(), "rb");
  }
  // The body closes file before any member is destroyed, so the stream is shut before dir goes
  // away.
  ~Stream() {
    if (file) std::fclose(file);
  }
  std::FILE* file;

 private:
  TempDir dir;
  std::string path;
};
}  // namespace

TEST(SplitPolygon, QuadsTakeTheShorterDiagonalAndLargerPolygonsAFan) {
  struct Case {
    const char* name;
    std::vector<V3> positions;
    std::vector<int> corners;
    Faces faces;
  };
  const std::vector<V3> square = {V3(0, 0, 0), V3(1, 0, 0), V3(1, 1, 0), V3(0, 1, 0)};
  const std::vector<V3> kite = {V3(0, 0, 0), V3(1, -1, 0), V3(1, 0, 0), V3(1, 1, 0)};
  // A quad is split on its shorter diagonal, taking 1-3 on a tie; the kite's 0-2 diagonal is 1
  // long against 2 for 1-3. Longer lists fan out from corner 0, keeping even the degenerate (0, 3,
  // 0), and fewer than three corners give nothing. A quad with a corner outside the vertices still
  // gets the 1-3 split.
  const std::vector<Case> cases = {
      {"two corners", square, {0, 1}, {}},
      {"triangle", square, {2, 0, 3}, {{2, 0, 3}}},
      {"square tie takes 1-3", square, {0, 1, 2, 3}, {{1, 2, 3}, {1, 3, 0}}},
      {"shorter 0-2", kite, {0, 1, 2, 3}, {{0, 1, 2}, {0, 2, 3}}},
      {"pentagon", square, {0, 1, 2, 3, 0}, {{0, 1, 2}, {0, 2, 3}, {0, 3, 0}}},
      {"quad naming a vertex not read", square, {0, 1, 2, 70}, {{1, 2, 70}, {1, 70, 0}}},
      {"quad naming a negative vertex", kite, {0, 1, 2, -5}, {{1, 2, -5}, {1, -5, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TriMesh mesh;
    mesh.vertices = c.positions;
    // Faces are appended to the vector passed last, here the mesh's own.
    meshlib::split_polygon(&mesh, c.corners, mesh.faces);
    EXPECT_EQ(FacesOf(mesh), c.faces);
  }
}

TEST(BinaryFaceRows, CountWidthFollowsTheRowLayout) {
  // Row: 2-byte count (first byte read), indices; then a 4-byte int count.
  {
    Stream in(PlyBytes().Byte(3).Byte(0).Int(0).Int(1).Int(2).Bytes());
    TriMesh mesh;
    ASSERT_TRUE(meshlib::scan_faces_binary(in.file, &mesh, false, 1, 2, 0, 2));
    EXPECT_EQ(FacesOf(mesh), (Faces{{0, 1, 2}}));
  }
  {
    Stream in(PlyBytes().Int(4).Int(0).Int(1).Int(2).Int(3).Byte(9).Bytes());
    TriMesh mesh;
    // The kite positions make 0-2 the shorter diagonal, so the quad row becomes (0, 1, 2) and (0,
    // 2, 3).
    mesh.vertices = {V3(0, 0, 0), V3(1, -1, 0), V3(1, 0, 0), V3(1, 1, 0)};
    // One trailing byte property behind the list.
    ASSERT_TRUE(meshlib::scan_faces_binary(in.file, &mesh, false, 1, 5, 0, 4));
    EXPECT_EQ(FacesOf(mesh), (Faces{{0, 1, 2}, {0, 2, 3}}));
  }
}

TEST(BinaryFaceRows, AbsurdOrNegativeCountsFailWithoutHugeAllocations) {
  {
    // A count of -3 cannot describe a polygon, and the reader fails rather than using it as a
    // size.
    Stream in(PlyBytes().Int(-3).Int(0).Int(1).Int(2).Bytes());
    TriMesh mesh;
    EXPECT_FALSE(meshlib::scan_faces_binary(in.file, &mesh, false, 1, 4, 0, 4));
  }
  {
    // Two billion corners with only three indices in the file must be refused.
    Stream in(PlyBytes().Int(2000000000).Int(0).Int(1).Int(2).Bytes());
    TriMesh mesh;
    EXPECT_FALSE(meshlib::scan_faces_binary(in.file, &mesh, false, 1, 4, 0, 4));
  }
  {
    // Two billion declared faces, one present.
    Stream in(PlyBytes().Byte(3).Int(0).Int(1).Int(2).Bytes());
    TriMesh mesh;
    // The one row present stays in the mesh even though the call reports failure.
    EXPECT_FALSE(meshlib::scan_faces_binary(in.file, &mesh, false, 2000000000, 1, 0, 1));
    EXPECT_EQ(FacesOf(mesh), (Faces{{0, 1, 2}}));
  }
  {
    // A row of zero corners is an empty polygon.
    Stream in(PlyBytes().Byte(0).Byte(3).Int(4).Int(5).Int(6).Bytes());
    TriMesh mesh;
    // The zero count yields no face, and the next row, a triangle of 4, 5 and 6, is read normally.
    ASSERT_TRUE(meshlib::scan_faces_binary(in.file, &mesh, false, 2, 1, 0, 1));
    EXPECT_EQ(FacesOf(mesh), (Faces{{4, 5, 6}}));
  }
}

TEST(BinaryVertexRows, HugeDeclaredCountFailsAtTheEndOfTheData) {
  // Rows of 12 bytes hold only a position; 16-byte rows add a float at byte 12, whose offset is
  // passed as the last argument.
  for (int vertLen : {12, 16}) {
    SCOPED_TRACE(vertLen);
    PlyBytes bytes;
    for (int i = 0; i < 3; i++) {
      bytes.Float(1).Float(2).Float(3);
      if (vertLen == 16) bytes.Float(0.5f);
    }
    Stream in(bytes.Bytes());
    TriMesh mesh;
    bool needSwap = false;
    EXPECT_FALSE(meshlib::scan_vertices_binary(in.file, &mesh, needSwap, 2100000000, vertLen, 0,
                                               -1, -1, false, vertLen == 16 ? 12 : -1));
    // The vertex array must not have been grown towards the declared 2.1 billion entries.
    EXPECT_LT(mesh.vertices.size(), 1000000u);
  }
}

TEST(BinaryVertexRows, AttributeOutsideTheRowFails) {
  Stream in(PlyBytes().Float(1).Float(2).Float(3).Float(4).Bytes());
  TriMesh mesh;
  bool needSwap = false;
  // A normal at byte 8 would reach byte 20 of a 16-byte row.
  EXPECT_FALSE(meshlib::scan_vertices_binary(in.file, &mesh, needSwap, 1, 16, 0, 8, -1, false, -1));
}

TEST(BinaryVertexRows, FirstPositionPlausibleOnlyReversedFlipsTheByteOrder) {
  MeshMessages messages;
  // Declared in the host's order, written in the other: the low byte 0x7f
  // becomes a huge exponent when read unreversed.
  const float first[3] = {FromBits(0x3fc0007f), FromBits(0xc000007f), FromBits(0x4040007f)};
  const std::uint16_t one = 1;
  // True on a little-endian host, where the low byte of 1 is stored first.
  const bool hostLittle = *reinterpret_cast<const unsigned char*>(&one) == 1;
  Stream in(PlyBytes(hostLittle)
                .Float(first[0]).Float(first[1]).Float(first[2])
                .Float(4).Float(5).Float(6)
                .Bytes());
  TriMesh mesh;
  bool needSwap = false;
  // needSwap goes in false and comes back true once the reader finds the first position plausible
  // only when byte-reversed. The second row is read with the same reversal, giving 4, 5 and 6.
  ASSERT_TRUE(meshlib::scan_vertices_binary(in.file, &mesh, needSwap, 2, 12, 0, -1, -1, false, -1));
  EXPECT_TRUE(needSwap);
  EXPECT_EQ(messages.progress(),
            "Compensating for bogus endianness...\n\n  Reading 2 vertices... ");
  ASSERT_EQ(mesh.vertices.size(), 2u);
  for (int k = 0; k < 3; k++) EXPECT_EQ(mesh.vertices[0][k], first[k]);
  EXPECT_EQ(mesh.vertices[1][0], 4.0f);
  EXPECT_EQ(mesh.vertices[1][2], 6.0f);
}

TEST(RangeGridRows, CellKeepsTheLastValueOfItsList) {
  // Three cells, each a count byte followed by that many ints: cell 0 lists 5 and 7, cell 1 lists
  // nothing, and cell 2 lists 3.
  Stream in(PlyBytes().Byte(2).Int(5).Int(7).Byte(0).Byte(1).Int(3).Bytes());
  TriMesh mesh;
  mesh.num_cols = 3;
  mesh.num_rows = 1;
  ASSERT_TRUE(meshlib::scan_range_grid(in.file, &mesh, false));
  // An empty cell holds -1.
  EXPECT_EQ(mesh.range_grid, (std::vector<int>{7, -1, 3}));
}

TEST(TextFaceRows, RowCutShortReportsTheMissingIndex) {
  MeshMessages messages;
  // The second row ends after two of its three indices; the message counts indices and faces from
  // zero.
  Stream in("3 0 1 2\n3 2 1");
  TriMesh mesh;
  EXPECT_FALSE(meshlib::scan_faces_text(in.file, &mesh, 2, 1, 0, 1, false));
  EXPECT_NE(messages.progress().find("Couldn't read vertex index 2 for face 1\n"),
            std::string::npos);
}

TEST(TextRows, CommentsAndBlanksAreSkippedBeforeRows) {
  // Both rows sit on one line after a comment and a blank line. Each row has four values, and the
  // fourth, 9, is not part of the position.
  Stream in("  # a comment\n\n1 2 3 9 4 5 6 9");
  TriMesh mesh;
  ASSERT_TRUE(meshlib::scan_vertices_text(in.file, &mesh, 2, 4, 0, -1, -1, false, -1));
  ASSERT_EQ(mesh.vertices.size(), 2u);
  EXPECT_EQ(mesh.vertices[1][0], 4.0f);
  EXPECT_EQ(mesh.vertices[1][2], 6.0f);
}

// Binary face rows are read ahead in blocks; a row list longer than a block
// must come out whole, and the stream must stop where the rows end.
TEST(BinaryFaceRows, ManyRowsReadInBlocksStopAtTheirEnd) {
  std::string bytes;
  Faces expected;
  // Indices are written in host byte order, matching the false swap flag passed below.
  const auto put_int = [&bytes](int value) { bytes.append(reinterpret_cast<const char*>(&value), 4); };
  const int rows = 120000;  // about two megabytes
  for (int i = 0; i < rows; ++i) {
    // Row i lists corners i to i + corners - 1. The fan from corner 0 gives (i, i + k - 1, i + k)
    // for k from 2: one face for a triangle and three for a pentagon.
    const int corners = i % 3 == 0 ? 5 : 3;  // a pentagon becomes a fan of three
    bytes += static_cast<char>(corners);
    for (int k = 0; k < corners; ++k) put_int(i + k);
    bytes += "xy";  // a two-byte property after the list
    for (int k = 2; k < corners; ++k) expected.push_back({i, i + k - 1, i + k});
  }
  const std::size_t rowBytes = bytes.size();
  // The tail lies past the last row and must stay unread.
  bytes += "TAIL";
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  TriMesh mesh;
  ASSERT_TRUE(meshlib::scan_faces_binary(f, &mesh, false, rows, 3, 0, 1));
  // Even with blocks read ahead, the stream is left right after the last row, not somewhere inside
  // TAIL.
  EXPECT_EQ(static_cast<std::size_t>(std::ftell(f)), rowBytes);
  Faces got;
  for (const TriMesh::Face& face : mesh.faces) got.push_back({face[0], face[1], face[2]});
  EXPECT_EQ(got, expected);
  // Short by part of the last index: the rows before it are kept.
  std::rewind(f);
  TriMesh truncated;
  std::FILE* shortFile = std::tmpfile();
  // Dropping 3 bytes removes the "xy" property and one byte of the last index. Row 119999 is a
  // triangle since 119999 % 3 is 2, so exactly one face is lost.
  std::fwrite(bytes.data(), 1, rowBytes - 3, shortFile);
  std::rewind(shortFile);
  EXPECT_FALSE(meshlib::scan_faces_binary(shortFile, &truncated, false, rows, 3, 0, 1));
  EXPECT_EQ(truncated.faces.size(), expected.size() - 1);
  std::fclose(shortFile);
  std::fclose(f);
}

// Vertex rows with attributes are read in blocks too; rows of an odd length
// straddle the block ends, and the stream must stop where the rows end.
TEST(BinaryVertexRows, ManyRowsReadInBlocksStopAtTheirEnd) {
  const int rows = 80000;  // 27-byte rows, about two megabytes
  PlyBytes bytes;
  for (int i = 0; i < rows; ++i)
    bytes.Float(i).Float(0.5f * i).Float(-i).Text("abc").Float(1).Float(i % 7).Float(i % 5);
  const std::size_t rowBytes = bytes.Bytes().size();
  bytes.Text("TAIL");
  {
    Stream in(bytes.Bytes());
    TriMesh mesh;
    bool needSwap = false;
    ASSERT_TRUE(
        meshlib::scan_vertices_binary(in.file, &mesh, needSwap, rows, 27, 0, 15, -1, false, -1));
    // As with faces, the position after reading is the end of the rows, before TAIL.
    EXPECT_EQ(static_cast<std::size_t>(std::ftell(in.file)), rowBytes);
    ASSERT_EQ(mesh.vertices.size(), static_cast<std::size_t>(rows));
    ASSERT_EQ(mesh.normals.size(), static_cast<std::size_t>(rows));
    const auto same = [](const V3& a, const V3& b) {
      return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
    };
    int wrong = 0;
    for (int i = 0; i < rows; ++i) {
      const float x = static_cast<float>(i);
      wrong += !same(mesh.vertices[i], V3(x, 0.5f * x, -x)) ||
               !same(mesh.normals[i], V3(1, static_cast<float>(i % 7), static_cast<float>(i % 5)));
    }
    EXPECT_EQ(wrong, 0);
  }
  {
    // Short by part of the last row.
    Stream in(bytes.Bytes().substr(0, rowBytes - 5));
    TriMesh mesh;
    bool needSwap = false;
    EXPECT_FALSE(
        meshlib::scan_vertices_binary(in.file, &mesh, needSwap, rows, 27, 0, 15, -1, false, -1));
  }
}
