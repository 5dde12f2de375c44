/*
 * Checks the reconstruction driver in two ways. In-process tests write a small synthetic scene
 * into a temporary folder, build a CVideoReconstruction from its config path, call Initialize and
 * then Run, and compare the captured stdout, the fields and the work folder. Program tests run the
 * built executable in the scene folder and check its exit code and printed text. Printed times
 * vary between runs, so they are masked before any comparison. Initialize must succeed before Run,
 * and a failed start-up is expected to leave no Rec work folder behind.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SceneGenerator.h"
#include "VideoReconstruction.h"
#include "support/ChildProcess.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

using Qel_Sorvanta::CVideoReconstruction;

namespace {

// Switches off the three stages, so Run prints only the driver's frame of messages and writes no
// work file.
const char* const kAllStagesOff = "IfRunPointSample 0\nIfRunMergePoint 0\nIfRunPossionRec 0\n";

// Scenes are 40 x 30 pixels, which the size limits in the rejection cases are measured against.
// The ASSERT_TRUE returns only from this void helper, so a caller goes on after a failed write.
void WriteTestScene(const TempDir& dir, const std::string& extraConfig, int frames = 3) {
  SceneGenerator::SceneOptions options;
  options.frames = frames;
  options.width = 40;
  options.height = 30;
  options.extraConfig = extraConfig;
  std::string error;
  ASSERT_TRUE(SceneGenerator::WriteScene(dir.Path(), options, &error)) << error;
}

// The step's boolean result together with everything it printed to stdout.
struct Captured {
  bool ok;
  std::string output;
};

template <class Step>
Captured Capture(Step step) {
  // Only output printed while the step runs is captured; GetCapturedStdout ends the capture.
  testing::internal::CaptureStdout();
  const bool ok = step();
  return {ok, testing::internal::GetCapturedStdout()};
}

// Lists the names in Rec in directory order. The tests only check whether the list is empty.
// directory_iterator throws if Rec is missing.
std::vector<std::string> WorkFiles(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.File("Rec")))
    names.push_back(entry.path().filename().string());
  return names;
}

// The driver's lines with every time value replaced by <t>.
std::string WithoutTimes(const std::string& output) {
  std::string result;
  std::string::size_type from = 0, unit;
  // Each "ms\n" ends a timed line. The scan restarts after it, so text between two such ends is
  // kept unchanged.
  while ((unit = output.find("ms\n", from)) != std::string::npos) {
    std::string::size_type number = unit;
    // Walks back over number characters but never before the current line's start. For example,
    // "is  1.2e+03ms\n" stops at the space.
    while (number > from && std::string("0123456789.e+-").find(output[number - 1]) != std::string::npos)
      --number;
    // Inserts <t> only if at least one number character was found, so an "ms\n" with no number
    // before it stays as it is.
    result += output.substr(from, number - from) + (number < unit ? "<t>" : "") + "ms\n";
    from = unit + 3;
  }
  // Any text after the last timed line is appended unchanged.
  return result + output.substr(from);
}

// The exact lines Run prints, in this order, when every stage is off. In-process tests compare
// whole output against it, and program tests look for it as a substring.
const char* const kDriverLines =
    "Reconstructing Point Cloud...\n"
    "Point Sampling using <t>ms\n"
    "Point Merging using <t>ms\n"
    "Point Cloud Sampling Finished!\n"
    "Reconstructing Point Cloud using <t>ms\n"
    "Reconstructing Mesh using <t>ms\n"
    "Total Reconstion Time is  <t>ms\n";

// A change that adds settings to the end of the scene's config.txt.
std::function<void(const TempDir&)> AddToConfig(const std::string& settings) {
  // The settings are captured by value, so the returned change can be used after the argument is
  // gone. The cases rely on these appended keys taking effect over the stage switches written with
  // the scene.
  return [settings](const TempDir& dir) {
    dir.Write("config.txt", ReadWholeFile(dir.File("config.txt")) + settings);
  };
}

}  // namespace

// A successful Initialize prints nothing, fills the fields from the config and the project, and
// makes Rec. A Run with every stage off leaves Rec empty.
TEST(VideoReconstruction, StartUpReadsTheSceneAndRunsWithEveryStageOff) {
  TempDir dir;
  WriteTestScene(dir, kAllStagesOff);
  CVideoReconstruction reconstruction(dir.File("config.txt").c_str());
  const Captured start = Capture([&] { return reconstruction.Initialize(); });
  ASSERT_TRUE(start.ok) << start.output;
  EXPECT_EQ(start.output, "");
  EXPECT_EQ(reconstruction.name, "Algorithm");
  EXPECT_EQ(reconstruction.imageSize, Eigen::Vector2i(40, 30));
  EXPECT_EQ(reconstruction.cameraFrames.size(), 3u);
  EXPECT_EQ(reconstruction.workDir, dir.Path() + "Rec/");
  EXPECT_EQ(reconstruction.depthTemplate, dir.Path() + "DATA/_depth0.raw");
  // The frame number replaces the template's 0, so frame 12 gives _depth12.raw.
  EXPECT_EQ(reconstruction.DepthMapPath(12), dir.Path() + "DATA/_depth12.raw");
  // Image names are padded to four digits, so frame 2 gives frame0002.png.
  EXPECT_EQ(reconstruction.FrameImagePath(2), dir.Path() + "images/frame0002.png");
  // Each camera frame takes its world-to-camera matrix and fx from the parser.
  EXPECT_EQ(reconstruction.cameraFrames[1].GetWorldToCamera(), reconstruction.parser.cameras[1]);
  EXPECT_EQ(reconstruction.cameraFrames[1].GetFx(), reconstruction.parser.fx);
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("Rec")));

  const Captured run = Capture([&] { return reconstruction.Run(); });
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(WithoutTimes(run.output), kDriverLines);
  EXPECT_TRUE(WorkFiles(dir).empty());
}

// The image number is the template's number plus start plus frame times step. Traced: 0+10+3*2 =
// 16 and 1+10+3*2 = 17. The padding follows the template's digit count but widens when needed, as
// in 998+10+1*2 = 1010.
TEST(VideoReconstruction, FrameImagesFollowTheProjectNumbering) {
  struct Case {
    const char* sequencePath;
    int frame;
    const char* image;
  };
  // A project numbered from 10 in steps of 2; the template's own number is
  // an offset.
  const Case cases[] = {{"/s/img0000.png", 0, "/s/img0010.png"},
                        {"/s/img0000.png", 3, "/s/img0016.png"},
                        {"/s/img0001.png", 3, "/s/img0017.png"},
                        {"/s/img998.png", 1, "/s/img1010.png"}};
  for (const Case& c : cases) {
    // The constructor does not read the config, so a name that does not exist serves while the
    // parser fields are set by hand.
    CVideoReconstruction reconstruction("unused-config.txt");
    reconstruction.parser.start = 10;
    reconstruction.parser.step = 2;
    reconstruction.sequencePath = c.sequencePath;
    EXPECT_EQ(reconstruction.FrameImagePath(c.frame), c.image) << c.sequencePath << " frame " << c.frame;
  }
}

// A second call returns the first object and ignores its path. After that object is deleted, the
// next call is expected to build a new one with the new path.
TEST(VideoReconstruction, GetInstanceKeepsTheFirstObject) {
  CVideoReconstruction* first = CVideoReconstruction::GetInstance("first.txt");
  EXPECT_EQ(CVideoReconstruction::GetInstance("second.txt"), first);
  EXPECT_EQ(first->configPath, "first.txt");
  delete first;
  CVideoReconstruction* fresh = CVideoReconstruction::GetInstance("third.txt");
  EXPECT_EQ(fresh->configPath, "third.txt");
  delete fresh;
}

TEST(VideoReconstruction, PausesReadOneNonBlankCharacterEach) {
  TempDir dir;
  WriteTestScene(dir, std::string(kAllStagesOff) + "IfPause 1\n");
  CVideoReconstruction reconstruction(dir.File("config.txt").c_str());
  ASSERT_TRUE(Capture([&] { return reconstruction.Initialize(); }).ok);
  // With IfPause 1, each pause skips blanks and takes one character. The space and newline are
  // skipped, then 'x' and 'y' answer the two pauses, leaving "\nz".
  std::istringstream keys(" \nxy\nz");
  reconstruction.pauseInput = &keys;
  const Captured run = Capture([&] { return reconstruction.Run(); });
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(WithoutTimes(run.output), kDriverLines);
  std::string rest;
  // The '\0' delimiter makes getline read everything left in the stream.
  std::getline(keys, rest, '\0');
  EXPECT_EQ(rest, "\nz");  // two pauses answered by one line of two letters

  // Pauses that meet end of input do not make Run fail.
  std::istringstream nothing("");
  reconstruction.pauseInput = &nothing;
  EXPECT_TRUE(Capture([&] { return reconstruction.Run(); }).ok);
}

// Each bad value must make Initialize fail with a message naming the key, its value and the config
// path. Limits use the 30-pixel side and the 3 frames: PtSampRds must be below 30, twice
// FrmRectErsRds below 30 (14 passes, 15 fails), and GaussKernSz odd and at most 81. NbrFrmStep may
// be at most 3, and EndFrmIdx must lie in 0 to 2.
TEST(VideoReconstruction, SettingsThatStopAStageAreRejectedAtStartUp) {
  struct Case {
    std::string config;
    std::string message;  // empty: start-up succeeds
  };
  const Case cases[] = {
      {"NbrFrmStep 0", "NbrFrmStep is 0"},
      {"NbrFrmNum -1", "NbrFrmNum is -1"},
      {"PtSampRds 0", "PtSampRds is 0"},
      {"FrmRectErsRds -2", "FrmRectErsRds is -2"},
      {"MaxFileNum 1", "MaxFileNum is 1"},
      {"GaussKernSz 4", "GaussKernSz is 4"},
      {"GaussKernSz -3", "GaussKernSz is -3"},
      {"StartFrmIdx -1", "StartFrmIdx is -1"},
      {"EndFrmIdx 3", "EndFrmIdx is 3, it must lie in 0 ... 2 (the project has 3 frames)"},
      {"StartFrmIdx 2 EndFrmIdx 1", "EndFrmIdx is 1, it must not be below StartFrmIdx 2"},
      // Disparity range and error limit.
      {"DspMin 0.05 DspMax 0.02", "DspMin is 0.05, it must be below DspMax 0.02"},
      {"DspMin 0.02 DspMax 0.02", "DspMin is 0.02, it must be below DspMax 0.02"},
      {"DspMin -1 DspMax 0", "DspMax is 0, it must be above 0"},
      {"DspMin -2 DspMax -1", "DspMax is -1"},
      {"MaxDspErr -0.5", "MaxDspErr is -0.5, it must be above 0"},
      {"MaxDspErr 0", "MaxDspErr is 0"},
      {"IfRunPointSample 0 DspMin 1", "DspMin is 1"},  // the selection reads the range too
      // Sizes against the 40 x 30 frames and the 3 frames of the project.
      {"IfAdptSmp 0 FrmRectErsRds 15",
       "FrmRectErsRds is 15, twice it must be below the smaller side of the 40 x 30 frames"},
      {"IfAdptSmp 0 FrmRectErsRds 14", ""},
      {"IfAdptSmp 0 PtSampRds 2147483647", "PtSampRds is 2147483647"},
      {"PtSampRds 30", "PtSampRds is 30, it must be below the smaller side of the 40 x 30 frames"},
      {"PtSampRds 29", ""},
      {"GaussKernSz 83", "GaussKernSz is 83, it must not exceed 81 for the 40 x 30 frames"},
      {"GaussKernSz 81", ""},
      {"GaussKernSz 1000001", "GaussKernSz is 1000001"},
      {"NbrFrmStep 4", "NbrFrmStep is 4, it must not exceed the project's 3 frames"},
      {"NbrFrmStep 2147483647", "NbrFrmStep is 2147483647"},
      {"NbrFrmStep 3", ""},
      // Clean-up settings, when the mesh phase and the clean-up run.
      {"IfRunPossionRec 1 MinPieceSz -1", "MinPieceSz is -1, it must be at least 0"},
      {"IfRunPossionRec 1 EdgeSzThres -2", "EdgeSzThres is -2, it must be at least 0"},
      {"IfRunPossionRec 1 IfRunCleanMesh 0 MinPieceSz -1 EdgeSzThres -2", ""},
      {"MinPieceSz -1 EdgeSzThres -2", ""},
      // Keys of stages that are switched off are not looked at.
      {"IfRunPointSample 0 NbrFrmStep 0 GaussKernSz 4 FrmRectErsRds -1", ""},
      {"IfRunPointSample 0 NbrFrmStep 99 GaussKernSz 1000001 FrmRectErsRds 99 MaxDspErr -1", ""},
      {"IfRunMergePoint 0 MaxFileNum 0", ""},
      {"IfRunPointSample 0 IfRunMergePoint 0 EndFrmIdx 99 PtSampRds 0", ""},
      {"IfRunPointSample 0 IfRunMergePoint 0 PtSampRds 99 DspMin 5 DspMax -1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    TempDir dir;
    // The mesh phase is switched off before the case's keys, so a case that sets IfRunPossionRec 1
    // turns it back on.
    WriteTestScene(dir, "IfRunPossionRec 0\n" + c.config + "\n");
    CVideoReconstruction reconstruction(dir.File("config.txt").c_str());
    const Captured start = Capture([&] { return reconstruction.Initialize(); });
    // Start-up succeeds exactly when the case expects no message.
    EXPECT_EQ(start.ok, c.message.empty()) << start.output;
    if (!c.message.empty()) {
      EXPECT_NE(start.output.find(c.message), std::string::npos) << start.output;
      EXPECT_NE(start.output.find(dir.File("config.txt")), std::string::npos);
    }
    // A refused setting leaves no work folder behind.
    EXPECT_EQ(std::filesystem::exists(dir.File("Rec")), start.ok);
  }
}

// Each case breaks one part of a freshly written scene. Initialize must then fail with the message
// on stdout, print nothing to stderr, and make no Rec.
TEST(VideoReconstruction, StartUpFailures) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> breakScene;
    std::string message;  // '@' stands for the scene's folder
  };
  const Case cases[] = {
      {"empty config", [](const TempDir& dir) { dir.Write("config.txt", ""); },
       "VrnFile is not set in @config.txt: it must name the camera-track project file\n"},
      {"config without VrnFile",
       [](const TempDir& dir) { dir.Write("config.txt", "DspMax 0.05\n"); },
       "VrnFile is not set in @config.txt: it must name the camera-track project file\n"},
      {"unnumbered image path",
       [](const TempDir& dir) {
         std::string project = ReadWholeFile(dir.File("project.vrn"));
         // Replaces the 13 characters of "frame0000.png" so the project's image path carries no
         // number.
         project.replace(project.find("frame0000.png"), 13, "frame.png");
         dir.Write("project.vrn", project);
       },
       "has no frame number"},
      {"missing first colour image",
       [](const TempDir& dir) { std::filesystem::remove(dir.File("images/frame0000.png")); },
       "Can't load the colour image of frame 0: @images/frame0000.png can't be opened: No such file "
       "or directory\n"},
      {"colour image that is no image",
       [](const TempDir& dir) { dir.Write("images/frame0000.png", "not an image"); },
       "Can't load the colour image of frame 0: @images/frame0000.png is not an image that can be "
       "decoded\n"},
      {"colour image the system refuses to read",
       [](const TempDir& dir) {
         std::filesystem::remove(dir.File("images/frame0000.png"));
         // A directory at the image path opens but cannot be read, which gives the "Is a
         // directory" error.
         std::filesystem::create_directory(dir.File("images/frame0000.png"));
       },
       "Can't load the colour image of frame 0: @images/frame0000.png can't be read: Is a "
       "directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteTestScene(dir, kAllStagesOff);
    c.breakScene(dir);
    CVideoReconstruction reconstruction(dir.File("config.txt").c_str());
    testing::internal::CaptureStderr();
    const Captured start = Capture([&] { return reconstruction.Initialize(); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(start.ok);
    std::string message = c.message;
    // dir.Path() ends with a slash, so "@images" becomes a full file path.
    if (message.find('@') != std::string::npos) message.replace(message.find('@'), 1, dir.Path());
    EXPECT_NE(start.output.find(message), std::string::npos) << start.output;
    EXPECT_FALSE(std::filesystem::exists(dir.File("Rec")));
  }
}

TEST(VideoReconstruction, AWorkFolderThatCannotBeMadeStopsStartUp) {
  TempDir dir;
  WriteTestScene(dir, kAllStagesOff);
  namespace fs = std::filesystem;
  const fs::perms write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  // With no write permission on the scene folder, making Rec is the step that fails.
  fs::permissions(dir.Path(), write, fs::perm_options::remove);
  // Runs in a child that drops root, since root ignores file modes and would create the folder
  // anyway.
  const ProgramResult child = RunUnprivilegedInChild([&] {
    CVideoReconstruction reconstruction(dir.File("config.txt").c_str());
    const Captured start = Capture([&] { return reconstruction.Initialize(); });
    std::cout << start.output;
    return start.ok ? 0 : 1;
  });
  // Restores owner write before any check, so a failing expectation does not leave the folder
  // unwritable.
  fs::permissions(dir.Path(), fs::perms::owner_write, fs::perm_options::add);
  if (child.exitCode == kRootNotDropped)
    GTEST_SKIP() << "root, which ignores file modes, could not be dropped";
  EXPECT_EQ(child.exitCode, 1) << child.output;
  EXPECT_EQ(child.output,
            "Can't create the work folder " + dir.File("Rec/") + ": Permission denied\n");
  EXPECT_FALSE(fs::exists(dir.File("Rec")));
}

// Runs the real executable in the scene folder and looks for the case's text inside the output
// after times are masked. A zero exit means success, and 1 means any failure shown here.
TEST(VideoReconstructionProgram, ExitCodeTellsSuccessFromFailure) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> change;
    int exitCode;
    // A part of what the program prints, times as <t>; '@' for the folder as
    // configured, '%' for it as the working folder (links resolved).
    std::string output;
  };
  const Case cases[] = {
      {"every stage off", [](const TempDir&) {}, 0, kDriverLines},
      {"broken config",
       [](const TempDir& dir) { dir.Write("config.txt", "DspMax 0.02 Bogus 1\n"); }, 1,
       "Can't recognize!\nThe key \"Bogus\" in config.txt is unknown\nCan't Initialize!\n"},
      {"missing config",
       [](const TempDir& dir) { std::filesystem::remove(dir.File("config.txt")); }, 1,
       "Can't open this file!\nCan't open config.txt (working folder %): No such file or "
       "directory\nCan't Initialize!\n"},
      {"config the system refuses to read",
       [](const TempDir& dir) {
         std::filesystem::remove(dir.File("config.txt"));
         std::filesystem::create_directory(dir.File("config.txt"));
       },
       1, "Can't read config.txt (working folder %): Is a directory\nCan't Initialize!\n"},
      {"config without VrnFile",
       [](const TempDir& dir) { dir.Write("config.txt", "DspMax 0.05\n"); }, 1,
       "VrnFile is not set in config.txt: it must name the camera-track project file\n"
       "Can't Initialize!\n"},
      {"broken project", [](const TempDir& dir) { dir.Write("project.vrn", "#not a project\n"); },
       1,
       "This is not camera track project file!\nError: the project file @/project.vrn must start "
       "with the line \"#camera track project file\"\nCan't Initialize!\n"},
      {"project the system refuses to read",
       [](const TempDir& dir) {
         std::filesystem::remove(dir.File("project.vrn"));
         std::filesystem::create_directory(dir.File("project.vrn"));
       },
       1,
       "Error during reading!\nError:Can't read the VRN project file: @/project.vrn: Is a "
       "directory\nCan't Initialize!\n"},
      {"grid step beyond the frame",
       AddToConfig("IfRunPointSample 1 IfAdptSmp 0 PtSampRds 2147483647\n"), 1,
       "PtSampRds is 2147483647"},
      {"camera matrix entry not a number",
       [](const TempDir& dir) {
         std::string project = ReadWholeFile(dir.File("project.vrn"));
         // The first matrix entry, after the focal-length line.
         const std::string::size_type focal = project.find('\n', project.find("<FRAME1>")) + 1;
         // Inserts "nan " at the start of the following line, so the matrix's first entry is no
         // number.
         project.replace(project.find('\n', focal) + 1, 0, "nan ");
         dir.Write("project.vrn", project);
       },
       1, "\"FRAME1\" block of the project file "},
      {"mesh phase on", AddToConfig("IfRunPossionRec 1\n"), 1,
       "Reconstructing Mesh...\nPoisson Surface Reconstruction\nCan't open "},
      // Frame 0 alone: no neighbour can confirm a sample.
      {"one frame selects no point",
       AddToConfig("IfRunPointSample 1 IfRunMergePoint 1 IfRunPossionRec 1 EndFrmIdx 0\n"), 1,
       " are empty; the frames used were 0 ... 0, set by StartFrmIdx and EndFrmIdx in "
       "config.txt: a single frame, whose points no other frame can confirm; set EndFrmIdx (or "
       "StartFrmIdx) so that the range holds several frames\nPoint Merging using <t>ms\n"
       "Point Cloud Sampling Finished!\nReconstructing Point Cloud using <t>ms\n"
       "The mesh phase is not started, since no point was selected\n"},
      // Every other key at its default: frame 0 alone, and the disparity
      // range set to miss the scene's.
      {"only VrnFile and a disparity range that misses",
       [](const TempDir& dir) {
         const std::string config = ReadWholeFile(dir.File("config.txt"));
         // Keeps only the config's first line and adds a disparity range of 5 to 6 that the
         // scene's maps miss; every other key falls back to its default.
         dir.Write("config.txt", config.substr(0, config.find('\n') + 1) + "DspMin 5 DspMax 6\n");
       },
       1,
       " are empty; no disparity that the sampling looked at in frames 0 ... 0 lies in DspMin "
       "... DspMax (5 ... 6), so it found no point: set DspMin and DspMax in config.txt to the "
       "range of the disparity maps; and the frames used were 0 ... 0, set by StartFrmIdx and "
       "EndFrmIdx in config.txt: a single frame, whose points no other frame can confirm; set "
       "EndFrmIdx (or StartFrmIdx) so that the range holds several frames\n"
       "Point Merging using <t>ms\n"},
      {"a file where the work folder goes",
       [](const TempDir& dir) { dir.Write("Rec", "not a folder"); }, 1,
       "Can't create the work folder @/Rec/: it is there but is not a folder\nCan't Initialize!\n"},
      {"a work folder link that loops",
       [](const TempDir& dir) { std::filesystem::create_symlink("Rec", dir.File("Rec")); }, 1,
       "Can't create the work folder @/Rec/: it is there but cannot be looked at: Too many levels "
       "of symbolic links\nCan't Initialize!\n"},
      {"one frame selects no point, mesh phase off",
       AddToConfig("IfRunPointSample 1 IfRunMergePoint 1 EndFrmIdx 0\n"), 0,
       " are empty; the frames used were 0 ... 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteTestScene(dir, kAllStagesOff);
    c.change(dir);
    const ProgramResult result = RunProgram(VIDEO_RECONSTRUCTION_EXE, dir.Path());
    EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
    std::string output = c.output;
    // Drops the trailing slash of dir.Path() to get the folder as it was configured.
    const std::string configured = dir.Path().substr(0, dir.Path().size() - 1);
    if (output.find('@') != std::string::npos) output.replace(output.find('@'), 1, configured);
    // canonical resolves links, so the working folder the program reports can differ from the
    // configured path.
    if (output.find('%') != std::string::npos)
      output.replace(output.find('%'), 1, std::filesystem::canonical(configured).string());
    EXPECT_NE(WithoutTimes(result.output).find(output), std::string::npos) << result.output;
  }
}

TEST(VideoReconstructionProgram, ALogFileHoldsEveryLineAsSoonAsItIsPrinted) {
  // The console sent to a file, as a long run's log is kept. The selection
  // waits on a disparity map that is a pipe nobody writes: while it waits,
  // and after it is killed there, the log holds every line printed before.
  TempDir dir, scratch;
  // Only merging runs, over frame 0 alone, so the first depth map it opens is the one replaced by
  // a pipe.
  WriteTestScene(dir, "IfRunPointSample 0\nIfRunMergePoint 1\nIfRunPossionRec 0\nEndFrmIdx 0\n");
  std::filesystem::create_directory(dir.File("Rec"));
  dir.Write("Rec/_PtCld0.raw", std::string(4, '\0'));  // a point file of no record
  std::filesystem::remove(dir.File("DATA/_depth0.raw"));
  // A FIFO with no writer makes the open of the depth map block.
  ASSERT_EQ(::mkfifo(dir.File("DATA/_depth0.raw").c_str(), 0600), 0);
  const std::string log = scratch.File("run.log");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child sends stdout and stderr to the log and runs in the scene folder. It exits with 126
    // if that setup fails and 127 if exec fails.
    const int file = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (file < 0 || ::chdir(dir.Path().c_str()) != 0 || ::dup2(file, 1) < 0 || ::dup2(file, 2) < 0)
      _exit(126);
    ::execl(VIDEO_RECONSTRUCTION_EXE, VIDEO_RECONSTRUCTION_EXE, static_cast<char*>(nullptr));
    _exit(127);
  }
  const std::string expected = "Reconstructing Point Cloud...\nPoint Sampling using <t>ms\n";
  std::string seen;
  // Polls every 50 ms for up to 600 tries (about 30 s) until the log, with times masked, holds
  // exactly the two lines printed before the wait.
  for (int tries = 0; tries < 600 && WithoutTimes(seen) != expected; ++tries) {
    ::usleep(50 * 1000);
    seen = ReadWholeFile(log);
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // WIFSIGNALED holds only if the child was still blocked when it was killed; a child that had
  // already exited did not wait on the pipe.
  EXPECT_TRUE(WIFSIGNALED(status)) << "the run did not wait for the map: " << ReadWholeFile(log);
  EXPECT_EQ(WithoutTimes(ReadWholeFile(log)), expected);
}

TEST(VideoReconstruction, WorkFilesThatAreNotRegularFilesAreNeitherWrittenThroughNorWaitedOn) {
  TempDir dir, outside;
  // Five frames with plain sampling and no merging, so the first run leaves point files such as
  // _PtCld3.raw in Rec.
  WriteTestScene(dir, "IfAdptSmp 0\nIfRunMergePoint 0\nIfRunPossionRec 0\n", 5);
  {
    CVideoReconstruction sampling(dir.File("config.txt").c_str());
    const Captured run = Capture([&] { return sampling.Initialize() && sampling.Run(); });
    ASSERT_TRUE(run.ok) << run.output;
  }
  const std::string pointFile = dir.File("Rec/_PtCld3.raw");
  ASSERT_TRUE(std::filesystem::is_regular_file(pointFile));
  // Later runs skip sampling and merge the points already on disk.
  AddToConfig("IfRunPointSample 0\nIfRunMergePoint 1\n")(dir);

  // A FIFO in place of a point file: the selection names it at once. Its
  // open would wait for ever, so the run is limited.
  std::filesystem::rename(pointFile, dir.File("kept.raw"));
  // Opening a FIFO with no writer would block, so the run must reject it by file type before it
  // opens it.
  ASSERT_EQ(::mkfifo(pointFile.c_str(), 0600), 0);
  // alarm(30) ends the child if it blocks anyway, instead of hanging the test.
  const ProgramResult child = RunInChild([&] {
    ::alarm(30);
    CVideoReconstruction reconstruction(dir.File("config.txt").c_str());
    return reconstruction.Initialize() && reconstruction.Run() ? 0 : 1;
  });
  EXPECT_EQ(child.exitCode, 1) << child.output;
  EXPECT_NE(child.output.find("Can't read the point file " + pointFile + ": not a regular file\n"),
            std::string::npos)
      << child.output;
  // The rejected FIFO is left in place, not replaced or removed.
  EXPECT_TRUE(std::filesystem::is_fifo(pointFile));

  // A link at the points' temporary name: the run writes its own file.
  std::filesystem::remove(pointFile);
  std::filesystem::rename(dir.File("kept.raw"), pointFile);
  const std::string kept = outside.Write("kept.npts", "outside");
  // A link at the temporary points name leads outside the scene. The run must not write through
  // it, and the file it points to must keep its text.
  std::filesystem::create_symlink(kept, dir.File("Rec/PSR.tmp.npts"));
  CVideoReconstruction reconstruction(dir.File("config.txt").c_str());
  const Captured run = Capture([&] { return reconstruction.Initialize() && reconstruction.Run(); });
  ASSERT_TRUE(run.ok) << run.output;
  EXPECT_EQ(ReadWholeFile(kept), "outside");
  // symlink_status does not follow links, so this checks that PSR.npts itself is a regular file.
  EXPECT_TRUE(
      std::filesystem::is_regular_file(std::filesystem::symlink_status(dir.File("Rec/PSR.npts"))));
  EXPECT_FALSE(ReadWholeFile(dir.File("Rec/PSR.npts")).empty());
  // The temporary name must be gone after the run, link included.
  EXPECT_FALSE(
      std::filesystem::exists(std::filesystem::symlink_status(dir.File("Rec/PSR.tmp.npts"))));
}
