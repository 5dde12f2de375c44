/*
 * Tests CVideoReconstruction's mesh clean-up. CleanMesh reads Model.obj from the work folder and
 * first drops triangles with an edge longer than EdgeSzThres times the mean distinct edge length.
 * It writes every vertex and the remaining faces to ModelMiddle.obj, then drops pieces of
 * edge-linked triangles smaller than MinPieceSz and rewrites Model.obj with only the used
 * vertices, renumbered. CleanMeshMargins peels long border edges and writes only Model.obj. The
 * CleanUp fixture sets the parameters, writes the input and captures stdout. Results are compared
 * as multisets of corner positions, so vertex numbering and face order do not matter.
 */
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "VideoReconstruction.h"
#include "platform/FileSystem.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/UnreadableFile.h"

using namespace Qel_Sorvanta;

namespace {

using Point = std::array<float, 3>;
// A triangle as the sorted positions of its corners, independent of numbering.
using CornerSet = std::multiset<Point>;

// Parsed OBJ content; face entries keep the file's 1-based vertex numbers.
struct ObjText {
  std::vector<Point> vertices;
  std::vector<std::array<int, 3>> faces;  // 1-based
};

// Minimal reader for the "v x y z" / "f a b c" lines the clean-up writes.
ObjText ParseObj(const std::string& text) {
  ObjText obj;
  std::istringstream lines(text);
  std::string line;
  // Any line that is neither "v" nor "f", including a blank line, fails the test. This works only
  // because the clean-up's output holds no other kind of line.
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string tag;
    words >> tag;
    if (tag == "v") {
      Point p;
      words >> p[0] >> p[1] >> p[2];
      obj.vertices.push_back(p);
    } else if (tag == "f") {
      std::array<int, 3> f;
      words >> f[0] >> f[1] >> f[2];
      obj.faces.push_back(f);
    } else {
      ADD_FAILURE() << "unexpected line: " << line;
    }
  }
  return obj;
}

// Maps each face to the multiset of its corner positions. Out-of-range indices are reported and
// left out of that face's set.
std::multiset<CornerSet> TrianglesOf(const ObjText& obj) {
  std::multiset<CornerSet> triangles;
  for (const auto& f : obj.faces) {
    CornerSet corners;
    for (int index : f) {
      EXPECT_GE(index, 1);
      EXPECT_LE(index, static_cast<int>(obj.vertices.size()));
      // EXPECT does not stop the test, so this guard keeps vertices[index - 1] in range after a
      // reported bad index.
      if (index >= 1 && index <= static_cast<int>(obj.vertices.size()))
        corners.insert(obj.vertices[index - 1]);
    }
    triangles.insert(corners);
  }
  return triangles;
}

std::string ObjOf(const std::vector<Point>& vertices,
                  const std::vector<std::array<int, 3>>& faces) {
  std::ostringstream text;
  for (const Point& p : vertices) text << "v " << p[0] << " " << p[1] << " " << p[2] << "\n";
  for (const auto& f : faces) text << "f " << f[0] << " " << f[1] << " " << f[2] << "\n";
  return text.str();
}

// A reconstruction whose work folder holds the given Model.obj.
struct CleanUp {
  TempDir dir;
  // The config name is fixed, but the constructor body then overwrites MinPieceSz and EdgeSzThres
  // in params.
  CVideoReconstruction reconstruction{"config.txt"};
  std::string output;

  // A null modelObj leaves Model.obj absent. The defaults, 0 and 1000, keep every piece and all
  // but extremely long edges.
  explicit CleanUp(const std::string* modelObj, int minPieceSz = 0, float edgeSzThres = 1000) {
    reconstruction.workDir = dir.Path();
    reconstruction.params.MinPieceSz = minPieceSz;
    reconstruction.params.EdgeSzThres = edgeSzThres;
    if (modelObj) dir.Write("Model.obj", *modelObj);
  }
  bool Clean() {
    // Stdout is captured so tests can match the progress lines, counts and error messages the
    // clean-up prints.
    testing::internal::CaptureStdout();
    const bool result = reconstruction.CleanMesh();
    output = testing::internal::GetCapturedStdout();
    return result;
  }
  bool CleanMargins(int minPieceSize, float marginFactor) {
    testing::internal::CaptureStdout();
    const bool result = reconstruction.CleanMeshMargins(minPieceSize, marginFactor);
    output = testing::internal::GetCapturedStdout();
    return result;
  }
  std::string Model() const { return ReadWholeFile(dir.File("Model.obj")); }
  std::string Middle() const { return ReadWholeFile(dir.File("ModelMiddle.obj")); }
  bool HasMiddle() const { return std::filesystem::exists(dir.File("ModelMiddle.obj")); }
  // The two counts printed by the passes.
  std::string Counts(std::size_t first, std::size_t second) const {
    return std::to_string(first) + " Triangles Cleaned...\n" + std::to_string(second) +
           " Triangles Cleaned...\n";
  }
};

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A 3-4-5 right triangle and, sharing its hypotenuse, its mirror image.
const char* kRightPair =
    "v 0 0 0\nv 3 0 0\nv 0 4 0\nv 3 4 0\n"
    "f 1 2 3\nf 2 4 3\n";

}  // namespace

TEST(CleanMesh, WritesMiddleWithEveryVertexAndFinalWithUsedVerticesRenumbered) {
  // Vertex 4 is unused; vertex 6 is used only by the triangle with the two
  // 97-long edges, far above twice the mean edge (213.08 / 7).
  const std::string model =
      "# OBJ\n"
      "v 0 0 0\nv 3 0 0\nv 0 4 0\nv 9 9 9\nv 3 4 0\nv 100 0 0\n"
      "f 1 2 3\nf 2 6 5\nf 2 5 3\n";
  // MinPieceSz 2 keeps the two surviving triangles, since they share edge 2-3 and form one piece
  // of two.
  CleanUp run(&model, 2, 2.0f);
  ASSERT_TRUE(run.Clean()) << run.output;
  // ModelMiddle.obj keeps all six vertices with their original numbers. Model.obj drops the unused
  // vertices 4 and 6, so old vertex 5 becomes 4.
  EXPECT_EQ(run.Middle(),
            "v 0.000000 0.000000 0.000000\nv 3.000000 0.000000 0.000000\n"
            "v 0.000000 4.000000 0.000000\nv 9.000000 9.000000 9.000000\n"
            "v 3.000000 4.000000 0.000000\nv 100.000000 0.000000 0.000000\n"
            "f 1 2 3\nf 2 5 3\n");
  EXPECT_EQ(run.Model(),
            "v 0.000000 0.000000 0.000000\nv 3.000000 0.000000 0.000000\n"
            "v 0.000000 4.000000 0.000000\nv 3.000000 4.000000 0.000000\n"
            "f 1 2 3\nf 2 4 3\n");
  // rfind at position 0 checks that the output starts with this line.
  EXPECT_EQ(run.output.rfind("Cleaning Up Mesh!\n", 0), 0u) << run.output;
  EXPECT_TRUE(EndsWith(run.output, run.dir.File("Model.obj") + "\n" + run.Counts(1, 0)))
      << run.output;
}

TEST(CleanMesh, LongEdgeLimitIsTheMeanOfDistinctEdgesTimesThreshold) {
  struct Case {
    const char* mesh;
    float threshold;
    std::size_t removed;
    const char* why;
    std::string emptied = "";  // the line when no triangle is left
  };
  // Edges of vertices past 255, whose keys' first bytes are small, come first
  // in raw-byte order: 2^24 + 0 + 1 + 2 + 2^24 + 1 sums to 2^25 in floats,
  // where the numeric order's 1 + 2 + 1 + 2^24 + 0 + 2^24 gives 2^25 + 4.
  std::string rawOrder;
  // Every vertex sits at the origin except 3, 4 and 258. The two triangles then have edges 1, 1, 2
  // and 2^24, 2^24, 0, so the limit depends on the float order of the sum.
  for (int v = 1; v <= 259; ++v)
    rawOrder += v == 3 ? "v 1 0 0\n" : v == 4 ? "v 2 0 0\n" : v == 258 ? "v 16777216 0 0\n" : "v 0 0 0\n";
  rawOrder += "f 2 3 4\nf 257 258 259\n";
  const Case cases[] = {
      {rawOrder.c_str(), 2.99999976f, 1, "mean 2^25 / 6 gives the limit 16777215 < 2^24"},
      {"v 0 0 0\nv 3 0 0\nv 0 4 0\nf 1 2 3\n", 1.25f, 0, "5 equals the limit 4 * 1.25: short"},
      {"v 0 0 0\nv 3 0 0\nv 0 4 0\nf 1 2 3\n", 1.2f, 1, "5 exceeds 4.8",
       "each has an edge longer than 4.8, EdgeSzThres 1.2 in config.txt times the mean edge "
       "length 4"},
      // Five distinct edges, mean 3.8; counting the shared one twice would give 4.
      {kRightPair, 1.3f, 2, "5 exceeds 3.8 * 1.3 = 4.94",
       "each has an edge longer than 4.94, EdgeSzThres 1.3 in config.txt times the mean edge "
       "length 3.8"},
      {kRightPair, 1.32f, 0, "5 stays below 3.8 * 1.32 = 5.016"},
      {kRightPair, 0, 2, "every edge exceeds 0",
       "each has an edge longer than 0, EdgeSzThres 0 in config.txt times the mean edge length "
       "3.8"},
  };
  // The output must end with the long-edge count, the optional reason line, then a 0 from the
  // small-piece pass, which MinPieceSz 0 makes remove nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string model = c.mesh;
    CleanUp run(&model, 0, c.threshold);
    ASSERT_TRUE(run.Clean()) << run.output;
    // The small-piece pass, left with nothing, adds no line of its own.
    const std::string emptied =
        c.emptied.empty() ? "" : "Every triangle was removed: " + c.emptied + "\n";
    EXPECT_TRUE(EndsWith(run.output, std::to_string(c.removed) + " Triangles Cleaned...\n" +
                                         emptied + "0 Triangles Cleaned...\n"))
        << run.output;
    const ObjText middle = ParseObj(run.Middle());
    // The long-edge pass only drops faces. ModelMiddle.obj keeps every input vertex, and Model.obj
    // gets the same face count.
    EXPECT_EQ(middle.vertices.size(), ParseObj(model).vertices.size());
    EXPECT_EQ(middle.faces.size(), ParseObj(model).faces.size() - c.removed);
    EXPECT_EQ(ParseObj(run.Model()).faces.size(), middle.faces.size());
  }
}

TEST(CleanMesh, NotANumberVertexRemovesOnlyItsOwnTriangles) {
  // Without the bad triangle the limit would be 3.8 * 1.32 > 5: the pair stays.
  const std::string model = std::string(kRightPair) + "v nan nan nan\nf 1 2 5\n";
  // A count of 1 shows that only the triangle with the NaN corner goes. The pair survives as
  // though that triangle had never been in the mean.
  CleanUp run(&model, 0, 1.32f);
  ASSERT_TRUE(run.Clean()) << run.output;
  EXPECT_TRUE(EndsWith(run.output, run.Counts(1, 0))) << run.output;
  EXPECT_EQ(TrianglesOf(ParseObj(run.Model())), TrianglesOf(ParseObj(kRightPair)));
}

TEST(CleanMesh, SmallPiecesAreThoseLinkedThroughSharedEdges) {
  // Pieces, their triangles interleaved in the file:
  //  A: one triangle; B: two sharing an edge; C: two sharing only a vertex
  //  (two pieces of one); D: three on one common edge (a piece of three).
  const std::vector<Point> vertices = {
      {0, 0, 0},  {1, 0, 0},  {0, 1, 0},                               // A: 1-3
      {10, 0, 0}, {11, 0, 0}, {10, 1, 0}, {11, 1, 0},                  // B: 4-7
      {20, 0, 0}, {21, 0, 0}, {20, 1, 0}, {22, 0, 0}, {21, 1, 0},      // C: 8-12
      {30, 0, 0}, {31, 0, 0}, {30, 1, 0}, {30, 0, 1}, {30.5, -1, 0}};  // D: 13-17
  struct Tri {
    std::array<int, 3> corners;
    std::size_t pieceSize;
  };
  // Each triangle carries the size of its piece; it is kept exactly when that size is at least
  // MinPieceSz. D's three triangles all share edge 13-14.
  const std::vector<Tri> triangles = {{{13, 14, 15}, 3}, {{4, 5, 6}, 2},    {{8, 9, 10}, 1},
                                      {{1, 2, 3}, 1},    {{13, 16, 14}, 3}, {{9, 11, 12}, 1},
                                      {{5, 7, 6}, 2},    {{14, 13, 17}, 3}};
  std::vector<std::array<int, 3>> faces;
  for (const Tri& t : triangles) faces.push_back(t.corners);
  const std::string model = ObjOf(vertices, faces);
  const ObjText input = ParseObj(model);

  // Removals come to 0 for MinPieceSz 0 and 1, 3 for 2 (A and both of C), 5 for 3 (B as well) and
  // 8 for 4.
  for (int minPieceSz : {0, 1, 2, 3, 4}) {
    SCOPED_TRACE("MinPieceSz " + std::to_string(minPieceSz));
    CleanUp run(&model, minPieceSz);
    ASSERT_TRUE(run.Clean()) << run.output;
    ObjText kept{input.vertices, {}};
    for (const Tri& t : triangles)
      if (t.pieceSize >= static_cast<std::size_t>(minPieceSz)) kept.faces.push_back(t.corners);
    // Only MinPieceSz 4 leaves nothing, and then says why.
    const std::string emptied =
        kept.faces.empty()
            ? "Every triangle was removed: the largest piece has 3 triangles, fewer than "
              "MinPieceSz 4 in config.txt\n"
            : "";
    // The first count is 0 because the default EdgeSzThres of 1000 removes nothing.
    EXPECT_TRUE(EndsWith(run.output, run.Counts(0, triangles.size() - kept.faces.size()) + emptied))
        << run.output;
    const ObjText result = ParseObj(run.Model());
    EXPECT_EQ(TrianglesOf(result), TrianglesOf(kept));
    std::set<Point> used;
    for (const CornerSet& corners : TrianglesOf(kept)) used.insert(corners.begin(), corners.end());
    // All input positions are distinct, so counting distinct corner positions counts the vertices
    // the kept triangles use.
    EXPECT_EQ(result.vertices.size(), used.size()) << "unused vertices are dropped";
  }
}

// With no faces both counts are 0 and no reason line is printed. Model.obj is empty because no
// vertex is used.
TEST(CleanMesh, MeshWithoutTrianglesKeepsVerticesOnlyInTheMiddleFile) {
  const std::string model = "v 1 2 3\nv 4 5 6\n";
  CleanUp run(&model, 10, 15.0f);
  ASSERT_TRUE(run.Clean()) << run.output;
  EXPECT_TRUE(EndsWith(run.output, run.Counts(0, 0))) << run.output;
  EXPECT_EQ(run.Middle(), "v 1.000000 2.000000 3.000000\nv 4.000000 5.000000 6.000000\n");
  EXPECT_EQ(run.Model(), "");
}

TEST(CleanMesh, FailuresAreReportedAndLeaveModelUntouched) {
  const std::string model = kRightPair;
  struct Case {
    const char* what;
    bool writeModel;
    int minPieceSz;
    float edgeSzThres;
    bool middleIsFolder;
    const char* message;  // followed by the file or setting at fault
  };
  // A NaN threshold must be rejected just like a negative one.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"missing model", false, 0, 15, false, "Can't open "},
      {"middle file cannot be replaced", true, 0, 15, true, "Can't write "},
      {"negative piece size", true, -1, 15, false, "MinPieceSz is -1"},
      {"negative edge threshold", true, 0, -2, false, "EdgeSzThres is -2"},
      {"edge threshold not a number", true, 0, nan, false, "EdgeSzThres is "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CleanUp run(c.writeModel ? &model : nullptr, c.minPieceSz, c.edgeSzThres);
    // A folder named ModelMiddle.obj makes writing that file fail after the passes have run.
    if (c.middleIsFolder) std::filesystem::create_directory(run.dir.File("ModelMiddle.obj"));
    EXPECT_FALSE(run.Clean());
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    if (c.writeModel) {
      // Whatever fails, Model.obj keeps its original bytes.
      EXPECT_EQ(run.Model(), model);
    } else {
      // When Model.obj is missing, the message names its path and the run does not create it.
      EXPECT_NE(run.output.find(run.dir.File("Model.obj")), std::string::npos) << run.output;
      EXPECT_FALSE(std::filesystem::exists(run.dir.File("Model.obj")));
    }
    if (c.middleIsFolder) {
      EXPECT_NE(run.output.find(run.dir.File("ModelMiddle.obj")), std::string::npos);
    } else {
      // Rejected settings or a missing model stop the run before ModelMiddle.obj is written.
      EXPECT_FALSE(run.HasMiddle());
    }
  }
}

TEST(CleanMeshMargins, PeelsLongBorderEdgesSweepAfterSweepAndSparesInteriorOnes) {
  // A 2 x 1 grid of unit squares: border edges 1, interior diagonals sqrt(2).
  // A separate strip of five triangles: rows of unit edges, slanted edges of
  // about 1.58, two of them on the strip's ends. Median edge 1, limit 1.2.
  const std::vector<Point> vertices = {
      {0, 0, 0},      {1, 0, 0},      {2, 0, 0},     {0, 1, 0},  {1, 1, 0}, {2, 1, 0},  // grid 1-6
      {10, 0, 0},     {11, 0, 0},     {12, 0, 0},    {13, 0, 0},  // b0-b3 7-10
      {10.5, 1.5, 0}, {11.5, 1.5, 0}, {12.5, 1.5, 0}};            // t0-t2 11-13
  // Border edges are 1, below the limit 1.2. The diagonals are sqrt(2), above it, but they are
  // shared by two triangles and so are never border edges.
  const std::vector<std::array<int, 3>> grid = {{1, 2, 5}, {1, 5, 4}, {2, 3, 6}, {2, 6, 5}};
  // Strip in the order T2, T1, T3, T0, T4: the inner ones go in later sweeps.
  const std::vector<std::array<int, 3>> strip = {
      {8, 9, 12}, {8, 12, 11}, {9, 13, 12}, {7, 8, 11}, {9, 10, 13}};
  std::vector<std::array<int, 3>> faces = {strip[0], grid[0],  strip[1], grid[1], strip[2],
                                           grid[2],  strip[3], grid[3],  strip[4]};
  const std::string model = ObjOf(vertices, faces);

  CleanUp run(&model);
  // Peeling the strip's end triangles exposes the next slanted edges, so later sweeps remove all
  // five strip triangles. The grid stays.
  ASSERT_TRUE(run.CleanMargins(0, 1.2f)) << run.output;
  EXPECT_EQ(run.output.rfind("Cleaning Up Big Margin!\n", 0), 0u) << run.output;
  EXPECT_TRUE(EndsWith(run.output, run.Counts(5, 0))) << run.output;
  const ObjText result = ParseObj(run.Model());
  EXPECT_EQ(TrianglesOf(result), TrianglesOf(ObjText{vertices, grid}));
  EXPECT_EQ(result.vertices.size(), 6u);
  // CleanMeshMargins writes no ModelMiddle.obj.
  EXPECT_FALSE(run.HasMiddle());

  // The grid alone is a piece of four: a minimum of five removes it too.
  CleanUp small(&model);
  // After the margin pass, the second pass removes the four-triangle grid. No vertex is left in
  // use, so Model.obj is empty.
  ASSERT_TRUE(small.CleanMargins(5, 1.2f)) << small.output;
  EXPECT_TRUE(EndsWith(small.output, small.Counts(5, 4))) << small.output;
  EXPECT_EQ(small.Model(), "");
}

TEST(CleanMeshMargins, MeshWithoutTrianglesIsWrittenEmpty) {
  const std::string model = "v 1 2 3\n";
  CleanUp run(&model);
  // Without triangles both passes report 0 and Model.obj holds no vertices.
  ASSERT_TRUE(run.CleanMargins(10, 2.0f)) << run.output;
  EXPECT_TRUE(EndsWith(run.output, run.Counts(0, 0))) << run.output;
  EXPECT_EQ(run.Model(), "");
}

TEST(CleanMesh, OutputsAreReplacedWholeOrNotAtAll) {
  // A 20 x 20 vertex grid: ModelMiddle.obj of some 14 KB.
  std::vector<Point> vertices;
  std::vector<std::array<int, 3>> faces;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      vertices.push_back({x * 1.5f, y * 1.5f, 0.25f});
      if (x > 0 && y > 0) {
        // Vertex numbers are y * 20 + x + 1, so corner - 21, corner - 20 and corner - 1 are the
        // neighbours at (x-1, y-1), (x, y-1) and (x-1, y). For x = y = 1 this gives faces (1, 2,
        // 22) and (1, 22, 21).
        const int corner = y * 20 + x + 1;  // 1-based
        faces.push_back({corner - 21, corner - 20, corner});
        faces.push_back({corner - 21, corner, corner - 1});
      }
    }
  const std::string model = ObjOf(vertices, faces);
  struct Case {
    const char* what;
    long long fileSizeLimit;
    const char* failedReplace;  // the target whose rename fails, or null
    const char* message;
    bool middleWritten;
  };
  // A 4096-byte file size limit makes the ModelMiddle.obj write fail with the system's "File too
  // large". The hook case lets ModelMiddle.obj be written but makes replacing Model.obj fail.
  const Case cases[] = {
      {"the disk fills while writing ModelMiddle.obj", 4096, nullptr,
       "Can't write @ModelMiddle.obj: File too large\n", false},
      {"Model.obj cannot be replaced", 0, "Model.obj",
       "Can't write @Model.obj: the new file could not replace it", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CleanUp run(&model);
    const std::string work = run.dir.Path();
    // CleanMesh runs through RunInChild with the size limit passed in, and its failure becomes
    // exit code 1, checked with the child's output below.
    const ProgramResult child = RunInChild(
        [&] {
          if (c.failedReplace)
            Platform::SetFileOperationHook([&](const char* op, const std::string& path) {
              // The hook refuses only the "replace" operation on the chosen target; every other
              // file operation proceeds.
              return !(std::string(op) == "replace" && path == work + c.failedReplace);
            });
          return run.reconstruction.CleanMesh() ? 0 : 1;
        },
        c.fileSizeLimit);
    EXPECT_EQ(child.exitCode, 1) << child.output;
    std::string message = c.message;
    // '@' marks where the work folder goes; the folder path is used directly in front of the file
    // name, as in the hook.
    message.replace(message.find('@'), 1, work);
    EXPECT_NE(child.output.find(message), std::string::npos) << child.output;
    // Model.obj stays unchanged and no .tmp.obj file is left behind. ModelMiddle.obj exists only
    // when the failure came after it was written.
    EXPECT_EQ(run.Model(), model);
    EXPECT_EQ(run.HasMiddle(), c.middleWritten);
    EXPECT_FALSE(std::filesystem::exists(run.dir.File("Model.tmp.obj")));
    EXPECT_FALSE(std::filesystem::exists(run.dir.File("ModelMiddle.tmp.obj")));
  }
}

// When the system refuses to read Model.obj, the process exits with code 1 and a message holding
// the model path and the system's reason.
TEST(CleanMeshDeathTest, AModelTheSystemRefusesToReadEndsTheRunWithItsReason) {
  for (const bool asFolder : {true, false}) {
    SCOPED_TRACE(asFolder ? "a folder" : "a link to /proc/self/mem");
    CleanUp run(nullptr);
    const std::string model = run.dir.File("Model.obj");
    const std::string reason = MakeUnreadableFile(model, asFolder);
    // An empty reason means such a file reads without error here. That is tolerated only in the
    // link case.
    if (reason.empty()) {  // the read does not fail on this system
      EXPECT_FALSE(asFolder) << "no folder could be made";
      continue;
    }
    // Escapes regex metacharacters so that EXPECT_EXIT matches the path and reason literally.
    std::string pattern;
    for (const char c : "omReadOBJ() failed: can't read data file \"" + model + "\": " + reason) {
      if (std::string(".^$|()[]{}*+?\\").find(c) != std::string::npos) pattern += '\\';
      pattern += c;
    }
    EXPECT_EXIT(run.Clean(), testing::ExitedWithCode(1), pattern);
    EXPECT_FALSE(run.HasMiddle());
  }
}
