/*
 * Runs CVideoReconstruction's map preparation on small generated scenes of four 40 × 30 frames and
 * checks the work files it writes under Rec/. Disparity maps are raw floats in
 * DATA/_depth<frame>.raw; smoothed maps go to Rec/_DspMap<frame>.raw and masks to
 * Rec/_VldMsk<frame>.raw. Initialize succeeds before PrepareMaps or Run is called, and stdout is
 * captured around both so refusal lines can be matched. Smoothing is checked against an
 * independent Gaussian written here, and masks against hand-drawn images. Failures are checked by
 * the file path and reason they print.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "RawMap.h"
#include "SceneGenerator.h"
#include "VideoReconstruction.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

using namespace Qel_Sorvanta;

namespace {

// The frame size every scene is generated at; DirectSmoothing and the byte counts below assume it.
const int kWidth = 40, kHeight = 30;

void WriteTestScene(const TempDir& dir, const std::string& extraConfig) {
  SceneGenerator::SceneOptions options;
  options.frames = 4;
  options.width = kWidth;
  options.height = kHeight;
  // The caller's config lines are appended after lines setting IfRunMergePoint and IfRunPossionRec
  // to 0.
  options.extraConfig = "IfRunMergePoint 0\nIfRunPossionRec 0\n" + extraConfig;
  std::string error;
  // An ASSERT in a void helper returns only from the helper, so the caller goes on after a failed
  // scene.
  ASSERT_TRUE(SceneGenerator::WriteScene(dir.Path(), options, &error)) << error;
}

std::vector<float> ReadFloats(const std::string& path) {
  const std::string bytes = ReadWholeFile(path);
  // Trailing bytes short of a whole float are dropped: a 4799-byte file gives 1199 values.
  std::vector<float> values(bytes.size() / 4);
  std::memcpy(values.data(), bytes.data(), values.size() * 4);
  return values;
}

void WriteFloats(const std::string& path, const std::vector<float>& values) {
  TempDir::WriteBytes(path, std::string(reinterpret_cast<const char*>(values.data()),
                                        values.size() * sizeof(float)));
}

// The floored map smoothed directly: a normalised Gaussian of sigma size / 6
// over size x size pixels, the border replicated.
std::vector<float> DirectSmoothing(std::vector<float> map, int size) {
  // Values under 1e-7, including zero and negatives, are raised to 1e-7 before smoothing.
  for (float& value : map) value = value < 1e-7f ? 1e-7f : value;
  // For size 9 this gives radius 4 and sigma 1.5. For size 1 it gives radius 0 and a single weight
  // of 1, which leaves the floored map as it is.
  const int radius = size / 2;
  const double sigma = size / 6.0;
  std::vector<double> weights(size);
  double total = 0;
  // One row of unnormalised weights. The 2D kernel is their outer product divided by total
  // squared, so it sums to 1.
  for (int i = 0; i < size; ++i) total += weights[i] = std::exp(-(i - radius) * (i - radius) / (2 * sigma * sigma));
  std::vector<float> result(map.size());
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      double sum = 0;
      for (int j = 0; j < size; ++j)
        for (int i = 0; i < size; ++i) {
          // Taps beyond the frame clamp to the nearest edge pixel, which replicates the border.
          const int sx = std::clamp(x + i - radius, 0, kWidth - 1);
          const int sy = std::clamp(y + j - radius, 0, kHeight - 1);
          sum += weights[i] * weights[j] / (total * total) * map[sy * kWidth + sx];
        }
      result[y * kWidth + x] = static_cast<float>(sum);
    }
  return result;
}

struct Prepared {
  bool ok;
  std::string output;
};

// PrepareMaps runs only if Initialize succeeded; the output of both is returned for use in failure
// messages.
Prepared Prepare(CVideoReconstruction& reconstruction) {
  testing::internal::CaptureStdout();
  const bool started = reconstruction.Initialize();
  const bool ok = started && reconstruction.PrepareMaps();
  return {ok, testing::internal::GetCapturedStdout()};
}

}  // namespace

TEST(PrepareMaps, SmoothedMapsMatchADirectGaussian) {
  // Sizes 9, 3 and 1 cover a wide window, a narrow one and the identity.
  for (int kernelSize : {9, 3, 1}) {
    SCOPED_TRACE(kernelSize);
    TempDir dir;
    WriteTestScene(dir, "GaussKernSz " + std::to_string(kernelSize) + "\n");
    // Zero, negative and tiny disparities are floored first.
    std::vector<float> input = ReadFloats(dir.File("DATA/_depth1.raw"));
    // In frame 1, three pixels are set to 0, -2 and 1e-9, all below the 1e-7 floor.
    input[0] = 0, input[5 * kWidth + 7] = -2, input[10 * kWidth + 20] = 1e-9f;
    WriteFloats(dir.File("DATA/_depth1.raw"), input);
    CVideoReconstruction reconstruction(dir.File("config.txt").c_str());
    const Prepared prepared = Prepare(reconstruction);
    ASSERT_TRUE(prepared.ok) << prepared.output;
    for (int frame = 0; frame < 4; ++frame) {
      const std::vector<float> expected =
          DirectSmoothing(ReadFloats(dir.File("DATA/_depth" + std::to_string(frame) + ".raw")),
                          kernelSize);
      const std::vector<float> smoothed =
          ReadFloats(dir.File("Rec/_DspMap" + std::to_string(frame) + ".raw"));
      ASSERT_EQ(smoothed.size(), expected.size());
      // The tolerance is relative, 1e-6 of the expected value, plus a tiny absolute term for
      // values near the floor.
      for (size_t k = 0; k < expected.size(); ++k)
        ASSERT_NEAR(smoothed[k], expected[k], 1e-6 * std::fabs(expected[k]) + 1e-12) << k;
    }
  }
}

TEST(PrepareMaps, SinglePixelSpreadsIntoAGaussianBlob) {
  TempDir dir;
  // Only frame 2 is processed.
  WriteTestScene(dir, "StartFrmIdx 2\nEndFrmIdx 2\n");
  std::vector<float> input(kWidth * kHeight, 0.0f);
  // A single 1.0 at (20, 15) on a zero map.
  input[15 * kWidth + 20] = 1.0f;
  WriteFloats(dir.File("DATA/_depth2.raw"), input);
  CVideoReconstruction reconstruction(dir.File("config.txt").c_str());
  ASSERT_TRUE(Prepare(reconstruction).ok);
  const std::vector<float> smoothed = ReadFloats(dir.File("Rec/_DspMap2.raw"));
  // Sigma 1.5 is 9 / 6 for the 9 × 9 window. The continuous peak is then 1 / (2π × 2.25) ≈ 0.0707.
  const double sigma = 1.5, norm = 2 * M_PI * sigma * sigma;
  // The sampled kernel is normalised over 9 taps: compare with a loose bound.
  EXPECT_NEAR(smoothed[15 * kWidth + 20], 1.0 / norm, 0.01);
  // Three pixels to the right, the weight falls by exp(-9 / 4.5) = exp(-2) ≈ 0.135 relative to the
  // centre; taking the ratio cancels the normalisation.
  EXPECT_NEAR(smoothed[15 * kWidth + 23] / smoothed[15 * kWidth + 20], std::exp(-9 / (2 * sigma * sigma)), 1e-3);
  EXPECT_FLOAT_EQ(smoothed[15 * kWidth + 25], 1e-7f);  // outside the 9 x 9 window
  // A far pixel sees only the 1e-7 floor, which the normalised kernel leaves unchanged.
  EXPECT_FLOAT_EQ(smoothed[0], 1e-7f);
  // Only frame 2's two work files.
  std::vector<std::string> names;
  // Rec/ is listed to confirm that no other frame's files and no other kinds of work file were
  // written.
  for (const auto& entry : std::filesystem::directory_iterator(dir.File("Rec")))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"_DspMap2.raw", "_VldMsk2.raw"}));
}

TEST(PrepareMaps, MasksComeFromTheOptionalMaskImage) {
  TempDir dir;
  WriteTestScene(dir, "");
  std::filesystem::create_directories(dir.File("Rec"));
  // The mask image is 43 × 35, bigger than the frame; its pixels are compared at the same
  // coordinates as the frame's.
  cv::Mat maskImage(kHeight + 5, kWidth + 3, CV_8UC3, cv::Scalar(0, 0, 0));  // larger is fine
  // cv::Rect(10, 5, 8, 6) whitens x 10 to 17 and y 5 to 10.
  maskImage(cv::Rect(10, 5, 8, 6)).setTo(cv::Scalar(255, 255, 255));
  // Pixel (0, 0) has 100 in its first channel only. The expected 155 = 255 - 100 shows the mask is
  // 255 minus that channel.
  maskImage.at<cv::Vec3b>(0, 0) = cv::Vec3b(100, 0, 0);  // first channel counts
  ASSERT_TRUE(cv::imwrite(dir.File("Rec/_VldMsk1.png"), maskImage));
  CVideoReconstruction reconstruction(dir.File("config.txt").c_str());
  const Prepared prepared = Prepare(reconstruction);
  ASSERT_TRUE(prepared.ok) << prepared.output;
  // Frame 0 has no mask image, so its mask is all 255.
  const VurImage<unsigned char> plain = ReadByteRaw(kWidth, kHeight, dir.File("Rec/_VldMsk0.raw"));
  const VurImage<unsigned char> masked = ReadByteRaw(kWidth, kHeight, dir.File("Rec/_VldMsk1.raw"));
  // One byte per pixel gives 40 × 30 = 1200 bytes.
  EXPECT_EQ(ReadWholeFile(dir.File("Rec/_VldMsk1.raw")).size(), 40u * 30);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      EXPECT_EQ(plain.GetPixel(x, y), 255);
      const bool inside = x >= 10 && x < 18 && y >= 5 && y < 11;
      const int expected = x == 0 && y == 0 ? 155 : inside ? 0 : 255;
      EXPECT_EQ(masked.GetPixel(x, y), expected) << x << "," << y;
    }
}

TEST(PrepareMaps, BadInputStopsTheRunWithTheFileNamed) {
  struct Case {
    const char* name;
    // Damages the freshly generated scene before the run.
    std::function<void(const TempDir&)> breakScene;
    std::string file;
    std::string message;
  };
  // Each case breaks one input and gives the file and the message tail that the run must print
  // after the file's full path.
  const Case cases[] = {
      {"missing disparity map",
       [](const TempDir& dir) { std::filesystem::remove(dir.File("DATA/_depth2.raw")); },
       "DATA/_depth2.raw", " is missing"},
      {"short disparity map",
       [](const TempDir& dir) {
         std::vector<float> map = ReadFloats(dir.File("DATA/_depth1.raw"));
         // One float short: 1199 of the 1200 needed.
         map.pop_back();
         WriteFloats(dir.File("DATA/_depth1.raw"), map);
       },
       "DATA/_depth1.raw", " holds fewer than 40 x 30 floats"},
      {"narrow mask image",
       [](const TempDir& dir) {
         std::filesystem::create_directories(dir.File("Rec"));
         // 39 pixels wide, one short of the frame.
         cv::imwrite(dir.File("Rec/_VldMsk3.png"), cv::Mat(kHeight, kWidth - 1, CV_8UC3, cv::Scalar(0)));
       },
       "Rec/_VldMsk3.png", " is 39 x 30 pixels, smaller than the frame's 40 x 30"},
      {"low mask image",
       [](const TempDir& dir) {
         std::filesystem::create_directories(dir.File("Rec"));
         cv::imwrite(dir.File("Rec/_VldMsk0.png"), cv::Mat(kHeight - 1, kWidth, CV_8UC3, cv::Scalar(0)));
       },
       "Rec/_VldMsk0.png", " is 40 x 29 pixels"},
      {"mask image that is no image",
       [](const TempDir& dir) {
         std::filesystem::create_directories(dir.File("Rec"));
         // A .png name holding bytes that cannot be decoded as an image.
         dir.Write("Rec/_VldMsk2.png", "not an image");
       },
       "Rec/_VldMsk2.png", " is not an image that can be decoded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteTestScene(dir, "");
    c.breakScene(dir);
    CVideoReconstruction reconstruction(dir.File("config.txt").c_str());
    testing::internal::CaptureStdout();
    // Initialize still succeeds; the fault shows up only in Run.
    ASSERT_TRUE(reconstruction.Initialize());
    const bool ran = reconstruction.Run();
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ran);
    EXPECT_NE(output.find(dir.File(c.file) + c.message), std::string::npos) << output;
    // The work files of the frames before the failure are gone too.
    for (const auto& entry : std::filesystem::directory_iterator(dir.File("Rec")))
      EXPECT_EQ(entry.path().extension(), ".png") << entry.path();
  }
}

TEST(PrepareMaps, AnUnreadableDisparityMapGivesTheReason) {
  namespace fs = std::filesystem;
  TempDir dir;
  WriteTestScene(dir, "");
  // The unprivileged child must be able to create Rec/ and its work files.
  for (const auto& entry : fs::recursive_directory_iterator(dir.Path()))
    fs::permissions(entry.path(), fs::perms::all, fs::perm_options::add);
  // The scene directory itself is opened to all as well, since recursive_directory_iterator does
  // not yield its root.
  fs::permissions(dir.Path(), fs::perms::all, fs::perm_options::add);
  // Frame 1's disparity map loses every permission, so the unprivileged child cannot open it.
  fs::permissions(dir.File("DATA/_depth1.raw"), fs::perms::none, fs::perm_options::replace);
  const ProgramResult child = RunUnprivilegedInChild([&] {
    CVideoReconstruction reconstruction(dir.File("config.txt").c_str());
    return reconstruction.Initialize() && reconstruction.PrepareMaps() ? 0 : 1;
  });
  // Owner permissions are given back after the child, whatever its result.
  fs::permissions(dir.File("DATA/_depth1.raw"), fs::perms::owner_all, fs::perm_options::add);
  // This exit code marks a child that kept root, for which the denied mode would not apply.
  if (child.exitCode == kRootNotDropped)
    GTEST_SKIP() << "root, which ignores file modes, could not be dropped";
  EXPECT_EQ(child.exitCode, 1) << child.output;
  // The message joins the system's reason with the size the map must have, 40 × 30 floats.
  EXPECT_NE(child.output.find(dir.File("DATA/_depth1.raw") +
                              " can't be read: Permission denied; it must hold 40 x 30 floats"),
            std::string::npos)
      << child.output;
}
