/*
 * Writes loaded models back to OBJ text with various mode bits and compares the file, or the face
 * lines in it, with the expected output. Warnings printed on stdout are captured and checked, and
 * the seven-line header comment that opens every written file is checked and cut off before
 * comparing. One case reads the written file back in, and one checks that the material library
 * lands next to the output. An unwritable path is expected to end the process with status 1.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "ObjFixtures.h"
#include "support/TempDir.h"

namespace {

// Splits on newlines; a final line without one is still returned.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The text after the seven-line comment block that opens every written file.
std::string BodyAfterHeader(const std::string& text) {
  // The expectations check that the header is there without stopping the test, so a missing header
  // shows up alongside the body mismatch.
  const std::vector<std::string> lines = Lines(text);
  EXPECT_GE(lines.size(), 7u);
  std::size_t offset = 0;
  for (int i = 0; i < 7 && i < static_cast<int>(lines.size()); ++i) {
    EXPECT_EQ(lines[i].rfind("#  ", 0), 0u) << "line " << i << ": " << lines[i];
    // Adds 1 for the newline that getline removed; the min below guards a file shorter than its
    // header.
    offset += lines[i].size() + 1;
  }
  return text.substr(std::min(offset, text.size()));
}

std::string WriteQuietly(ObjModel& model, const std::string& path, unsigned mode,
                         std::string* printed = nullptr) {
  // Captures stdout so warnings neither clutter the test output nor go unchecked; the written file
  // is returned as text.
  testing::internal::CaptureStdout();
  model.omWriteOBJ(path, mode);
  const std::string output = testing::internal::GetCapturedStdout();
  if (printed != nullptr) *printed = output;
  return ReadWholeFile(path);
}

// The first face line, or an empty string if the file has none.
std::string FaceLine(const std::string& text) {
  for (const std::string& line : Lines(text))
    if (line.rfind("f ", 0) == 0) return line;
  return "";
}

}  // namespace

TEST(ObjWriter, WritesFacetNormalsAsTheNormalsOfTheFaces) {
  TempDir dir;
  const auto model =
      LoadModel(dir.Write("quad.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0.5\nf 1 2 3\nf 1 3 4\n"));
  // Facet normals come one per triangle, and each face refers to its own: triangle 2 (1, 3, 4) has
  // edges (1, 1, 0) and (0, 1, 0.5), whose cross product is (0.5, -0.5, 1).
  const std::string text = WriteQuietly(*model, dir.File("out.obj"), OBJ_MODE_FACET_NORMALS);
  EXPECT_EQ(BodyAfterHeader(text),
            "\n# 4 vertices\n"
            "v 0.000000 0.000000 0.000000\n"
            "v 1.000000 0.000000 0.000000\n"
            "v 1.000000 1.000000 0.000000\n"
            "v 0.000000 1.000000 0.500000\n"
            "\n# 2 normals\n"
            "vn 0.000000 0.000000 1.000000\n"
            "vn 0.408248 -0.408248 0.816497\n"  // (0.5, -0.5, 1) / sqrt(1.5)
            "\n# 1 groups\n# 2 faces (triangles)\n\n"
            "g default\n"
            "f 1//1 2//1 3//1\n"
            "f 1//2 3//2 4//2\n"
            "\n");
}

TEST(ObjWriter, FaceLineFollowsTheModeBits) {
  TempDir dir;
  // The face points at texture coordinates in reverse order, so the expected face lines show
  // whether the right index goes into each slot.
  const auto model = LoadModel(
      dir.Write("tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/3 2/2 3/1\n"));
  struct Case {
    unsigned mode;
    const char* face;
    const char* warning;
  };
  // The normal index follows the vertex with vertex normals and is 1 throughout with facet
  // normals; when both kinds are asked for, smooth normals win and a warning is printed.
  const Case cases[] = {
      {0, "f 1 2 3", ""},
      {OBJ_MODE_VERTEX_NORMALS, "f 1//1 2//2 3//3", ""},
      {OBJ_MODE_FACET_NORMALS, "f 1//1 2//1 3//1", ""},
      {OBJ_MODE_TEXCOORDS, "f 1/3 2/2 3/1", ""},
      {OBJ_MODE_TEXCOORDS | OBJ_MODE_VERTEX_NORMALS, "f 1/3/1 2/2/2 3/1/3", ""},
      {OBJ_MODE_TEXCOORDS | OBJ_MODE_FACET_NORMALS, "f 1/3/1 2/2/1 3/1/1", ""},
      {OBJ_MODE_FACET_NORMALS | OBJ_MODE_VERTEX_NORMALS, "f 1//1 2//2 3//3",
       "omWriteOBJ() warning: flat normal output requested and smooth normal output requested "
       "(using smooth).\n"},
      {OBJ_MODE_MATERIAL, "f 1 2 3",
       "omWriteOBJ() warning: material output requested with no materials defined.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    std::string printed;
    const std::string text = WriteQuietly(*model, dir.File("out.obj"), c.mode, &printed);
    EXPECT_EQ(FaceLine(text), c.face);
    EXPECT_EQ(printed, c.warning);
    // The model has no materials, so no case may write a usemtl line.
    EXPECT_EQ(text.find("usemtl"), std::string::npos);
  }
  // Read back with texture coordinates and vertex normals: the same triangle.
  WriteQuietly(*model, dir.File("out.obj"), OBJ_MODE_TEXCOORDS | OBJ_MODE_VERTEX_NORMALS);
  const auto again = LoadModel(dir.File("out.obj"));
  ASSERT_EQ(again->triangleCount, 1u);
  EXPECT_EQ(std::vector<std::uint32_t>(again->triangles[0].texcoordIndex,
                                       again->triangles[0].texcoordIndex + 3),
            (std::vector<std::uint32_t>{3, 2, 1}));
  // Values are read from index 1, two floats each; reading back must give the same three
  // coordinates.
  EXPECT_EQ(std::vector<float>(again->texcoords + 2, again->texcoords + 8),
            (std::vector<float>{0, 0, 1, 0, 0, 1}));
}

TEST(ObjWriter, MissingDataIsWarnedAboutAndLeftOut) {
  TempDir dir;
  const auto model = LoadModel(dir.Write("tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"));
  std::string printed;
  // Texture coordinates are asked for but the model has none, so a warning is printed and the
  // faces are written as if the bit were clear.
  const std::string text = WriteQuietly(*model, dir.File("out.obj"), OBJ_MODE_TEXCOORDS, &printed);
  EXPECT_EQ(printed,
            "omWriteOBJ() warning: texture coordinate output requested with no texture "
            "coordinates defined.\n");
  EXPECT_EQ(FaceLine(text), "f 1 2 3");
  EXPECT_EQ(text.find("vt "), std::string::npos);
}

TEST(ObjWriter, WritesTheMaterialLibraryBesideTheOutput) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("in"));
  std::filesystem::create_directories(dir.File("out"));
  dir.Write("in/lib.mtl", "newmtl red\nKa 0.5 0 0\nKd 1 0 0\nKs 0.25 0.25 0.25\nNs 500\n");
  const auto model = LoadModel(dir.Write(
      "in/m.obj",
      "mtllib lib.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\ng body\nusemtl red\nf 1 3 2\n"));
  const std::string text = WriteQuietly(*model, dir.File("out/m.obj"), OBJ_MODE_MATERIAL);
  // The library is named by file name only, and a copy is written into the output folder.
  EXPECT_NE(text.find("\nmtllib lib.mtl\n\n"), std::string::npos);
  // Groups are written newest first; the group without a material of its own gets "usemtl
  // default".
  EXPECT_NE(text.find("g body\nusemtl red\nf 1 3 2\n\ng default\nusemtl default\nf 1 2 3\n\n"),
            std::string::npos);
  // The default material is listed before red, and Ns 500 from the input comes out as 64.
  EXPECT_EQ(BodyAfterHeader(ReadWholeFile(dir.File("out/lib.mtl"))),
            "\n"
            "newmtl default\n"
            "Ka 0.200000 0.200000 0.200000\nKd 0.800000 0.800000 0.800000\n"
            "Ks 0.000000 0.000000 0.000000\nNs 0.000000\n\n"
            "newmtl red\n"
            "Ka 0.500000 0.000000 0.000000\nKd 1.000000 0.000000 0.000000\n"
            "Ks 0.250000 0.250000 0.250000\nNs 64.000000\n\n");
}

TEST(ObjWriterDeathTest, UnwritableFileEndsTheProcess) {
  TempDir dir;
  const auto model = LoadModel(dir.Write("tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"));
  const std::string target = dir.File("no/such/folder/out.obj");
  // EXPECT_EXIT runs the write in a child process and matches the message on its stderr;
  // parentheses and the dot are escaped for the regex.
  EXPECT_EXIT(model->omWriteOBJ(target, 0), testing::ExitedWithCode(1),
              "omWriteOBJ\\(\\) failed: can't open file \".*no/such/folder/out.obj\" to write\\.");
}
