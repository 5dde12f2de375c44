/*
 * Tests RecordsHeld, which says whether each record of some point files is matched one for one by
 * a record of other point files, and PointFileHolders, which checks a merged file against the
 * point files of its frames. Files are written in merge order with WritePointFile and opened with
 * PointFileReader. A repeated record needs a repeated match, and a record with the same key but
 * another pixel is not held; an unheld record is reported by frame and pixel.
 */
#include "HeldRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>

#include "support/TempDir.h"

using namespace Qel_Sorvanta;

namespace {

SamplePoint Record(float key, float x, int frame, int pixelX) {
  // Only key, x, frame and the first pixel number vary; the fixed 7 shows as the second pixel
  // number in messages.
  return {key, x, 2, 3, 0, 0, -1, frame, pixelX, 7, 1};
}

// The records in the order a point file of one frame holds them.
std::vector<SamplePoint> Sorted(std::vector<SamplePoint> records) {
  // Gives the order a point file's records are kept in, comparing merge entries that all carry
  // file number 0.
  std::sort(records.begin(), records.end(), [](const SamplePoint& a, const SamplePoint& b) {
    return ToMergeEntry(a, 0) < ToMergeEntry(b, 0);
  });
  return records;
}

// Opens the files as point files.
std::vector<PointFileReader> Open(const std::vector<std::string>& paths) {
  std::vector<PointFileReader> readers(paths.size());
  for (size_t j = 0; j < paths.size(); ++j) EXPECT_TRUE(readers[j].Open(paths[j])) << paths[j];
  return readers;
}

// What a merge of the files writes.
std::vector<SamplePoint> Merged(const std::vector<std::string>& paths) {
  std::vector<PointFileReader> readers = Open(paths);
  std::vector<SamplePoint> records;
  // Returning true keeps the merge going; each entry is turned back into a record.
  EXPECT_TRUE(MergeRecords(readers, [&](const MergeHeapEntry& entry) {
    records.push_back(ToRecord(entry));
    return true;
  }));
  return records;
}

Holding Held(const std::string& doomed, const std::vector<std::string>& keepers,
             std::string* unheld = nullptr) {
  std::vector<PointFileReader> doomedFile = Open({doomed});
  std::vector<PointFileReader> readers = Open(keepers);
  return RecordsHeld(doomedFile, readers, "they do not hold", unheld);
}

}  // namespace

TEST(HeldRecords, EveryRecordMustBeAmongThoseOfTheOtherFiles) {
  TempDir dir;
  // Equal in key, position and normal: the files may hold them in any order.
  const SamplePoint a = Record(0.5f, 1, 3, 10), b = Record(0.5f, 1, 4, 11);
  const SamplePoint c = Record(0.25f, 2, 3, 12), d = Record(0.75f, 1, 4, 13);
  ASSERT_TRUE(WritePointFile(dir.File("three.raw"), {c, a, d}));
  ASSERT_TRUE(WritePointFile(dir.File("four.raw"), {b}));
  ASSERT_TRUE(WritePointFile(dir.File("empty.raw"), {}));
  const std::vector<std::string> keepers = {dir.File("three.raw"), dir.File("four.raw")};
  const struct {
    const char* name;
    std::vector<SamplePoint> records;
    const char* unheld;  // null: held
  } cases[] = {
      {"all of them, ties in the other order", {c, b, a, d}, nullptr},
      {"some of them", {b, d}, nullptr},
      {"none", {}, nullptr},
      {"one twice that they hold once", {c, a, a}, "a point of frame 3 (pixel 10, 7) that they do not hold"},
      {"one they do not hold", {c, Record(0.5f, 1, 4, 14)}, "a point of frame 4 (pixel 14, 7) that they do not hold"},
      {"one past their last", {d, Record(0.9f, 1, 5, 1)}, "a point of frame 5 (pixel 1, 7) that they do not hold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // doomed.raw keeps each case's order unsorted; the first case puts b, from four.raw, before a.
    ASSERT_TRUE(WritePointFile(dir.File("doomed.raw"), c.records));
    std::string unheld;
    EXPECT_EQ(Held(dir.File("doomed.raw"), keepers, &unheld),
              c.unheld ? Holding::notHeld : Holding::held);
    // A held result leaves unheld empty; the pixel-14 record ties b in key and position but
    // differs in pixel, so it is not held.
    EXPECT_EQ(unheld, c.unheld ? c.unheld : "");
  }
  std::string unheld;
  // An empty keeper holds nothing of three.raw, while an empty doomed file is held even with no
  // keepers.
  EXPECT_EQ(Held(dir.File("three.raw"), {dir.File("empty.raw")}, &unheld), Holding::notHeld);
  EXPECT_EQ(Held(dir.File("empty.raw"), {}), Holding::held);
}

TEST(HeldRecords, AgreesWithACountOfEveryRecordOnRandomFiles) {
  // Few values, so that records often tie or repeat; the truth is a count of
  // every record's bytes.
  std::mt19937 random(7);
  // Seed 7 makes all 200 rounds the same on every run; pick(n) gives 0 to n - 1.
  auto pick = [&](int n) { return static_cast<int>(random() % n); };
  auto bytes = [](const SamplePoint& r) { return std::string(reinterpret_cast<const char*>(&r), sizeof r); };
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    std::vector<std::string> keepers;
    std::multiset<std::string> theirs;
    for (int f = 0; f < 3; ++f) {
      std::vector<SamplePoint> records;
      for (int k = pick(6); k > 0; --k)
        records.push_back(Record(0.25f * (1 + pick(2)), static_cast<float>(pick(2)), f, pick(3)));
      // Each keeper file gets up to five records of frame f: key 0.25 or 0.5, x 0 or 1, pixel 0 to
      // 2.
      keepers.push_back(dir.File("keeper" + std::to_string(f) + ".raw"));
      ASSERT_TRUE(WritePointFile(keepers.back(), Sorted(records)));
      for (const SamplePoint& r : records) theirs.insert(bytes(r));
    }
    // A merged file of theirs with records dropped, repeated or made up.
    std::vector<SamplePoint> doomed;
    for (const SamplePoint& r : Merged(keepers)) {
      // Of 8 fates, 0 drops the record, 1 repeats it and 2 adds a copy at pixel 3, which no keeper
      // holds since pick(3) stops at 2; the rest keep it once.
      const int fate = pick(8);
      if (fate == 0) continue;
      doomed.push_back(r);
      if (fate == 1) doomed.push_back(r);
      if (fate == 2) doomed.push_back(Record(r.key, r.x, r.frame, 3));
    }
    // Each doomed record takes one equal byte string out of left; finding none makes the expected
    // result not held.
    std::multiset<std::string> mine, left = theirs;
    bool held = true;
    for (const SamplePoint& r : doomed) {
      const auto found = left.find(bytes(r));
      if (found == left.end()) held = false;
      else left.erase(found);
    }
    // Spread over one to three files, as the inputs left of a group are.
    std::vector<std::vector<SamplePoint>> parts(1 + pick(3));
    // Records go to random parts, each then sorted as a point file's records are.
    for (const SamplePoint& r : doomed) parts[pick(static_cast<int>(parts.size()))].push_back(r);
    std::vector<std::string> doomedFiles;
    for (size_t p = 0; p < parts.size(); ++p) {
      doomedFiles.push_back(dir.File("doomed" + std::to_string(p) + ".raw"));
      ASSERT_TRUE(WritePointFile(doomedFiles.back(), Sorted(parts[p])));
    }
    std::vector<PointFileReader> doomedReaders = Open(doomedFiles), keeperReaders = Open(keepers);
    EXPECT_EQ(RecordsHeld(doomedReaders, keeperReaders, "they do not hold", nullptr),
              held ? Holding::held : Holding::notHeld);
  }
}

TEST(HeldRecords, TheFirstFileThatHoldsARecordNotHeldIsNamed) {
  TempDir dir;
  // late, key 0.9, and early, key 0.1, are both absent from the keeper, which holds only a and b.
  const SamplePoint a = Record(0.5f, 1, 0, 1), b = Record(0.25f, 1, 1, 2);
  const SamplePoint late = Record(0.9f, 1, 0, 3), early = Record(0.1f, 1, 1, 4);
  ASSERT_TRUE(WritePointFile(dir.File("keeper.raw"), Sorted({a, b})));
  const struct {
    const char* name;
    std::vector<std::vector<SamplePoint>> doomed;
    int named;  // -1: held
    const char* unheld;
  } cases[] = {
      {"all held", {{a}, {b}}, -1, ""},
      {"the first file's, though the second's comes first in merge order",
       {{a, late}, {early, b}, {}}, 0, "a point of frame 0 (pixel 3, 7) that they do not hold"},
      {"the second file's", {{}, {a}, {b, late}}, 2, "a point of frame 0 (pixel 3, 7) that they do not hold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> paths;
    for (size_t j = 0; j < c.doomed.size(); ++j) {
      paths.push_back(dir.File("doomed" + std::to_string(j) + ".raw"));
      ASSERT_TRUE(WritePointFile(paths.back(), Sorted(c.doomed[j])));
    }
    std::vector<PointFileReader> doomed = Open(paths), keepers = Open({dir.File("keeper.raw")});
    std::string unheld;
    // 99 is no case's index, so a named left unset fails the check.
    size_t named = 99;
    // named is the index of the first doomed reader, by position, that holds an unheld record: in
    // the second case late in file 0 wins though early in file 1 comes first in merge order, and
    // the empty first file still counts in the third.
    EXPECT_EQ(RecordsHeld(doomed, keepers, "they do not hold", &unheld, &named),
              c.named < 0 ? Holding::held : Holding::notHeld);
    EXPECT_EQ(unheld, c.unheld);
    if (c.named >= 0) EXPECT_EQ(named, static_cast<size_t>(c.named));
  }
}

TEST(HeldRecords, AMergedFileIsComparedWithThePointFilesOfItsFrames) {
  TempDir dir;
  const std::vector<std::string> pointFiles = {dir.File("_PtCld0.raw"), dir.File("_PtCld1.raw"),
                                               dir.File("_PtCld2.raw")};
  // _PtCld0 holds frames 0 and 1, _PtCld1 frame 2, and _PtCld2 nothing.
  ASSERT_TRUE(WritePointFile(pointFiles[0], Sorted({Record(0.5f, 1, 0, 1), Record(0.25f, 1, 1, 2)})));
  ASSERT_TRUE(WritePointFile(pointFiles[1], Sorted({Record(0.5f, 1, 2, 3), Record(0.75f, 2, 2, 4)})));
  ASSERT_TRUE(WritePointFile(pointFiles[2], {}));
  PointFileHolders holders;
  ASSERT_TRUE(holders.Read(pointFiles));
  const std::vector<SamplePoint> merged = Merged({pointFiles[0], pointFiles[1]});
  ASSERT_EQ(merged.size(), 4u);
  const std::string path = dir.File("_MrgPtCld0.raw");
  std::string unheld;
  ASSERT_TRUE(WritePointFile(path, merged));
  EXPECT_EQ(holders.Holds(path, &unheld), Holding::held) << unheld;
  // Cut short by a stop: its whole records count.
  std::filesystem::resize_file(path, 4 + 2 * 44 + 30);
  EXPECT_EQ(holders.Holds(path, &unheld), Holding::held) << unheld;

  const struct {
    const char* name;
    std::string bytes;
    const char* unheld;
  } cases[] = {
      {"a frame none of them holds", "",
       "holds a point of frame 5 (pixel 6, 7) that none of them holds"},
      {"a point its frame's file does not hold", "",
       "holds a point of frame 2 (pixel 9, 7) that none of them holds"},
      {"a negative count", std::string("\xff\xff\xff\xff", 4),
       "is damaged, so its records cannot be compared"},
  };
  // Both have key 0.5, so inserting after merged's first record, key 0.25, keeps key order; no
  // file holds frame 5, and frame 2 has no pixel 9.
  const SamplePoint wrong[] = {Record(0.5f, 1, 5, 6), Record(0.5f, 1, 2, 9)};
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].name);
    if (cases[k].bytes.empty()) {
      std::vector<SamplePoint> records = merged;
      records.insert(records.begin() + 1, wrong[k]);
      ASSERT_TRUE(WritePointFile(path, records));
    } else {
      // The third case is four bytes alone, a damaged file.
      dir.Write("_MrgPtCld0.raw", cases[k].bytes);
    }
    // Holds also prints; that output is discarded.
    testing::internal::CaptureStdout();
    EXPECT_EQ(holders.Holds(path, &unheld), Holding::notHeld);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(unheld, cases[k].unheld);
  }
}
