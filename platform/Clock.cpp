/*
 * Reads the steady clock as a nanosecond count, so PerformanceFrequency is fixed at one billion
 * counts per second, and reads the system clock in whole milliseconds.
 */
#include "Clock.h"

#include <chrono>

namespace Platform {

using CounterClock = std::chrono::steady_clock;

std::int64_t PerformanceCounter() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             CounterClock::now().time_since_epoch())
      .count();
}

std::int64_t PerformanceFrequency() { return 1000000000; }

double WallSeconds() {
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
  // Whole seconds plus the leftover milliseconds: 1234567 ms gives 1234 + 0.567.
  return static_cast<double>(milliseconds / 1000) + static_cast<double>(milliseconds % 1000) / 1000.0;
}

}  // namespace Platform
