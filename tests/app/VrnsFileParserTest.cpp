/*
 * Tests CVrnsFileParser by writing project text into a temporary folder, reading it back, and
 * checking the parsed fields, camera matrices and feature tracks, along with what Read and Resave
 * print on standard error. Project builds the text from blocks that can each be replaced.
 * ReadProject writes that text as project.vrn and captures standard error around Read, so every
 * test can check both the result and the messages. Later tests reread what Resave and ResaveAll
 * write, and cover CMatchLinker views and Clear. One test needs strace fault injection and skips
 * itself when strace cannot trace.
 */
#include "VrnsFileParser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/RunProgram.h"
#include "support/TempDir.h"
#include "support/UnreadableFile.h"

using Qel_Sorvanta::CMatchLinker;
using Qel_Sorvanta::CVrnsFileParser;

namespace {

// Gives each frame, row and column its own non-integer value, so an entry read from the wrong
// frame or position fails the comparison. For example, frame 0, row 0, column 0 gives
// 0.1234567890123 * 1 - 3.0 = -2.8765432109877, while frame 1 at the same place gives
// -2.7530864219754.
double MatrixValue(int frame, int row, int column) {
  return (frame + 1) * 0.1234567890123 * (row * 4 + column + 1) - 3.0;
}

// Builds one FRAME block: the opening marker, a line holding 800.5, four tab-separated rows of
// MatrixValue entries, and the closing marker. The frame argument picks the values and number
// picks the marker.
std::string FrameBlock(int frame, int number) {
  std::ostringstream text;
  // With 17 significant digits, each printed double reads back to the same value, which the
  // EXPECT_DOUBLE_EQ checks on cameras depend on.
  text.precision(17);
  text << "<FRAME" << number << ">\n" << 800.5 << "\n";
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) text << MatrixValue(frame, row, column) << "\t";
    text << "\n";
  }
  text << "</FRAME" << number << ">\n";
  return text.str();
}

// A project file whose blocks can be replaced one by one.
struct Project {
  // Read accepts this line because it starts with "#camera track project file"; the
  // wrong-first-line case shows that any other start is rejected.
  std::string header = "#camera track project file v2\n";
  // start 0, step 1 and end 2 number three frames, which matches the default value of frames.
  std::string sequence =
      "<Image Sequence>\nSequence:./img0000.png\nstart:0\nstep:1\nend:2\n</Image Sequence>\n";
  std::string motion = "<Motion Type>\nFREE_MOVE FOCAL_CONSTANT\n</Motion Type>\n";
  // The five values are fx, fy, cx, cy and skew, in the order ReadsAWholeProject checks them.
  std::string intrinsics = "<intrinsic parameter>\n800 790 320 240 0.5\n</intrinsic parameter>\n";
  // Left empty by default, so the project has no Feature Tracks block.
  std::string tracks;
  // The number of FRAME blocks generated when camera is empty. It must match the count the
  // sequence block gives, or Read reports the first missing FRAME block.
  int frames = 3;
  std::string camera;  // when empty: FRAME0 ... FRAME<frames-1>

  // Joins the blocks in a fixed order, and a block set to an empty string is simply left out.
  // Setting camera to "\n" is therefore the way to drop the camera track, because an empty camera
  // is replaced by generated frames.
  std::string Text() const {
    std::string cameraBlock = camera;
    if (cameraBlock.empty()) {
      cameraBlock = "<Camera Track>\n";
      for (int i = 0; i < frames; ++i) cameraBlock += FrameBlock(i, i);
      cameraBlock += "</Camera Track>\n";
    }
    return header + sequence + motion + intrinsics + tracks + cameraBlock;
  }
};

struct ReadResult {
  bool ok;
  std::string errors;
};

// CaptureStderr must come before Read and GetCapturedStderr after it, so that everything Read
// prints ends up in errors.
ReadResult ReadProject(CVrnsFileParser& parser, const TempDir& dir, const std::string& text) {
  const std::string path = dir.Write("project.vrn", text);
  testing::internal::CaptureStderr();
  const bool ok = parser.Read(path);
  return {ok, testing::internal::GetCapturedStderr()};
}

}  // namespace

// A track line holds the observation count, two attributes, the 3D point, then a frame, x and y
// for each observation; the words after them are ignored. The first track has views in frames 0
// and 2, and the second has one view in frame 2.
TEST(VrnsFileParser, ReadsAWholeProject) {
  TempDir dir;
  Project project;
  project.tracks =
      "<Feature Tracks>\nkpts: 2\n2\n"
      "2 7 8 1.5 2.5 3.5 0 10.25 20.5 2 11 21 k1 k2\n"
      "1 0 0 -1 -2 -3 2 30 40 k3 k4\n"
      "</Feature Tracks>\n";
  CVrnsFileParser parser;
  const ReadResult r = ReadProject(parser, dir, project.Text());
  ASSERT_TRUE(r.ok) << r.errors;
  EXPECT_EQ(r.errors, "");
  // The "./" prefix is replaced by the project's folder.
  EXPECT_EQ(parser.sequencePath, dir.Path() + "img0000.png");
  EXPECT_EQ(parser.start, 0);
  EXPECT_EQ(parser.step, 1);
  EXPECT_EQ(parser.end, 2);
  EXPECT_EQ(parser.frameCount, 3);
  // FREE_MOVE reads as motionType 0 and FOCAL_CONSTANT as focalMode 1.
  EXPECT_EQ(parser.motionType, 0);
  EXPECT_EQ(parser.focalMode, 1);
  EXPECT_EQ(parser.fx, 800);
  EXPECT_EQ(parser.fy, 790);
  EXPECT_EQ(parser.cx, 320);
  EXPECT_EQ(parser.cy, 240);
  EXPECT_EQ(parser.skew, 0.5);
  // Only five intrinsic values are given, so no aspect ratio is read and fy stays as written.
  EXPECT_FALSE(parser.aspectRead);
  ASSERT_EQ(parser.cameras.size(), 3u);
  for (int i = 0; i < 3; ++i)
    for (int row = 0; row < 4; ++row)
      for (int column = 0; column < 4; ++column)
        EXPECT_DOUBLE_EQ(parser.cameras[i](row, column), MatrixValue(i, row, column));

  ASSERT_EQ(parser.tracks.size(), 2u);
  const CMatchLinker& first = *parser.tracks[0];
  EXPECT_EQ(first.trackIndex, 0);
  EXPECT_EQ(first.attribute1, 7);
  EXPECT_EQ(first.attribute2, 8);
  EXPECT_EQ(first.point[2], 3.5);
  ASSERT_EQ(first.views.size(), 2u);
  EXPECT_EQ(first.views[1].frame, 2);
  EXPECT_EQ(first.views[1].indexInFrame, 0);
  EXPECT_EQ(first.views[0].x, 10.25);
  // Frame 2 lists the first track's second view at index 0 and the second track's view at index 1.
  // Frame 1 has no observation, so its entry stays null.
  ASSERT_TRUE(parser.frameMatches[2]);
  ASSERT_EQ(parser.frameMatches[2]->size(), 2u);
  EXPECT_EQ((*parser.frameMatches[2])[1].x, 30);
  // Each frame entry points back to the track it belongs to, and indexInFrame is that entry's
  // position in the frame's list.
  EXPECT_EQ((*parser.frameMatches[2])[1].linker, parser.tracks[1]);
  EXPECT_EQ(parser.tracks[1]->views[0].indexInFrame, 1);
  EXPECT_FALSE(parser.frameMatches[1]);
}

// frameCount is (end - start) / step + 1 with integer division, and a step of zero or below
// becomes 1. For example, start 10, step 3, end 20 gives 10 / 3 + 1 = 4 frames, and end 4 with
// start 5 gives 0. The order of the keys does not matter.
TEST(VrnsFileParser, ImageSequenceNumbering) {
  struct Case {
    const char* lines;
    int start, step, end, frameCount;
  };
  const Case cases[] = {
      {"start:10\nstep:2\nend:20\n", 10, 2, 20, 6},
      {"end:20\nstart:10\nstep:3\n", 10, 3, 20, 4},
      {"start: 5\nstep:0\nend:7\n", 5, 1, 7, 3},
      {"start:5\nstep:-4\nend:7\n", 5, 1, 7, 3},
      {"start:5\nend:4\n", 5, 1, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    TempDir dir;
    Project project;
    project.sequence = std::string("<Image Sequence>\nSequence:img0000.png\n") + c.lines +
                       "</Image Sequence>\n";
    // The camera block must hold exactly as many frames as the sequence numbers.
    project.frames = c.frameCount;
    CVrnsFileParser parser;
    const ReadResult r = ReadProject(parser, dir, project.Text());
    ASSERT_TRUE(r.ok) << r.errors;
    EXPECT_EQ(parser.start, c.start);
    EXPECT_EQ(parser.step, c.step);
    EXPECT_EQ(parser.end, c.end);
    EXPECT_EQ(parser.frameCount, c.frameCount);
    EXPECT_EQ(parser.cameras.size(), static_cast<size_t>(c.frameCount));
    EXPECT_EQ(parser.frameMatches.size(), static_cast<size_t>(c.frameCount));
  }
}

// Only values that start with "./", ".\\" or ".." are placed under the project's folder. Absolute
// paths, a dot with no separator after it, and plain names stay as written. Spaces and tabs around
// the value are trimmed, but inner spaces are kept.
TEST(VrnsFileParser, SequencePathsRelativeToTheProject) {
  struct Case {
    std::string value;
    std::string expected;  // "@" stands for the project's folder
  };
  const Case cases[] = {
      {"./img0000.png", "@img0000.png"},
      {".\\img0000.png", "@img0000.png"},
      {"../shots/img0000.png", "@../shots/img0000.png"},
      {"..\\shots\\img0000.png", "@..\\shots\\img0000.png"},
      {"/abs/img0000.png", "/abs/img0000.png"},
      {".img0000.png", ".img0000.png"},
      {"  \timg 0000.png \t", "img 0000.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    TempDir dir;
    Project project;
    // The "\r" before the newline checks that a CRLF line ending is stripped from the value.
    project.sequence = "<Image Sequence>\nstart:0\nSequence:" + c.value +
                       "\r\nstep:1\nend:2\n</Image Sequence>\n";
    CVrnsFileParser parser;
    ASSERT_TRUE(ReadProject(parser, dir, project.Text()).ok);
    std::string expected = c.expected;
    if (expected[0] == '@') expected = dir.Path() + expected.substr(1);
    EXPECT_EQ(parser.sequencePath, expected);
  }
}

// A sixth value is read as the aspect ratio, whether it is on the same line or the next one, and
// fy becomes fx times it: 800 * 1.25 = 1000, which replaces the 790 given.
TEST(VrnsFileParser, AspectRatioReplacesFy) {
  const char* blocks[] = {
      "<intrinsic parameter>\n800 790 320 240 0 1.25\n</intrinsic parameter>\n",
      "<intrinsic parameter>\n800 790 320 240 0\n1.25\n</intrinsic parameter>\n",
  };
  for (const char* block : blocks) {
    TempDir dir;
    Project project;
    project.intrinsics = block;
    CVrnsFileParser parser;
    ASSERT_TRUE(ReadProject(parser, dir, project.Text()).ok);
    EXPECT_TRUE(parser.aspectRead);
    EXPECT_EQ(parser.aspect, 1.25);
    EXPECT_EQ(parser.fy, 1000);
  }
}

// Unknown words are skipped, and within one category the later keyword wins. FOCAL_KNOWN and then
// FOCAL_VARIABLE leave focalMode 2, and SKEW_VARIABLE and then SKEW_KNOWN leave skewMode 0.
TEST(VrnsFileParser, MotionTypeIgnoresOtherWordsAndLastKeywordWins) {
  TempDir dir;
  Project project;
  project.motion =
      "<Motion Type>\nROTATION_ONLY noise FOCAL_KNOWN\nFOCAL_VARIABLE ASPECT_CONSTANT\n"
      "PRINCIPAL_CONSTANT SKEW_VARIABLE SKEW_KNOWN words\n</Motion Type>\n";
  CVrnsFileParser parser;
  ASSERT_TRUE(ReadProject(parser, dir, project.Text()).ok);
  EXPECT_EQ(parser.motionType, 1);
  EXPECT_EQ(parser.focalMode, 2);
  EXPECT_EQ(parser.aspectMode, 1);
  EXPECT_EQ(parser.principalMode, 1);
  EXPECT_EQ(parser.skewMode, 0);
}

// With twelve frames, FRAME1 exists next to FRAME10 and FRAME11. Frames 1, 10 and 11 must each
// hold their own values, so a lookup for FRAME1 cannot take either longer name's block.
TEST(VrnsFileParser, FrameOneIsNotFoundInsideFrameTen) {
  TempDir dir;
  Project project;
  project.sequence =
      "<Image Sequence>\nSequence:img0000.png\nstart:0\nstep:1\nend:11\n</Image Sequence>\n";
  project.frames = 12;
  CVrnsFileParser parser;
  ASSERT_TRUE(ReadProject(parser, dir, project.Text()).ok);
  ASSERT_EQ(parser.cameras.size(), 12u);
  for (int i : {1, 10, 11}) EXPECT_DOUBLE_EQ(parser.cameras[i](0, 0), MatrixValue(i, 0, 0));
}

// Without a Feature Tracks block, frameMatches is still sized to frameCount, and every entry is
// null.
TEST(VrnsFileParser, WithoutFeatureTracksListsStayEmpty) {
  TempDir dir;
  CVrnsFileParser parser;
  ASSERT_TRUE(ReadProject(parser, dir, Project().Text()).ok);
  EXPECT_TRUE(parser.tracks.empty());
  ASSERT_EQ(parser.frameMatches.size(), 3u);
  for (const auto& list : parser.frameMatches) EXPECT_FALSE(list);
}

// Each case changes one block of an otherwise valid project. Read must then fail and print the
// given fragment, with "@" replaced by the project file's path.
TEST(VrnsFileParser, ProjectsThatCannotBeUsedFailWithAMessage) {
  // Built once and captured by reference in the lambdas below.
  const std::string frame0 = FrameBlock(0, 0);
  const std::string frame2 = FrameBlock(2, 2);
  struct Case {
    const char* name;
    std::function<void(Project&)> change;
    std::string message;
  };
  const Case cases[] = {
      {"wrong first line", [](Project& p) { p.header = "#some other file\n"; },
       "This is not camera track project file!\nError: the project file @ must start with the "
       "line \"#camera track project file\"\n"},
      {"missing frame block",
       [&](Project& p) { p.camera = "<Camera Track>\n" + frame0 + frame2 + "</Camera Track>\n"; },
       "\"FRAME1\""},
      {"frame block without closing marker",
       [&](Project& p) {
         // FRAME1 is opened but never closed before FRAME2 begins, so the block counts as missing.
         p.camera = "<Camera Track>\n" + frame0 + "<FRAME1>\n1 2 3\n" + frame2 + "</Camera Track>\n";
       },
       "\"FRAME1\""},
      {"missing camera track", [](Project& p) { p.camera = "\n"; }, "\"Camera Track\""},
      {"missing intrinsics", [](Project& p) { p.intrinsics = ""; }, "\"intrinsic parameter\""},
      {"absurd frame count",
       [](Project& p) {
         // end 1000000 numbers 1000001 frames, and the message states that count.
         p.sequence = "<Image Sequence>\nstart:0\nstep:1\nend:1000000\n</Image Sequence>\n";
       },
       "1000001 frames"},
      {"overflowing end",
       [](Project& p) {
         // The end value is larger than a 32-bit int holds, and the message names the "end:" key.
         p.sequence = "<Image Sequence>\nstart:0\nstep:1\nend:99999999999\n</Image Sequence>\n";
       },
       "\"end:\""},
      {"negative track count",
       [](Project& p) { p.tracks = "<Feature Tracks>\n-2\n</Feature Tracks>\n"; },
       "negative track count"},
      {"negative observation count",
       [](Project& p) { p.tracks = "<Feature Tracks>\n1\n-5 0 0 1 2 3\n</Feature Tracks>\n"; },
       "negative observation count"},
      {"infinite principal point",
       [](Project& p) {
         p.intrinsics = "<intrinsic parameter>\n800 790 inf 240 0\n</intrinsic parameter>\n";
       },
       "\"intrinsic parameter\" block of the project file @ gives cx = inf"},
      {"focal length not a number",
       [](Project& p) {
         p.intrinsics = "<intrinsic parameter>\nnan 790 320 240 0\n</intrinsic parameter>\n";
       },
       "gives fx = nan"},
      {"skew not a number",
       [](Project& p) {
         // Only the text up to "skew = " is checked, so the way a negative NaN is printed is not
         // pinned down.
         p.intrinsics = "<intrinsic parameter>\n800 790 320 240 -nan\n</intrinsic parameter>\n";
       },
       "gives skew = "},
      {"infinite aspect ratio",
       [](Project& p) {
         // An infinite aspect ratio makes fy = 800 * inf = inf, so the message names fy rather
         // than the aspect ratio.
         p.intrinsics = "<intrinsic parameter>\n800 790 320 240 0 inf\n</intrinsic parameter>\n";
       },
       "gives fy = inf"},
      {"zero focal length",
       [](Project& p) {
         p.intrinsics = "<intrinsic parameter>\n0 790 320 240 0\n</intrinsic parameter>\n";
       },
       "\"intrinsic parameter\" block of the project file @ gives a zero focal length"},
      {"zero aspect ratio",
       [](Project& p) {
         // An aspect ratio of 0 gives fy = 800 * 0 = 0, and the message reports both focal
         // lengths.
         p.intrinsics = "<intrinsic parameter>\n800 790 320 240 0 0\n</intrinsic parameter>\n";
       },
       "zero focal length (fx = 800, fy = 0)"},
      {"matrix entry not a number",
       [&](Project& p) {
         std::string frame1 = FrameBlock(1, 1);
         // The inner find skips the marker line and the outer find skips the 800.5 line, so "nan "
         // is inserted at the start of matrix row 0. That makes row 0, column 0 the bad entry.
         frame1.replace(frame1.find("\n", frame1.find("\n") + 1) + 1, 0, "nan ");
         p.camera = "<Camera Track>\n" + frame0 + frame1 + frame2 + "</Camera Track>\n";
       },
       "\"FRAME1\" block of the project file @ holds nan at row 0, column 0"},
      {"infinite matrix entry",
       [&](Project& p) {
         // A hand-written FRAME2 whose last matrix entry, at row 3, column 3, is -inf.
         p.camera = "<Camera Track>\n" + frame0 + FrameBlock(1, 1) +
                    "<FRAME2>\n800\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 -inf\n</FRAME2>\n"
                    "</Camera Track>\n";
       },
       "\"FRAME2\" block of the project file @ holds -inf at row 3, column 3"},
      {"track count beyond the block",
       [](Project& p) {
         // The count promises 2000000000 tracks but the block holds one, so reading stops inside
         // track 1, counting from zero.
         p.tracks = "<Feature Tracks>\n2000000000\n1 0 0 1 2 3 0 5 6\n</Feature Tracks>\n";
       },
       "ends inside track 1"},
      {"observation count beyond the block",
       [](Project& p) {
         // The first track promises 2000000000 observations and gives one, so the block ends
         // inside track 0.
         p.tracks = "<Feature Tracks>\n1\n2000000000 0 0 1 2 3 0 5 6\n</Feature Tracks>\n";
       },
       "ends inside track 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Project project;
    c.change(project);
    CVrnsFileParser parser;
    const ReadResult r = ReadProject(parser, dir, project.Text());
    EXPECT_FALSE(r.ok);
    std::string message = c.message;  // "@" stands for the project file
    if (message.find('@') != std::string::npos)
      message.replace(message.find('@'), 1, dir.File("project.vrn"));
    EXPECT_NE(r.errors.find(message), std::string::npos) << r.errors;
  }
}

// The sequence numbers 864220 frames (0 to 864219) but only FRAME0 exists. Read must fail at
// FRAME1 before reserving cameras or frameMatches for that count.
TEST(VrnsFileParser, FrameBlocksAreFoundBeforeAnythingIsSizedByTheFrameCount) {
  // A few hundred bytes that number 864220 frames.
  TempDir dir;
  Project project;
  project.sequence =
      "<Image Sequence>\nSequence:img0000.png\nstart:0\nstep:1\nend:864219\n</Image Sequence>\n";
  project.tracks = "<Feature Tracks>\n1\n1 0 0 1 2 3 0 5 6\n</Feature Tracks>\n";
  project.frames = 1;
  CVrnsFileParser parser;
  const ReadResult r = ReadProject(parser, dir, project.Text());
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.errors.find("\"FRAME1\""), std::string::npos) << r.errors;
  EXPECT_EQ(parser.frameMatches.capacity(), 0u);
  EXPECT_EQ(parser.cameras.capacity(), 0u);
  // frameBlocks holds only the few blocks found before the failure and is never sized by the frame
  // count.
  EXPECT_LT(parser.frameBlocks.capacity(), 8u);
}

// A block with no lines, only blank lines, or only a "kpts:" line is accepted as holding no
// tracks, and nothing is printed.
TEST(VrnsFileParser, FeatureTrackBlockWithoutACountHoldsNoTrack) {
  for (const char* block : {"<Feature Tracks>\n</Feature Tracks>\n",
                            "<Feature Tracks>\n\n  \n</Feature Tracks>\n",
                            "<Feature Tracks>\nkpts: 2\n</Feature Tracks>\n"}) {
    SCOPED_TRACE(block);
    TempDir dir;
    Project project;
    project.tracks = block;
    CVrnsFileParser parser;
    const ReadResult r = ReadProject(parser, dir, project.Text());
    ASSERT_TRUE(r.ok) << r.errors;
    EXPECT_EQ(r.errors, "");
    EXPECT_TRUE(parser.tracks.empty());
    ASSERT_EQ(parser.frameMatches.size(), 3u);
  }
}

// The message ends with the path and the system's text for the failed open.
TEST(VrnsFileParser, UnopenableProjectIsNamed) {
  CVrnsFileParser parser;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(parser.Read("/nonexistent/project.vrn"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "unable to open this file!\nError:Can't open the VRN project file: "
            "/nonexistent/project.vrn: No such file or directory\n");
}

// A pipe opens like a file, but a seek on it fails with ESPIPE, whose text is "Illegal seek". Read
// reports that as a seek failure that names the path.
TEST(VrnsFileParser, AProjectThatOpensButCannotBeSoughtInIsNamedAsSuch) {
  TempDir dir;
  const std::string path = dir.File("project.vrn");
  FedPipe pipe(path, Project().Text());
  ASSERT_TRUE(pipe.made());
  CVrnsFileParser parser;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(parser.Read(path));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error during seeking!\nError:Can't seek in the VRN project file: " + path +
                ": Illegal seek\n");
}

// Each file from MakeUnreadableFiles opens but fails when read, and the message must end with that
// file's own reason.
TEST(VrnsFileParser, AProjectThatOpensButCannotBeReadIsNamedAsSuch) {
  TempDir dir;
  const std::vector<UnreadableFile> files = MakeUnreadableFiles(dir.Path(), "project.vrn");
  ASSERT_FALSE(files.empty());
  for (const UnreadableFile& file : files) {
    SCOPED_TRACE(file.kind);
    CVrnsFileParser parser;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(parser.Read(file.path));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error during reading!\nError:Can't read the VRN project file: " + file.path + ": " +
                  file.reason + "\n");
  }
}

TEST(VrnsFileParser, EverySeekTheSystemRefusesIsNamedWithItsReason) {
  // A seek in a regular file does not fail by itself: strace's fault
  // injection fails each seek of the load in turn, in a program that reads
  // one project.
  if (const std::string reason = WhyStraceCannotTrace(); !reason.empty()) GTEST_SKIP() << reason;
  TempDir dir;
  const std::string path = dir.Write("project.vrn", Project().Text());
  const std::string log = dir.File("calls.txt");
  // -P limits tracing to calls on the project path, and -e trace=lseek records only seeks. The
  // first run has no injection and only counts the seeks of a successful load.
  const std::string command = "'" READ_FILE_PROGRAM "' project '" + path + "'";
  const std::string options = "-P '" + path + "' -e trace=lseek";
  const ProgramResult plain = RunTraced(options, command, log);
  ASSERT_EQ(plain.exitCode, 0) << plain.output;
  int seeks = 0;
  std::ifstream trace(log);
  // rfind with position 0 tests whether the line starts with "lseek(".
  for (std::string line; std::getline(trace, line);) seeks += line.rfind("lseek(", 0) == 0;
  ASSERT_GT(seeks, 0) << ReadWholeFile(log);
  // Each run fails exactly the nth seek with EIO, and the program must exit with 1 and report it
  // with the text "Input/output error".
  for (int seek = 1; seek <= seeks; ++seek) {
    SCOPED_TRACE("seek " + std::to_string(seek));
    const ProgramResult run = RunTraced(
        options + " -e inject=lseek:error=EIO:when=" + std::to_string(seek), command, log);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("Error during seeking!\nError:Can't seek in the VRN project file: " +
                              path + ": Input/output error\n"),
              std::string::npos)
        << run.output;
  }
}

// The track gives four observations: frame 0 at (1, 1), frame 3 past the last frame, frame -1, and
// a frame number too large for an int. Only the first is kept. The other three are counted in a
// warning, and Read still succeeds.
TEST(VrnsFileParser, ObservationsOutsideTheFramesAreSkipped) {
  TempDir dir;
  Project project;
  project.tracks =
      "<Feature Tracks>\n1\n4 0 0 1 2 3 0 1 1 3 2 2 -1 3 3 99999999999 4 4\n"
      "</Feature Tracks>\n";
  CVrnsFileParser parser;
  const ReadResult r = ReadProject(parser, dir, project.Text());
  ASSERT_TRUE(r.ok) << r.errors;
  EXPECT_NE(r.errors.find("3 feature-track observations"), std::string::npos) << r.errors;
  ASSERT_EQ(parser.tracks.size(), 1u);
  ASSERT_EQ(parser.tracks[0]->views.size(), 1u);
  EXPECT_EQ(parser.tracks[0]->views[0].frame, 0);
  EXPECT_EQ(parser.tracks[0]->views[0].x, 1);
}

// Five frames are read (3 to 7) and the loaded frames at indices 0, 2 and 4 are resaved. The
// output numbers them as start 0, step 2, end 4 and writes each motion keyword on its own line.
TEST(VrnsFileParser, ResaveWritesTheChosenFrames) {
  TempDir dir;
  CVrnsFileParser parser;
  Project project;
  project.sequence =
      "<Image Sequence>\nSequence:img0000.png\nstart:3\nstep:1\nend:7\n</Image Sequence>\n";
  project.frames = 5;
  ASSERT_TRUE(ReadProject(parser, dir, project.Text()).ok);
  ASSERT_TRUE(parser.Resave(dir.File("out"), "shots/img0000.png", {0, 2, 4}));
  const std::string written = ReadWholeFile(dir.File("out.vrn"));
  EXPECT_EQ(written.rfind("#camera track project file\n<Image Sequence>\n"
                          "Sequence:shots/img0000.png\nstart:0\nstep:2\nend:4\n"
                          "</Image Sequence>\n\n<Motion Type>\nFREE_MOVE\nFOCAL_CONSTANT\n"
                          "</Motion Type>\n\n<intrinsic parameter>\n",
                          0),
            0u)
      << written;
  EXPECT_NE(written.find("<FRAME2>"), std::string::npos);
  EXPECT_EQ(written.find("<FRAME3>"), std::string::npos);
  // 17 characters is the length of "</Camera Track>" plus two newlines, so the file must end with
  // the camera track and a blank line.
  EXPECT_EQ(written.substr(written.size() - 17), "</Camera Track>\n\n");

  CVrnsFileParser reread;
  const ReadResult r = [&] {
    testing::internal::CaptureStderr();
    const bool ok = reread.Read(dir.File("out.vrn"));
    return ReadResult{ok, testing::internal::GetCapturedStderr()};
  }();
  ASSERT_TRUE(r.ok) << r.errors;
  EXPECT_EQ(reread.frameCount, 3);
  EXPECT_EQ(reread.step, 2);
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(reread.cameras[c](3, 2), MatrixValue(2 * c, 3, 2), 1e-8);

  // With a single chosen frame, the output has step 1 and end 0.
  ASSERT_TRUE(parser.Resave(dir.File("single"), "x0.png", {3}));
  const std::string single = ReadWholeFile(dir.File("single.vrn"));
  EXPECT_NE(single.find("step:1\nend:0\n"), std::string::npos) << single;

  testing::internal::CaptureStderr();
  // An empty choice, an index past the loaded frames (5 of 0 to 4), or a folder that does not
  // exist each make Resave fail. The message uses the base name with ".vrn" appended.
  EXPECT_FALSE(parser.Resave(dir.File("none"), "x0.png", {}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "There is no data to resave a vrn file!\n");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(parser.Resave(dir.File("bad"), "x0.png", {0, 5}));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("frame 5"), std::string::npos);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(parser.Resave(dir.File("missing/out"), "x0.png", {0}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Can not create file:" + dir.File("missing/out.vrn") + ": No such file or directory\n");
}

// start 5, step 3, end 14 gives (14 - 5) / 3 + 1 = 4 frames. The copy keeps the step and path,
// restarts at 0, and is written without feature tracks.
TEST(VrnsFileParser, ResaveAllThenReadKeepsTheProject) {
  TempDir dir;
  CVrnsFileParser parser;
  Project project;
  project.sequence =
      "<Image Sequence>\nSequence:./img0005.png\nstart:5\nstep:3\nend:14\n</Image Sequence>\n";
  project.intrinsics =
      "<intrinsic parameter>\n812.3456789 790.1234567 320.5 240.25 0.001\n</intrinsic parameter>\n";
  project.tracks = "<Feature Tracks>\n1\n1 0 0 1 2 3 0 5 6\n</Feature Tracks>\n";
  project.frames = 4;
  ASSERT_TRUE(ReadProject(parser, dir, project.Text()).ok);
  ASSERT_TRUE(parser.ResaveAll(dir.File("copy"), parser.sequencePath));

  CVrnsFileParser copy;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(copy.Read(dir.File("copy.vrn")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(copy.frameCount, parser.frameCount);
  EXPECT_EQ(copy.sequencePath, parser.sequencePath);
  EXPECT_EQ(copy.start, 0);
  EXPECT_EQ(copy.step, 3);
  EXPECT_TRUE(copy.tracks.empty());
  // True when a is within a relative 10^(1 - digits) of b. For 7 digits that tolerance is 1e-6,
  // for 10 digits it is 1e-9.
  auto sameTo = [](double a, double b, double digits) {
    return std::fabs(a - b) <= std::fabs(b) * std::pow(10.0, 1 - digits);
  };
  EXPECT_TRUE(sameTo(copy.fx, parser.fx, 7)) << copy.fx;
  EXPECT_TRUE(sameTo(copy.fy, parser.fy, 7)) << copy.fy;  // kept through fy/fx
  EXPECT_TRUE(sameTo(copy.cx, parser.cx, 7));
  EXPECT_TRUE(sameTo(copy.cy, parser.cy, 7));
  EXPECT_TRUE(sameTo(copy.skew, parser.skew, 7));
  for (int i = 0; i < 4; ++i)
    for (int row = 0; row < 4; ++row)
      for (int column = 0; column < 4; ++column)
        EXPECT_TRUE(sameTo(copy.cameras[i](row, column), parser.cameras[i](row, column), 10));
}

// GetView with an index past the end prints an error and returns a view whose frame is -1, without
// growing views.
TEST(VrnsFileParser, MatchLinkerViewsAndClear) {
  CMatchLinker linker;
  linker.ResizeViews(2);
  linker.GetView(1).frame = 4;
  EXPECT_EQ(linker.views[1].frame, 4);
  testing::internal::CaptureStderr();
  Qel_Sorvanta::CTrackPoint& outside = linker.GetView(2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error:CTrackPoint::index is out of range!\n");
  EXPECT_EQ(outside.frame, -1);
  EXPECT_EQ(linker.views.size(), 2u);

  TempDir dir;
  CVrnsFileParser parser;
  ASSERT_TRUE(ReadProject(parser, dir, Project().Text()).ok);
  // Clear resets frameCount and empties cameras and frameMatches.
  parser.Clear();
  EXPECT_EQ(parser.frameCount, 0);
  EXPECT_TRUE(parser.cameras.empty());
  EXPECT_TRUE(parser.frameMatches.empty());
}
