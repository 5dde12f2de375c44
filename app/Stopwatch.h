// Elapsed time between Start and Stop on the monotonic performance counter.
#pragma once

#include <cstdint>

namespace Qel_Sorvanta {

class CStopwatch {
 public:
  CStopwatch();
  void Start();
  void Stop();
  double ElapsedSeconds() const;

 private:
  std::int64_t startCount = 0;
  std::int64_t stopCount = 0;
  double frequency;
};

}  // namespace Qel_Sorvanta
