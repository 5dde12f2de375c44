/*
 * Builds paths whose reads fail with genuine system errors, for tests. A folder or a symbolic link
 * to /proc/self/mem is kept only when a trial read by ReadFailure really fails. FailLaterReadsOf
 * redirects an already open descriptor to a folder, so that the reads after it fail. FedPipe is a
 * named pipe that a writer thread feeds, and its destructor supplies a reader of its own before
 * joining that thread.
 */
#include "support/UnreadableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The system's text for a read of the first byte; empty when it succeeds.
std::string ReadFailure(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  // A path that cannot even be opened yields empty, so the caller drops it just like a case that
  // reads fine.
  if (fd < 0) return std::string();
  char byte;
  const bool failed = ::read(fd, &byte, 1) < 0;
  // The text is taken from errno before close runs, because close could change it.
  const std::string reason = failed ? std::strerror(errno) : std::string();
  ::close(fd);
  return reason;
}

}  // namespace

std::string MakeUnreadableFile(const std::string& path, bool asFolder) {
  std::error_code error;
  if (asFolder)
    fs::create_directory(path, error);
  else
    fs::create_symlink("/proc/self/mem", path, error);
  return error ? std::string() : ReadFailure(path);
}

std::vector<UnreadableFile> MakeUnreadableFiles(const std::string& folder,
                                                const std::string& fileName) {
  std::vector<UnreadableFile> files;
  for (const bool asFolder : {true, false}) {
    const fs::path subfolder = fs::path(folder) / (asFolder ? "folder" : "memory");
    fs::create_directories(subfolder);
    const std::string path = (subfolder / fileName).string();
    const std::string reason = MakeUnreadableFile(path, asFolder);
    if (!reason.empty())
      files.push_back({asFolder ? "a folder" : "a link to /proc/self/mem", path, reason});
  }
  return files;
}

bool FailLaterReadsOf(const std::string& path) {
  std::error_code error;
  // Resolved so it can equal the targets that the /proc/self/fd links report.
  const fs::path target = fs::canonical(path, error);
  if (error) return false;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd", error)) {
    std::error_code linkError;
    if (fs::read_symlink(entry.path(), linkError) != target || linkError) continue;
    // Each entry's file name is the number of the descriptor it stands for.
    const int held = std::stoi(entry.path().filename().string());
    const int folder = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    if (folder < 0) return false;
    // dup2 makes the held number refer to the folder; closing the temporary descriptor leaves that
    // in place, so later reads through the held one fail.
    const bool pointed = ::dup2(folder, held) == held;
    ::close(folder);
    return pointed;
  }
  return false;
}

FedPipe::FedPipe(const std::string& path, const std::string& bytes) : path_(path) {
  made_ = ::mkfifo(path.c_str(), 0600) == 0;
  if (!made_) return;
  // The open waits for the reader; the bytes fit the pipe's buffer.
  writer_ = std::thread([path, bytes] {
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) return;
    if (::write(fd, bytes.data(), bytes.size()) < 0) {
    }
    ::close(fd);
  });
}

FedPipe::~FedPipe() {
  // When mkfifo failed, no writer thread was started, and joining an empty std::thread would
  // throw.
  if (!made_) return;
  // A reader of our own lets a writer that no test read from finish.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
  writer_.join();
  if (fd >= 0) ::close(fd);
}
