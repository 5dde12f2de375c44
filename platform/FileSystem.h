// Folder and file operations used by the pipeline's work-file handling.
#pragma once

#include <string>

namespace Platform {

// Creates one folder. False when it could not be made or already exists.
bool CreateFolder(const std::string& path);

// Deletes one file. False when it is missing or could not be deleted.
bool RemoveFile(const std::string& path);

// Moves (renames) a file. Like the rename the pipeline was designed for, it
// refuses to replace an existing destination and then returns false.
bool MoveFile(const std::string& from, const std::string& to);

// True when a regular file or a folder exists at the path.
bool PathExists(const std::string& path);

}  // namespace Platform
