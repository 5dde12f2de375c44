#include "Memory.h"

#include <cstdio>
#include <cstring>

namespace Platform {

namespace {

// Sums the kB values of the named fields of /proc/self/status.
std::uint64_t SumStatusFields(const char* const* fields, int fieldCount) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 0;
  std::uint64_t totalKb = 0;
  char line[256];
  while (std::fgets(line, sizeof(line), status)) {
    for (int f = 0; f < fieldCount; ++f) {
      const std::size_t length = std::strlen(fields[f]);
      unsigned long long kb = 0;
      if (std::strncmp(line, fields[f], length) == 0 &&
          std::sscanf(line + length, "%llu", &kb) == 1)
        totalKb += kb;
    }
  }
  std::fclose(status);
  return totalKb * 1024;
}

}  // namespace

// Anonymous memory actually backed by pages, resident or swapped out. The
// virtual sizes (VmData and the like) also count address space that is only
// reserved, such as a sanitizer's shadow, and say nothing useful.
std::uint64_t CommittedPrivateBytes() {
  static const char* const fields[] = {"RssAnon:", "VmSwap:"};
  return SumStatusFields(fields, 2);
}

std::uint64_t PeakResidentBytes() {
  static const char* const fields[] = {"VmHWM:"};
  return SumStatusFields(fields, 1);
}

}  // namespace Platform
