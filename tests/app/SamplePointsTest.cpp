#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "PointFile.h"
#include "RawMap.h"
#include "SceneGenerator.h"
#include "VideoReconstruction.h"
#include "support/TempDir.h"

using namespace Qel_Sorvanta;

namespace {

const int kWidth = 80, kHeight = 60, kFrames = 7;

void WriteTestScene(const TempDir& dir, const std::string& extraConfig, int width = kWidth,
                    int height = kHeight) {
  SceneGenerator::SceneOptions options;
  options.frames = kFrames;
  options.width = width;
  options.height = height;
  options.extraConfig = "IfRunMergePoint 0\nIfRunPossionRec 0\nNbrFrmNum 3\n" + extraConfig;
  std::string error;
  ASSERT_TRUE(SceneGenerator::WriteScene(dir.Path(), options, &error)) << error;
}

// The count and records of a point file, checked against its size.
std::vector<SamplePoint> ReadRecords(const std::string& path) {
  const std::string bytes = ReadWholeFile(path);
  std::int32_t count = -1;
  EXPECT_GE(bytes.size(), 4u) << path;
  if (bytes.size() < 4) return {};
  std::memcpy(&count, bytes.data(), 4);
  EXPECT_EQ(bytes.size(), 4 + 44 * static_cast<size_t>(count)) << path;
  std::vector<SamplePoint> records(count);
  if (!records.empty()) std::memcpy(records.data(), bytes.data() + 4, 44 * records.size());
  return records;
}

struct Stage {
  bool ok;
  std::string output;
};

// Start-up, map preparation and sampling, keeping the work files.
Stage Sample(CVideoReconstruction& reconstruction) {
  testing::internal::CaptureStdout();
  const bool ok = reconstruction.Initialize() && reconstruction.PrepareMaps() &&
                  reconstruction.SamplePoints();
  return {ok, testing::internal::GetCapturedStdout()};
}

SampleHeapEntry Entry(float key, float firstCoordinate, int pixelX) {
  SampleHeapEntry entry;
  entry.first = key;
  for (int c = 0; c < 6; ++c) entry.second.first[c] = 1.0f;
  entry.second.first[0] = firstCoordinate;
  entry.second.second = Fixed::Vector3<int>(pixelX, 0, 0);
  return entry;
}

}  // namespace

TEST(SamplePoints, NeighbourWindows) {
  struct Case {
    int start, end, number, step, centre;
    int first, last, count;
  };
  const Case cases[] = {
      {0, 20, 10, 1, 0, 0, 10, 11},   {0, 20, 10, 1, 10, 0, 20, 21}, {0, 20, 10, 1, 20, 10, 20, 11},
      {0, 20, 10, 1, 3, 0, 13, 14},   {0, 20, 10, 2, 5, 1, 19, 10},  {0, 20, 2, 2, 5, 1, 9, 5},
      {3, 20, 10, 2, 4, 4, 20, 9},    {0, 20, 0, 1, 7, 7, 7, 1},     {5, 5, 10, 3, 5, 5, 5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "range " << c.start << "-" << c.end << " N " << c.number
                                      << " step " << c.step << " centre " << c.centre);
    CVideoReconstruction reconstruction("unused-config.txt");
    reconstruction.params.StartFrmIdx = c.start;
    reconstruction.params.EndFrmIdx = c.end;
    reconstruction.params.NbrFrmNum = c.number;
    reconstruction.params.NbrFrmStep = c.step;
    const CVideoReconstruction::NeighbourWindow window = reconstruction.NeighbourWindowOf(c.centre);
    EXPECT_EQ(window.first, c.first);
    EXPECT_EQ(window.last, c.last);
    EXPECT_EQ(window.count, c.count);
  }
}

TEST(SamplePoints, AcceptanceBoundaries) {
  CVideoReconstruction reconstruction("unused-config.txt");
  reconstruction.params.VldFrmRate = 0.5f;
  reconstruction.params.GoodFrmRate = 0.75f;
  reconstruction.params.MinConf = 0.5f;
  reconstruction.params.MaxDspErr = 0.03f;
  EXPECT_TRUE(reconstruction.AcceptsSample(4, 8, 4, 0.5f, 0.01f));   // n/count and mean at their limits
  EXPECT_FALSE(reconstruction.AcceptsSample(4, 8, 3, 0.9f, 0.01f));  // good/n at its limit: rejected
  EXPECT_FALSE(reconstruction.AcceptsSample(3, 8, 3, 0.9f, 0.01f));  // too few frames tested
  EXPECT_FALSE(reconstruction.AcceptsSample(4, 8, 4, 0.49f, 0.01f));
  EXPECT_FALSE(reconstruction.AcceptsSample(4, 8, 4, 0.9f, 0.03f));  // rms at its limit: rejected
  EXPECT_FALSE(reconstruction.AcceptsSample(0, 8, 0, 0.0f, 0.03f));
}

TEST(SamplePoints, EqualKeysPopInRawByteOrder) {
  SampleQueue queue;
  queue.push(Entry(0.5f, 1.0f, 1));
  queue.push(Entry(0.5f, 2.0f, 1));    // 2.0 sorts before 1.0 by its bytes
  queue.push(Entry(0.5f, 1.0f, 256));  // 256 sorts before 1 by its bytes
  queue.push(Entry(0.25f, 1.0f, 1));
  std::vector<std::pair<float, int>> order;
  for (; !queue.empty(); queue.pop())
    order.emplace_back(queue.top().second.first[0], queue.top().second.second[0]);
  EXPECT_EQ(order, (std::vector<std::pair<float, int>>{{1.0f, 1}, {2.0f, 1}, {1.0f, 256}, {1.0f, 1}}));
}

TEST(SamplePoints, GridSamplesLieOnTheSurfaceAndFaceTheCameras) {
  TempDir dir;
  // Large enough for the default gradient limit to keep a fair share of the
  // samples; smaller frames span more disparity per pixel.
  const int width = 160, height = 120;
  WriteTestScene(dir, "IfAdptSmp 0\n", width, height);
  CVideoReconstruction reconstruction(dir.File("config.txt").c_str());
  const Stage stage = Sample(reconstruction);
  ASSERT_TRUE(stage.ok) << stage.output;
  SceneGenerator::SceneOptions options;
  options.frames = kFrames;
  options.width = width;
  options.height = height;
  const SceneGenerator::Scene scene = SceneGenerator::MakeScene(options);
  size_t total = 0, onSurface = 0, alongNormal = 0;
  for (int frame = 0; frame < kFrames; ++frame) {
    const std::string path = dir.File("Rec/_PtCld" + std::to_string(frame) + ".raw");
    EXPECT_NE(stage.output.find(path + "\n"), std::string::npos);
    const std::vector<SamplePoint> records = ReadRecords(path);
    for (size_t k = 0; k < records.size(); ++k) {
      const SamplePoint& r = records[k];
      if (k > 0) {
        EXPECT_LE(records[k - 1].key, r.key);
      }
      EXPECT_EQ(r.frame, frame);
      EXPECT_EQ(r.level, 0);
      EXPECT_EQ((r.pixelX - 2) % 2, 0);
      const Eigen::Vector3d p(r.x, r.y, r.z), n(r.nx, r.ny, r.nz);
      ASSERT_TRUE(p.allFinite() && n.allFinite());
      EXPECT_NEAR(n.norm(), 1.0, 1e-5);
      const Eigen::Vector3d toCamera = scene.cameras[frame].centre - p;
      EXPECT_GT(n.dot(toCamera), 0);
      const double depth = toCamera.norm();
      ++total;
      if (SceneGenerator::DistanceToSurface(p) < 0.005 * depth) ++onSurface;
      if (n.dot(SceneGenerator::SurfaceNormalNear(p)) > 0.95) ++alongNormal;
    }
  }
  std::cout << "grid samples: " << total << ", within 0.5% of their depth from the surface: "
            << onSurface << ", normals within 18 degrees: " << alongNormal << "\n";
  ASSERT_GT(total, 500u);
  EXPECT_GE(onSurface, 0.99 * total);
  EXPECT_GE(alongNormal, 0.95 * total);
}

TEST(SamplePoints, AdaptiveSamplesWithAFixedSeed) {
  TempDir dir;
  WriteTestScene(dir, "StartFrmIdx 2\nEndFrmIdx 4\n");
  CVideoReconstruction reconstruction(dir.File("config.txt").c_str());
  reconstruction.samplerSeed = 11;
  const Stage stage = Sample(reconstruction);
  ASSERT_TRUE(stage.ok) << stage.output;
  std::vector<int> levelCounts(3, 0);
  for (int file = 0; file < 3; ++file)
    for (const SamplePoint& r : ReadRecords(dir.File("Rec/_PtCld" + std::to_string(file) + ".raw"))) {
      EXPECT_EQ(r.frame, file + 2);
      ASSERT_GE(r.level, 0);
      ASSERT_LE(r.level, 2);
      ++levelCounts[r.level];
      EXPECT_LT(SceneGenerator::DistanceToSurface(Eigen::Vector3d(r.x, r.y, r.z)), 2.0);
    }
  EXPECT_GT(levelCounts[2], 0);
  EXPECT_FALSE(std::filesystem::exists(dir.File("Rec/_PtCld3.raw")));
}

TEST(SamplePoints, WithoutNeighboursNothingIsAccepted) {
  TempDir dir;
  WriteTestScene(dir, "NbrFrmNum 0\nIfAdptSmp 0\n");
  CVideoReconstruction reconstruction(dir.File("config.txt").c_str());
  const Stage stage = Sample(reconstruction);
  ASSERT_TRUE(stage.ok) << stage.output;
  for (int frame = 0; frame < kFrames; ++frame)
    EXPECT_EQ(ReadWholeFile(dir.File("Rec/_PtCld" + std::to_string(frame) + ".raw")),
              std::string(4, '\0'));
}

TEST(SamplePoints, NonFiniteNormalsAreNeverAccepted) {
  TempDir dir;
  // The gradient test lets everything through here.
  WriteTestScene(dir, "IfAdptSmp 0\nGrdThres 3e38\nStartFrmIdx 2\nEndFrmIdx 4\n");
  CVideoReconstruction reconstruction(dir.File("config.txt").c_str());
  testing::internal::CaptureStdout();
  ASSERT_TRUE(reconstruction.Initialize() && reconstruction.PrepareMaps());
  // Two neighbours of grid pixel (40, 30) collapse onto the camera centre:
  // the normal there is not a number.
  VurImage<float> map = ReadFloatRaw(kWidth, kHeight, dir.File("Rec/_DspMap3.raw"));
  ASSERT_TRUE(map.IsValid());
  map.At(39, 29) = 1e30f;
  map.At(39, 30) = 1e30f;
  ASSERT_TRUE(WriteRaw(map, dir.File("Rec/_DspMap3.raw")));
  ASSERT_TRUE(reconstruction.SamplePoints());
  testing::internal::GetCapturedStdout();
  const std::vector<SamplePoint> records = ReadRecords(dir.File("Rec/_PtCld1.raw"));
  EXPECT_GT(records.size(), 10u);
  for (const SamplePoint& r : records) {
    EXPECT_TRUE(std::isfinite(r.nx) && std::isfinite(r.ny) && std::isfinite(r.nz));
    EXPECT_FALSE(r.pixelX == 40 && r.pixelY == 30);
  }
}

TEST(SamplePoints, FailuresStopTheRunWithTheFileNamed) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> breakWork;  // after map preparation
    std::string message;
    int filesWritten;  // the centre frames before the first whose window holds the fault
  };
  const Case cases[] = {
      {"missing smoothed map of a window frame",
       [](const TempDir& dir) { std::filesystem::remove(dir.File("Rec/_DspMap5.raw")); },
       "Rec/_DspMap5.raw is missing or holds fewer than 80 x 60 floats", 2},
      {"short mask of the centre frame",
       [](const TempDir& dir) { std::filesystem::resize_file(dir.File("Rec/_VldMsk0.raw"), 80 * 60 - 1); },
       "Rec/_VldMsk0.raw is missing or shorter than 80 x 60 pixels", 0},
      {"missing colour image",
       [](const TempDir& dir) { std::filesystem::remove(dir.File("images/frame0004.png")); },
       "images/frame0004.png can't be loaded", 1},
      {"point file that cannot be created",
       [](const TempDir& dir) { std::filesystem::create_directory(dir.File("Rec/_PtCld0.raw")); },
       "Can't create the point file ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteTestScene(dir, "IfAdptSmp 0\n");
    CVideoReconstruction reconstruction(dir.File("config.txt").c_str());
    testing::internal::CaptureStdout();
    ASSERT_TRUE(reconstruction.Initialize() && reconstruction.PrepareMaps());
    c.breakWork(dir);
    const bool sampled = reconstruction.SamplePoints();
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(sampled);
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
    for (int frame = 0; frame < kFrames; ++frame)
      EXPECT_EQ(std::filesystem::is_regular_file(dir.File("Rec/_PtCld" + std::to_string(frame) + ".raw")),
                frame < c.filesWritten)
          << frame;
  }
}

TEST(SamplePoints, DriverRunsSamplingAndDeletesTheMaps) {
  TempDir dir;
  WriteTestScene(dir, "IfAdptSmp 0\n");
  CVideoReconstruction reconstruction(dir.File("config.txt").c_str());
  testing::internal::CaptureStdout();
  ASSERT_TRUE(reconstruction.Initialize());
  const bool ran = reconstruction.Run();
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(ran) << output;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.File("Rec")))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected;
  for (int frame = 0; frame < kFrames; ++frame) expected.push_back("_PtCld" + std::to_string(frame) + ".raw");
  EXPECT_EQ(names, expected);
}
