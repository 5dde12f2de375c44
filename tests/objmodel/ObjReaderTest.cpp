/*
 * Tests how ObjModel reads OBJ and MTL files. Vertex, texture-coordinate and normal arrays are
 * indexed from 1; faces become fan triangles with per-corner indices, 0 when absent and counted
 * back from the end when negative. Groups form a linked list, newest first, each holding triangle
 * indices, and materials come from an mtllib path resolved against the model's directory. Helpers
 * convert the model's C-style arrays and lists into vectors or text for comparison. Some tests
 * call omReadOBJ again on a loaded model to see records without the normals pass, and death tests
 * expect exit status 1 with a message for unreadable files, unknown keywords and out-of-range
 * indices.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ObjFixtures.h"
#include "support/TempDir.h"
#include "support/UnreadableFile.h"

namespace {

using Corners = std::vector<std::uint32_t>;

// Follows next pointers from model.groups, so names come out in list order, newest group first.
std::vector<std::string> GroupNames(const ObjModel& model) {
  std::vector<std::string> names;
  for (const ObjGroup* g = model.groups; g != nullptr; g = g->next) names.push_back(g->name);
  return names;
}

// Returns the first group whose name matches, or null when none does.
const ObjGroup* Group(const ObjModel& model, const char* name) {
  for (const ObjGroup* g = model.groups; g != nullptr; g = g->next)
    if (std::strcmp(g->name, name) == 0) return g;
  return nullptr;
}

Corners GroupTriangles(const ObjGroup& group) {
  return Corners(group.triangleIndices, group.triangleIndices + group.triangleCount);
}

Corners VertexIndices(const ObjModel& model) {
  Corners all;
  for (std::uint32_t i = 0; i < model.triangleCount; ++i)
    all.insert(all.end(), model.triangles[i].vertexIndex, model.triangles[i].vertexIndex + 3);
  return all;
}

// Materials are indexed from 0, unlike vertices; this is a linear search by name.
const ObjMaterial* Material(const ObjModel& model, const char* name) {
  for (std::uint32_t i = 0; i < model.materialCount; ++i)
    if (std::strcmp(model.materials[i].name, name) == 0) return &model.materials[i];
  return nullptr;
}

}  // namespace

TEST(ObjReader, ReadsTheConvertedMeshAsOneDefaultGroupInFileOrder) {
  TempDir dir;
  std::string printed;
  const auto model = LoadModel(dir.Write("Model.obj", UnitCubeObj()), &printed);
  EXPECT_EQ(model->vertexCount, 8u);
  EXPECT_EQ(model->triangleCount, 12u);
  EXPECT_EQ(model->materialCount, 0u);
  EXPECT_EQ(model->materials, nullptr);
  EXPECT_EQ(model->materialLibrary, nullptr);
  EXPECT_EQ(model->texcoords, nullptr);
  // With no g line, every triangle goes to a single group named "default".
  EXPECT_EQ(GroupNames(*model), std::vector<std::string>{"default"});
  const ObjGroup& group = *model->groups;
  // Without an mtllib line, the group uses material 0.
  EXPECT_EQ(group.material, 0u);
  EXPECT_EQ(GroupTriangles(group), (Corners{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(VertexIndices(*model), (Corners{1, 4, 3, 1, 3, 2, 5, 6, 7, 5, 7, 8, 1, 2, 6, 1, 6, 5,
                                            4, 8, 7, 4, 7, 3, 1, 5, 8, 1, 8, 4, 2, 3, 7, 2, 7, 6}));
  const float corner7[3] = {1, 1, 1};
  // The seventh v line, (1,1,1), must be read bit-exactly.
  EXPECT_EQ(std::memcmp(VertexOf(*model, 7), corner7, sizeof corner7), 0);
  // Only the sum of the three draw-offset components is checked.
  EXPECT_FLOAT_EQ(model->drawOffset[0] + model->drawOffset[1] + model->drawOffset[2], 0.0f);
  // Every cube corner: one shared normal for its face plus copies for the two others.
  EXPECT_NE(printed.find("omVertexNormals(): "), std::string::npos);
}

TEST(ObjReader, FaceFormsGiveTheirIndicesAndPolygonsBecomeFans) {
  struct Case {
    const char* face;
    Corners vertex, texcoord, normal;
  };
  // Indices are flattened triangle by triangle, with 0 where a corner gives no texcoord or normal.
  // A pentagon becomes the fan (1,2,3),(1,3,4),(1,4,5). With 5 vertices, 9 texcoords and 9 normals
  // read before the face, -5 maps to vertex 1, -1 to vertex 5, texcoord -6 to 4 and normal -9 to
  // 1.
  const Case cases[] = {
      {"f 1 2 3 4 5",
       {1, 2, 3, 1, 3, 4, 1, 4, 5},
       {0, 0, 0, 0, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"f 1//7 2//8 3//9", {1, 2, 3}, {0, 0, 0}, {7, 8, 9}},
      {"f 1/4 2/5 3/6", {1, 2, 3}, {4, 5, 6}, {0, 0, 0}},
      {"f 1/4/7 2/5/8 3/6/9 4/1/2", {1, 2, 3, 1, 3, 4}, {4, 5, 6, 4, 6, 1}, {7, 8, 9, 7, 9, 2}},
      {"f 1 2", {1, 2, 2}, {0, 0, 0}, {0, 0, 0}},
      {"f -5 -4 -3", {1, 2, 3}, {0, 0, 0}, {0, 0, 0}},  // counted back from the last vertex
      {"f -1/-6/-9 2/5/8 3/6/9", {5, 2, 3}, {4, 5, 6}, {1, 8, 9}},
  };
  // Nine of each kind so that every index above names an entry.
  std::string entries;
  // The vn and vt lines come first, so indices up to 9, and -9, name real entries when the face is
  // read.
  for (int i = 0; i < 9; ++i) entries += "vn 0 0 1\nvt 0.5 0.5\n";
  entries += "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\n";
  TempDir dir;
  // The model is loaded once from a plain file and then reused for each case.
  const std::string plain = dir.Write("plain.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  const auto model = LoadModel(plain);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.face);
    // Read again without the normals pass, which replaces every normal index.
    const std::string file = dir.Write("face.obj", entries + c.face + "\nv 9 9 9\n");
    // Reading again into the same model leaves counts that reflect only the new file: 6 vertices,
    // 9 normals and 9 texcoords.
    model->omReadOBJ(file.c_str());
    EXPECT_EQ(model->vertexCount, 6u);
    EXPECT_EQ(model->normalCount, 9u);
    EXPECT_EQ(model->texcoordCount, 9u);
    ASSERT_EQ(model->triangleCount * 3, c.vertex.size());
    Corners vertex, texcoord, normal;
    for (std::uint32_t i = 0; i < model->triangleCount; ++i)
      for (int k = 0; k < 3; ++k) {
        vertex.push_back(model->triangles[i].vertexIndex[k]);
        texcoord.push_back(model->triangles[i].texcoordIndex[k]);
        normal.push_back(model->triangles[i].normalIndex[k]);
      }
    EXPECT_EQ(vertex, c.vertex);
    EXPECT_EQ(texcoord, c.texcoord);
    EXPECT_EQ(normal, c.normal);
    EXPECT_FLOAT_EQ(VertexOf(*model, 6)[2], 9.0f);  // the line after the face is read normally
  }
}

TEST(ObjReader, GroupsCollectTheirTrianglesNewestGroupFirst) {
  TempDir dir;
  const auto model = LoadModel(dir.Write("groups.obj",
                                         "v 0 0 0\nv 1 0 0\nv 0 1 0\n"
                                         "f 1 2 3\n"
                                         "g body\nf 1 2 3\n"
                                         "g head\nf 1 2 3\n"
                                         "g body\nf 1 2 3\nf 1 2 3\n"));
  // The second "g body" reuses the existing group, so there are three groups, not four.
  EXPECT_EQ(model->groupCount, 3u);
  EXPECT_EQ(GroupNames(*model), (std::vector<std::string>{"head", "body", "default"}));
  EXPECT_EQ(GroupTriangles(*Group(*model, "default")), (Corners{0}));
  // Triangles from both "g body" sections collect in one group in file order: 1, 3, 4.
  EXPECT_EQ(GroupTriangles(*Group(*model, "body")), (Corners{1, 3, 4}));
  EXPECT_EQ(GroupTriangles(*Group(*model, "head")), (Corners{2}));
}

TEST(ObjReader, ReadsMaterialsBesideTheModelAndGivesThemToGroups) {
  TempDir dir;
  // The model sits in a subdirectory, so "mtllib a.mtl" must be resolved against models/.
  std::filesystem::create_directories(dir.File("models"));
  dir.Write("models/a.mtl",
            "# colours\n"
            "Kd 0.1 0.2 0.3\n"  // before any newmtl: the default material
            "newmtl red\nKa 0.5 0 0\nKd 1 0 0\nKs 0.25 0.25 0.25\nNs 1000\n"
            "newmtl shiny\nNs 500\nNi 1.45\n");
  const std::string path = dir.Write("models/m.obj",
                                     "mtllib a.mtl\n"
                                     "v 0 0 0\nv 1 0 0\nv 0 1 0\n"
                                     "usemtl red\ng body\nf 1 2 3\n"
                                     "g other\nusemtl shiny\nf 1 2 3\n");
  const auto model = LoadModel(path);
  EXPECT_STREQ(model->materialLibrary, "a.mtl");
  // The default material plus red and shiny make three.
  ASSERT_EQ(model->materialCount, 3u);
  EXPECT_STREQ(model->materials[0].name, "default");
  const ObjMaterial& fallback = model->materials[0];
  // Kd before any newmtl sets the default material's colour, and alpha is 1.
  EXPECT_EQ(std::vector<float>(fallback.diffuse, fallback.diffuse + 4),
            (std::vector<float>{0.1f, 0.2f, 0.3f, 1.0f}));
  const ObjMaterial* red = Material(*model, "red");
  ASSERT_NE(red, nullptr);
  EXPECT_EQ(std::vector<float>(red->ambient, red->ambient + 4),
            (std::vector<float>{0.5f, 0, 0, 1}));
  EXPECT_EQ(std::vector<float>(red->diffuse, red->diffuse + 4), (std::vector<float>{1, 0, 0, 1}));
  EXPECT_EQ(std::vector<float>(red->specular, red->specular + 4),
            (std::vector<float>{0.25f, 0.25f, 0.25f, 1}));
  // Ns 1000 gives 128, and Ns 500 below gives 64; both match Ns × 128 / 1000.
  EXPECT_FLOAT_EQ(red->shininess, 128.0f);
  const ObjMaterial* shiny = Material(*model, "shiny");
  ASSERT_NE(shiny, nullptr);
  EXPECT_FLOAT_EQ(shiny->shininess, 64.0f);  // the refraction index "Ni" leaves it alone
  // A material without Kd or Ka keeps the grey defaults 0.8 and 0.2.
  EXPECT_EQ(std::vector<float>(shiny->diffuse, shiny->diffuse + 4),
            (std::vector<float>{0.8f, 0.8f, 0.8f, 1}));
  EXPECT_EQ(std::vector<float>(shiny->ambient, shiny->ambient + 4),
            (std::vector<float>{0.2f, 0.2f, 0.2f, 1}));
  // "g body" came after "usemtl red", so a new group takes the material current when it is
  // created.
  EXPECT_EQ(Group(*model, "body")->material, 1u);
  EXPECT_EQ(Group(*model, "other")->material, 2u);
  EXPECT_EQ(Group(*model, "default")->material, 1u);  // current group when "usemtl red" came
}

TEST(ObjReader, UnknownMaterialIsReportedAndTheDefaultUsed) {
  TempDir dir;
  std::string printed;
  const auto model = LoadModel(
      dir.Write("m.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\ng a\nusemtl blue\nf 1 2 3\n"), &printed);
  // An unknown name is reported on standard output, and the group keeps material 0.
  EXPECT_NE(printed.find("_omFindMaterial():  can't find material \"blue\".\n"), std::string::npos);
  EXPECT_EQ(Group(*model, "a")->material, 0u);
}

TEST(ObjReader, LongWordsAndLinesAreReadWhole) {
  TempDir dir;
  const std::string longName(300, 'n');
  // Text far past any fixed buffer inside a comment must stay a comment.
  const std::string comment = "# " + std::string(200, 'x') + " vp 1 2 3 f 9 9 9\n";
  // The 300-character group name and the 200-character comment carrying fake keywords must not
  // spill into other records.
  const auto model = LoadModel(dir.Write("long.obj", comment +
                                                         "v 0 0 0\nv 1 0 0\nv 0 1 0\n"
                                                         "g " +
                                                         longName + "\nf 1 2 3\n"));
  EXPECT_EQ(model->triangleCount, 1u);
  EXPECT_EQ(GroupNames(*model), (std::vector<std::string>{longName, "default"}));
}

TEST(ObjReader, KeywordsAfterTheNumbersOfAVertexLineAreIgnoredByBothPasses) {
  TempDir dir;
  const auto model = LoadModel(dir.Write("trailing.obj",
                                         "v 0 0 0 f 1 1 1\nv 1 0 0 g hidden\nv 0 1 0 7\n"
                                         "vn 0 0 1 f 1 2 3\nf 1 2 3\n"));
  EXPECT_EQ(model->vertexCount, 3u);
  EXPECT_EQ(model->triangleCount, 1u);
  EXPECT_EQ(GroupNames(*model), std::vector<std::string>{"default"});
  // The trailing "7" on the third v line is not taken as a coordinate; y stays 1.
  EXPECT_FLOAT_EQ(VertexOf(*model, 3)[1], 1.0f);
}

TEST(ObjReader, DirectoryOfKeepsThePathUpToItsLastSeparator) {
  const std::pair<const char*, const char*> cases[] = {
      {"models/a.obj", "models/"}, {"a.obj", ""},           {"/x/y/z.obj", "/x/y/"},
      {"a\\b/c.obj", "a\\b/"},     {"a/b\\c.obj", "a/b\\"}, {"dir/", "dir/"},
  };
  for (const auto& [path, directory] : cases) {
    // The result is a new[] array that the caller frees with delete[]. Both '/' and '\\' count as
    // separators; a path without one gives an empty string, and a path that ends in one is kept
    // whole.
    char* result = ObjModel::_omDirectoryOf(path);
    EXPECT_STREQ(result, directory) << path;
    delete[] result;
  }
}

TEST(ObjReaderDeathTest, UnreadableFilesEndTheProcess) {
  TempDir dir;
  const std::string missing = dir.File("missing.obj");
  // The death-test regex is matched against the child's standard error.
  EXPECT_EXIT(ObjModel model(missing), testing::ExitedWithCode(1),
              "omReadOBJ\\(\\) failed: can't open data file \".*missing.obj\"\\.");
  const std::string withLibrary = dir.Write("m.obj", "mtllib none.mtl\nv 0 0 0\n");
  EXPECT_EXIT(ObjModel model(withLibrary), testing::ExitedWithCode(1),
              "_omReadMTL\\(\\) failed: can't open material file \".*/none.mtl\"\\.");
}

namespace {

// The text as a regular expression that matches it alone.
std::string Literal(const std::string& text) {
  std::string pattern;
  for (const char c : text) {
    // Each regex metacharacter is escaped, so paths and reasons containing dots or brackets match
    // literally.
    if (std::strchr("\\^$.|?*+()[]{}", c)) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

}  // namespace

TEST(ObjReaderDeathTest, ReadsTheSystemRefusesEndTheProcessNamingTheFileAndReason) {
  TempDir dir;
  // Each entry carries a kind, a path and the reason text the system gives when reading that file
  // fails.
  const std::vector<UnreadableFile> models = MakeUnreadableFiles(dir.File("models"), "Model.obj");
  const std::vector<UnreadableFile> libraries = MakeUnreadableFiles(dir.File("libraries"), "m.mtl");
  ASSERT_FALSE(models.empty());
  ASSERT_EQ(models.size(), libraries.size());
  for (std::size_t k = 0; k < models.size(); ++k) {
    SCOPED_TRACE(models[k].kind);
    const std::string modelMessage = "omReadOBJ() failed: can't read data file \"" +
                                     models[k].path + "\": " + models[k].reason + ".\n";
    EXPECT_EXIT(ObjModel model(models[k].path), testing::ExitedWithCode(1),
                "^" + Literal(modelMessage) + "$");
    const std::string library = libraries[k].path;
    // Removing the trailing "m.mtl" (5 characters) leaves the library's directory, so the model
    // written there resolves "mtllib m.mtl" to the unreadable file.
    const std::string model = library.substr(0, library.size() - 5) + "with-library.obj";
    TempDir::WriteBytes(model, "mtllib m.mtl\nv 0 0 0\n");
    const std::string libraryMessage = "_omReadMTL() failed: can't read material file \"" +
                                       library + "\": " + libraries[k].reason + ".\n";
    EXPECT_EXIT(ObjModel withLibrary(model), testing::ExitedWithCode(1),
                "^" + Literal(libraryMessage) + "$");
  }
}

TEST(ObjReaderDeathTest, UnknownVertexKeywordEndsTheProcess) {
  TempDir dir;
  const std::string file = dir.Write("vp.obj", "v 0 0 0\nvp 0.5 0.5\n");
  // The message goes to standard output.
  EXPECT_EXIT(ObjModel model(file), testing::ExitedWithCode(1), "");
}

TEST(ObjReaderDeathTest, FaceIndicesThatNameNoEntryAreRejected) {
  struct Case {
    const char* face;
    const char* message;
  };
  // Indices too large for 64 bits are reported at the signed 64-bit limits. A bare "f" reports
  // vertex 0, and a texcoord index fails because no vt lines exist.
  const Case cases[] = {
      {"f 1 2 4", "refers to vertex 4, but there are 3"},
      {"f 0 1 2", "refers to vertex 0, but there are 3"},
      {"f -4 1 2", "refers to vertex -4, but there are 3"},
      {"f 1//1 2//1 3//2", "refers to normal 2, but there are 1"},
      {"f 1/1 2/1 3/1", "refers to texture coordinate 1, but there are 0"},
      {"f 1 2 3 4", "refers to vertex 4, but there are 3"},
      {"f 1 2 99999999999999999999", "refers to vertex 9223372036854775807, but there are 3"},
      {"f -99999999999999999999 1 2", "refers to vertex -9223372036854775808, but there are 3"},
      {"f", "refers to vertex 0, but there are 3"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string file =
        dir.Write("bad.obj", std::string("v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\n") + c.face + "\n");
    EXPECT_EXIT(ObjModel model(file), testing::ExitedWithCode(1), c.message) << c.face;
  }
}

namespace {

// The records a read gives, as text: entries, triangles (vertex/texcoord/normal) and groups.
std::string Records(const ObjModel& model) {
  std::string text;
  char number[64];
  const auto add = [&](const char* tag, const float* values, std::uint32_t count, int width) {
    for (std::uint32_t i = 1; i <= count; ++i) {
      text += tag;
      for (int k = 0; k < width; ++k) {
        // Entry i sits at width*i because slot 0 is unused; the 64-bit product cannot overflow,
        // and %.9g prints enough digits to tell floats apart.
        std::snprintf(number, sizeof number, " %.9g", double(values[width * std::uint64_t(i) + k]));
        text += number;
      }
      text += ";";
    }
  };
  add("v", model.vertices, model.vertexCount, 3);
  add("vn", model.normals, model.normalCount, 3);
  add("vt", model.texcoords, model.texcoordCount, 2);
  for (std::uint32_t i = 0; i < model.triangleCount; ++i) {
    text += "f";
    for (int k = 0; k < 3; ++k) {
      const ObjTriangle& t = model.triangles[i];
      std::snprintf(number, sizeof number, " %u/%u/%u", t.vertexIndex[k], t.texcoordIndex[k],
                    t.normalIndex[k]);
      text += number;
    }
    text += ";";
  }
  // Groups print newest first, the order of the list.
  for (const ObjGroup* g = model.groups; g != nullptr; g = g->next) {
    text += "g '" + std::string(g->name) + "'";
    for (std::uint32_t i = 0; i < g->triangleCount; ++i)
      text += " " + std::to_string(g->triangleIndices[i]);
    text += ";";
  }
  return text;
}

}  // namespace

// Lines that the stream reader took in surprising ways: numbers are scanned
// as the C library's formatted input scans them, a face's corners run on
// over line ends, and any word starting with 'f' begins a face.
TEST(ObjReader, TrickyTextGivesTheRecordsOfTheFormattedStreamReader) {
  struct Case {
    std::string text;
    const char* records;
  };
  const std::string three = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  // A face's corners run on past the line end ("f 1 2\n3"). Once a number fails to scan, the rest
  // of that vertex line reads as 0: "1.5e+ -2.5E1x 7" gives 1.5 -25 0, and "infinite" yields inf
  // followed by zeros. A face stopping early repeats its last corner, as "f 1 -x" gives 1 1 1.
  // "foo" starts a face, "g  a  b" names group "a", a bare "g" returns to "default", and a NUL
  // ends a line's numbers.
  const Case cases[] = {
      {three + "f 1 2\n3\n", "v 0 0 0;v 1 0 0;v 0 1 0;f 1/0/0 2/0/0 3/0/0;g 'default' 0;"},
      {"v 1e 2 3\nv 1.5e+ -2.5E1x 7\nv .e1 5 5\nv -0x1.8p1 +.5 1e-50\n",
       "v 1 2 3;v 1.5 -25 0;v 0 0 0;v -3 0.5 0;g 'default';"},
      {"v inf -INFINITY nan\nv 1 infinite 3\nv -nan 2 3\nv infx 4 5\nv nan(7) 1 1\n",
       "v inf -inf nan;v 1 0 0;v -nan 2 3;v inf 0 0;v nan 0 0;g 'default';"},
      {three + "f 1 -x 2 3\n", "v 0 0 0;v 1 0 0;v 0 1 0;f 1/0/0 1/0/0 1/0/0;g 'default' 0;"},
      {three + "vn 0 0 1\nvn 0 1 0\nf 1//1 2/2 3//2\n",
       "v 0 0 0;v 1 0 0;v 0 1 0;vn 0 0 1;vn 0 1 0;f 1/0/1 2/0/1 2/0/1;f 1/0/1 2/0/1 3/0/2;"
       "g 'default' 0 1;"},
      {three + "foo 3 2 1\nf +1 2\t3 \r\n", "v 0 0 0;v 1 0 0;v 0 1 0;f 3/0/0 2/0/0 1/0/0;"
                                            "f 1/0/0 2/0/0 3/0/0;g 'default' 0 1;"},
      {three + "g  a  b \nf 1 2 3\ng\nf 3 2 1\ng a\nf 2 3 1", "v 0 0 0;v 1 0 0;v 0 1 0;"
       "f 1/0/0 2/0/0 3/0/0;f 3/0/0 2/0/0 1/0/0;f 2/0/0 3/0/0 1/0/0;g 'a' 0 2;g 'default' 1;"},
      {three + "vt 0.25 0.75 9\nf 1/1x 2/1 3/1/1\n",
       "v 0 0 0;v 1 0 0;v 0 1 0;vt 0.25 0.75;f 1/1/0 2/1/0 3/1/0;g 'default' 0;"},
      {std::string("v 1 2\0 3\nv 4 5 6\nv\n", 20), "v 1 2 0;v 4 5 6;v 0 0 0;g 'default';"},
  };
  TempDir dir;
  const auto model = LoadModel(dir.Write("plain.obj", three + "f 1 2 3\n"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Read again without the normals pass, which would replace the normals read.
    model->omReadOBJ(dir.Write("tricky.obj", c.text).c_str());
    EXPECT_EQ(Records(*model), c.records);
  }
}

// Files of several megabytes, so that the reader's blocks end inside faces
// whose corners run over many lines, and a line longer than a block.
TEST(ObjReader, FacesAndLongLinesReadWholeAcrossMegabytes) {
  // The comment line of 1.5 MiB is longer than any block the reader uses.
  std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\n# " + std::string(1536 * 1024, 'x') + "\n";
  const std::string padding(97, ' ');
  // Each 40-corner face fans into 38 triangles, so 700 × 38 = 26,600 triangles; padding makes
  // every corner line about 100 bytes, so faces cross block ends.
  const int faces = 700, corners = 40;
  for (int f = 0; f < faces; ++f) {
    text += "f 1" + padding + "\n";
    // For c from 1 to 39, corners alternate 3, 2, 3, …, so each fan triangle (1, a, b) has a + b =
    // 5.
    for (int c = 1; c < corners; ++c) text += std::to_string(2 + c % 2) + padding + "\n";
  }
  text += "v 0 0 1";  // no line end after the last line
  TempDir dir;
  const auto model = LoadModel(dir.Write("large.obj", text));
  ASSERT_EQ(model->vertexCount, 4u);
  // The fourth vertex is read even though the file ends without a line end.
  EXPECT_FLOAT_EQ(VertexOf(*model, 4)[2], 1.0f);
  ASSERT_EQ(model->triangleCount, static_cast<std::uint32_t>(faces * (corners - 2)));
  for (std::uint32_t i = 0; i < model->triangleCount; ++i) {
    const std::uint32_t* v = model->triangles[i].vertexIndex;
    ASSERT_EQ(v[0], 1u) << i;
    ASSERT_EQ(v[1] + v[2], 5u) << i;
  }
}
