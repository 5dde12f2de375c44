#include <gtest/gtest.h>

#include "OctNode.h"
#include "TreeNodeData.h"

namespace {

// Restores the process-wide switches that a test changes.
struct ModeGuard {
  ~ModeGuard() {
    TreeNodeData::indexMode = 1;
    if (TreeOctNode::blockAllocationOn) {
      TreeOctNode::nodeAllocator.releaseAll();
      TreeOctNode::useBlockAllocation(0);
    }
  }
};

void expectFresh(const TreeNodeData& data, int mode) {
  if (mode)
    EXPECT_EQ(data.slotIndex, -1);
  else
    EXPECT_EQ(data.cubeCase, 0);
  EXPECT_EQ(data.sampleWeight, 0.0f);
  EXPECT_EQ(data.coefficient, 0.0f);
}

}  // namespace

TEST(TreeNodeData, ConstructorSetsEveryFieldInBothModes) {
  ModeGuard guard;
  EXPECT_EQ(TreeNodeData::indexMode, 1);
  expectFresh(TreeNodeData(), 1);
  TreeNodeData::indexMode = 0;
  expectFresh(TreeNodeData(), 0);
  EXPECT_EQ(sizeof(TreeNodeData), 12u);
}

// Child payloads follow the mode in force when the children are given,
// not when their storage was made (allocator blocks are built in advance).
TEST(TreeNodeData, ChildrenGetAFreshPayloadUnderTheCurrentMode) {
  ModeGuard guard;
  for (int blockSize : {0, 4096}) {
    SCOPED_TRACE(blockSize);
    TreeOctNode::useBlockAllocation(blockSize);
    {
      TreeOctNode root;
      for (int mode : {1, 0, 1}) {
        TreeNodeData::indexMode = mode;
        if (TreeOctNode::nodeAllocator.blockCount() > 0) {
          // Spoil the next two runs of the block, built long before.
          TreeOctNode* ahead = TreeOctNode::nodeAllocator.blockStart(0);
          const int used = 4096 - TreeOctNode::nodeAllocator.freeElementsInBlock();
          for (int i = used; i < used + 16; ++i) {
            ahead[i].data.slotIndex = 77;
            ahead[i].data.sampleWeight = 3.0f;
            ahead[i].data.coefficient = -2.0f;
          }
        }
        root.initChildren();
        for (int c = 0; c < 8; ++c) expectFresh(root.children[c].data, mode);
        TreeOctNode* child = &root.children[3];
        child->initChildren();
        for (int c = 0; c < 8; ++c) expectFresh(child->children[c].data, mode);
      }
      // Existing payloads are left alone when the mode changes.
      root.children[0].data.slotIndex = 9;
      TreeNodeData::indexMode = 0;
      EXPECT_EQ(root.children[0].data.cubeCase, 9);
    }
    if (blockSize) TreeOctNode::nodeAllocator.releaseAll();
    TreeOctNode::useBlockAllocation(0);
  }
}
