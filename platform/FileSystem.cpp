#include "FileSystem.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace Platform {

bool CreateFolder(const std::string& path) {
  std::error_code error;
  return fs::create_directory(path, error) && !error;
}

bool RemoveFile(const std::string& path) {
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(path, error))) return false;
  return fs::remove(path, error) && !error;
}

bool MoveFile(const std::string& from, const std::string& to) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(from, error))) return false;
  if (fs::exists(fs::symlink_status(to, error))) return false;
  fs::rename(from, to, error);
  return !error;
}

bool PathExists(const std::string& path) {
  std::error_code error;
  return fs::exists(path, error);
}

}  // namespace Platform
