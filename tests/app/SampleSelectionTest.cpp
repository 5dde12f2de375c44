/*
 * Tests how the reconstruction picks sample pixels from a disparity map: the grid sampler, the
 * adaptive sampler and the back projection they use. A Sampler wraps a reconstruction object set
 * up with an image size, a step and a disparity range. The helpers build constant disparity maps
 * and planar point maps. DirectAdaptiveSample restates the adaptive sampler as a plain loop, and
 * the tests compare the two across frames, steps and seeds. SeedPicking and the last test tie the
 * choice of seed pixels to the draws of CRuntimeRandom.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <set>

#include "RuntimeRandom.h"
#include "SceneGenerator.h"
#include "VideoReconstruction.h"

using namespace Qel_Sorvanta;

namespace {

using PixelList = std::vector<Eigen::Vector2i>;

// pixels and levels run in parallel: levels[i] is the ring level that the seed pixels[i] reached.
struct Samples {
  PixelList pixels;
  std::vector<int> levels;
};

// A reconstruction object with settings and image size only.
struct Sampler {
  CVideoReconstruction reconstruction{"unused-config.txt"};
  Sampler(int width, int height, int step) {
    reconstruction.imageSize = Eigen::Vector2i(width, height);
    reconstruction.params.PtSampRds = step;
    reconstruction.params.DspMin = 0.001f;
    reconstruction.params.DspMax = 0.02f;
    // A single default camera frame, so frame index 0 exists for the calls under test.
    reconstruction.cameraFrames.resize(1);
  }
  Samples Adaptive(const VurImage<float>& dsp, const VurImage<Eigen::Vector3f>& points,
                   std::uint32_t seed) {
    // Set before each call so that a given seed reproduces the draws that DirectAdaptiveSample
    // makes with the same seed.
    reconstruction.samplerSeed = seed;
    Samples samples;
    reconstruction.AdaptiveSample(0, dsp, points, samples.pixels, samples.levels);
    return samples;
  }
};

VurImage<float> ConstantMap(int width, int height, float value) {
  VurImage<float> map(width, height, 1);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) map.At(x, y) = value;
  return map;
}

VurImage<Eigen::Vector3f> PlaneMap(int width, int height) {
  VurImage<Eigen::Vector3f> map(width, height, 1);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) map.At(x, y) = Eigen::Vector3f(x, y, 0);
  return map;
}

// A seed whose first draw picks candidate `index` of `count`.
std::uint32_t SeedPicking(int index, int count) {
  // Tries seeds 0, 1, 2, ... and returns the first one whose first draw modulo count equals index,
  // which is how the first seed pixel is chosen.
  for (std::uint32_t seed = 0;; ++seed)
    if (CRuntimeRandom(seed).Next() % count == index) return seed;
}

// The adaptive sampler written out step by step, rebuilding the candidate
// list after every seed: the reference the fast sampler must match.
Samples DirectAdaptiveSample(const CReconParam& params, const VurImage<float>& D,
                             const VurImage<Eigen::Vector3f>& M, std::uint32_t seed) {
  const int w = D.Width(), h = D.Height(), s = params.PtSampRds;
  PixelList remain;
  // Candidates are listed in column order (x outer, y inner) on the step grid, with both disparity
  // bounds exclusive; the drawn index counts in this order.
  for (int x = 0; x < w; x += s)
    for (int y = 0; y < h; y += s)
      if (params.DspMin < D.GetPixel(x, y) && D.GetPixel(x, y) < params.DspMax) remain.emplace_back(x, y);
  // mask marks pixels covered by a seed or a ring inlier; covered candidates are dropped after
  // each seed.
  std::vector<unsigned char> mask(static_cast<size_t>(w) * h, 0);
  CRuntimeRandom random(seed);
  // tau is SmpDspThres times the span 1/DspMin - 1/DspMax; with 0.001 and 0.02 that span is 1000 -
  // 50 = 950.
  const double tau = static_cast<double>(params.SmpDspThres) *
                     (1.0 / static_cast<double>(params.DspMin) - 1.0 / static_cast<double>(params.DspMax));
  Samples out;
  while (!remain.empty()) {
    const int r = random.Next();
    // Next stays in 0 ... 32767, so when there are more candidates than that, only the first
    // 32,768 can be drawn.
    const Eigen::Vector2i seedPixel = remain[r % remain.size()];
    const int x = seedPixel.x(), y = seedPixel.y();
    const Eigen::Vector3f P0 = M.GetPixel(x, y);
    const Eigen::Vector3f normal = NormalAt(x, y, M);
    const float c = normal.dot(P0);
    // At most 2 rings, and none that would leave the image: with width 9 and step 2, x = 4 gives
    // min(2, 2, 2) = 2, while x = 0 or x = w - 1 gives 0.
    const int rings = std::min({2, x / s, (w - x - 1) / s, y / s, (h - y - 1) / s});
    int level = 0;
    for (int k = 1; k <= rings; ++k) {
      int tested = 0, inliers = 0;
      PixelList ring;
      // Ring k is the square perimeter at distance k*s: the full top and bottom rows (2k+1 pixels
      // each) and the side columns without corners (2k-1 each), 8k pixels in all.
      for (int px = x - k * s; px <= x + k * s; px += s) ring.emplace_back(px, y - k * s);
      for (int px = x - k * s; px <= x + k * s; px += s) ring.emplace_back(px, y + k * s);
      for (int py = y - (k - 1) * s; py <= y + (k - 1) * s; py += s) ring.emplace_back(x - k * s, py);
      for (int py = y - (k - 1) * s; py <= y + (k - 1) * s; py += s) ring.emplace_back(x + k * s, py);
      for (const Eigen::Vector2i& q : ring) {
        ++tested;
        const float dot = normal.dot(M.GetPixel(q.x(), q.y()));
        if (std::fabs(static_cast<double>(dot) - c) < tau) {
          // Inliers are masked even if the ring later fails, so they never become seeds.
          mask[static_cast<size_t>(q.y()) * w + q.x()] = 1;
          ++inliers;
        }
      }
      // At least three quarters of a ring must be inliers: 6 of 8 (0.75) passes ring 1, while 5 of
      // 8 stops the loop, so ring 2 is then not tested.
      if (static_cast<double>(inliers) / tested < 0.75) break;
      ++level;
    }
    out.pixels.push_back(seedPixel);
    out.levels.push_back(level);
    // The seed itself is covered too, so every pass removes at least one candidate and the loop
    // ends.
    mask[static_cast<size_t>(y) * w + x] = 1;
    PixelList kept;
    for (const Eigen::Vector2i& q : remain)
      if (mask[static_cast<size_t>(q.y()) * w + q.x()] == 0) kept.push_back(q);
    remain.swap(kept);
  }
  return out;
}

}  // namespace

TEST(SampleSelection, BackProjectMapOfAConstantDisparity) {
  Sampler sampler(4, 3, 1);
  // Disparity 0.5 means depth 2; the expected points (2x, 2y, 2) are the pixel coordinates scaled
  // by that depth.
  const VurImage<Eigen::Vector3f> points = sampler.reconstruction.BackProjectMap(ConstantMap(4, 3, 0.5f), 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(points.GetPixel(x, y), Eigen::Vector3f(2 * x, 2 * y, 2));
}

TEST(SampleSelection, GridSampleStepsInsideTheBorderWithStrictBounds) {
  Sampler sampler(10, 6, 2);
  sampler.reconstruction.params.FrmRectErsRds = 2;
  VurImage<float> dsp = ConstantMap(10, 6, 0.01f);
  Samples samples;
  sampler.reconstruction.GridSample(0, dsp, samples.pixels, samples.levels);
  // With FrmRectErsRds 2 the grid stays 2 pixels from every edge: x = 2, 4, 6 and only y = 2.
  EXPECT_EQ(samples.pixels, (PixelList{{2, 2}, {4, 2}, {6, 2}}));
  EXPECT_EQ(samples.levels, (std::vector<int>{0, 0, 0}));
  dsp.At(2, 2) = 0.001f;  // DspMin itself
  dsp.At(4, 2) = 0.02f;   // DspMax itself
  samples.pixels.assign(1, Eigen::Vector2i(-1, -1));  // the lists are appended to
  sampler.reconstruction.GridSample(0, dsp, samples.pixels, samples.levels);
  // (2, 2) and (4, 2) now equal the bounds and drop out; the result follows the entry already in
  // the list.
  EXPECT_EQ(samples.pixels, (PixelList{{-1, -1}, {6, 2}}));
}

TEST(SampleSelection, StepsNearTheIntLimitTakeOneSampleEach) {
  Sampler sampler(10, 6, INT_MAX);
  sampler.reconstruction.params.FrmRectErsRds = 2;
  const VurImage<float> dsp = ConstantMap(10, 6, 0.01f);
  Samples grid;
  sampler.reconstruction.GridSample(0, dsp, grid.pixels, grid.levels);
  EXPECT_EQ(grid.pixels, (PixelList{{2, 2}}));
  const Samples adaptive = sampler.Adaptive(dsp, PlaneMap(10, 6), 1);
  // The adaptive sampler starts at (0, 0); a step of INT_MAX fits no ring there, so the level is 0
  // and no other grid point exists.
  EXPECT_EQ(adaptive.pixels, (PixelList{{0, 0}}));
  EXPECT_EQ(adaptive.levels, (std::vector<int>{0}));
}

TEST(SampleSelection, AdaptiveSamplesNearTheBorderTestNoRing) {
  Sampler sampler(5, 5, 2);
  VurImage<float> dsp = ConstantMap(5, 5, 0.01f);
  dsp.At(2, 2) = 0.02f;  // not a candidate: DspMax is excluded
  dsp.At(0, 4) = 0.001f;
  // Candidates lie at x, y in {0, 2, 4}; 7 of the 9 remain, each has a coordinate on the border,
  // so no ring is tested and each becomes a seed.
  const Samples samples = sampler.Adaptive(dsp, PlaneMap(5, 5), 3);
  // Only (2, 2) is 2 from every border, and it is no candidate: all level 0.
  std::set<std::pair<int, int>> seen;
  for (const Eigen::Vector2i& p : samples.pixels) seen.emplace(p.x(), p.y());
  EXPECT_EQ(seen, (std::set<std::pair<int, int>>{{0, 0}, {0, 2}, {2, 0}, {2, 4}, {4, 0}, {4, 2}, {4, 4}}));
  for (int level : samples.levels) EXPECT_EQ(level, 0);
}

TEST(SampleSelection, AdaptiveRingsCountAtThreeQuarters) {
  struct Case {
    std::vector<Eigen::Vector2i> offPlane;  // ring-1 pixels lifted off the plane
    int level;
  };
  const Case cases[] = {
      {{}, 2},                                 // planar: both rings hold
      {{{2, 2}, {4, 2}}, 2},                   // 6 of 8
      {{{2, 2}, {4, 2}, {6, 2}}, 0},           // 5 of 8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offPlane.size());
    Sampler sampler(9, 9, 2);
    VurImage<Eigen::Vector3f> points = PlaneMap(9, 9);
    float lift = 5;
    // Each lifted pixel gets its own height, 7, 9 and then 11, so none shares the seed's plane.
    for (const Eigen::Vector2i& p : c.offPlane) points.At(p.x(), p.y()).z() = lift += 2;
    // (4, 4) is candidate 12 of 25 in column order.
    const Samples samples = sampler.Adaptive(ConstantMap(9, 9, 0.01f), points, SeedPicking(12, 25));
    ASSERT_FALSE(samples.pixels.empty());
    EXPECT_EQ(samples.pixels[0], Eigen::Vector2i(4, 4));
    EXPECT_EQ(samples.levels[0], c.level);
    // The first seed's inliers, even those of a failed ring, never become seeds.
    std::set<std::pair<int, int>> later;
    for (size_t k = 1; k < samples.pixels.size(); ++k) later.emplace(samples.pixels[k].x(), samples.pixels[k].y());
    for (const Eigen::Vector2i& p : c.offPlane) EXPECT_EQ(later.count({p.x(), p.y()}), 1u);
    // The 8 candidates of ring 1 around (4, 4) with step 2.
    const int ring1[8][2] = {{2, 2}, {4, 2}, {6, 2}, {2, 6}, {4, 6}, {6, 6}, {2, 4}, {6, 4}};
    int ring1Seeds = 0;
    for (const auto& p : ring1) ring1Seeds += static_cast<int>(later.count({p[0], p[1]}));
    EXPECT_EQ(ring1Seeds, static_cast<int>(c.offPlane.size()));
    if (c.level == 2) {
      // Level 2 means both rings together cover the whole 5 x 5 grid, so only the lifted pixels
      // are left to seed.
      EXPECT_EQ(samples.pixels.size(), 1 + c.offPlane.size());
    }
  }
}

TEST(SampleSelection, AdaptiveSampleMatchesTheDirectLoop) {
  SceneGenerator::SceneOptions options;
  options.frames = 2;
  options.width = 64;
  options.height = 48;
  const SceneGenerator::Scene scene = SceneGenerator::MakeScene(options);
  for (int frame = 0; frame < 2; ++frame) {
    Sampler sampler(64, 48, 1);
    CCameraFrame camera;
    camera.SetIntrinsics(scene.fx, scene.fy, scene.cx, scene.cy, 0);
    camera.SetExtrinsic(scene.cameras[frame].worldToCamera);
    sampler.reconstruction.cameraFrames.assign(1, camera);
    VurImage<float> dsp(64, 48, 1);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) dsp.At(x, y) = static_cast<float>(1.0 / SceneGenerator::DepthAt(scene, frame, x, y));
    // 0.5 lies above DspMax and 0.0 below DspMin, so these pixels are no candidates.
    dsp.At(10, 10) = 0.5f;  // a few pixels out of range
    dsp.At(30, 7) = 0.0f;
    const VurImage<Eigen::Vector3f> points = sampler.reconstruction.BackProjectMap(dsp, 0);
    for (int step : {1, 2, 3}) {
      for (std::uint32_t seed : {1u, 77u, 123456789u}) {
        SCOPED_TRACE(::testing::Message() << "frame " << frame << " step " << step << " seed " << seed);
        sampler.reconstruction.params.PtSampRds = step;
        const Samples fast = sampler.Adaptive(dsp, points, seed);
        const Samples direct = DirectAdaptiveSample(sampler.reconstruction.params, dsp, points, seed);
        EXPECT_EQ(fast.pixels, direct.pixels);
        EXPECT_EQ(fast.levels, direct.levels);
        EXPECT_GT(fast.pixels.size(), 10u);
      }
    }
  }
  // More candidates than a draw reaches (32,768): only the first ones in
  // column order can be seeds until enough of them are gone.
  Sampler sampler(190, 180, 1);
  const VurImage<float> dsp = ConstantMap(190, 180, 0.01f);
  const VurImage<Eigen::Vector3f> points = PlaneMap(190, 180);
  // 190 x 180 = 34,200 candidates at step 1.
  const Samples fast = sampler.Adaptive(dsp, points, 5);
  const Samples direct = DirectAdaptiveSample(sampler.reconstruction.params, dsp, points, 5);
  EXPECT_EQ(fast.pixels, direct.pixels);
  EXPECT_EQ(fast.levels, direct.levels);
}

TEST(SampleSelection, RuntimeRandomSequence) {
  // The first draws for seed 1 of the generator's recurrence.
  CRuntimeRandom random(1);
  EXPECT_EQ(random.Next(), 41);
  EXPECT_EQ(random.Next(), 18467);
  EXPECT_EQ(random.Next(), 6334);
  CRuntimeRandom big(0xFFFFFFFFu);
  for (int i = 0; i < 1000; ++i) {
    const int value = big.Next();
    // Even the largest seed keeps every draw in 0 ... 32767, the range the modulo selection relies
    // on.
    ASSERT_GE(value, 0);
    ASSERT_LE(value, 32767);
  }
}
