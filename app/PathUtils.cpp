/*
 * Splits path strings at their last '/' or '\' and their last '.', and reads or shifts the decimal
 * frame number that stands just before the extension. GetDirectory, GetFileName and GetFileTitle
 * split at the separator. GetExtension and RemoveExtension look at the last '.' of the whole path.
 * FrameNumberOf and OffsetFrameNumber both locate the digit run with LocateFrameNumber and parse
 * it with RunValue. If either step fails, FrameNumberOf returns -1 and OffsetFrameNumber returns
 * the path unchanged.
 */
#include "PathUtils.h"

#include <climits>
#include <cstdio>

namespace Qel_Sorvanta {

namespace {

std::string::size_type LastSeparator(const std::string& path) {
  return path.find_last_of("/\\");
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Where the frame number stands: [runStart, runEnd) right before the last '.'.
// False when there is no digit there.
bool LocateFrameNumber(const std::string& path, std::string::size_type& runStart,
                       std::string::size_type& runEnd) {
  // For "shot_0042.png" the dot is at 9, so the run is [5, 9), "0042".
  const std::string::size_type dot = path.rfind('.');
  // With no '.', the run must end the path, so "frame12" yields 12.
  runEnd = dot == std::string::npos ? path.size() : dot;
  runStart = runEnd;
  while (runStart > 0 && IsDigit(path[runStart - 1])) --runStart;
  return runStart < runEnd;
}

// The run's value, or false when it does not fit in an int.
bool RunValue(const std::string& path, std::string::size_type runStart,
              std::string::size_type runEnd, int& value) {
  long long total = 0;
  for (std::string::size_type i = runStart; i < runEnd; ++i) {
    total = total * 10 + (path[i] - '0');
    // Checking after each digit keeps total at most INT_MAX * 10 + 9, so the long long cannot
    // overflow however long the run is.
    if (total > INT_MAX) return false;
  }
  value = static_cast<int>(total);
  return true;
}

}  // namespace

std::string GetDirectory(std::string path) {
  const std::string::size_type separator = LastSeparator(path);
  // The separator is kept: "a/b/c.png" gives "a/b/".
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

std::string GetFileName(std::string path) {
  const std::string::size_type separator = LastSeparator(path);
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string GetFileTitle(std::string path) {
  // The dot is looked for only in the file name, so a '.' in a folder name never cuts the title.
  const std::string name = GetFileName(path);
  const std::string::size_type dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string GetExtension(std::string path) {
  const std::string::size_type dot = path.rfind('.');
  return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

std::string RemoveExtension(std::string path) {
  const std::string::size_type dot = path.rfind('.');
  return dot == std::string::npos ? path : path.substr(0, dot);
}

int FrameNumberOf(std::string path) {
  std::string::size_type runStart, runEnd;
  int value = 0;
  if (!LocateFrameNumber(path, runStart, runEnd) || !RunValue(path, runStart, runEnd, value))
    return -1;
  return value;
}

std::string OffsetFrameNumber(std::string path, int delta) {
  std::string::size_type runStart, runEnd;
  int value = 0;
  if (!LocateFrameNumber(path, runStart, runEnd) || !RunValue(path, runStart, runEnd, value))
    return path;
  // In 64 bits, so that a shift past the int range is written, not wrapped.
  const long long number = static_cast<long long>(value) + delta;
  // The run's length, leading zeros included, sets the width: "0042" has width 4.
  const int width = static_cast<int>(runEnd - runStart);
  char digits[32];
  // A precision of width pads with zeros: 42 + 1 with width 4 prints "0043", and -1 prints
  // "-0001". A run longer than ten digits, such as "00000000001", is printed with no padding. 32
  // bytes hold any long long.
  if (width >= 2 && width <= 10)
    std::snprintf(digits, sizeof(digits), "%.*lld", width, number);
  else
    std::snprintf(digits, sizeof(digits), "%lld", number);
  // Everything from runEnd on, including the '.' and the extension, is kept after the new digits.
  return path.substr(0, runStart) + digits + path.substr(runEnd);
}

}  // namespace Qel_Sorvanta
