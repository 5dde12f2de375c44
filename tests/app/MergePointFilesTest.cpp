#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "PointFile.h"
#include "VideoReconstruction.h"
#include "support/TempDir.h"

using namespace Qel_Sorvanta;

namespace {

struct Merger {
  TempDir dir;
  CVideoReconstruction reconstruction{"unused-config.txt"};
  // Point file j holds records keyed j + 0.5 k for k < sizes[j].
  explicit Merger(const std::vector<int>& sizes, int maxFileNum) {
    reconstruction.workDir = dir.Path();
    reconstruction.params.StartFrmIdx = 0;
    reconstruction.params.EndFrmIdx = static_cast<int>(sizes.size()) - 1;
    reconstruction.params.MaxFileNum = maxFileNum;
    for (size_t j = 0; j < sizes.size(); ++j) {
      std::vector<SamplePoint> records;
      for (int k = 0; k < sizes[j]; ++k)
        records.push_back({static_cast<float>(j) + 0.5f * k, 1, 2, 3, 0, 0, 1, static_cast<int>(j), k, 0, 0});
      EXPECT_TRUE(WritePointFile(File(j), records));
    }
  }
  std::string File(size_t j) const { return dir.File("_PtCld" + std::to_string(j) + ".raw"); }
  std::pair<int, std::string> Merge() {
    testing::internal::CaptureStdout();
    const int n = reconstruction.MergePointFiles();
    return {n, testing::internal::GetCapturedStdout()};
  }
  std::vector<SamplePoint> Records(size_t j) const {
    PointFileReader reader;
    std::vector<SamplePoint> records;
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
  for (int j = 0; j < 2; ++j)
    ASSERT_TRUE(WritePointFile(merger.File(j), {{0.5f, 1, 2, 3, 0, 0, 1, 1 - j, 7, 7, 0}}));
  merger.Merge();
  std::vector<int> frames;
  for (const SamplePoint& record : merger.Records(0)) frames.push_back(record.frame);
  EXPECT_EQ(frames, (std::vector<int>{1, 0}));
}

TEST(MergePointFiles, EmptyGroupsGiveEmptyFiles) {
  Merger merger({0, 0, 0}, 2);
  const auto [n, output] = merger.Merge();
  EXPECT_EQ(n, 2);
  EXPECT_EQ(ReadWholeFile(merger.File(0)), std::string(4, '\0'));
  EXPECT_EQ(ReadWholeFile(merger.File(1)), std::string(4, '\0'));
}

TEST(MergePointFiles, TwoPassesForManyFiles) {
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
  for (size_t j = 0; j < 5; ++j) EXPECT_EQ(ReadWholeFile(merger.File(j)), before[j]) << j;
  EXPECT_EQ(merger.Names().size(), 5u);  // no merged file left behind
}

TEST(MergePointFiles, TheStateFileOfAnEarlierMergeSetsTheFileCount) {
  // Frames 0 ... 4 were merged into three files; MaxFileNum is now 2.
  Merger merger({2, 1, 1}, 2);
  merger.reconstruction.params.EndFrmIdx = 4;
  const std::string state = merger.dir.Write("_MrgPass.txt", "replaced 5 3\n");
  const auto [n, output] = merger.Merge();
  EXPECT_EQ(n, 2);
  EXPECT_EQ(output, "Merged to 2 Files\n");
  EXPECT_EQ(merger.Records(0).size() + merger.Records(1).size(), 4u);
  EXPECT_EQ(ReadWholeFile(state), "replaced 3 2\n");

  for (const char* damaged : {"", "replaced 5\n", "finished 5 3\n", "replaced 2 3\n", "written 5 0\n",
                              "deleted 5 3 1\n"}) {
    SCOPED_TRACE(damaged);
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
