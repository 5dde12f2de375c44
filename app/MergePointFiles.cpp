// Merging stage: while there are more point files than MaxFileNum, groups of
// neighbouring files become single files of the same sorted format.
#include <cmath>
#include <iostream>

#include "PointFile.h"
#include "VideoReconstruction.h"
#include "platform/FileSystem.h"

namespace Qel_Sorvanta {

namespace {

// Merges the point files first ... last into the file at mergedPath; false,
// with a message, when a file cannot be read or the merged one written.
bool MergeGroup(const std::vector<std::string>& inputs, const std::string& mergedPath) {
  std::vector<PointFileReader> pointCldFileVec(inputs.size());
  long long mergePtNum = 0;
  for (size_t j = 0; j < inputs.size(); ++j) {
    if (!pointCldFileVec[j].Open(inputs[j])) return false;
    mergePtNum += pointCldFileVec[j].Count();
  }
  if (mergePtNum > INT32_MAX) {
    std::cout << "Can't merge into " << mergedPath << ": " << mergePtNum
              << " records are more than a point file holds\n";
    return false;
  }
  std::FILE* merged = std::fopen(mergedPath.c_str(), "wb+");
  if (!merged) {
    std::cout << "Can't create the merged point file " << mergedPath << "\n";
    return false;
  }
  const std::int32_t count = static_cast<std::int32_t>(mergePtNum);
  bool written = std::fwrite(&count, sizeof(count), 1, merged) == 1;
  const bool read = written && MergeRecords(pointCldFileVec, [&](const MergeHeapEntry& entry) {
                      const SamplePoint record = ToRecord(entry);
                      return written = std::fwrite(&record, sizeof(record), 1, merged) == 1;
                    });
  written = std::fclose(merged) == 0 && written;
  if (!read || !written) {
    if (!written) std::cout << "Can't write the merged point file " << mergedPath << "\n";
    Platform::RemoveFile(mergedPath);
    return false;
  }
  return true;
}

}  // namespace

int CVideoReconstruction::MergePointFiles() {
  int n = params.EndFrmIdx - params.StartFrmIdx + 1;
  while (n > params.MaxFileNum) {
    const int g = static_cast<int>(std::ceil(static_cast<float>(n) / static_cast<float>(params.MaxFileNum)));
    const int size = static_cast<int>(std::ceil(static_cast<float>(n) / static_cast<float>(g)));
    // Every group is written before any input is deleted, so that a failure
    // leaves the point files as they were.
    std::vector<std::string> mergedFiles;
    for (int start = 0; start < n; start += size) {
      const int last = std::min(start + size - 1, n - 1);
      std::vector<std::string> inputs;
      for (int j = start; j <= last; ++j) inputs.push_back(WorkFile("_PtCld", j, ".raw"));
      mergedFiles.push_back(WorkFile("_MrgPtCld", start / size, ".raw"));
      if (!MergeGroup(inputs, mergedFiles.back())) {
        mergedFiles.pop_back();
        for (const std::string& merged : mergedFiles) Platform::RemoveFile(merged);
        std::cout << "Merging stopped; the point files are left as they were\n";
        return -1;
      }
    }
    for (int j = 0; j < n; ++j) {
      const std::string input = WorkFile("_PtCld", j, ".raw");
      if (!Platform::RemoveFile(input)) {
        std::cout << "Can't delete the merged point file " << input << "\n";
        return -1;
      }
    }
    for (int k = 0; k < static_cast<int>(mergedFiles.size()); ++k) {
      const std::string target = WorkFile("_PtCld", k, ".raw");
      if (!Platform::MoveFile(mergedFiles[k], target)) {
        std::cout << "Can't move " << mergedFiles[k] << " to " << target << "\n";
        return -1;
      }
    }
    n = g;
    std::cout << "Merged to " << g << " Files\n";
  }
  return n;
}

}  // namespace Qel_Sorvanta
