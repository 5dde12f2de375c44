#include "FileParser.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iostream>
#include <new>

namespace Qel_Sorvanta {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

CFileParser::CFileParser() : fileSize(0), cursor(0), seekFailed(false), readFailed(false) {
  lineBuffer[0] = '\0';
  tokenBuffer[0] = '\0';
}

CFileParser::~CFileParser() { ReleaseBuffer(); }

void CFileParser::ReleaseBuffer() {
  buffer.reset();
  cursor = 0;
}

bool CFileParser::LoadFile(const char* path) {
  filePath = path;
  seekFailed = false;
  readFailed = false;
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file.good()) {
    // errno stays as the open left it, for the caller's message.
    const int error = errno;
    std::cerr << "unable to open this file!\n";
    errno = error;
    return false;
  }
  // The first byte before the size: a file the system refuses to read (a
  // folder, a failing disk) is told as such, with errno saying why.
  errno = 0;
  file.peek();
  if (file.bad()) {
    const int error = errno;
    readFailed = true;
    std::cerr << "Error during reading!\n";
    errno = error;
    return false;
  }
  // A failed seek only sets the fail bit, after which the later calls do
  // nothing: each step is checked while errno still holds its reason.
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.fail() ? -1 : static_cast<std::streamoff>(file.tellg());
  if (size >= 0) file.seekg(0, std::ios::beg);
  if (size < 0 || file.fail()) {
    const int error = errno;
    seekFailed = true;
    std::cerr << "Error during seeking!\n";
    errno = error;
    return false;
  }
  if (size > INT_MAX) {
    readFailed = true;
    std::cerr << "Error during reading!\n";
    errno = EFBIG;
    return false;
  }
  if (buffer) ReleaseBuffer();
  fileSize = 0;
  buffer.reset(new (std::nothrow) char[static_cast<std::size_t>(size) + 1]);
  if (!buffer) {
    std::cerr << "Memory allocation failed!\n";
    return false;
  }
  errno = 0;
  if (!file.read(buffer.get(), size)) {
    // No partly read text is left to parse.
    const int error = errno;
    ReleaseBuffer();
    readFailed = true;
    std::cerr << "Error during reading!\n";
    errno = error;
    return false;
  }
  fileSize = static_cast<int>(size);
  return true;
}

bool CFileParser::ReadLine() {
  int consumed = 0;
  int stored = 0;
  bool endedByLineFeed = false;
  while (cursor < fileSize && consumed < kLineBufferSize) {
    const char c = buffer[cursor++];
    ++consumed;
    if (c == '\n') {
      endedByLineFeed = true;
      break;
    }
    if (stored < kLineBufferSize - 1) lineBuffer[stored++] = c;
  }
  const bool endedByBuffer = cursor >= fileSize;
  if ((endedByLineFeed || endedByBuffer) && stored > 0 && lineBuffer[stored - 1] == '\r') --stored;
  lineBuffer[stored] = '\0';
  return true;
}

bool CFileParser::ReadNextLine() {
  while (cursor < fileSize && buffer[cursor] != '\n') ++cursor;
  if (cursor < fileSize) ++cursor;  // past the line feed
  if (cursor >= fileSize) {
    cursor = fileSize > 0 ? fileSize - 1 : 0;
    return false;
  }
  const int lineStart = cursor;
  ReadLine();
  cursor = lineStart;
  return true;
}

bool CFileParser::ReadToken() {
  tokenBuffer[0] = '\0';
  while (cursor < fileSize && IsSpace(buffer[cursor])) ++cursor;
  if (cursor >= fileSize) return false;
  int length = 0;
  while (cursor < fileSize && !IsSpace(buffer[cursor]) && length < kTokenBufferSize - 1)
    tokenBuffer[length++] = buffer[cursor++];
  tokenBuffer[length] = '\0';
  return true;
}

bool CFileParser::SearchLine(const char* text) {
  const int lineStart = cursor;
  ReadLine();
  const char* match = std::strstr(lineBuffer, text);
  if (!match) return false;
  cursor = lineStart + static_cast<int>(match - lineBuffer);
  return true;
}

bool CFileParser::FindText(const char* text) {
  while (cursor < fileSize)
    if (SearchLine(text)) return true;
  return false;
}

bool CFileParser::FindTextInRange(const char* text, int from, int to) {
  if (from < 0 || from >= fileSize || to <= 0 || to >= fileSize) return false;
  cursor = from;
  while (cursor < fileSize && cursor <= to)
    if (SearchLine(text)) return true;
  return false;
}

}  // namespace Qel_Sorvanta
