// Point files: an int32 record count, then that many 44-byte oriented
// samples. Also the in-memory sort forms of a record and the k-way merge.
#pragma once

#include <FixedVector>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <queue>
#include <string>
#include <utility>
#include <vector>

namespace Qel_Sorvanta {

// One record of a point file: 44 bytes, little-endian, no padding.
struct SamplePoint {
  float key;  // 1 / mean photo score: smaller is better
  float x, y, z;
  float nx, ny, nz;
  std::int32_t frame;
  std::int32_t pixelX, pixelY;
  std::int32_t level;
};
static_assert(sizeof(SamplePoint) == 44, "point-file records are 44 bytes");

// Key, then (position, normal) and (pixelX, pixelY, level) in raw-byte order.
using SampleHeapEntry = std::pair<float, std::pair<Fixed::Vector<6, float>, Fixed::Vector3<int>>>;
using SampleQueue =
    std::priority_queue<SampleHeapEntry, std::vector<SampleHeapEntry>, std::greater<SampleHeapEntry>>;

// Key, then (position, normal), then (source file, frame, pixelX, pixelY,
// level) in raw-byte order: at equal keys and points the source decides.
using MergeHeapEntry = std::pair<float, std::pair<Fixed::Vector<6, float>, Fixed::Vector<5, int>>>;
using MergeQueue =
    std::priority_queue<MergeHeapEntry, std::vector<MergeHeapEntry>, std::greater<MergeHeapEntry>>;

MergeHeapEntry ToMergeEntry(const SamplePoint& record, int source);
SamplePoint ToRecord(const MergeHeapEntry& entry);

// Writes the count and the records. On failure the file is removed and a
// message naming it is printed; false.
bool WritePointFile(const std::string& path, const std::vector<SamplePoint>& records);

// An open point file, read record by record. Every failure prints a message
// naming the file.
class PointFileReader {
 public:
  PointFileReader() = default;
  ~PointFileReader() { Close(); }
  PointFileReader(const PointFileReader&) = delete;
  PointFileReader& operator=(const PointFileReader&) = delete;
  PointFileReader(PointFileReader&& other) noexcept;

  // Opens the file and reads its count; false when it cannot be opened or
  // its size is not 4 + 44 x count.
  bool Open(const std::string& path);
  // Like Open, for a file that a stopped write may have cut short: only
  // the whole records there count, up to the record count, and a file too
  // short for a count holds none. False when it cannot be opened or its
  // count is negative or its size exceeds what the count gives.
  bool OpenWrittenPart(const std::string& path);
  // After an open: whether the file's size is just what its count gives.
  bool Whole() const { return whole; }
  // After a failed Open: true when the system refused to open or read the
  // file, false when it is missing or its bytes are damaged.
  bool Unreadable() const { return unreadable; }
  int Count() const { return count; }
  int RecordsRead() const { return recordsRead; }
  bool Read(SamplePoint& record);
  void Close();

 private:
  bool OpenFile(const std::string& path, bool cutShortIsWhole);

  std::FILE* file = nullptr;
  std::string path;
  int count = 0;
  bool unreadable = false;
  bool whole = false;
  int recordsRead = 0;
};

// Hands out the records of open files in merge order, the entry's source
// being the file's position in `files`.
class RecordMerger {
 public:
  explicit RecordMerger(std::vector<PointFileReader>& files) : files(files) {}
  // Reads the first record of every file; false when a read fails.
  bool Start();
  // The next entry, or done when there is none; false when a read fails
  // (after its message).
  bool Next(MergeHeapEntry& entry, bool& done);

 private:
  std::vector<PointFileReader>& files;
  MergeQueue Q2;
};

// Merges the open files in merge order: consume(entry) for every record,
// the entry's source being the file's position in `files`. False when a
// read fails (after its message) or the consumer returns false.
bool MergeRecords(std::vector<PointFileReader>& files,
                  const std::function<bool(const MergeHeapEntry&)>& consume);

}  // namespace Qel_Sorvanta
