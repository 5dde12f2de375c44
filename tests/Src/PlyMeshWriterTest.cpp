/*
 * Tests writePolygonMeshPly by writing CoredVectorMeshData meshes to temporary files and decoding
 * each file independently of the writer. ParseMeshFile reads the text header up to end_header. It
 * then decodes the body using the vertex and face counts the test expects, so any mismatch with
 * the header shows up as a short body or as leftover bytes. HeaderFor builds the exact header
 * those counts and comments should produce. The tests cover vertex order and face renumbering,
 * single-precision coordinate mapping, an empty mesh, a failed open, the splitting of polygons too
 * large for a byte count, and a read-back through the library's own reader.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "PlyMeshWriter.h"
#include "support/TempDir.h"

namespace {

Point3D<float> P(float x, float y, float z) { return Point3D<float>{{x, y, z}}; }

// An independent reading of the little-endian file the writer makes: the
// header lines as text, then the body decoded from its bytes.
struct ParsedMesh {
  std::vector<std::string> headerLines;
  std::vector<std::array<float, 3>> vertices;
  std::vector<std::vector<int32_t>> faces;
  size_t trailingBytes = 0;
};

// The counts come from the caller rather than from the header, so a header that disagrees with the
// body fails either the length checks inside take or the trailingBytes check.
ParsedMesh ParseMeshFile(const std::string& bytes, int vertexCount, int faceCount) {
  ParsedMesh parsed;
  size_t position = 0;
  while (true) {
    const size_t end = bytes.find('\n', position);
    EXPECT_NE(end, std::string::npos) << "header without end_header";
    // A header with no end_header line stops the parse here, leaving vertices and faces empty.
    if (end == std::string::npos) return parsed;
    parsed.headerLines.push_back(bytes.substr(position, end - position));
    position = end + 1;
    if (parsed.headerLines.back() == "end_header") break;
  }
  // Copies the next size bytes into out and advances; when the body is too short it records a
  // failure and returns false, and the caller then returns what it has parsed so far.
  const auto take = [&](size_t size, void* out) {
    EXPECT_LE(position + size, bytes.size()) << "body too short";
    if (position + size > bytes.size()) return false;
    memcpy(out, bytes.data() + position, size);  // the test host is little-endian
    position += size;
    return true;
  };
  for (int v = 0; v < vertexCount; ++v) {
    std::array<float, 3> vertex{};
    // Each vertex is three 4-byte floats, 12 bytes in all.
    if (!take(12, vertex.data())) return parsed;
    parsed.vertices.push_back(vertex);
  }
  for (int f = 0; f < faceCount; ++f) {
    // A face is one unsigned count byte followed by that many 32-bit indices; a count of 0 gives
    // an empty face without reading further.
    uint8_t count = 0;
    if (!take(1, &count)) return parsed;
    std::vector<int32_t> face(count);
    if (count > 0 && !take(4u * count, face.data())) return parsed;
    parsed.faces.push_back(face);
  }
  // Any bytes left after the expected faces mean the writer wrote more than the counts allow.
  parsed.trailingBytes = bytes.size() - position;
  return parsed;
}

// The comment lines go between the format line and the first element, in the order given.
std::vector<std::string> HeaderFor(int vertexCount, int faceCount,
                                   const std::vector<std::string>& comments) {
  std::vector<std::string> lines = {"ply", "format binary_little_endian 1.0"};
  for (const std::string& comment : comments) lines.push_back("comment " + comment);
  lines.push_back("element vertex " + std::to_string(vertexCount));
  lines.insert(lines.end(), {"property float x", "property float y", "property float z"});
  lines.push_back("element face " + std::to_string(faceCount));
  lines.push_back("property list uchar int vertex_indices");
  lines.push_back("end_header");
  return lines;
}

}  // namespace

// Written vertices are point * scale + center, with core points first and extra points after them.
// A core index stays as it is, and extra index k becomes corePoints.size() + k. For example, {2,
// false} becomes 10 + 2 = 12, and extra point (0.25, 0.75, 1) becomes (0.5, 1.5, 2) + (1, 0, -1) =
// (1.5, 1.5, 1).
TEST(PlyMeshWriter, WritesCorePointsThenExtraPointsMappedBackWithRenumberedFaces) {
  CoredVectorMeshData mesh;
  for (int k = 0; k < 10; ++k) mesh.corePoints.push_back(P(0.5f, 0.5f, 0.5f + 0.01f * k));
  mesh.addExtraPoint(P(0, 0, 0));
  mesh.addExtraPoint(P(0.25f, 0.75f, 1));
  mesh.addExtraPoint(P(1, 1, 1));
  mesh.addPolygonIndices({{5, true}, {0, false}, {2, false}});
  mesh.addPolygonIndices({{1, false}, {9, true}, {0, true}, {2, false}});
  mesh.polygonCursor = 1;  // the writer reads from the first polygon all the same
  // All three extra points are still written even though the cursor stands at 2.
  mesh.extraPointCursor = 2;

  const char* const comments[] = {"Running a test", "\t--in points.npts"};
  TempDir dir;
  const Point3D<float> center = P(1, 0, -1);
  ASSERT_EQ(writePolygonMeshPly(dir.File("Model.ply").c_str(), &mesh, PLY_BINARY_NATIVE, center,
                                2.0f, comments, 2),
            1);
  // 13 vertices are 10 core points plus 3 extra points.
  const ParsedMesh parsed = ParseMeshFile(ReadWholeFile(dir.File("Model.ply")), 13, 2);
  EXPECT_EQ(parsed.headerLines, HeaderFor(13, 2, {"Running a test", "\t--in points.npts"}));
  ASSERT_EQ(parsed.vertices.size(), 13u);
  EXPECT_EQ(parsed.vertices[0], (std::array<float, 3>{2, 1, 0}));
  EXPECT_EQ(parsed.vertices[10], (std::array<float, 3>{1, 0, -1}));
  EXPECT_EQ(parsed.vertices[11], (std::array<float, 3>{1.5f, 1.5f, 1}));
  EXPECT_EQ(parsed.vertices[12], (std::array<float, 3>{3, 2, 1}));
  EXPECT_EQ(parsed.faces, (std::vector<std::vector<int32_t>>{{5, 10, 12}, {11, 9, 0, 12}}));
  EXPECT_EQ(parsed.trailingBytes, 0u);
}

TEST(PlyMeshWriter, MapsCoordinatesInSinglePrecision) {
  // Product and sum each rounded to float; a double intermediate differs here.
  const float value = 0.1f, scale = 7.3f, offset = -0.7f;
  // Holding the product in a volatile float forces it to be rounded to float before the offset is
  // added.
  volatile float product = value * scale;
  const float expected = product + offset;
  // Guards the test's premise: with these values the float and double computations really differ.
  ASSERT_NE(expected, static_cast<float>(static_cast<double>(value) * scale + offset));

  CoredVectorMeshData mesh;
  mesh.corePoints.push_back(P(value, value, value));
  TempDir dir;
  ASSERT_EQ(writePolygonMeshPly(dir.File("m.ply").c_str(), &mesh, PLY_BINARY_NATIVE,
                                P(offset, offset, offset), scale, nullptr, 0),
            1);
  const ParsedMesh parsed = ParseMeshFile(ReadWholeFile(dir.File("m.ply")), 1, 0);
  ASSERT_EQ(parsed.vertices.size(), 1u);
  EXPECT_EQ(parsed.vertices[0], (std::array<float, 3>{expected, expected, expected}));
}

TEST(PlyMeshWriter, EmptyMeshWithoutCommentsGivesOnlyTheHeader) {
  CoredVectorMeshData mesh;
  TempDir dir;
  // No extension: ".ply" is appended.
  ASSERT_EQ(writePolygonMeshPly(dir.File("Model").c_str(), &mesh, PLY_BINARY_NATIVE, P(0, 0, 0),
                                1.0f, nullptr, 0),
            1);
  std::string expected;
  for (const std::string& line : HeaderFor(0, 0, {})) expected += line + "\n";
  // The whole file is the header with newline-ended lines and no body at all.
  EXPECT_EQ(ReadWholeFile(dir.File("Model.ply")), expected);
}

// Writing into a folder that does not exist returns 0, and the mesh's cursors keep the values set
// before the call.
TEST(PlyMeshWriter, UnopenableFileLeavesTheSinkUntouched) {
  CoredVectorMeshData mesh;
  mesh.corePoints.push_back(P(0, 0, 0));
  mesh.addExtraPoint(P(1, 1, 1));
  mesh.addPolygonIndices({{0, true}, {0, false}, {0, true}});
  mesh.polygonCursor = 1;
  mesh.extraPointCursor = 1;
  EXPECT_EQ(writePolygonMeshPly("/no/such/folder/Model.ply", &mesh, PLY_BINARY_NATIVE, P(0, 0, 0),
                                1.0f, nullptr, 0),
            0);
  EXPECT_EQ(mesh.polygonCursor, 1);
  EXPECT_EQ(mesh.extraPointCursor, 1);
}

TEST(PlyMeshWriter, PolygonsBeyondTheByteCountAreWrittenAsAFan) {
  // Faces of at most 255 corners that fan around the first corner cover the
  // same triangles as the fan of the whole polygon.
  for (int corners : {255, 256, 600}) {
    CoredVectorMeshData mesh;
    std::vector<CoredVertexIndex> polygon;
    for (int k = 0; k < corners; ++k) {
      mesh.corePoints.push_back(P(static_cast<float>(k), 0, 0));
      polygon.push_back({k, true});
    }
    mesh.addPolygonIndices(polygon);
    // A plain triangle after the big polygon shows that the pieces are counted correctly and that
    // the next face follows them.
    mesh.addPolygonIndices({{0, true}, {1, true}, {2, true}});
    TempDir dir;
    ASSERT_EQ(writePolygonMeshPly(dir.File("big.ply").c_str(), &mesh, PLY_BINARY_NATIVE, P(0, 0, 0),
                                  1.0f, nullptr, 0),
              1);
    const std::string bytes = ReadWholeFile(dir.File("big.ply"));
    // The first piece takes 255 corners. Each further piece repeats corner 0 and the previous
    // piece's last corner and adds up to 253 new ones, giving 1 + ceil((corners - 255) / 253)
    // pieces. For example, 600 corners gives 1 + (345 + 252) / 253 = 3 pieces.
    const int pieces = corners <= 255 ? 1 : 1 + (corners - 255 + 252) / 253;
    const ParsedMesh parsed = ParseMeshFile(bytes, corners, pieces + 1);
    EXPECT_EQ(parsed.headerLines, HeaderFor(corners, pieces + 1, {})) << corners;
    ASSERT_EQ(parsed.faces.size(), static_cast<size_t>(pieces + 1)) << corners;
    EXPECT_EQ(parsed.trailingBytes, 0u) << corners;
    // Comparing sets of fan triangles checks that the pieces cover the whole polygon once, without
    // missing or extra triangles.
    std::set<std::tuple<int, int, int>> expected, written;
    for (int k = 1; k + 1 < corners; ++k) expected.insert({0, k, k + 1});
    for (int p = 0; p < pieces; ++p) {
      const std::vector<int32_t>& face = parsed.faces[p];
      EXPECT_LE(face.size(), 255u);
      EXPECT_EQ(face[0], 0);
      for (size_t k = 1; k + 1 < face.size(); ++k) written.insert({face[0], face[k], face[k + 1]});
    }
    EXPECT_EQ(written, expected) << corners;
    EXPECT_EQ(parsed.faces.back(), (std::vector<int32_t>{0, 1, 2}));
  }
}

TEST(PlyMeshWriter, OurReaderReadsTheWrittenMeshBack) {
  CoredVectorMeshData mesh;
  mesh.corePoints = {P(0, 0, 0), P(1, 0, 0)};
  mesh.addExtraPoint(P(0, 1, 0));
  mesh.addPolygonIndices({{0, true}, {1, true}, {0, false}});
  TempDir dir;
  ASSERT_EQ(writePolygonMeshPly(dir.File("r.ply").c_str(), &mesh, PLY_BINARY_NATIVE, P(0, 0, 0),
                                1.0f, nullptr, 0),
            1);
  int elementCount = 0, kind = 0;
  char** names = nullptr;
  float version = 0;
  PlyFileRecord* file =
      ply_open_read_file(dir.File("r").c_str(), &elementCount, &names, &kind, &version);
  ASSERT_NE(file, nullptr);
  ply_free_element_names(elementCount, names);
  // The native format written on this little-endian host reads back as binary little-endian.
  EXPECT_EQ(kind, PLY_BINARY_LE);
  ply_select_properties(file, "vertex", 3, ply_vertex_properties);
  PlyVertexRecord vertices[3];
  for (PlyVertexRecord& vertex : vertices) ply_get_element(file, &vertex);
  // vertices[2] is the single extra point, placed after the two core points.
  EXPECT_EQ(vertices[2].y, 1.0f);
  ply_select_properties(file, "face", 1, ply_face_properties);
  PlyFaceRecord face{};
  ply_get_element(file, &face);
  ASSERT_EQ(face.vertex_count, 3);
  // The extra index {0, false} was renumbered to 2, just past the two core points.
  EXPECT_EQ(face.vertex_indices[2], 2);
  // The index list filled in by ply_get_element is released by the caller with free.
  free(face.vertex_indices);
  ply_close_file(file);
}
