/*
 * Checks the scene generator from outside. A fixture writes a three-frame 40x30 scene once per
 * suite, and its tests parse the images, raw disparity files, project text and config.txt with
 * helpers of their own rather than the generator's writers. Geometry tests compare ray hits,
 * surface distances and normals with hand-worked cases. A colour test reprojects wall points
 * between the two ends of the arc. An options test checks that bad sizes and a blocked folder fail
 * with a message naming the cause.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "SceneGenerator.h"
#include "support/TempDir.h"

namespace {

using SceneGenerator::MakeScene;
using SceneGenerator::Scene;
using SceneGenerator::SceneOptions;
using SceneGenerator::WriteScene;

const double kPi = std::acos(-1.0);

// Disparities of a raw file, assembled from little-endian bytes; empty when
// the file is missing.
std::vector<float> ReadDisparities(const std::string& path) {
  const std::string bytes = ReadWholeFile(path);
  // Only whole four-byte groups count; a trailing partial group is dropped.
  std::vector<float> values(bytes.size() / 4);
  for (size_t i = 0; i < values.size(); ++i) {
    std::uint32_t bits = 0;
    for (int b = 0; b < 4; ++b)
      bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i * 4 + b])) << (8 * b);
    // Copying the bits, rather than converting the integer, gives the float those bytes encode on
    // any host.
    std::memcpy(&values[i], &bits, sizeof bits);
  }
  return values;
}

// The 16 numbers after the focal length of a frame's block in the project text.
Eigen::Matrix4d ReadFrameMatrix(const std::string& project, int frame) {
  // The closing bracket keeps frame 1 from matching the opening tag of frame 10.
  const std::string open = "<FRAME" + std::to_string(frame) + ">";
  const size_t start = project.find(open);
  // NaN entries make every comparison against a frame that is not found fail.
  Eigen::Matrix4d matrix = Eigen::Matrix4d::Constant(std::nan(""));
  if (start == std::string::npos) return matrix;
  std::istringstream block(project.substr(start + open.size()));
  double focal = 0;
  // The focal length comes before the matrix and is read past.
  block >> focal;
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 4; ++column) block >> matrix(row, column);
  return matrix;
}

// Key/value pairs of config.txt; a repeated key keeps its last value.
std::map<std::string, std::string> ReadConfig(const std::string& path) {
  std::istringstream text(ReadWholeFile(path));
  std::map<std::string, std::string> pairs;
  std::string key, value;
  while (text >> key >> value) pairs[key] = value;
  return pairs;
}

// Bilinear sample of one channel of an 8-bit colour image.
double Sample(const cv::Mat& image, double u, double v, int channel) {
  const int u0 = static_cast<int>(std::floor(u)), v0 = static_cast<int>(std::floor(v));
  // Example: u = 2.25 gives u0 = 2 and fu = 0.25, weighting column 2 by 0.75 and column 3 by 0.25;
  // the caller keeps u below width - 1 and v below height - 1 so that the +1 neighbours exist.
  const double fu = u - u0, fv = v - v0;
  const auto at = [&](int row, int column) {
    return static_cast<double>(image.at<cv::Vec3b>(row, column)[channel]);
  };
  return (1 - fv) * ((1 - fu) * at(v0, u0) + fu * at(v0, u0 + 1)) +
         fv * ((1 - fu) * at(v0 + 1, u0) + fu * at(v0 + 1, u0 + 1));
}

// World point seen at pixel (u, v) of a camera at the given camera-space depth.
Eigen::Vector3d BackProject(const Scene& scene, const Eigen::Matrix4d& worldToCamera, double u,
                            double v, double depth) {
  // Undoes the pinhole projection: x = (u - cx) / fx * depth, y likewise, z = depth; the inverse
  // of worldToCamera then carries the point back to world coordinates.
  const Eigen::Vector4d cameraPoint((u - scene.cx) / scene.fx * depth,
                                    (v - scene.cy) / scene.fy * depth, depth, 1);
  return (worldToCamera.inverse() * cameraPoint).head<3>();
}

// Three frames of 40x30 written once for the tests that read files back.
class SceneGeneratorFiles : public ::testing::Test {
 protected:
  // Writing once keeps every test reading the same files; the outcome and the message go into
  // statics for the per-test check.
  static void SetUpTestSuite() {
    folder = std::make_unique<TempDir>();
    options.frames = 3;
    options.width = 40;
    options.height = 30;
    // Appended to config.txt as given; the first test checks that it forms the file's tail.
    options.extraConfig = "ThreadNum 1\nDspMin 0.002";
    std::string error;
    written = WriteScene(folder->Path(), options, &error);
    writeError = error;
  }
  static void TearDownTestSuite() { folder.reset(); }
  // A failed suite write stops every test here with the generator's message, instead of failing
  // later on missing files.
  void SetUp() override { ASSERT_TRUE(written) << writeError; }

  static std::unique_ptr<TempDir> folder;
  static SceneOptions options;
  static bool written;
  static std::string writeError;
};

std::unique_ptr<TempDir> SceneGeneratorFiles::folder;
SceneOptions SceneGeneratorFiles::options;
bool SceneGeneratorFiles::written = false;
std::string SceneGeneratorFiles::writeError;

TEST_F(SceneGeneratorFiles, WritesEveryFileInItsFormat) {
  const int pixels = options.width * options.height;
  for (int frame = 0; frame < options.frames; ++frame) {
    char name[32];
    std::snprintf(name, sizeof name, "images/frame%04d.png", frame);
    const cv::Mat image = cv::imread(folder->File(name), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(image.cols, options.width) << name;
    EXPECT_EQ(image.rows, options.height) << name;
    EXPECT_EQ(image.type(), CV_8UC3) << name;
    const std::string raw = folder->File("DATA/_depth" + std::to_string(frame) + ".raw");
    // 40 * 30 = 1200 pixels, so each raw file must hold 4800 bytes: one float per pixel.
    EXPECT_EQ(ReadWholeFile(raw).size(), static_cast<size_t>(4 * pixels)) << raw;
  }

  const std::string project = ReadWholeFile(folder->File("project.vrn"));
  // rfind starting at position 0 can only match at 0, so this checks a prefix; end is 2, the last
  // index of three frames.
  EXPECT_EQ(project.rfind("#camera track project file\n<Image Sequence>\n"
                          "Sequence:./images/frame0000.png\nstart:0\nstep:1\nend:2\n",
                          0),
            0u);
  EXPECT_NE(project.find("</FRAME2>\n</Camera Track>"), std::string::npos);

  const std::string configPath = folder->File("config.txt");
  const std::map<std::string, std::string> config = ReadConfig(configPath);
  const std::filesystem::path projectPath = std::filesystem::canonical(folder->File("project.vrn"));
  // Both sides go through canonical, so a relative or differently spelled folder path still
  // compares equal.
  EXPECT_EQ(std::filesystem::canonical(config.at("VrnFile")), projectPath);
  EXPECT_EQ(config.at("StartFrmIdx"), "0");
  EXPECT_EQ(config.at("EndFrmIdx"), "2");
  EXPECT_EQ(config.at("IfRunPossionRec"), "0");
  const std::string configText = ReadWholeFile(configPath);
  // The extra text must end the file, followed by exactly one newline.
  EXPECT_EQ(configText.substr(configText.size() - options.extraConfig.size() - 1),
            options.extraConfig + "\n");
}

TEST_F(SceneGeneratorFiles, ProjectFileHoldsCamerasOnTheArcLookingAtTheOrigin) {
  const Scene scene = MakeScene(options);
  const std::string project = ReadWholeFile(folder->File("project.vrn"));
  const size_t intrinsics = project.find("<intrinsic parameter>\n");
  ASSERT_NE(intrinsics, std::string::npos);
  // 22 is the length of the tag line with its newline, so the stream starts at fx.
  std::istringstream intrinsicLine(project.substr(intrinsics + 22));
  double fx, fy, cx, cy, skew;
  intrinsicLine >> fx >> fy >> cx >> cy >> skew;
  // fx = 0.9 * 40 = 36 and fy equals it; cx = (40 - 1) / 2 = 19.5 and cy = (30 - 1) / 2 = 14.5.
  EXPECT_DOUBLE_EQ(fx, 36);
  EXPECT_DOUBLE_EQ(fy, 36);
  EXPECT_DOUBLE_EQ(cx, 19.5);
  EXPECT_DOUBLE_EQ(cy, 14.5);
  EXPECT_EQ(skew, 0);

  // Three frames spread over -15..15 degrees: -15 + 30 * frame / 2.
  const double angles[] = {-15, 0, 15};
  for (int frame = 0; frame < options.frames; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const Eigen::Matrix4d matrix = ReadFrameMatrix(project, frame);
    const Eigen::Matrix4d& expected = scene.cameras[frame].worldToCamera;
    // The text must reproduce the scene's matrix to within 1e-12 of its largest entry, which is
    // about 201 here.
    EXPECT_LE((matrix - expected).cwiseAbs().maxCoeff(), 1e-12 * expected.cwiseAbs().maxCoeff());

    const Eigen::Matrix3d rotation = matrix.topLeftCorner<3, 3>();
    // The rotation must be orthonormal with determinant 1 (not a reflection), under an affine
    // bottom row.
    EXPECT_LE((rotation * rotation.transpose() - Eigen::Matrix3d::Identity()).norm(), 1e-12);
    EXPECT_NEAR(rotation.determinant(), 1, 1e-12);
    EXPECT_EQ(matrix.row(3), Eigen::RowVector4d(0, 0, 0, 1));

    // The centre maps to the camera's origin; the world origin lies straight
    // ahead; the image's y runs down the world's y.
    const double angle = angles[frame] * kPi / 180;
    // The centre is rebuilt by hand: 200 from the y axis on the arc, at height y = -20.
    const Eigen::Vector3d centre(200 * std::sin(angle), -20, -200 * std::cos(angle));
    EXPECT_LE((matrix * centre.homogeneous()).head<3>().norm(), 1e-10);
    const Eigen::Vector4d origin = matrix.col(3);
    EXPECT_NEAR(origin.x(), 0, 1e-10);
    EXPECT_NEAR(origin.y(), 0, 1e-10);
    // The world origin's camera coordinates are the translation column: straight ahead, at the
    // centre's distance sqrt(200^2 + 20^2), about 201.0.
    EXPECT_NEAR(origin.z(), std::sqrt(200.0 * 200 + 20 * 20), 1e-10);
    // A large positive middle entry means camera y points nearly along world y, which is down.
    EXPECT_GT(rotation(1, 1), 0.9);
  }
}

TEST_F(SceneGeneratorFiles, DisparitiesBackProjectOntoTheSurfaces) {
  const Scene scene = MakeScene(options);
  const std::string project = ReadWholeFile(folder->File("project.vrn"));
  // The extra text repeats DspMin; the generator's own value comes first.
  const std::string configText = ReadWholeFile(folder->File("config.txt"));
  std::istringstream configStream(configText);
  double dspMin = 0, dspMax = 0;
  for (std::string key, value; configStream >> key >> value;) {
    if (key == "DspMin" && dspMin == 0) dspMin = std::stod(value);
    if (key == "DspMax") dspMax = std::stod(value);
  }
  ASSERT_GT(dspMin, 0);
  ASSERT_GT(dspMax, dspMin);

  for (int frame = 0; frame < options.frames; ++frame) {
    const std::vector<float> disparities =
        ReadDisparities(folder->File("DATA/_depth" + std::to_string(frame) + ".raw"));
    ASSERT_EQ(disparities.size(), static_cast<size_t>(options.width * options.height));
    const Eigen::Matrix4d matrix = ReadFrameMatrix(project, frame);
    for (int v = 0; v < options.height; ++v)
      for (int u = 0; u < options.width; ++u) {
        const float disparity = disparities[v * options.width + u];
        // A pixel with disparity 0, where nothing was hit, fails here, so every pixel must see a
        // surface.
        ASSERT_GE(disparity, dspMin) << "frame " << frame << " pixel " << u << "," << v;
        ASSERT_LE(disparity, dspMax) << "frame " << frame << " pixel " << u << "," << v;
        const double depth = 1.0 / disparity;
        const Eigen::Vector3d point = BackProject(scene, matrix, u, v, depth);
        // The tolerance grows with depth to allow for the float rounding of the stored disparity.
        ASSERT_LE(SceneGenerator::DistanceToSurface(point), 1e-3 * depth)
            << "frame " << frame << " pixel " << u << "," << v;
      }
  }

  // The middle camera's axis meets the sphere's near side, 30 short of the
  // centre; the pixels around the axis see nearly the same depth.
  const double axisDepth = std::sqrt(200.0 * 200 + 20 * 20) - 30;
  // sqrt(40400) - 30 is about 171.0; the ray cast must agree to 1e-9.
  EXPECT_NEAR(SceneGenerator::DepthAt(scene, 1, scene.cx, scene.cy), axisDepth, 1e-9);
  const std::vector<float> middle = ReadDisparities(folder->File("DATA/_depth1.raw"));
  // The principal point (19.5, 14.5) lies between these four pixels, so each is half a pixel off
  // the axis in u and v.
  for (int v : {14, 15})
    for (int u : {19, 20})
      EXPECT_NEAR(1.0 / middle[v * options.width + u], axisDepth, 0.01 * axisDepth);
}

TEST_F(SceneGeneratorFiles, NoiseIsSmallAndFollowsTheSeed) {
  TempDir again, otherSeed;
  // The suite's options with the seed moved by one; the unchanged options are also written again
  // to a fresh folder.
  SceneOptions other = options;
  std::string error;
  ASSERT_TRUE(WriteScene(again.Path(), options, &error)) << error;
  other.seed = options.seed + 1;
  ASSERT_TRUE(WriteScene(otherSeed.Path(), other, &error)) << error;
  const std::string name = "images/frame0001.png";
  const cv::Mat first = cv::imread(folder->File(name));
  const cv::Mat repeated = cv::imread(again.File(name));
  const cv::Mat reseeded = cv::imread(otherSeed.File(name));
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(cv::norm(first, repeated, cv::NORM_INF), 0);
  const double seedDifference = cv::norm(first, reseeded, cv::NORM_INF);
  EXPECT_GT(seedDifference, 0);
  // Each image adds at most 2 per channel to the same noise-free colour, so two seeds can differ
  // by at most 4.
  EXPECT_LE(seedDifference, 4);
}

TEST(SceneGeneratorGeometry, IntersectFindsTheNearestSurfaceInFront) {
  // Example, first case: from z = -100 along +z the ray meets the sphere of radius 30 at t = 70
  // and leaves at 130, and the wall at z = 60 lies at t = 160, so 70 wins with the front normal
  // (0, 0, -1).
  const struct {
    const char* what;
    Eigen::Vector3d origin, direction;
    bool hits;
    double distance;
    Eigen::Vector3d normal;
  } cases[] = {
      {"sphere from the front", {0, 0, -100}, {0, 0, 1}, true, 70, {0, 0, -1}},
      {"distance counts in direction lengths", {0, 0, -100}, {0, 0, 2}, true, 35, {0, 0, -1}},
      {"past the sphere to the wall", {100, 0, -100}, {0, 0, 1}, true, 160, {0, 0, -1}},
      {"down to the floor", {100, 0, 0}, {0, 1, 0}, true, 30, {0, -1, 0}},
      {"out of the sphere from inside", {0, 0, 0}, {1, 0, 0}, true, 30, {1, 0, 0}},
      {"sphere off its centre", {-100, -18, 0}, {1, 0, 0}, true, 76, {-0.8, -0.6, 0}},
      {"up and sideways, away from all", {0, -100, 0}, {1, -1, 0}, false, 0, {0, 0, 0}},
      {"behind the origin only", {0, 0, -100}, {0, 0, -1}, false, 0, {0, 0, 0}},
  };
  // The off-centre case meets x^2 + 18^2 = 30^2 at x = -24, so t = 76 and the normal is (-24, -18,
  // 0) / 30.
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    double distance = -1;
    Eigen::Vector3d normal = Eigen::Vector3d::Zero();
    // A wrong hit flag ends the whole test, since the checks below would read values that were
    // never set.
    ASSERT_EQ(SceneGenerator::Intersect(test.origin, test.direction, distance, normal), test.hits);
    if (!test.hits) continue;
    EXPECT_NEAR(distance, test.distance, 1e-9);
    EXPECT_LE((normal - test.normal).norm(), 1e-9);
  }
}

TEST(SceneGeneratorGeometry, DistanceAndNormalFollowTheNearestSurface) {
  // Worked: (0, -45, 0) is 15 from the sphere, 60 from the wall and 75 from the floor, so the
  // sphere wins with its radial normal (0, -1, 0); (3, 4, 0) is 25 inside the shell, just under
  // the floor's 26.
  const struct {
    Eigen::Vector3d point;
    double distance;
    Eigen::Vector3d normal;
  } cases[] = {
      {{0, -45, 0}, 15, {0, -1, 0}},   // above the sphere
      {{0, 0, -40}, 10, {0, 0, -1}},   // in front of it
      {{100, 0, 50}, 10, {0, 0, -1}},  // near the wall
      {{100, 25, 0}, 5, {0, -1, 0}},   // near the floor
      {{3, 4, 0}, 25, {0.6, 0.8, 0}},  // inside the sphere
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(testing::Message() << test.point.transpose());
    EXPECT_NEAR(SceneGenerator::DistanceToSurface(test.point), test.distance, 1e-12);
    EXPECT_LE((SceneGenerator::SurfaceNormalNear(test.point) - test.normal).norm(), 1e-12);
  }
}

// The images must be fine enough that resampling does not blur the texture,
// hence more pixels than the shared scene.
TEST(SceneGeneratorColour, SameWallPointLooksAlikeFromBothEndsOfTheArc) {
  TempDir folder;
  SceneOptions options;
  // Two frames put the cameras at -15 and +15 degrees, the widest pair on the arc.
  options.frames = 2;
  options.width = 160;
  options.height = 120;
  std::string error;
  ASSERT_TRUE(WriteScene(folder.Path(), options, &error)) << error;
  const Scene scene = MakeScene(options);
  const cv::Mat first = cv::imread(folder.File("images/frame0000.png"));
  const cv::Mat second = cv::imread(folder.File("images/frame0001.png"));
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());

  const auto seesWall = [&](int frame, double u, double v) {
    const double depth = SceneGenerator::DepthAt(scene, frame, u, v);
    const Eigen::Vector3d point =
        BackProject(scene, scene.cameras[frame].worldToCamera, u, v, depth);
    // The wall is the plane z = 60; back-projected points on it land there to within rounding.
    return std::abs(point.z() - 60) < 1e-6;
  };
  int compared = 0;
  double darkest = 255, brightest = 0;
  for (int v = 2; v < options.height - 2; v += 5)
    for (int u = 2; u < options.width - 2; u += 5) {
      if (!seesWall(0, u, v)) continue;
      const double depth = SceneGenerator::DepthAt(scene, 0, u, v);
      const Eigen::Vector3d point = BackProject(scene, scene.cameras[0].worldToCamera, u, v, depth);
      // The wall point in the second camera's coordinates, then projected with the same
      // intrinsics.
      const Eigen::Vector3d seen = (scene.cameras[1].worldToCamera * point.homogeneous()).head<3>();
      const double u1 = scene.fx * seen.x() / seen.z() + scene.cx;
      const double v1 = scene.fy * seen.y() / seen.z() + scene.cy;
      // Keeping u1 < width - 1 and v1 < height - 1 lets Sample's +1 neighbours stay inside the
      // image.
      if (u1 < 0 || v1 < 0 || u1 >= options.width - 1 || v1 >= options.height - 1) continue;
      // Skip points the sphere hides from the second camera, and samples that
      // would mix in the sphere's colours.
      if (std::abs(SceneGenerator::DepthAt(scene, 1, u1, v1) - seen.z()) > 1e-6 * seen.z())
        continue;
      const double u0 = std::floor(u1), v0 = std::floor(v1);
      if (!seesWall(1, u0, v0) || !seesWall(1, u0 + 1, v0) || !seesWall(1, u0, v0 + 1) ||
          !seesWall(1, u0 + 1, v0 + 1))
        continue;
      ++compared;
      for (int channel = 0; channel < 3; ++channel) {
        const double here = first.at<cv::Vec3b>(v, u)[channel];
        darkest = std::min(darkest, here);
        brightest = std::max(brightest, here);
        // Eight grey levels allow for the noise of up to 2 in each image plus the error of
        // bilinear resampling.
        EXPECT_NEAR(Sample(second, u1, v1, channel), here, 8)
            << "pixel " << u << "," << v << " channel " << channel;
      }
    }
  // Enough wall in view, and a texture that would tell different points apart.
  EXPECT_GE(compared, 50);
  EXPECT_GE(brightest - darkest, 100);
}

TEST(SceneGeneratorOptions, BadOptionsAndUnwritableFoldersFailWithAMessage) {
  const struct {
    const char* what;
    int frames, width, height;
    const char* named;
  } cases[] = {
      {"no frames", 0, 40, 30, "frames"},
      {"too narrow", 2, 7, 30, "width"},
      {"too tall", 2, 40, 8193, "height"},
      {"negative height", 2, 40, -30, "height"},
  };
  // Cases: no frames, width 7 below the minimum 8, height 8193 above the maximum 8192, and a
  // negative height; each message must name the offending option.
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    TempDir folder;
    SceneOptions options;
    options.frames = test.frames;
    options.width = test.width;
    options.height = test.height;
    std::string error;
    EXPECT_FALSE(SceneGenerator::CheckOptions(options, &error));
    EXPECT_NE(error.find(test.named), std::string::npos) << error;
    error.clear();
    // WriteScene must refuse before writing anything, so config.txt must be absent.
    EXPECT_FALSE(WriteScene(folder.Path(), options, &error));
    EXPECT_NE(error.find(test.named), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(folder.File("config.txt")));
    EXPECT_TRUE(MakeScene(options).cameras.empty());
  }

  // A file where the images folder belongs.
  TempDir folder;
  // A plain file named images makes creating the images folder fail.
  const std::string blocker = folder.Write("images", "not a folder");
  SceneOptions options;
  options.frames = 1;
  options.width = 8;
  options.height = 8;
  std::string error;
  EXPECT_FALSE(WriteScene(folder.Path(), options, &error));
  EXPECT_NE(error.find("images"), std::string::npos) << error;
}

}  // namespace
