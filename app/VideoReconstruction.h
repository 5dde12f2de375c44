// The reconstruction run: start-up from config.txt and the camera-track
// project, then the point-cloud phase and the mesh phase, stage by stage.
#pragma once

#include <Eigen/Core>
#include <iosfwd>
#include <string>
#include <vector>

#include "Algorithm.h"
#include "CameraFrame.h"
#include "ReconParam.h"
#include "VrnsFileParser.h"
#include "VurImage.h"

namespace Qel_Sorvanta {

class CVideoReconstruction : public CAlgorithm {
 public:
  // The one object of the process, created on the first call; later calls
  // ignore their argument.
  static CVideoReconstruction* GetInstance(const char* configPath);

  explicit CVideoReconstruction(const char* configPath);
  ~CVideoReconstruction() override;
  CVideoReconstruction(const CVideoReconstruction&) = delete;
  CVideoReconstruction& operator=(const CVideoReconstruction&) = delete;

  // Reads the configuration and the project, builds the cameras and the work
  // folder and takes the image size from frame 0's colour image.
  bool Initialize() override;
  bool Run() override;
  bool Reconstruct();
  bool BuildPointCloud();

  // Disparity map of frame i; empty when missing. `complete` tells whether
  // the file held the whole width x height map.
  VurImage<float> LoadDepthMap(int i, bool* complete = nullptr);
  std::string DepthMapPath(int i) const;
  // Colour image of frame i; empty when it cannot be loaded.
  VurImage<unsigned char> LoadFrameImage(int i);
  std::string FrameImagePath(int i) const;

  // Stages.
  bool PrepareMaps();
  bool ReconstructMesh();

  // Where the pauses read their key; standard input unless a caller sets it.
  std::istream* pauseInput;

  CReconParam params;
  CVrnsFileParser parser;
  std::vector<CCameraFrame> cameraFrames;
  std::string configPath;
  std::string sequencePath;
  std::string depthTemplate;
  std::string workDir;
  Eigen::Vector2i imageSize;

 private:
  // Rejects settings that a switched-on stage cannot work with.
  bool CheckStageSettings() const;
  void Pause();
  void DeleteMapFiles() const;
  std::string WorkFile(const char* prefix, int number, const char* extension) const;
};

}  // namespace Qel_Sorvanta
