#include <cstdio>
#include <iostream>

#include "PointFile.h"
#include "platform/FileSystem.h"

namespace Qel_Sorvanta {

bool WritePointFile(const std::string& path, const std::vector<SamplePoint>& records) {
  std::FILE* file = std::fopen(path.c_str(), "wb+");
  if (!file) {
    std::cout << "Can't create the point file " << path << "\n";
    return false;
  }
  const std::int32_t count = static_cast<std::int32_t>(records.size());
  bool written = std::fwrite(&count, sizeof(count), 1, file) == 1;
  if (written && !records.empty())
    written = std::fwrite(records.data(), sizeof(SamplePoint), records.size(), file) == records.size();
  written = std::fclose(file) == 0 && written;
  if (!written) {
    Platform::RemoveFile(path);
    std::cout << "Can't write the point file " << path << "\n";
  }
  return written;
}

}  // namespace Qel_Sorvanta
