/*
 * Checks the point file format and its readers: a 4-byte native record count followed by that many
 * 44-byte SamplePoint records, as written by WritePointFile. Open accepts only a file whose size
 * is exactly 4 + 44 × count, while OpenWrittenPart accepts a file cut short and counts only its
 * whole records. Every refusal is checked by the exact line printed to stdout, which is captured
 * around each call. Calls that could block for ever on a FIFO run in a child process under a
 * five-second alarm. The merge test feeds several opened readers to MergeRecords and to
 * RecordMerger and compares the order in which each yields the records.
 */
#include "PointFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

#include "support/ChildProcess.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"
#include "support/UnreadableFile.h"

using namespace Qel_Sorvanta;

namespace {

// Fields other than the key, x, frame and pixelX are fixed, so records differ only where a test
// needs them to. With 11 four-byte fields in the 44-byte record, x lies at offset 4 and pixelX at
// offset 32.
SamplePoint Record(float key, float x, int frame, int pixelX) {
  return {key, x, 2, 3, 0, 0, -1, frame, pixelX, 7, 1};
}

std::string Bytes(std::int32_t count, const std::vector<SamplePoint>& records) {
  // Builds the expected file image by hand: the count's 4 bytes in host order, then the records'
  // memory as it is. This lets a test write a count that disagrees with the records, or a negative
  // one, on purpose.
  std::string bytes(reinterpret_cast<const char*>(&count), 4);
  bytes.append(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(SamplePoint));
  return bytes;
}

}  // namespace

TEST(PointFile, WritesCountThenRecordsAndReadsThemBack) {
  TempDir dir;
  const std::vector<SamplePoint> records = {Record(0.5f, 1, 3, 4), Record(0.75f, -2, 3, 6)};
  ASSERT_TRUE(WritePointFile(dir.File("_PtCld0.raw"), records));
  const std::string bytes = ReadWholeFile(dir.File("_PtCld0.raw"));
  // 4 bytes of count plus two 44-byte records gives 92 bytes.
  ASSERT_EQ(bytes.size(), 4u + 2 * 44);
  EXPECT_EQ(bytes, Bytes(2, records));
  float x;
  // Offset 4 + 44 + 4 = 52 is the x field of the second record, which was written as -2.
  std::memcpy(&x, bytes.data() + 4 + 44 + 4, 4);
  EXPECT_EQ(x, -2.0f);
  std::int32_t pixelX;
  // Offset 4 + 44 + 32 = 80 is the second record's pixelX, which was written as 6.
  std::memcpy(&pixelX, bytes.data() + 4 + 44 + 32, 4);
  EXPECT_EQ(pixelX, 6);

  PointFileReader reader;
  ASSERT_TRUE(reader.Open(dir.File("_PtCld0.raw")));
  EXPECT_EQ(reader.Count(), 2);
  SamplePoint back;
  ASSERT_TRUE(reader.Read(back));
  ASSERT_TRUE(reader.Read(back));
  // After two reads, back holds the second record, which must match the written one byte for byte.
  EXPECT_EQ(std::memcmp(&back, &records[1], sizeof(back)), 0);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(reader.Read(back));  // no third record
  // The message counts records from zero, so the missing third record is named record 2.
  EXPECT_NE(testing::internal::GetCapturedStdout().find("record 2 of the point file"), std::string::npos);
}

TEST(PointFile, DamagedFilesAreRefusedByName) {
  const std::vector<SamplePoint> one = {Record(1, 1, 0, 0)};
  struct Case {
    const char* name;
    std::string bytes;
    const char* damage;  // what the line says after "is damaged: "
  };
  // Each size is checked against 4 + 44 × count. 48 bytes fits only a count of 1, so counts of 2
  // and 0 over one record fail, and so does 40 bytes for one record. A count of -1 fits no size,
  // and fewer than 4 bytes leave no count to read.
  const Case cases[] = {
      {"empty", "", "its size 0 bytes is too short for a record count"},
      {"a count cut short", Bytes(1, one).substr(0, 2),
       "its size 2 bytes is too short for a record count"},
      {"count above the records", Bytes(2, one),
       "its size 48 bytes does not fit its record count 2"},
      {"count below the records", Bytes(0, one),
       "its size 48 bytes does not fit its record count 0"},
      {"negative count", Bytes(-1, {}), "its size 4 bytes does not fit its record count -1"},
      {"a record cut short", Bytes(1, one).substr(0, 40),
       "its size 40 bytes does not fit its record count 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.Write("_PtCld3.raw", c.bytes);
    PointFileReader reader;
    testing::internal::CaptureStdout();
    // Open refuses, and the only output is one line naming the full path and the damage.
    EXPECT_FALSE(reader.Open(path));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "The point file " + path + " is damaged: " + c.damage + "\n");
  }
  // A missing file is reported with the system's reason, not as damage.
  PointFileReader missing;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(missing.Open("/nonexistent/_PtCld0.raw"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Can't open the point file /nonexistent/_PtCld0.raw: No such file or directory\n");
}

TEST(PointFile, TheWrittenPartOfAFileCutShortCountsItsWholeRecords) {
  const std::vector<SamplePoint> three = {Record(1, 1, 0, 0), Record(2, 1, 0, 1), Record(3, 1, 0, 2)};
  // Unlike Open, OpenWrittenPart takes a size that stops short of the count as a file still being
  // written. For example, 4 + 2 × 44 + 10 = 102 bytes holds two whole records, and the partial
  // third is not counted. A file under 4 bytes counts as 0 records. More bytes than the count
  // allows, or a negative count, are still damage.
  const struct {
    const char* name;
    std::string bytes;
    int count;  // -1: refused as damaged
  } cases[] = {
      {"whole", Bytes(3, three), 3},
      {"cut in its third record", Bytes(3, three).substr(0, 4 + 2 * 44 + 10), 2},
      {"cut where its third record begins", Bytes(3, three).substr(0, 4 + 2 * 44), 2},
      {"cut in its count", Bytes(3, three).substr(0, 3), 0},
      {"empty", "", 0},
      {"bytes past its count", Bytes(1, three), -1},
      {"negative count", Bytes(-1, {}), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.Write("_MrgPtCld0.raw", c.bytes);
    PointFileReader reader;
    testing::internal::CaptureStdout();
    // Success is expected exactly when the case gives a count of 0 or more.
    EXPECT_EQ(reader.OpenWrittenPart(path), c.count >= 0);
    const std::string output = testing::internal::GetCapturedStdout();
    if (c.count < 0) {
      EXPECT_NE(output.find("The point file " + path + " is damaged"), std::string::npos) << output;
      continue;
    }
    // A cut file is accepted silently: no line is printed.
    EXPECT_EQ(output, "");
    // Whole() is true only when the size matched the count in full.
    EXPECT_EQ(reader.Whole(), std::string(c.name) == "whole");
    ASSERT_EQ(reader.Count(), c.count);
    SamplePoint record;
    // Only the counted records are read, and each must equal the record written at that place.
    for (int k = 0; k < c.count; ++k) {
      ASSERT_TRUE(reader.Read(record));
      EXPECT_EQ(std::memcmp(&record, &three[k], sizeof(record)), 0);
    }
  }
}

TEST(PointFile, WhatIsNotARegularFileIsRefusedUnreadNotAsDamage) {
  // A folder and a link to this process's memory would open; a pipe with a
  // writer would read: none of them is read.
  TempDir dir;
  // Each entry is something at the path that is not a regular file. Each must be refused with
  // Unreadable() set and the 'not a regular file' line printed.
  const std::vector<UnreadableFile> files = MakeUnreadableFiles(dir.Path(), "_PtCld0.raw");
  ASSERT_FALSE(files.empty());
  for (const UnreadableFile& file : files) {
    SCOPED_TRACE(file.kind);
    PointFileReader reader;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(reader.Open(file.path));
    EXPECT_TRUE(reader.Unreadable());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Can't read the point file " + file.path + ": not a regular file\n");
  }
  const std::string piped = dir.File("_PtCld1.raw");
  const std::int32_t count = 0;
  // The pipe is fed a valid zero count, so its refusal can come only from its kind, not from its
  // contents.
  FedPipe pipe(piped, std::string(reinterpret_cast<const char*>(&count), 4));
  ASSERT_TRUE(pipe.made());
  PointFileReader reader;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(reader.Open(piped));
  EXPECT_TRUE(reader.Unreadable());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Can't read the point file " + piped + ": not a regular file\n");
}

TEST(PointFile, AFifoWithoutAWriterIsRefusedAtOnce) {
  // An open of the FIFO would wait for a writer for ever: the child ends
  // after a few seconds if it does.
  TempDir dir;
  const std::string path = dir.File("_MrgPtCld0.raw");
  // A FIFO with no writer is placed at the path.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // If Open blocks, the alarm's SIGALRM ends the child after 5 seconds, and the exit code and
  // output then differ from the expected ones. An exit code of 0 means Open returned at once,
  // refused the file and marked it unreadable.
  const ProgramResult child = RunInChild([&] {
    ::alarm(5);
    PointFileReader reader;
    const bool opened = reader.Open(path);
    return !opened && reader.Unreadable() ? 0 : 1;
  });
  EXPECT_EQ(child.exitCode, 0) << child.output;
  // The child's output must be the refusal line and nothing else.
  EXPECT_EQ(child.output, "Can't read the point file " + path + ": not a regular file\n");
}

TEST(PointFile, AFailedLookAtTheOpenedFileIsTheSystemsRefusalWithItsReason) {
  // A look at a regular file that is open does not fail by itself: strace's
  // fault injection fails it in a program that opens one point file.
  if (const std::string reason = WhyStraceCannotTrace(); !reason.empty()) GTEST_SKIP() << reason;
  TempDir dir;
  const std::string path = dir.File("_PtCld0.raw");
  // A one-record file, so the traced program opens a valid point file and exits 0 when nothing is
  // injected.
  ASSERT_TRUE(WritePointFile(path, {Record(1, 1, 0, 0)}));
  const std::string log = dir.File("calls.txt");
  const std::string command = "'" READ_FILE_PROGRAM "' point '" + path + "'";
  // The first traced run only logs the opens and stat-family calls on this path, to learn which
  // call follows the open.
  const ProgramResult plain = RunTraced("-P '" + path + "' -e trace=openat,%%stat", command, log);
  ASSERT_EQ(plain.exitCode, 0) << plain.output;
  // The look at what was opened: the first call after the open, counted
  // among the calls of its name.
  std::string look;
  int number = 0;
  std::map<std::string, int> calls;
  bool opened = false;
  std::ifstream trace(log);
  // Reading stops as soon as look is set. opened is updated after the check, so the openat line
  // itself is never taken as the look. Each call name is the text before its '(' and is counted,
  // so number is that call's position among calls of its name. For example, number is 2 if a stat
  // on the path happened once before the open.
  for (std::string line; look.empty() && std::getline(trace, line);) {
    const std::string name = line.substr(0, line.find('('));
    ++calls[name];
    if (opened) {
      look = name;
      number = calls[name];
    }
    opened = opened || name == "openat";
  }
  // If no call follows the open, the log is shown to explain why.
  ASSERT_FALSE(look.empty()) << ReadWholeFile(log);
  // The second run fails only that numbered call of that name, with EIO.
  const ProgramResult run = RunTraced("-P '" + path + "' -e trace=" + look + " -e inject=" + look +
                                          ":error=EIO:when=" + std::to_string(number),
                                      command, log);
  // Refused by the system: neither missing nor damaged.
  EXPECT_EQ(run.exitCode, 2) << run.output;
  // The printed reason is EIO's text, after the 'Can't open' prefix.
  EXPECT_NE(run.output.find("Can't open the point file " + path + ": Input/output error\n"),
            std::string::npos)
      << run.output;
}

TEST(PointFile, ARecordTheSystemRefusesMidwayIsNamedWithItsReason) {
  TempDir dir;
  // More records than one buffer of the stream holds, so that later records
  // come from later reads.
  const std::vector<SamplePoint> records(1000, Record(0.5f, 1, 0, 0));
  const std::string path = dir.File("_PtCld0.raw");
  // 1000 records make 4 + 44,000 = 44,004 bytes.
  ASSERT_TRUE(WritePointFile(path, records));
  PointFileReader reader;
  // The file opens normally before later reads are made to fail, so the failure lands on a record
  // and not on Open.
  ASSERT_TRUE(reader.Open(path));
  ASSERT_TRUE(FailLaterReadsOf(path));
  SamplePoint record;
  testing::internal::CaptureStdout();
  // Reads until every counted record is read or one read fails; the loop condition does all the
  // work.
  while (reader.RecordsRead() < reader.Count() && reader.Read(record)) {
  }
  const std::string output = testing::internal::GetCapturedStdout();
  // At least one record must be left unread. RecordsRead(), the number of records read before the
  // failure, is then the index named in the message.
  ASSERT_LT(reader.RecordsRead(), reader.Count());
  EXPECT_EQ(output, "Can't read record " + std::to_string(reader.RecordsRead()) +
                        " of the point file " + path + ": Is a directory\n");
}

TEST(PointFile, MergeOrdersByKeyThenRawBytesThenSource) {
  TempDir dir;
  // File 0 and file 1 each sorted by key; ties across them.
  ASSERT_TRUE(WritePointFile(dir.File("a.raw"), {Record(0.1f, 1, 0, 0), Record(0.5f, 1, 0, 1), Record(0.9f, 1, 0, 2)}));
  // Trace of the expected order: key 0.1 gives pixel 0. At key 0.5 the heads are a's pixel 1 (x
  // 1.0) and b's pixel 3 (x 2.0), and 2.0 sorts first by raw bytes, giving pixel 3. Pixels 1 and 4
  // then share key and x and first differ at frame, 0 before 1, giving 1 and then 4. Key 0.6 gives
  // 5 and key 0.9 gives 2.
  ASSERT_TRUE(WritePointFile(dir.File("b.raw"), {Record(0.5f, 2, 1, 3), Record(0.5f, 1, 1, 4), Record(0.6f, 1, 1, 5)}));
  // c.raw holds no records, so the merge must cope with a reader that is empty from the start.
  ASSERT_TRUE(WritePointFile(dir.File("c.raw"), {}));
  std::vector<PointFileReader> files(3);
  ASSERT_TRUE(files[0].Open(dir.File("a.raw")));
  ASSERT_TRUE(files[1].Open(dir.File("b.raw")));
  ASSERT_TRUE(files[2].Open(dir.File("c.raw")));
  std::vector<int> pixelOrder;
  ASSERT_TRUE(MergeRecords(files, [&](const MergeHeapEntry& entry) {
    pixelOrder.push_back(ToRecord(entry).pixelX);
    return true;
  }));
  // At key 0.5 the records on offer decide: x = 2.0 sorts before 1.0 by its
  // bytes, and at equal points file 0 comes before file 1.
  EXPECT_EQ(pixelOrder, (std::vector<int>{0, 3, 1, 4, 5, 2}));
  // Pulled one by one, in the same order.
  for (size_t j = 0; j < files.size(); ++j) ASSERT_TRUE(files[j].Open(dir.File(std::string(1, static_cast<char>('a' + j)) + ".raw")));
  // The readers were reopened just above after MergeRecords read through them, and Start is called
  // before the first Next.
  RecordMerger merger(files);
  ASSERT_TRUE(merger.Start());
  std::vector<int> pulled;
  MergeHeapEntry entry;
  // Next returns false on a failure and sets done once every reader is exhausted; the entry is
  // used only when neither has happened.
  for (bool done = false; merger.Next(entry, done) && !done;) pulled.push_back(ToRecord(entry).pixelX);
  EXPECT_EQ(pulled, pixelOrder);
}

TEST(PointFile, APointFileIsWrittenAsANewFileNotThroughALinkOrIntoAFifo) {
  TempDir dir, outside;
  // A file outside dir that the link points to; it must keep its contents.
  const std::string kept = outside.Write("kept.raw", "outside");
  const std::vector<SamplePoint> records = {Record(0.5f, 1, 3, 4)};
  const std::string linked = dir.File("_PtCld0.raw");
  // The path to be written is a symbolic link to that outside file.
  std::filesystem::create_symlink(kept, linked);
  ASSERT_TRUE(WritePointFile(linked, records));
  // symlink_status does not follow links, so this shows the link was replaced by a regular file
  // rather than written through.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(linked)));
  EXPECT_EQ(ReadWholeFile(linked), Bytes(1, records));
  EXPECT_EQ(ReadWholeFile(kept), "outside");

  // An open of the FIFO for writing would wait for a reader for ever.
  const std::string fifo = dir.File("_PtCld1.raw");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Under the same 5-second alarm, the child exits 0 only when WritePointFile refuses the FIFO at
  // once.
  const ProgramResult child = RunInChild([&] {
    ::alarm(5);
    return WritePointFile(fifo, records) ? 1 : 0;
  });
  EXPECT_EQ(child.exitCode, 0) << child.output;
  EXPECT_EQ(child.output, "Can't create the point file " + fifo + ": not a regular file\n");
  // The refusal leaves the FIFO in place rather than replacing it.
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}
