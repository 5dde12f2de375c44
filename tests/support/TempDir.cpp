/*
 * Each TempDir makes a fresh folder under the system temporary directory and deletes it, with its
 * contents, when destroyed. File joins a name onto the path, which ends in a separator. Write and
 * WriteBytes fill files and record a failed write as a test failure.
 */
#include "TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

TempDir::TempDir() {
  // Test programs run in parallel: a random tag keeps their folders apart.
  static const unsigned tag = std::random_device{}();
  static std::atomic<int> counter{0};
  const fs::path folder = fs::temp_directory_path() /
                          ("recon_test_" + std::to_string(tag) + "_" + std::to_string(counter++));
  // Anything left at the name is removed first, so the folder starts empty.
  fs::remove_all(folder);
  fs::create_directories(folder);
  path = folder.string() + "/";
}

TempDir::~TempDir() {
  std::error_code error;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path, error);
}

std::string TempDir::Write(const std::string& name, const std::string& text) const {
  const std::string file = File(name);
  WriteBytes(file, text);
  return file;
}

void TempDir::WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  EXPECT_TRUE(out.good()) << "could not write " << path;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that could not be opened streams nothing, so the result is empty.
  text << in.rdbuf();
  return text.str();
}
