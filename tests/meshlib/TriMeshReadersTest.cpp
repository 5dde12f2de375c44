/*
 * Checks the non-PLY readers (binary STL, 3DS chunks, a big-endian range-scan format, ray scene,
 * OBJ, OFF, SM), then round trips through the writer. Helpers in the anonymous namespace build
 * each binary format byte by byte with PlyBytes, so a test controls every count and can cut a file
 * at an exact offset. Each case goes through ReadBytes with a file name carrying the format's
 * ending. Results are compared as plain coordinate triples and face index triples, and the
 * progress and error text is matched exactly.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "meshlib/MeshMessages.h"
#include "meshlib/PlyBytes.h"
#include "meshlib/ReadBack.h"
#include "meshlib/TriMesh.h"
#include "support/TempDir.h"

using meshlib::TriMesh;
using V3 = meshlib::Vec<3, float>;

namespace {
using Points = std::vector<std::array<float, 3>>;

// Copies vertices into std::array triples so whole lists compare with EXPECT_EQ and print on
// failure.
Points PointsOf(const std::vector<V3>& vertices) {
  Points out;
  for (const V3& v : vertices) out.push_back({v[0], v[1], v[2]});
  return out;
}

// One binary STL facet: a normal that is never looked at, three corners, the attribute word.
void AddFacet(PlyBytes& bytes, const Points& corners) {
  bytes.Float(1e30f).Float(-1e30f).Float(7);
  for (const auto& c : corners) bytes.Float(c[0]).Float(c[1]).Float(c[2]);
  // With the two-byte attribute word each facet is 12·4 + 2 = 50 bytes, which the truncation cases
  // rely on.
  bytes.Short(0);
}

// A 3-D studio chunk: id, whole length, then the body.
std::string Chunk(int id, const std::string& body) {
  // The length counts the 6-byte header (2-byte id, 4-byte length) plus the body; e.g. a 4-byte
  // body gives 10.
  return PlyBytes()
             .Short(static_cast<std::int16_t>(id))
             .Int(static_cast<std::int32_t>(body.size() + 6))
             .Bytes() +
         body;
}

std::string VertexList(const Points& points) {
  PlyBytes body;
  // A 16-bit count precedes the coordinates.
  body.Short(static_cast<std::int16_t>(points.size()));
  for (const auto& p : points) body.Float(p[0]).Float(p[1]).Float(p[2]);
  return Chunk(0x4110, body.Bytes());
}

std::string FaceList(const Faces& faces, const std::string& subChunks = "") {
  PlyBytes body;
  body.Short(static_cast<std::int16_t>(faces.size()));
  // Each face is three 16-bit indices and a flags word; sub-chunks follow the faces inside the
  // same chunk, so the reader must step over them.
  for (const auto& f : faces) body.Short(f[0]).Short(f[1]).Short(f[2]).Short(0x7);
  return Chunk(0x4120, body.Bytes() + subChunks);
}

std::string NamedMesh(const std::string& name, const Points& points, const Faces& faces) {
  // The object name is null-terminated before the nested mesh chunk, so the reader must find the
  // terminator to reach the lists.
  return Chunk(0x4000,
               name + std::string(1, '\0') +
                   Chunk(0x4100, VertexList(points) + FaceList(faces, Chunk(0x4150, "smooth"))));
}

// Range-scanner file: big-endian, counts and doubles after a 132-byte header.
PlyBytes RangeScanHeader() {
  PlyBytes bytes(true);
  // 5 + 127 = 132 header bytes; PlyBytes(true) writes the numbers that follow big-endian.
  bytes.Text("VIVID" + std::string(127, 'h'));
  return bytes;
}

const Points kSquare = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
const Points kTriangle = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};

// A triangle and a quad, then, when cut, a third row that ends early.
std::string SquareRangeScan(bool cut) {
  PlyBytes bytes = RangeScanHeader();
  bytes.Int(4);
  // Coordinates go in as doubles with y raised by 0.1, so the expected points are the square
  // shifted by 0.1 in y, compared as floats.
  for (const auto& p : kSquare) bytes.Double(p[0]).Double(p[1] + 0.1).Double(p[2]);
  // Face rows are a count followed by that many indices: a triangle 0 1 2 and a quad 0 1 2 3; the
  // cut variant claims three rows.
  bytes.Int(cut ? 3 : 2).Int(3).Int(0).Int(1).Int(2).Int(4).Int(0).Int(1).Int(2).Int(3);
  // The third row promises 3 indices but only one follows.
  if (cut) bytes.Int(3).Int(2);
  return bytes.Bytes();
}

std::string Stl(const std::string& header, const std::vector<Points>& facets) {
  PlyBytes bytes;
  // The header is padded to 80 bytes, so it must be at most 80 characters.
  bytes.Text(header + std::string(80 - header.size(), ' '));
  bytes.Int(static_cast<std::int32_t>(facets.size()));
  for (const Points& facet : facets) AddFacet(bytes, facet);
  return bytes.Bytes();
}

TriMesh TwoTriangles() {
  TriMesh mesh;
  // Coordinates as large as 100000 and as small as 1e-5 test that text writers keep full float
  // precision, since read-back is compared exactly.
  mesh.vertices = {V3(0.1f, 100000, 1e-5f), V3(1, 0, 0), V3(0, 1, 0), V3(1, 1, -2.5f)};
  mesh.faces = {TriMesh::Face(0, 1, 2), TriMesh::Face(1, 3, 2)};
  return mesh;
}
}  // namespace

// Ray: #VERTEX is accepted in capitals, and the first number after #shape_triangle or
// #shape_polygon is not a vertex; for a polygon the second is its corner count. OBJ: f -4 -2 -1
// counts back from four vertices to {0,2,3}, the t row yields the last two faces, and vt, g,
// usemtl, s and o lines are ignored. OFF: a colour after a face's indices is dropped.
TEST(MeshReaders, EachFormatYieldsTheMeshItHolds) {
  struct Case {
    const char* name;
    std::string file, bytes;
    Points vertices;
    Faces faces;
    std::string progressAfterName;  // checked when not empty
  };
  // The square as read back from the range scan, y shifted by 0.1.
  const Points squareOffset = {{0, 0.1f, 0}, {1, 0.1f, 0}, {1, 1.1f, 0}, {0, 1.1f, 0}};
  // The STL header starts with ply yet the .STL ending wins, and each facet gets three vertices of
  // its own. The second 3DS object's indices are shifted by the first object's three vertices, so
  // {0,2,1} becomes {3,5,4}. Quads in the range-scan and ray cases are cut into {1,2,3} and
  // {1,3,0}.
  const std::vector<Case> cases = {
      {"stl by its ending, whatever its first bytes",
       "m.STL",
       Stl("ply made by hand", {kTriangle, {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}}}),
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
       {{0, 1, 2}, {3, 4, 5}},
       "Done.\n"},
      {"3ds with two objects and a skipped material block",
       "m.3ds",
       Chunk(0x4D4D,
             Chunk(0x3D3D, Chunk(0xAFFF, Chunk(0xA000, std::string("red\0", 4))) +
                               NamedMesh("one", kTriangle, {{0, 1, 2}}) +
                               NamedMesh("two", {{5, 0, 0}, {6, 0, 0}, {5, 1, 0}}, {{0, 2, 1}}))),
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}},
       {{0, 1, 2}, {3, 5, 4}},
       "\n  Reading 3 vertices... \n  Reading 1 faces... "
       "\n  Reading 3 vertices... \n  Reading 1 faces... Done.\n"},
      {"range scan: doubles stored as floats, a quad split",
       "m.vvd",
       SquareRangeScan(false),
       squareOffset,
       {{0, 1, 2}, {1, 2, 3}, {1, 3, 0}},
       "\n  Reading 4 vertices... \n  Reading 2 faces... Done.\n"},
      {"range scan whose face rows end early keeps the faces read",
       "m.vvd",
       SquareRangeScan(true),
       squareOffset,
       {{0, 1, 2}, {1, 2, 3}, {1, 3, 0}},
       ""},
      {"ray scene",
       "m.ray",
       "#vertex_num 4\n#vertex 0 0 0\n#vertex 1 0 0\n#vertex 1 1 0\n#VERTEX 0 1 0\n"
       "#material 1 0 0\n#shape_triangle 0 0 1 2\n#shape_polygon 3 4\n0 1 2 3\n#camera 0 0 1\n",
       kSquare,
       {{0, 1, 2}, {1, 2, 3}, {1, 3, 0}},
       "Done.\n"},
      {"obj after a comment word, with lines passed over",
       "m.obj",
       "# made by hand\nv 0 0 0\nV 1 0 0\nv\t1 1 0\nv 0 1 0\nvt 0 0\ng group\nusemtl m\n"
       "s 1\no thing\nf 1/1/1 2/2/2 3/3/3\nf -4 -2 -1\nt 1 2 3 4\n",
       kSquare,
       {{0, 1, 2}, {0, 2, 3}, {1, 2, 3}, {1, 3, 0}},
       "Done.\n"},
      {"off with counts beside the letters and colours dropped",
       "m.off",
       "OFF 4 2 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n3 0 1 2 255 0 0\n3 0 2 3\n",
       kSquare,
       {{0, 1, 2}, {0, 2, 3}},
       "\n  Reading 4 vertices... \n  Reading 2 faces... Done.\n"},
      {"sm that ends after its vertices is a point set",
       "m.sm",
       "3\n0 0 0\n1 0 0\n0 1 0\n",
       kTriangle,
       {},
       "\n  Reading 3 vertices... Done.\n"},
  };
  // Progress is compared only where a case sets it; the cut range scan leaves it unchecked.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadResult r = ReadBytes(c.bytes, c.file);
    ASSERT_TRUE(r.mesh) << r.errors;
    EXPECT_EQ(PointsOf(r.mesh->vertices), c.vertices);
    EXPECT_EQ(FacesOf(*r.mesh), c.faces);
    EXPECT_TRUE(r.mesh->normals.empty());
    EXPECT_EQ(r.errors, "");
    if (!c.progressAfterName.empty()) {
      EXPECT_EQ(r.progress, "Reading " + r.path + "... " + c.progressAfterName);
    }
  }
}

// Writes the two triangles in each format and reads them back; the "norm:" prefix is tried only
// with OBJ.
TEST(MeshReaders, WrittenFilesReadBack) {
  // The prefix "norm:" makes the OBJ writer add "vn" lines and v//vn corners.
  for (const std::string prefix : {"", "norm:"}) {
    for (const char* name : {"r.obj", "r.off", "r.sm", "r.stl"}) {
      if (!prefix.empty() && std::string(name) != "r.obj") continue;
      SCOPED_TRACE(prefix + name);
      TriMesh mesh = TwoTriangles();
      if (!prefix.empty())
        mesh.normals = {V3(0, 0, 1), V3(0, 0, 1), V3(0, 0.6f, 0.8f), V3(1, 0, 0)};
      TempDir dir;
      MeshMessages messages;
      ASSERT_TRUE(mesh.write(prefix + dir.File(name)));
      std::unique_ptr<TriMesh> back(TriMesh::read(dir.File(name)));
      ASSERT_TRUE(back) << messages.errors();
      // Without the prefix both sides have no normals, so this also checks that none are invented.
      EXPECT_EQ(PointsOf(back->normals), PointsOf(mesh.normals));
      if (std::string(name) != "r.stl") {
        EXPECT_EQ(PointsOf(back->vertices), PointsOf(mesh.vertices));
        EXPECT_EQ(FacesOf(*back), FacesOf(mesh));
        continue;
      }
      // Every facet has corners of its own.
      ASSERT_EQ(FacesOf(*back), (Faces{{0, 1, 2}, {3, 4, 5}}));
      // Read-back vertex i is corner i%3 of face i/3; e.g. i = 4 is corner 1 of face (1,3,2),
      // vertex 3.
      for (int i = 0; i < 6; i++)
        EXPECT_EQ(PointsOf({back->vertices[i]}),
                  PointsOf({mesh.vertices[mesh.faces[i / 3][i % 3]]}));
    }
  }
}

TEST(ObjReader, CornerGroupsNegativeNumbersAndNormals) {
  std::string tenVertices;
  for (int i = 0; i < 10; i++) tenVertices += "v " + std::to_string(i) + " 0 0\n";
  std::string eightNormals;
  for (int i = 0; i < 8; i++) eightNormals += "vn 0 0 1\n";
  {
    // Only the first number of each slash group is the vertex; negative numbers count back from
    // ten vertices, so -3 -2 -1 is {7,8,9}. Eight normals for ten vertices are dropped.
    const ReadResult r =
        ReadBytes(tenVertices + eightNormals + "f 1/2/3 4/5/6 7/8/9\nf -3 -2 -1\n", "m.obj");
    ASSERT_TRUE(r.mesh) << r.errors;
    EXPECT_EQ(FacesOf(*r.mesh), (Faces{{0, 3, 6}, {7, 8, 9}}));
    EXPECT_TRUE(r.mesh->normals.empty());
  }
  {
    // VN in capitals and a tab-separated vn raise the count to ten, one per vertex, so the normals
    // are kept in order.
    const ReadResult r =
        ReadBytes(tenVertices + eightNormals + "VN 0 1 0\nvn\t1 0 0\nf 1 2 3\n", "m.obj");
    ASSERT_TRUE(r.mesh) << r.errors;
    ASSERT_EQ(r.mesh->normals.size(), 10u);
    EXPECT_EQ(PointsOf({r.mesh->normals[8], r.mesh->normals[9]}), (Points{{0, 1, 0}, {1, 0, 0}}));
  }
}

TEST(MeshReaders, FailuresReportTheirReasons) {
  std::string stlCut = Stl("", {kTriangle, kTriangle});
  // Removing 20 bytes ends the file inside the second 50-byte facet.
  stlCut.resize(stlCut.size() - 20);
  PlyBytes stlHuge;
  // The count claims 200000000 facets but only one follows, and the read must fail.
  stlHuge.Text(std::string(80, ' ')).Int(200000000);
  AddFacet(stlHuge, kTriangle);
  PlyBytes stlNegative;
  stlNegative.Text(std::string(80, ' ')).Int(-1);
  // The third vertex of the list is missing.
  std::string cutVertexList = Chunk(0x4D4D, VertexList(kTriangle));
  // Cutting 12 bytes removes the last vertex's three floats.
  cutVertexList.resize(cutVertexList.size() - 12);
  const std::string shortChunk =
      Chunk(0x4D4D, VertexList(kTriangle)) + PlyBytes().Short(0x2000).Int(4).Bytes();

  struct Case {
    const char* name;
    std::string file, bytes;
    std::string errorsBeforeLast;  // the texts before "Error reading file [...]"
  };
  // The 3DS file ending inside a chunk header keeps three header bytes. The huge range-scan count
  // has one vertex after it, so the second vertex read fails. An OBJ corner 0 maps to -1 and is
  // reported as missing. The Mx, VIVIX and OFX sniffing failures add no message of their own.
  const std::vector<Case> cases = {
      {"stl cut inside a facet", "m.stl", stlCut, ""},
      {"stl with a huge facet count and one facet", "m.stl", stlHuge.Bytes(), ""},
      {"stl with a negative facet count", "m.stl", stlNegative.Bytes(), "Bad facet count -1.\n"},
      {"stl with no facets", "m.stl", Stl("", {}), ""},
      {"M not followed by M", "m.3ds", "Mx", ""},
      {"3ds ending inside a chunk header", "m.3ds",
       Chunk(0x4D4D, VertexList(kTriangle)) + std::string("\x10\x41\x02", 3), ""},
      {"3ds vertex list cut short", "m.3ds", cutVertexList, ""},
      {"3ds chunk shorter than its header", "m.3ds", shortChunk,
       "Chunk 0x2000 is 4 bytes long, shorter than its header.\n"},
      {"VIVI not followed by D", "m.vvd", "VIVIX" + std::string(200, '\0'), ""},
      {"range scan without a vertex count", "m.vvd", RangeScanHeader().Bytes(),
       "Couldn't read vertex count.\n"},
      {"range scan with a negative vertex count", "m.vvd", RangeScanHeader().Int(-5).Bytes(),
       "Bad vertex count -5.\n"},
      {"range scan with a huge vertex count", "m.vvd",
       RangeScanHeader().Int(2000000000).Double(1).Double(2).Double(3).Bytes(),
       "Couldn't read vertex.\n"},
      {"range scan without a face count", "m.vvd",
       RangeScanHeader().Int(1).Double(1).Double(2).Double(3).Bytes(),
       "Couldn't read face count.\n"},
      {"ray vertex with two coordinates", "m.ray", "#vertex 1 2\n", ""},
      {"ray polygon cut short", "m.ray", "#vertex 0 0 0\n#shape_polygon 0 4 0 0\n", ""},
      {"ray face naming a missing vertex", "m.ray",
       "#vertex 0 0 0\n#vertex 1 0 0\n#vertex 0 1 0\n#shape_triangle 0 0 1 3\n",
       "Face 0 names vertex 3, which the mesh does not have.\n"},
      {"obj vertex with two coordinates", "m.obj", "v 1 2\n", ""},
      {"obj corner number 0", "m.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 2 3\n",
       "Face 0 names vertex -1, which the mesh does not have.\n"},
      {"O not followed by FF", "m.off", "OFX\n3 1 0\n", ""},
      {"off with one count", "m.off", "OFF\n3\n0 0 0\n", ""},
      {"off face row cut short", "m.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1\n", ""},
      {"sm vertex cut short", "m.sm", "3\n0 0 0\n1 0 0\n0 1\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadResult r = ReadBytes(c.bytes, c.file);
    EXPECT_FALSE(r.mesh);
    EXPECT_EQ(r.errors, c.errorsBeforeLast + "Error reading file [" + r.path + "].\n");
  }
}
