// The reconstruction's payload of every octree node. One 32-bit word is
// read as the node's slot (sample-normal entry or sorted position) while
// the tree is built and solved, and as its marching-cubes case afterwards.
#pragma once

struct TreeNodeData {
  // 1: new payloads start as slots (slotIndex -1); 0: as cube cases (0).
  // Only the constructor reads it.
  static int indexMode;

  union {
    int slotIndex;
    int cubeCase;
  };
  float sampleWeight;
  float coefficient;

  TreeNodeData() {
    if (indexMode)
      slotIndex = -1;
    else
      cubeCase = 0;
    sampleWeight = 0;
    coefficient = 0;
  }
  ~TreeNodeData() {}
};
