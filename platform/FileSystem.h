// Folder and file operations used by the pipeline's work-file handling.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace Platform {

// Every operation that can fail puts the reason into *reason when given
// ("Permission denied"): the system's text, or what the operation refused.

// The reason given when something other than a regular file is at a path.
extern const char kNotARegularFile[];

// Creates the folder unless one (or a link to one) is there already. False,
// with the reason, when there is none afterwards: the system's text, or
// what is there instead ("it is there but is not a folder", "it is there
// but cannot be looked at: Too many levels of symbolic links").
bool EnsureFolder(const std::string& path, std::string* reason = nullptr);

// Deletes one file. False when it is missing or could not be deleted.
bool RemoveFile(const std::string& path, std::string* reason = nullptr);

// Deletes the file if one is there: true when it is gone, also when there
// was none. False, with the reason, when it could not be deleted or the
// system cannot tell whether it is there.
bool RemoveFileIfThere(const std::string& path, std::string* reason = nullptr);

// Moves (renames) a file. Like the rename the pipeline was designed for, it
// refuses to replace an existing destination and then returns false.
bool MoveFile(const std::string& from, const std::string& to, std::string* reason = nullptr);

// Moves a file over the destination, replacing a file already there in one
// step (both in the same folder). False when the move failed; the
// destination is then as it was.
bool ReplaceFile(const std::string& from, const std::string& to, std::string* reason = nullptr);

// Whether something (a file, a folder) is at the path, in `exists`. Only
// "no such file or directory" counts as absent: any other failure to look
// (an I/O error, a folder that may not be searched) gives false, with the
// reason, since the system cannot tell.
bool PathExists(const std::string& path, bool& exists, std::string* reason = nullptr);

// Whether something other than a regular file is at the path, in `other`:
// a symbolic link (never followed), a FIFO, a folder, a device. False, with
// the reason, when the system cannot tell.
bool OtherThanRegularFile(const std::string& path, bool& other, std::string* reason = nullptr);

// The size in bytes of the regular file at the path, in `size`; -1 when
// nothing is there. False, with the reason, when the size cannot be read or
// something other than a regular file is there.
bool FileSize(const std::string& path, long long& size, std::string* reason = nullptr);

// Like FileSize for a regular file that must be there: false, with the
// reason "No such file or directory", when nothing is at the path.
bool SizeOfPresentFile(const std::string& path, long long& size, std::string* reason = nullptr);

// The names of the entries of a folder, in no set order; false, with the
// reason, when it cannot be read.
bool ListFolder(const std::string& path, std::vector<std::string>& names,
                std::string* reason = nullptr);

// Writes the file's data through to the disk, so that it survives a crash
// of the system; false, with the reason, when that failed.
bool FlushFile(const std::string& path, std::string* reason = nullptr);

// Writes the folder's entries through to the disk, so that files created in
// it, renamed into it or deleted from it stay so after a crash of the system.
bool FlushFolder(const std::string& path, std::string* reason = nullptr);

// Creates a new regular file at the path and opens it with the fopen mode
// ("wb", "w+"). What is there first is removed when it is a regular file or
// a symbolic link (the link, never what it names); anything else (a FIFO, a
// folder, a device) is refused with "not a regular file". The file is
// created exclusively and never through a link. Null, with the reason, when
// it cannot be created.
std::FILE* CreateNewFile(const std::string& path, const char* mode, std::string* reason = nullptr);

// Opens the regular file at the path for reading ("rb") without waiting:
// anything else there (a FIFO, a folder, a device, a symbolic link, which is
// never followed) is refused with "not a regular file" and errno 0. Null,
// with the reason, when it cannot be opened or, once open, looked at; errno
// is then the system's, ENOENT when nothing is there.
std::FILE* OpenRegularFile(const std::string& path, std::string* reason = nullptr);

// The working folder; empty when it cannot be read.
std::string CurrentFolder();

// The system's text for errno as the last failed call left it ("Permission
// denied"); "unknown reason" when errno is 0.
std::string LastErrorText();

// An output file written whole or not at all. The writer writes to
// tempPath() (a name in the target's folder, with the target's extension),
// a new file of its own that open() or create() makes, closes it, checks
// the close, then calls commit(), which flushes it to the
// disk, renames it over the target and flushes the folder: once commit
// succeeds, the new file survives a crash of the system. A file that was
// not committed is removed when the object goes, so a failed write leaves
// no temporary file and the old target as it was.
class AtomicOutput {
 public:
  explicit AtomicOutput(const std::string& target);
  ~AtomicOutput();
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;

  const std::string& target() const { return target_; }
  const std::string& tempPath() const { return temp_; }
  // Creates the temporary file as a new regular file (CreateNewFile) and
  // opens it with the fopen mode. Null when it cannot be created, with the
  // reason as a phrase ("the temporary file Rec/PSR.tmp.npts could not be
  // created: not a regular file").
  std::FILE* open(const char* mode, std::string* reason = nullptr);
  // Like open, but closes the new empty file again: for a writer that opens
  // tempPath() by its name, which then opens this file.
  bool create(std::string* reason = nullptr);
  // Flushes the temporary file, renames it over the target and flushes the
  // folder. False when a step failed, with the reason as a phrase ("the new
  // file could not replace it: Is a directory"); a file that did not
  // replace the target is removed, and after a failed folder flush the
  // target holds the new file, which may not survive a crash.
  bool commit(std::string* reason = nullptr);
  // Like commit, but flushes the folder first as well, so that what was
  // created, renamed or deleted in it before reaches the disk ahead of the
  // new file: for a file that records those changes. A failed first flush
  // leaves the target as it was.
  bool commitAfterFolder(std::string* reason = nullptr);
  // Removes the temporary file without touching the target.
  void discard();

 private:
  bool Commit(bool folderFirst, std::string* reason);

  std::string target_;
  std::string temp_;
  bool done_ = false;
};

// Whether the target's folder lets an AtomicOutput write it: creates the
// temporary file and removes it again. False, with the reason as
// AtomicOutput::create gives it, when it cannot be created.
bool CanCreate(const std::string& target, std::string* reason = nullptr);

// Test hook: when set, it is called before every RemoveFile,
// RemoveFileIfThere, MoveFile, ReplaceFile, FlushFile and FlushFolder with
// the operation's name ("remove", "move", "replace", "flush") and the path it
// removes, writes or flushes, and before every look at a path (PathExists,
// OtherThanRegularFile, FileSize, ListFolder, and the look of
// RemoveFileIfThere and MoveFile) with "stat";
// when it returns false the operation fails without touching anything, a
// look as a failure to look, not as an absent file.
// Tests use it to fail or end the process at a chosen step. An empty hook
// clears it.
using FileOperationHook = std::function<bool(const char* operation, const std::string& path)>;
void SetFileOperationHook(FileOperationHook hook);

}  // namespace Platform
