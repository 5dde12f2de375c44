// A whole text file in memory with one cursor for line, token and text reads.
#pragma once

#include <memory>
#include <string>

namespace Qel_Sorvanta {

class CFileParser {
 public:
  CFileParser();
  virtual ~CFileParser();
  CFileParser(const CFileParser&) = delete;
  CFileParser& operator=(const CFileParser&) = delete;

  // Loads the whole file; on failure writes why to standard error. A file
  // that cannot be opened, sought in or read leaves errno as the failed call
  // set it; seekFailed and readFailed tell a failed seek or read from a
  // failed open.
  virtual bool LoadFile(const char* path);
  void ReleaseBuffer();

  // The line at the cursor into lineBuffer (without its line end); consumes it.
  bool ReadLine();
  // The line after the current one into lineBuffer, without consuming it.
  bool ReadNextLine();
  // The next white-space-separated token into tokenBuffer; false at the end.
  bool ReadToken();
  // Line-wise search from the cursor; on success the cursor is on the match.
  bool FindText(const char* text);
  // The same, over the lines that begin between from and to.
  bool FindTextInRange(const char* text, int from, int to);

  static constexpr int kLineBufferSize = 10000;
  static constexpr int kTokenBufferSize = 1000;

  int fileSize;
  std::unique_ptr<char[]> buffer;  // fileSize bytes, no terminating zero
  int cursor;                      // next byte to read, 0 ... fileSize
  std::string filePath;
  char lineBuffer[kLineBufferSize];
  char tokenBuffer[kTokenBufferSize];
  bool seekFailed;  // the last LoadFile opened the file but could not seek in it
  bool readFailed;  // the last LoadFile opened the file but could not read it

 private:
  // Searches the line that starts at the cursor; consumes it when no match.
  bool SearchLine(const char* text);
};

}  // namespace Qel_Sorvanta
