// Sampling stage: per frame, oriented samples that the neighbour frames
// confirm by disparity and photo-consistency, written best first into one
// point file per frame.
#include <cmath>
#include <iostream>
#include <iterator>
#include <map>
#include <opencv2/core/core_c.h>
#include <opencv2/imgproc/imgproc_c.h>

#include "PointFile.h"
#include "RawMap.h"
#include "VideoReconstruction.h"
#include "platform/FileSystem.h"

namespace Qel_Sorvanta {

namespace {

// One window frame, loaded from the work files.
struct WindowFrame {
  // Disparity of each pixel of the frame, read from its _DspMap file.
  VurImage<float> dspMap;
  // Zero marks a pixel that serves neither as a sample nor as a match in a neighbour frame.
  VurImage<unsigned char> vldMsk;
  // Colour frame, checked to be w x h before use; it feeds PhotoScore.
  VurImage<unsigned char> imgMap;
};

// Horizontal (channel 0) and vertical (channel 1) Sobel derivatives, aperture 3.
VurImage<float> DisparityGradients(const VurImage<float>& dspMap) {
  // The map is copied into a 32-bit float IplImage because cvSobel works on IPL records. Results
  // are read back row by row through widthStep.
  const int w = dspMap.Width(), h = dspMap.Height();
  VurImage<float> dspGrdMap(w, h, 2);
  IplImage* source = cvCreateImage(cvSize(w, h), IPL_DEPTH_32F, 1);
  IplImage* derivative = cvCreateImage(cvSize(w, h), IPL_DEPTH_32F, 1);
  // If either allocation fails, the result is an empty image, which the caller reports.
  if (!source || !derivative) {
    cvReleaseImage(&source);
    cvReleaseImage(&derivative);
    return VurImage<float>();
  }
  auto row = [](IplImage* image, int y) {
    return reinterpret_cast<float*>(image->imageData + static_cast<size_t>(y) * image->widthStep);
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) row(source, y)[x] = dspMap.GetPixel(x, y);
  for (int channel = 0; channel < 2; ++channel) {
    // dx 1, dy 0 for channel 0 and dx 0, dy 1 for channel 1; one output record serves both passes.
    cvSobel(source, derivative, channel == 0 ? 1 : 0, channel == 0 ? 0 : 1, 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) dspGrdMap.At(x, y, channel) = row(derivative, y)[x];
  }
  cvReleaseImage(&source);
  cvReleaseImage(&derivative);
  return dspGrdMap;
}

}  // namespace

CVideoReconstruction::NeighbourWindow CVideoReconstruction::NeighbourWindowOf(int i) const {
  // 64-bit, so that NbrFrmNum times the step cannot overflow.
  const long long step = params.NbrFrmStep, reach = static_cast<long long>(params.NbrFrmNum) * step;
  // The first term is the earliest frame at or after StartFrmIdx reached from i in whole steps,
  // the second NbrFrmNum steps back; last mirrors this towards EndFrmIdx. E.g. Start 0, End 30,
  // step 2, NbrFrmNum 10, i 5: first max(1, -15) = 1 and last min(29, 25) = 25. That gives count
  // 13, all frames of i's parity, i among them.
  const long long first = std::max(i - ((i - params.StartFrmIdx) / step) * step, i - reach);
  const long long last = std::min(i + ((params.EndFrmIdx - i) / step) * step, i + reach);
  return {static_cast<int>(first), static_cast<int>(last), static_cast<int>((last - first) / step + 1)};
}

bool CVideoReconstruction::AcceptsSample(int n, int count, int good, float mean, float rms) const {
  // n > 0 is tested first, so the division by n never runs on zero. count includes the centre
  // frame, which never adds to n. With the defaults and a 21-frame window, n must reach 3 (3/21 ≥
  // 0.1), and good/n must exceed 0.8, so n 5 needs good 5, since 4/5 is not above 0.8.
  return n > 0 && static_cast<float>(n) / static_cast<float>(count) >= params.VldFrmRate &&
         static_cast<float>(good) / static_cast<float>(n) > params.GoodFrmRate &&
         mean >= params.MinConf && rms < params.MaxDspErr;
}

bool CVideoReconstruction::SamplePoints() {
  const int w = imageSize.x(), h = imageSize.y();
  const int step = params.NbrFrmStep;
  const float dspRange = params.DspMax - params.DspMin;
  // Counts, over all frames, the samples that pass the mask and the closed disparity range.
  samplesInDisparityRange = 0;
  // The frames of the current window by frame number; consecutive windows
  // share most of their frames, so each is loaded once while it stays in.
  std::map<int, WindowFrame> loaded;
  std::vector<const WindowFrame*> frames;
  for (int i = params.StartFrmIdx; i <= params.EndFrmIdx; ++i) {
    const NeighbourWindow window = NeighbourWindowOf(i);
    // Drops frames that left the window or lie off its step grid; frames that consecutive windows
    // share stay loaded.
    for (auto it = loaded.begin(); it != loaded.end();) {
      const int a = it->first;
      const bool inWindow = a >= window.first && a <= window.last && (a - window.first) % step == 0;
      it = inWindow ? std::next(it) : loaded.erase(it);
    }
    frames.clear();
    // Counted by slot, so that no frame number beyond the window is formed.
    for (int slot = 0; slot < window.count; ++slot) {
      const int a = window.first + slot * step;
      auto found = loaded.find(a);
      if (found == loaded.end()) {
        WindowFrame frame;
        bool complete = false;
        const std::string dspPath = WorkFile("_DspMap", a, ".raw");
        frame.dspMap = ReadFloatRaw(w, h, dspPath, &complete);
        // A short, missing or unreadable map stops the whole stage. IncompleteMapText reads the
        // errno left by the read just above.
        if (!complete) {
          const std::string problem =
              IncompleteMapText(frame.dspMap.IsValid(), " holds fewer than ");
          std::cout << "The smoothed disparity map " << dspPath << problem << w << " x " << h
                    << " floats\n";
          return false;
        }
        const std::string maskPath = WorkFile("_VldMsk", a, ".raw");
        frame.vldMsk = ReadByteRaw(w, h, maskPath, &complete);
        if (!complete) {
          const std::string problem = IncompleteMapText(frame.vldMsk.IsValid(), " is shorter than ");
          std::cout << "The mask " << maskPath << problem << w << " x " << h << " pixels\n";
          return false;
        }
        frame.imgMap = LoadFrameImage(a);
        const VurImage<unsigned char>& image = frame.imgMap;
        // A failed load also fails this size test; the message uses IsValid to tell it from a
        // wrong size.
        if (image.Width() != w || image.Height() != h) {
          const std::string path = FrameImagePath(a);
          std::cout << "The colour image " << path
                    << (image.IsValid() ? " is not "
                                        : ImageLoadFailureText(path) + "; it must be ")
                    << w << " x " << h << " pixels\n";
          return false;
        }
        found = loaded.emplace(a, std::move(frame)).first;
      }
      frames.push_back(&found->second);
    }
    // Slot of frame i itself; the window contains i, so the division is exact.
    const int centre = (i - window.first) / step;
    const VurImage<float>& dspMap = frames[centre]->dspMap;
    const VurImage<unsigned char>& vldMsk = frames[centre]->vldMsk;
    const VurImage<float> dspGrdMap = DisparityGradients(dspMap);
    if (!dspGrdMap.IsValid()) {
      std::cout << "Can't create the gradient images of frame " << i << "\n";
      return false;
    }
    const VurImage<Eigen::Vector3f> pointGrid = BackProjectMap(dspMap, i);
    std::vector<Eigen::Vector2i> samplePtVec;
    std::vector<int> expandRadiusVec;
    if (params.IfAdptSmp)
      AdaptiveSample(i, dspMap, pointGrid, samplePtVec, expandRadiusVec);
    else
      GridSample(i, dspMap, samplePtVec, expandRadiusVec);

    SampleQueue Q1;
    const CCameraFrame& centreCamera = cameraFrames[i];
    for (size_t k = 0; k < samplePtVec.size(); ++k) {
      const int x = samplePtVec[k].x(), y = samplePtVec[k].y();
      const float d = dspMap.GetPixel(x, y);
      // The disparity range is closed here, while the samplers' InRange is open.
      if (!(vldMsk.GetPixel(x, y) != 0 && d >= params.DspMin && d <= params.DspMax)) continue;
      ++samplesInDisparityRange;
      const float gx = dspGrdMap.GetPixel(x, y, 0), gy = dspGrdMap.GetPixel(x, y, 1);
      const float g = std::sqrt(gx * gx + gy * gy);
      // The gradient magnitude is scaled by the disparity range: with the defaults the range is
      // 0.019, and GrdThres 0.01 keeps g up to 0.00019. The negated form also rejects a NaN
      // magnitude.
      if (!(g / dspRange <= params.GrdThres)) continue;
      const Eigen::Vector3f& P = pointGrid.GetPixelRef(x, y);
      const Eigen::Vector3f Nrm = NormalAt(x, y, pointGrid);
      // A point or normal that is not finite would pass the tests below.
      if (!P.allFinite() || !Nrm.allFinite()) continue;

      float E = 0, S = 0;
      int n = 0, good = 0;
      // Each other window frame votes; only frames that pass the facing, projection and mask tests
      // count in n.
      for (int slot = 0; slot < window.count; ++slot) {
        const int a = window.first + slot * step;
        if (a == i) continue;
        const CCameraFrame& camera = cameraFrames[a];
        if (!FacesCamera(camera, P.cast<double>(), Nrm)) continue;
        const Eigen::Vector4d P_view = camera.GetWorldToCamera() * Eigen::Vector4d(P.x(), P.y(), P.z(), 1.0);
        const Eigen::Vector3d p = camera.GetK() * P_view.head<3>();
        const double px = p(0) / p(2), py = p(1) / p(2);
        // Strictly inside the image, one pixel short of the right and bottom edges, so rounding to
        // the nearest pixel stays within the map.
        if (!(0 < px && px < w - 1 && 0 < py && py < h - 1)) continue;
        const int u = static_cast<int>(px + 0.5), v = static_cast<int>(py + 0.5);
        if (frames[slot]->vldMsk.GetPixel(u, v) == 0) continue;
        // The neighbour's stored disparity is compared with the inverse of the point's depth in
        // that camera.
        const float err = frames[slot]->dspMap.GetPixel(u, v) - static_cast<float>(1.0 / P_view.z());
        E += err * err;
        const float score = static_cast<float>(
            PhotoScore(Eigen::Vector2i(x, y), Eigen::Vector2i(u, v), static_cast<double>(d), centreCamera,
                       camera, frames[centre]->imgMap, frames[slot]->imgMap));
        // A non-finite score adds nothing to S, yet the frame still counts in n.
        if (std::isfinite(score)) S += score;
        n += 1;
        if (score >= params.MinConf && std::fabs(err) < params.MaxDspErr) good += 1;
      }
      // With n 0 these values are never judged, since AcceptsSample needs n > 0.
      float mean = 0, rms = params.MaxDspErr;
      if (n > 0) {
        mean = static_cast<float>(static_cast<double>(S) / n);
        rms = static_cast<float>(std::sqrt(static_cast<double>(E) / n));
      }
      if (!AcceptsSample(n, window.count, good, mean, rms)) continue;
      SampleHeapEntry entry;
      // The queue key is the inverse of the mean photo score.
      entry.first = static_cast<float>(1.0 / static_cast<double>(mean));
      for (int c = 0; c < 3; ++c) {
        entry.second.first[c] = P[c];
        entry.second.first[c + 3] = Nrm[c];
      }
      // The pixel and the sampler's expansion level travel with the point into the file.
      entry.second.second = Fixed::Vector3<int>(x, y, expandRadiusVec[k]);
      Q1.push(entry);
    }

    // The point files are started afresh once, at the first frame.
    if (i == params.StartFrmIdx && !StartNewPointFiles()) return false;
    // Files are numbered from 0 at StartFrmIdx.
    const std::string path = WorkFile("_PtCld", i - params.StartFrmIdx, ".raw");
    std::cout << path << "\n";
    std::vector<SamplePoint> records;
    records.reserve(Q1.size());
    // The queue is drained from its top, so the records keep its order.
    for (; !Q1.empty(); Q1.pop()) {
      const SampleHeapEntry& entry = Q1.top();
      const Fixed::Vector<6, float>& point = entry.second.first;
      const Fixed::Vector3<int>& pixel = entry.second.second;
      records.push_back({entry.first, point[0], point[1], point[2], point[3], point[4], point[5], i,
                         pixel[0], pixel[1], pixel[2]});
    }
    if (!WritePointFile(path, records)) {
      // No run writes over what is not a regular file.
      bool other = false;
      // The hint is printed only when the path exists as something other than a regular file.
      if (Platform::OtherThanRegularFile(path, other) && other)
        std::cout << "Sampling stopped. Move " << path << " out of " << WorkFolder()
                  << " and run again\n";
      return false;
    }
  }
  return true;
}

}  // namespace Qel_Sorvanta
