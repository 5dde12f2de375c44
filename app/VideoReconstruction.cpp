/*
 * Runs a reconstruction through a process-wide instance that must be initialized before Run.
 * Initialize loads the settings and the camera-track project and builds one camera per frame, all
 * sharing the same intrinsics. It checks the stage settings, derives the depth-map and work paths
 * and takes the image size from frame 0's colour image; only then does it create the work folder.
 * Reconstruct times BuildPointCloud and, unless a selection kept no point, ReconstructMesh.
 * BuildPointCloud samples, deleting the per-frame work maps whether sampling succeeds or not. It
 * then either finishes a recorded selection or merges the point files and selects points anew.
 */
#include "VideoReconstruction.h"

#include <algorithm>
#include <climits>
#include <iostream>
#include <sstream>

#include "PathUtils.h"
#include "RawMap.h"
#include "Stopwatch.h"
#include "platform/FileSystem.h"

namespace Qel_Sorvanta {

namespace {

// The singleton pointer; the destructor clears it only when it points at the object being
// destroyed.
CVideoReconstruction* instance = nullptr;

double Milliseconds(const CStopwatch& stopwatch) { return stopwatch.ElapsedSeconds() * 1000; }

}  // namespace

CVideoReconstruction* CVideoReconstruction::GetInstance(const char* configPath) {
  // Only the first call's configPath is used; the object is never deleted here.
  if (!instance) instance = new CVideoReconstruction(configPath);
  return instance;
}

CVideoReconstruction::CVideoReconstruction(const char* configPath)
    : pauseInput(&std::cin), imageSize(0, 0) {
  this->configPath = configPath;
}

CVideoReconstruction::~CVideoReconstruction() {
  if (instance == this) instance = nullptr;
}

bool CVideoReconstruction::Initialize() {
  if (!params.LoadConfig(configPath.c_str())) return false;
  if (params.VrnFile.empty()) {
    std::cout << "VrnFile is not set in " << configPath
              << ": it must name the camera-track project file\n";
    return false;
  }
  if (!parser.Read(params.VrnFile)) return false;
  cameraFrames.clear();
  // Camera index i is the project's frame i, the index that every stage and FrameImagePath use.
  for (int i = 0; i < parser.frameCount; ++i) {
    CCameraFrame camera;
    camera.SetIntrinsics(parser.fx, parser.fy, parser.cx, parser.cy, parser.skew);
    camera.SetExtrinsic(parser.cameras[i]);
    cameraFrames.push_back(camera);
  }
  sequencePath = parser.sequencePath;
  // -1 means no frame number was found; FrameImagePath needs one to offset.
  if (FrameNumberOf(sequencePath) == -1) {
    std::cout << "The image sequence path \"" << sequencePath << "\" of " << params.VrnFile
              << " has no frame number before its extension\n";
    return false;
  }
  if (!CheckStageSettings()) return false;
  const std::string projectFolder = GetDirectory(params.VrnFile);
  // DepthMapPath offsets the frame number in this template to give each frame's map.
  depthTemplate = projectFolder + "DATA/_depth0.raw";
  workDir = projectFolder + "Rec/";
  const VurImage<unsigned char> firstFrame = LoadFrameImage(0);
  if (!firstFrame.IsValid()) {
    const std::string path = FrameImagePath(0);
    std::cout << "Can't load the colour image of frame 0: " << path
              << (path.empty() ? "" : ImageLoadFailureText(path)) << "\n";
    return false;
  }
  imageSize = Eigen::Vector2i(firstFrame.Width(), firstFrame.Height());
  if (!CheckFrameSizeSettings()) return false;
  // Only after every check, so that a refused setting leaves no new folder.
  std::string reason;
  if (!Platform::EnsureFolder(workDir, &reason)) {
    std::cout << "Can't create the work folder " << workDir << ": " << reason << "\n";
    return false;
  }
  return true;
}

namespace {

// "0.05", "nan": a setting's value as the messages print it.
template <class T>
std::string SettingText(T value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// Collects the settings that break a rule, each with one message line.
class SettingCheck {
 public:
  explicit SettingCheck(const std::string& configPath) : configPath(configPath) {}

  template <class T>
  void Require(bool condition, const char* key, T value, const std::string& rule) {
    if (condition) return;
    std::cout << "Invalid setting in " << configPath << ": " << key << " is "
              << SettingText(value) << ", " << rule << "\n";
    ok = false;
  }

  bool Passed() const { return ok; }

 private:
  // A reference member: the checker must not outlive the string it was given, which holds for both
  // local uses.
  const std::string& configPath;
  bool ok = true;
};

}  // namespace

bool CVideoReconstruction::CheckStageSettings() const {
  SettingCheck check(configPath);
  const bool sampling = params.IfRunPointSample;
  const bool merging = params.IfRunMergePoint;
  // The mesh-cleaning limits are checked only when both the mesh phase and cleaning are on.
  const bool cleaning = params.IfRunPossionRec && params.IfRunCleanMesh;
  if (sampling) {
    check.Require(params.NbrFrmStep >= 1, "NbrFrmStep", params.NbrFrmStep, "it must be at least 1");
    // Example: a project of 100 frames accepts NbrFrmStep 1 ... 100.
    check.Require(params.NbrFrmStep <= parser.frameCount, "NbrFrmStep", params.NbrFrmStep,
                  "it must not exceed the project's " + std::to_string(parser.frameCount) +
                      " frames");
    check.Require(params.NbrFrmNum >= 0, "NbrFrmNum", params.NbrFrmNum, "it must be at least 0");
    check.Require(params.FrmRectErsRds >= 0, "FrmRectErsRds", params.FrmRectErsRds,
                  "it must be at least 0");
    check.Require(params.GaussKernSz >= 1 && params.GaussKernSz % 2 == 1, "GaussKernSz",
                  params.GaussKernSz, "it must be odd and at least 1");
    check.Require(params.MaxDspErr > 0, "MaxDspErr", params.MaxDspErr, "it must be above 0");
  }
  if (sampling || merging) {
    check.Require(params.PtSampRds >= 1, "PtSampRds", params.PtSampRds, "it must be at least 1");
    check.Require(params.DspMax > 0, "DspMax", params.DspMax, "it must be above 0");
    // Compared against DspMax as given, so an invalid DspMax can produce two lines.
    check.Require(params.DspMin < params.DspMax, "DspMin", params.DspMin,
                  "it must be below DspMax " + SettingText(params.DspMax));
  }
  if (merging)
    check.Require(params.MaxFileNum >= 2, "MaxFileNum", params.MaxFileNum, "it must be at least 2");
  if (sampling || merging) {
    // Example: 100 frames give "it must lie in 0 ... 99".
    const std::string range = "it must lie in 0 ... " + std::to_string(parser.frameCount - 1) +
                              " (the project has " + std::to_string(parser.frameCount) +
                              " frames)";
    check.Require(params.StartFrmIdx >= 0 && params.StartFrmIdx < parser.frameCount,
                  "StartFrmIdx", params.StartFrmIdx, range);
    check.Require(params.EndFrmIdx >= 0 && params.EndFrmIdx < parser.frameCount, "EndFrmIdx",
                  params.EndFrmIdx, range);
    check.Require(params.EndFrmIdx >= params.StartFrmIdx, "EndFrmIdx", params.EndFrmIdx,
                  "it must not be below StartFrmIdx " + std::to_string(params.StartFrmIdx));
  }
  if (cleaning) {
    check.Require(params.MinPieceSz >= 0, "MinPieceSz", params.MinPieceSz, "it must be at least 0");
    check.Require(params.EdgeSzThres >= 0, "EdgeSzThres", params.EdgeSzThres,
                  "it must be at least 0");
  }
  return check.Passed();
}

bool CVideoReconstruction::CheckFrameSizeSettings() const {
  SettingCheck check(configPath);
  // Using long long keeps 2 * FrmRectErsRds and 2 * max + 1 from overflowing. Example: for 640 x
  // 480, FrmRectErsRds must be below 240, GaussKernSz at most 1281 and PtSampRds below 480.
  const long long w = imageSize.x(), h = imageSize.y();
  const std::string frame = std::to_string(w) + " x " + std::to_string(h);
  if (params.IfRunPointSample) {
    check.Require(2LL * params.FrmRectErsRds < std::min(w, h), "FrmRectErsRds",
                  params.FrmRectErsRds,
                  "twice it must be below the smaller side of the " + frame + " frames");
    check.Require(params.GaussKernSz <= 2 * std::max(w, h) + 1, "GaussKernSz", params.GaussKernSz,
                  "it must not exceed " + std::to_string(2 * std::max(w, h) + 1) + " for the " +
                      frame + " frames");
  }
  if (params.IfRunPointSample || params.IfRunMergePoint)
    check.Require(params.PtSampRds < std::min(w, h), "PtSampRds", params.PtSampRds,
                  "it must be below the smaller side of the " + frame + " frames");
  return check.Passed();
}

bool CVideoReconstruction::Run() { return Reconstruct(); }

bool CVideoReconstruction::Reconstruct() {
  CStopwatch time_cal1;
  time_cal1.Start();
  std::cout << "Reconstructing Point Cloud...\n";
  if (!BuildPointCloud()) return false;
  time_cal1.Stop();
  std::cout << "Reconstructing Point Cloud using " << Milliseconds(time_cal1) << "ms\n";
  // Stops only when this run's selection kept nothing; -1, meaning no selection this run, lets the
  // mesh phase start.
  if (params.IfRunPossionRec && selectedPointCount == 0) {
    std::cout << "The mesh phase is not started, since no point was selected\n";
    return false;
  }
  if (params.IfPause) Pause();
  CStopwatch time_cal2;
  time_cal2.Start();
  if (params.IfRunPossionRec) {
    std::cout << "Reconstructing Mesh...\n";
    if (!ReconstructMesh()) return false;
  }
  // Stopped and printed even when the mesh phase is off; the total adds both measured times.
  time_cal2.Stop();
  std::cout << "Reconstructing Mesh using " << Milliseconds(time_cal2) << "ms\n";
  std::cout << "Total Reconstion Time is  " << Milliseconds(time_cal1) + Milliseconds(time_cal2)
            << "ms\n";
  return true;
}

bool CVideoReconstruction::BuildPointCloud() {
  CStopwatch time_cal;
  time_cal.Start();
  if (params.IfRunPointSample) {
    // The && skips SamplePoints once PrepareMaps fails; the maps are deleted either way.
    const bool sampled = PrepareMaps() && SamplePoints();
    DeleteMapFiles();
    if (!sampled) return false;
  }
  time_cal.Stop();
  std::cout << "Point Sampling using " << Milliseconds(time_cal) << "ms\n";
  if (params.IfPause) Pause();
  // Reuses the stopwatch: Start overwrites the earlier start count.
  time_cal.Start();
  if (params.IfRunMergePoint) {
    // Negative means failure. A positive value means an earlier run's selection was finished, so
    // merging and selecting are skipped; zero means merge and select now.
    const int recorded = FinishRecordedSelection();
    if (recorded < 0) return false;
    if (recorded == 0) {
      const int fileCount = MergePointFiles();
      if (fileCount < 0 || !SelectPoints(fileCount)) return false;
      // With no point selected the point files are left as they are.
      if (selectedPointCount > 0 && !DeleteSelectedPointFiles(fileCount)) {
        // PSR.npts holds the records: the point files and the merge state go.
        return false;
      }
    }
  }
  time_cal.Stop();
  std::cout << "Point Merging using " << Milliseconds(time_cal) << "ms\n";
  std::cout << "Point Cloud Sampling Finished!\n";
  return true;
}

void CVideoReconstruction::DeleteMapFiles() const {
  // Both work maps of each frame in the range go; a failed delete is only printed.
  for (int i = params.StartFrmIdx; i <= params.EndFrmIdx; ++i)
    for (const std::string& path : {WorkFile("_DspMap", i, ".raw"), WorkFile("_VldMsk", i, ".raw")}) {
      // A work map left behind only takes room; the run goes on.
      std::string reason;
      if (!Platform::RemoveFileIfThere(path, &reason))
        std::cout << "Can't delete the work file " << path << ": " << reason << "\n";
    }
}

std::string CVideoReconstruction::WorkFile(const char* prefix, int number,
                                           const char* extension) const {
  // Example: workDir "P/Rec/", "_PtCld", 3 and ".raw" give "P/Rec/_PtCld3.raw".
  return workDir + prefix + std::to_string(number) + extension;
}

void CVideoReconstruction::Pause() {
  char no_use;
  *pauseInput >> no_use;
}

std::string CVideoReconstruction::DepthMapPath(int i) const {
  return OffsetFrameNumber(depthTemplate, i);
}

VurImage<float> CVideoReconstruction::LoadDepthMap(int i, bool* complete) {
  return ReadFloatRaw(imageSize.x(), imageSize.y(), DepthMapPath(i), complete);
}

std::string CVideoReconstruction::FrameImagePath(int i) const {
  // Computed in long long. Example: start 1 and step 2 give 11 for i = 5; a value outside int
  // gives an empty path.
  const long long number = static_cast<long long>(parser.start) +
                           static_cast<long long>(i) * parser.step;
  if (number < INT_MIN || number > INT_MAX) return std::string();
  return OffsetFrameNumber(sequencePath, static_cast<int>(number));
}

VurImage<unsigned char> CVideoReconstruction::LoadFrameImage(int i) {
  const std::string path = FrameImagePath(i);
  // An empty path gives an invalid image, which Initialize treats as a failed load.
  if (path.empty()) return VurImage<unsigned char>();
  return LoadColorImage(path);
}

}  // namespace Qel_Sorvanta
