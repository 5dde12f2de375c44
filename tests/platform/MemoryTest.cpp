/*
 * Checks that 256 MiB of touched heap raises the committed private byte count by at least half
 * that size, and that peak resident size reaches it.
 */
#include "platform/Memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

TEST(Memory, CommittedPrivateBytesGrowsWithALargeAllocation) {
  const std::uint64_t before = Platform::CommittedPrivateBytes();
  ASSERT_GT(before, 0u);
  const std::size_t size = 256u << 20;
  std::unique_ptr<char[]> block(new char[size]);
  // Writing every byte touches every page, so the memory is actually committed and resident.
  std::memset(block.get(), 1, size);
  const std::uint64_t after = Platform::CommittedPrivateBytes();
  EXPECT_GE(after, before + size / 2) << "before " << before << ", after " << after;
  EXPECT_EQ(block[size - 1], 1);
  EXPECT_GE(Platform::PeakResidentBytes(), size);
}
