/*
 * Checks how CReconParam::LoadConfig reads a config of keys and values separated by white space.
 * It covers defaults, each key reaching its member, bad or unknown tokens, and files that can't be
 * opened or read. Load writes the text to a temporary config.txt and captures what LoadConfig
 * prints. It puts config.txt in place of the temporary path, so expected messages can be fixed
 * strings. Number tokens are compared with what plain stream extraction gives, so accepted
 * spellings keep the values they had.
 */
#include "ReconParam.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <type_traits>

#include "support/TempDir.h"
#include "support/UnreadableFile.h"

using Qel_Sorvanta::CReconParam;

namespace {

// Holds the parsed parameters and the printed text together, so a test can check both after the
// temporary folder is gone.
struct LoadResult {
  bool ok;
  std::string output;
  CReconParam params;
};

// The TempDir lives only for this call; the parameters and output are copied out before it goes.
LoadResult Load(const std::string& text) {
  TempDir dir;
  const std::string path = dir.Write("config.txt", text);
  LoadResult result;
  testing::internal::CaptureStdout();
  result.ok = result.params.LoadConfig(path.c_str());
  result.output = testing::internal::GetCapturedStdout();
  // Messages name the file; the folder differs from run to run.
  for (std::string::size_type at; (at = result.output.find(path)) != std::string::npos;)
    result.output.replace(at, path.size(), "config.txt");
  return result;
}

}  // namespace

// Every member's default is pinned, so a changed default fails here.
TEST(ReconParam, DefaultsMatchTheKeyTable) {
  const CReconParam p;
  EXPECT_FLOAT_EQ(p.DspMax, 0.02f);
  EXPECT_FLOAT_EQ(p.DspMin, 0.001f);
  EXPECT_FLOAT_EQ(p.DspThres, 0.02f);
  EXPECT_FLOAT_EQ(p.SmpDspThres, 0.0008f);
  EXPECT_FLOAT_EQ(p.GrdThres, 0.01f);
  EXPECT_TRUE(p.IfAdptSmp);
  EXPECT_EQ(p.PtSampRds, 2);
  EXPECT_EQ(p.FrmRectErsRds, 2);
  EXPECT_FLOAT_EQ(p.MaxDspErr, 0.03f);
  EXPECT_FLOAT_EQ(p.MinConf, 0.5f);
  EXPECT_FLOAT_EQ(p.VldFrmRate, 0.1f);
  EXPECT_FLOAT_EQ(p.GoodFrmRate, 0.8f);
  EXPECT_EQ(p.NbrFrmNum, 10);
  EXPECT_EQ(p.NbrFrmStep, 1);
  EXPECT_EQ(p.StartFrmIdx, 0);
  EXPECT_EQ(p.EndFrmIdx, 0);
  EXPECT_EQ(p.MaxFileNum, 400);
  EXPECT_EQ(p.GaussKernSz, 9);
  EXPECT_EQ(p.MinPieceSz, 10000);
  EXPECT_FLOAT_EQ(p.EdgeSzThres, 15.0f);
  EXPECT_EQ(p.ThreadNum, 4);
  EXPECT_FALSE(p.IfPause);
  EXPECT_TRUE(p.IfRunPointSample);
  EXPECT_TRUE(p.IfRunMergePoint);
  EXPECT_TRUE(p.IfRunPossionRec);
  EXPECT_TRUE(p.IfRunCleanMesh);
  EXPECT_EQ(p.VrnFile, "");
}

// Each value differs from its default, bools included, so a key that was not stored shows. Pairs
// share lines and cross line ends, so line ends act only as separators. The VrnFile value, with
// its colon and slashes, is one token.
TEST(ReconParam, EveryKeyIsReadIntoItsMember) {
  const LoadResult r = Load(
      "DspMax 0.5 DspMin 0.25 DspThres 0.125 SmpDspThres 0.0625 GrdThres 3\n"
      "IfAdptSmp 0 PtSampRds 5 FrmRectErsRds 6 MaxDspErr 7 MinConf 8 VldFrmRate 9\n"
      "GoodFrmRate 10 NbrFrmNum 11 NbrFrmStep 12 StartFrmIdx 13 EndFrmIdx 14\n"
      "MaxFileNum 15 GaussKernSz 16 MinPieceSz 17 EdgeSzThres 18 ThreadNum 19\n"
      "IfPause 1 IfRunPointSample 0 IfRunMergePoint 0 IfRunPossionRec 0\n"
      "IfRunCleanMesh 0 VrnFile D:/shots/take1/project.vrn\n");
  ASSERT_TRUE(r.ok) << r.output;
  const CReconParam& p = r.params;
  EXPECT_EQ(p.DspMax, 0.5f);
  EXPECT_EQ(p.DspMin, 0.25f);
  EXPECT_EQ(p.DspThres, 0.125f);
  EXPECT_EQ(p.SmpDspThres, 0.0625f);
  EXPECT_EQ(p.GrdThres, 3.0f);
  EXPECT_FALSE(p.IfAdptSmp);
  EXPECT_EQ(p.PtSampRds, 5);
  EXPECT_EQ(p.FrmRectErsRds, 6);
  EXPECT_EQ(p.MaxDspErr, 7.0f);
  EXPECT_EQ(p.MinConf, 8.0f);
  EXPECT_EQ(p.VldFrmRate, 9.0f);
  EXPECT_EQ(p.GoodFrmRate, 10.0f);
  EXPECT_EQ(p.NbrFrmNum, 11);
  EXPECT_EQ(p.NbrFrmStep, 12);
  EXPECT_EQ(p.StartFrmIdx, 13);
  EXPECT_EQ(p.EndFrmIdx, 14);
  EXPECT_EQ(p.MaxFileNum, 15);
  EXPECT_EQ(p.GaussKernSz, 16);
  EXPECT_EQ(p.MinPieceSz, 17);
  EXPECT_EQ(p.EdgeSzThres, 18.0f);
  EXPECT_EQ(p.ThreadNum, 19);
  EXPECT_TRUE(p.IfPause);
  EXPECT_FALSE(p.IfRunPointSample);
  EXPECT_FALSE(p.IfRunMergePoint);
  EXPECT_FALSE(p.IfRunPossionRec);
  EXPECT_FALSE(p.IfRunCleanMesh);
  EXPECT_EQ(p.VrnFile, "D:/shots/take1/project.vrn");
}

// Each case checks success, the printed text, DspMax, StartFrmIdx and VrnFile. An empty or blank
// file succeeds, and a later key overrides an earlier one. A bad token stops parsing with a reason
// line, and values read before it stay. A key with no value at the end is ignored.
TEST(ReconParam, ConfigCases) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    float dspMax;
    int startFrmIdx;
    std::string vrnFile;
    std::string why = "";  // the line after "Can't recognize!"
  };
  // A 400-character folder name and a 300-character key check that long tokens are kept and echoed
  // whole.
  const std::string longPath = "/data/" + std::string(400, 'p') + "/project.vrn";
  const Case cases[] = {
      {"empty file", "", true, 0.02f, 0, ""},
      {"white space only", " \t\r\n\n  ", true, 0.02f, 0, ""},
      {"one pair with line end", "DspMax 0.05\n", true, 0.05f, 0, ""},
      {"one pair without line end", "DspMax 0.05", true, 0.05f, 0, ""},
      {"later value wins", "StartFrmIdx 3\nStartFrmIdx 7\n", true, 0.02f, 7, ""},
      {"bool other than 0 or 1", "IfPause 2\n", false, 0.02f, 0, "",
       "The value \"2\" of IfPause in config.txt is not 0 or 1\n"},
      {"bool other than 0 or 1 at the end", "IfPause 2", false, 0.02f, 0, "",
       "The value \"2\" of IfPause in config.txt is not 0 or 1\n"},
      {"lower-case key", "dspmax 0.05\n", false, 0.02f, 0, "",
       "The key \"dspmax\" in config.txt is unknown\n"},
      {"letter for a number", "StartFrmIdx x\n", false, 0.02f, 0, "",
       "The value \"x\" of StartFrmIdx in config.txt is not a whole number\n"},
      {"letter for a float", "DspMax 1 MaxDspErr .x\n", false, 1.0f, 0, "",
       "The value \".x\" of MaxDspErr in config.txt is not a number\n"},
      // A value is one token, read whole or refused.
      {"letter glued to a value", "DspMax 0.03x\n", false, 0.02f, 0, "",
       "The value \"0.03x\" of DspMax in config.txt is not a number\n"},
      {"fraction for a whole number", "DspMax 0.05 StartFrmIdx 1.5\n", false, 0.05f, 0, "",
       "The value \"1.5\" of StartFrmIdx in config.txt is not a whole number\n"},
      {"letter glued to a whole number", "StartFrmIdx 3x\n", false, 0.02f, 0, "",
       "The value \"3x\" of StartFrmIdx in config.txt is not a whole number\n"},
      {"letter glued to a bool", "IfPause 1x\n", false, 0.02f, 0, "",
       "The value \"1x\" of IfPause in config.txt is not 0 or 1\n"},
      {"value glued to the next key", "DspMax 0.05IfPause 1\n", false, 0.02f, 0, "",
       "The value \"0.05IfPause\" of DspMax in config.txt is not a number\n"},
      {"values before a bad key stay", "StartFrmIdx 4 Bogus 1\n", false, 0.02f, 4, "",
       "The key \"Bogus\" in config.txt is unknown\n"},
      {"sign after the digits of a whole number", "PtSampRds 5-\n", false, 0.02f, 0, "",
       "The value \"5-\" of PtSampRds in config.txt is not a whole number\n"},
      {"sign after the digits of a number", "DspMax 0.02-\n", false, 0.02f, 0, "",
       "The value \"0.02-\" of DspMax in config.txt is not a number\n"},
      {"int that overflows", "StartFrmIdx 99999999999\n", false, 0.02f, 0, "",
       "The value \"99999999999\" of StartFrmIdx in config.txt is not a 32-bit integer\n"},
      {"key at the end without a value", "DspMax 0.05 StartFrmIdx\n", true, 0.05f, 0, ""},
      {"key as the very last token", "StartFrmIdx 2 DspMax", true, 0.02f, 2, ""},
      {"VrnFile without a value", "VrnFile a.vrn VrnFile \n", true, 0.02f, 0, ""},
      {"VrnFile as the very last token", "VrnFile a.vrn VrnFile", true, 0.02f, 0, "a.vrn"},
      {"long path kept whole", "VrnFile " + longPath + "\n", true, 0.02f, 0, longPath},
      {"long key unrecognised", std::string(300, 'K') + " 1\n", false, 0.02f, 0, "",
       "The key \"" + std::string(300, 'K') + "\" in config.txt is unknown\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LoadResult r = Load(c.text);
    EXPECT_EQ(r.ok, c.ok);
    // On success nothing is printed. On failure the header line comes first, then the case's
    // reason.
    EXPECT_EQ(r.output, c.ok ? "" : "Can't recognize!\n" + c.why);
    EXPECT_EQ(r.params.DspMax, c.dspMax);
    EXPECT_EQ(r.params.StartFrmIdx, c.startFrmIdx);
    EXPECT_EQ(r.params.VrnFile, c.vrnFile);
  }
}

// How a value followed by a line end is read from the file stream, and
// whether the extraction took the whole token.
template <class T>
bool ReadFollowedByLineEnd(const std::string& token, T& value) {
  // The appended line end lets peek tell a whole-token read from a partial one. With "0.03x",
  // extraction stops at x, so peek sees x, not the line end.
  std::istringstream in(token + "\n");
  return (in >> value) && in.peek() == '\n';
}

// The token read as the value of key gives what the stream gave before.
template <class T>
void ExpectTheOldReading(const char* key, T CReconParam::*member, const char* token) {
  SCOPED_TRACE(token);
  T expected = 0;
  ASSERT_TRUE(ReadFollowedByLineEnd(token, expected));
  const LoadResult r = Load(std::string(key) + " " + token + "\n");
  ASSERT_TRUE(r.ok) << r.output;
  EXPECT_EQ(r.params.*member, expected);
  if constexpr (std::is_floating_point_v<T>) {
    EXPECT_EQ(std::signbit(r.params.*member), std::signbit(expected));
  }
}

// Tokens cover signs, leading zeros, exponents, a point at either end, the largest float and both
// 32-bit limits, -2147483648 and 2147483647. Each must load as plain stream extraction reads it.
// Bool tokens such as "01" and "-0" must read as 1 and 0.
TEST(ReconParam, TokensReadWholeGiveTheSameValuesAsBefore) {
  const char* const floats[] = {"0.02", "1e-3", "+2",     "-0",      ".5",
                                "5.",   "1E+2", "007.50", "-1.5e-7", "3.4028235e38"};
  const char* const ints[] = {"0", "+2", "-0", "007", "-2147483648", "2147483647"};
  const char* const bools[] = {"0", "1", "01", "+1", "-0", "00"};
  for (const char* token : floats) ExpectTheOldReading("DspMax", &CReconParam::DspMax, token);
  for (const char* token : ints) ExpectTheOldReading("StartFrmIdx", &CReconParam::StartFrmIdx, token);
  for (const char* token : bools) {
    SCOPED_TRACE(token);
    bool expected = false;
    ASSERT_TRUE(ReadFollowedByLineEnd(token, expected));
    // Against the default the other way round, so that a skipped value shows.
    const LoadResult r = Load(std::string("IfRunPointSample ") + token + " IfPause " + token);
    ASSERT_TRUE(r.ok) << r.output;
    EXPECT_EQ(r.params.IfRunPointSample, expected);
    EXPECT_EQ(r.params.IfPause, expected);
  }
}

// Loading ThreadNum alters only that member; two other members are compared with a default object
// given the same ThreadNum.
TEST(ReconParam, ThreadNumIsStoredWithoutOtherEffect) {
  const LoadResult r = Load("ThreadNum 8\n");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.params.ThreadNum, 8);
  CReconParam expected;
  expected.ThreadNum = 8;
  EXPECT_EQ(r.params.NbrFrmNum, expected.NbrFrmNum);
  EXPECT_EQ(r.params.IfRunPointSample, expected.IfRunPointSample);
}

// A path that can't be opened prints two lines: a header, then the path, the working folder and
// the system's reason. Defaults stay in place.
TEST(ReconParam, UnopenableFileKeepsDefaults) {
  CReconParam p;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(p.LoadConfig("/nonexistent/folder/config.txt"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Can't open this file!\nCan't open /nonexistent/folder/config.txt (working folder " +
                std::filesystem::current_path().string() + "): No such file or directory\n");
  EXPECT_EQ(p.DspMax, 0.02f);
  EXPECT_EQ(p.VrnFile, "");
}

// For each kind of file the system refuses to read, only one line is printed, with no open-failure
// header. It names the working folder and the reason MakeUnreadableFiles reports, and defaults
// stay.
TEST(ReconParam, AFileTheSystemRefusesToReadIsNamedWithItsReason) {
  TempDir dir;
  const std::vector<UnreadableFile> files = MakeUnreadableFiles(dir.Path(), "config.txt");
  ASSERT_FALSE(files.empty());
  for (const UnreadableFile& file : files) {
    SCOPED_TRACE(file.kind);
    CReconParam p;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(p.LoadConfig(file.path.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Can't read " + file.path + " (working folder " +
                  std::filesystem::current_path().string() + "): " + file.reason + "\n");
    EXPECT_EQ(p.DspMax, 0.02f);
  }
}
