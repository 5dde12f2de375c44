// A fresh folder per test, removed with everything in it afterwards.
#pragma once

#include <string>

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder, ending in a separator.
  const std::string& Path() const { return path; }
  // Path of a file inside the folder.
  std::string File(const std::string& name) const { return path + name; }
  // Writes the text (bytes as given) to a file in the folder; returns its path.
  std::string Write(const std::string& name, const std::string& text) const;
  // Writes the bytes to a file at a full path.
  static void WriteBytes(const std::string& path, const std::string& bytes);

 private:
  std::string path;
};

// The whole content of a file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);
