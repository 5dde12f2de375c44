// Per-frame sample selection: the point map of a frame and its sample pixels,
// on a regular grid or grown adaptively around random seeds.
#include <algorithm>
#include <cmath>
#include <ctime>

#include "RuntimeRandom.h"
#include "VideoReconstruction.h"

namespace Qel_Sorvanta {

namespace {

// The candidates still unsampled, in their original order; finds the k-th
// of them and drops one in logarithmic time (a Fenwick tree of counts).
class RemainingCandidates {
 public:
  // Builds the tree in linear time: each node starts at 1 and adds its total into its parent i +
  // (i & -i). For count 5 the tree holds 1, 2, 1, 4, 1 at indices 1 to 5.
  explicit RemainingCandidates(int count) : tree(count + 1, 0), remaining(count) {
    for (int i = 1; i <= count; ++i) {
      tree[i] += 1;
      const int parent = i + (i & -i);
      if (parent <= count) tree[parent] += tree[i];
    }
    // Largest power of two not above count, the first step of Find; it stays 1 when count is 0.
    highestBit = 1;
    while (highestBit * 2 <= count) highestBit *= 2;
  }

  int Count() const { return remaining; }

  void Remove(int index) {
    --remaining;
    // The 0-based index becomes tree index index + 1. Each index may be removed only once, which
    // the flag in AdaptiveSample's mark ensures.
    for (int i = index + 1; i < static_cast<int>(tree.size()); i += i & -i) tree[i] -= 1;
  }

  // Index of the k-th remaining candidate, k counted from 0.
  int Find(int k) const {
    int position = 0;
    // Descends by powers of two, moving right while the counts passed stay at most k. With the
    // tree above and k 2: step 4 sees 4 and stays; step 2 sees 2 and moves to 2 with k 0; step 1
    // sees 1 and stays, so the answer is index 2. k must be below Count.
    for (int step = highestBit; step > 0; step /= 2)
      if (position + step < static_cast<int>(tree.size()) && tree[position + step] <= k) {
        position += step;
        k -= tree[position];
      }
    return position;  // tree index position + 1 is the candidate's, minus 1
  }

 private:
  std::vector<int> tree;
  int remaining;
  int highestBit;
};

// Open at both ends: disparities equal to DspMin or DspMax are not sampled.
bool InRange(float disparity, float low, float high) { return low < disparity && disparity < high; }

}  // namespace

VurImage<Eigen::Vector3f> CVideoReconstruction::BackProjectMap(const VurImage<float>& dspMap, int f) {
  VurImage<Eigen::Vector3f> pointGrid3d(dspMap.Width(), dspMap.Height(), 1);
  const CCameraFrame& camera = cameraFrames[f];
  for (int y = 0; y < dspMap.Height(); ++y)
    for (int x = 0; x < dspMap.Width(); ++x) {
      // Depth is the inverse of disparity; a disparity of 0 gives an infinite depth.
      const float depth = 1.0f / dspMap.GetPixel(x, y);
      *pointGrid3d.PixelAddress(x, y) =
          BackProject(camera, Eigen::Vector2f(static_cast<float>(x), static_cast<float>(y)), depth);
    }
  return pointGrid3d;
}

void CVideoReconstruction::GridSample(int, const VurImage<float>& dspMap,
                                      std::vector<Eigen::Vector2i>& samplePixels,
                                      std::vector<int>& sampleLevels) {
  // 64-bit steps: a step near the int limit must not wrap around.
  const long long border = params.FrmRectErsRds, step = params.PtSampRds;
  const long long w = imageSize.x(), h = imageSize.y();
  // The grid starts FrmRectErsRds pixels in from each edge and stops before the same margin on the
  // far side. Level 0 means no expansion.
  for (long long y = border; y < h - border; y += step)
    for (long long x = border; x < w - border; x += step)
      if (InRange(dspMap.GetPixel(static_cast<int>(x), static_cast<int>(y)), params.DspMin,
                  params.DspMax)) {
        samplePixels.emplace_back(static_cast<int>(x), static_cast<int>(y));
        sampleLevels.push_back(0);
      }
}

void CVideoReconstruction::AdaptiveSample(int, const VurImage<float>& dspMap,
                                          const VurImage<Eigen::Vector3f>& pointGrid3d,
                                          std::vector<Eigen::Vector2i>& samplePixels,
                                          std::vector<int>& sampleLevels) {
  const int w = dspMap.Width(), h = dspMap.Height(), step = params.PtSampRds;
  // Candidates in column order; candidateIndex maps a pixel to its place.
  std::vector<Eigen::Vector2i> RemainPtVec;
  // One entry per pixel, -1 where the pixel is not a candidate.
  std::vector<int> candidateIndex(static_cast<size_t>(w) * h, -1);
  // Candidates lie on the PtSampRds grid from pixel 0, with no border margin.
  for (long long column = 0; column < w; column += step)
    for (long long row = 0; row < h; row += step) {
      const int x = static_cast<int>(column), y = static_cast<int>(row);
      if (InRange(dspMap.GetPixel(x, y), params.DspMin, params.DspMax)) {
        candidateIndex[static_cast<size_t>(y) * w + x] = static_cast<int>(RemainPtVec.size());
        RemainPtVec.emplace_back(x, y);
      }
    }
  VurImage<unsigned char> sampleMask;
  sampleMask.AllocateFilled(w, h, 1, 0);
  RemainingCandidates remaining(static_cast<int>(RemainPtVec.size()));
  // Marks a pixel as sampled; a candidate leaves the list.
  auto mark = [&](int px, int py) {
    unsigned char& flag = sampleMask.At(px, py);
    // A pixel leaves the list once; later marks of it do nothing.
    if (flag != 0) return;
    flag = 1;
    const int index = candidateIndex[static_cast<size_t>(py) * w + px];
    if (index >= 0) remaining.Remove(index);
  };

  // A set samplerSeed repeats the same draws; otherwise the clock seeds them.
  CRuntimeRandom random(samplerSeed ? *samplerSeed : static_cast<std::uint32_t>(std::time(nullptr)));
  // Plane tolerance from SmpDspThres and the depth span 1/DspMin − 1/DspMax; with the defaults it
  // is 0.0008 × (1000 − 50) = 0.76.
  const double tolerance = static_cast<double>(params.SmpDspThres) *
                           (1.0 / static_cast<double>(params.DspMin) -
                            1.0 / static_cast<double>(params.DspMax));
  const int ExpandRadis = 2;
  // Each pass marks its seed, which is still a candidate, so at least one candidate leaves per
  // pass and the loop ends.
  while (remaining.Count() > 0) {
    const int seed = remaining.Find(random.Next() % remaining.Count());
    const int indexW = RemainPtVec[seed].x(), indexH = RemainPtVec[seed].y();
    const Eigen::Vector3f& P0 = pointGrid3d.GetPixelRef(indexW, indexH);
    const Eigen::Vector3f PointNorm = NormalAt(indexW, indexH, pointGrid3d);
    const float c = PointNorm.dot(P0);
    // Caps the rings so every tested pixel stays in the image: with step 2 and indexW 3, only one
    // ring fits.
    const int tmp_expandR = std::min({ExpandRadis, indexW / step, (w - indexW - 1) / step,
                                      indexH / step, (h - indexH - 1) / step});
    int numberExpand = 0;
    for (int k = 1; k <= tmp_expandR; ++k) {
      int tested = 0, inliers = 0;
      auto test = [&](int px, int py) {
        ++tested;
        const float dot = PointNorm.dot(pointGrid3d.GetPixelRef(px, py));
        // A point is an inlier when its dot product with the seed's normal is within tolerance of
        // the seed's own. Inliers are marked, so they never become seeds.
        if (std::fabs(static_cast<double>(dot) - static_cast<double>(c)) < tolerance) {
          mark(px, py);
          ++inliers;
        }
      };
      const int reach = k * step;
      // Ring k is the square of grid points k·step away: the top and bottom rows with corners,
      // then the sides without them, 8k points in all.
      for (int px = indexW - reach; px <= indexW + reach; px += step) {
        test(px, indexH - reach);
        test(px, indexH + reach);
      }
      for (int py = indexH - reach + step; py <= indexH + reach - step; py += step) {
        test(indexW - reach, py);
        test(indexW + reach, py);
      }
      // Stops at the first ring under 75 % inliers, e.g. fewer than 6 of 8 on ring 1. That ring's
      // inliers stay marked, but the ring does not count in the level.
      if (static_cast<double>(inliers) / tested < 0.75) break;
      ++numberExpand;
    }
    samplePixels.emplace_back(indexW, indexH);
    sampleLevels.push_back(numberExpand);
    mark(indexW, indexH);
  }
}

}  // namespace Qel_Sorvanta
