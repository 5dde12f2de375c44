// Whether the records of a point file are all held by other point files: what
// a run shows before it deletes a file that may hold the only copy of a point.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "PointFile.h"

namespace Qel_Sorvanta {

enum class Holding { held, notHeld, unreadable };

// Whether every record of the open files `doomed` is among the records of
// the open files `keepers`, each of theirs standing for one of the doomed
// records at most. Both sides are read once, each in merge order; records
// equal in key, position and normal, which files may hold in different
// orders, are matched as a set. notHeld names the first doomed file (by its
// position) that holds a record not found: the position goes into
// *unheldFile and its first such record into *unheld, followed by notHeldBy
// ("a point of frame 4 (pixel 31, 7) that " + notHeldBy); unreadable follows
// a read that failed, after its message.
Holding RecordsHeld(std::vector<PointFileReader>& doomed, std::vector<PointFileReader>& keepers,
                    const std::string& notHeldBy, std::string* unheld,
                    size_t* unheldFile = nullptr);

// The point files that stay, and which of them hold each frame's records.
class PointFileHolders {
 public:
  // Reads every record of the files, which must all open whole; false, after
  // the reader's message, when one does not.
  bool Read(const std::vector<std::string>& paths);
  // Whether every whole record of the file at `path`, which a stopped write
  // may have cut short, is held by the point files: only those that hold its
  // frames are merged against it. notHeld says why in *unheld ("holds a point
  // of frame 4 (pixel 31, 7) that none of them holds"), and *framesHeld
  // whether they hold each of its frames all the same.
  Holding Holds(const std::string& path, std::string* unheld, bool* framesHeld = nullptr) const;

 private:
  std::vector<std::string> paths;
  std::unordered_map<std::int32_t, std::vector<int>> filesOfFrame;
};

}  // namespace Qel_Sorvanta
