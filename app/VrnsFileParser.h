// Reader and writer of camera-track project files: the image sequence and its
// numbering, the motion type, the shared intrinsics, optional feature tracks
// and one world-to-camera matrix per frame.
#pragma once

#include <Eigen/Core>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "FileParser.h"

namespace Qel_Sorvanta {

class CMatchLinker;

// One observation of a feature track.
struct CTrackPoint {
  int frame = -1;
  int indexInFrame = -1;  // position of the matching CMatchPoint in its frame's list
  double x = 0;
  double y = 0;
};

// One entry of a frame's list of track observations.
struct CMatchPoint {
  double x = 0;
  double y = 0;
  std::shared_ptr<CMatchLinker> linker;
};

// One feature track.
class CMatchLinker {
 public:
  // views[i]; an index out of range is reported and yields an unset view.
  CTrackPoint& GetView(int i);
  void ResizeViews(int n);

  int attribute1 = 0;
  int trackIndex = -1;
  int attribute2 = 0;
  double point[3] = {0, 0, 0};
  std::vector<CTrackPoint> views;

 private:
  CTrackPoint outOfRangeView;
};

using CMatchPointList = std::vector<CMatchPoint>;

class CVrnsParserBase {
 public:
  CVrnsParserBase() = default;
  virtual ~CVrnsParserBase() = default;
  virtual bool Read(const std::string& path) = 0;
  virtual bool Resave(const std::string& path, const std::string& sequenceText,
                      const std::vector<int>& indices) = 0;
  // Resave with every frame of the project.
  virtual bool ResaveAll(const std::string& path, const std::string& sequenceText);
  // Drops the frames, cameras and tracks.
  void Clear();

  std::string sequencePath;
  int start = 0;
  int step = 1;
  int end = -1;  // with start 0: no frames until a numbering is read
  int frameCount = 0;
  int motionType = 0;  // 1 ROTATION_ONLY, 0 FREE_MOVE
  // 0 KNOWN, 1 CONSTANT, 2 VARIABLE; -1 while the project names none.
  int focalMode = -1;
  int aspectMode = -1;
  int principalMode = -1;
  int skewMode = -1;
  double fx = 0, fy = 0, cx = 0, cy = 0, skew = 0, aspect = 0;
  bool aspectRead = false;  // whether the project gave an aspect ratio
  std::vector<Eigen::Matrix4d> cameras;
  std::vector<std::shared_ptr<CMatchPointList>> frameMatches;
  std::vector<std::shared_ptr<CMatchLinker>> tracks;
};

class CVrnsFileParser : public CVrnsParserBase, public CFileParser {
 public:
  CVrnsFileParser() = default;
  ~CVrnsFileParser() override = default;

  // Loads and parses the project; false, with a message on standard error
  // naming the file and what is wrong, when it cannot be used.
  bool Read(const std::string& path) override;
  // Writes the listed frames as a new project at path + ".vrn".
  bool Resave(const std::string& path, const std::string& sequenceText,
              const std::vector<int>& indices) override;

  void FindBlock(const std::string& name, int& begin, int& end);
  void FindBlockInRange(const std::string& name, int from, int to, int& begin, int& end);

  bool ReadImageSequence();
  void ReadMotionType();
  bool ReadIntrinsics();
  bool ReadFeatureTracks();
  // Finds the "Camera Track" block and its FRAME0 ... FRAME<frameCount-1>
  // blocks, in order, into frameBlocks; false, with a message, when one is
  // missing.
  bool FindFrameBlocks();
  bool ReadCameraTrack();
  void WriteMotionType(std::ostream& stream) const;

  // The project frame count above which a project is refused.
  static constexpr long long kMaxFrameCount = 1000000;

  // Content start and end of each FRAME block, by frame.
  std::vector<std::pair<int, int>> frameBlocks;
};

}  // namespace Qel_Sorvanta
