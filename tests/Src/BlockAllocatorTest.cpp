/*
 * Exercises BlockAllocator through its public calls. setBlockSize fixes how many elements a block
 * holds. takeElements cuts runs from the front of the current block and opens a new block when a
 * run does not fit. rewind returns to the first existing block, while releaseAll or a new
 * setBlockSize frees the blocks. Failed requests are checked for a null result, an unchanged state
 * and the exact stderr text, and a block too large to obtain must end the process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "BlockAllocator.h"

// A block that cannot be had must reach the allocator's own message rather
// than the sanitizer's report.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

// Both fields have non-zero-looking defaults, so a rewound block can be told apart from one still
// holding the values written earlier.
struct Entry {
  int column = -1;
  float value = 0;
};

// Counts live instances so the tests can see elements being constructed and destroyed a whole
// block at a time.
struct Counted {
  static int alive;
  Counted() { ++alive; }
  ~Counted() { --alive; }
};
int Counted::alive = 0;

// One mebibyte per element, so a block of 2^30 of them cannot be obtained.
struct Huge {
  char bytes[1 << 20];
};

}  // namespace

TEST(BlockAllocator, RunsAreCutFromTheFrontAndNeverSpanBlocks) {
  BlockAllocator<Entry> allocator;
  allocator.setBlockSize(4096);
  Entry* first = allocator.takeElements(8);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, allocator.blockStart(0));
  // With 4096 per block, 512 runs of 8 fill block 0 exactly (512 * 8 = 4096), each run starting
  // where the last ended.
  for (int run = 1; run < 512; ++run) ASSERT_EQ(allocator.takeElements(8), first + 8 * run);
  EXPECT_EQ(allocator.blockCount(), 1);
  EXPECT_EQ(allocator.freeElementsInBlock(), 0);
  // Block 0 has no free elements left, so this run opens block 1.
  Entry* next = allocator.takeElements(8);
  ASSERT_EQ(allocator.blockCount(), 2);
  EXPECT_EQ(next, allocator.blockStart(1));

  struct Case {
    int firstRun, secondRun;
    bool secondInNewBlock;
  };
  // 3000 + 2000 and 4096 + 1 overflow 4096, so the second run starts block 1. 3000 + 1096 equals
  // 4096 and still fits in block 0, so a run may end exactly at the block's end.
  for (const Case& c : {Case{3000, 2000, true}, Case{4096, 1, true}, Case{3000, 1096, false}}) {
    // setBlockSize releases the earlier blocks, as the Counted test shows, so each case begins
    // again at block 0.
    allocator.setBlockSize(4096);
    Entry* a = allocator.takeElements(c.firstRun);
    Entry* b = allocator.takeElements(c.secondRun);
    ASSERT_EQ(a, allocator.blockStart(0));
    EXPECT_EQ(b, c.secondInNewBlock ? allocator.blockStart(1) : a + c.firstRun);
    EXPECT_EQ(allocator.blockCount(), c.secondInNewBlock ? 2 : 1);
  }
}

TEST(BlockAllocator, RewindReusesEveryBlockWithFreshElements) {
  BlockAllocator<Entry> allocator;
  allocator.rewind();  // no blocks: nothing changes
  EXPECT_EQ(allocator.currentBlockIndex(), 0);
  EXPECT_EQ(allocator.blockCount(), 0);

  // A run of 60 does not fit in the 40 a block of 100 has left after the first run, so three runs
  // need three blocks.
  allocator.setBlockSize(100);
  for (int run = 0; run < 3; ++run) {
    Entry* entries = allocator.takeElements(60);
    for (int i = 0; i < 60; ++i) entries[i] = {run * 100 + i, 0.5f};
  }
  ASSERT_EQ(allocator.blockCount(), 3);
  // After rewind each run of 60 lands at the start of the next existing block, and its fields read
  // as defaults again rather than the values written above.
  allocator.rewind();
  for (int block = 0; block < 3; ++block) {
    Entry* entries = allocator.takeElements(60);
    ASSERT_EQ(entries, allocator.blockStart(block));
    for (int i = 0; i < 60; ++i) {
      EXPECT_EQ(entries[i].column, -1);
      EXPECT_EQ(entries[i].value, 0.0f);
    }
  }
  EXPECT_EQ(allocator.blockCount(), 3);
  // The three existing blocks are used up again, so a fourth is allocated.
  allocator.takeElements(60);
  EXPECT_EQ(allocator.blockCount(), 4);
}

TEST(BlockAllocator, ImpossibleRequestsYieldNullAndChangeNothing) {
  BlockAllocator<Entry> allocator;
  struct Case {
    int blockSize;  // 0: never set
    int count;
    std::string message;
  };
  // The first case asks for 4097 elements from blocks of 4096. An unset size counts as 0. A count
  // of 0 fails with no message. A negative count has its own message.
  const Case cases[] = {
      {4096, 4097, "Allocator Error, elements bigger than block-size: 4097>4096\n"},
      {0, 1, "Allocator Error, elements bigger than block-size: 1>0\n"},
      {4096, 0, ""},
      {4096, -8, "Allocator Error, negative element count: -8\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    // Taking 10 first leaves a partly used block, so the unchanged-state checks cover both the
    // block count and the free space.
    if (c.blockSize) {
      allocator.setBlockSize(c.blockSize);
      allocator.takeElements(10);
    }
    const int blocks = allocator.blockCount(), free = allocator.freeElementsInBlock();
    testing::internal::CaptureStderr();
    EXPECT_EQ(allocator.takeElements(c.count), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(allocator.blockCount(), blocks);
    EXPECT_EQ(allocator.freeElementsInBlock(), free);
    // Releasing between cases leaves the size at 0, which the unset-size case relies on.
    allocator.releaseAll();
  }
  // After releaseAll every request fails until the size is set again.
  testing::internal::CaptureStderr();
  EXPECT_EQ(allocator.takeElements(1), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Allocator Error, elements bigger than block-size: 1>0\n");
  allocator.setBlockSize(16);
  EXPECT_NE(allocator.takeElements(1), nullptr);
}

TEST(BlockAllocator, ElementsAreBuiltWithTheirBlockAndDestroyedWithIt) {
  {
    BlockAllocator<Counted> allocator;
    allocator.setBlockSize(50);
    EXPECT_EQ(Counted::alive, 0);
    // The first request builds the whole block, so taking 1 creates 50 instances.
    allocator.takeElements(1);
    EXPECT_EQ(Counted::alive, 50);
    // Fifty do not fit in the 49 left, so a second full block brings the count to 100.
    allocator.takeElements(50);
    EXPECT_EQ(Counted::alive, 100);
    // Rewinding keeps the blocks and their elements alive.
    allocator.rewind();
    EXPECT_EQ(Counted::alive, 100);
    allocator.setBlockSize(10);  // releases the old blocks
    EXPECT_EQ(Counted::alive, 0);
    allocator.takeElements(3);
    EXPECT_EQ(Counted::alive, 10);
  }
  // Destroying the allocator at the end of the scope destroys every element still held.
  EXPECT_EQ(Counted::alive, 0);
}

TEST(BlockAllocatorDeathTest, ABlockThatCannotBeHadEndsTheProcessWithFailure) {
  BlockAllocator<Huge> allocator;
  allocator.setBlockSize(1 << 30);  // 2^50 bytes
  // The failed allocation must exit with EXIT_FAILURE and print the allocator's message, which the
  // sanitizer option at the top lets through.
  EXPECT_EXIT(allocator.takeElements(1), testing::ExitedWithCode(EXIT_FAILURE),
              "Failed to allocate memory");
}
