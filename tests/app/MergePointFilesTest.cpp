/*
 * Tests CVideoReconstruction::MergePointFiles, which merges runs of neighbouring _PtCld point
 * files into sorted merged files until at most MaxFileNum remain under the _PtCld names, keeping
 * its progress in _MrgPass.txt, and BuildPointCloud's handling of a recorded selection. Merger
 * writes one point file per frame in a temporary work folder; each test runs the merge, sometimes
 * with a file operation hook that fails or interferes with one step, and checks the return value,
 * the printed output, the files left and their records. A later run reads the state file to finish
 * or redo an interrupted pass.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include "PointFile.h"
#include "VideoReconstruction.h"
#include "platform/FileSystem.h"
#include "support/TempDir.h"

using namespace Qel_Sorvanta;

namespace {

struct Merger {
  TempDir dir;
  CVideoReconstruction reconstruction{"unused-config.txt"};
  // Point file j holds records keyed j + 0.5 k for k < sizes[j].
  explicit Merger(const std::vector<int>& sizes, int maxFileNum) {
    // Frames StartFrmIdx to EndFrmIdx give one point file each, here one per entry of sizes.
    reconstruction.workDir = dir.Path();
    reconstruction.params.StartFrmIdx = 0;
    reconstruction.params.EndFrmIdx = static_cast<int>(sizes.size()) - 1;
    reconstruction.params.MaxFileNum = maxFileNum;
    for (size_t j = 0; j < sizes.size(); ++j) {
      std::vector<SamplePoint> records;
      for (int k = 0; k < sizes[j]; ++k)
        records.push_back({static_cast<float>(j) + 0.5f * k, 1, 2, 3, 0, 0, 1, static_cast<int>(j), k, 0, 0});
      // Keys j, j + 0.5, j + 1 and so on overlap the next files' keys, so a merge must interleave
      // them; frame is j and the first pixel number k.
      EXPECT_TRUE(WritePointFile(File(j), records));
    }
  }
  std::string File(size_t j) const { return dir.File("_PtCld" + std::to_string(j) + ".raw"); }
  // Returns MergePointFiles' result, the number of point files left or -1 on failure, with
  // everything it printed.
  std::pair<int, std::string> Merge() {
    testing::internal::CaptureStdout();
    const int n = reconstruction.MergePointFiles();
    return {n, testing::internal::GetCapturedStdout()};
  }
  std::vector<SamplePoint> Records(size_t j) const {
    PointFileReader reader;
    std::vector<SamplePoint> records;
    // A missing or unopenable file gives no records; reading stops at the file's count or at a
    // failed read.
    if (!reader.Open(File(j))) return records;
    SamplePoint record;
    while (reader.RecordsRead() < reader.Count() && reader.Read(record)) records.push_back(record);
    return records;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

}  // namespace

TEST(MergePointFiles, NothingHappensUpToMaxFileNum) {
  // Three files and MaxFileNum 3: nothing is merged, nothing printed and file 0's records are
  // untouched.
  Merger merger({3, 0, 2}, 3);
  const auto [n, output] = merger.Merge();
  EXPECT_EQ(n, 3);
  EXPECT_EQ(output, "");
  EXPECT_EQ(merger.Records(0).size(), 3u);
}

TEST(MergePointFiles, GroupsOfNeighbouringFilesBecomeSortedFiles) {
  // 5 files, at most 2: 3 groups {0, 1}, {2, 3}, {4}, then 2 groups.
  Merger merger({2, 3, 0, 0, 1}, 2);
  const auto [n, output] = merger.Merge();
  EXPECT_EQ(n, 2);
  EXPECT_EQ(output, "Merged to 3 Files\nMerged to 2 Files\n");
  // The state file tells a later run that two point files hold the records.
  EXPECT_EQ(merger.Names(), (std::vector<std::string>{"_MrgPass.txt", "_PtCld0.raw", "_PtCld1.raw"}));
  // The state holds the last pass's counts: 3 inputs replaced by 2 outputs.
  EXPECT_EQ(ReadWholeFile(merger.dir.File("_MrgPass.txt")), "replaced 3 2\n");
  const std::vector<SamplePoint> first = merger.Records(0), second = merger.Records(1);
  ASSERT_EQ(first.size(), 5u);  // files 0 to 3
  ASSERT_EQ(second.size(), 1u);
  for (size_t k = 1; k < first.size(); ++k) EXPECT_LE(first[k - 1].key, first[k].key);
  EXPECT_EQ(second[0].frame, 4);
  EXPECT_EQ(first[2].key, 1.0f);  // file 1's first record after file 0's 0.0 and 0.5
}

TEST(MergePointFiles, AtEqualRecordsTheFileNumberDecidesBeforeTheFrame) {
  // Equal keys, positions and normals; the frame numbers run opposite to the
  // file numbers.
  Merger merger({0, 0, 0}, 2);
  // File 0 gets frame 1 and file 1 frame 0, both at pixel 7, 7; Merger's third file stays empty.
  for (int j = 0; j < 2; ++j)
    ASSERT_TRUE(WritePointFile(merger.File(j), {{0.5f, 1, 2, 3, 0, 0, 1, 1 - j, 7, 7, 0}}));
  merger.Merge();
  std::vector<int> frames;
  for (const SamplePoint& record : merger.Records(0)) frames.push_back(record.frame);
  // File 0's record comes first though its frame is higher, so file number breaks ties before
  // frame.
  EXPECT_EQ(frames, (std::vector<int>{1, 0}));
}

TEST(MergePointFiles, EmptyGroupsGiveEmptyFiles) {
  Merger merger({0, 0, 0}, 2);
  const auto [n, output] = merger.Merge();
  EXPECT_EQ(n, 2);
  // Each of the two outputs is four bytes, the count alone with no records.
  EXPECT_EQ(ReadWholeFile(merger.File(0)), std::string(4, '\0'));
  EXPECT_EQ(ReadWholeFile(merger.File(1)), std::string(4, '\0'));
}

TEST(MergePointFiles, TheStateAndMergedFilesAreWrittenAsNewFilesNotThroughLinks) {
  TempDir outside;
  const std::string kept = outside.Write("kept.txt", "outside");
  Merger merger({2, 3, 0, 0, 1}, 2);
  // A link at _MrgPass.tmp.txt into another folder; kept.txt must keep its text.
  std::filesystem::create_symlink(kept, merger.dir.File("_MrgPass.tmp.txt"));
  // A link that appears at the next merged file's name once the first is
  // written, after the run has cleared the names of earlier runs' files.
  const std::string first = merger.dir.File("_MrgPtCld0.raw");
  const std::string next = merger.dir.File("_MrgPtCld1.raw");
  // Once the first merged file is flushed, a link to kept.txt appears at the next merged file's
  // name; returning true lets each operation proceed.
  Platform::SetFileOperationHook([&](const char* op, const std::string& path) {
    if (std::string(op) == "flush" && path == first && !std::filesystem::is_symlink(next))
      std::filesystem::create_symlink(kept, next);
    return true;
  });
  const auto [n, output] = merger.Merge();
  // Cleared so the hook reaches neither the checks below nor later tests.
  Platform::SetFileOperationHook({});
  EXPECT_EQ(n, 2) << output;
  EXPECT_EQ(ReadWholeFile(kept), "outside");
  // Neither link remains, only the state file and the two final point files.
  EXPECT_EQ(merger.Names(),
            (std::vector<std::string>{"_MrgPass.txt", "_PtCld0.raw", "_PtCld1.raw"}));
  EXPECT_EQ(merger.Records(0).size(), 5u);
}

TEST(MergePointFiles, TwoPassesForManyFiles) {
  // 1000 files and at most 10: groups of 10 give 100 files, then 10.
  Merger merger(std::vector<int>(1000, 1), 10);
  const auto [n, output] = merger.Merge();
  EXPECT_EQ(n, 10);
  EXPECT_EQ(output, "Merged to 100 Files\nMerged to 10 Files\n");
  size_t total = 0;
  for (int j = 0; j < 10; ++j) total += merger.Records(j).size();
  EXPECT_EQ(total, 1000u);
  EXPECT_EQ(merger.Names().size(), 11u);  // with the state file
}

TEST(MergePointFiles, AFailureLeavesEveryPointFileAsItWas) {
  Merger merger({2, 1, 1, 3, 2}, 2);
  // File 3 is damaged: its count promises more records than it holds.
  const std::string damaged = ReadWholeFile(merger.File(3)).substr(0, 4 + 44 * 2);
  TempDir::WriteBytes(merger.File(3), damaged);
  std::vector<std::string> before;
  for (size_t j = 0; j < 5; ++j) before.push_back(ReadWholeFile(merger.File(j)));
  const auto [n, output] = merger.Merge();
  EXPECT_EQ(n, -1);
  EXPECT_NE(output.find("The point file " + merger.File(3) + " is damaged"), std::string::npos) << output;
  // Every point file is compared byte for byte, so the failed run removed or rewrote none.
  for (size_t j = 0; j < 5; ++j) EXPECT_EQ(ReadWholeFile(merger.File(j)), before[j]) << j;
  EXPECT_EQ(merger.Names().size(), 5u);  // no merged file left behind
}

TEST(MergePointFiles, TheStateFileOfAnEarlierMergeSetsTheFileCount) {
  // Frames 0 ... 4 were merged into three files; MaxFileNum is now 2.
  Merger merger({2, 1, 1}, 2);
  merger.reconstruction.params.EndFrmIdx = 4;
  // The state says five frames were replaced by three files, so only _PtCld0 to _PtCld2 are
  // inputs, though EndFrmIdx gives five frames.
  const std::string state = merger.dir.Write("_MrgPass.txt", "replaced 5 3\n");
  const auto [n, output] = merger.Merge();
  EXPECT_EQ(n, 2);
  EXPECT_EQ(output, "Merged to 2 Files\n");
  EXPECT_EQ(merger.Records(0).size() + merger.Records(1).size(), 4u);
  // The state is rewritten for the new pass.
  EXPECT_EQ(ReadWholeFile(state), "replaced 3 2\n");

  // Each text is refused: empty, too few or too many numbers, an unknown word, counts out of
  // range, negative or overflowing numbers, or characters after a number.
  for (const char* damaged :
       {"", "replaced 5\n", "finished 5 3\n", "replaced 2 3\n", "written 5 0\n", "deleted 5 3 1\n",
        "written 5 3 12 17\n", "selected 3 3 12\n", "selected 3 3 12 17 1\n",
        "selected 3 3 -1 17\n", "selected 3 3 99999999999999999999 17\n",
        "selected 3 3 12 -99999999999999999999\n", "written 5x 3\n"}) {
    SCOPED_TRACE(damaged);
    // A fresh folder each time, so one damaged text cannot affect the next.
    Merger again({2, 1, 1}, 2);
    again.dir.Write("_MrgPass.txt", damaged);
    const auto [failed, message] = again.Merge();
    EXPECT_EQ(failed, -1);
    EXPECT_NE(message.find("The merge state file " + again.dir.File("_MrgPass.txt") + " is damaged"),
              std::string::npos)
        << message;
    EXPECT_EQ(again.Records(2).size(), 1u);  // the point files are untouched
  }
}

TEST(MergePointFiles, AWrittenPassWithAMissingOrCutMergedFileIsMergedAgain) {
  // 5 files, at most 2: a first pass to 3 files, a second to 2.
  Merger whole({2, 3, 1, 0, 1}, 2);
  // An uninterrupted run of the same files, kept to compare records at the end.
  ASSERT_EQ(whole.Merge().first, 2);
  struct Case {
    int pass;             // the pass stopped after recording it as written
    bool cut;             // merged file 0 cut short, or missing
    int inputs;           // the pass's input count
    std::string message;  // about merged file 0: none when it is missing
  };
  const Case cases[] = {
      {1, false, 5, ""},
      {1, true, 5, "The point file "},
      {2, false, 3, ""},
      {2, true, 3, "The point file "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pass) + (c.cut ? " cut" : " missing"));
    Merger merger({2, 3, 1, 0, 1}, 2);
    // The pass's first input delete fails: its merged files are written and
    // recorded, its inputs all there.
    auto removals = std::make_shared<int>(0);
    const std::string firstInput = merger.File(0);
    const int pass = c.pass;
    // Captured by value, the counter sits behind a shared_ptr so it can change inside the lambda
    // and across its copies; _PtCld0 is an input of each pass, so its pass-th removal fails inside
    // that pass, after the state records it written.
    Platform::SetFileOperationHook([=](const char* op, const std::string& path) {
      return !(std::string(op) == "remove" && path == firstInput && ++*removals == pass);
    });
    const int stopped = merger.Merge().first;
    Platform::SetFileOperationHook(nullptr);
    ASSERT_EQ(stopped, -1);
    // The state reads written with the pass's counts: 5 3 after the first pass, 3 2 after the
    // second.
    ASSERT_EQ(ReadWholeFile(merger.dir.File("_MrgPass.txt")),
              "written " + std::to_string(c.inputs) + (c.pass == 1 ? " 3\n" : " 2\n"));
    const std::string merged = merger.dir.File("_MrgPtCld0.raw");
    // Cutting keeps the count and two records; either way the pass's recorded outputs are no
    // longer whole.
    if (c.cut)
      TempDir::WriteBytes(merged, ReadWholeFile(merged).substr(0, 4 + 44 * 2));
    else
      std::filesystem::remove(merged);

    // The pass merged again stops before it is recorded as written (any
    // state write once the old record is off the disk fails); the run after
    // it must still find the pass's inputs.
    const std::string statePath = merger.dir.File("_MrgPass.txt");
    // rfind at position 0 tests only whether the state text starts with "written ".
    Platform::SetFileOperationHook([=](const char* op, const std::string& path) {
      return !(std::string(op) == "replace" && path == statePath &&
               ReadWholeFile(statePath).rfind("written ", 0) != 0);
    });
    const auto [again, output] = merger.Merge();
    Platform::SetFileOperationHook(nullptr);
    EXPECT_EQ(again, -1) << output;
    // A missing merged file is what the merge again is for, not a failure.
    if (c.message.empty())
      EXPECT_EQ(output.find(merged), std::string::npos) << output;
    else
      EXPECT_NE(output.find(c.message + merged), std::string::npos) << output;
    // The redo names the pass's inputs, _PtCld0 up to index inputs - 1: 0 to 4 after the first
    // pass, 0 to 2 after the second.
    EXPECT_NE(
        output.find("The pass recorded in " + statePath + " is merged again from the point files " +
                    merger.File(0) + " ... " + merger.File(c.inputs - 1) + "\n"),
        std::string::npos)
        << output;
    // A third run without hooks finishes, and its records must match the uninterrupted run byte
    // for byte.
    const int n = merger.Merge().first;
    EXPECT_EQ(n, 2);
    for (size_t j = 0; j < 2; ++j) {
      const std::vector<SamplePoint> expected = whole.Records(j), got = merger.Records(j);
      ASSERT_EQ(got.size(), expected.size()) << j;
      for (size_t k = 0; k < got.size(); ++k)
        EXPECT_EQ(std::memcmp(&got[k], &expected[k], sizeof(SamplePoint)), 0) << j << " " << k;
    }
    EXPECT_EQ(merger.Names(),
              (std::vector<std::string>{"_MrgPass.txt", "_PtCld0.raw", "_PtCld1.raw"}));
  }

  // A damaged input as well: nothing can be merged again, nothing is touched.
  Merger merger({2, 3, 1, 0, 1}, 2);
  // This hook fails every removal of _PtCld0, so the first pass stops with its state written, as
  // in the pass 1 cases above.
  Platform::SetFileOperationHook([&](const char* op, const std::string& path) {
    return !(std::string(op) == "remove" && path == merger.File(0));
  });
  ASSERT_EQ(merger.Merge().first, -1);
  Platform::SetFileOperationHook(nullptr);
  // Merged file 2 missing calls for a redo, and overwriting file 3 leaves an input that is not
  // whole.
  std::filesystem::remove(merger.dir.File("_MrgPtCld2.raw"));
  TempDir::WriteBytes(merger.File(3), "\1\0\0\0");
  const std::vector<std::string> before = merger.Names();
  const auto [n, output] = merger.Merge();
  EXPECT_EQ(n, -1);
  EXPECT_NE(output.find("The point file " + merger.File(3) + " is damaged"), std::string::npos)
      << output;
  EXPECT_NE(output.find("The merged point files " + merger.dir.File("_MrgPtCld0.raw") + " ... " +
                        merger.dir.File("_MrgPtCld1.raw") + " are kept, since the point files " +
                        merger.File(0) + " ... " + merger.File(4) + " that the merge state file " +
                        merger.dir.File("_MrgPass.txt") +
                        " (\"written 5 3\") names do not hold all records: " + merger.File(3) +
                        " is not whole; no file is changed. "),
            std::string::npos)
      << output;
  // Names and state file are both unchanged, so nothing was deleted or rewritten.
  EXPECT_EQ(merger.Names(), before);
  EXPECT_EQ(ReadWholeFile(merger.dir.File("_MrgPass.txt")), "written 5 3\n");
}

TEST(MergePointFiles, NoPointFileAtAllIsToldApartFromAMissingOne) {
  struct Case {
    std::vector<int> removed;
    const char* psr;      // a PSR.npts from an earlier run, or none
    std::string message;  // '@' the folder
    bool noneLeft;
  };
  const Case cases[] = {
      {{0, 1, 2},
       "1 2 3 0 0 1\n",
       "There is no point file to merge: @_PtCld0.raw ... @_PtCld2.raw are all missing; set "
       "IfRunPointSample 1 to sample again, or IfRunPointSample 0 and IfRunMergePoint 0 to mesh "
       "the existing @PSR.npts\n",
       true},
      {{0, 1, 2},
       "",  // an empty one has nothing to mesh
       "There is no point file to merge: @_PtCld0.raw ... @_PtCld2.raw are all missing; set "
       "IfRunPointSample 1 to sample again\n",
       true},
      {{0, 1, 2},
       nullptr,
       "There is no point file to merge: @_PtCld0.raw ... @_PtCld2.raw are all missing; set "
       "IfRunPointSample 1 to sample again\n",
       true},
      {{1}, "1 2 3 0 0 1\n", "Can't open the point file @_PtCld1.raw: No such file or directory\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Merger merger({1, 1, 1}, 2);
    for (int j : c.removed) std::filesystem::remove(merger.File(j));
    if (c.psr) merger.dir.Write("PSR.npts", c.psr);
    std::string message = c.message;
    // Each '@' becomes the temporary folder's path, as in the messages the merge prints.
    for (size_t at; (at = message.find('@')) != std::string::npos;)
      message.replace(at, 1, merger.dir.Path());
    const auto [n, output] = merger.Merge();
    EXPECT_EQ(n, -1);
    EXPECT_NE(output.find(message), std::string::npos) << output;
    // The none-left message appears only when every point file is gone; one missing file gives an
    // open error instead.
    EXPECT_EQ(output.find("There is no point file") != std::string::npos, c.noneLeft) << output;
  }
}

TEST(MergePointFiles, ARecordedSelectionIsFinishedOnlyWhenItsOutputsAreWhatItWrote) {
  const std::string psrText = "1 2 3 0 0 1\n", objText = "vn 0 0 1\nv 1 2 3\n";
  // 12 and 17 are the byte lengths of psrText and objText, the numbers the messages below quote.
  const std::string sizes = std::to_string(psrText.size()) + " " + std::to_string(objText.size());
  struct Case {
    const char* what;
    std::string record;
    const char* psr;         // PSR.npts as the run finds it, or none
    const char* obj;         // PtNorm.obj likewise
    std::string difference;  // after "records a complete selection, but "; '@' the folder
  };
  const Case cases[] = {
      {"as written", "selected 3 3 " + sizes + "\n", psrText.c_str(), objText.c_str(), ""},
      {"PSR.npts missing", "selected 3 3 " + sizes + "\n", nullptr, objText.c_str(),
       "@PSR.npts is missing"},
      {"PSR.npts empty", "selected 3 3 " + sizes + "\n", "", objText.c_str(),
       "@PSR.npts holds 0 bytes, not the 12 it was written with"},
      {"PSR.npts longer", "selected 3 3 " + sizes + "\n", "1 2 3 0 0 1\n4 5 6 0 0 1\n",
       objText.c_str(), "@PSR.npts holds 24 bytes, not the 12 it was written with"},
      {"PtNorm.obj cut", "selected 3 3 " + sizes + "\n", psrText.c_str(), "vn 0 0 1\n",
       "@PtNorm.obj holds 9 bytes, not the 17 it was written with"},
      {"PtNorm.obj missing", "selected 3 3 " + sizes + "\n", psrText.c_str(), nullptr,
       "@PtNorm.obj is missing"},
      {"record of the older form", "selected 3 3\n", psrText.c_str(), objText.c_str(),
       "it does not record the sizes of @PSR.npts and @PtNorm.obj"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An earlier run selected from three point files and deleted the first,
    // so that the points cannot be selected again.
    Merger merger({1, 1, 1}, 2);
    // Sampling off and merging on; with _PtCld0 gone the run can only accept the recorded
    // selection or stop.
    merger.reconstruction.params.IfRunPointSample = false;
    merger.reconstruction.params.IfRunMergePoint = true;
    std::filesystem::remove(merger.File(0));
    merger.dir.Write("_MrgPass.txt", c.record);
    if (c.psr) merger.dir.Write("PSR.npts", c.psr);
    if (c.obj) merger.dir.Write("PtNorm.obj", c.obj);
    const std::vector<std::string> before = merger.Names();
    testing::internal::CaptureStdout();
    const bool ok = merger.reconstruction.BuildPointCloud();
    const std::string output = testing::internal::GetCapturedStdout();
    // Success needs a record with sizes and both outputs present at exactly those sizes.
    EXPECT_EQ(ok, c.difference.empty()) << output;
    if (c.difference.empty()) {
      EXPECT_NE(output.find(merger.dir.File("PSR.npts") + " is complete"), std::string::npos)
          << output;
      // On success the point files and the state file are gone, leaving only the two outputs.
      EXPECT_EQ(merger.Names(), (std::vector<std::string>{"PSR.npts", "PtNorm.obj"}));
      EXPECT_EQ(ReadWholeFile(merger.dir.File("PSR.npts")), psrText);
      continue;
    }
    // After the mismatch the run tries to select again, cannot open _PtCld0, deletes nothing and
    // points to sampling again.
    std::string message = "The merge state file " + merger.dir.File("_MrgPass.txt") +
                          " records a complete selection, but " + c.difference + "\n" +
                          "Can't open the point file @_PtCld0.raw: No such file or directory\n" +
                          "Nothing is deleted, since the point files @_PtCld0.raw ... "
                          "@_PtCld2.raw are not all there to select again; set IfRunPointSample 1 "
                          "to sample again\n";
    for (size_t at; (at = message.find('@')) != std::string::npos;)
      message.replace(at, 1, merger.dir.Path());
    EXPECT_NE(output.find(message), std::string::npos) << output;
    // Names and state record are unchanged, so nothing was deleted.
    EXPECT_EQ(merger.Names(), before);
    EXPECT_EQ(ReadWholeFile(merger.dir.File("_MrgPass.txt")), c.record);
  }
}
