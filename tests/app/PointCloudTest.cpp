// The whole point-cloud phase on a generated scene, checked against the
// scene's exact geometry.
#include <gtest/gtest.h>

#include <Eigen/LU>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>

#include "SceneGenerator.h"
#include "VideoReconstruction.h"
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
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.File("Rec")))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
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
      {"IfAdptSmp 0\n", 5, "b486e78c0a1e2c7b", "f79d559f5c7d66e7"},
      {"IfAdptSmp 0\nNbrFrmNum 2\nNbrFrmStep 2\nStartFrmIdx 1\n", 5, "8fc1e0bfc81b1198", "1e5c200cff380b09"},
      {"IfAdptSmp 1\n", 7, "5c02ed1c25cf0d0a", "4044a785f90bd447"},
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
