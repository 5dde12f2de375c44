#include "HeldRecords.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace Qel_Sorvanta {

namespace {

// Key, then position and normal as raw bytes: the order of every point file.
// Records it leaves equal may stand in any order.
bool PrimaryLess(const SamplePoint& a, const SamplePoint& b) {
  if (a.key < b.key) return true;
  if (b.key < a.key) return false;
  return std::memcmp(&a.x, &b.x, 6 * sizeof(float)) < 0;
}

bool BytesLess(const SamplePoint& a, const SamplePoint& b) {
  return std::memcmp(&a, &b, sizeof(SamplePoint)) < 0;
}

std::string PointText(const SamplePoint& record) {
  return "a point of frame " + std::to_string(record.frame) + " (pixel " +
         std::to_string(record.pixelX) + ", " + std::to_string(record.pixelY) + ")";
}

// Records equal in the primary order that are compared at once, a side:
// they share key, position and normal, which sampled points never do.
const size_t kMostTies = 1 << 16;

const char* TooManyTies() {
  return "more than 65536 points of one key, position and normal, which are not compared";
}

// The records of open files in merge order, the next one looked at.
class MergedStream {
 public:
  explicit MergedStream(std::vector<PointFileReader>& files) : merger(files) {}
  // Reads up to the first record; false when a read fails.
  bool Start() { return merger.Start() && Advance(); }
  // Moves to the next record, or done; false when a read fails.
  bool Advance() {
    MergeHeapEntry entry;
    if (!merger.Next(entry, done)) return false;
    if (!done) {
      record = ToRecord(entry);
      source = entry.second.second[0];
    }
    return true;
  }

  bool done = false;
  SamplePoint record{};  // while !done, and the position of its file
  int source = 0;

 private:
  RecordMerger merger;
};

}  // namespace

Holding RecordsHeld(std::vector<PointFileReader>& doomed, std::vector<PointFileReader>& keepers,
                    const std::string& notHeldBy, std::string* unheld, size_t* unheldFile) {
  // The first doomed file found to hold a record that is not held, that
  // record, and how many files before it are still being read: once none
  // is, no later record can change the answer.
  int first = -1;
  SamplePoint firstUnheld{};
  size_t openBefore = 0;
  std::vector<long long> left(doomed.size());  // records of each doomed file still to take
  for (size_t j = 0; j < doomed.size(); ++j)
    left[j] = std::max(doomed[j].Count() - doomed[j].RecordsRead(), 0);
  MergedStream theirs(keepers), mine(doomed);
  if (!theirs.Start() || !mine.Start()) return Holding::unreadable;
  auto notFound = [&](int file, const SamplePoint& record) {
    if (first >= 0 && file >= first) return;
    first = file;
    firstUnheld = record;
    openBefore = static_cast<size_t>(std::count_if(left.begin(), left.begin() + file,
                                                   [](long long n) { return n > 0; }));
  };
  auto tooManyTies = [&](int file) {
    if (unheld) *unheld = TooManyTies();
    if (unheldFile) *unheldFile = static_cast<size_t>(file);
    return Holding::notHeld;
  };
  std::vector<std::pair<SamplePoint, int>> mineTies;  // with the doomed file of each
  std::vector<SamplePoint> theirTies;
  while (!mine.done && !(first >= 0 && openBefore == 0)) {
    // The run of doomed records equal in the primary order, and theirs.
    const SamplePoint head = mine.record;
    mineTies.clear();
    do {
      mineTies.emplace_back(mine.record, mine.source);
      if (--left[mine.source] == 0 && mine.source < first) --openBefore;
      if (mineTies.size() > kMostTies) return tooManyTies(mineTies[0].second);
      if (!mine.Advance()) return Holding::unreadable;
    } while (!mine.done && !PrimaryLess(head, mine.record) && !PrimaryLess(mine.record, head));
    while (!theirs.done && PrimaryLess(theirs.record, head))
      if (!theirs.Advance()) return Holding::unreadable;
    theirTies.clear();
    while (!theirs.done && !PrimaryLess(head, theirs.record) && theirTies.size() <= kMostTies) {
      theirTies.push_back(theirs.record);
      if (!theirs.Advance()) return Holding::unreadable;
    }
    if (theirTies.size() > kMostTies) return tooManyTies(mineTies[0].second);
    // Each of theirs stands for one doomed record at most.
    std::sort(mineTies.begin(), mineTies.end(), [](const auto& a, const auto& b) {
      const int order = std::memcmp(&a.first, &b.first, sizeof(SamplePoint));
      return order < 0 || (order == 0 && a.second < b.second);
    });
    std::sort(theirTies.begin(), theirTies.end(), BytesLess);
    size_t t = 0;
    for (const auto& [record, file] : mineTies) {
      while (t < theirTies.size() && BytesLess(theirTies[t], record)) ++t;
      if (t == theirTies.size() || BytesLess(record, theirTies[t]))
        notFound(file, record);
      else
        ++t;
    }
  }
  if (first < 0) return Holding::held;
  if (unheld) *unheld = PointText(firstUnheld) + " that " + notHeldBy;
  if (unheldFile) *unheldFile = static_cast<size_t>(first);
  return Holding::notHeld;
}

bool PointFileHolders::Read(const std::vector<std::string>& pointFiles) {
  paths = pointFiles;
  filesOfFrame.clear();
  for (size_t j = 0; j < paths.size(); ++j) {
    PointFileReader reader;
    if (!reader.Open(paths[j])) return false;
    SamplePoint record;
    while (reader.RecordsRead() < reader.Count()) {
      if (!reader.Read(record)) return false;
      std::vector<int>& files = filesOfFrame[record.frame];
      if (files.empty() || files.back() != static_cast<int>(j)) files.push_back(static_cast<int>(j));
    }
  }
  return true;
}

Holding PointFileHolders::Holds(const std::string& path, std::string* unheld,
                                bool* framesHeld) const {
  if (framesHeld) *framesHeld = false;
  std::vector<PointFileReader> doomedFile(1);
  PointFileReader& doomed = doomedFile[0];
  auto open = [&] {
    if (doomed.OpenWrittenPart(path)) return Holding::held;
    if (doomed.Unreadable()) return Holding::unreadable;
    if (unheld) *unheld = "is damaged, so its records cannot be compared";
    return Holding::notHeld;
  };
  Holding holding = open();
  if (holding != Holding::held) return holding;
  // First the point files that hold its frames: only they are merged.
  std::set<int> holders;
  SamplePoint record;
  while (doomed.RecordsRead() < doomed.Count()) {
    if (!doomed.Read(record)) return Holding::unreadable;
    const auto files = filesOfFrame.find(record.frame);
    if (files == filesOfFrame.end()) {
      if (unheld) *unheld = "holds " + PointText(record) + " that none of them holds";
      return Holding::notHeld;
    }
    holders.insert(files->second.begin(), files->second.end());
  }
  if (framesHeld) *framesHeld = true;
  if ((holding = open()) != Holding::held) return holding;
  std::vector<PointFileReader> keepers(holders.size());
  size_t k = 0;
  for (int j : holders)
    if (!keepers[k++].Open(paths[j])) return Holding::unreadable;
  std::string why;
  holding = RecordsHeld(doomedFile, keepers, "none of them holds", &why);
  if (holding == Holding::notHeld && unheld) *unheld = "holds " + why;
  return holding;
}

}  // namespace Qel_Sorvanta
