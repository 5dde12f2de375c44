// Files that open but whose reads the system refuses, for tests of the
// readers' messages: real errors, no injection.
#pragma once

#include <string>
#include <thread>
#include <vector>

struct UnreadableFile {
  const char* kind;    // what stands at the path, for a test's trace
  std::string path;    // folder + the file name asked for
  std::string reason;  // the system's text for a read of it
};

// Puts at `path` a file that opens but does not read: a folder
// (`asFolder`), else a link to this process's memory. The system's text for
// a read of it; empty when the read does not fail on this system.
std::string MakeUnreadableFile(const std::string& path, bool asFolder);

// The file name in two subfolders of `folder`, once as a folder (every read
// fails: "Is a directory") and once as a link to this process's memory (a
// read at offset 0 fails: "Input/output error"). A case whose read does not
// fail on this system is left out.
std::vector<UnreadableFile> MakeUnreadableFiles(const std::string& folder,
                                                const std::string& fileName);

// Makes every later read of the file that this process holds open under
// `path` fail with "Is a directory" by pointing its descriptor at a folder:
// a read that fails midway. False when no descriptor holds the file.
bool FailLaterReadsOf(const std::string& path);

// A named pipe at `path` that gives the bytes to the first reader and then
// ends: it reads, but its size cannot be sought ("Illegal seek").
class FedPipe {
 public:
  FedPipe(const std::string& path, const std::string& bytes);
  ~FedPipe();
  FedPipe(const FedPipe&) = delete;
  FedPipe& operator=(const FedPipe&) = delete;
  bool made() const { return made_; }

 private:
  std::string path_;
  bool made_ = false;
  std::thread writer_;
};
