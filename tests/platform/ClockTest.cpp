/*
 * Checks that the platform performance counter moves forward over a 20 ms sleep and, divided by
 * its frequency, gives about that many seconds.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

TEST(Clock, CounterIsMonotonicAndMeasuresInItsFrequency) {
  const std::int64_t frequency = Platform::PerformanceFrequency();
  ASSERT_GT(frequency, 0);
  const std::int64_t before = Platform::PerformanceCounter();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::int64_t after = Platform::PerformanceCounter();
  // Ticks over ticks per second give seconds: for example, 20,000,000 ticks at 1e9 per second are
  // 0.02 s.
  const double seconds = static_cast<double>(after - before) / static_cast<double>(frequency);
  EXPECT_GE(seconds, 0.019);
  EXPECT_LT(seconds, 5.0);
}
