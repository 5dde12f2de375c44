#include <gtest/gtest.h>

#include <cmath>

#include "VideoReconstruction.h"

using namespace Qel_Sorvanta;

namespace {

VurImage<unsigned char> Textured(int width, int height, int offset = 0, int shift = 0) {
  VurImage<unsigned char> image(width, height, 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        image.At(x, y, c) = static_cast<unsigned char>((37 * (x + shift) * (x + shift) + 11 * y + 50 * c) % 200 + offset);
  return image;
}

// Two pinhole cameras with unit focal length, the second moved by 4 along x:
// a pixel at disparity d appears 4 d pixels further left in the second.
struct Rig {
  CVideoReconstruction reconstruction{"unused-config.txt"};
  CCameraFrame reference, neighbour;
  Rig() {
    reference.SetIntrinsics(1, 1, 0, 0, 0);
    neighbour.SetIntrinsics(1, 1, 0, 0, 0);
    Eigen::Matrix4d moved = Eigen::Matrix4d::Identity();
    moved(0, 3) = -4;
    neighbour.SetExtrinsic(moved);
    reconstruction.params.DspMin = 0;
    reconstruction.params.DspMax = 50;  // perturbation steps of 0.25 in disparity: 1 pixel
  }
  double Score(const Eigen::Vector2i& p, double d, const VurImage<unsigned char>& ref,
               const VurImage<unsigned char>& nbr) {
    return reconstruction.PhotoScore(p, p, d, reference, neighbour, ref, nbr);
  }
};

}  // namespace

TEST(PhotoScore, PatchSsd) {
  CVideoReconstruction reconstruction("unused-config.txt");
  const VurImage<unsigned char> image = Textured(8, 6);
  const VurImage<unsigned char> brighter = Textured(8, 6, 10);
  EXPECT_EQ(reconstruction.PatchSsd({3, 3}, {3, 3}, image, image), 0);
  EXPECT_EQ(reconstruction.PatchSsd({3, 3}, {3, 3}, image, brighter), 100);
  // At x = 0 the patch is the pixel alone.
  double oneByOne = 0;
  for (int c = 0; c < 3; ++c) {
    const int a = image.GetPixel(0, 2, c), b = image.GetPixel(5, 4, c);
    oneByOne += (a - b) * (a - b);
  }
  EXPECT_EQ(reconstruction.PatchSsd({0, 2}, {5, 4}, image, image), oneByOne / 3);
  // 3 x 3 patch: mean of 27 squared differences.
  double nine = 0;
  for (int i = -1; i <= 1; ++i)
    for (int j = -1; j <= 1; ++j)
      for (int c = 0; c < 3; ++c) {
        const int a = image.GetPixel(2 + i, 2 + j, c), b = image.GetPixel(5 + i, 3 + j, c);
        nine += (a - b) * (a - b);
      }
  EXPECT_EQ(reconstruction.PatchSsd({2, 2}, {5, 3}, image, image), nine / 27);
  EXPECT_EQ(reconstruction.PatchSsdWide({3, 3}, {3, 3}, image, brighter), 75.0 / 7500);
}

TEST(PhotoScore, ScoreOfTheTrueDisparity) {
  Rig rig;
  const VurImage<unsigned char> reference = Textured(20, 8);
  // The neighbour sees the reference 2 pixels to the left (disparity 0.5).
  const VurImage<unsigned char> exact = Textured(20, 8, 0, 2);
  const VurImage<unsigned char> offByOne = Textured(20, 8, 1, 2);
  // Identical patches at the true disparity, different ones around it.
  EXPECT_TRUE(std::isinf(rig.Score({8, 4}, 0.5, reference, exact)));
  const double score = rig.Score({8, 4}, 0.5, reference, offByOne);
  EXPECT_TRUE(std::isfinite(score));
  EXPECT_GT(score, 1.0);
  // Reference projection at u = 0 or beyond: outside, no contribution.
  EXPECT_TRUE(std::isnan(rig.Score({2, 4}, 0.5, reference, exact)));
  EXPECT_TRUE(std::isnan(rig.Score({1, 4}, 0.5, reference, exact)));
  // Flat colour everywhere: 0 / 0.
  const VurImage<unsigned char> flat(20, 8, 3);
  EXPECT_TRUE(std::isnan(rig.Score({8, 4}, 0.5, flat, flat)));
}

TEST(PhotoScore, ExpVariantIsOneForEqualPatches) {
  Rig rig;
  const VurImage<unsigned char> flat(20, 8, 3);
  EXPECT_EQ(rig.reconstruction.PhotoScoreExp({8, 4}, {6, 4}, 0.5, rig.reference, rig.neighbour, flat, flat), 1.0);
  EXPECT_EQ(rig.reconstruction.PhotoScoreAlt({8, 4}, {6, 4}, 0.5, rig.reference, rig.neighbour, flat, flat), 9.0);
  EXPECT_EQ(rig.reconstruction.PatchScoreStub(1, 2, 3), 0.0);
}
