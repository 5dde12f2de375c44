// Map preparation: each frame's disparity map floored and smoothed into a
// work file, and its validity mask (from an optional mask image) beside it.
#include <iostream>
#include <opencv2/core/core_c.h>
#include <opencv2/imgproc/imgproc_c.h>

#include "RawMap.h"
#include "VideoReconstruction.h"
#include "platform/FileSystem.h"

namespace Qel_Sorvanta {

namespace {

// Values below this, zero and negatives included, are raised to it before smoothing.
const float kSmallestDisparity = 1e-7f;

// Floors the map at the smallest disparity (NaN passes) and smooths it with
// a Gaussian of the given odd size, sigma size / 6, replicated border.
bool SmoothDisparity(VurImage<float>& map, int kernelSize) {
  const int w = map.Width(), h = map.Height();
  // A 32-bit, one-channel scratch image. Rows are reached through widthStep because an IplImage
  // row may be padded.
  IplImage* scratch = cvCreateImage(cvSize(w, h), IPL_DEPTH_32F, 1);
  if (!scratch) return false;
  for (int y = 0; y < h; ++y) {
    float* row = reinterpret_cast<float*>(scratch->imageData + static_cast<size_t>(y) * scratch->widthStep);
    for (int x = 0; x < w; ++x) {
      const float value = map.GetPixel(x, y);
      row[x] = value < kSmallestDisparity ? kSmallestDisparity : value;
    }
  }
  // Smoothed in place; a kernel of 7 gives sigma 7 / 6, about 1.17.
  cvSmooth(scratch, scratch, CV_GAUSSIAN, kernelSize, kernelSize, kernelSize / 6.0, 0);
  for (int y = 0; y < h; ++y) {
    const float* row =
        reinterpret_cast<const float*>(scratch->imageData + static_cast<size_t>(y) * scratch->widthStep);
    for (int x = 0; x < w; ++x) map.At(x, y) = row[x];
  }
  cvReleaseImage(&scratch);
  return true;
}

}  // namespace

bool CVideoReconstruction::PrepareMaps() {
  const int w = imageSize.x(), h = imageSize.y();
  // The frame range is inclusive. The first failure stops the run, and files already written for
  // earlier frames remain.
  for (int i = params.StartFrmIdx; i <= params.EndFrmIdx; ++i) {
    bool complete = false;
    VurImage<float> dspMap = LoadDepthMap(i, &complete);
    if (!complete) {
      // complete is false both for a missing map and a short one; the map's validity picks the
      // wording.
      const std::string problem = IncompleteMapText(dspMap.IsValid(), " holds fewer than ");
      std::cout << "The disparity map " << DepthMapPath(i) << problem << w << " x " << h
                << " floats\n";
      return false;
    }
    if (!SmoothDisparity(dspMap, params.GaussKernSz)) {
      std::cout << "Can't create a " << w << " x " << h << " scratch image to smooth "
                << DepthMapPath(i) << "\n";
      return false;
    }
    const std::string dspPath = WorkFile("_DspMap", i, ".raw");
    std::string reason;
    if (!WriteRaw(dspMap, dspPath, &reason)) {
      std::cout << "Can't write the work file " << dspPath << ": " << reason << "\n";
      return false;
    }

    VurImage<unsigned char> vldMsk;
    // Without a mask image every pixel stays valid at 255.
    vldMsk.AllocateFilled(w, h, 1, 255);
    const std::string maskImagePath = WorkFile("_VldMsk", i, ".png");
    bool maskThere = false;
    // Failing to check is not absence, so the run stops rather than treat the mask as missing.
    if (!Platform::PathExists(maskImagePath, maskThere, &reason)) {
      std::cout << "Can't tell whether the mask image " << maskImagePath << " is there: " << reason
                << "\n";
      return false;
    }
    if (maskThere) {
      const VurImage<unsigned char> maskImage = LoadColorImage(maskImagePath);
      // A mask that is there must be used: without it, excluded pixels would pass.
      if (!maskImage.IsValid()) {
        std::cout << "The mask image " << maskImagePath << ImageLoadFailureText(maskImagePath)
                  << "\n";
        return false;
      }
      // A larger mask is accepted, and only its top-left w x h pixels are used.
      if (maskImage.Width() < w || maskImage.Height() < h) {
        std::cout << "The mask image " << maskImagePath << " is " << maskImage.Width() << " x "
                  << maskImage.Height() << " pixels, smaller than the frame's " << w << " x " << h
                  << "\n";
        return false;
      }
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) vldMsk.At(x, y) = 255 - maskImage.GetPixel(x, y, 0);
    }
    const std::string maskPath = WorkFile("_VldMsk", i, ".raw");
    if (!WriteRaw(vldMsk, maskPath, &reason)) {
      std::cout << "Can't write the work file " << maskPath << ": " << reason << "\n";
      return false;
    }
  }
  return true;
}

}  // namespace Qel_Sorvanta
