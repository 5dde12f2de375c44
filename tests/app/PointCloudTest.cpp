// The whole point-cloud phase on a generated scene, checked against the
// scene's exact geometry.
#include <gtest/gtest.h>

#include <Eigen/LU>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "SceneGenerator.h"
#include "VideoReconstruction.h"
#include "platform/FileSystem.h"
#include "support/ChildProcess.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

using namespace Qel_Sorvanta;

namespace {

const int kWidth = 160, kHeight = 120, kFrames = 7;

SceneGenerator::SceneOptions Options(const std::string& extraConfig) {
  SceneGenerator::SceneOptions options;
  options.frames = kFrames;
  options.width = kWidth;
  options.height = kHeight;
  options.extraConfig = "NbrFrmNum 3\n" + extraConfig;
  return options;
}

struct RunResult {
  bool ok;
  std::string output;
};

RunResult RunPipeline(const std::string& folder, std::uint32_t seed = 5) {
  CVideoReconstruction reconstruction((folder + "config.txt").c_str());
  reconstruction.samplerSeed = seed;
  testing::internal::CaptureStdout();
  const bool ok = reconstruction.Initialize() && reconstruction.Run();
  return {ok, testing::internal::GetCapturedStdout()};
}

// The names in a folder, sorted; with withContents, each followed by a
// blank and the file's bytes.
std::vector<std::string> FolderNames(const std::string& folder, bool withContents = false) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string() +
                    (withContents ? " " + ReadWholeFile(entry.path().string()) : ""));
  std::sort(names.begin(), names.end());
  return names;
}

struct OrientedPoint {
  Eigen::Vector3d position, normal;
};

std::vector<OrientedPoint> ReadPsr(const std::string& path) {
  std::vector<OrientedPoint> points;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    OrientedPoint p;
    fields >> p.position.x() >> p.position.y() >> p.position.z() >> p.normal.x() >> p.normal.y() >>
        p.normal.z();
    std::string rest;
    EXPECT_TRUE(fields && !(fields >> rest)) << line;
    EXPECT_TRUE(p.position.allFinite() && p.normal.allFinite()) << line;
    points.push_back(p);
  }
  return points;
}

// Distance, normal and coverage figures of the oriented points against the
// scene; coverage counts the middle frame's surface samples (every 4th
// pixel) that have a point within three sampling steps.
void CheckAgainstTheScene(const std::vector<OrientedPoint>& points, const std::string& mode,
                          size_t leastPoints, double leastCoverage) {
  const SceneGenerator::Scene scene = SceneGenerator::MakeScene(Options(""));
  const double sceneSize = 200;  // the cameras' distance to the scene's centre
  size_t close = 0;
  double angleSum = 0;
  for (const OrientedPoint& p : points) {
    if (SceneGenerator::DistanceToSurface(p.position) < 0.01 * sceneSize) ++close;
    const double cosine = std::clamp(p.normal.normalized().dot(SceneGenerator::SurfaceNormalNear(p.position)), -1.0, 1.0);
    angleSum += std::acos(cosine) * 180 / M_PI;
  }
  const int middle = kFrames / 2;
  const Eigen::Matrix4d toWorld = scene.cameras[middle].worldToCamera.inverse();
  size_t samples = 0, covered = 0;
  for (int v = 8; v < kHeight - 8; v += 4)
    for (int u = 8; u < kWidth - 8; u += 4) {
      const double depth = SceneGenerator::DepthAt(scene, middle, u, v);
      const Eigen::Vector4d cameraPoint((u - scene.cx) / scene.fx * depth, (v - scene.cy) / scene.fy * depth, depth, 1);
      const Eigen::Vector3d surface = (toWorld * cameraPoint).head<3>();
      const double reach = 3 * 2 * depth / scene.fx;  // three steps of 2 pixels
      ++samples;
      for (const OrientedPoint& p : points)
        if ((p.position - surface).norm() < reach) {
          ++covered;
          break;
        }
    }
  const double closeShare = static_cast<double>(close) / points.size();
  const double meanAngle = angleSum / points.size();
  const double coverage = static_cast<double>(covered) / samples;
  std::cout << mode << ": " << points.size() << " points, " << 100 * closeShare
            << "% within 1% of the scene size, mean normal error " << meanAngle << " degrees, "
            << 100 * coverage << "% of the middle frame's surface covered\n";
  EXPECT_GT(points.size(), leastPoints);
  EXPECT_GE(closeShare, 0.99);
  EXPECT_LT(meanAngle, 5.0);
  EXPECT_GT(coverage, leastCoverage);
}

}  // namespace

TEST(PointCloud, GridAndAdaptiveSamplingGiveOrientedPointsOnTheSurface) {
  for (const char* mode : {"IfAdptSmp 0\n", "IfAdptSmp 1\n"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    std::string error;
    ASSERT_TRUE(SceneGenerator::WriteScene(dir.Path(), Options(mode), &error)) << error;
    const RunResult run = RunPipeline(dir.Path());
    ASSERT_TRUE(run.ok) << run.output;
    // Only the outputs remain in the work folder.
    const std::vector<std::string> names = FolderNames(dir.File("Rec"));
    EXPECT_EQ(names, (std::vector<std::string>{"PSR.npts", "PtNorm.obj"}));
    const std::vector<OrientedPoint> points = ReadPsr(dir.File("Rec/PSR.npts"));
    // At this frame size the default gradient limit leaves out the floor and
    // the sphere's rim; adaptive samples are fewer and cover more each.
    const bool grid = std::string(mode) == "IfAdptSmp 0\n";
    CheckAgainstTheScene(points, grid ? "grid" : "adaptive", grid ? 300 : 80, grid ? 0.45 : 0.2);
    // PtNorm.obj: the same points as "vn" and "v" lines.
    std::ifstream obj(dir.File("Rec/PtNorm.obj"));
    std::string vn, v;
    double nx, ny, nz, x, y, z;
    size_t lines = 0;
    while (obj >> vn >> nx >> ny >> nz >> v >> x >> y >> z) {
      ASSERT_LT(lines, points.size());
      EXPECT_EQ(vn, "vn");
      EXPECT_EQ(v, "v");
      EXPECT_NEAR(x, points[lines].position.x(), 1e-6);
      EXPECT_NEAR(nz, points[lines].normal.z(), 1e-6);
      ++lines;
    }
    EXPECT_EQ(lines, points.size());
  }
}

TEST(PointCloud, ResumedAndMergedRunsGiveTheSamePointSet) {
  TempDir whole, resumed, merged;
  std::string error;
  ASSERT_TRUE(SceneGenerator::WriteScene(whole.Path(), Options("IfAdptSmp 0\n"), &error)) << error;
  ASSERT_TRUE(SceneGenerator::WriteScene(resumed.Path(), Options("IfAdptSmp 0\nIfRunMergePoint 0\n"), &error));
  ASSERT_TRUE(SceneGenerator::WriteScene(merged.Path(), Options("IfAdptSmp 0\nMaxFileNum 2\n"), &error));
  ASSERT_TRUE(RunPipeline(whole.Path()).ok);

  // Sampling alone, then merging and selection alone on its point files.
  ASSERT_TRUE(RunPipeline(resumed.Path()).ok);
  EXPECT_FALSE(std::filesystem::exists(resumed.File("Rec/PSR.npts")));
  EXPECT_TRUE(std::filesystem::exists(resumed.File("Rec/_PtCld6.raw")));
  resumed.Write("config.txt", ReadWholeFile(resumed.File("config.txt")) +
                                  "IfRunMergePoint 1\nIfRunPointSample 0\n");
  const RunResult selection = RunPipeline(resumed.Path());
  ASSERT_TRUE(selection.ok) << selection.output;
  EXPECT_FALSE(std::filesystem::exists(resumed.File("Rec/_PtCld0.raw")));

  const RunResult mergedRun = RunPipeline(merged.Path());
  ASSERT_TRUE(mergedRun.ok) << mergedRun.output;
  EXPECT_NE(mergedRun.output.find("Merged to 4 Files\nMerged to 2 Files\n"), std::string::npos);

  const std::string expected = ReadWholeFile(whole.File("Rec/PSR.npts"));
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(ReadWholeFile(resumed.File("Rec/PSR.npts")), expected);
  EXPECT_EQ(ReadWholeFile(merged.File("Rec/PSR.npts")), expected);
}

TEST(PointCloud, FailedSelectionKeepsThePointFilesAndFailsTheRun) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(SceneGenerator::WriteScene(dir.Path(), Options("IfAdptSmp 0\nIfRunMergePoint 0\n"), &error));
  ASSERT_TRUE(RunPipeline(dir.Path()).ok);
  dir.Write("config.txt", ReadWholeFile(dir.File("config.txt")) + "IfRunMergePoint 1\nIfRunPointSample 0\n");
  std::filesystem::remove(dir.File("DATA/_depth3.raw"));
  const RunResult run = RunPipeline(dir.Path());
  EXPECT_FALSE(run.ok);
  EXPECT_NE(run.output.find("DATA/_depth3.raw is missing"), std::string::npos) << run.output;
  for (int j = 0; j < kFrames; ++j)
    EXPECT_TRUE(std::filesystem::exists(dir.File("Rec/_PtCld" + std::to_string(j) + ".raw")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("Rec/PSR.npts")));
}

TEST(PointCloud, PointFilesOfAnotherFrameRangeAreKeptForTheRightOne) {
  TempDir direct, resumed;
  std::string error;
  const std::string frames = "IfAdptSmp 0\nStartFrmIdx 4\nEndFrmIdx 6\n";
  ASSERT_TRUE(SceneGenerator::WriteScene(direct.Path(), Options(frames), &error)) << error;
  ASSERT_TRUE(SceneGenerator::WriteScene(resumed.Path(), Options(frames + "IfRunMergePoint 0\n"), &error));
  ASSERT_TRUE(RunPipeline(direct.Path()).ok);
  ASSERT_TRUE(RunPipeline(resumed.Path()).ok);
  const std::string config = ReadWholeFile(resumed.File("config.txt")) +
                             "IfRunMergePoint 1\nIfRunPointSample 0\nMaxFileNum 2\n";
  const std::string work = resumed.File("Rec/");

  // Two frames where three point files were sampled: refused at once.
  resumed.Write("config.txt", config + "StartFrmIdx 0\nEndFrmIdx 1\n");
  const std::vector<std::string> before = FolderNames(work, true);
  const RunResult fewer = RunPipeline(resumed.Path());
  EXPECT_FALSE(fewer.ok);
  EXPECT_NE(fewer.output.find("The point files in " + resumed.File("Rec") + " go up to " + work +
                              "_PtCld2.raw, but the frames StartFrmIdx ... EndFrmIdx (0 ... 1) "
                              "give only 2: they were sampled for another frame range; no file "
                              "is changed. Set the frame range they were sampled with in " +
                              resumed.File("config.txt") + ", or IfRunPointSample 1 to sample again\n"),
            std::string::npos)
      << fewer.output;
  EXPECT_TRUE(FolderNames(work, true) == before);

  // Three frames of which the files hold no point, then three that hold
  // some (a merge record beside the files by then): the selection meets
  // points of other frames, writes nothing and keeps every point file.
  for (const char* range : {"StartFrmIdx 0\nEndFrmIdx 2\n", "StartFrmIdx 3\nEndFrmIdx 5\n"}) {
    SCOPED_TRACE(range);
    resumed.Write("config.txt", config + range);
    const RunResult other = RunPipeline(resumed.Path());
    EXPECT_FALSE(other.ok);
    const std::string frames = range[12] == '0' ? "0 ... 2" : "3 ... 5";
    EXPECT_NE(other.output.find(" records of the point files name a frame outside " + frames +
                                ": the point files were sampled for another frame range, so " +
                                work + "PSR.npts is not written and the point files are kept. "
                                "Set the frame range they were sampled with in " +
                                resumed.File("config.txt") + ", or IfRunPointSample 1 to sample again\n"),
              std::string::npos)
        << other.output;
    EXPECT_FALSE(std::filesystem::exists(work + "PSR.npts"));
    EXPECT_TRUE(std::filesystem::exists(work + "_PtCld1.raw"));
  }

  // The right frames then select from them what a direct run selects.
  resumed.Write("config.txt", config);
  const RunResult selection = RunPipeline(resumed.Path());
  ASSERT_TRUE(selection.ok) << selection.output;
  const std::string expected = ReadWholeFile(direct.File("Rec/PSR.npts"));
  EXPECT_FALSE(expected.empty());
  EXPECT_TRUE(ReadWholeFile(work + "PSR.npts") == expected);
  EXPECT_EQ(FolderNames(work), (std::vector<std::string>{"PSR.npts", "PtNorm.obj"}));
}

TEST(PointCloud, ASamplingThatFindsNoDisparityInRangeNamesDspMinAndDspMax) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(SceneGenerator::WriteScene(dir.Path(), Options("IfAdptSmp 0\nDspMin 5\nDspMax 6\n"), &error));
  const RunResult run = RunPipeline(dir.Path());
  ASSERT_TRUE(run.ok) << run.output;
  EXPECT_NE(run.output.find("No point was selected: " + dir.File("Rec/PSR.npts") + " and " +
                            dir.File("Rec/PtNorm.obj") +
                            " are empty; no disparity that the sampling looked at in frames 0 ... "
                            "6 lies in DspMin ... DspMax (5 ... 6), so it found no point: set "
                            "DspMin and DspMax in " + dir.File("config.txt") +
                            " to the range of the disparity maps\n"),
            std::string::npos)
      << run.output;
  // A later selection from those point files names the two keys as well.
  dir.Write("config.txt", ReadWholeFile(dir.File("config.txt")) + "IfRunPointSample 0\n");
  const RunResult again = RunPipeline(dir.Path());
  ASSERT_TRUE(again.ok) << again.output;
  EXPECT_NE(again.output.find("are empty; the point files hold no point: the sampling that wrote "
                              "them found none in frames 0 ... 6; if no disparity of the maps "
                              "lies in DspMin ... DspMax (5 ... 6) of " + dir.File("config.txt") +
                              ", set the two to the maps' range and IfRunPointSample 1 to sample "
                              "again\n"),
            std::string::npos)
      << again.output;
}

namespace {

// 64-bit FNV-1a over the bytes.
std::uint64_t Fnv1a(const std::string& bytes, std::uint64_t hash = 14695981039346656037ull) {
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string Hex(std::uint64_t value) {
  std::ostringstream text;
  text << std::hex << std::setw(16) << std::setfill('0') << value;
  return text.str();
}

// A scene whose point files are sampled once; each case copies it, merges
// and selects with MaxFileNum 2 (7 files -> 4 -> 2), and compares the
// outcome with an uninterrupted run's PSR.npts.
struct MergeResume {
  TempDir sampled;
  std::string expected;
  MergeResume() {
    TempDir whole;
    std::string error;
    EXPECT_TRUE(SceneGenerator::WriteScene(whole.Path(), Options("IfAdptSmp 0\nMaxFileNum 2\n"), &error));
    // A merge state left by an earlier run: sampling anew must drop it, or
    // only two of the new point files would be selected.
    std::filesystem::create_directories(whole.File("Rec"));
    whole.Write("Rec/_MrgPass.txt", "replaced 7 2\n");
    EXPECT_TRUE(RunPipeline(whole.Path()).ok);
    expected = ReadWholeFile(whole.File("Rec/PSR.npts"));
    EXPECT_FALSE(expected.empty());
    EXPECT_TRUE(SceneGenerator::WriteScene(sampled.Path(), Options("IfAdptSmp 0\nIfRunMergePoint 0\n"), &error));
    EXPECT_TRUE(RunPipeline(sampled.Path()).ok);
  }
  // A copy of the sampled scene set to merge and select only.
  void CopyTo(const TempDir& dir) const {
    std::filesystem::copy(sampled.Path(), dir.Path(), std::filesystem::copy_options::recursive);
    // The copy's own project, in place of the sampled scene's.
    std::string config = ReadWholeFile(dir.File("config.txt"));
    config.replace(config.find(sampled.Path()), sampled.Path().size(), dir.Path());
    dir.Write("config.txt", config + "IfRunMergePoint 1\nIfRunPointSample 0\nMaxFileNum 2\n");
  }
  // What a run that ends as an uninterrupted one leaves: only PSR.npts,
  // as that run wrote it, and PtNorm.obj.
  void ExpectWholeResult(const TempDir& dir) const {
    EXPECT_TRUE(ReadWholeFile(dir.File("Rec/PSR.npts")) == expected);
    EXPECT_EQ(FolderNames(dir.File("Rec")), (std::vector<std::string>{"PSR.npts", "PtNorm.obj"}));
  }
  // A copy with a merge state file and a PSR.npts and PtNorm.obj as an
  // earlier run left them.
  void CopyWithRecord(const TempDir& dir, const std::string& record, const std::string& psr,
                      const std::string& obj) const {
    CopyTo(dir);
    dir.Write("Rec/_MrgPass.txt", record);
    dir.Write("Rec/PSR.npts", psr);
    dir.Write("Rec/PtNorm.obj", obj);
  }
};

// Sampled once for the tests that share it.
const MergeResume& SharedScene() {
  static const MergeResume scene;
  return scene;
}

bool EndsWith(const std::string& path, const std::string& name) {
  return path.size() >= name.size() &&
         path.compare(path.size() - name.size(), name.size(), name) == 0;
}

// Fails the operation named `operation` on a path ending in `name`, once.
void FailOnce(const char* operation, const std::string& name) {
  auto failed = std::make_shared<bool>(false);
  Platform::SetFileOperationHook([=](const char* op, const std::string& path) {
    if (*failed || std::string(op) != operation || !EndsWith(path, name)) return true;
    *failed = true;
    return false;
  });
}

// Runs the pipeline in the folder with that operation failing once: the
// first pass's first delete of _PtCld0.raw ("remove") leaves "written 7 4",
// its first move onto it ("move") "deleted 7 4".
void StopAtFailed(const TempDir& dir, const char* operation, const std::string& name) {
  FailOnce(operation, name);
  const RunResult run = RunPipeline(dir.Path());
  Platform::SetFileOperationHook(nullptr);
  EXPECT_FALSE(run.ok);
}

// Runs the pipeline with the selection failing for want of a disparity map:
// both passes finished, "replaced 4 2" beside _PtCld0.raw and _PtCld1.raw.
void StopBeforeTheSelection(const TempDir& dir) {
  std::filesystem::rename(dir.File("DATA/_depth3.raw"), dir.File("depth3.keep"));
  EXPECT_FALSE(RunPipeline(dir.Path()).ok);
  std::filesystem::rename(dir.File("depth3.keep"), dir.File("DATA/_depth3.raw"));
}

// Runs the pipeline in a child that ends before it flushes the merged file
// `merged` while the state file holds `record` (null: no state file).
void StopAtMergedFlush(const TempDir& dir, const char* merged, const char* record) {
  const std::string state = dir.File("Rec/_MrgPass.txt");
  const ProgramResult child = RunInChild([&] {
    Platform::SetFileOperationHook([&](const char* op, const std::string& path) {
      const bool recorded = record ? ReadWholeFile(state) == record : !std::filesystem::exists(state);
      if (std::string(op) == "flush" && recorded && EndsWith(path, merged)) _exit(99);
      return true;
    });
    RunPipeline(dir.Path());
    return 0;
  });
  EXPECT_EQ(child.exitCode, 99) << child.output;
}

// Expects the output to end with the line; in it '@' stands for the work
// folder and '#' for the scene's.
void ExpectLastLine(const std::string& output, std::string line, const TempDir& dir) {
  for (size_t at; (at = line.find('@')) != std::string::npos;) line.replace(at, 1, dir.File("Rec/"));
  for (size_t at; (at = line.find('#')) != std::string::npos;) line.replace(at, 1, dir.Path());
  ASSERT_GE(output.size(), line.size()) << output;
  EXPECT_EQ(output.substr(output.size() - line.size()), line) << output;
}

using FolderStep = std::function<void(const TempDir&)>;
// Checks the output of the refused run and of the run after the mend.
using OutputsCheck = std::function<void(const std::string& refused, const std::string& mended)>;

// A copy of the sampled scene changed by `steps`: the run must end with the
// line `message` gives for the folder as the steps left it, and change no
// file; after `mend`, the run ends as an uninterrupted one.
void ExpectRefusedThenMended(const MergeResume& scene, const std::vector<FolderStep>& steps,
                             const std::function<std::string(const TempDir&)>& message,
                             const std::vector<FolderStep>& mend,
                             const OutputsCheck& outputs = nullptr) {
  TempDir dir;
  scene.CopyTo(dir);
  const std::string work = dir.File("Rec/");
  for (const FolderStep& step : steps) step(dir);
  const std::string line = message(dir);
  const std::vector<std::string> before = FolderNames(work, true);
  const RunResult run = RunPipeline(dir.Path());
  EXPECT_FALSE(run.ok);
  ExpectLastLine(run.output, line, dir);
  EXPECT_TRUE(FolderNames(work, true) == before);

  for (const FolderStep& step : mend) step(dir);
  const RunResult resumed = RunPipeline(dir.Path());
  EXPECT_TRUE(resumed.ok) << resumed.output;
  scene.ExpectWholeResult(dir);
  if (outputs) outputs(run.output, resumed.output);
}

}  // namespace

// Guards every byte the phase writes against unintended change. When a
// change of the outputs is meant, run this test and copy the digests it
// prints into the table.
TEST(PointCloud, OutputsMatchTheirStoredDigests) {
  struct Case {
    const char* settings;
    std::uint32_t seed;
    const char* pointFilesDigest;  // _PtCld0.raw, _PtCld1.raw, ... in order
    const char* pointSetDigest;    // PSR.npts then PtNorm.obj
  };
  const Case cases[] = {
      {"IfAdptSmp 0\n", 5, "b36d1614369c9a4d", "27c2f855591a8a01"},
      {"IfAdptSmp 0\nNbrFrmNum 2\nNbrFrmStep 2\nStartFrmIdx 1\n", 5, "8f8aa3ded15c3b29", "76574c6310bae92b"},
      {"IfAdptSmp 1\n", 7, "ff5a9686c88a2fa6", "6256a3939f8b45ff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    TempDir dir;
    std::string error;
    SceneGenerator::SceneOptions options = Options(c.settings);
    options.width = 64;
    options.height = 48;
    ASSERT_TRUE(SceneGenerator::WriteScene(dir.Path(), options, &error)) << error;
    CVideoReconstruction reconstruction(dir.File("config.txt").c_str());
    reconstruction.samplerSeed = c.seed;
    testing::internal::CaptureStdout();
    bool ok = reconstruction.Initialize() && reconstruction.PrepareMaps() && reconstruction.SamplePoints();
    std::uint64_t pointFiles = Fnv1a("");
    const int fileCount = reconstruction.params.EndFrmIdx - reconstruction.params.StartFrmIdx + 1;
    for (int j = 0; ok && j < fileCount; ++j)
      pointFiles = Fnv1a(ReadWholeFile(dir.File("Rec/_PtCld" + std::to_string(j) + ".raw")), pointFiles);
    const int merged = ok ? reconstruction.MergePointFiles() : -1;
    ok = ok && merged >= 0 && reconstruction.SelectPoints(merged);
    const std::string output = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << output;
    const std::string psr = ReadWholeFile(dir.File("Rec/PSR.npts"));
    ASSERT_FALSE(psr.empty());
    const std::uint64_t pointSet = Fnv1a(ReadWholeFile(dir.File("Rec/PtNorm.obj")), Fnv1a(psr));
    EXPECT_EQ(Hex(pointFiles), c.pointFilesDigest);
    EXPECT_EQ(Hex(pointSet), c.pointSetDigest);
  }
}

TEST(PointCloud, AResumedRunAfterAFailedMergeOrSelectionGivesTheSamePointSet) {
  const MergeResume& scene = SharedScene();
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> breakIt, mendIt;
    std::vector<std::string> messages;  // '@' stands for the work folder
  };
  const Case cases[] = {
      {"an input of the first pass cannot be deleted",
       [](const TempDir&) { FailOnce("remove", "/_PtCld3.raw"); },
       [](const TempDir&) {},
       {"Can't delete the point file @_PtCld3.raw", "the merged point files @_MrgPtCld0.raw ... @_MrgPtCld3.raw"}},
      {"a merged file of the second pass cannot be moved",
       [](const TempDir&) {
         auto pass = std::make_shared<int>(0);
         Platform::SetFileOperationHook([=](const char* op, const std::string& path) {
           // The second move onto _PtCld1.raw belongs to the second pass.
           return !(std::string(op) == "move" && path.find("/_PtCld1.raw") != std::string::npos && ++*pass == 2);
         });
       },
       [](const TempDir&) {},
       {"Can't move the merged point file @_MrgPtCld1.raw to @_PtCld1.raw",
        "are in the point file @_PtCld0.raw and the merged point file @_MrgPtCld1.raw"}},
      {"the merge state cannot be recorded",
       [](const TempDir&) { FailOnce("replace", "/_MrgPass.txt"); },
       [](const TempDir&) {},
       {"Can't write the merge state file @_MrgPass.txt"}},
      {"the selection fails after both passes",
       [](const TempDir& dir) {
         std::filesystem::rename(dir.File("DATA/_depth3.raw"), dir.File("depth3.keep"));
       },
       [](const TempDir& dir) {
         std::filesystem::rename(dir.File("depth3.keep"), dir.File("DATA/_depth3.raw"));
       },
       {"DATA/_depth3.raw is missing"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    scene.CopyTo(dir);
    c.breakIt(dir);
    const RunResult failed = RunPipeline(dir.Path());
    Platform::SetFileOperationHook(nullptr);
    EXPECT_FALSE(failed.ok);
    for (std::string message : c.messages) {
      for (size_t at; (at = message.find('@')) != std::string::npos;) message.replace(at, 1, dir.File("Rec/"));
      EXPECT_NE(failed.output.find(message), std::string::npos) << message << "\n" << failed.output;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("Rec/PSR.npts")));
    c.mendIt(dir);
    const RunResult resumed = RunPipeline(dir.Path());
    EXPECT_TRUE(resumed.ok) << resumed.output;
    EXPECT_TRUE(ReadWholeFile(dir.File("Rec/PSR.npts")) == scene.expected);
    const std::vector<std::string> names = FolderNames(dir.File("Rec"));
    EXPECT_EQ(names, (std::vector<std::string>{"PSR.npts", "PtNorm.obj"}));
  }
}

TEST(PointCloud, AMergeEndedAtAnyStepResumesToTheSamePointSet) {
  const MergeResume& scene = SharedScene();
  auto merge = [](const TempDir& dir) {
    CVideoReconstruction reconstruction((dir.Path() + "config.txt").c_str());
    return reconstruction.Initialize() ? reconstruction.MergePointFiles() : -1;
  };
  auto pointFiles = [](const TempDir& dir) {
    return ReadWholeFile(dir.File("Rec/_PtCld0.raw")) + ReadWholeFile(dir.File("Rec/_PtCld1.raw"));
  };
  TempDir whole;
  scene.CopyTo(whole);
  testing::internal::CaptureStdout();
  const int wholeCount = merge(whole);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(wholeCount, 2);
  // The child ends itself before its n-th file operation, until n is past
  // the last one and the merge runs to its end. The resumed merge must leave
  // the same two point files as the uninterrupted one, so the selection,
  // run here on the last of them, gives the same PSR.npts.
  for (int n = 1; n < 100; ++n) {
    SCOPED_TRACE(n);
    TempDir dir;
    scene.CopyTo(dir);
    const ProgramResult child = RunInChild([&] {
      int count = 0;
      Platform::SetFileOperationHook([&](const char*, const std::string&) {
        if (++count == n) _exit(99);
        return true;
      });
      return merge(dir) == 2 ? 0 : 1;
    });
    ASSERT_TRUE(child.exitCode == 99 || child.exitCode == 0) << child.output;
    if (child.exitCode == 0) {
      const RunResult resumed = RunPipeline(dir.Path());
      ASSERT_TRUE(resumed.ok) << resumed.output;
      EXPECT_TRUE(ReadWholeFile(dir.File("Rec/PSR.npts")) == scene.expected);
      break;
    }
    testing::internal::CaptureStdout();
    const int resumedCount = merge(dir);
    const std::string output = testing::internal::GetCapturedStdout();
    ASSERT_EQ(resumedCount, 2) << output;
    EXPECT_TRUE(pointFiles(dir) == pointFiles(whole));
  }
}

TEST(PointCloud, ASelectionStoppedAfterPsrNptsIsWrittenIsFinishedWithoutSelectingAgain) {
  const MergeResume& scene = SharedScene();
  // The renames and deletes after PSR.npts is renamed into place: the
  // record that the selection is complete, the two point files, the state
  // file.
  struct Case {
    int step;             // 1 ... 4: the operation stopped at
    bool kill;            // the process ends before it, or the operation fails
    std::string failure;  // what the failing run says ('@' the work folder)
  };
  const Case cases[] = {
      {1, true, ""},
      {2, true, ""},
      {3, true, ""},
      {4, true, ""},
      {1, false, "Can't write the merge state file @_MrgPass.txt"},
      {3, false,
       "Can't delete the point file @_PtCld1.raw: refused by the file-operation hook; @PSR.npts is complete, and a run with "
       "IfRunPointSample 0 and IfRunMergePoint 1 finishes the deletes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.step) + (c.kill ? " killed" : " failed"));
    TempDir dir;
    scene.CopyTo(dir);
    const std::string work = dir.File("Rec/");
    const ProgramResult child = RunInChild([&] {
      auto after = std::make_shared<int>(-1);  // operations since the rename of PSR.npts
      Platform::SetFileOperationHook([=](const char* op, const std::string& path) {
        if (std::string(op) == "flush" || std::string(op) == "stat") return true;
        if (*after >= 0 && ++*after == c.step) {
          if (c.kill) _exit(99);
          return false;
        }
        if (std::string(op) == "replace" && path == work + "PSR.npts") *after = 0;
        return true;
      });
      const RunResult run = RunPipeline(dir.Path());
      std::cout << run.output;
      return run.ok ? 0 : 1;
    });
    ASSERT_EQ(child.exitCode, c.kill ? 99 : 1) << child.output;
    std::string failure = c.failure;
    for (size_t at; (at = failure.find('@')) != std::string::npos;) failure.replace(at, 1, work);
    EXPECT_NE(child.output.find(failure), std::string::npos) << child.output;
    ASSERT_TRUE(ReadWholeFile(work + "PSR.npts") == scene.expected);

    // Once the selection is on record, a second selection would fail for
    // want of a disparity map; the resumed run must not need one.
    const bool recorded = c.step > 1;
    if (recorded) std::filesystem::rename(dir.File("DATA/_depth3.raw"), dir.File("depth3.keep"));
    const RunResult resumed = RunPipeline(dir.Path());
    ASSERT_TRUE(resumed.ok) << resumed.output;
    EXPECT_EQ(resumed.output.find(
                  work + "PSR.npts is complete: an earlier run selected its points, "
                         "and the point files it left are deleted now\n") != std::string::npos,
              recorded)
        << resumed.output;
    EXPECT_TRUE(ReadWholeFile(work + "PSR.npts") == scene.expected);
    const std::vector<std::string> names = FolderNames(work);
    EXPECT_EQ(names, (std::vector<std::string>{"PSR.npts", "PtNorm.obj"}));

    // Nothing is left to merge: the run says which settings work from here.
    const RunResult again = RunPipeline(dir.Path());
    EXPECT_FALSE(again.ok);
    EXPECT_NE(
        again.output.find("There is no point file to merge: " + work + "_PtCld0.raw ... " + work +
                          "_PtCld6.raw are all missing; set IfRunPointSample 1 to sample again, "
                          "or IfRunPointSample 0 and IfRunMergePoint 0 to mesh the existing " +
                          work + "PSR.npts\n"),
        std::string::npos)
        << again.output;
    EXPECT_TRUE(ReadWholeFile(work + "PSR.npts") == scene.expected);
  }
}

namespace {

// What a crash of the system would keep of a folder: the data of files that
// were flushed (by inode, which a rename keeps) and the entries that the
// last flush of the folder saw. What the folder held before counts as kept.
class CrashModel {
 public:
  explicit CrashModel(const std::string& folder) : folder(folder) {
    entries = Entries();
    for (const auto& [name, inode] : entries) flushedData.insert(inode);
  }

  // Called by the file-operation hook before each operation.
  void Before(const std::string& op, const std::string& path) {
    if (op == "flush" && path == folder) {
      entries = Entries();
    } else if (op == "flush") {
      flushedData.insert(Inode(path));
    } else if (op == "remove" || op == "replace") {
      flushedData.erase(Inode(path));  // that file goes; a new one may take its inode
    }
  }

  // What a crash now could undo: entries the last folder flush did not see
  // as they are (new, renamed, deleted) and files whose data is not flushed.
  std::vector<std::string> Unflushed() const {
    std::vector<std::string> names;
    const std::map<std::string, ino_t> now = Entries();
    for (const auto& [name, inode] : now) {
      const auto kept = entries.find(name);
      if (kept == entries.end() || kept->second != inode || !flushedData.count(inode))
        names.push_back(name);
    }
    for (const auto& [name, inode] : entries)
      if (!now.count(name)) names.push_back(name + " (deleted)");
    return names;
  }

  // The files other than point files that a crash now could lose or cut.
  std::vector<std::string> AtRisk() const {
    std::vector<std::string> atRisk;
    for (const auto& [name, inode] : Entries()) {
      if (name.rfind("_PtCld", 0) == 0) continue;
      const auto kept = entries.find(name);
      if (!flushedData.count(inode) || kept == entries.end() || kept->second != inode)
        atRisk.push_back(name);
    }
    return atRisk;
  }

 private:
  static ino_t Inode(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
  }
  std::map<std::string, ino_t> Entries() const {
    std::map<std::string, ino_t> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names[entry.path().filename().string()] = Inode(entry.path().string());
    return names;
  }

  std::string folder;
  std::map<std::string, ino_t> entries;
  std::set<ino_t> flushedData;
};

}  // namespace

TEST(PointCloud, NoPointFileIsDeletedBeforeWhatHoldsItsRecordsIsOnTheDisk) {
  // Two merge passes (7 files -> 4 -> 2) and the selection: at each point-file
  // delete, the merged files, PSR.npts, PtNorm.obj and the state file must
  // all survive a crash of the system.
  const MergeResume& scene = SharedScene();
  TempDir dir;
  scene.CopyTo(dir);
  const std::string work = dir.File("Rec");
  CrashModel model(work);
  int pointFileDeletes = 0;
  std::vector<std::string> failures;
  Platform::SetFileOperationHook([&](const char* op, const std::string& path) {
    const bool pointFile = path.rfind(work + "/_PtCld", 0) == 0;
    if (std::string(op) == "remove" && pointFile) {
      ++pointFileDeletes;
      for (const std::string& name : model.AtRisk()) failures.push_back(path + ": " + name);
    }
    model.Before(op, path);
    return true;
  });
  const RunResult run = RunPipeline(dir.Path());
  Platform::SetFileOperationHook(nullptr);
  ASSERT_TRUE(run.ok) << run.output;
  EXPECT_EQ(pointFileDeletes, 7 + 4 + 2);
  EXPECT_EQ(failures, std::vector<std::string>{}) << "at the delete of: at risk";
  EXPECT_TRUE(ReadWholeFile(dir.File("Rec/PSR.npts")) == scene.expected);
}

TEST(PointCloud, TheProgramsSystemCallsSyncWhatHoldsTheRecordsBeforeAPointFileIsDeleted) {
  // The same run as the program makes it, traced by strace: the system
  // calls themselves, not the file-operation hook, must show each written
  // file synced once after its last write and the folder synced after its
  // last new, renamed or deleted entry, before any point file is unlinked
  // and before the state file is renamed into place or deleted.
  if (const std::string reason = WhyStraceCannotTrace(); !reason.empty()) GTEST_SKIP() << reason;
  TempDir dir, trace;
  const MergeResume& scene = SharedScene();
  scene.CopyTo(dir);
  const std::string work = dir.File("Rec");
  const std::string log = trace.File("calls.txt");
  // The leak checker cannot stop the world under a tracer.
  const std::string traced =
      trace.Write("traced.sh", "#!/bin/sh\nASAN_OPTIONS=detect_leaks=0 exec strace -f -y -qq -o '" +
                                   log +
                                   "' -e trace=openat,write,fdatasync,fsync,rename,renameat,"
                                   "renameat2,unlink,unlinkat '" VIDEO_RECONSTRUCTION_EXE "'\n");
  std::filesystem::permissions(traced, std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  const ProgramResult run = RunProgram(traced, dir.Path());
  ASSERT_EQ(run.exitCode, 0) << run.output;
  ASSERT_TRUE(ReadWholeFile(dir.File("Rec/PSR.npts")) == scene.expected);

  // Per path in the work folder: whether it is there, whether its data is
  // synced since its last write, whether its entry is synced.
  const std::string state = work + "/_MrgPass.txt";
  std::set<std::string> present, syncedData, newEntries;
  std::vector<std::string> failures;
  int pointFileDeletes = 0, dataSyncs = 0;
  auto inWork = [&](const std::string& path) { return path.rfind(work + "/", 0) == 0; };
  auto quoted = [](const std::string& line, int n) {  // the n-th quoted string
    size_t at = 0;
    for (int k = 0; k <= n; ++k) {
      at = line.find('"', at);
      if (at == std::string::npos) return std::string();
      if (k < n) at = line.find('"', at + 1) + 1;
    }
    return line.substr(at + 1, line.find('"', at + 1) - at - 1);
  };
  // strace names a descriptor by its resolved path, the program names files
  // as configured: the temporary folder may be reached through a link.
  const std::string resolvedWork = std::filesystem::canonical(work).string();
  auto descriptorPath = [&](const std::string& line) {  // "fsync(3</a/b>) = 0" -> "/a/b"
    const size_t open = line.find('<'), close = line.find('>', open);
    if (close == std::string::npos) return std::string();
    std::string path = line.substr(open + 1, close - open - 1);
    if (path == resolvedWork || path.rfind(resolvedWork + "/", 0) == 0)
      path.replace(0, resolvedWork.size(), work);
    return path;
  };
  std::ifstream calls(log);
  ASSERT_TRUE(calls.is_open()) << "strace wrote no log: " << run.output;
  for (std::string line; std::getline(calls, line);) {
    // The process id, padded to a width: "812   unlink(...)".
    const size_t afterId = line.find_first_not_of("0123456789");
    if (afterId != 0 && afterId != std::string::npos)
      line.erase(0, line.find_first_not_of(' ', afterId));
    const bool succeeded = line.find(") = -1") == std::string::npos &&
                           line.find("<unfinished") == std::string::npos;
    if (!succeeded) continue;
    const std::string name = line.substr(0, line.find('('));
    if (name == "openat" && line.find("O_CREAT") != std::string::npos) {
      const std::string path = quoted(line, 0);
      if (!inWork(path)) continue;
      present.insert(path);
      syncedData.erase(path);
      newEntries.insert(path);
    } else if (name == "write") {
      syncedData.erase(descriptorPath(line));
    } else if (name == "fdatasync" || name == "fsync") {
      const std::string path = descriptorPath(line);
      if (path == work) {
        newEntries.clear();
      } else if (inWork(path)) {
        ++dataSyncs;
        if (syncedData.count(path)) failures.push_back("synced twice: " + path);
        syncedData.insert(path);
      }
    } else if (name.rfind("rename", 0) == 0) {
      const std::string from = quoted(line, 0), to = quoted(line, 1);
      if (!inWork(to)) continue;
      // A record takes its place only once what it records is on the disk.
      if (to == state) {
        for (const std::string& entry : newEntries)
          if (entry != from) failures.push_back("state recorded while the entry " + entry + " is not synced");
        for (const std::string& file : present)
          if (!syncedData.count(file)) failures.push_back("state recorded while " + file + " is not synced");
      }
      present.erase(from);
      present.insert(to);
      if (syncedData.erase(from)) syncedData.insert(to);
      else syncedData.erase(to);
      newEntries.insert(to);
    } else if (name.rfind("unlink", 0) == 0) {
      const std::string path = quoted(line, 0);
      if (path.rfind(work + "/_PtCld", 0) == 0) {
        ++pointFileDeletes;
        for (const std::string& file : present)
          if (file.rfind(work + "/_PtCld", 0) != 0 &&
              (!syncedData.count(file) || newEntries.count(file)))
            failures.push_back(path + " unlinked while " + file + " is at risk");
      }
      if (path == state)
        for (const std::string& entry : newEntries)
          failures.push_back("state deleted while the entry " + entry + " is not synced");
      present.erase(path);
      syncedData.erase(path);
      if (inWork(path)) newEntries.insert(path);  // a delete is a change of the folder too
    }
  }
  EXPECT_EQ(pointFileDeletes, 7 + 4 + 2);
  // Merged files 4 + 2; PtNorm.obj and PSR.npts; seven state records.
  EXPECT_EQ(dataSyncs, 6 + 2 + 7);
  EXPECT_EQ(failures, std::vector<std::string>{});
}

TEST(PointCloud, AFailedFlushStopsTheRunBeforeAnyPointFileIsDeleted) {
  // Each flush of a merge-and-select run fails in turn; the run stops with
  // the file named, deletes no point file after it, and a later run ends as
  // an uninterrupted one.
  const MergeResume& scene = SharedScene();
  int flushes = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    ASSERT_LT(n, 100);
    TempDir dir;
    scene.CopyTo(dir);
    int seen = 0;
    std::string failed;
    std::vector<std::string> deletedAfter;
    Platform::SetFileOperationHook([&](const char* op, const std::string& path) {
      if (!failed.empty() && std::string(op) == "remove" &&
          path.find("/_PtCld") != std::string::npos)
        deletedAfter.push_back(path);
      if (std::string(op) != "flush" || ++seen != n) return true;
      failed = path;
      return false;
    });
    const RunResult run = RunPipeline(dir.Path());
    Platform::SetFileOperationHook(nullptr);
    if (failed.empty()) {  // past the last flush
      ASSERT_TRUE(run.ok) << run.output;
      flushes = n - 1;
      break;
    }
    EXPECT_FALSE(run.ok) << failed;
    // A temporary file is named by its target.
    std::string told = failed + ": it could not be flushed to disk";
    if (const size_t tmp = told.find(".tmp."); tmp != std::string::npos) told.erase(tmp, 4);
    if (failed == dir.File("Rec")) told = "the folder " + failed + " could not be flushed to disk";
    EXPECT_NE(run.output.find(told + ": refused by the file-operation hook"), std::string::npos)
        << told << "\n"
        << run.output;
    EXPECT_EQ(deletedAfter, std::vector<std::string>{}) << failed;

    const RunResult resumed = RunPipeline(dir.Path());
    ASSERT_TRUE(resumed.ok) << failed << "\n" << resumed.output;
    EXPECT_TRUE(ReadWholeFile(dir.File("Rec/PSR.npts")) == scene.expected) << failed;
    const std::vector<std::string> names = FolderNames(dir.File("Rec"));
    EXPECT_EQ(names, (std::vector<std::string>{"PSR.npts", "PtNorm.obj"})) << failed;
  }
  // Two passes of four and two merged files, seven state records (each
  // flushing the folder before and after its rename), PSR.npts and PtNorm.obj
  // (their folder after each), and the folder before the state file goes.
  EXPECT_EQ(flushes, 6 + 7 * 3 + 2 * 2 + 1);
}

TEST(PointCloud, EveryRecordReachesTheDiskAfterTheChangesItRecords) {
  // A record that is on the disk while the changes it records are not would
  // send a later run after files that are not there. At every rename of the
  // state file, and at its delete, everything in the folder must be flushed,
  // data and entries.
  const MergeResume& scene = SharedScene();
  {
    TempDir dir;
    scene.CopyTo(dir);
    const std::string work = dir.File("Rec");
    const std::string state = work + "/_MrgPass.txt";
    CrashModel model(work);
    int records = 0;
    std::vector<std::string> failures;
    Platform::SetFileOperationHook([&](const char* op, const std::string& path) {
      const std::string operation = op;
      if (path == state && (operation == "replace" || operation == "remove")) {
        ++records;
        for (const std::string& name : model.Unflushed())
          failures.push_back(operation + " " + std::to_string(records) + ": " + name);
      }
      model.Before(op, path);
      return true;
    });
    const RunResult run = RunPipeline(dir.Path());
    Platform::SetFileOperationHook(nullptr);
    ASSERT_TRUE(run.ok) << run.output;
    EXPECT_EQ(records, 7 + 1);
    EXPECT_EQ(failures, std::vector<std::string>{}) << "at the record: not on the disk";
  }

  // A run stopped after a record's rename but before the folder flush that
  // follows it: the resume must flush the folder before it creates, deletes
  // or moves anything there.
  for (const std::string step : {"written", "deleted", "replaced", "selected"}) {
    SCOPED_TRACE(step);
    TempDir dir;
    scene.CopyTo(dir);
    const std::string work = dir.File("Rec");
    const std::string state = work + "/_MrgPass.txt";
    const ProgramResult child = RunInChild([&] {
      bool renamed = false;
      Platform::SetFileOperationHook([&](const char* op, const std::string& path) {
        if (renamed && ReadWholeFile(state).rfind(step + " ", 0) == 0) _exit(99);
        renamed = std::string(op) == "replace" && path == state;
        return true;
      });
      RunPipeline(dir.Path());
      return 0;
    });
    ASSERT_EQ(child.exitCode, 99) << child.output;
    bool flushed = false;
    std::vector<std::string> changedFirst;
    const std::vector<std::string> stopped = FolderNames(work);
    Platform::SetFileOperationHook([&](const char* op, const std::string& path) {
      const std::string operation = op;
      // A file created since shows at the next operation: its flush.
      if (!flushed && changedFirst.empty() && FolderNames(work) != stopped)
        changedFirst.push_back("the folder changed before " + operation + " " + path);
      if (operation == "flush" && path == work) flushed = true;
      if (!flushed && (operation == "remove" || operation == "move" || operation == "replace"))
        changedFirst.push_back(operation + " " + path);
      return true;
    });
    const RunResult resumed = RunPipeline(dir.Path());
    Platform::SetFileOperationHook(nullptr);
    ASSERT_TRUE(resumed.ok) << resumed.output;
    EXPECT_EQ(changedFirst, std::vector<std::string>{}) << "before the folder was flushed";
    scene.ExpectWholeResult(dir);
  }
}

TEST(PointCloud, FilesThatMayHoldTheOnlyCopyOfAPointAreNeverDeleted) {
  // Folders that no stopped run leaves: a record removed or rewritten by
  // hand. Merged files go only while the point files hold every record, and
  // a `deleted` record beside an input is refused: the run names what it
  // keeps and changes no file; with the true record put back, the run ends
  // as an uninterrupted one.
  const MergeResume& scene = SharedScene();
  auto record = [](const std::string& line) {
    return [=](const TempDir& dir) { dir.Write("Rec/_MrgPass.txt", line); };
  };
  const struct {
    const char* what;
    std::vector<std::function<void(const TempDir&)>> steps, mend;
    std::string message;  // the run's last line: '@' the work folder, '#' the scene's
  } cases[] = {
      {"the merged files of a pass past its deletes, no record",
       {[](const TempDir& dir) { StopAtFailed(dir, "move", "/_PtCld0.raw"); },
        [](const TempDir& dir) { std::filesystem::remove(dir.File("Rec/_MrgPass.txt")); }},
       {record("deleted 7 4\n")},
       "The merged point files @_MrgPtCld0.raw ... @_MrgPtCld3.raw are kept, since the point "
       "files @_PtCld0.raw ... @_PtCld6.raw that the frames StartFrmIdx ... EndFrmIdx (0 ... 6) "
       "give do not hold all records: @_PtCld0.raw ... @_PtCld6.raw are missing; no file is "
       "changed. Set "
       "the frame range the point files were sampled with in #config.txt, put back the merge "
       "state file @_MrgPass.txt if it was moved away, or set IfRunPointSample 1 to sample "
       "again\n"},
      {"one merged file moved, the pass recorded as finished",
       {[](const TempDir& dir) { StopAtFailed(dir, "move", "/_PtCld1.raw"); },
        record("replaced 7 4\n")},
       {record("deleted 7 4\n")},
       "The merged point files @_MrgPtCld1.raw ... @_MrgPtCld3.raw are kept, since the point "
       "files @_PtCld0.raw ... @_PtCld3.raw that the merge state file @_MrgPass.txt (\"replaced "
       "7 4\") names do not hold all records: @_PtCld1.raw ... @_PtCld3.raw are missing; no "
       "file is changed. Put back @_PtCld1.raw ... @_PtCld3.raw if they were moved away, or set "
       "IfRunPointSample 1 in #config.txt to sample again\n"},
      {"the sampled point files under a record of deleted inputs",
       {record("deleted 7 4\n")},
       {[](const TempDir& dir) { std::filesystem::remove(dir.File("Rec/_MrgPass.txt")); }},
       "The merge state file @_MrgPass.txt records \"deleted 7 4\", which does not match the "
       "folder: it records @_PtCld4.raw ... @_PtCld6.raw as deleted, but they are there; no file "
       "is changed. Move @_PtCld4.raw ... @_PtCld6.raw out of #Rec if the record is right, or "
       "set IfRunPointSample 1 in #config.txt to sample again\n"},
      {"both merges finished, the last recorded as deleting one input more",
       {[](const TempDir& dir) {
          std::filesystem::rename(dir.File("DATA/_depth3.raw"), dir.File("depth3.keep"));
          EXPECT_FALSE(RunPipeline(dir.Path()).ok);
          std::filesystem::rename(dir.File("depth3.keep"), dir.File("DATA/_depth3.raw"));
        },
        record("deleted 4 1\n")},
       {record("replaced 4 2\n")},
       "The merge state file @_MrgPass.txt records \"deleted 4 1\", which does not match the "
       "folder: it records @_PtCld1.raw as deleted, but it is there; no file is changed. Move "
       "@_PtCld1.raw out of #Rec if the record is right, or set IfRunPointSample 1 in "
       "#config.txt to sample again\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectRefusedThenMended(scene, c.steps, [&](const TempDir&) { return c.message; }, c.mend);
  }
}

namespace {

// The records a point file holds by its size.
long long RecordsBySize(const std::string& path) {
  return (static_cast<long long>(std::filesystem::file_size(path)) - 4) / 44;
}

// The first record of a point file as the run names it.
std::string FirstPointOf(const std::string& path) {
  const std::string bytes = ReadWholeFile(path);
  EXPECT_GE(bytes.size(), 4u + sizeof(SamplePoint)) << path;
  SamplePoint record{};
  std::memcpy(&record, bytes.data() + 4, std::min(bytes.size() - 4, sizeof(record)));
  return "a point of frame " + std::to_string(record.frame) + " (pixel " +
         std::to_string(record.pixelX) + ", " + std::to_string(record.pixelY) + ")";
}

}  // namespace

TEST(PointCloud, AFileIsDeletedOnlyWhenTheFilesThatStayAreShownToHoldItsPoints) {
  // Folders that a stopped run left, then changed by hand: the state file
  // rewritten or removed, or the frame range changed. Before a merged file
  // goes as a leftover, or the inputs of a written pass go, the files that
  // stay must be shown to hold its points; otherwise the run names what it
  // keeps and changes no file, and with the folder put right it ends as an
  // uninterrupted run.
  const MergeResume& scene = SharedScene();
  auto record = [](const std::string& line) {
    return [=](const TempDir& dir) { dir.Write("Rec/_MrgPass.txt", line); };
  };
  auto noRecord = [](const TempDir& dir) { std::filesystem::remove(dir.File("Rec/_MrgPass.txt")); };
  auto config = [](const std::string& lines) {
    return [=](const TempDir& dir) {
      dir.Write("config.txt", ReadWholeFile(dir.File("config.txt")) + lines);
    };
  };
  // The first pass (7 -> 4) stopped at the move onto _PtCld2.raw: frames 0 ... 3
  // are in _PtCld0.raw and _PtCld1.raw, 4 ... 6 only in _MrgPtCld2.raw and _MrgPtCld3.raw.
  auto twoMoved = [](const TempDir& dir) { StopAtFailed(dir, "move", "/_PtCld2.raw"); };
  auto keptForMissingFrames = [](const std::string& names, const std::string& howOn) {
    return [=](const TempDir& dir) {
      return "The merged point files @_MrgPtCld2.raw ... @_MrgPtCld3.raw are kept, since the "
             "point files @_PtCld0.raw ... @_PtCld1.raw that " + names + " do not hold all "
             "records: @_MrgPtCld2.raw holds " + FirstPointOf(dir.File("Rec/_MrgPtCld2.raw")) +
             " that none of them holds; no file is changed. " + howOn;
    };
  };
  // "@_MrgPtCld<k>.raw holds N records, but the point files ... of its group hold M".
  auto counts = [](const TempDir& dir, int k, int first, int last) {
    long long inputs = 0;
    for (int j = first; j <= last; ++j)
      inputs += RecordsBySize(dir.File("Rec/_PtCld" + std::to_string(j) + ".raw"));
    const std::string merged = "_MrgPtCld" + std::to_string(k) + ".raw";
    EXPECT_NE(RecordsBySize(dir.File("Rec/" + merged)), inputs) << "the case needs other counts";
    return "@" + merged + " holds " + std::to_string(RecordsBySize(dir.File("Rec/" + merged))) +
           " records, but the point files " +
           (first == last ? "@_PtCld" + std::to_string(first) + ".raw"
                          : "@_PtCld" + std::to_string(first) + ".raw ... @_PtCld" + std::to_string(last) + ".raw") +
           " of its group hold " + std::to_string(inputs);
  };
  const std::string differs = "; no file is changed. ";
  const std::string sampleAgain = "set IfRunPointSample 1 in #config.txt to sample again\n";
  // A pass of three groups (MaxFileNum 3: 0 ... 2, 3 ... 5, 6) stopped at the
  // delete of _PtCld1.raw, its first merged file then swapped for a merge of
  // the point files of frames 0 and 1 only: frame 2 is in _PtCld2.raw alone.
  auto firstGroupHalfDeleted = [&](const TempDir& dir) {
    config("MaxFileNum 3\n")(dir);
    StopAtFailed(dir, "remove", "/_PtCld1.raw");
    ASSERT_EQ(ReadWholeFile(dir.File("Rec/_MrgPass.txt")), "written 7 3\n");
    std::filesystem::rename(dir.File("Rec/_MrgPtCld0.raw"), dir.File("merged0.keep"));
    std::vector<PointFileReader> files(2);
    for (int j = 0; j < 2; ++j)
      ASSERT_TRUE(files[j].Open(scene.sampled.File("Rec/_PtCld" + std::to_string(j) + ".raw")));
    std::vector<SamplePoint> records;
    ASSERT_TRUE(MergeRecords(files, [&](const MergeHeapEntry& entry) {
      records.push_back(ToRecord(entry));
      return true;
    }));
    ASSERT_TRUE(WritePointFile(dir.File("Rec/_MrgPtCld0.raw"), records));
  };
  auto firstMergedPutBack = [](const TempDir& dir) {
    std::filesystem::rename(dir.File("merged0.keep"), dir.File("Rec/_MrgPtCld0.raw"));
  };
  // A copy of _PtCld0.raw as a leftover merged file, changed by `change`.
  auto leftover = [](std::function<void(std::string&)> change) {
    return [=](const TempDir& dir) {
      std::string bytes = ReadWholeFile(dir.File("Rec/_PtCld0.raw"));
      change(bytes);
      dir.Write("Rec/_MrgPtCld0.raw", bytes);
    };
  };
  auto moveOut = [](const std::string& name) {
    return [=](const TempDir& dir) { std::filesystem::rename(dir.File("Rec/" + name), dir.File(name)); };
  };
  auto moveBack = [](const std::string& name) {
    return [=](const TempDir& dir) { std::filesystem::rename(dir.File(name), dir.File("Rec/" + name)); };
  };
  const struct {
    const char* what;
    std::vector<std::function<void(const TempDir&)>> steps, mend;
    std::function<std::string(const TempDir&)> message;  // '@' the work folder, '#' the scene's
    OutputsCheck outputs = nullptr;
  } cases[] = {
      {"merged files past their deletes, no record, a shorter frame range",
       {twoMoved, noRecord, config("EndFrmIdx 1\n")},
       {config("EndFrmIdx 6\n"), record("deleted 7 4\n")},
       keptForMissingFrames("the frames StartFrmIdx ... EndFrmIdx (0 ... 1) give",
                            "Set the frame range the point files were sampled with in "
                            "#config.txt, put back the merge state file @_MrgPass.txt if it was "
                            "moved away, or set IfRunPointSample 1 to sample again\n")},
      {"merged files past their deletes, no record, their counts zeroed",
       {twoMoved, noRecord, config("EndFrmIdx 1\n"),
        [](const TempDir& dir) {
          for (const char* name : {"_MrgPtCld2.raw", "_MrgPtCld3.raw"}) {
            std::filesystem::copy_file(dir.File("Rec/") + name, dir.File(name));
            std::fstream file(dir.File("Rec/") + name, std::ios::in | std::ios::out | std::ios::binary);
            file.write("\0\0\0\0", 4);
          }
        }},
       {config("EndFrmIdx 6\n"), record("deleted 7 4\n"),
        [](const TempDir& dir) {
          for (const char* name : {"_MrgPtCld2.raw", "_MrgPtCld3.raw"})
            std::filesystem::rename(dir.File(name), dir.File("Rec/") + name);
        }},
       [](const TempDir&) {
         return std::string(
             "The merged point files @_MrgPtCld2.raw ... @_MrgPtCld3.raw are kept, since the point "
             "files @_PtCld0.raw ... @_PtCld1.raw that the frames StartFrmIdx ... EndFrmIdx (0 ... "
             "1) give do not hold all records: @_MrgPtCld2.raw is damaged, so its records cannot be "
             "compared; no file is changed. Set the frame range the point files were sampled with "
             "in #config.txt, put back the merge state file @_MrgPass.txt if it was moved away, or "
             "set IfRunPointSample 1 to sample again; once the point files are those that were "
             "sampled, @_MrgPtCld2.raw may be moved out of #Rec\n");
       }},
      {"merged files past their deletes, recorded as the outputs of a pass of two",
       {twoMoved, record("replaced 7 2\n")},
       {record("deleted 7 4\n")},
       keptForMissingFrames("the merge state file @_MrgPass.txt (\"replaced 7 2\") names",
                            "Set IfRunPointSample 1 in #config.txt to sample again\n")},
      {"the second pass stopped at its first merged file, recorded as a written pass of four "
       "files into one",
       {[](const TempDir& dir) { StopAtMergedFlush(dir, "/_MrgPtCld0.raw", "replaced 7 4\n"); },
        record("written 4 1\n")},
       {record("replaced 7 4\n")},
       [&](const TempDir& dir) {
         return "The merge state file @_MrgPass.txt records \"written 4 1\", which does not match "
                "the folder: " + counts(dir, 0, 0, 3) + differs +
                "Move @_MrgPtCld0.raw out of #Rec if the record is right, or " + sampleAgain;
       }},
      {"the first pass stopped at its third merged file, recorded as a written pass of three",
       {[](const TempDir& dir) { StopAtMergedFlush(dir, "/_MrgPtCld2.raw", nullptr); },
        record("written 7 3\n")},
       {noRecord},
       [&](const TempDir& dir) {
         return "The merge state file @_MrgPass.txt records \"written 7 3\", which does not match "
                "the folder: " + counts(dir, 0, 0, 2) + ", and " + counts(dir, 1, 3, 5) + ", and " +
                counts(dir, 2, 6, 6) + differs +
                "Move @_MrgPtCld0.raw ... @_MrgPtCld2.raw out of #Rec if the record is right, or " +
                sampleAgain;
       }},
      {"a written pass stopped in its deletes, a merged file replaced by another",
       {[](const TempDir& dir) { StopAtFailed(dir, "remove", "/_PtCld3.raw"); },
        [](const TempDir& dir) {
          std::filesystem::rename(dir.File("Rec/_MrgPtCld1.raw"), dir.File("merged1.keep"));
          std::filesystem::copy_file(dir.File("Rec/_MrgPtCld0.raw"), dir.File("Rec/_MrgPtCld1.raw"));
        }},
       {[](const TempDir& dir) {
         std::filesystem::rename(dir.File("merged1.keep"), dir.File("Rec/_MrgPtCld1.raw"));
       }},
       [&](const TempDir& dir) {
         return "The merge state file @_MrgPass.txt records \"written 7 4\", which does not match "
                "the folder: @_PtCld3.raw holds " + FirstPointOf(dir.File("Rec/_PtCld3.raw")) +
                " that @_MrgPtCld1.raw, the merged file of its group, does not hold" + differs +
                "Set IfRunPointSample 1 in #config.txt to sample again\n";
       }},
      {"a written pass stopped in its deletes, the inputs left compared, not only the first",
       {firstGroupHalfDeleted},
       {firstMergedPutBack},
       [&](const TempDir& dir) {
         return "The merge state file @_MrgPass.txt records \"written 7 3\", which does not match "
                "the folder: @_PtCld2.raw holds " + FirstPointOf(dir.File("Rec/_PtCld2.raw")) +
                " that @_MrgPtCld0.raw, the merged file of its group, does not hold" + differs +
                "Set IfRunPointSample 1 in #config.txt to sample again\n";
       }},
      {"a written pass stopped in its deletes, an input left damaged",
       {firstGroupHalfDeleted,
        [](const TempDir& dir) {
          std::fstream file(dir.File("Rec/_PtCld2.raw"), std::ios::in | std::ios::out | std::ios::binary);
          file.write("\0\0\0\0", 4);  // its count zeroed
        }},
       {firstMergedPutBack,
        [&](const TempDir& dir) {
          std::filesystem::copy_file(scene.sampled.File("Rec/_PtCld2.raw"), dir.File("Rec/_PtCld2.raw"),
                                     std::filesystem::copy_options::overwrite_existing);
        }},
       [&](const TempDir&) {
         return "The merge state file @_MrgPass.txt records \"written 7 3\", which does not match "
                "the folder: @_PtCld2.raw is damaged, so its records cannot be compared with "
                "@_MrgPtCld0.raw" + differs + "Set IfRunPointSample 1 in #config.txt to sample again\n";
       }},
      {"a written pass to merge again from an input that is missing",
       {[](const TempDir& dir) { StopAtFailed(dir, "remove", "/_PtCld0.raw"); },
        [](const TempDir& dir) {
          for (int k = 0; k < 4; ++k)
            std::filesystem::remove(dir.File("Rec/_MrgPtCld" + std::to_string(k) + ".raw"));
          std::filesystem::rename(dir.File("Rec/_PtCld5.raw"), dir.File("point5.keep"));
        }},
       {[](const TempDir& dir) {
         std::filesystem::rename(dir.File("point5.keep"), dir.File("Rec/_PtCld5.raw"));
       }},
       [&](const TempDir&) {
         return "The merge state file @_MrgPass.txt records \"written 7 4\", which does not match "
                "the folder: none of its merged files @_MrgPtCld0.raw ... @_MrgPtCld3.raw is "
                "there, and the point files @_PtCld0.raw ... @_PtCld6.raw to merge again do not "
                "hold all records: @_PtCld5.raw is missing" + differs +
                "Put back @_PtCld5.raw if it was moved away, or " + sampleAgain;
       }},
      {"leftover merged files beside a finished pass, one of its point files moved away",
       {[](const TempDir& dir) { StopAtMergedFlush(dir, "/_MrgPtCld1.raw", "replaced 7 4\n"); },
        moveOut("_PtCld2.raw")},
       {moveBack("_PtCld2.raw")},
       [&](const TempDir&) {
         return "The merged point files @_MrgPtCld0.raw ... @_MrgPtCld1.raw are kept, since the "
                "point files @_PtCld0.raw ... @_PtCld3.raw that the merge state file "
                "@_MrgPass.txt (\"replaced 7 4\") names do not hold all records: @_PtCld2.raw is "
                "missing" + differs + "Put back @_PtCld2.raw if it was moved away, or " +
                sampleAgain;
       }},
      {"a written pass stopped after three deletes, the merged file of their group moved away",
       {[](const TempDir& dir) { StopAtFailed(dir, "remove", "/_PtCld3.raw"); },
        moveOut("_MrgPtCld0.raw")},
       {moveBack("_MrgPtCld0.raw")},
       [&](const TempDir&) {
         return "The merged point files @_MrgPtCld1.raw ... @_MrgPtCld3.raw are kept, since the "
                "point files @_PtCld0.raw ... @_PtCld6.raw that the merge state file "
                "@_MrgPass.txt (\"written 7 4\") names do not hold all records: @_PtCld0.raw ... "
                "@_PtCld2.raw are missing" + differs +
                "Put back @_MrgPtCld0.raw if it was moved away, or " + sampleAgain;
       }},
      {"a leftover merged file whose count is zeroed beside the sampled point files",
       {leftover([](std::string& bytes) { bytes.replace(0, 4, 4, '\0'); })},
       {moveOut("_MrgPtCld0.raw")},
       [](const TempDir&) {
         return std::string(
             "The merged point file @_MrgPtCld0.raw is kept, since the point files @_PtCld0.raw "
             "... @_PtCld6.raw that the frames StartFrmIdx ... EndFrmIdx (0 ... 6) give do not "
             "hold all records: @_MrgPtCld0.raw is damaged, so its records cannot be compared; no "
             "file is changed. Set the frame range the point files were sampled with in "
             "#config.txt, put back the merge state file @_MrgPass.txt if it was moved away, or "
             "set IfRunPointSample 1 to sample again; once the point files are those that were "
             "sampled, @_MrgPtCld0.raw may be moved out of #Rec\n");
       }},
      {"a merged file of another run beside the record of both passes",
       {StopBeforeTheSelection,
        leftover([](std::string& bytes) {
          SamplePoint first;  // another pixel, so that no point file holds it
          std::memcpy(&first, bytes.data() + 4, sizeof(first));
          first.pixelX += 1000;
          std::memcpy(&bytes[4], &first, sizeof(first));
        })},
       {moveOut("_MrgPtCld0.raw")},
       [&](const TempDir& dir) {
         return "The merged point file @_MrgPtCld0.raw is kept, since the point files "
                "@_PtCld0.raw ... @_PtCld1.raw that the merge state file @_MrgPass.txt "
                "(\"replaced 4 2\") names do not hold all records: @_MrgPtCld0.raw holds " +
                FirstPointOf(dir.File("Rec/_MrgPtCld0.raw")) + " that none of them holds" + differs +
                "Move @_MrgPtCld0.raw out of #Rec if the record is right, or " + sampleAgain;
       }},
      {"a written pass whose inputs are whole, a merged file with bytes past its count",
       {[](const TempDir& dir) { StopAtFailed(dir, "remove", "/_PtCld0.raw"); },
        [](const TempDir& dir) {
          dir.Write("Rec/_MrgPtCld1.raw", ReadWholeFile(dir.File("Rec/_MrgPtCld1.raw")) + "extra");
        }},
       {moveOut("_MrgPtCld1.raw")},
       [&](const TempDir&) {
         return "The merged point files @_MrgPtCld0.raw ... @_MrgPtCld3.raw are kept, since the "
                "point files @_PtCld0.raw ... @_PtCld6.raw that the merge state file "
                "@_MrgPass.txt (\"written 7 4\") names do not hold all records: @_MrgPtCld1.raw "
                "is damaged, so its records cannot be compared" + differs +
                "Move @_MrgPtCld1.raw out of #Rec if the record is right, or " + sampleAgain;
       },
       // The damaged file is named once; once it is moved out, the pass is
       // merged again, and the missing merged file is no failure.
       [](const std::string& refused, const std::string& mended) {
         size_t named = 0;
         for (size_t at = 0; (at = refused.find("_MrgPtCld1.raw is damaged:", at)) != std::string::npos; ++at)
           ++named;
         EXPECT_EQ(named, 1u) << refused;
         EXPECT_EQ(mended.find("_MrgPtCld1.raw"), std::string::npos) << mended;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectRefusedThenMended(scene, c.steps, c.message, c.mend, c.outputs);
  }
}

TEST(PointCloud, AWrittenPassResumesWhenAPowerLossCutOrEmptiedItsInputs) {
  // The sampled point files are not flushed, the merged files are: after a
  // power loss a pass recorded as written may find inputs cut or empty that
  // its merged files hold whole. They go like the others.
  const MergeResume& scene = SharedScene();
  const struct {
    const char* stopAt;
    std::vector<std::pair<const char*, std::uintmax_t>> cuts;  // file, size left
  } cases[] = {
      // Emptied, cut mid-record; and, in a group whose other input is whole,
      // cut at a page, which ends where a record begins: not whole either.
      {"/_PtCld0.raw", {{"_PtCld5.raw", 0}, {"_PtCld6.raw", 4 + 44 + 20}, {"_PtCld1.raw", 4096}}},
      {"/_PtCld3.raw", {{"_PtCld5.raw", 0}, {"_PtCld6.raw", 4 + 44 + 20}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stopAt);
    TempDir dir;
    scene.CopyTo(dir);
    StopAtFailed(dir, "remove", c.stopAt);
    ASSERT_EQ(ReadWholeFile(dir.File("Rec/_MrgPass.txt")), "written 7 4\n");
    for (const auto& [name, size] : c.cuts) {
      ASSERT_GT(std::filesystem::file_size(dir.File("Rec/") + name), size) << name;
      std::filesystem::resize_file(dir.File("Rec/") + name, size);
    }
    const RunResult resumed = RunPipeline(dir.Path());
    ASSERT_TRUE(resumed.ok) << resumed.output;
    scene.ExpectWholeResult(dir);
  }
}

TEST(PointCloud, AMergeOrSelectionThatMeetsAMissingOrCutPointFileSaysHowToGoOn) {
  // The run stops before it changes a file and says what can help: to put
  // the file back, or, where a file missing past the last one there may lie
  // outside the frames sampled, to set the frame range; or to sample again.
  const MergeResume& scene = SharedScene();
  auto setAside = [](const std::string& name) {
    return [=](const TempDir& dir) {
      std::filesystem::rename(dir.File("Rec/" + name), dir.File(name + ".keep"));
    };
  };
  auto cut = [](const std::string& name) {
    return [=](const TempDir& dir) {
      std::filesystem::copy_file(dir.File(name + ".keep"), dir.File("Rec/" + name));
      std::filesystem::resize_file(dir.File("Rec/" + name), 4 + 44 + 10);
    };
  };
  auto putBack = [](const std::string& name) {
    return [=](const TempDir& dir) {
      std::filesystem::remove(dir.File("Rec/" + name));
      std::filesystem::rename(dir.File(name + ".keep"), dir.File("Rec/" + name));
    };
  };
  auto noMerge = [](const TempDir& dir) {
    dir.Write("config.txt", ReadWholeFile(dir.File("config.txt")) + "MaxFileNum 10\n");
  };
  // The second pass stopped as it began, "replaced 7 4" beside _PtCld0.raw ... _PtCld3.raw.
  auto firstPassDone = [](const TempDir& dir) {
    StopAtMergedFlush(dir, "/_MrgPtCld0.raw", "replaced 7 4\n");
    std::filesystem::remove(dir.File("Rec/_MrgPtCld0.raw"));
  };
  const std::string merging = "Merging stopped; the point files are left as they were. ";
  const std::string selecting = "Selecting stopped; no file is changed. ";
  const std::string sampleAgain = ", or set IfRunPointSample 1 in #config.txt to sample again\n";
  const struct {
    const char* what;
    std::vector<FolderStep> steps, mend;
    std::string message;  // the run's last line: '@' the work folder, '#' the scene's
  } cases[] = {
      {"a merge of the sampled files, one missing before others",
       {setAside("_PtCld5.raw")},
       {putBack("_PtCld5.raw")},
       merging + "Put back @_PtCld5.raw" + sampleAgain},
      {"a merge of the sampled files, one cut short",
       {setAside("_PtCld5.raw"), cut("_PtCld5.raw")},
       {putBack("_PtCld5.raw")},
       merging + "Put back a whole copy of @_PtCld5.raw" + sampleAgain},
      {"a merge of the sampled files, the last one missing",
       {setAside("_PtCld6.raw")},
       {putBack("_PtCld6.raw")},
       merging + "Set the frame range they were sampled with in #config.txt, or "
                 "IfRunPointSample 1 to sample again\n"},
      {"a merge past the first pass, one of its point files missing",
       {firstPassDone, setAside("_PtCld2.raw")},
       {putBack("_PtCld2.raw")},
       merging + "Put back @_PtCld2.raw" + sampleAgain},
      {"a selection beside a record that needs no merge, a point file missing",
       {StopBeforeTheSelection, setAside("_PtCld1.raw")},
       {putBack("_PtCld1.raw")},
       selecting + "Put back @_PtCld1.raw" + sampleAgain},
      {"a selection beside a record that needs no merge, a point file cut short",
       {StopBeforeTheSelection, setAside("_PtCld1.raw"), cut("_PtCld1.raw")},
       {putBack("_PtCld1.raw")},
       selecting + "Put back a whole copy of @_PtCld1.raw" + sampleAgain},
      {"a selection of the sampled files, one missing before others",
       {noMerge, setAside("_PtCld3.raw")},
       {putBack("_PtCld3.raw")},
       selecting + "Put back @_PtCld3.raw" + sampleAgain},
      {"a selection of the sampled files, the last one missing",
       {noMerge, setAside("_PtCld6.raw")},
       {putBack("_PtCld6.raw")},
       selecting + "Set the frame range the point files were sampled with in #config.txt, or "
                   "IfRunPointSample 1 to sample again\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectRefusedThenMended(scene, c.steps, [&](const TempDir&) { return c.message; }, c.mend);
  }
}

TEST(PointCloud, ASelectionRefusedAReadAfterItsRunMergedDoesNotSayNoFileIsChanged) {
  // The merge of this run has rewritten the point files (7 -> 4 -> 2) when
  // the system refuses the selection's open of one: strace's fault injection
  // fails the last open of _PtCld1.raw. The run names the reason and says
  // the selection stopped, not that no file is changed.
  if (const std::string reason = WhyStraceCannotTrace(); !reason.empty()) GTEST_SKIP() << reason;
  const MergeResume& scene = SharedScene();
  TempDir plain, refused, trace;
  auto run = [&](const TempDir& dir, const std::string& inject) {
    const std::string path = dir.File("Rec/_PtCld1.raw");
    return RunTraced("-P '" + path + "' -e trace=openat" + inject,
                     "/bin/sh -c \"cd '" + dir.Path() + "' && exec '" VIDEO_RECONSTRUCTION_EXE "'\"",
                     trace.File("calls.txt"));
  };
  scene.CopyTo(plain);
  ASSERT_EQ(run(plain, "").exitCode, 0);
  int opens = 0;
  std::ifstream calls(trace.File("calls.txt"));
  for (std::string line; std::getline(calls, line);) opens += line.rfind("openat(", 0) == 0;
  ASSERT_GT(opens, 1);
  scene.CopyTo(refused);
  const ProgramResult result = run(refused, " -e inject=openat:error=EIO:when=" + std::to_string(opens));
  EXPECT_EQ(result.exitCode, 1);
  ExpectLastLine(result.output,
                 "Can't open the point file @_PtCld1.raw: Input/output error\nSelecting stopped\n",
                 refused);
}

TEST(PointCloud, ASelectionMadeAgainThatStopsInItsMergeResumes) {
  // A selection recorded as complete, then PSR.npts gone: the points are
  // selected again, and with a smaller MaxFileNum that selection merges. A
  // run stopped while it wrote the merged files leaves them beside the
  // `selected` record; any later run must end as an uninterrupted one.
  const MergeResume& scene = SharedScene();
  for (const char* maxFileNum : {"2", "3", "10"}) {
    SCOPED_TRACE(std::string("MaxFileNum ") + maxFileNum);
    TempDir dir;
    scene.CopyTo(dir);
    const std::string config = ReadWholeFile(dir.File("config.txt"));
    dir.Write("config.txt", config + "MaxFileNum 10\n");
    StopAtFailed(dir, "remove", "/_PtCld0.raw");
    ASSERT_EQ(ReadWholeFile(dir.File("Rec/_MrgPass.txt")).rfind("selected 7 7 ", 0), 0u);
    std::filesystem::remove(dir.File("Rec/PSR.npts"));
    dir.Write("config.txt", config);  // MaxFileNum 2
    const ProgramResult child = RunInChild([&] {
      Platform::SetFileOperationHook([&](const char* op, const std::string& path) {
        if (std::string(op) == "flush" && EndsWith(path, "/_MrgPtCld1.raw")) _exit(99);
        return true;
      });
      RunPipeline(dir.Path());
      return 0;
    });
    ASSERT_EQ(child.exitCode, 99) << child.output;
    ASSERT_TRUE(std::filesystem::exists(dir.File("Rec/_MrgPtCld1.raw")));
    dir.Write("config.txt", config + "MaxFileNum " + maxFileNum + "\n");
    const RunResult resumed = RunPipeline(dir.Path());
    ASSERT_TRUE(resumed.ok) << resumed.output;
    scene.ExpectWholeResult(dir);
  }
}

TEST(PointCloud, AMergeStoppedBeforeItsRecordResumesWhateverMaxFileNum) {
  // A pass stopped while it wrote its merged files leaves them beside the
  // record of the pass before (or no record); a resume with another
  // MaxFileNum makes other groups, and the files left must not stop it or
  // stay behind.
  const MergeResume& scene = SharedScene();
  const struct {
    const char* what;
    const char* merged;  // the run ends before it flushes this merged file
    const char* record;  // what the state file then holds
    bool cut;            // the merged file is then cut short
  } stops[] = {
      {"first pass", "/_MrgPtCld3.raw", nullptr, false},
      {"first pass, its last merged file cut short", "/_MrgPtCld3.raw", nullptr, true},
      {"second pass", "/_MrgPtCld1.raw", "replaced 7 4\n", false},
  };
  for (const auto& stop : stops)
    for (const char* maxFileNum : {"3", "10"}) {
      SCOPED_TRACE(std::string(stop.what) + ", MaxFileNum " + maxFileNum);
      TempDir dir;
      scene.CopyTo(dir);
      StopAtMergedFlush(dir, stop.merged, stop.record);
      // A merged file that a stop left cut short, mid-record, goes as well.
      if (stop.cut) {
        const std::string merged = dir.File("Rec") + stop.merged;
        const auto size = std::filesystem::file_size(merged);
        ASSERT_GT(size, 4u + 44);
        std::filesystem::resize_file(merged, size - 20);
      }
      dir.Write("config.txt", ReadWholeFile(dir.File("config.txt")) + "MaxFileNum " + maxFileNum + "\n");
      const RunResult resumed = RunPipeline(dir.Path());
      ASSERT_TRUE(resumed.ok) << resumed.output;
      scene.ExpectWholeResult(dir);
    }
}

TEST(PointCloud, AMergedFileTheSystemCannotReadIsNeitherMergedAgainNorMoved) {
  // A merged file that cannot be read may still be whole: a resume names it
  // with the system's reason and changes nothing, and once it reads again
  // the run ends as an uninterrupted one.
  const MergeResume& scene = SharedScene();
  for (const char* operation : {"remove", "move"}) {  // stops at "written 7 4", "deleted 7 4"
    SCOPED_TRACE(operation);
    TempDir dir;
    scene.CopyTo(dir);
    StopAtFailed(dir, operation, "/_PtCld0.raw");
    const std::string work = dir.File("Rec/");
    std::filesystem::rename(work + "_MrgPtCld2.raw", dir.File("kept.raw"));
    std::filesystem::create_directory(work + "_MrgPtCld2.raw");  // not a regular file
    const std::vector<std::string> before = FolderNames(work, true);
    const RunResult run = RunPipeline(dir.Path());
    EXPECT_FALSE(run.ok);
    ExpectLastLine(run.output,
                   "Can't read the point file @_MrgPtCld2.raw: not a regular file\nNo file is "
                   "changed. Move @_MrgPtCld2.raw out of #Rec and run again\n",
                   dir);
    EXPECT_TRUE(FolderNames(work, true) == before);
    // Moved out as the line says: the written pass is merged again from its
    // inputs, the deleted one needs the file back.
    std::filesystem::remove(work + "_MrgPtCld2.raw");
    if (std::string(operation) == "move") {
      const RunResult without = RunPipeline(dir.Path());
      EXPECT_FALSE(without.ok);
      ExpectLastLine(without.output,
                     "The merge state file @_MrgPass.txt records \"deleted 7 4\", which does not "
                     "match the folder: @_MrgPtCld2.raw is missing, and no point file "
                     "@_PtCld2.raw holds its records; no file is changed. Put back "
                     "@_MrgPtCld2.raw if it was moved away, or set IfRunPointSample 1 in "
                     "#config.txt to sample again\n",
                     dir);
      std::filesystem::rename(dir.File("kept.raw"), work + "_MrgPtCld2.raw");
    }
    const RunResult resumed = RunPipeline(dir.Path());
    ASSERT_TRUE(resumed.ok) << resumed.output;
    scene.ExpectWholeResult(dir);
  }

  // Two merged files already moved: a failed look at the third names the
  // files that hold the records as they are.
  TempDir dir;
  scene.CopyTo(dir);
  StopAtFailed(dir, "move", "/_PtCld2.raw");
  const std::string work = dir.File("Rec/");
  Platform::SetFileOperationHook([&](const char* op, const std::string& path) {
    return !(std::string(op) == "stat" && path == work + "_MrgPtCld2.raw");
  });
  const RunResult run = RunPipeline(dir.Path());
  Platform::SetFileOperationHook(nullptr);
  EXPECT_FALSE(run.ok);
  EXPECT_NE(run.output.find("The records of the merge are in the point files " + work +
                            "_PtCld0.raw ... " + work + "_PtCld1.raw and the merged point files " +
                            work + "_MrgPtCld2.raw ... " + work + "_MrgPtCld3.raw ("),
            std::string::npos)
      << run.output;
}

TEST(PointCloud, WhatIsNotARegularFileAtAPointOrMergedFileNameIsToBeMovedOut) {
  // No run reads, deletes or replaces it: wherever it stops the run, the
  // last line says to move it out of the work folder, and that no file is
  // changed only where the folder is as it was. With the file it stands for
  // put back, the run ends as an uninterrupted one.
  const MergeResume& scene = SharedScene();
  // The file set aside, with a link to it or a folder in its place.
  auto link = [](const std::string& name) {
    return [=](const TempDir& dir) {
      std::filesystem::rename(dir.File("Rec/" + name), dir.File(name));
      std::filesystem::create_symlink(dir.File(name), dir.File("Rec/" + name));
    };
  };
  auto folder = [](const std::string& name) {
    return [=](const TempDir& dir) {
      if (std::filesystem::exists(dir.File("Rec/" + name)))
        std::filesystem::rename(dir.File("Rec/" + name), dir.File(name));
      std::filesystem::create_directory(dir.File("Rec/" + name));
    };
  };
  auto config = [](const std::string& lines) {
    return [=](const TempDir& dir) {
      dir.Write("config.txt", ReadWholeFile(dir.File("config.txt")) + lines);
    };
  };
  auto leftover = [](const TempDir& dir) {
    std::filesystem::copy_file(dir.File("Rec/_PtCld0.raw"), dir.File("Rec/_MrgPtCld0.raw"));
  };
  // Without merges, a complete selection whose first delete failed.
  const std::vector<FolderStep> selected = {
      config("MaxFileNum 10\n"),
      [](const TempDir& dir) { StopAtFailed(dir, "remove", "/_PtCld0.raw"); }};
  const std::string checked = "No file is changed. Move @";
  const std::string runAgain = " out of #Rec and run again\n";
  const struct {
    const char* what;
    std::vector<FolderStep> steps;
    std::string name;     // the file that is not a regular file
    std::string message;  // the run's last line: '@' the work folder, '#' the scene's
    bool unchanged;       // the folder is left as it was
  } cases[] = {
      {"a merge of the sampled files", {link("_PtCld3.raw")}, "_PtCld3.raw",
       "Merging stopped; the point files are left as they were. Move @_PtCld3.raw" + runAgain,
       true},
      {"an input of a written pass stopped in its deletes",
       {[](const TempDir& dir) { StopAtFailed(dir, "remove", "/_PtCld3.raw"); },
        folder("_PtCld5.raw")},
       "_PtCld5.raw", checked + "_PtCld5.raw" + runAgain, true},
      {"a point file beside a leftover merged file", {leftover, link("_PtCld3.raw")},
       "_PtCld3.raw", checked + "_PtCld3.raw" + runAgain, true},
      {"a leftover merged file", {folder("_MrgPtCld0.raw")}, "_MrgPtCld0.raw",
       checked + "_MrgPtCld0.raw" + runAgain, true},
      {"a selection of the sampled files", {config("MaxFileNum 10\n"), link("_PtCld3.raw")},
       "_PtCld3.raw", "Selecting stopped; no file is changed. Move @_PtCld3.raw" + runAgain, true},
      {"a complete selection to make again",
       {selected[0], selected[1], [](const TempDir& dir) { dir.Write("Rec/PSR.npts", ""); },
        folder("_PtCld3.raw")},
       "_PtCld3.raw", checked + "_PtCld3.raw" + runAgain, true},
      {"a complete selection whose point files are deleted",
       {selected[0], selected[1], folder("_PtCld3.raw")}, "_PtCld3.raw",
       "Can't delete the point file @_PtCld3.raw: not a regular file; @PSR.npts is complete: "
       "move @_PtCld3.raw out of #Rec, and a run with IfRunPointSample 0 and IfRunMergePoint 1 "
       "finishes the deletes\n",
       false},
      {"a merged file that a new sampling deletes",
       {config("IfRunPointSample 1\n"), folder("_MrgPtCld0.raw")}, "_MrgPtCld0.raw",
       "Can't delete @_MrgPtCld0.raw of the earlier point files: not a regular file; move it out "
       "of #Rec and run again\n",
       false},
      {"a point file that a new sampling writes", {config("IfRunPointSample 1\n"), folder("_PtCld3.raw")},
       "_PtCld3.raw", "Sampling stopped. Move @_PtCld3.raw" + runAgain, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    scene.CopyTo(dir);
    const std::string work = dir.File("Rec/");
    for (const FolderStep& step : c.steps) step(dir);
    const std::vector<std::string> before = FolderNames(work, true);
    const RunResult run = RunPipeline(dir.Path());
    EXPECT_FALSE(run.ok);
    ExpectLastLine(run.output, c.message, dir);
    if (c.unchanged) {
      EXPECT_TRUE(FolderNames(work, true) == before);
    }
    std::filesystem::remove(work + c.name);
    if (std::filesystem::exists(dir.File(c.name)))
      std::filesystem::rename(dir.File(c.name), work + c.name);
    const RunResult resumed = RunPipeline(dir.Path());
    EXPECT_TRUE(resumed.ok) << resumed.output;
    scene.ExpectWholeResult(dir);
  }
}

TEST(PointCloud, ALookThatFailsIsNeverTakenForAMissingFile) {
  // The system cannot tell whether one file is there: the run stops, naming
  // it, deletes no point file after that, and a later run without the fault
  // ends as an uninterrupted one.
  const MergeResume& scene = SharedScene();
  for (const char* name : {"_PtCld1.raw", "_PtCld5.raw", "_MrgPtCld2.raw", "_MrgPass.txt",
                           "PSR.npts", "PtNorm.obj"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    scene.CopyTo(dir);
    const std::string path = dir.File("Rec/") + name;
    bool refused = false;
    std::vector<std::string> deletedAfter;
    Platform::SetFileOperationHook([&](const char* op, const std::string& target) {
      const std::string operation = op;
      if (refused && operation == "remove" && target.find("/_PtCld") != std::string::npos)
        deletedAfter.push_back(target);
      if (operation != "stat" || target != path) return true;
      refused = true;
      return false;
    });
    const RunResult run = RunPipeline(dir.Path());
    Platform::SetFileOperationHook(nullptr);
    EXPECT_TRUE(refused);
    EXPECT_FALSE(run.ok) << run.output;
    EXPECT_NE(run.output.find(path), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(": refused by the file-operation hook\n"), std::string::npos)
        << run.output;
    EXPECT_EQ(deletedAfter, std::vector<std::string>{});

    const RunResult resumed = RunPipeline(dir.Path());
    EXPECT_TRUE(resumed.ok) << resumed.output;
    scene.ExpectWholeResult(dir);
  }
}

TEST(PointCloud, ARecordThatDoesNotMatchTheFolderChangesNoFile) {
  // Each folder as a stopped run left it, under a record with other counts,
  // or beside files the record does not account for: the run stops with one
  // line naming the state file and what differs, and changes no file.
  const MergeResume& scene = SharedScene();
  // Stops a merge-and-select run at a failed operation: the first pass's
  // first delete leaves "written 7 4", its first move "deleted 7 4".
  auto stoppedAt = [](const char* operation) {
    return [=](const TempDir& dir) { StopAtFailed(dir, operation, "/_PtCld0.raw"); };
  };
  auto record = [](const std::string& line) {
    return [=](const TempDir& dir) { dir.Write("Rec/_MrgPass.txt", line); };
  };
  const std::string sizes = std::to_string(scene.expected.size()) + " 0";
  const struct {
    const char* what;
    std::vector<std::function<void(const TempDir&)>> steps;
    std::string message;  // the run's last line, '@' the work folder
  } cases[] = {
      {"three point files recorded beside seven",
       {record("replaced 3 3\n")},
       "The merge state file @_MrgPass.txt records \"replaced 3 3\", which does not match the "
       "folder: it does not account for @_PtCld3.raw ... @_PtCld6.raw; no file is changed. "
       "Move @_PtCld3.raw ... @_PtCld6.raw out of #Rec if the record is right, or set IfRunPointSample 1 in #config.txt to "
       "sample again\n"},
      {"a written pass of four merged files recorded as of three",
       {stoppedAt("remove"), record("written 7 3\n")},
       "The merge state file @_MrgPass.txt records \"written 7 3\", which does not match the "
       "folder: it does not account for @_MrgPtCld3.raw; no file is changed. Move "
       "@_MrgPtCld3.raw out of #Rec if the record is right, or set IfRunPointSample 1 in "
       "#config.txt to sample again\n"},
      {"a pass past its deletes with four merged files recorded as of five",
       {stoppedAt("move"), record("deleted 7 5\n")},
       "The merge state file @_MrgPass.txt records \"deleted 7 5\", which does not match the "
       "folder: @_MrgPtCld4.raw is missing, and no point file @_PtCld4.raw holds its "
       "records; no file is changed. Put back @_MrgPtCld4.raw if it was moved away, or set "
       "IfRunPointSample 1 in #config.txt to sample again\n"},
      {"a pass past its deletes with a cut merged file",
       {stoppedAt("move"),
        [](const TempDir& dir) {
          std::filesystem::resize_file(dir.File("Rec/_MrgPtCld2.raw"), 4 + 44);
        }},
       "The merge state file @_MrgPass.txt records \"deleted 7 4\", which does not match the "
       "folder: @_MrgPtCld2.raw is not whole; no file is changed. Set IfRunPointSample 1 in "
       "#config.txt to sample again\n"},
      {"a pass past its deletes with a cut merged file already moved",
       {[](const TempDir& dir) { StopAtFailed(dir, "move", "/_PtCld2.raw"); },
        [](const TempDir& dir) {
          std::filesystem::resize_file(dir.File("Rec/_PtCld1.raw"), 4 + 44);
        }},
       "The merge state file @_MrgPass.txt records \"deleted 7 4\", which does not match the "
       "folder: @_PtCld1.raw is not whole; no file is changed. Set IfRunPointSample 1 in "
       "#config.txt to sample again\n"},
      {"a complete selection beside a merged file",
       {record("selected 7 7 " + sizes + "\n"),
        [&](const TempDir& dir) { dir.Write("Rec/PSR.npts", scene.expected); },
        [](const TempDir& dir) { dir.Write("Rec/PtNorm.obj", ""); },
        [](const TempDir& dir) { dir.Write("Rec/_MrgPtCld0.raw", std::string(4, '\0')); }},
       "The merge state file @_MrgPass.txt records \"selected 7 7\", which does not match the "
       "folder: it does not account for @_MrgPtCld0.raw; no file is changed. Move "
       "@_MrgPtCld0.raw out of #Rec if the record is right, or set IfRunPointSample 1 in "
       "#config.txt to sample again\n"},
      {"a state file that is a pipe",
       {[](const TempDir& dir) {
         ASSERT_EQ(::mkfifo(dir.File("Rec/_MrgPass.txt").c_str(), 0600), 0);
       }},
       "Can't read the merge state file @_MrgPass.txt: not a regular file; no file is changed. "
       "Move it out of #Rec and run again\n"},
      {"a state file far longer than a record",
       {record("written 7 4" + std::string(1 << 20, ' ') + "\n")},
       "The merge state file @_MrgPass.txt is damaged: it must hold one line \"written\", "
       "\"deleted\", \"replaced\" or \"selected\" followed by the input and output file "
       "counts; no file is changed. Move it out of #Rec to go on from the point files there, or "
       "set IfRunPointSample 1 in #config.txt to sample again\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    scene.CopyTo(dir);
    const std::string work = dir.File("Rec/");
    for (const auto& step : c.steps) step(dir);
    // A FIFO is not read for the names: its contents would block.
    const std::vector<std::string> before = FolderNames(work, std::string(c.what).find("pipe") == std::string::npos);
    // In a child, so that a run that blocks on the state file ends.
    const ProgramResult child = RunInChild([&] {
      ::alarm(60);
      const RunResult run = RunPipeline(dir.Path());
      std::cout << run.output;
      return run.ok ? 0 : 1;
    });
    EXPECT_EQ(child.exitCode, 1) << child.output;
    ExpectLastLine(child.output, c.message, dir);
    EXPECT_TRUE(FolderNames(work, std::string(c.what).find("pipe") == std::string::npos) == before);
    // Where the line says to move the state file out, the run then goes on.
    if (c.message.find("Move it out of #Rec") != std::string::npos) {
      std::filesystem::remove(dir.File("Rec/_MrgPass.txt"));
      const RunResult resumed = RunPipeline(dir.Path());
      ASSERT_TRUE(resumed.ok) << resumed.output;
      scene.ExpectWholeResult(dir);
    }
  }
}

TEST(PointCloud, AWorkFolderThatCannotBeListedStopsTheMergeBeforeAnyChange) {
  // Without its listing the run cannot tell what the record accounts for,
  // nor whether merged files beside no record may go.
  const MergeResume& scene = SharedScene();
  const struct {
    const char* what;
    std::function<void(const TempDir&)> step;
  } cases[] = {
      {"no record, merged files of an unrecorded pass",
       [](const TempDir& dir) {
         dir.Write("Rec/_MrgPtCld0.raw", ReadWholeFile(dir.File("Rec/_PtCld0.raw")));
       }},
      {"a written pass", [](const TempDir& dir) { StopAtFailed(dir, "remove", "/_PtCld0.raw"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    scene.CopyTo(dir);
    c.step(dir);
    const std::string work = dir.File("Rec/");
    const std::vector<std::string> before = FolderNames(work, true);
    Platform::SetFileOperationHook([&](const char* op, const std::string& path) {
      return !(std::string(op) == "stat" && path == work);
    });
    const RunResult run = RunPipeline(dir.Path());
    Platform::SetFileOperationHook(nullptr);
    EXPECT_FALSE(run.ok);
    ExpectLastLine(run.output, "Can't read the work folder @: refused by the file-operation hook\n", dir);
    EXPECT_TRUE(FolderNames(work, true) == before);
    const RunResult resumed = RunPipeline(dir.Path());
    ASSERT_TRUE(resumed.ok) << resumed.output;
    scene.ExpectWholeResult(dir);
  }
}

TEST(PointCloud, ARecordedSelectionWhoseOutputsDifferIsSelectedAgainFromWholePointFiles) {
  const MergeResume& scene = SharedScene();
  const std::string expectedObj = [&] {
    TempDir dir;
    scene.CopyTo(dir);
    EXPECT_TRUE(RunPipeline(dir.Path()).ok);
    return ReadWholeFile(dir.File("Rec/PtNorm.obj"));
  }();
  const std::string sizes =
      std::to_string(scene.expected.size()) + " " + std::to_string(expectedObj.size());
  struct Case {
    const char* what;
    std::string record;
    std::string psr;         // PSR.npts as the run finds it
    bool withoutPointFile3;  // so that the points cannot be selected again
    std::string difference;  // '@' the work folder
  };
  const Case cases[] = {
      // A sampling-only run, then a record and an empty PSR.npts put in by hand.
      {"an empty PSR.npts and a record of the older form", "selected 7 7\n", "", false,
       "it does not record the sizes of @PSR.npts and @PtNorm.obj"},
      {"a cut PSR.npts", "selected 7 7 " + sizes + "\n", scene.expected.substr(0, 100), false,
       "@PSR.npts holds 100 bytes, not the " + std::to_string(scene.expected.size()) +
           " it was written with"},
      {"an empty PSR.npts and a missing point file", "selected 7 7\n", "", true,
       "it does not record the sizes of @PSR.npts and @PtNorm.obj"},
      {"a cut PSR.npts and a missing point file", "selected 7 7 " + sizes + "\n",
       scene.expected.substr(0, 100), true,
       "@PSR.npts holds 100 bytes, not the " + std::to_string(scene.expected.size()) +
           " it was written with"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    scene.CopyWithRecord(dir, c.record, c.psr, expectedObj);
    const std::string work = dir.File("Rec/");
    if (c.withoutPointFile3) std::filesystem::remove(work + "_PtCld3.raw");
    const std::vector<std::string> before = FolderNames(work);
    const RunResult run = RunPipeline(dir.Path());
    std::string told =
        "The merge state file " + work + "_MrgPass.txt records a complete selection, but " +
        c.difference + "\n" +
        (c.withoutPointFile3
             ? "Can't open the point file @_PtCld3.raw: No such file or directory\n"
               "Nothing is deleted, since the point files @_PtCld0.raw ... @_PtCld6.raw "
               "are not all there to select again; set IfRunPointSample 1 to sample again\n"
             : "The points are selected again from the point files @_PtCld0.raw ... "
               "@_PtCld6.raw\n");
    for (size_t at; (at = told.find('@')) != std::string::npos;) told.replace(at, 1, work);
    EXPECT_NE(run.output.find(told), std::string::npos) << run.output;
    const std::vector<std::string> names = FolderNames(work);
    if (c.withoutPointFile3) {
      EXPECT_FALSE(run.ok);
      EXPECT_EQ(names, before);
      EXPECT_EQ(ReadWholeFile(work + "PSR.npts"), c.psr);
      continue;
    }
    ASSERT_TRUE(run.ok) << run.output;
    EXPECT_TRUE(ReadWholeFile(work + "PSR.npts") == scene.expected);
    EXPECT_TRUE(ReadWholeFile(work + "PtNorm.obj") == expectedObj);
    EXPECT_EQ(names, (std::vector<std::string>{"PSR.npts", "PtNorm.obj"}));
  }
}

TEST(PointCloud, AStateFileWithCountsNoRunWritesIsRefusedAtOnce) {
  // Frames 0 ... 6: at most seven point files. The point files are whole
  // and PSR.npts and PtNorm.obj have the sizes the records give, so that
  // only the counts can stop the run.
  const MergeResume& scene = SharedScene();
  const std::string sizes = std::to_string(scene.expected.size()) + " 0";
  const struct {
    std::string record;
    const char* counts;
  } cases[] = {
      {"selected 8 8 " + sizes + "\n", "8 and 8"},
      {"written 8 2\n", "8 and 2"},
      {"deleted 9 7\n", "9 and 7"},
      {"replaced 8 8\n", "8 and 8"},
      {"selected 20000000 20000000 " + sizes + "\n", "20000000 and 20000000"},
      {"written 2000000000 5\n", "2000000000 and 5"},
      {"written 99999999999 5\n", "99999999999 and 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    TempDir dir;
    scene.CopyWithRecord(dir, c.record, scene.expected, "");
    const std::string work = dir.File("Rec/");
    for (int j = 7; j < 9; ++j)
      dir.Write("Rec/_PtCld" + std::to_string(j) + ".raw", std::string(4, '\0'));
    const std::vector<std::string> before = FolderNames(work, true);
    const RunResult run = RunPipeline(dir.Path());
    EXPECT_FALSE(run.ok);
    const std::string line = "The merge state file " + work +
                             "_MrgPass.txt does not fit the frame range: its counts are " +
                             c.counts +
                             ", but the frames StartFrmIdx ... EndFrmIdx give at most 7 point "
                             "files; no file is changed. Set the frame range of the run that "
                             "wrote it in " + dir.File("config.txt") +
                             ", or IfRunPointSample 1 to sample again\n";
    // The line comes right after the sampling's time, and nothing after it.
    const size_t at = run.output.find(line);
    ASSERT_NE(at, std::string::npos) << run.output;
    EXPECT_EQ(at + line.size(), run.output.size()) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 3) << run.output;
    const std::vector<std::string> after = FolderNames(work, true);
    EXPECT_TRUE(after == before);
  }
}

TEST(PointCloud, ANewSamplingFlushesTheFolderBeforeItWritesPointFiles) {
  // An old record that a crash brings back beside new point files would be
  // taken to describe them: its delete, and a delete that an earlier run
  // left unflushed, reach the disk first.
  for (const char* record : {"replaced 7 7\n", ""}) {
    SCOPED_TRACE(record);
    TempDir dir;
    std::string error;
    ASSERT_TRUE(SceneGenerator::WriteScene(dir.Path(), Options("IfAdptSmp 0\nIfRunMergePoint 0\n"), &error));
    std::filesystem::create_directories(dir.File("Rec"));
    if (*record) dir.Write("Rec/_MrgPass.txt", record);
    const std::string work = dir.File("Rec");
    bool flushed = false;
    std::vector<std::string> early;
    Platform::SetFileOperationHook([&](const char* op, const std::string& path) {
      if (std::string(op) == "flush" && path == work && !std::filesystem::exists(work + "/_MrgPass.txt"))
        flushed = true;
      if (!flushed && std::filesystem::exists(work + "/_PtCld0.raw"))
        early.push_back(std::string(op) + " " + path);
      return true;
    });
    const RunResult run = RunPipeline(dir.Path());
    Platform::SetFileOperationHook(nullptr);
    ASSERT_TRUE(run.ok) << run.output;
    EXPECT_TRUE(flushed);
    EXPECT_EQ(early, std::vector<std::string>{}) << "with a point file there, before the folder flush";
  }
}

TEST(PointCloud, ANewSamplingReplacesTheOldPointFilesOnlyOnceItWritesItsOwn) {
  const MergeResume& scene = SharedScene();
  // A sampling that fails before its first point file leaves the stopped
  // merge as it was, and a later run finishes it.
  {
    TempDir dir;
    scene.CopyTo(dir);
    StopAtFailed(dir, "remove", "/_PtCld0.raw");
    const std::string work = dir.File("Rec/");
    const std::vector<std::string> before = FolderNames(work, true);
    const std::string config = ReadWholeFile(dir.File("config.txt"));
    dir.Write("config.txt", config + "IfRunPointSample 1\n");
    std::filesystem::rename(dir.File("DATA/_depth3.raw"), dir.File("depth3.keep"));
    dir.Write("DATA/_depth3.raw", "cut");
    EXPECT_FALSE(RunPipeline(dir.Path()).ok);
    EXPECT_TRUE(FolderNames(work, true) == before);
    std::filesystem::rename(dir.File("depth3.keep"), dir.File("DATA/_depth3.raw"));
    dir.Write("config.txt", config);
    const RunResult resumed = RunPipeline(dir.Path());
    ASSERT_TRUE(resumed.ok) << resumed.output;
    scene.ExpectWholeResult(dir);
  }
  // A shorter sampling: the point and merged files it does not overwrite,
  // and the record, go with its first point file.
  TempDir dir;
  scene.CopyTo(dir);
  dir.Write("Rec/_MrgPtCld0.raw", ReadWholeFile(dir.File("Rec/_PtCld0.raw")));
  dir.Write("Rec/_MrgPass.txt", "replaced 7 7\n");
  dir.Write("config.txt", ReadWholeFile(dir.File("config.txt")) +
                              "IfRunPointSample 1\nIfRunMergePoint 0\nEndFrmIdx 3\n");
  const RunResult run = RunPipeline(dir.Path());
  ASSERT_TRUE(run.ok) << run.output;
  EXPECT_EQ(FolderNames(dir.File("Rec")),
            (std::vector<std::string>{"_PtCld0.raw", "_PtCld1.raw", "_PtCld2.raw", "_PtCld3.raw"}));
}

TEST(PointCloud, AWorkMapThatCannotBeDeletedIsNamedAndTheRunGoesOn) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(SceneGenerator::WriteScene(dir.Path(), Options("IfAdptSmp 0\nIfRunMergePoint 0\n"), &error));
  FailOnce("remove", "/_DspMap2.raw");
  const RunResult run = RunPipeline(dir.Path());
  Platform::SetFileOperationHook(nullptr);
  EXPECT_TRUE(run.ok) << run.output;
  EXPECT_NE(run.output.find("Can't delete the work file " + dir.File("Rec/_DspMap2.raw") +
                           ": refused by the file-operation hook\n"),
            std::string::npos)
      << run.output;
  EXPECT_TRUE(std::filesystem::exists(dir.File("Rec/_PtCld6.raw")));
}
