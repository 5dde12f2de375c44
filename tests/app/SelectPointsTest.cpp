#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sstream>

#include "PointFile.h"
#include "RawMap.h"
#include "VideoReconstruction.h"
#include "platform/FileSystem.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

using namespace Qel_Sorvanta;

namespace {

const int kSize = 40;

// Two frames of 40 x 40 with unit focal length and the principal point at
// (20, 20). Frame 0 looks along +z from the origin at a wall of disparity
// 0.5; frame 1 stands 0.5 closer, so it sees the wall 4/3 larger.
struct TwoFrames {
  TempDir dir;
  CVideoReconstruction reconstruction;

  explicit TwoFrames(const std::string& extraConfig)
      : reconstruction(dir.File("config.txt").c_str()) {
    std::ostringstream project;
    project << "#camera track project file\n<Image Sequence>\nSequence:./f0000.png\nstart:0\n"
            << "step:1\nend:1\n</Image Sequence>\n<intrinsic parameter>\n1 1 20 20 0\n"
            << "</intrinsic parameter>\n<Camera Track>\n"
            << "<FRAME0>\n1\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n</FRAME0>\n"
            << "<FRAME1>\n1\n1 0 0 0\n0 1 0 0\n0 0 1 -0.5\n0 0 0 1\n</FRAME1>\n</Camera Track>\n";
    dir.Write("project.vrn", project.str());
    cv::imwrite(dir.File("f0000.png"), cv::Mat(kSize, kSize, CV_8UC3, cv::Scalar(9, 9, 9)));
    std::filesystem::create_directories(dir.File("DATA"));
    WriteConstant(dir.File("DATA/_depth0.raw"), 0.5f);
    WriteConstant(dir.File("DATA/_depth1.raw"), 1 / 1.5f);
    dir.Write("config.txt", "VrnFile " + dir.File("project.vrn") +
                                "\nDspMin 0.01 DspMax 1 IfRunPointSample 0 IfRunPossionRec 0\n"
                                "StartFrmIdx 0 EndFrmIdx 1 PtSampRds 2 IfAdptSmp 0\n" +
                                extraConfig);
    testing::internal::CaptureStdout();
    const bool started = reconstruction.Initialize();
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(started) << output;
  }

  static void WriteConstant(const std::string& path, float value) {
    VurImage<float> map(kSize, kSize, 1);
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) map.At(x, y) = value;
    EXPECT_TRUE(WriteRaw(map, path));
  }

  // A record of frame f at pixel (x, y) and the given depth in that frame;
  // its normal faces the cameras unless `facingAway`.
  SamplePoint At(float key, int f, int x, int y, float depth = 2, int level = 0,
                 bool facingAway = false) const {
    const Eigen::Vector3f P = BackProject(reconstruction.cameraFrames[f],
                                          Eigen::Vector2f(x, y), depth);
    return {key, P.x(), P.y(), P.z(), 0, 0, facingAway ? 1.0f : -1.0f, f, x, y, level};
  }

  struct Selected {
    bool ok;
    std::string output;
    std::vector<float> keys;  // of the points written, by the x of PtNorm.obj
  };

  Selected Select(const std::vector<std::vector<SamplePoint>>& files) {
    for (size_t j = 0; j < files.size(); ++j)
      EXPECT_TRUE(WritePointFile(reconstruction.workDir + "_PtCld" + std::to_string(j) + ".raw", files[j]));
    testing::internal::CaptureStdout();
    Selected selected;
    selected.ok = reconstruction.SelectPoints(static_cast<int>(files.size()));
    selected.output = testing::internal::GetCapturedStdout();
    // Match written lines back to records by their position.
    std::ifstream psr(reconstruction.workDir + "PSR.npts");
    double x, y, z, nx, ny, nz;
    while (psr >> x >> y >> z >> nx >> ny >> nz)
      for (const auto& file : files)
        for (const SamplePoint& r : file)
          if (std::abs(r.x - x) < 1e-5 && std::abs(r.y - y) < 1e-5 && std::abs(r.z - z) < 1e-5)
            selected.keys.push_back(r.key);
    return selected;
  }
};

}  // namespace

TEST(SelectPoints, DiskFootprintsThinThePoints) {
  TwoFrames frames("");
  const TwoFrames::Selected selected = frames.Select({
      {frames.At(0.1f, 0, 20, 20), frames.At(0.3f, 0, 21, 21), frames.At(0.5f, 0, 30, 30, 2, 0, true),
       frames.At(0.7f, 0, 10, 10, 4)},
      {frames.At(0.2f, 0, 22, 20), frames.At(0.4f, 1, 21, 21), frames.At(0.6f, 0, 31, 30),
       frames.At(0.8f, 0, 10, 10), frames.At(0.9f, 0, 10, 30, 1), frames.At(1.0f, 0, 11, 30)},
  });
  ASSERT_TRUE(selected.ok) << selected.output;
  // 0.2: distance exactly 2 from 0.1's projection is outside the disk.
  // 0.3: inside 0.1's disk in frame 0; 0.4: inside it in frame 1.
  // 0.5 faces away from both cameras: written, covers nothing, so 0.6 stays.
  // 0.7 lies behind the wall in both frames: covers nothing, so 0.8 stays.
  // 0.9 lies in front of the wall: it covers its disk, so 1.0 goes.
  EXPECT_EQ(selected.keys, (std::vector<float>{0.1f, 0.2f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f}));
  EXPECT_EQ(selected.output, "");
}

TEST(SelectPoints, AHiddenPointCoversItsFootprintOnlyWithinTheTolerance) {
  // Tolerance (1 - 0.5) * 0.5 = 0.25 in disparity. The point of frame 0
  // lies at depth 1 in frame 1 (disparity 1), behind the nearer surface that
  // frame 1's map holds; the later point of frame 1 sits one pixel from the
  // first one's projection there.
  struct Case {
    float frame1Disparity;
    std::vector<float> kept;
  };
  const Case cases[] = {
      {1.24f, {0.1f}},        // hidden by 0.24: covers, the later point goes
      {1.25f, {0.1f}},        // hidden by exactly 0.25: still covers
      {1.26f, {0.1f, 0.2f}},  // hidden by 0.26: covers nothing in frame 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame1Disparity);
    TwoFrames frames("DspMin 0.5 DspMax 1 DspThres 0.5\n");
    TwoFrames::WriteConstant(frames.dir.File("DATA/_depth1.raw"), c.frame1Disparity);
    const TwoFrames::Selected selected =
        frames.Select({{frames.At(0.1f, 0, 20, 20, 1.5f), frames.At(0.2f, 1, 21, 20)}});
    ASSERT_TRUE(selected.ok) << selected.output;
    EXPECT_EQ(selected.keys, c.kept);
  }
}

TEST(SelectPoints, ProjectedRectangleFootprints) {
  struct Case {
    const char* name;
    std::vector<SamplePoint> (*points)(const TwoFrames&);
    std::vector<float> kept;
  };
  const Case cases[] = {
      // Level 0, PtSampRds 5: an 11 x 11 square in frame 0 is 14 x 14 in
      // frame 1 around (20, 20): marked whole.
      {"14 pixels in frame 1",
       [](const TwoFrames& f) {
         return std::vector<SamplePoint>{f.At(0.1f, 0, 20, 20), f.At(0.2f, 1, 13, 13), f.At(0.3f, 1, 26, 26),
                                         f.At(0.4f, 1, 27, 20), f.At(0.5f, 0, 25, 25), f.At(0.6f, 0, 26, 20)};
       },
       {0.1f, 0.4f, 0.6f}},
      // Shifted by one pixel the square is 15 x 15 in frame 1: nothing there.
      {"15 pixels in frame 1",
       [](const TwoFrames& f) {
         return std::vector<SamplePoint>{f.At(0.1f, 0, 21, 21), f.At(0.2f, 1, 21, 21), f.At(0.3f, 0, 21, 22)};
       },
       {0.1f, 0.2f}},
      // A corner that lands outside frame 1 leaves frame 1 unmarked.
      {"corner outside frame 1",
       [](const TwoFrames& f) {
         return std::vector<SamplePoint>{f.At(0.1f, 0, 6, 20), f.At(0.2f, 1, 2, 20), f.At(0.3f, 0, 7, 20)};
       },
       {0.1f, 0.2f}},
      // Level 1 doubles the square: 21 x 21 in frame 0 is 15 or more: unmarked.
      {"level 1",
       [](const TwoFrames& f) {
         return std::vector<SamplePoint>{f.At(0.1f, 0, 20, 20, 2, 1), f.At(0.2f, 0, 21, 20)};
       },
       {0.1f, 0.2f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoFrames frames("IfAdptSmp 1 PtSampRds 5\n");
    const TwoFrames::Selected selected = frames.Select({c.points(frames)});
    ASSERT_TRUE(selected.ok) << selected.output;
    EXPECT_EQ(selected.keys, c.kept);
  }
}

TEST(SelectPoints, RectangleFootprintTakesTheShorterDiagonal) {
  TwoFrames frames("IfAdptSmp 1 PtSampRds 5\n");
  // Frame 1 shares frame 0's pose but its pixels are sheared (skew 1): the
  // square (15, 15) ... (25, 25) around (20, 20) becomes the parallelogram
  // (10, 15), (20, 15), (20, 25), (30, 25). Its diagonals from (20, 15) to
  // (20, 25) and from (10, 15) to (30, 25): the shorter one spans the box
  // x = 20, y = 15 ... 25; the longer one would be 21 pixels wide and mark
  // nothing.
  frames.reconstruction.cameraFrames[1] = frames.reconstruction.cameraFrames[0];
  frames.reconstruction.cameraFrames[1].SetIntrinsics(1, 1, 20, 20, 1);
  TwoFrames::WriteConstant(frames.dir.File("DATA/_depth1.raw"), 0.5f);
  const TwoFrames::Selected selected = frames.Select(
      {{frames.At(0.1f, 0, 20, 20), frames.At(0.2f, 1, 20, 16), frames.At(0.3f, 1, 20, 25),
        frames.At(0.4f, 1, 21, 20)}});
  ASSERT_TRUE(selected.ok) << selected.output;
  EXPECT_EQ(selected.keys, (std::vector<float>{0.1f, 0.4f}));
}

TEST(SelectPoints, AProjectionOnTheBorderIsOutside) {
  // Frame 0's pixel (5, 20) at depth 2 lies at x = -30, which frame 1 (depth
  // 1.5, 4/3 larger) sees exactly at column 0: outside, so frame 1's pixel
  // (1, 20) stays free.
  TwoFrames frames("");
  const TwoFrames::Selected selected = frames.Select({{frames.At(0.1f, 0, 5, 20), frames.At(0.2f, 1, 1, 20)}});
  ASSERT_TRUE(selected.ok) << selected.output;
  EXPECT_EQ(selected.keys, (std::vector<float>{0.1f, 0.2f}));
}

TEST(SelectPoints, OutputFormats) {
  TwoFrames frames("");
  SamplePoint point = frames.At(0.1f, 0, 24, 16);
  point.nx = 0.6f, point.ny = 0, point.nz = -0.8f;
  ASSERT_TRUE(frames.Select({{point}}).ok);
  EXPECT_EQ(ReadWholeFile(frames.reconstruction.workDir + "PSR.npts"),
            "8.000000 -8.000000 2.000000 0.600000 0.000000 -0.800000\n");
  EXPECT_EQ(ReadWholeFile(frames.reconstruction.workDir + "PtNorm.obj"),
            "vn 0.600000 0.000000 -0.800000\nv 8.000000 -8.000000 2.000000\n");
}

TEST(SelectPoints, NoPointFilesGiveEmptyOutputs) {
  TwoFrames frames("");
  const TwoFrames::Selected selected = frames.Select({});
  ASSERT_TRUE(selected.ok);
  EXPECT_EQ(selected.output, "No point was selected: " + frames.reconstruction.workDir +
                                 "PSR.npts and " + frames.reconstruction.workDir +
                                 "PtNorm.obj are empty; the point files hold no point: the "
                                 "sampling that wrote them found none in frames 0 ... 1; if no "
                                 "disparity of the maps lies in DspMin ... DspMax (0.01 ... 1) of " +
                                 frames.reconstruction.configPath +
                                 ", set the two to the maps' range and IfRunPointSample 1 to "
                                 "sample again\n");
  EXPECT_EQ(ReadWholeFile(frames.reconstruction.workDir + "PSR.npts"), "");
  EXPECT_TRUE(std::filesystem::exists(frames.reconstruction.workDir + "PtNorm.obj"));
}

TEST(SelectPoints, AnEmptySelectionNamesEveryCauseAndHowToGoOn) {
  // A single frame finds no point whatever else holds; the lines name it
  // beside the other cause, or alone.
  const std::string oneFrame =
      ", set by StartFrmIdx and EndFrmIdx in @config.txt: a single frame, whose points no other "
      "frame can confirm; set EndFrmIdx (or StartFrmIdx) so that the range holds several frames";
  struct Case {
    const char* name;
    int endFrame;
    long long samplesInDisparityRange;  // -1: this run did not sample
    bool recordOfAPixelOutside;         // one record, skipped; otherwise no point file
    std::string cause;
  };
  const Case cases[] = {
      {"one frame, no disparity in range", 0, 0, false,
       "no disparity that the sampling looked at in frames 0 ... 0 lies in DspMin ... DspMax "
       "(0.01 ... 1), so it found no point: set DspMin and DspMax in @config.txt to the range of "
       "the disparity maps; and the frames used were 0 ... 0" +
           oneFrame + "\n"},
      {"one frame, empty point files of an earlier run", 0, -1, false,
       "the point files hold no point: the sampling that wrote them found none in frames 0 ... 0" +
           oneFrame +
           ", and IfRunPointSample 1 to sample again; if no disparity of the maps lies in DspMin "
           "... DspMax (0.01 ... 1), set the two to the maps' range as well\n"},
      {"one frame, samples in range", 0, 3, false,
       "the frames used were 0 ... 0" + oneFrame + "\n"},
      {"one frame, records of an earlier run skipped", 0, -1, true,
       "the frames used were 0 ... 0" + oneFrame + ", and IfRunPointSample 1 to sample again\n"},
      {"two frames, samples in range", 1, 3, false,
       "the frames used were 0 ... 1, set by StartFrmIdx and EndFrmIdx in @config.txt\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoFrames frames("EndFrmIdx " + std::to_string(c.endFrame) + "\n");
    frames.reconstruction.samplesInDisparityRange = c.samplesInDisparityRange;
    SamplePoint outside = frames.At(0.1f, 0, 5, 5);
    outside.pixelX = kSize;
    const TwoFrames::Selected selected =
        frames.Select(c.recordOfAPixelOutside ? std::vector<std::vector<SamplePoint>>{{outside}}
                                              : std::vector<std::vector<SamplePoint>>{});
    ASSERT_TRUE(selected.ok) << selected.output;
    std::string cause = c.cause;
    for (std::string::size_type at; (at = cause.find('@')) != std::string::npos;)
      cause.replace(at, 1, frames.dir.Path());
    const std::string work = frames.reconstruction.workDir;
    EXPECT_NE(selected.output.find("No point was selected: " + work + "PSR.npts and " + work +
                                   "PtNorm.obj are empty; " + cause),
              std::string::npos)
        << selected.output;
  }
}

TEST(SelectPoints, RecordsOutsideTheFrameOrPixelRangeAreSkippedAndCounted) {
  // A negative level would turn the projected rectangle inside out.
  for (const char* mode : {"IfAdptSmp 0\n", "IfAdptSmp 1\n"}) {
    SCOPED_TRACE(mode);
    TwoFrames frames(mode);
    SamplePoint left = frames.At(0.3f, 0, 5, 5), below = frames.At(0.4f, 1, 5, 5),
                notFinite = frames.At(0.5f, 0, 5, 5),
                negativeLevel = frames.At(0.6f, 0, 37, 37, 2, -5);
    left.pixelX = -1;
    below.pixelY = kSize;
    notFinite.nz = std::nanf("");
    const TwoFrames::Selected selected =
        frames.Select({{frames.At(0.1f, 0, 30, 30), left, below, notFinite, negativeLevel}});
    ASSERT_TRUE(selected.ok);
    EXPECT_EQ(selected.keys, (std::vector<float>{0.1f}));
    EXPECT_NE(selected.output.find("4 records of the point files name a pixel outside " +
                                   std::to_string(kSize) + " x " + std::to_string(kSize)),
              std::string::npos)
        << selected.output;
  }
  // A record of a frame outside the range: the files were sampled for
  // another range, and selecting from them would lose that frame's points.
  TwoFrames frames("");
  SamplePoint otherFrame = frames.At(0.2f, 0, 5, 5);
  otherFrame.frame = 2;
  const std::string psr = frames.reconstruction.workDir + "PSR.npts";
  TempDir::WriteBytes(psr, "earlier\n");
  const TwoFrames::Selected selected = frames.Select({{frames.At(0.1f, 0, 30, 30), otherFrame}});
  EXPECT_FALSE(selected.ok);
  EXPECT_EQ(selected.output,
            "1 records of the point files name a frame outside 0 ... 1: the point files were "
            "sampled for another frame range, so " + psr +
                " is not written and the point files are kept. Set the frame range they were "
                "sampled with in " + frames.reconstruction.configPath +
                ", or IfRunPointSample 1 to sample again\n");
  EXPECT_EQ(ReadWholeFile(psr), "earlier\n");
}

TEST(SelectPoints, FailuresNameTheFile) {
  {
    TwoFrames frames("");
    std::filesystem::resize_file(frames.dir.File("DATA/_depth1.raw"), 4 * kSize * kSize - 4);
    const TwoFrames::Selected selected = frames.Select({{frames.At(0.1f, 0, 30, 30)}});
    EXPECT_FALSE(selected.ok);
    EXPECT_NE(selected.output.find("DATA/_depth1.raw holds fewer than 40 x 40 floats"),
              std::string::npos);
  }
  {
    TwoFrames frames("");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(frames.reconstruction.SelectPoints(1));  // _PtCld0.raw does not exist
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Can't open the point file"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(frames.reconstruction.workDir + "PSR.npts"));
  }
}

TEST(SelectPoints, OutputsAreReplacedWholeOrNotAtAll) {
  // 81 points 4 pixels apart: PSR.npts and PtNorm.obj of about 4 KB each.
  std::vector<SamplePoint> grid;
  for (int y = 2; y < kSize - 2; y += 4)
    for (int x = 2; x < kSize - 2; x += 4) grid.push_back({0.1f, 0, 0, 0, 0, 0, -1, 0, x, y, 0});
  struct Case {
    const char* what;
    long long fileSizeLimit;
    const char* failedReplace;  // the target whose rename fails, or null
    const char* message;
  };
  const Case cases[] = {
      {"the disk fills while writing", 2000, nullptr, "Can't write @PSR.npts: File too large\n"},
      {"PSR.npts cannot be replaced", 0, "PSR.npts",
       "Can't write @PSR.npts: the new file could not replace it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TwoFrames frames("");
    const std::string work = frames.reconstruction.workDir;
    for (SamplePoint& point : grid) point = frames.At(0.1f, 0, point.pixelX, point.pixelY);
    ASSERT_TRUE(WritePointFile(work + "_PtCld0.raw", grid));
    frames.dir.Write("Rec/PSR.npts", "old points\n");
    const ProgramResult child = RunInChild(
        [&] {
          if (c.failedReplace)
            Platform::SetFileOperationHook([&](const char* op, const std::string& path) {
              return !(std::string(op) == "replace" && path == work + c.failedReplace);
            });
          return frames.reconstruction.SelectPoints(1) ? 0 : 1;
        },
        c.fileSizeLimit);
    EXPECT_EQ(child.exitCode, 1) << child.output;
    std::string message = c.message;
    message.replace(message.find('@'), 1, work);
    EXPECT_NE(child.output.find(message), std::string::npos) << child.output;
    EXPECT_EQ(ReadWholeFile(work + "PSR.npts"), "old points\n");
    EXPECT_FALSE(std::filesystem::exists(work + "PSR.tmp.npts"));
    EXPECT_FALSE(std::filesystem::exists(work + "PtNorm.tmp.obj"));
  }
}
