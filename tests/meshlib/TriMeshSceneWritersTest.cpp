/*
 * Writes meshes as ray scene, Collada and C++ source files and checks the output, either as exact
 * text or through outside tools. A Python XML parser checks the Collada files, and a C++ compiler
 * checks the generated source. Write sends a mesh through TriMesh::write, where prefixes such as
 * "norm:" or "cflt:" and the file name choose what is written, and returns the file's text. Shell
 * runs the outside tools and returns their output. A last test writes to /dev/full to check that
 * each writer, and the dispatch in write, reports failure.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "meshlib/MeshMessages.h"
#include "meshlib/TriMesh.h"
#include "support/TempDir.h"

using meshlib::Color;
using meshlib::TriMesh;
using V3 = meshlib::Vec<3, float>;

namespace {
TriMesh Triangle() {
  TriMesh mesh;
  mesh.vertices = {V3(0.5f, 1, -2), V3(1, 0, 0), V3(0, 1, 0)};
  mesh.faces.emplace_back(0, 1, 2);
  return mesh;
}

TriMesh Strips() {
  TriMesh mesh;
  mesh.vertices = {V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0), V3(1, 1, 0)};
  mesh.strips = {4, 0, 1, 2, 3};
  return mesh;
}

// Prefixes go in front of the full path. The call must succeed with no error text, and the file is
// then read back whole.
std::string Write(TriMesh& mesh, const TempDir& dir, const std::string& name,
                  const std::string& prefixes = "") {
  MeshMessages messages;
  EXPECT_TRUE(mesh.write(prefixes + dir.File(name)));
  EXPECT_EQ(messages.errors(), "");
  return ReadWholeFile(dir.File(name));
}

// Runs a shell command and returns what it prints; "exit N" is appended on failure.
std::string Shell(const std::string& command) {
  std::string output;
  // Standard error is merged into the pipe, so complaints from the compiler or parser show up in
  // the returned text.
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return "cannot run";
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
    output.append(buffer, got);
  const int status = pclose(pipe);
  // status is the raw value from pclose, not decoded into an exit code.
  if (status != 0) output += "exit " + std::to_string(status);
  return output;
}

// The folder of the library's public header, found from this file's place.
std::string MeshlibFolder() {
  std::string here = __FILE__;
  // Everything from the last "/tests/" onward is cut, leaving the project folder that holds
  // meshlib.
  here.erase(here.rfind("/tests/"));
  return here + "/meshlib";
}
}  // namespace

TEST(RayWriter, WritesSceneLinesWithComputedNormals) {
  TempDir dir;
  TriMesh mesh = Triangle();
  // Vertex 0 moves to the origin so that every coordinate in the scene text is a whole number.
  mesh.vertices[0] = V3(0, 0, 0);
  EXPECT_EQ(Write(mesh, dir, "t.ray"),
            "#camera 0 0 1 0 0 -1 0 1 0 0.2\n#background 0 0 0\n#ambient 0 0 0\n"
            "#material_num 1\n#material 0 0 0  1 1 1  0 0 0  0 0 0  0 0 1  -1  !!\n"
            "#vertex_num 3\n#vertex 0 0 0  0 0 1  0 0\n#vertex 1 0 0  0 0 1  0 0\n"
            "#vertex 0 1 0  0 0 1  0 0\n#shape_triangle 0  0 1 2\n");
  // Normals are computed as (0, 0, 1) for the flat triangle and stay on the mesh after the write.
  EXPECT_EQ(mesh.normals.size(), 3u);  // kept after the write
}

TEST(RayWriter, StripsAreReadBackAsTheirFaces) {
  TempDir dir;
  TriMesh mesh = Strips();
  // The comparison below relies on the write leaving the strip's unpacked faces on mesh.
  Write(mesh, dir, "s.ray");
  // The scene opens with "#camera", which the read dispatch does not take
  // for a ray file: the ray reader is called directly.
  std::FILE* f = std::fopen(dir.File("s.ray").c_str(), "rb");
  ASSERT_TRUE(f);
  auto back = std::make_unique<TriMesh>();
  const bool read = meshlib::load_ray(f, back.get());
  std::fclose(f);
  ASSERT_TRUE(read);
  ASSERT_EQ(back->vertices.size(), 4u);
  for (int i = 0; i < 4; i++)
    for (int k = 0; k < 3; k++) EXPECT_EQ(back->vertices[i][k], mesh.vertices[i][k]);
  ASSERT_EQ(back->faces.size(), 2u);
  for (int f = 0; f < 2; f++)
    for (int k = 0; k < 3; k++) EXPECT_EQ(back->faces[f][k], mesh.faces[f][k]);
}

TEST(ColladaWriter, IsWellFormedAndHoldsPositionsAndTriangles) {
  TempDir dir;
  // Reports the parts of the document a reader needs, through an independent parser.
  const std::string script =
      dir.Write("dae.py",
                "import sys, xml.etree.ElementTree as ET\n"
                "ns = '{http://www.collada.org/2005/11/COLLADASchema}'\n"
                "for name in sys.argv[1:]:\n"
                " root = ET.parse(name).getroot()\n"
                " a = root.find('.//' + ns + 'float_array')\n"
                " acc = root.find('.//' + ns + 'accessor')\n"
                " t = root.find('.//' + ns + 'triangles')\n"
                " p = t.find(ns + 'p')\n"
                " print(root.tag == ns + 'COLLADA', root.get('version'))\n"
                " print(a.get('count'), [float(x) for x in a.text.split()])\n"
                " print(acc.get('count'), acc.get('stride'))\n"
                " print(t.get('count'), [int(x) for x in p.text.split()])\n"
                " print(root.find(ns + 'scene')[0].get('url'))\n");
  struct Case {
    TriMesh mesh;
    const char* expected;
  };
  TriMesh points;
  points.vertices = {V3(1, 2, 3)};
  // The strip case holds four positions as 12 floats with stride 3, plus the strip's two triangles
  // (0, 1, 2) and (2, 1, 3). The single point gives a triangles element with count 0 and no
  // indices.
  const Case cases[] = {
      {Strips(),
       "True 1.4.1\n12 [0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 1.0, 1.0, 0.0]\n4 3\n"
       "2 [0, 1, 2, 2, 1, 3]\n#scene\n"},
      {points, "True 1.4.1\n3 [1.0, 2.0, 3.0]\n1 3\n0 []\n#scene\n"},
  };
  std::string files, expected;
  for (const Case& c : cases) {
    TriMesh mesh = c.mesh;
    // files grows with each case, so the names differ; the upper-case .DAE extension still selects
    // the Collada writer.
    const std::string name = "m" + std::to_string(files.size()) + ".DAE";
    const std::string text = Write(mesh, dir, name);
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<COLLADA xmlns=", 0), 0u);
    files += " '" + dir.File(name) + "'";
    expected += c.expected;
  }
  // -S skips the site module; each file name is quoted and passed as a separate argument.
  EXPECT_EQ(Shell("python3 -S '" + script + "'" + files), expected);
}

TEST(CppSourceWriter, WritesTablesAndStatementsForBytesAndNormals) {
  TempDir dir;
  TriMesh mesh = Triangle();
  mesh.normals.assign(3, V3(0, 0, 1));
  // Colours are written as bytes by default: 1.0, 0.5 and 0.2 appear as 255, 128 and 51.
  mesh.colors = {Color(1.0f, 0.5f, 0.0f), Color(0, 0, 0), Color(0.2f, 0.4f, 0.6f)};
  // The "norm:" prefix adds the normal table; vertices, normals and faces are each copied in with
  // one memcpy.
  EXPECT_EQ(Write(mesh, dir, "tri.cc", "norm:"),
            "#include <cstring>\n#include \"TriMesh.h\"\n\n"
            "::meshlib::TriMesh *make_tri()\n{\tstatic const float vertdata[][3] = {\n"
            "\t\t{ 0.5, 1, -2 },\n\t\t{ 1, 0, 0 },\n\t\t{ 0, 1, 0 },\n\t};\n"
            "\tstatic const float normdata[][3] = {\n"
            "\t\t{ 0, 0, 1 },\n\t\t{ 0, 0, 1 },\n\t\t{ 0, 0, 1 },\n\t};\n"
            "\tstatic const unsigned char colordata[][3] = {\n"
            "\t\t{ 255, 128, 0 },\n\t\t{ 0, 0, 0 },\n\t\t{ 51, 102, 153 },\n\t};\n"
            "\tstatic const int facedata[][3] = {\n\t\t{ 0, 1, 2 },\n\t};\n"
            "\n\t::meshlib::TriMesh *m = new ::meshlib::TriMesh;\n"
            "\tm->vertices.resize(3);\n"
            "\t::std::memcpy(&m->vertices[0][0], vertdata, sizeof(vertdata));\n"
            "\tm->colors.resize(3);\n\tfor (int i = 0; i < 3; i++)\n"
            "\t\tm->colors[i] = ::meshlib::Color(colordata[i]);\n"
            "\tm->normals.resize(3);\n"
            "\t::std::memcpy(&m->normals[0][0], normdata, sizeof(normdata));\n"
            "\tm->faces.resize(1);\n"
            "\t::std::memcpy(&m->faces[0][0], facedata, sizeof(facedata));\n"
            "\n\treturn m;\n}\n");
}

TEST(CppSourceWriter, FunctionNameIsAnIdentifierMadeFromTheFileName) {
  const struct {
    const char* name;
    const char* head;
  } cases[] = {
      {"out.cc", "make_out()"},
      {"bunny", "make_bunny()"},
      {"/tmp/scans.v2/my-mesh.c++", "make_my_mesh()"},
      {"standard output", "make_standard_output()"},
      {"x(); int y;.cc", "make_x____int_y_()"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TriMesh mesh = Triangle();
    std::FILE* f = std::tmpfile();
    ASSERT_TRUE(f);
    // Writing to a nameless temporary file shows that the function name comes from the name
    // argument, not from the stream.
    ASSERT_TRUE(meshlib::save_cpp_source(&mesh, f, c.name, false, false));
    std::rewind(f);
    char line[256] = "";
    // The fourth line is the function head, after two includes and a blank line.
    for (int i = 0; i < 4; i++) ASSERT_TRUE(std::fgets(line, sizeof(line), f));
    std::fclose(f);
    EXPECT_EQ(line, "::meshlib::TriMesh *" + std::string(c.head) + "\n");
  }
}

// Byte and float colour tables, normals and a mesh without faces all give
// source that a strict compiler accepts.
TEST(CppSourceWriter, GeneratedSourceCompiles) {
  TempDir dir;
  TriMesh mesh = Triangle();
  mesh.vertices[0] = V3(0.1f, 100000, 1e-5f);
  mesh.normals.assign(3, V3(0, 0, 1));
  mesh.colors = {Color(1.0f, 0.5f, 0.0f), Color(0.25f, 0.75f, 1.0f), Color(0, 0, 0)};
  // The file names differ, so the generated functions make_float_colours and make_byte_colours do
  // not clash when included together.
  Write(mesh, dir, "float-colours.cpp", "cflt:norm:");
  Write(mesh, dir, "byte_colours.c++");
  TriMesh points;  // no faces: the face table is left out
  points.vertices = {V3(1, 2, 3)};
  EXPECT_EQ(Write(points, dir, "points.C").find("facedata"), std::string::npos);
  // Taking each make_ function's address checks its name, that it takes no arguments and that it
  // returns a TriMesh pointer.
  dir.Write("all.cc",
            "#include \"float-colours.cpp\"\n#include \"byte_colours.c++\"\n"
            "#include \"points.C\"\n"
            "::meshlib::TriMesh *(*const makers[])() = {make_float_colours, make_byte_colours,\n"
            "                                            make_points};\n");
  // The include path points at the library folder because the generated code includes "TriMesh.h";
  // any diagnostic makes the output non-empty.
  EXPECT_EQ(Shell("c++ -std=c++17 -pedantic-errors -Wall -Werror -fsyntax-only -I'" +
                  MeshlibFolder() + "' '" + dir.File("all.cc") + "'"),
            "");
}

TEST(SceneWriters, FailedWritesGiveFalseAndTheDispatchReportsThem) {
  std::FILE* full = std::fopen("/dev/full", "wb");
  if (!full) GTEST_SKIP() << "no /dev/full";
  // Without a buffer, each write reaches the device and fails at once instead of at fclose.
  std::setvbuf(full, nullptr, _IONBF, 0);  // every write reaches the device and fails
  TriMesh mesh = Triangle();
  EXPECT_FALSE(meshlib::save_ray(&mesh, full));
  EXPECT_FALSE(meshlib::save_cpp_source(&mesh, full, "m.cc", true, false));
  EXPECT_FALSE(meshlib::save_collada(&mesh, full));
  std::fclose(full);

  // Each prefix forces one format, so all three writers are also checked through write.
  for (const char* prefix : {"ray:", "cc:", "dae:"}) {
    MeshMessages messages;
    EXPECT_FALSE(mesh.write(std::string(prefix) + "/dev/full"));
    EXPECT_EQ(messages.errors(), "Error writing file [/dev/full].\n") << prefix;
  }
}
