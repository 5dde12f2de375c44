/*
 * Measures the seconds between Start and Stop as the counter difference divided by the counter
 * frequency, which is read once at construction.
 */
#include "Stopwatch.h"

#include "platform/Clock.h"

namespace Qel_Sorvanta {

CStopwatch::CStopwatch() : frequency(static_cast<double>(Platform::PerformanceFrequency())) {}

void CStopwatch::Start() { startCount = Platform::PerformanceCounter(); }

void CStopwatch::Stop() { stopCount = Platform::PerformanceCounter(); }

double CStopwatch::ElapsedSeconds() const {
  return static_cast<double>(stopCount - startCount) / frequency;
}

}  // namespace Qel_Sorvanta
