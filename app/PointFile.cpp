/*
 * Writes, opens and reads point files, and merges several of them into one stream ordered by heap
 * entry. WritePointFile writes an int32 count and then the raw records. PointFileReader checks the
 * file's size against that count and hands out records in file order. Alternatively,
 * OpenWrittenPart keeps only the whole records a cut-short file holds. RecordMerger and
 * MergeRecords hold at most one pending entry per file in a min-heap. Each entry they hand out is
 * replaced by its file's next record, which gives one ordered stream when each file is itself in
 * that order.
 */
#include "PointFile.h"

#include <cerrno>
#include <climits>
#include <iostream>

#include "platform/FileSystem.h"

namespace Qel_Sorvanta {

MergeHeapEntry ToMergeEntry(const SamplePoint& record, int source) {
  MergeHeapEntry entry;
  entry.first = record.key;
  const float point[6] = {record.x, record.y, record.z, record.nx, record.ny, record.nz};
  for (int c = 0; c < 6; ++c) entry.second.first[c] = point[c];
  // The source goes first among the integers, so at equal key and point it decides the order
  // before the frame does.
  const int integers[5] = {source, record.frame, record.pixelX, record.pixelY, record.level};
  for (int c = 0; c < 5; ++c) entry.second.second[c] = integers[c];
  return entry;
}

SamplePoint ToRecord(const MergeHeapEntry& entry) {
  const Fixed::Vector<6, float>& point = entry.second.first;
  const Fixed::Vector<5, int>& integers = entry.second.second;
  // integers[0], the source, is dropped; the rest map back to the record's fields.
  return {entry.first, point[0], point[1], point[2], point[3], point[4], point[5],
          integers[1], integers[2], integers[3], integers[4]};
}

bool WritePointFile(const std::string& path, const std::vector<SamplePoint>& records) {
  std::string reason;
  std::FILE* file = Platform::CreateNewFile(path, "wb+", &reason);
  if (!file) {
    std::cout << "Can't create the point file " << path << ": " << reason << "\n";
    return false;
  }
  const std::int32_t count = static_cast<std::int32_t>(records.size());
  bool written = std::fwrite(&count, sizeof(count), 1, file) == 1;
  if (written && !records.empty())
    written = std::fwrite(records.data(), sizeof(SamplePoint), records.size(), file) == records.size();
  // fclose is checked too, since buffered bytes may fail to reach the file only when it is closed;
  // either failure counts.
  written = std::fclose(file) == 0 && written;
  if (!written) {
    // The reason is read before RemoveFile, which could change the system's last error.
    const std::string reason = Platform::LastErrorText();
    Platform::RemoveFile(path);
    std::cout << "Can't write the point file " << path << ": " << reason << "\n";
  }
  return written;
}

PointFileReader::PointFileReader(PointFileReader&& other) noexcept
    : file(other.file), path(std::move(other.path)), count(other.count), recordsRead(other.recordsRead) {
  // Nulling other's handle keeps other's destructor from closing the file this reader now holds.
  other.file = nullptr;
}

bool PointFileReader::Open(const std::string& filePath) { return OpenFile(filePath, false); }

bool PointFileReader::OpenWrittenPart(const std::string& filePath) {
  return OpenFile(filePath, true);
}

bool PointFileReader::OpenFile(const std::string& filePath, bool cutShortIsWhole) {
  // Closing first lets a reader be reopened without keeping its previous file open.
  Close();
  path = filePath;
  count = recordsRead = 0;
  whole = false;
  // Until the file is found missing or damaged, a failure is the system's.
  unreadable = true;
  std::string reason;
  file = Platform::OpenRegularFile(path, &reason);
  if (!file) {
    // errno 0: something other than a regular file, which is never read.
    unreadable = errno != ENOENT;
    std::cout << (errno == 0 ? "Can't read the point file " : "Can't open the point file ") << path
              << ": " << reason << "\n";
    return false;
  }
  std::int32_t header = 0;
  errno = 0;
  const bool headerRead = std::fread(&header, sizeof(header), 1, file) == 1;
  // A read the system refuses is not damage: the bytes were never seen.
  if (!headerRead && std::ferror(file)) {
    std::cout << "Can't read the point file " << path << ": " << Platform::LastErrorText() << "\n";
    Close();
    return false;
  }
  errno = 0;
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) != 0 || (size = std::ftell(file)) < 0) {
    std::cout << "Can't read the size of the point file " << path << ": "
              << Platform::LastErrorText() << "\n";
    Close();
    return false;
  }
  // Example: a count of 3 needs exactly 4 + 3 x 44 = 136 bytes.
  whole = headerRead && header >= 0 && size == 4 + 44 * static_cast<long>(header);
  bool fits = whole;
  // The whole records that a stopped write left. Bytes past the count are
  // no write's: the count itself is damaged.
  if (cutShortIsWhole && (!headerRead || (header >= 0 && size <= 4 + 44 * static_cast<long>(header)))) {
    // Example: 100 bytes under a count of 5 give (100 - 4) / 44 = 2 records, and the last 8 bytes
    // are ignored. A file shorter than 4 bytes gives 0.
    header = headerRead ? static_cast<std::int32_t>((size - 4) / 44) : 0;
    fits = true;
  }
  if (!fits) {
    unreadable = false;
    // Without a whole count, header holds only the bytes the read got.
    std::cout << "The point file " << path << " is damaged: its size " << size << " bytes ";
    if (headerRead)
      std::cout << "does not fit its record count " << header << "\n";
    else
      std::cout << "is too short for a record count\n";
    Close();
    return false;
  }
  errno = 0;
  // The size check left the position at the end, so reading resumes at the first record.
  if (std::fseek(file, 4, SEEK_SET) != 0) {
    std::cout << "Can't read the point file " << path << ": " << Platform::LastErrorText() << "\n";
    Close();
    return false;
  }
  count = header;
  unreadable = false;
  return true;
}

bool PointFileReader::Read(SamplePoint& record) {
  errno = 0;
  // Reads stop at count even when more bytes follow, so a cut-short file's partial tail is never
  // read.
  if (!file || recordsRead >= count || std::fread(&record, sizeof(record), 1, file) != 1) {
    std::cout << "Can't read record " << recordsRead << " of the point file " << path;
    // The system's reason when it refused the read; a file cut short has none.
    if (file && std::ferror(file)) std::cout << ": " << Platform::LastErrorText();
    std::cout << "\n";
    return false;
  }
  ++recordsRead;
  return true;
}

void PointFileReader::Close() {
  if (file) std::fclose(file);
  file = nullptr;
}

bool RecordMerger::Start() {
  Q2 = MergeQueue();
  SamplePoint record;
  for (size_t j = 0; j < files.size(); ++j) {
    // Files with no records get no entry; the entry's source is the file's index j.
    if (files[j].Count() <= 0) continue;
    if (!files[j].Read(record)) return false;
    Q2.push(ToMergeEntry(record, static_cast<int>(j)));
  }
  return true;
}

bool RecordMerger::Next(MergeHeapEntry& entry, bool& done) {
  done = Q2.empty();
  // An empty queue is the end of the merge, reported as success with done set.
  if (done) return true;
  entry = Q2.top();
  Q2.pop();
  PointFileReader& source = files[entry.second.second[0]];
  // The popped entry's own file refills the queue, keeping at most one entry per file.
  if (source.RecordsRead() < source.Count()) {
    SamplePoint record;
    if (!source.Read(record)) return false;
    Q2.push(ToMergeEntry(record, entry.second.second[0]));
  }
  return true;
}

bool MergeRecords(std::vector<PointFileReader>& files,
                  const std::function<bool(const MergeHeapEntry&)>& consume) {
  // Its own loop, not a RecordMerger's: the merge and the selection run it
  // for every record.
  MergeQueue Q2;
  SamplePoint record;
  for (size_t j = 0; j < files.size(); ++j) {
    if (files[j].Count() <= 0) continue;
    if (!files[j].Read(record)) return false;
    Q2.push(ToMergeEntry(record, static_cast<int>(j)));
  }
  while (!Q2.empty()) {
    const MergeHeapEntry entry = Q2.top();
    Q2.pop();
    // The consumer sees each entry before its file's next record is read, and a false stops the
    // merge.
    if (!consume(entry)) return false;
    PointFileReader& source = files[entry.second.second[0]];
    if (source.RecordsRead() < source.Count()) {
      if (!source.Read(record)) return false;
      Q2.push(ToMergeEntry(record, entry.second.second[0]));
    }
  }
  return true;
}

}  // namespace Qel_Sorvanta
