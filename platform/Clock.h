// High-resolution monotonic counter for stage timings.
#pragma once

#include <cstdint>

namespace Platform {

// Current value of a monotonic counter, in counts.
std::int64_t PerformanceCounter();

// Counts per second of PerformanceCounter.
std::int64_t PerformanceFrequency();

// Wall-clock time in seconds, with milliseconds.
double WallSeconds();

}  // namespace Platform
