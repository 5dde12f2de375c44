// Photo-consistency: how well a sample's disparity explains the colours of a
// neighbour frame, compared with slightly different disparities.
#include <algorithm>
#include <cmath>
#include <vector>

#include "VideoReconstruction.h"

namespace Qel_Sorvanta {

namespace {

// The window radius: the start value shrunk so that the window around p1
// stays inside the first image and the one around p2 inside the second.
// Negative when a pixel lies outside its image (then the window is empty).
template <class Image1, class Image2>
int WindowRadius(int startValue, const Eigen::Vector2i& p1, const Eigen::Vector2i& p2,
                 const Image1& image1, const Image2& image2) {
  // Example: startValue 2 with p1.x = 1 gives 1, a 3 x 3 window. A pixel on the first column gives
  // 0, a single pixel.
  return std::min({startValue, p1.x(), image1.Width() - 1 - p1.x(), p1.y(),
                   image1.Height() - 1 - p1.y(), p2.x(), image2.Width() - 1 - p2.x(), p2.y(),
                   image2.Height() - 1 - p2.y()});
}

// Projects pixel q0 of the reference frame at the disparity into the
// neighbour frame; true when it lands strictly inside the reference size.
bool ProjectInto(const Eigen::Vector2i& q0, double disparity, const CCameraFrame& refCamera,
                 const CCameraFrame& nbrCamera, int width, int height, double& u, double& v) {
  // The value is an inverse depth, so a disparity of 0.5 places the point at depth 2 along q0's
  // ray.
  const float depth = static_cast<float>(1.0 / disparity);
  const Eigen::Vector3f X =
      BackProject(refCamera, Eigen::Vector2f(static_cast<float>(q0.x()), static_cast<float>(q0.y())), depth);
  const Eigen::Vector4d P_view =
      nbrCamera.GetWorldToCamera() * Eigen::Vector4d(X.x(), X.y(), X.z(), 1.0);
  // The point is taken into the neighbour's camera coordinates, then through its intrinsics. The
  // division by p(2) that follows gives pixel coordinates.
  const Eigen::Vector3d p = nbrCamera.GetK() * P_view.head<3>();
  u = p(0) / p(2);
  v = p(1) / p(2);
  // The strict bounds keep Rounded(u, v) inside [0, width - 1] and [0, height - 1]: u = 0.4 would
  // round to 0, but it is already refused.
  return 0 < u && u < width - 1 && 0 < v && v < height - 1;
}

// Sums squared differences over side x side pixels of channels values each. Each row is read as
// side * channels consecutive values from the window's left pixel, so pixels must be stored with
// their channels interleaved.
template <class Image>
double PatchSumOfSquares(int margin, const Eigen::Vector2i& p1, const Eigen::Vector2i& p2,
                         const Image& image1, const Image& image2, int channels) {
  const int side = 2 * margin + 1;
  const Eigen::Vector2i left_start = p1 - Eigen::Vector2i(margin, margin);
  const Eigen::Vector2i right_start = p2 - Eigen::Vector2i(margin, margin);
  // Row by row, in memory order; the integer sum is exact in any order.
  const int rowValues = side * channels;
  long long sum = 0;
  for (int j = 0; j < side; ++j) {
    const auto* row1 = image1.PixelAddress(left_start.x(), left_start.y() + j);
    const auto* row2 = image2.PixelAddress(right_start.x(), right_start.y() + j);
    for (int k = 0; k < rowValues; ++k) {
      // Differences of bytes lie in [-255, 255], so each square fits an int before it is added to
      // the 64-bit sum.
      const int difference = static_cast<int>(row1[k]) - static_cast<int>(row2[k]);
      sum += difference * difference;
    }
  }
  return static_cast<double>(sum);
}

}  // namespace

double CVideoReconstruction::PatchSsd(const Eigen::Vector2i& p1, const Eigen::Vector2i& p2,
                                      const VurImage<unsigned char>& image1,
                                      const VurImage<unsigned char>& image2) const {
  // Mean squared difference per channel value over a window of radius at most 1: 27 values inside
  // the images, 3 at a border pixel.
  const int margin = WindowRadius(1, p1, p2, image1, image2);
  const int side = 2 * margin + 1;
  return PatchSumOfSquares(margin, p1, p2, image1, image2, 3) / (side * side * 3);
}

double CVideoReconstruction::PatchSsdWide(const Eigen::Vector2i& p1, const Eigen::Vector2i& p2,
                                          const VurImage<unsigned char>& image1,
                                          const VurImage<unsigned char>& image2) const {
  const int margin = WindowRadius(2, p1, p2, image1, image2);
  const int side = 2 * margin + 1;
  // The window radius here is at most 2. The result is the value count over the sum, the reverse
  // of PatchSsd, so larger means more alike: a 5 x 5 window divides 75 by the sum.
  return (side * side * 3) / PatchSumOfSquares(margin, p1, p2, image1, image2, 3);
}

double CVideoReconstruction::FloatPatchSsd(const Eigen::Vector2i& p1, const Eigen::Vector2i& p2,
                                           const VurImage<float>& map1,
                                           const VurImage<float>& map2) const {
  // startValue 0 limits the window to the single pixel pair, so the result is (a - b) squared
  // there.
  const int margin = WindowRadius(0, p1, p2, map1, map2);
  const int side = 2 * margin + 1;
  const Eigen::Vector2i left_start = p1 - Eigen::Vector2i(margin, margin);
  const Eigen::Vector2i right_start = p2 - Eigen::Vector2i(margin, margin);
  double sum = 0;
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j) {
      // i runs over columns and j over rows.
      const float a = map1.GetPixel(left_start.x() + i, left_start.y() + j);
      const float b = map2.GetPixel(right_start.x() + i, right_start.y() + j);
      sum += (a - b) * (a - b);
    }
  return sum / (side * side);
}

namespace {

// Calls visit(q0) for every pixel of the window around p1.
template <class Visit>
void ForEachWindowPixel(int startValue, const Eigen::Vector2i& p1, const Eigen::Vector2i& p2,
                        const VurImage<unsigned char>& refImage,
                        const VurImage<unsigned char>& nbrImage, Visit visit) {
  // The window is centred on p1 but also shrunk by p2's distance to its image's edges, so both
  // pixels bound its size.
  const int margin = WindowRadius(startValue, p1, p2, refImage, nbrImage);
  const int side = 2 * margin + 1;
  const Eigen::Vector2i tmp_left_point = p1 - Eigen::Vector2i(margin, margin);
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j) visit(tmp_left_point + Eigen::Vector2i(i, j));
}

Eigen::Vector2i Rounded(double u, double v) {
  // Rounds to nearest with halves going up: 3.5 becomes 4 and 3.49 becomes 3.
  return Eigen::Vector2i(static_cast<int>(std::floor(u + 0.5)), static_cast<int>(std::floor(v + 0.5)));
}

}  // namespace

// The patch difference at q0's projection for each perturbed disparity that
// lands inside, in order. Pixels are rounded to the nearest, like the
// unperturbed one, so that a perturbation smaller than half a pixel compares
// the same patches.
std::vector<double> CVideoReconstruction::PerturbedErrors(
    const Eigen::Vector2i& q0, const double (&deptharray)[4], const CCameraFrame& refCamera,
    const CCameraFrame& nbrCamera, const VurImage<unsigned char>& refImage,
    const VurImage<unsigned char>& nbrImage) const {
  std::vector<double> errors;
  // Disparities that project outside are skipped, so an error's index does not tell which
  // disparity gave it.
  for (double disparity : deptharray) {
    double u, v;
    if (ProjectInto(q0, disparity, refCamera, nbrCamera, refImage.Width(), refImage.Height(), u, v))
      errors.push_back(PatchSsd(q0, Rounded(u, v), refImage, nbrImage));
  }
  return errors;
}

double CVideoReconstruction::PhotoScore(const Eigen::Vector2i& p1, const Eigen::Vector2i& p2,
                                        double d, const CCameraFrame& refCamera,
                                        const CCameraFrame& nbrCamera,
                                        const VurImage<unsigned char>& refImage,
                                        const VurImage<unsigned char>& nbrImage) const {
  // G is 0.5% of the disparity range. With DspMin 0 and DspMax 200, G is 1 and the probes are d -
  // 2, d - 1, d + 1 and d + 2.
  const double G = 0.005 * static_cast<double>(params.DspMax - params.DspMin);
  const double deptharray[4] = {d - 2 * G, d - G, d + G, d + 2 * G};
  double sum = 0;
  int count = 0;
  // startValue 0 makes the window the single pixel p1, so the lambda runs at most once.
  ForEachWindowPixel(0, p1, p2, refImage, nbrImage, [&](const Eigen::Vector2i& q0) {
    double u, v;
    if (!ProjectInto(q0, d, refCamera, nbrCamera, refImage.Width(), refImage.Height(), u, v)) return;
    // The reference error comes from q0's own projection at d, not from p2.
    const double ref_Error = PatchSsd(q0, Rounded(u, v), refImage, nbrImage);
    std::vector<double> second_d_error_vec =
        PerturbedErrors(q0, deptharray, refCamera, nbrCamera, refImage, nbrImage);
    if (second_d_error_vec.empty()) return;
    std::sort(second_d_error_vec.begin(), second_d_error_vec.end());
    // After the sort, front() is the smallest perturbed error. A ratio below 1 means some nearby
    // disparity matches better than d.
    sum += second_d_error_vec.front() / ref_Error;
    count += 1;
  });
  // The mean ratio over the pixels that contributed.
  return sum / count;
}

double CVideoReconstruction::PhotoScoreAlt(const Eigen::Vector2i& p1, const Eigen::Vector2i& p2,
                                           double d, const CCameraFrame& refCamera,
                                           const CCameraFrame& nbrCamera,
                                           const VurImage<unsigned char>& refImage,
                                           const VurImage<unsigned char>& nbrImage) const {
  // The step here is 1% of the range, twice PhotoScore's.
  const double G = 0.01 * static_cast<double>(params.DspMax - params.DspMin);
  const double deptharray[4] = {d - 2 * G, d - G, d + G, d + 2 * G};
  int passed = 0;
  // Up to a 3 x 3 window. A pixel counts when no perturbed error is strictly below its reference
  // error, so ties pass. The result is a count from 0 to 9.
  ForEachWindowPixel(1, p1, p2, refImage, nbrImage, [&](const Eigen::Vector2i& q0) {
    double u, v;
    if (!ProjectInto(q0, d, refCamera, nbrCamera, refImage.Width(), refImage.Height(), u, v)) return;
    const double ref_Error = PatchSsd(q0, Rounded(u, v), refImage, nbrImage);
    const std::vector<double> errors =
        PerturbedErrors(q0, deptharray, refCamera, nbrCamera, refImage, nbrImage);
    if (std::none_of(errors.begin(), errors.end(), [&](double e) { return e < ref_Error; })) ++passed;
  });
  return passed;
}

double CVideoReconstruction::PhotoScoreExp(const Eigen::Vector2i& p1, const Eigen::Vector2i& p2,
                                           double d, const CCameraFrame& refCamera,
                                           const CCameraFrame& nbrCamera,
                                           const VurImage<unsigned char>& refImage,
                                           const VurImage<unsigned char>& nbrImage) const {
  // Unlike the other scores, the reference error compares p1 with the given p2 directly.
  const double ref_Error = PatchSsd(p1, p2, refImage, nbrImage);
  const double G = 0.01 * static_cast<double>(params.DspMax - params.DspMin);
  const double deptharray[4] = {d - 2 * G, d - G, d + G, d + 2 * G};
  double weightSum = 0;
  int n = 0;
  for (double disparity : deptharray) {
    double u, v;
    if (!ProjectInto(p1, disparity, refCamera, nbrCamera, refImage.Width(), refImage.Height(), u, v))
      continue;
    const double e = PatchSsd(p1, Rounded(u, v), refImage, nbrImage);
    // The weight is 1 when e equals the reference error, about 0.37 when e is 40 higher, and above
    // 1 when e is lower.
    weightSum += std::exp(-(e - ref_Error) / 40);
    n += 1;
  }
  // n over the weight sum is the inverse of the mean weight. For example, four errors each 40
  // above the reference give about 2.72. The result is 0 when no perturbed disparity projects
  // inside.
  return n == 0 ? 0.0 : n / weightSum;
}

}  // namespace Qel_Sorvanta
