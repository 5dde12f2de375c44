// The reconstruction run: start-up from config.txt and the camera-track
// project, then the point-cloud phase and the mesh phase, stage by stage.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Algorithm.h"
#include "CameraFrame.h"
#include "PointFile.h"
#include "ReconParam.h"
#include "VrnsFileParser.h"
#include "VurImage.h"

namespace Qel_Sorvanta {

struct MergePass;  // a merge state record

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
  bool SamplePoints();
  // The number of point files left after merging; -1, with a message naming
  // the files that hold the records, when merging failed. A run that finds
  // the merge state file of an earlier run finishes its pass first and goes
  // on from that pass's files.
  int MergePointFiles();
  // The merge state file: what the last merge pass has done, or that the
  // selection is complete.
  std::string MergeStatePath() const;
  // Finishes a selection that an earlier run recorded as complete by
  // deleting the point files it left: 1 when it did, 0 when none is
  // recorded or when PSR.npts or PtNorm.obj is not what it wrote and its
  // point files are all there to select again, -1 with a message when it
  // failed (nothing deleted).
  int FinishRecordedSelection();
  // After the selection: records it as complete, with the sizes of PSR.npts
  // and PtNorm.obj, then deletes the point files 0 ... fileCount - 1 and the
  // state file.
  bool DeleteSelectedPointFiles(int fileCount);
  // Writes PSR.npts and PtNorm.obj from point files 0 ... fileCount - 1 and
  // sets selectedPointCount.
  bool SelectPoints(int fileCount);
  bool ReconstructMesh();
  // Removes from workDir's Model.obj the triangles with an edge longer than
  // EdgeSzThres times the mean edge (writing ModelMiddle.obj), then the pieces
  // of fewer than MinPieceSz triangles, and rewrites Model.obj without the
  // unused vertices. False, with a message, when a file cannot be read or
  // written or a setting is negative.
  bool CleanMesh();
  // Peels border triangles whose open edge is longer than marginFactor times
  // the median edge, sweep after sweep, then removes pieces of fewer than
  // minPieceSize triangles and rewrites Model.obj; no ModelMiddle.obj.
  bool CleanMeshMargins(int minPieceSize, float marginFactor);

  // World point of every pixel of frame f's disparity map.
  VurImage<Eigen::Vector3f> BackProjectMap(const VurImage<float>& dspMap, int f);
  // Append sample pixels and their levels (rings that held) to the lists.
  void AdaptiveSample(int f, const VurImage<float>& dspMap,
                      const VurImage<Eigen::Vector3f>& pointGrid3d,
                      std::vector<Eigen::Vector2i>& samplePixels, std::vector<int>& sampleLevels);
  void GridSample(int f, const VurImage<float>& dspMap, std::vector<Eigen::Vector2i>& samplePixels,
                  std::vector<int>& sampleLevels);

  // Photo-consistency of pixel p1 at disparity d against the neighbour frame.
  double PhotoScore(const Eigen::Vector2i& p1, const Eigen::Vector2i& p2, double d,
                    const CCameraFrame& refCamera, const CCameraFrame& nbrCamera,
                    const VurImage<unsigned char>& refImage,
                    const VurImage<unsigned char>& nbrImage) const;
  double PhotoScoreAlt(const Eigen::Vector2i& p1, const Eigen::Vector2i& p2, double d,
                       const CCameraFrame& refCamera, const CCameraFrame& nbrCamera,
                       const VurImage<unsigned char>& refImage,
                       const VurImage<unsigned char>& nbrImage) const;
  double PhotoScoreExp(const Eigen::Vector2i& p1, const Eigen::Vector2i& p2, double d,
                       const CCameraFrame& refCamera, const CCameraFrame& nbrCamera,
                       const VurImage<unsigned char>& refImage,
                       const VurImage<unsigned char>& nbrImage) const;
  // Mean squared colour difference of the patches around p1 and p2.
  double PatchSsd(const Eigen::Vector2i& p1, const Eigen::Vector2i& p2,
                  const VurImage<unsigned char>& image1,
                  const VurImage<unsigned char>& image2) const;
  double PatchSsdWide(const Eigen::Vector2i& p1, const Eigen::Vector2i& p2,
                      const VurImage<unsigned char>& image1,
                      const VurImage<unsigned char>& image2) const;
  double FloatPatchSsd(const Eigen::Vector2i& p1, const Eigen::Vector2i& p2,
                       const VurImage<float>& map1, const VurImage<float>& map2) const;
  double PatchScoreStub(int, int, int) const { return 0.0; }

  // Whether a sample tested in n of the window's count frames, good of them
  // agreeing, with the mean photo score and rms disparity error, is kept.
  bool AcceptsSample(int n, int count, int good, float mean, float rms) const;

  // The window of centre frame i: frames first, first + step, ..., last.
  struct NeighbourWindow {
    int first, last, count;
  };
  NeighbourWindow NeighbourWindowOf(int i) const;

  // Seed of the adaptive sampler's draws; the clock's seconds when unset.
  std::optional<std::uint32_t> samplerSeed;

  // Where the pauses read their key; standard input unless a caller sets it.
  std::istream* pauseInput;

  // Maximum octree depth of the surface reconstruction.
  int meshDepth = 12;

  // Points that this run's selection wrote to PSR.npts; -1 until it has.
  long long selectedPointCount = -1;
  // Samples of this run's sampling whose disparity lay in DspMin ... DspMax;
  // -1 when this run did not sample.
  long long samplesInDisparityRange = -1;

  CReconParam params;
  CVrnsFileParser parser;
  std::vector<CCameraFrame> cameraFrames;
  std::string configPath;
  std::string sequencePath;
  std::string depthTemplate;
  std::string workDir;
  Eigen::Vector2i imageSize;

 private:
  // Marks the point's footprint around its projection p into frame l; false
  // when a footprint corner does not land in frame l (nothing is marked).
  bool MarkFootprint(const SamplePoint& point, int l, const Eigen::Vector3d& p,
                     const std::vector<VurImage<float>>& dspMapVec,
                     VurImage<unsigned char>& occMap) const;
  std::vector<double> PerturbedErrors(const Eigen::Vector2i& q0, const double (&deptharray)[4],
                                      const CCameraFrame& refCamera, const CCameraFrame& nbrCamera,
                                      const VurImage<unsigned char>& refImage,
                                      const VurImage<unsigned char>& nbrImage) const;
  // Rejects settings that a switched-on stage cannot work with.
  bool CheckStageSettings() const;
  // Rejects settings that do not fit the frame size; imageSize must be set.
  bool CheckFrameSizeSettings() const;
  void Pause();
  void DeleteMapFiles() const;
  bool FinishMergePass(int inputs, int outputs, bool inputsDeleted);
  // The numbers k of the point files _PtCld<k>.raw and the merged files
  // _MrgPtCld<k>.raw in the work folder; false, with a message, when the
  // folder cannot be read.
  bool NumberedWorkFiles(std::set<int>& pointFiles, std::set<int>& mergedFiles) const;
  // Whether the work folder holds what a stopped run of this program leaves
  // beside the merge record `pass` (null: no record, so the frame range's
  // point files): no point or merged file the record does not account for,
  // no input of a `deleted` pass still there, and past the deletes every
  // merged file, to move or moved, there and whole. Merged files that no
  // finished pass owns (beside no record or a finished one, or those of a
  // written pass that are not all whole, which is then merged again:
  // *mergeAgain) go into `stale`, but only while the point files the next
  // step reads are all there and whole and are shown to hold every record of
  // them; a pass merged again needs those point files even with no merged
  // file left. Otherwise false, with one message naming what differs and
  // how to go on; nothing may then be changed.
  bool CheckWorkFolder(const MergePass* pass, std::vector<int>& stale, bool& mergeAgain);
  // For a `written` pass whose merged files are all whole, before its
  // inputs go: each group's merged file holds as many records as its inputs
  // (the groups formed from the record's counts as the merge forms them), or
  // where a stopped run deleted part of a group or an input is cut short,
  // every whole record of the inputs left. Otherwise `difference` says what
  // differs and `toMove` which files the record does not account for. False,
  // after the reader's message, when a file cannot be read.
  bool CheckPassGroups(const MergePass& pass, const std::set<int>& pointFiles,
                       std::string& difference, std::string& toMove) const;
  // The line for a record that does not match the folder: what differs,
  // that no file is changed, and how to go on (`toMove`: the files that the
  // record does not account for, empty when the folder has lost records;
  // the numbers of the point and merged files it needs that are missing).
  void TellRecordDiffers(const MergePass& pass, const std::string& difference,
                         const std::string& toMove, const std::vector<int>& pointsToPutBack = {},
                         const std::vector<int>& mergedToPutBack = {}) const;
  // How to go on beside a record that does not match the folder: move out
  // `toMove` if the record is right, else put back the point and merged
  // files given by number, or sample again.
  std::string HowOnBesideRecord(const std::string& toMove, const std::vector<int>& pointsToPutBack,
                                const std::vector<int>& mergedToPutBack) const;
  // After the reader refused to open point file `number`, which the next
  // step reads: the line that begins with `stopped` and says how to go on,
  // with `unchanged` after `stopped` unless the system refused the file.
  // `sampled`: the point files are those a sampling wrote, so that one
  // missing past all the others may lie outside its frame range, which is
  // then named ("Set the frame range " + filesWere + " sampled with").
  void TellLackingPointFile(const std::string& stopped, const std::string& unchanged, int number,
                            bool unreadable, bool sampled, const char* filesWere) const;
  // After the reader refused one of `paths` while nothing is changed yet,
  // those before it having opened: when the first that is not a regular
  // file is there, which no run reads, deletes or replaces, says to move it
  // out. False.
  bool TellRefusedInCheck(const std::vector<std::string>& paths) const;
  bool DeleteStaleMergedFiles(const std::vector<int>& stale);
  // Before a sampling writes its first point file: deletes the merge record
  // and the point and merged files that the new ones do not overwrite, and
  // flushes the work folder.
  bool StartNewPointFiles();
  // Flushes the work folder before a resume creates, deletes or moves
  // anything, so that the record it goes by is on the disk first.
  bool FlushBeforeResuming();
  // workDir without its final separator, as the folder's own name.
  std::string WorkFolder() const;
  // True when the work files prefix + 0 ... count - 1 + ".raw" all open as
  // whole point files; the reader's message names the first that does not,
  // and *unreadable tells whether the system refused to read it (the file
  // may be whole) rather than finding it missing or damaged. For the checks
  // that change nothing: one that is not a regular file is to be moved out.
  bool WorkFilesWhole(const char* prefix, int count, bool* unreadable = nullptr) const;
  // False, with a message naming the settings that work from here, when none
  // of the point files 0 ... fileCount - 1 is there.
  bool AnyPointFileLeft(int fileCount) const;
  bool DeleteSelectionInputs(int fileCount);
  // EndFrmIdx - StartFrmIdx + 1: the point files a sampling of the range writes.
  long long RangeFrameCount() const;
  std::string WorkFile(const char* prefix, int number, const char* extension) const;
};

}  // namespace Qel_Sorvanta
