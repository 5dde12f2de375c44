// The reconstructor's entry on points sampled from a sphere; the PLY file it
// writes is read back here byte by byte.
#include "Reconstructor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "ReconLog.h"
#include "support/ChildProcess.h"
#include "support/ResourceLimits.h"
#include "support/TempDir.h"

namespace {

// Places count points at z evenly spaced from -1 + 1/count to 1 - 1/count, with the angle stepping
// by a fixed amount each time. Each line holds the position, scaled by radius and moved by cx
// along x, followed by the outward unit normal (x, y, z).
std::string SpherePoints(int count, double radius, double cx) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    const double z = -1 + 2.0 * (i + 0.5) / count, r = std::sqrt(1 - z * z), theta = 2.399963 * i;
    const double x = r * std::cos(theta), y = r * std::sin(theta);
    char line[160];
    std::snprintf(line, sizeof(line), "%f %f %f %f %f %f\n", cx + radius * x, radius * y, radius * z, x, y, z);
    text += line;
  }
  return text;
}

struct PlyMesh {
  std::vector<std::string> comments;
  std::vector<std::array<float, 3>> vertices;
  std::vector<std::vector<int>> faces;
  std::string format;
};

// Reads the header lines for comments, the format line and the two element counts, then decodes
// the body as 12-byte vertices and faces made of a count byte plus 4-byte ints. The final check
// requires the body to end exactly at the end of the file.
PlyMesh ReadPly(const std::string& bytes) {
  PlyMesh mesh;
  const size_t headerEnd = bytes.find("end_header\n");
  EXPECT_NE(headerEnd, std::string::npos);
  std::istringstream header(bytes.substr(0, headerEnd));
  std::string line;
  size_t vertexCount = 0, faceCount = 0;
  while (std::getline(header, line)) {
    if (line.rfind("comment ", 0) == 0) mesh.comments.push_back(line.substr(8));
    if (line.rfind("format ", 0) == 0) mesh.format = line;
    if (line.rfind("element vertex ", 0) == 0) vertexCount = std::stoul(line.substr(15));
    if (line.rfind("element face ", 0) == 0) faceCount = std::stoul(line.substr(13));
  }
  // 11 is the length of "end_header\n", so body points at the first vertex byte.
  const char* body = bytes.data() + headerEnd + 11;
  for (size_t v = 0; v < vertexCount; ++v, body += 12) {
    std::array<float, 3> p;
    std::memcpy(p.data(), body, 12);
    mesh.vertices.push_back(p);
  }
  for (size_t f = 0; f < faceCount; ++f) {
    const unsigned char n = static_cast<unsigned char>(*body++);
    std::vector<int> face(n);
    std::memcpy(face.data(), body, 4 * n);
    body += 4 * n;
    mesh.faces.push_back(face);
  }
  EXPECT_EQ(static_cast<size_t>(body - bytes.data()), bytes.size());
  return mesh;
}

// The argv pointers refer into the copied arguments, which live until the entry returns; the first
// entry stands for the program name.
int RunEntry(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  return ReconstructorEntry(static_cast<int>(argv.size()), argv.data());
}

// The pipeline's call at a small depth.
int RunPipelineCall(const std::string& in, const std::string& out) {
  return RunEntry({"", "--in", in, "--out", out, "--depth", "5", "--minDepth", "7"});
}

// The names in a folder, sorted.
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The text as a death-test pattern that matches it literally.
std::string RegexQuoted(const std::string& text) {
  // Puts a backslash before each regex metacharacter in the set, so that paths and messages match
  // literally in a death-test pattern.
  std::string quoted;
  for (const char c : text) {
    if (std::string(".^$|()[]{}*+?\\").find(c) != std::string::npos) quoted += '\\';
    quoted += c;
  }
  return quoted;
}

// What follows the header of a PLY file: the mesh without the run log.
std::string PlyBody(const std::string& bytes) {
  const size_t end = bytes.find("end_header\n");
  // The returned text starts at end_header itself, so two runs compare equal when their meshes
  // match byte for byte even if their timing comments differ.
  return end == std::string::npos ? std::string() : bytes.substr(end);
}

// One in-process run: its result, what reached standard output, the run log
// and the mesh of the PLY file it wrote.
struct RunResult {
  int result = 0;
  std::string output;
  PlyMesh mesh;
  std::string body;
};

RunResult RunCapturingOutput(const std::vector<std::string>& arguments, const std::string& out) {
  RunResult run;
  testing::internal::CaptureStdout();
  run.result = RunEntry(arguments);
  run.output = testing::internal::GetCapturedStdout();
  logEcho = 0;  // "--verbose" sets it for the rest of the process
  const std::string bytes = ReadWholeFile(out);
  // An empty or missing file means no mesh was written, so the mesh stays empty.
  if (!bytes.empty()) run.mesh = ReadPly(bytes);
  run.body = PlyBody(bytes);
  return run;
}

// Whether the lines begin with the prefixes in this order (other lines may
// come between them).
testing::AssertionResult LinesInOrder(const std::string& text, const std::vector<std::string>& prefixes) {
  // Matching is greedy: each prefix is taken by the first later line that starts with it.
  std::istringstream lines(text);
  std::string line;
  size_t next = 0;
  while (next < prefixes.size() && std::getline(lines, line))
    if (line.rfind(prefixes[next], 0) == 0) ++next;
  if (next == prefixes.size()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "no line \"" << prefixes[next] << "\" in order in:\n" << text;
}

}  // namespace

TEST(Reconstructor, ThePipelinesCallWritesAClosedSphere) {
  TempDir dir;
  const std::string in = dir.Write("PSR.npts", SpherePoints(3000, 2.0, 5.0));
  const std::string out = dir.File("Model.ply");
  testing::internal::CaptureStdout();
  EXPECT_EQ(RunEntry({"", "--in", in, "--out", out, "--depth", "5", "--minDepth", "7"}), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // not verbose
  const PlyMesh mesh = ReadPly(ReadWholeFile(out));
  EXPECT_EQ(mesh.format, "format binary_little_endian 1.0");
  // One title line, three option lines for --in, --out and --depth, and five timing lines;
  // --minDepth adds no line.
  ASSERT_EQ(mesh.comments.size(), 9u);
  EXPECT_EQ(mesh.comments[0], "Running Zurud-Ader Ozerur Udevori Rororuzuzudid (degree 2). Version 3");
  EXPECT_EQ(mesh.comments[1], "\t--in " + in);
  EXPECT_EQ(mesh.comments[2], "\t--out " + out);
  EXPECT_EQ(mesh.comments[3], "\t--depth 5");
  EXPECT_EQ(mesh.comments[8].rfind("#              Total Time:", 0), 0u);
  ASSERT_GT(mesh.faces.size(), 200u);
  // In input coordinates: on the sphere of radius 2 around (5, 0, 0).
  for (const auto& p : mesh.vertices)
    EXPECT_NEAR(std::sqrt((p[0] - 5) * (p[0] - 5) + p[1] * p[1] + p[2] * p[2]), 2.0, 0.15);
  // Each directed edge appearing once with its reverse present means every edge is shared by
  // exactly two faces with opposite directions: a closed, consistently oriented surface.
  std::map<std::pair<int, int>, int> directed;
  for (const auto& face : mesh.faces) {
    ASSERT_EQ(face.size(), 3u);
    for (int k = 0; k < 3; ++k) ++directed[{face[k], face[(k + 1) % 3]}];
  }
  for (const auto& [edge, count] : directed) {
    EXPECT_EQ(count, 1);
    EXPECT_EQ(directed.count({edge.second, edge.first}), 1u);
  }
}

TEST(Reconstructor, MissingOutputPrintsTheUsage) {
  TempDir dir;
  testing::internal::CaptureStdout();
  // Without --out there is nothing to write; the usage goes to standard output and the result is
  // 1.
  EXPECT_EQ(RunEntry({"recon", "--in", dir.File("points.npts")}), 1);  // no mesh: a failed call
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(output.rfind("Usage: recon\n\t--in  <input points>\n", 0), 0u);
  EXPECT_NE(output.find("\t[--verbose]\n"), std::string::npos);
}

TEST(Reconstructor, KernelDepthAboveDepthStops) {
  TempDir dir;
  testing::internal::CaptureStderr();
  // Called directly with argc 7 and no --depth, so the depth keeps its default of 8 and a kernel
  // depth of 9 is rejected with -1.
  EXPECT_EQ(ReconstructWithDegree<2>(7, std::vector<char*>{const_cast<char*>(""), const_cast<char*>("--in"),
                                                          const_cast<char*>("x"), const_cast<char*>("--out"),
                                                          const_cast<char*>("y"), const_cast<char*>("--kernelDepth"),
                                                          const_cast<char*>("9")}
                                                .data()),
            -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "KernelDepth can't be greater than Depth: 9 <= 8\n");
}

TEST(Reconstructor, PointFilesWithoutASurfaceAreRefusedNamingTheFile) {
  const std::string sphere = SpherePoints(200, 2.0, 0.0);
  const auto firstLines = [&](int count) {
    size_t end = 0;
    for (int k = 0; k < count; ++k) end = sphere.find('\n', end) + 1;
    return sphere.substr(0, end);
  };
  // One binary record is six floats, 24 bytes. The "binary cut" case holds two whole records and
  // 10 bytes of a third, so record 3 is the incomplete one.
  const float binaryRecord[6] = {1, 2, 3, 0, 0, 1};
  const std::string binaryPoints(reinterpret_cast<const char*>(binaryRecord), sizeof(binaryRecord));
  const struct {
    const char* what;
    std::string text;
    bool binary;
    std::string message;  // after the file name
  } cases[] = {
      {"empty", "", false, " holds no usable sample"},
      {"blank", " \n\n", false, " holds no usable sample"},
      {"no number", "x y z 0 0 1\n", false, " has an incomplete or unreadable record on line 1"},
      {"not finite", "nan 0 0 0 0 1\n1 inf 0 0 0 1\n1 1 1 0 nan 1\n", false, " holds no usable sample"},
      {"zero normals", "0 0 0 0 0 0\n1 1 1 0 0 0\n", false, " holds no usable sample"},
      {"one point", "1 2 3 0 0 1\n", false, " lie at one point"},
      {"identical points", "1 2 3 0 0 1\n1 2 3 1 0 0\n1 2 3 0 1 0\n", false, " lie at one point"},
      {"normals that cancel", "0 0 0 0 0 1\n0 0 0 0 0 -1\n1 1 1 0 0 1\n1 1 1 0 0 -1\n", false,
       " yields no triangle"},
      {"cut mid-line", sphere + "0.5 1.5\n", false, " has an incomplete or unreadable record on line 201"},
      {"damaged record", firstLines(2) + "1 2 3 0 0 #\n" + sphere, false,
       " has an incomplete or unreadable record on line 3"},
      {"binary cut", binaryPoints + binaryPoints + binaryPoints.substr(0, 10), true,
       " ends in an incomplete record (record 3)"},
  };
  // Each refusal must name the input file, return 1 and leave nothing in the folder but the input.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string in = dir.Write("PSR.npts", c.text);
    std::vector<std::string> arguments = {"", "--in", in, "--out", dir.File("Model.ply"), "--depth", "5"};
    if (c.binary) arguments.push_back("--binary");
    // Standard output is captured only to keep the count of skipped records out of the test log;
    // it is discarded below.
    testing::internal::CaptureStdout();  // the count of skipped records
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunEntry(arguments), 1);
    const std::string errors = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_NE(errors.find(in + c.message), std::string::npos) << errors;
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"PSR.npts"});
  }
  // An input file that does not exist is reported with the system's error text.
  TempDir dir;
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunPipelineCall(dir.File("PSR.npts"), dir.File("Model.ply")), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can't open the point file " + dir.File("PSR.npts") + ": No such file or directory\n");
}

TEST(Reconstructor, FewPointsGiveAMeshOrAreRefusedNamingTheFile) {
  struct Case {
    std::string what;
    std::vector<std::array<float, 6>> points;
    bool normalsUp;  // every normal is +z: a mesh facing up is wanted
  };
  // Three points too sparse for one sample per node at any depth: every
  // density climb ends at the root, once at a root no denser than its child.
  std::vector<Case> cases = {
      {"three points",
       {{1, 0.25f, 0.75f, 0, 0, 1}, {0.25f, 0.5f, 0.25f, 0, 0, 1}, {0.25f, 0.5f, 0, 0, 0, 1}},
       true}};
  std::mt19937 random(5);
  std::uniform_real_distribution<float> unit(-0.5f, 0.5f);
  // Nine random cases across three counts and three cube sizes; their normals are random, so
  // either a mesh or the "no triangle" refusal is accepted.
  for (const int count : {3, 9, 40})
    for (const float size : {1e-3f, 1.0f, 1e3f}) {
      Case c{
          std::to_string(count) + " random points in a cube of " + std::to_string(size), {}, false};
      for (int i = 0; i < count; ++i)
        c.points.push_back({size * unit(random), size * unit(random), size * unit(random),
                            unit(random), unit(random), unit(random)});
      cases.push_back(c);
    }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string text;
    std::array<float, 3> low = {c.points[0][0], c.points[0][1], c.points[0][2]}, high = low;
    for (const auto& p : c.points) {
      char line[200];
      std::snprintf(line, sizeof(line), "%.9g %.9g %.9g %.9g %.9g %.9g\n", p[0], p[1], p[2], p[3],
                    p[4], p[5]);
      text += line;
      for (int a = 0; a < 3; ++a) {
        low[a] = std::min(low[a], p[a]);
        high[a] = std::max(high[a], p[a]);
      }
    }
    const std::string in = dir.Write("PSR.npts", text), out = dir.File("Model.ply");
    testing::internal::CaptureStderr();
    const int result = RunPipelineCall(in, out);
    const std::string errors = testing::internal::GetCapturedStderr();
    // A refusal is accepted only for the random cases, never for the case whose normals all point
    // up.
    if (result != 0) {
      EXPECT_FALSE(c.normalsUp);
      EXPECT_EQ(errors, "The reconstruction from " + in + " yields no triangle\n");
      EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"PSR.npts"});
      continue;
    }
    EXPECT_EQ(errors, "");
    const PlyMesh mesh = ReadPly(ReadWholeFile(out));
    ASSERT_FALSE(mesh.faces.empty());
    // Inside the points' bounding cube, enlarged by the default scale 1.1.
    float edge = 0;
    // edge is 1.1 times the largest extent of the points; every vertex must lie within half of it,
    // with a small margin, of the box's middle on each axis.
    for (int a = 0; a < 3; ++a) edge = std::max(edge, 1.1f * (high[a] - low[a]));
    for (const auto& v : mesh.vertices)
      for (int a = 0; a < 3; ++a) {
        const float middle = (low[a] + high[a]) / 2;
        ASSERT_TRUE(std::fabs(v[a] - middle) <= 0.501f * edge) << a << ": " << v[a];
      }
    if (!c.normalsUp) continue;
    // Summing the cross products of the triangle edges gives twice the mesh's vector area. With
    // all normals +z, its z component must carry over 90% of its length.
    std::array<double, 3> areaVector = {0, 0, 0};
    for (const auto& face : mesh.faces) {
      const auto &p = mesh.vertices[face[0]], &q = mesh.vertices[face[1]],
                 &r = mesh.vertices[face[2]];
      const double u[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]},
                   w[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
      for (int a = 0; a < 3; ++a)
        areaVector[a] += u[(a + 1) % 3] * w[(a + 2) % 3] - u[(a + 2) % 3] * w[(a + 1) % 3];
    }
    const double areaLength =
        std::sqrt(areaVector[0] * areaVector[0] + areaVector[1] * areaVector[1] +
                  areaVector[2] * areaVector[2]);
    EXPECT_GT(areaVector[2], 0.9 * areaLength);
  }
}

TEST(Reconstructor, RecordsThatAreNotFiniteAreSkippedAndCounted) {
  TempDir dir;
  const std::string sphere = SpherePoints(3000, 2.0, 5.0);
  // Not a number or infinite in a coordinate or in the normal; an infinite
  // component once divided the normal's infinite length by itself.
  const std::string bad = "nan 0 0 0 0 1\n5 -inf 0 0 0 1\n5 0 2 inf 0 0\n5 0 2 0 nan 1\n5 0 2 -inf inf 0\n";
  const size_t middle = sphere.find('\n', sphere.size() / 2) + 1;
  const std::string clean = dir.Write("clean.npts", sphere);
  // The first bad record (14 characters) goes before the sphere, and the other four go at the
  // start of a line near the middle.
  const std::string mixed = dir.Write("mixed.npts", bad.substr(0, 14) + sphere.substr(0, middle) + bad.substr(14) +
                                                         sphere.substr(middle));
  ASSERT_EQ(RunPipelineCall(clean, dir.File("clean.ply")), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(RunPipelineCall(mixed, dir.File("mixed.ply")), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Skipped 5 records of " + mixed + " whose position or normal is not finite\n");
  const std::string body = PlyBody(ReadWholeFile(dir.File("clean.ply")));
  ASSERT_GT(body.size(), 1000u);
  // Skipping the records leaves the mesh exactly as it would be from the clean points.
  EXPECT_TRUE(PlyBody(ReadWholeFile(dir.File("mixed.ply"))) == body);  // the same mesh, byte for byte
}

TEST(Reconstructor, DepthsOutsideTheFunctionTablesAreRefusedBeforeUse) {
  TempDir dir;
  const std::string in = dir.Write("PSR.npts", SpherePoints(100, 1.0, 0.0));
  // Both negative and too-large depths are refused with the 0 to 14 range before any file is
  // written.
  for (const char* depth : {"-1", "15", "31", "32", "-40"}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunEntry({"", "--in", in, "--out", dir.File("Model.ply"), "--depth", depth}), 1) << depth;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("Depth must lie between 0 and 14: ") + depth + "\n");
  }
  EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"PSR.npts"});
}

TEST(Reconstructor, AMeshFileThatCannotBeCreatedFailsTheCall) {
  TempDir dir;
  const std::string in = dir.Write("PSR.npts", SpherePoints(500, 1.0, 0.0));
  const std::string out = dir.File("missing/Model.ply");
  testing::internal::CaptureStderr();
  // The mesh is first written to a temporary name in the output folder, so a missing folder fails
  // at that step with the system's error text.
  EXPECT_EQ(RunPipelineCall(in, out), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Can't create the mesh file " + out + ": the temporary file " +
                dir.File("missing/Model.tmp.ply") +
                " could not be created: No such file or directory\n");
}

TEST(Reconstructor, TheMeshIsWrittenAsANewFileNotThroughALinkOrIntoAFifo) {
  TempDir dir, outside;
  const std::string in = dir.Write("PSR.npts", SpherePoints(500, 1.0, 0.0));
  const std::string out = dir.File("Model.ply"), temp = dir.File("Model.tmp.ply");
  const std::string kept = outside.Write("kept.ply", "outside");
  // A symbolic link at the temporary name must not be followed: the file it points to stays
  // unchanged and the final mesh is a regular file.
  std::filesystem::create_symlink(kept, temp);
  EXPECT_EQ(RunPipelineCall(in, out), 0);
  EXPECT_EQ(ReadWholeFile(kept), "outside");
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(out)));
  EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"Model.ply", "PSR.npts"}));

  // An open of the FIFO for writing would wait for a reader for ever.
  ASSERT_EQ(::mkfifo(temp.c_str(), 0600), 0);
  // Runs in a child process with a 30-second alarm, so that a blocked open ends the child instead
  // of the test run.
  const ProgramResult child = RunInChild([&] {
    ::alarm(30);
    return RunPipelineCall(in, out);
  });
  EXPECT_EQ(child.exitCode, 1) << child.output;
  EXPECT_NE(child.output.find("Can't create the mesh file " + out + ": the temporary file " + temp +
                              " could not be created: not a regular file\n"),
            std::string::npos)
      << child.output;
  // The FIFO is refused without being removed.
  EXPECT_TRUE(std::filesystem::is_fifo(temp));
}

TEST(Reconstructor, AFolderAtTheMeshsNameStaysAndNoTemporaryFileIsLeft) {
  TempDir dir;
  const std::string in = dir.Write("PSR.npts", SpherePoints(500, 1.0, 0.0));
  // A non-empty folder at the output name makes the final replacement fail; the folder and its
  // content remain, and the temporary file is removed.
  std::filesystem::create_directory(dir.File("Model.ply"));
  dir.Write("Model.ply/kept.txt", "kept");
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunPipelineCall(in, dir.File("Model.ply")), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Can't write the mesh file " + dir.File("Model.ply") +
                ": the new file could not replace it: Is a directory\n");
  EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"Model.ply", "PSR.npts"}));
  EXPECT_EQ(ReadWholeFile(dir.File("Model.ply/kept.txt")), "kept");
}

TEST(ReconstructorDeathTest, AFailedWriteLeavesTheOldMeshAndNoTemporaryFile) {
  TempDir dir;
  const std::string in = dir.Write("PSR.npts", SpherePoints(3000, 2.0, 5.0));
  const std::string out = dir.Write("Model.ply", "an earlier mesh\n");
  // The new mesh is far larger than the limit; the messages are not.
  EXPECT_EXIT(
      {
        if (!LimitFileSize(4096)) std::exit(2);
        std::exit(RunPipelineCall(in, out));
      },
      testing::ExitedWithCode(1),
      "PLY ERROR: can't write " + RegexQuoted(dir.File("Model.tmp.ply")) + ": File too large\n" +
          "Can't write the mesh file " + RegexQuoted(out) + "\n");
  EXPECT_TRUE(ReadWholeFile(out) == "an earlier mesh\n");  // bytes not shown: the old mesh or not
  EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"Model.ply", "PSR.npts"}));
}

TEST(Reconstructor, OptionTableHoldsTheSixteenOptionsWithTheirDefaults) {
  enum Kind { kFlag, kInt, kFloat, kString };
  const struct {
    const char* name;
    Kind kind;
    double value;  // the default of an int or float option
  } expected[] = {
      {"in", kString, 0},        {"depth", kInt, 8},         {"out", kString, 0},
      {"refine", kInt, 3},       {"noResetSamples", kFlag, 0}, {"noClipTree", kFlag, 0},
      {"binary", kFlag, 0},      {"solverDivide", kInt, 8},  {"isoDivide", kInt, 8},
      {"scale", kFloat, 1.1f},   {"verbose", kFlag, 0},      {"kernelDepth", kInt, 0},
      {"samplesPerNode", kFloat, 1.0f}, {"confidence", kFlag, 0}, {"manifold", kFlag, 0},
      {"polygonMesh", kFlag, 0},
  };
  // Options are checked by position: flags are plain cmdLineReadable, ints and floats carry their
  // defaults, strings start as null, and none is marked present.
  const ReconstructorOptions options;
  ASSERT_EQ(ReconstructorOptions::paramNum, 16);
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_STREQ(options.paramNames[i], expected[i].name);
    const cmdLineReadable* option = options.params[i];
    EXPECT_EQ(option->present, 0);
    switch (expected[i].kind) {
      case kFlag: EXPECT_TRUE(typeid(*option) == typeid(cmdLineReadable)); break;
      case kInt:
        ASSERT_TRUE(typeid(*option) == typeid(cmdLineInt));
        EXPECT_EQ(static_cast<const cmdLineInt*>(option)->value, expected[i].value);
        break;
      case kFloat:
        ASSERT_TRUE(typeid(*option) == typeid(cmdLineFloat));
        // The expected defaults were stored as float values widened to double, so they are
        // compared after narrowing back to float.
        EXPECT_EQ(static_cast<const cmdLineFloat*>(option)->value, static_cast<float>(expected[i].value));
        break;
      case kString:
        ASSERT_TRUE(typeid(*option) == typeid(cmdLineString));
        EXPECT_EQ(static_cast<const cmdLineString*>(option)->value, nullptr);
        break;
    }
  }
}

TEST(Reconstructor, RunLogListsTheGivenOptionsInItsOwnOrderAndVerboseEchoesIt) {
  TempDir dir;
  std::string points;
  const std::string text = SpherePoints(3000, 2.0, 5.0);
  std::istringstream records(text);
  float record[6];
  // The text points are parsed back into floats and stored as 24-byte binary records for the
  // --binary run.
  while (records >> record[0] >> record[1] >> record[2] >> record[3] >> record[4] >> record[5])
    points.append(reinterpret_cast<const char*>(record), sizeof(record));
  const std::string in = dir.Write("PSR.bin", points);
  const std::string out = dir.File("Model.ply");
  // Every option, in an order of its own; "--verbose" gets no line.
  const RunResult run = RunCapturingOutput(
      {"", "--polygonMesh", "--manifold", "--confidence", "--noClipTree", "--noResetSamples", "--samplesPerNode",
       "1.5", "--kernelDepth", "4", "--scale", "1.2", "--refine", "2", "--verbose", "--isoDivide", "2",
       "--solverDivide", "3", "--depth", "5", "--binary", "--out", out, "--in", in},
      out);
  EXPECT_EQ(run.result, 0);
  const std::vector<std::string> lines = {
      "Running Zurud-Ader Ozerur Udevori Rororuzuzudid (degree 2). Version 3",
      "\t--in " + in,
      "\t--out " + out,
      "\t--binary",
      "\t--depth 5",
      "\t--solverDivide 3",
      "\t--isoDivide 2",
      "\t--refine 2",
      "\t--scale 1.200000",
      "\t--kernelDepth 4",
      "\t--samplesPerNode 1.500000",
      "\t--noResetSamples",
      "\t--noClipTree",
      "\t--confidence",
      "\t--manifold",
      "\t--polygonMesh",
      "#             Tree set in: ",
      "#Laplacian Weights Set In: ",
      "# Linear System Solved In: ",
      "#         Got Polygons in: ",
      "#              Total Time: ",
  };
  ASSERT_EQ(run.mesh.comments.size(), lines.size());
  for (size_t k = 0; k < lines.size(); ++k) {
    // The title and fifteen option lines match exactly, with --verbose absent and floats printed
    // with six decimals; the five timing lines match by prefix only. With --polygonMesh the
    // extraction line reads "Got Polygons".
    if (k < 16)
      EXPECT_EQ(run.mesh.comments[k], lines[k]);
    else
      EXPECT_EQ(run.mesh.comments[k].rfind(lines[k], 0), 0u) << run.mesh.comments[k];
  }
  // The echo carries the run log in the same order.
  EXPECT_TRUE(LinesInOrder(run.output, lines));
  // Polygons, not only triangles.
  EXPECT_TRUE(std::any_of(run.mesh.faces.begin(), run.mesh.faces.end(),
                          [](const std::vector<int>& face) { return face.size() > 3; }));
}

TEST(Reconstructor, VerboseEchoesTheStepsInTheirOrder) {
  TempDir dir;
  const std::string in = dir.Write("PSR.npts", SpherePoints(3000, 2.0, 5.0));
  const std::string out = dir.File("Model.ply");
  // The quiet run goes first and writes to the same output, so its mesh body can be compared with
  // the verbose run's.
  const RunResult quiet = RunCapturingOutput({"", "--in", in, "--out", out, "--depth", "5"}, out);
  EXPECT_EQ(quiet.output, "");
  const RunResult run = RunCapturingOutput({"", "--in", in, "--out", out, "--depth", "5", "--verbose"}, out);
  EXPECT_EQ(run.result, 0);
  EXPECT_TRUE(LinesInOrder(
      run.output,
      {"Running Zurud-Ader Ozerur Udevori Rororuzuzudid (degree 2). Version 3", "\t--in " + in, "\t--out " + out,
       "\t--depth 5", "Function Data Set In: ", "Memory Usage: ", "#             Tree set in: ", "Leaves/Nodes: ",
       "   Tree Size: ", "Memory Usage: ", "Tree Clipped In: ", "Leaves/Nodes: ", "   Tree Size: ",
       "Finalized 1 In: ", "Leaves/Nodes: ", "Memory Usage: ", "#Laplacian Weights Set In: ", "Memory Usage: ",
       "Finalized 2 In: ", "Leaves/Nodes: ", "Memory Usage: ", "# Linear System Solved In: ", "Memory Usage: ",
       "Got average in: ", "Iso-Value: ", "Memory Usage: ", "#        Got Triangles in: ",
       "#              Total Time: "}));
  // Verbose output adds nothing to the file: there are still nine comments, with the triangle line
  // seventh.
  ASSERT_EQ(run.mesh.comments.size(), 9u);
  EXPECT_EQ(run.mesh.comments[7].rfind("#        Got Triangles in: ", 0), 0u);
  EXPECT_TRUE(run.body == quiet.body);  // the echo changes nothing else
}

TEST(Reconstructor, EachBlockAndResetSwitchHasItsEffect) {
  TempDir dir;
  const std::string in = dir.Write("PSR.npts", SpherePoints(3000, 2.0, 5.0));
  const std::string out = dir.File("Model.ply");
  const auto run = [&](std::vector<std::string> extra) {
    std::vector<std::string> arguments = {"", "--in", in, "--out", out, "--depth", "5", "--verbose"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    RunResult result = RunCapturingOutput(arguments, out);
    EXPECT_EQ(result.result, 0);
    return result;
  };
  const auto has = [](const RunResult& r, const char* text) { return r.output.find(text) != std::string::npos; };
  // Every run uses depth 5 with --verbose, so the messages of each step can be searched for in the
  // output.
  const RunResult plain = run({});
  // Only the whole-tree extraction reports its triangles; any non-zero
  // isoDivide, negative included, extracts block by block.
  EXPECT_FALSE(has(plain, "Added triangles in: "));
  EXPECT_TRUE(has(run({"--isoDivide", "0"}), "Added triangles in: "));
  EXPECT_FALSE(has(run({"--isoDivide", "-1"}), "Added triangles in: "));
  EXPECT_FALSE(has(run({"--isoDivide", "2"}), "Added triangles in: "));
  // Depths below the solver's divide are solved in blocks.
  EXPECT_FALSE(has(plain, "\tNodes["));
  EXPECT_TRUE(has(run({"--solverDivide", "3"}), "\tNodes["));
  // The clip is skipped on request.
  EXPECT_TRUE(has(plain, "Tree Clipped In: "));
  EXPECT_FALSE(has(run({"--noClipTree"}), "Tree Clipped In: "));
  // The samples are splatted another way without the reset.
  EXPECT_FALSE(run({"--noResetSamples"}).body == plain.body);
  // The splat depth defaults to depth - 2; a kernel depth equal to the depth runs.
  EXPECT_TRUE(run({"--kernelDepth", "3"}).body == plain.body);
  EXPECT_FALSE(run({"--kernelDepth", "4"}).body == plain.body);
  EXPECT_FALSE(run({"--kernelDepth", "5"}).body.empty());
}
