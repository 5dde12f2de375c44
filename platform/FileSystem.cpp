#include "FileSystem.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Platform {

const char kNotARegularFile[] = "not a regular file";

namespace {

FileOperationHook& Hook() {
  static FileOperationHook hook;
  return hook;
}

bool Allowed(const char* operation, const std::string& path, std::string* reason) {
  const FileOperationHook& hook = Hook();
  if (!hook || hook(operation, path)) return true;
  if (reason) *reason = "refused by the file-operation hook";
  return false;
}

// False, with the reason, when the call reported an error.
bool Succeeded(const std::error_code& error, std::string* reason) {
  if (!error) return true;
  if (reason) *reason = error.message();
  return false;
}

bool Refuse(const char* why, std::string* reason) {
  if (reason) *reason = why;
  return false;
}

// The status of the path, following a final symbolic link when told to; a
// path that is not there has the type not_found. False, with the reason,
// when the system cannot tell: only "no such file or directory" is absence.
bool Look(const std::string& path, bool followLink, fs::file_status& status,
          std::string* reason) {
  if (!Allowed("stat", path, reason)) return false;
  std::error_code error;
  status = followLink ? fs::status(path, error) : fs::symlink_status(path, error);
  if (error == std::errc::no_such_file_or_directory) {
    status = fs::file_status(fs::file_type::not_found);
    return true;
  }
  return Succeeded(error, reason);
}

}  // namespace

void SetFileOperationHook(FileOperationHook hook) { Hook() = std::move(hook); }

bool EnsureFolder(const std::string& path, std::string* reason) {
  errno = 0;
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  if (errno != EEXIST) {
    if (reason) *reason = LastErrorText();
    return false;
  }
  // Something is there: a folder, or a link to one, will do. Without its
  // trailing slashes a file there is looked at as what it is.
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  struct stat status;
  errno = 0;
  if (::stat(name.c_str(), &status) != 0) {
    const int error = errno;
    const std::string why = LastErrorText();
    if (error == ENOENT && ::lstat(name.c_str(), &status) == 0 && S_ISLNK(status.st_mode))
      return Refuse("it is a symbolic link whose target is missing", reason);
    if (reason) *reason = "it is there but cannot be looked at: " + why;
    return false;
  }
  return S_ISDIR(status.st_mode) || Refuse("it is there but is not a folder", reason);
}

bool RemoveFile(const std::string& path, std::string* reason) {
  if (!Allowed("remove", path, reason)) return false;
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (!Succeeded(error, reason)) return false;
  if (!fs::is_regular_file(status)) return Refuse(kNotARegularFile, reason);
  if (fs::remove(path, error)) return true;
  if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
  return Succeeded(error, reason);
}

bool RemoveFileIfThere(const std::string& path, std::string* reason) {
  if (!Allowed("remove", path, reason)) return false;
  fs::file_status status;
  if (!Look(path, false, status, reason)) return false;
  if (status.type() == fs::file_type::not_found) return true;
  if (!fs::is_regular_file(status)) return Refuse(kNotARegularFile, reason);
  std::error_code error;
  fs::remove(path, error);
  return error == std::errc::no_such_file_or_directory || Succeeded(error, reason);
}

bool MoveFile(const std::string& from, const std::string& to, std::string* reason) {
  if (!Allowed("move", to, reason)) return false;
  std::error_code error;
  const fs::file_status source = fs::symlink_status(from, error);
  if (!Succeeded(error, reason)) return false;
  if (!fs::exists(source)) return Refuse("the file to move does not exist", reason);
  // A destination that cannot be looked at is never taken as free: the
  // rename would replace it.
  fs::file_status destination;
  if (!Look(to, false, destination, reason)) return false;
  if (destination.type() != fs::file_type::not_found)
    return Refuse("the destination exists", reason);
  fs::rename(from, to, error);
  return Succeeded(error, reason);
}

bool ReplaceFile(const std::string& from, const std::string& to, std::string* reason) {
  if (!Allowed("replace", to, reason)) return false;
  std::error_code error;
  const fs::file_status source = fs::symlink_status(from, error);
  if (!Succeeded(error, reason)) return false;
  if (!fs::is_regular_file(source)) return Refuse("the new file is not a regular file", reason);
  fs::rename(from, to, error);
  return Succeeded(error, reason);
}

// The temporary name keeps the target's extension ("Model.obj" ->
// "Model.tmp.obj"), since writers choose their format by it.
static std::string TemporaryName(const std::string& target) {
  const size_t slash = target.find_last_of("/\\");
  const size_t dot = target.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
      dot == (slash == std::string::npos ? 0 : slash + 1))
    return target + ".tmp";
  return target.substr(0, dot) + ".tmp" + target.substr(dot);
}

AtomicOutput::AtomicOutput(const std::string& target)
    : target_(target), temp_(TemporaryName(target)) {
  std::error_code error;
  if (fs::is_regular_file(fs::symlink_status(temp_, error))) fs::remove(temp_, error);
}

AtomicOutput::~AtomicOutput() {
  if (!done_) discard();
}

bool AtomicOutput::commit(std::string* reason) { return Commit(false, reason); }

bool AtomicOutput::commitAfterFolder(std::string* reason) { return Commit(true, reason); }

bool AtomicOutput::Commit(bool folderFirst, std::string* reason) {
  if (done_) return Refuse("already committed or discarded", reason);
  done_ = true;
  // The target's folder; "." for a bare name.
  std::string folder = fs::path(target_).parent_path().string();
  if (folder.empty()) folder = ".";
  std::string why;
  const bool folderFlushed = !folderFirst || FlushFolder(folder, &why);
  const bool flushed = folderFlushed && FlushFile(temp_, &why);
  if (!flushed || !ReplaceFile(temp_, target_, &why)) {
    if (reason)
      *reason = !folderFlushed ? "the folder " + folder + " could not be flushed to disk: " + why
                : flushed      ? "the new file could not replace it: " + why
                               : "it could not be flushed to disk: " + why;
    std::error_code error;
    if (fs::is_regular_file(fs::symlink_status(temp_, error))) fs::remove(temp_, error);
    return false;
  }
  if (!FlushFolder(folder, &why)) {
    if (reason) *reason = "the folder " + folder + " could not be flushed to disk: " + why;
    return false;
  }
  return true;
}

void AtomicOutput::discard() {
  done_ = true;
  std::error_code error;
  if (fs::is_regular_file(fs::symlink_status(temp_, error))) fs::remove(temp_, error);
}

std::FILE* AtomicOutput::open(const char* mode, std::string* reason) {
  std::string why;
  std::FILE* file = CreateNewFile(temp_, mode, &why);
  if (!file && reason) *reason = "the temporary file " + temp_ + " could not be created: " + why;
  return file;
}

bool AtomicOutput::create(std::string* reason) {
  std::FILE* file = open("wb", reason);
  if (!file) return false;
  errno = 0;
  if (std::fclose(file) == 0) return true;
  if (reason) *reason = "the temporary file " + temp_ + " could not be closed: " + LastErrorText();
  return false;
}

bool CanCreate(const std::string& target, std::string* reason) {
  AtomicOutput output(target);
  if (!output.create(reason)) return false;
  std::error_code error;
  fs::remove(output.tempPath(), error);
  return Succeeded(error, reason);
}

std::FILE* CreateNewFile(const std::string& path, const char* mode, std::string* reason) {
  errno = 0;
  struct stat status;
  if (::lstat(path.c_str(), &status) == 0) {
    // Only what a writer of ours could have left, or a link, is ours to remove.
    if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
      Refuse(kNotARegularFile, reason);
      return nullptr;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      if (reason) *reason = LastErrorText();
      return nullptr;
    }
  } else if (errno != ENOENT) {
    if (reason) *reason = LastErrorText();
    return nullptr;
  }
  const bool update = std::strchr(mode, '+') != nullptr;
  errno = 0;
  const int descriptor = ::open(
      path.c_str(), (update ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    if (reason) *reason = LastErrorText();
    return nullptr;
  }
  std::FILE* file = ::fdopen(descriptor, mode);
  if (!file) {
    if (reason) *reason = LastErrorText();
    ::close(descriptor);
    ::unlink(path.c_str());
  }
  return file;
}

std::FILE* OpenRegularFile(const std::string& path, std::string* reason) {
  errno = 0;
  struct stat status;
  // Nothing but a regular file is opened: the open of a FIFO or a device
  // could wait or act on it.
  if (::lstat(path.c_str(), &status) != 0) {
    if (reason) *reason = LastErrorText();
    return nullptr;
  }
  int descriptor = -1;
  if (S_ISREG(status.st_mode)) {
    // It may have been replaced since the look: no link is followed and no
    // open waits, and what was opened is looked at again.
    descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0 && errno != ELOOP) {
      if (reason) *reason = LastErrorText();
      return nullptr;
    }
  }
  if (descriptor >= 0 && ::fstat(descriptor, &status) != 0) {
    // The system's failure to look, not a file of another kind.
    const int error = errno;
    if (reason) *reason = LastErrorText();
    ::close(descriptor);
    errno = error;
    return nullptr;
  }
  if (descriptor < 0 || !S_ISREG(status.st_mode)) {
    if (descriptor >= 0) ::close(descriptor);
    errno = 0;
    Refuse(kNotARegularFile, reason);
    return nullptr;
  }
  // Reads of the file then wait for the disk as usual.
  const int flags = ::fcntl(descriptor, F_GETFL);
  std::FILE* file = nullptr;
  if (flags != -1 && ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == 0)
    file = ::fdopen(descriptor, "rb");
  if (!file) {
    if (reason) *reason = LastErrorText();
    const int error = errno;
    ::close(descriptor);
    errno = error;
  }
  return file;
}

bool PathExists(const std::string& path, bool& exists, std::string* reason) {
  fs::file_status status;
  exists = false;
  if (!Look(path, true, status, reason)) return false;
  exists = status.type() != fs::file_type::not_found;
  return true;
}

bool OtherThanRegularFile(const std::string& path, bool& other, std::string* reason) {
  fs::file_status status;
  other = false;
  if (!Look(path, false, status, reason)) return false;
  other = status.type() != fs::file_type::not_found && !fs::is_regular_file(status);
  return true;
}

bool FileSize(const std::string& path, long long& size, std::string* reason) {
  fs::file_status status;
  size = -1;
  if (!Look(path, true, status, reason)) return false;
  if (status.type() == fs::file_type::not_found) return true;
  if (!fs::is_regular_file(status)) return Refuse(kNotARegularFile, reason);
  std::error_code error;
  const std::uintmax_t bytes = fs::file_size(path, error);
  if (!Succeeded(error, reason)) return false;
  size = static_cast<long long>(bytes);
  return true;
}

bool SizeOfPresentFile(const std::string& path, long long& size, std::string* reason) {
  if (!FileSize(path, size, reason)) return false;
  return size >= 0 || Refuse("No such file or directory", reason);
}

bool ListFolder(const std::string& path, std::vector<std::string>& names, std::string* reason) {
  names.clear();
  if (!Allowed("stat", path, reason)) return false;
  std::error_code error;
  fs::directory_iterator entry(path, error), end;
  for (; !error && entry != end; entry.increment(error))
    names.push_back(entry->path().filename().string());
  return Succeeded(error, reason);
}

namespace {

// Opens the path, syncs it with `sync` and closes it; false, with the
// system's reason, when a step failed.
bool Sync(const std::string& path, int flags, int (*sync)(int), bool unsupportedIsDone,
          std::string* reason) {
  if (!Allowed("flush", path, reason)) return false;
  errno = 0;
  const int descriptor = ::open(path.c_str(), flags | O_CLOEXEC);
  if (descriptor < 0) {
    if (reason) *reason = LastErrorText();
    return false;
  }
  errno = 0;
  bool synced = sync(descriptor) == 0;
  // A file system that cannot sync a folder keeps no more of it than it does.
  if (!synced && unsupportedIsDone && errno == EINVAL) synced = true;
  if (!synced && reason) *reason = LastErrorText();
  ::close(descriptor);
  return synced;
}

}  // namespace

bool FlushFile(const std::string& path, std::string* reason) {
  return Sync(path, O_RDONLY, ::fdatasync, false, reason);
}

bool FlushFolder(const std::string& path, std::string* reason) {
  return Sync(path, O_RDONLY | O_DIRECTORY, ::fsync, true, reason);
}

std::string CurrentFolder() {
  std::error_code error;
  const fs::path folder = fs::current_path(error);
  return error ? std::string() : folder.string();
}

std::string LastErrorText() { return errno != 0 ? std::strerror(errno) : "unknown reason"; }

}  // namespace Platform
