// Hands out runs of consecutive, already constructed elements cut from
// blocks of a fixed number of elements. Runs are never taken back one by
// one: all blocks are recycled (rewind) or released (releaseAll) at once.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

template <class T>
class BlockAllocator {
 public:
  BlockAllocator() = default;
  BlockAllocator(const BlockAllocator&) = delete;
  BlockAllocator& operator=(const BlockAllocator&) = delete;
  ~BlockAllocator() { releaseAll(); }

  // Releases every block, then cuts future runs from blocks of `size` elements.
  void setBlockSize(const int& size) {
    releaseAll();
    elementsPerBlock = size;
    currentBlock = -1;
    freeInBlock = 0;
  }

  // Start of a run of `count` elements, or null for an empty or impossible
  // request. A run never spans two blocks: a block with too little room
  // left is abandoned. Ends the process when no new block can be had.
  T* takeElements(const int& count) {
    if (count == 0) return nullptr;
    if (count < 0) {
      std::fprintf(stderr, "Allocator Error, negative element count: %d\n", count);
      return nullptr;
    }
    if (count > elementsPerBlock) {
      std::fprintf(stderr, "Allocator Error, elements bigger than block-size: %d>%d\n", count,
                   elementsPerBlock);
      return nullptr;
    }
    if (freeInBlock < count) {
      if (currentBlock == static_cast<int>(blocks.size()) - 1) {
        T* block = new (std::nothrow) T[elementsPerBlock];
        if (!block) {
          std::fputs("Failed to allocate memory\n", stderr);
          std::exit(EXIT_FAILURE);
        }
        blocks.push_back(block);
      }
      ++currentBlock;
      freeInBlock = elementsPerBlock;
    }
    T* run = blocks[currentBlock] + (elementsPerBlock - freeInBlock);
    freeInBlock -= count;
    return run;
  }

  // Constructs every element of every block anew and hands the blocks out
  // again from the first one; the blocks stay allocated.
  void rewind() {
    if (blocks.empty()) return;
    for (T* block : blocks)
      for (int i = 0; i < elementsPerBlock; ++i) {
        block[i].~T();
        new (block + i) T();
      }
    currentBlock = 0;
    freeInBlock = elementsPerBlock;
  }

  // Destroys every element and frees every block; the block size becomes 0,
  // so every later request fails until setBlockSize.
  void releaseAll() {
    for (T* block : blocks) delete[] block;
    blocks.clear();
    elementsPerBlock = 0;
    currentBlock = 0;
    freeInBlock = 0;
  }

  int blockSize() const { return elementsPerBlock; }
  int blockCount() const { return static_cast<int>(blocks.size()); }
  int currentBlockIndex() const { return currentBlock; }
  int freeElementsInBlock() const { return freeInBlock; }
  // First element of block `index` (0 <= index < blockCount()).
  T* blockStart(int index) const { return blocks[index]; }

 private:
  int elementsPerBlock = 0;
  int currentBlock = 0;
  int freeInBlock = 0;
  std::vector<T*> blocks;
};
