/*
 * Checks the point sampling of CVideoReconstruction on small synthetic scenes written by
 * SceneGenerator. Initialize, then PrepareMaps, then SamplePoints writes one point file per centre
 * frame under Rec. A point file is read as a 4-byte count followed by 44-byte SamplePoint records.
 * LiteralGridFrame repeats the grid-mode sampling loop step by step from the work files, so its
 * records can be compared byte for byte with SamplePoints' output. Other tests cover neighbour
 * windows, acceptance limits, queue order on equal keys, geometry against the true scene, failures
 * that name their file, and the driver's clean-up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "PointFile.h"
#include "RawMap.h"
#include "SceneGenerator.h"
#include "VideoReconstruction.h"
#include "support/TempDir.h"

using namespace Qel_Sorvanta;

namespace {

// Frame size and frame count of the default scene; seven frames give point files 0 to 6.
const int kWidth = 80, kHeight = 60, kFrames = 7;

// Merging and Poisson reconstruction are turned off, and NbrFrmNum is set to 3. extraConfig comes
// after, so a test's own value for any of these wins, since a later key overrides.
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
  // A count that disagrees with the file size fails: with count 3 the file must be 4 + 3*44 = 136
  // bytes. A file under 4 bytes gives no records.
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
  // The && chain stops at the first failing step. The captured output is returned either way, so a
  // failed assert can print it.
  testing::internal::CaptureStdout();
  const bool ok = reconstruction.Initialize() && reconstruction.PrepareMaps() &&
                  reconstruction.SamplePoints();
  return {ok, testing::internal::GetCapturedStdout()};
}

// All six floats are 1 except the first, and the pixel is (pixelX, 0, 0), so entries differ only
// in key, first float and pixel x.
SampleHeapEntry Entry(float key, float firstCoordinate, int pixelX) {
  SampleHeapEntry entry;
  entry.first = key;
  for (int c = 0; c < 6; ++c) entry.second.first[c] = 1.0f;
  entry.second.first[0] = firstCoordinate;
  entry.second.second = Fixed::Vector3<int>(pixelX, 0, 0);
  return entry;
}

// One grid sample of a centre frame as the sampling loop sees it.
struct CheckedSample {
  float gradient;  // length over the disparity range
  std::vector<float> errors, scores;  // of the window frames tested
  bool accepted;
  // Filled even for rejected samples.
  SamplePoint record;
};

// The sampling loop of one grid-mode centre frame written out step by step
// from the work files: every sample that passes the pixel tests, with its
// per-frame figures, and the accepted records in point-file order.
std::vector<CheckedSample> LiteralGridFrame(CVideoReconstruction& rec, int i,
                                            std::vector<SamplePoint>& written) {
  // s is the frame step and N the neighbour count on each side.
  const CReconParam& prm = rec.params;
  const int w = rec.imageSize.x(), h = rec.imageSize.y(), s = prm.NbrFrmStep, N = prm.NbrFrmNum;
  // The window reaches up to N steps each side of i, stays on frames i plus a multiple of s, and
  // does not pass StartFrmIdx or EndFrmIdx. For start 0, end 20, N 10, s 2, centre 5: first =
  // max(5-4, -15) = 1, last = min(5+14, 25) = 19, count = 10.
  const int first = std::max(i - ((i - prm.StartFrmIdx) / s) * s, i - N * s);
  const int last = std::min(i + ((prm.EndFrmIdx - i) / s) * s, i + N * s);
  const int count = (last - first) / s + 1;
  std::map<int, VurImage<float>> dsp;
  std::map<int, VurImage<unsigned char>> msk, img;
  for (int a = first; a <= last; a += s) {
    dsp[a] = ReadFloatRaw(w, h, rec.workDir + "_DspMap" + std::to_string(a) + ".raw");
    msk[a] = ReadByteRaw(w, h, rec.workDir + "_VldMsk" + std::to_string(a) + ".raw");
    img[a] = rec.LoadFrameImage(a);
  }
  // The disparity is copied into a matrix so its gradient comes from 3x3 Sobel derivatives with
  // replicated borders.
  cv::Mat D(h, w, CV_32F), gx, gy;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) D.at<float>(y, x) = dsp[i].GetPixel(x, y);
  cv::Sobel(D, gx, CV_32F, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE);
  cv::Sobel(D, gy, CV_32F, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE);
  const VurImage<Eigen::Vector3f> pointGrid = rec.BackProjectMap(dsp[i], i);
  std::vector<Eigen::Vector2i> pixels;
  std::vector<int> levels;
  rec.GridSample(i, dsp[i], pixels, levels);

  std::vector<CheckedSample> checked;
  for (size_t k = 0; k < pixels.size(); ++k) {
    const int x = pixels[k].x(), y = pixels[k].y();
    const float d = dsp[i].GetPixel(x, y);
    // A sample goes on only where the centre mask is set and the disparity lies in [DspMin,
    // DspMax], both ends included.
    if (!(msk[i].GetPixel(x, y) != 0 && d >= prm.DspMin && d <= prm.DspMax)) continue;
    const float gxv = gx.at<float>(y, x), gyv = gy.at<float>(y, x);
    // Dividing by the disparity range gives, with defaults, 0.00019 / 0.019 = 0.01, exactly
    // GrdThres. That passes, since the test is <=, and the negated form also drops a NaN gradient.
    const float g = std::sqrt(gxv * gxv + gyv * gyv) / (prm.DspMax - prm.DspMin);
    if (!(g <= prm.GrdThres)) continue;
    const Eigen::Vector3f P = pointGrid.GetPixel(x, y);
    const Eigen::Vector3f Nrm = NormalAt(x, y, pointGrid);
    if (!P.allFinite() || !Nrm.allFinite()) continue;  // never accepted
    CheckedSample sample{g, {}, {}, false, {}};
    float E = 0, S = 0;
    int n = 0, good = 0;
    // A window frame is tested only if its view axis points toward P and the ray from its centre
    // meets the surface from the front. The view axis and the centre are the third and fourth
    // columns of camera-to-world.
    for (int a = first; a <= last; a += s) {
      if (a == i) continue;
      const Eigen::Matrix4d M = rec.cameraFrames[a].GetCameraToWorld();
      Eigen::Vector3f view(static_cast<float>(M(0, 2)), static_cast<float>(M(1, 2)),
                           static_cast<float>(M(2, 2)));
      Eigen::Vector3f ray(static_cast<float>(P.x() - M(0, 3)), static_cast<float>(P.y() - M(1, 3)),
                          static_cast<float>(P.z() - M(2, 3)));
      view = view / view.norm();
      ray = ray / ray.norm();
      if (view.dot(ray) <= 0 || ray.dot(Nrm) >= 0) continue;
      const Eigen::Vector4d P_view = rec.cameraFrames[a].GetWorldToCamera() * Eigen::Vector4d(P.x(), P.y(), P.z(), 1);
      Eigen::Vector3d p = rec.cameraFrames[a].GetK() * P_view.head<3>();
      p /= p(2);
      // Bounds are strict: a projection on row or column 0, or on w - 1 or h - 1, counts as
      // outside.
      if (!(0 < p.x() && p.x() < w - 1 && 0 < p.y() && p.y() < h - 1)) continue;
      // Adding 0.5 and truncating rounds to the nearest pixel, since the bounds check leaves only
      // positive coordinates.
      const int u = static_cast<int>(p.x() + 0.5), v = static_cast<int>(p.y() + 0.5);
      if (msk[a].GetPixel(u, v) == 0) continue;
      // The error is that frame's stored disparity less 1 over the point's depth in its camera.
      const float err = dsp[a].GetPixel(u, v) - static_cast<float>(1 / P_view.z());
      E += err * err;
      const float score = static_cast<float>(rec.PhotoScore({x, y}, {u, v}, d, rec.cameraFrames[i],
                                                            rec.cameraFrames[a], img[i], img[a]));
      // A NaN or infinite score is kept out of the sum but still counts in n, so it pulls the mean
      // down. It also never counts as good, since the >= test fails.
      if (!std::isnan(score) && !std::isinf(score)) S += score;
      n += 1;
      if (score >= prm.MinConf && std::fabs(err) < prm.MaxDspErr) good += 1;
      sample.errors.push_back(err);
      sample.scores.push_back(score);
    }
    // With no frame tested, mean 0 and rms equal to MaxDspErr both fail acceptance.
    float mean = 0, rms = prm.MaxDspErr;
    if (n > 0) {
      mean = static_cast<float>(static_cast<double>(S) / n);
      rms = static_cast<float>(std::sqrt(static_cast<double>(E) / n));
    }
    // count includes the centre frame. With count 8 and VldFrmRate 0.5, four tested frames are
    // enough. good/n must strictly exceed GoodFrmRate, and rms must be strictly under MaxDspErr.
    sample.accepted = n > 0 && static_cast<float>(n) / static_cast<float>(count) >= prm.VldFrmRate &&
                      static_cast<float>(good) / static_cast<float>(n) > prm.GoodFrmRate &&
                      mean >= prm.MinConf && rms < prm.MaxDspErr;
    // The key is 1 over the mean score, so higher-scoring samples come first in the file.
    sample.record = {static_cast<float>(1 / static_cast<double>(mean)), P.x(), P.y(), P.z(), Nrm.x(),
                     Nrm.y(), Nrm.z(), i, x, y, levels[k]};
    checked.push_back(sample);
  }
  // Key first, then the raw bytes of position and normal, then of the pixel
  // and level.
  written.clear();
  for (const CheckedSample& sample : checked)
    if (sample.accepted) written.push_back(sample.record);
  // The byte comparisons span x to nz (24 bytes), then pixelX, pixelY and level (12 bytes),
  // following the field order in the record initialiser. stable_sort keeps grid order where every
  // compared byte is equal.
  std::stable_sort(written.begin(), written.end(), [](const SamplePoint& a, const SamplePoint& b) {
    if (a.key != b.key) return a.key < b.key;
    const int floats = std::memcmp(&a.x, &b.x, 24);
    if (floats != 0) return floats < 0;
    return std::memcmp(&a.pixelX, &b.pixelX, 12) < 0;
  });
  return checked;
}

}  // namespace

// Each row gives start, end, NbrFrmNum, step and centre, then the expected first, last and count.
// With start 3, step 2 and centre 4, first is 4, because 3 is off the centre's step grid.
// NbrFrmNum 0 leaves the centre alone.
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

// Arguments are frames tested, window count, good frames, mean score and rms error. 4 of 8 meets
// VldFrmRate 0.5 exactly, and 4/4 beats GoodFrmRate 0.75, while 3/4 only equals it.
TEST(SamplePoints, AcceptanceBoundaries) {
  CVideoReconstruction reconstruction("unused-config.txt");
  reconstruction.params.VldFrmRate = 0.5f;
  reconstruction.params.GoodFrmRate = 0.75f;
  reconstruction.params.MinConf = 0.5f;
  reconstruction.params.MaxDspErr = 0.03f;
  EXPECT_TRUE(reconstruction.AcceptsSample(4, 8, 4, 0.5f, 0.01f));   // n/count and mean at their limits
  EXPECT_FALSE(reconstruction.AcceptsSample(4, 8, 3, 0.9f, 0.01f));  // good/n at its limit: rejected
  EXPECT_FALSE(reconstruction.AcceptsSample(3, 8, 3, 0.9f, 0.01f));  // too few frames tested
  // Mean score just under MinConf.
  EXPECT_FALSE(reconstruction.AcceptsSample(4, 8, 4, 0.49f, 0.01f));
  EXPECT_FALSE(reconstruction.AcceptsSample(4, 8, 4, 0.9f, 0.03f));  // rms at its limit: rejected
  // With no frame tested the sample fails whatever the other figures.
  EXPECT_FALSE(reconstruction.AcceptsSample(0, 8, 0, 0.0f, 0.03f));
}

// The larger key pops first, and equal keys pop in an order set by raw bytes, not numeric value.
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

// The 160 x 120 scene is sampled on the grid. Each record must be at level 0 on an even column, in
// key order, with a unit normal facing its frame's camera. At least 99% must lie within 0.5% of
// their depth from the surface, and 95% must have normals within cosine 0.95.
TEST(SamplePoints, GridSamplesLieOnTheSurfaceAndFaceTheCameras) {
  TempDir dir;
  // Large enough for the default gradient limit to keep a fair share of the
  // samples; smaller frames span more disparity per pixel.
  const int width = 160, height = 120;
  WriteTestScene(dir, "IfAdptSmp 0\n", width, height);
  CVideoReconstruction reconstruction(dir.File("config.txt").c_str());
  const Stage stage = Sample(reconstruction);
  ASSERT_TRUE(stage.ok) << stage.output;
  // The scene is rebuilt from the same size and frame count, without writing files, to get the
  // true camera centres.
  SceneGenerator::SceneOptions options;
  options.frames = kFrames;
  options.width = width;
  options.height = height;
  const SceneGenerator::Scene scene = SceneGenerator::MakeScene(options);
  size_t total = 0, onSurface = 0, alongNormal = 0;
  for (int frame = 0; frame < kFrames; ++frame) {
    const std::string path = dir.File("Rec/_PtCld" + std::to_string(frame) + ".raw");
    // SamplePoints prints each point file's path on a line of its own.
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

// With frames 2 to 4, three files are written, numbered from StartFrmIdx, so file 0 holds frame 2
// and no _PtCld3 exists. samplerSeed is fixed at 11, and level 2 must appear among the adaptive
// samples.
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

// With NbrFrmNum 0 the window is the centre alone, so no frame is tested and each file holds just
// a zero count.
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
  // Frame 3 is the second centre from StartFrmIdx 2, so its records are in _PtCld1.
  const std::vector<SamplePoint> records = ReadRecords(dir.File("Rec/_PtCld1.raw"));
  EXPECT_GT(records.size(), 10u);
  for (const SamplePoint& r : records) {
    EXPECT_TRUE(std::isfinite(r.nx) && std::isfinite(r.ny) && std::isfinite(r.nz));
    EXPECT_FALSE(r.pixelX == 40 && r.pixelY == 30);
  }
}

// Each case breaks one work file after map preparation. Centres are sampled in order and the run
// stops at the first centre that needs the broken file. With NbrFrmNum 3, frame 5 first joins the
// window at centre 2 and frame 4 at centre 1, giving 2 and 1 files.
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
       "Rec/_DspMap5.raw is missing; it must hold 80 x 60 floats", 2},
      {"short mask of the centre frame",
       [](const TempDir& dir) { std::filesystem::resize_file(dir.File("Rec/_VldMsk0.raw"), 80 * 60 - 1); },
       "Rec/_VldMsk0.raw is shorter than 80 x 60 pixels", 0},
      {"missing colour image",
       [](const TempDir& dir) { std::filesystem::remove(dir.File("images/frame0004.png")); },
       "images/frame0004.png can't be opened: No such file or directory; it must be 80 x 60 pixels", 1},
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

// After Run only the seven point files may remain in Rec; every other work file must be gone.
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

TEST(SamplePoints, GridFramesMatchTheLiteralLoop) {
  TempDir dir;
  WriteTestScene(dir, "IfAdptSmp 0\nStartFrmIdx 1\nEndFrmIdx 4\n");
  // The same flat patch of wall in the images of frames 1 and 2: their
  // samples there score 0 / 0 against each other and finitely elsewhere.
  for (int frame = 1; frame <= 2; ++frame) {
    char name[32];
    // Frame images use four-digit numbers.
    std::snprintf(name, sizeof name, "images/frame%04d.png", frame);
    cv::Mat image = cv::imread(dir.File(name), cv::IMREAD_COLOR);
    ASSERT_FALSE(image.empty());
    image(cv::Rect(2, 2, 20, 14)).setTo(cv::Scalar(90, 120, 150));
    ASSERT_TRUE(cv::imwrite(dir.File(name), image));
  }
  CVideoReconstruction rec(dir.File("config.txt").c_str());
  testing::internal::CaptureStdout();
  const bool prepared = rec.Initialize() && rec.PrepareMaps();
  const std::string preparation = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(prepared) << preparation;
  // Each setting below starts again from these prepared defaults.
  const CReconParam defaults = rec.params;

  // Runs the stage and the literal loop; every point file must hold the
  // literal loop's records, byte for byte.
  auto compare = [&](const std::string& setting) {
    // SamplePoints is rerun on the work files PrepareMaps left. Each centre's file, numbered from
    // StartFrmIdx, is then compared with the literal loop, and every checked sample is returned
    // for the threshold tests.
    SCOPED_TRACE(setting);
    std::vector<CheckedSample> all;
    testing::internal::CaptureStdout();
    const bool ran = rec.SamplePoints();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ran);
    for (int i = rec.params.StartFrmIdx; i <= rec.params.EndFrmIdx; ++i) {
      std::vector<SamplePoint> expected;
      const std::vector<CheckedSample> checked = LiteralGridFrame(rec, i, expected);
      all.insert(all.end(), checked.begin(), checked.end());
      const std::vector<SamplePoint> records =
          ReadRecords(dir.File("Rec/_PtCld" + std::to_string(i - rec.params.StartFrmIdx) + ".raw"));
      EXPECT_EQ(records.size(), expected.size()) << "frame " << i;
      for (size_t k = 0; k < std::min(records.size(), expected.size()); ++k)
        EXPECT_EQ(std::memcmp(&records[k], &expected[k], sizeof(SamplePoint)), 0)
            << "frame " << i << " record " << k << ": key " << records[k].key << " at ("
            << records[k].pixelX << ", " << records[k].pixelY << "), expected key " << expected[k].key
            << " at (" << expected[k].pixelX << ", " << expected[k].pixelY << ")";
    }
    return all;
  };

  const std::vector<CheckedSample> base = compare("defaults");
  // More than 100 accepted samples keep the comparison from passing on empty files.
  ASSERT_GT(std::count_if(base.begin(), base.end(), [](const CheckedSample& c) { return c.accepted; }), 100);

  // With most frames allowed to fail, samples are kept whose photo score is
  // not finite in some frames: the mean still divides by every frame tested.
  rec.params.GoodFrmRate = 0.3f;
  // Also compared byte for byte.
  const std::vector<CheckedSample> lenient = compare("GoodFrmRate 0.3");
  EXPECT_TRUE(std::any_of(lenient.begin(), lenient.end(), [](const CheckedSample& c) {
    return c.accepted && std::any_of(c.scores.begin(), c.scores.end(), [](float v) { return !std::isfinite(v); });
  }));

  // Thresholds set to a figure that an accepted sample reaches exactly, with
  // every tested frame needed: the sample stays only if the comparison at the
  // threshold is the right one (strict or not).
  const CheckedSample* pick = nullptr;
  // The first accepted sample tested in two or more frames where every frame is good: a finite
  // score at or above MinConf and an error under MaxDspErr.
  for (const CheckedSample& sample : base)
    if (sample.accepted && sample.scores.size() >= 2 &&
        std::all_of(sample.scores.begin(), sample.scores.end(),
                    [&](float v) { return std::isfinite(v) && v >= defaults.MinConf; }) &&
        std::all_of(sample.errors.begin(), sample.errors.end(),
                    [&](float e) { return std::fabs(e) < defaults.MaxDspErr; })) {
      pick = &sample;
      break;
    }
  ASSERT_NE(pick, nullptr);
  // (n - 1)/n, such as 3/4 for four frames: as good/n must exceed it, all n frames must be good.
  const float allFrames =
      static_cast<float>(pick->scores.size() - 1) / static_cast<float>(pick->scores.size());
  auto keeps = [&](const std::vector<CheckedSample>& samples, bool expected) {
    for (const CheckedSample& sample : samples)
      if (sample.record.frame == pick->record.frame && sample.record.pixelX == pick->record.pixelX &&
          sample.record.pixelY == pick->record.pixelY) {
        EXPECT_EQ(sample.accepted, expected);
      }
  };
  // MinConf equal to the lowest score keeps the sample, since the test is >=. MaxDspErr equal to
  // the largest error drops it, since the test is <. GrdThres equal to its gradient keeps it,
  // since the test is <=.
  float lowestScore = pick->scores[0], largestError = 0;
  for (float v : pick->scores) lowestScore = std::min(lowestScore, v);
  for (float e : pick->errors) largestError = std::max(largestError, std::fabs(e));

  rec.params = defaults;
  rec.params.GoodFrmRate = allFrames;
  rec.params.MinConf = lowestScore;
  keeps(compare("MinConf at a frame's score"), true);

  rec.params = defaults;
  rec.params.GoodFrmRate = allFrames;
  rec.params.MaxDspErr = largestError;
  keeps(compare("MaxDspErr at a frame's error"), false);

  rec.params = defaults;
  rec.params.GrdThres = pick->gradient;
  keeps(compare("GrdThres at the sample's gradient"), true);

  // Scores of exactly 1 are common: perturbed and unperturbed projections
  // often round to the same pixel.
  rec.params = defaults;
  rec.params.MinConf = 1;
  // Only the match with the literal loop is checked here.
  compare("MinConf 1");

  // A neighbour camera that sees the sample's point exactly on its right
  // border column: outside.
  rec.params = defaults;
  // The neighbour is the next frame, or the previous one when the sample is on the last frame.
  const int neighbour = pick->record.frame == defaults.EndFrmIdx ? pick->record.frame - 1 : pick->record.frame + 1;
  const CCameraFrame original = rec.cameraFrames[neighbour];
  CCameraFrame border;
  // With the principal point on column kWidth - 1 and the point on the optical axis, the
  // projection lands on x = w - 1, which the strict bound rejects.
  border.SetIntrinsics(original.GetFx(), original.GetFy(), kWidth - 1, kHeight / 2, 0);
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  pose.block<3, 1>(0, 3) = Eigen::Vector3d(-pick->record.x, -pick->record.y, 256.0 - pick->record.z);
  border.SetExtrinsic(pose);
  rec.cameraFrames[neighbour] = border;
  compare("a neighbour seeing the point on its border");

  // A neighbour camera turned round, looking at the point from behind the
  // surface, the point in the middle of its image: not tested.
  CCameraFrame behind;
  // The point is centred in this image, so only the facing tests can leave it out.
  behind.SetIntrinsics(original.GetFx(), original.GetFy(), kWidth / 2, kHeight / 2, 0);
  Eigen::Matrix4d turned = Eigen::Matrix4d::Identity();
  turned(0, 0) = turned(2, 2) = -1;
  turned.block<3, 1>(0, 3) = Eigen::Vector3d(pick->record.x, -pick->record.y, pick->record.z + 256.0);
  behind.SetExtrinsic(turned);
  rec.cameraFrames[neighbour] = behind;
  compare("a neighbour behind the point");
  // The original camera is put back so rec is left as it was.
  rec.cameraFrames[neighbour] = original;
}
