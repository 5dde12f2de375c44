#include "FileSystem.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace Platform {

namespace {

FileOperationHook& Hook() {
  static FileOperationHook hook;
  return hook;
}

bool Allowed(const char* operation, const std::string& path) {
  const FileOperationHook& hook = Hook();
  return !hook || hook(operation, path);
}

}  // namespace

void SetFileOperationHook(FileOperationHook hook) { Hook() = std::move(hook); }

bool CreateFolder(const std::string& path) {
  std::error_code error;
  return fs::create_directory(path, error) && !error;
}

bool RemoveFile(const std::string& path) {
  if (!Allowed("remove", path)) return false;
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(path, error))) return false;
  return fs::remove(path, error) && !error;
}

bool MoveFile(const std::string& from, const std::string& to) {
  if (!Allowed("move", to)) return false;
  std::error_code error;
  if (!fs::exists(fs::symlink_status(from, error))) return false;
  if (fs::exists(fs::symlink_status(to, error))) return false;
  fs::rename(from, to, error);
  return !error;
}

bool ReplaceFile(const std::string& from, const std::string& to) {
  if (!Allowed("replace", to)) return false;
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(from, error))) return false;
  fs::rename(from, to, error);
  return !error;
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

bool AtomicOutput::commit() {
  if (done_) return false;
  done_ = true;
  if (ReplaceFile(temp_, target_)) return true;
  std::error_code error;
  if (fs::is_regular_file(fs::symlink_status(temp_, error))) fs::remove(temp_, error);
  return false;
}

void AtomicOutput::discard() {
  done_ = true;
  std::error_code error;
  if (fs::is_regular_file(fs::symlink_status(temp_, error))) fs::remove(temp_, error);
}

bool PathExists(const std::string& path) {
  std::error_code error;
  return fs::exists(path, error);
}

}  // namespace Platform
