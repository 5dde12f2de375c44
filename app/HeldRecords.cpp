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

}  // namespace

Holding RecordsHeld(PointFileReader& doomed, std::vector<PointFileReader>& keepers,
                    const std::string& notHeldBy, std::string* unheld) {
  RecordMerger theirs(keepers);
  if (!theirs.Start()) return Holding::unreadable;
  MergeHeapEntry entry;
  bool theirsDone = false;
  SamplePoint next{};  // their next record while !theirsDone
  auto advance = [&] {
    if (!theirs.Next(entry, theirsDone)) return false;
    if (!theirsDone) next = ToRecord(entry);
    return true;
  };
  if (!advance()) return Holding::unreadable;
  SamplePoint own{};
  bool haveOwn = doomed.RecordsRead() < doomed.Count();
  if (haveOwn && !doomed.Read(own)) return Holding::unreadable;
  std::vector<SamplePoint> mine, theirTies;
  while (haveOwn) {
    // The run of own records equal in the primary order, and theirs.
    mine.assign(1, own);
    haveOwn = false;
    while (doomed.RecordsRead() < doomed.Count()) {
      if (!doomed.Read(own)) return Holding::unreadable;
      if (PrimaryLess(mine[0], own) || PrimaryLess(own, mine[0])) {
        haveOwn = true;
        break;
      }
      mine.push_back(own);
      if (mine.size() > kMostTies) {
        if (unheld) *unheld = TooManyTies();
        return Holding::notHeld;
      }
    }
    while (!theirsDone && PrimaryLess(next, mine[0]))
      if (!advance()) return Holding::unreadable;
    theirTies.clear();
    while (!theirsDone && !PrimaryLess(mine[0], next) && theirTies.size() <= kMostTies) {
      theirTies.push_back(next);
      if (!advance()) return Holding::unreadable;
    }
    if (theirTies.size() > kMostTies) {
      if (unheld) *unheld = TooManyTies();
      return Holding::notHeld;
    }
    // Each of theirs stands for one of mine at most.
    std::sort(mine.begin(), mine.end(), BytesLess);
    std::sort(theirTies.begin(), theirTies.end(), BytesLess);
    size_t t = 0;
    for (const SamplePoint& record : mine) {
      while (t < theirTies.size() && BytesLess(theirTies[t], record)) ++t;
      if (t == theirTies.size() || BytesLess(record, theirTies[t])) {
        if (unheld) *unheld = PointText(record) + " that " + notHeldBy;
        return Holding::notHeld;
      }
      ++t;
    }
  }
  return Holding::held;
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

Holding PointFileHolders::Holds(const std::string& path, std::string* unheld) const {
  PointFileReader doomed;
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
  if ((holding = open()) != Holding::held) return holding;
  std::vector<PointFileReader> keepers(holders.size());
  size_t k = 0;
  for (int j : holders)
    if (!keepers[k++].Open(paths[j])) return Holding::unreadable;
  std::string why;
  holding = RecordsHeld(doomed, keepers, "none of them holds", &why);
  if (holding == Holding::notHeld && unheld) *unheld = "holds " + why;
  return holding;
}

}  // namespace Qel_Sorvanta
