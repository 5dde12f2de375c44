// The oriented sample of the point files, and its in-memory sort forms.
#pragma once

#include <FixedVector>
#include <cstdint>
#include <functional>
#include <queue>
#include <string>
#include <utility>
#include <vector>

namespace Qel_Sorvanta {

// One record of a point file: 44 bytes, little-endian, no padding.
struct SamplePoint {
  float key;  // 1 / mean photo score: smaller is better
  float x, y, z;
  float nx, ny, nz;
  std::int32_t frame;
  std::int32_t pixelX, pixelY;
  std::int32_t level;
};
static_assert(sizeof(SamplePoint) == 44, "point-file records are 44 bytes");

// Key, then (position, normal) and (pixelX, pixelY, level) in raw-byte order.
using SampleHeapEntry = std::pair<float, std::pair<Fixed::Vector<6, float>, Fixed::Vector3<int>>>;
using SampleQueue =
    std::priority_queue<SampleHeapEntry, std::vector<SampleHeapEntry>, std::greater<SampleHeapEntry>>;

// Writes the count and the records. On failure the file is removed and a
// message naming it is printed; false.
bool WritePointFile(const std::string& path, const std::vector<SamplePoint>& records);

}  // namespace Qel_Sorvanta
