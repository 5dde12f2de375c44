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

// Two pinhole cameras with unit focal length, the second moved by `baseline`
// along x: a pixel at disparity d appears baseline * d pixels further left in
// the second. By default 4, and perturbation steps of 0.25 in disparity: 1 pixel.
struct Rig {
  CVideoReconstruction reconstruction{"unused-config.txt"};
  CCameraFrame reference, neighbour;
  explicit Rig(double baseline = 4, float dspMax = 50) {
    reference.SetIntrinsics(1, 1, 0, 0, 0);
    neighbour.SetIntrinsics(1, 1, 0, 0, 0);
    Eigen::Matrix4d moved = Eigen::Matrix4d::Identity();
    moved(0, 3) = -baseline;
    neighbour.SetExtrinsic(moved);
    reconstruction.params.DspMin = 0;
    reconstruction.params.DspMax = dspMax;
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

// Baseline 12 and disparity 0.125: pixel x projects to x - 1.5, rounded to
// x - 1 (truncated it would be x - 2). With the range 6.25 a perturbation step
// G = 0.005 * 6.25 = 1/32 moves the projection by 0.375 pixels: d - 2G, d - G,
// d + G, d + 2G land at x - 0.75, x - 1.125, x - 1.875, x - 2.25, rounded
// x - 1, x - 1, x - 2, x - 2. Twice that step (0.01 of the range) reaches
// x - 1 (d - G), x - 2 and x - 3, and d - 2G = 0 projects nowhere.
//
// The reference is a flat grey; neighbour column c differs from it by k[c]
// in every channel, so the 3 x 3 patch error at column c is
// (k[c-1]^2 + k[c]^2 + k[c+1]^2) / 3: e4 = 3, e5 = 3, e6 = 15, e7 = 12, e8 = 12.
struct ColumnRig : Rig {
  VurImage<unsigned char> reference{20, 9, 3}, neighbour{20, 9, 3};
  ColumnRig() : Rig(12, 6.25f) {
    const int k[20] = {0, 0, 0, 0, 0, 3, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 20; ++x)
        for (int c = 0; c < 3; ++c) {
          reference.At(x, y, c) = 100;
          neighbour.At(x, y, c) = static_cast<unsigned char>(100 + k[x]);
        }
  }
};

TEST(PhotoScore, ExactScoresOfThePerturbedDisparities) {
  ColumnRig rig;
  // Pixel 8: reference patch at column 7 (e7 = 12), perturbed ones at 7, 7,
  // 6, 6: the best of them, 12, over the reference's 12.
  EXPECT_EQ(rig.reconstruction.PhotoScore({8, 4}, {7, 4}, 0.125, rig.Rig::reference, rig.Rig::neighbour,
                                          rig.reference, rig.neighbour),
            1.0);
  // Pixel 7: reference at column 6 (15), perturbed at 6, 6, 5, 5: 3 / 15.
  EXPECT_EQ(rig.reconstruction.PhotoScore({7, 4}, {6, 4}, 0.125, rig.Rig::reference, rig.Rig::neighbour,
                                          rig.reference, rig.neighbour),
            0.2);
  // The count variant (3 x 3 window, twice the step) keeps a window pixel
  // when no perturbed patch beats its reference patch. Column 7: reference
  // 6 (15) against 6, 5, 4 (3): fails. Column 8: 7 (12) against 7, 6, 5 (3):
  // fails. Column 9: 8 (12) against 8, 7, 6 (12, 12, 15): kept, in 3 rows.
  EXPECT_EQ(rig.reconstruction.PhotoScoreAlt({8, 4}, {7, 4}, 0.125, rig.Rig::reference, rig.Rig::neighbour,
                                             rig.reference, rig.neighbour),
            3.0);
}

TEST(PhotoScore, ExpVariantIsOneForEqualPatches) {
  Rig rig;
  const VurImage<unsigned char> flat(20, 8, 3);
  EXPECT_EQ(rig.reconstruction.PhotoScoreExp({8, 4}, {6, 4}, 0.5, rig.reference, rig.neighbour, flat, flat), 1.0);
  EXPECT_EQ(rig.reconstruction.PhotoScoreAlt({8, 4}, {6, 4}, 0.5, rig.reference, rig.neighbour, flat, flat), 9.0);
  EXPECT_EQ(rig.reconstruction.PatchScoreStub(1, 2, 3), 0.0);
}
