// Selection stage: the verified points of all point files, best first,
// thinned with one occupancy mask per frame, written as the oriented point
// set PSR.npts and as PtNorm.obj.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <utility>

#include "PointFile.h"
#include "RawMap.h"
#include "VideoReconstruction.h"
#include "platform/FileSystem.h"

namespace Qel_Sorvanta {

namespace {

// Projection of a world point into a camera, in double precision.
Eigen::Vector3d ProjectHomogeneous(const CCameraFrame& camera, const Eigen::Vector3d& point,
                                   Eigen::Vector4d* P_view = nullptr) {
  // P2 is the point in camera coordinates; its z is the camera depth that SelectPoints turns into
  // a disparity as 1 / z.
  const Eigen::Vector4d P2 = camera.GetWorldToCamera() * Eigen::Vector4d(point.x(), point.y(), point.z(), 1.0);
  if (P_view) *P_view = P2;
  const Eigen::Vector3d p = camera.GetK() * P2.head<3>();
  // Dividing by the third coordinate gives pixel coordinates with p(2) == 1; a point with camera
  // depth zero gives non-finite values, and StrictlyInside rejects NaN because every comparison
  // with NaN is false.
  return p / p(2);
}

bool StrictlyInside(const Eigen::Vector3d& p, int w, int h) {
  // The bounds are strict so that rounding with + 0.5 stays in the image: for w = 640, x < 639
  // gives x + 0.5 < 639.5, which truncates to at most 639.
  return 0 < p.x() && p.x() < w - 1 && 0 < p.y() && p.y() < h - 1;
}

// Marks inclusive bounds on both axes; the caller must clamp all four to the image first.
void MarkBox(VurImage<unsigned char>& mask, int left, int top, int right, int bottom) {
  for (int v = top; v <= bottom; ++v)
    for (int u = left; u <= right; ++u) mask.At(u, v) = 1;
}

}  // namespace

bool CVideoReconstruction::MarkFootprint(const SamplePoint& point, int l, const Eigen::Vector3d& p,
                                         const std::vector<VurImage<float>>& dspMapVec,
                                         VurImage<unsigned char>& occMap) const {
  const int w = imageSize.x(), h = imageSize.y();
  // Fixed radius: marks a disc around p. Example: radius 2 and p = (10.3, 5.7) scan u in 8 ... 13
  // and v in 3 ... 8, marking pixels closer than 2 to p.
  if (!params.IfAdptSmp) {
    const int radius = params.PtSampRds;
    const int left = std::max(static_cast<int>(std::floor(p.x() - radius)), 0);
    const int top = std::max(static_cast<int>(std::floor(p.y() - radius)), 0);
    const int right = std::min(static_cast<int>(std::ceil(p.x() + radius)), w - 1);
    const int bottom = std::min(static_cast<int>(std::ceil(p.y() + radius)), h - 1);
    for (int v = top; v <= bottom; ++v)
      for (int u = left; u <= right; ++u) {
        const float du = static_cast<float>(u - p.x()), dv = static_cast<float>(v - p.y());
        if (std::sqrt(du * du + dv * dv) < radius) occMap.At(u, v) = 1;
      }
    return true;
  }
  // The square of the sample's footprint in its own frame, corners lifted
  // with their own disparities and projected into frame l.
  const long long R = (static_cast<long long>(point.level) + 1) * params.PtSampRds;
  const int L = static_cast<int>(std::max(point.pixelX - R, 0LL));
  const int T = static_cast<int>(std::max(point.pixelY - R, 0LL));
  const int Rt = static_cast<int>(std::min(point.pixelX + R, static_cast<long long>(w - 1)));
  const int B = static_cast<int>(std::min(point.pixelY + R, static_cast<long long>(h - 1)));
  const Eigen::Vector2i corners[4] = {{L, T}, {Rt, T}, {L, B}, {Rt, B}};
  // Indexed by frame - StartFrmIdx; SelectPoints has already checked that point.frame lies in the
  // range.
  const VurImage<float>& ownMap = dspMapVec[point.frame - params.StartFrmIdx];
  Eigen::Vector2i q[4];
  for (int c = 0; c < 4; ++c) {
    // The stored value is a disparity, so the depth is its reciprocal.
    const float depth = 1.0f / ownMap.GetPixel(corners[c].x(), corners[c].y());
    const Eigen::Vector3f X = BackProject(cameraFrames[point.frame], corners[c].cast<float>(), depth);
    const Eigen::Vector3d projected = ProjectHomogeneous(cameraFrames[l], X.cast<double>());
    // A corner that does not land in frame l leaves the footprint unknown:
    // nothing is marked there.
    if (!StrictlyInside(projected, w, h)) return false;
    // Truncation here acts as floor, because StrictlyInside left only positive coordinates.
    q[c] = Eigen::Vector2i(static_cast<int>(projected.x()), static_cast<int>(projected.y()));
  }
  auto length = [](const Eigen::Vector2i& a, const Eigen::Vector2i& b) {
    const long long dx = a.x() - b.x(), dy = a.y() - b.y();
    return std::sqrt(static_cast<double>(dx * dx + dy * dy));
  };
  // d1 spans corners q0 to q3 and d2 spans q1 to q2, the two diagonals of the projected square.
  const double d1 = length(q[0], q[3]), d2 = length(q[1], q[2]);
  // Takes the shorter diagonal's endpoints; on a tie it takes q1 and q2. Example: d1 = 10 and d2 =
  // 12 choose q0 and q3.
  const Eigen::Vector2i& a = d2 > d1 ? q[0] : q[1];
  const Eigen::Vector2i& b = d2 > d1 ? q[3] : q[2];
  const int left = std::max(std::min(a.x(), b.x()), 0), right = std::min(std::max(a.x(), b.x()), w - 1);
  const int top = std::max(std::min(a.y(), b.y()), 0), bottom = std::min(std::max(a.y(), b.y()), h - 1);
  // Marks the box only when both sides are below 15 pixels (a 14 x 20 box marks nothing), yet it
  // still returns true.
  if (bottom - top + 1 < 15 && right - left + 1 < 15) MarkBox(occMap, left, top, right, bottom);
  return true;
}

bool CVideoReconstruction::SelectPoints(int fileCount) {
  const int w = imageSize.x(), h = imageSize.y();
  const int frameTotal = params.EndFrmIdx - params.StartFrmIdx + 1;
  // A negative count gives no readers and no loop passes.
  std::vector<PointFileReader> pointCldFileVec(fileCount > 0 ? fileCount : 0);
  long long records = 0;  // in all point files
  for (int j = 0; j < fileCount; ++j) {
    // Stops at the first point file that will not open, before any disparity map is read or output
    // created.
    if (!pointCldFileVec[j].Open(WorkFile("_PtCld", j, ".raw"))) {
      // Each step before this one that changes the work folder leaves the
      // point files there and whole: one missing or damaged shows that none
      // did, a read the system refuses does not. Without a merge record they
      // are those a sampling wrote.
      bool recorded = true;
      const bool sampled = Platform::PathExists(MergeStatePath(), recorded) && !recorded;
      TellLackingPointFile("Selecting stopped", "; no file is changed", j,
                           pointCldFileVec[j].Unreadable(), sampled, "the point files were");
      return false;
    }
    records += pointCldFileVec[j].Count();
  }
  // One occupancy map per frame in the range, zero-filled at allocation. A set pixel means an
  // already kept point covers it.
  std::vector<VurImage<unsigned char>> occMapVec(frameTotal);
  std::vector<VurImage<float>> dspMapVec;
  dspMapVec.reserve(frameTotal);
  // Every disparity map must load whole before any output is opened, so one short map ends the
  // stage with no file created.
  for (int f = params.StartFrmIdx; f <= params.EndFrmIdx; ++f) {
    occMapVec[f - params.StartFrmIdx].AllocateFilled(w, h, 1, 0);
    bool complete = false;
    VurImage<float> dspMap = LoadDepthMap(f, &complete);
    if (!complete) {
      const std::string problem = IncompleteMapText(dspMap.IsValid(), " holds fewer than ");
      std::cout << "The disparity map " << DepthMapPath(f) << problem << w << " x " << h
                << " floats\n";
      return false;
    }
    // The push order matches f - StartFrmIdx, the index used for occMapVec.
    dspMapVec.push_back(std::move(dspMap));
  }
  const std::string psrPath = workDir + "PSR.npts", objPath = workDir + "PtNorm.obj";
  // Both are written whole or not at all: to temporary names, renamed over
  // the targets once both are closed.
  Platform::AtomicOutput psrOutput(psrPath), objOutput(objPath);
  std::string createError;
  std::FILE* psrFile = psrOutput.open("w+", &createError);
  std::FILE* objFile = psrFile ? objOutput.open("w+", &createError) : nullptr;
  if (!psrFile || !objFile) {
    std::cout << "Can't write " << (psrFile ? objPath : psrPath) << ": " << createError << "\n";
    // Neither output is committed, so the target files keep their earlier content.
    if (psrFile) std::fclose(psrFile);
    return false;
  }

  // The tolerance is a share of the disparity range. Example: DspMin 0, DspMax 0.5 and DspThres
  // 0.1 give 0.05.
  const float tol = (params.DspMax - params.DspMin) * params.DspThres;
  long long skipped = 0, otherFrames = 0, kept = 0;
  bool psrWritten = true, objWritten = true;
  std::string psrError, objError;  // the system's reason of a failed write
  // Each record goes through this callback in the order MergeRecords yields it; the callback
  // returns false only after a failed write.
  const bool merged = MergeRecords(pointCldFileVec, [&](const MergeHeapEntry& entry) {
    const SamplePoint point = ToRecord(entry);
    // Point files sampled for another frame range: what this range selects
    // from them would lose the other frames' points once they are deleted.
    if (point.frame < params.StartFrmIdx || point.frame > params.EndFrmIdx) {
      ++otherFrames;
      return true;
    }
    // Records of an earlier run may name other sizes.
    if (point.pixelX < 0 || point.pixelX >= w || point.pixelY < 0 || point.pixelY >= h || point.level < 0 ||
        !std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.z) ||
        !std::isfinite(point.nx) || !std::isfinite(point.ny) || !std::isfinite(point.nz)) {
      ++skipped;
      return true;
    }
    // Thinning: a point whose own pixel an earlier kept point has already covered is dropped and
    // counted nowhere.
    if (occMapVec[point.frame - params.StartFrmIdx].GetPixel(point.pixelX, point.pixelY) != 0) return true;
    const Eigen::Vector3d P(point.x, point.y, point.z);
    const Eigen::Vector3f Nrm(point.nx, point.ny, point.nz);
    // Every frame is tried, the point's own frame included, so the point covers its own
    // neighbourhood for later records.
    for (int l = params.StartFrmIdx; l <= params.EndFrmIdx; ++l) {
      if (!FacesCamera(cameraFrames[l], P, Nrm)) continue;
      Eigen::Vector4d P2;
      const Eigen::Vector3d p = ProjectHomogeneous(cameraFrames[l], P, &P2);
      if (!StrictlyInside(p, w, h)) continue;
      const double disparity = dspMapVec[l - params.StartFrmIdx].GetPixel(
          static_cast<int>(p.x() + 0.5), static_cast<int>(p.y() + 0.5));
      const double delta = 1.0 / P2.z() - disparity;
      // Goes on when the point's disparity is no more than tol below the map's, i.e. it is not
      // hidden behind the surface frame l sees. A NaN delta fails >= and is skipped.
      if (!(delta >= -tol)) continue;
      // The return value is ignored: when no footprint is marked in frame l, the point is still
      // written.
      MarkFootprint(point, l, p, dspMapVec, occMapVec[l - params.StartFrmIdx]);
    }
    psrWritten = std::fprintf(psrFile, "%f %f %f %f %f %f\n", point.x, point.y, point.z, point.nx,
                              point.ny, point.nz) > 0;
    if (!psrWritten) psrError = Platform::LastErrorText();
    objWritten = std::fprintf(objFile, "vn %f %f %f\nv %f %f %f\n", point.nx, point.ny, point.nz,
                              point.x, point.y, point.z) > 0;
    if (!objWritten) objError = Platform::LastErrorText();
    // Counts points written, which sets selectedPointCount on success.
    ++kept;
    return psrWritten && objWritten;
  });
  // The readers are closed on every path past the merge.
  for (PointFileReader& file : pointCldFileVec) file.Close();
  // Closing flushes: a full disk may show only here.
  auto close = [](std::FILE* file, bool& written, std::string& error) {
    errno = 0;
    // A close error is recorded only when no write had failed, so the first failure's reason is
    // the one printed.
    if (std::fclose(file) != 0 && written) {
      written = false;
      error = Platform::LastErrorText();
    }
  };
  close(psrFile, psrWritten, psrError);
  close(objFile, objWritten, objError);
  if (!psrWritten) std::cout << "Can't write " << psrPath << ": " << psrError << "\n";
  if (!objWritten) std::cout << "Can't write " << objPath << ": " << objError << "\n";
  // On any failure neither AtomicOutput is committed, so PSR.npts and PtNorm.obj stay as they
  // were.
  if (!merged || !psrWritten || !objWritten) return false;
  // Records outside the range fail the stage even though both outputs were written whole; nothing
  // is committed.
  if (otherFrames > 0) {
    std::cout << otherFrames << " records of the point files name a frame outside "
              << params.StartFrmIdx << " ... " << params.EndFrmIdx
              << ": the point files were sampled for another frame range, so " << psrPath
              << " is not written and the point files are kept. Set the frame range they were "
                 "sampled with in "
              << configPath << ", or IfRunPointSample 1 to sample again\n";
    return false;
  }
  // PSR.npts last: the input of the mesh phase is new only when both are.
  std::string reason;
  if (!objOutput.commit(&reason)) {
    std::cout << "Can't write " << objPath << ": " << reason << "\n";
    return false;
  }
  if (!psrOutput.commit(&reason)) {
    std::cout << "Can't write " << psrPath << ": " << reason << "\n";
    return false;
  }
  // Skipped records are reported only once both files are committed.
  if (skipped > 0)
    std::cout << skipped << " records of the point files name a pixel outside " << w << " x " << h
              << ", a negative level or a value that is not finite, and were skipped\n";
  // selectedPointCount stays -1 on every earlier return.
  selectedPointCount = kept;
  // No point kept is still success with two empty committed files; Reconstruct then refuses the
  // mesh phase.
  if (kept == 0) {
    const std::string frames =
        std::to_string(params.StartFrmIdx) + " ... " + std::to_string(params.EndFrmIdx);
    // One frame finds no point whatever the other settings: no other frame
    // can confirm its samples.
    const bool singleFrame = params.StartFrmIdx == params.EndFrmIdx;
    const std::string oneFrame =
        ", set by StartFrmIdx and EndFrmIdx in " + configPath +
        ": a single frame, whose points no other frame can confirm; set "
        "EndFrmIdx (or StartFrmIdx) so that the range holds several frames";
    std::cout << "No point was selected: " << psrPath << " and " << objPath << " are empty; ";
    // Zero means this run sampled and found no disparity in range; -1 means it did not sample.
    if (samplesInDisparityRange == 0) {
      std::cout << "no disparity that the sampling looked at in frames " << frames
                << " lies in DspMin ... DspMax (" << params.DspMin << " ... " << params.DspMax
                << "), so it found no point: set DspMin and DspMax in " << configPath
                << " to the range of the disparity maps";
      if (singleFrame) std::cout << "; and the frames used were " << frames << oneFrame;
      std::cout << "\n";
    } else if (samplesInDisparityRange < 0 && records == 0) {
      std::cout << "the point files hold no point: the sampling that wrote them found none in "
                   "frames "
                << frames;
      if (singleFrame)
        std::cout << oneFrame
                  << ", and IfRunPointSample 1 to sample again; if no disparity of "
                     "the maps lies in DspMin ... DspMax ("
                  << params.DspMin << " ... " << params.DspMax
                  << "), set the two to the maps' range as well\n";
      else
        std::cout << "; if no disparity of the maps lies in DspMin ... DspMax (" << params.DspMin
                  << " ... " << params.DspMax << ") of " << configPath
                  << ", set the two to the maps' range and IfRunPointSample 1 to sample again\n";
    } else {
      // The remaining cases: samples or records existed, but the visibility test and thinning kept
      // none.
      std::cout << "the frames used were " << frames;
      if (singleFrame)
        std::cout << oneFrame
                  << (samplesInDisparityRange < 0 ? ", and IfRunPointSample 1 to sample again"
                                                  : "");
      else
        std::cout << ", set by StartFrmIdx and EndFrmIdx in " << configPath;
      std::cout << "\n";
    }
  }
  return true;
}

}  // namespace Qel_Sorvanta
