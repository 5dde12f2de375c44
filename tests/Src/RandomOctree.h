// Random octrees for the octree tests, with every node's cell worked out
// by the test itself (from the child bits along the path, not from the
// node's stored indices).
#pragma once

#include <array>
#include <map>
#include <random>
#include <vector>

#include "OctNode.h"

struct CellRecord {
  TreeOctNode* node;
  int depth;
  int offset[3];
};

class RandomOctree {
 public:
  TreeOctNode root;
  std::vector<CellRecord> preorder;  // every node, parents before children, children 0 to 7

  // Refines `refinements` randomly chosen leaves shallower than maxDepth.
  RandomOctree(unsigned seed, int refinements, int maxDepth) {
    std::mt19937 random(seed);
    rescan();
    for (int r = 0; r < refinements; ++r) {
      std::vector<TreeOctNode*> leaves;
      for (const CellRecord& record : preorder)
        if (!record.node->children && record.depth < maxDepth) leaves.push_back(record.node);
      if (leaves.empty()) break;
      leaves[std::uniform_int_distribution<int>(0, int(leaves.size()) - 1)(random)]->initChildren();
      rescan();
    }
  }

  // Rebuilds the records after the tree has changed.
  void rescan() {
    preorder.clear();
    cells.clear();
    const int origin[3] = {0, 0, 0};
    collect(&root, 0, origin);
  }

  // Node of that cell, or null.
  TreeOctNode* at(int depth, int x, int y, int z) const {
    const auto found = cells.find({depth, x, y, z});
    return found == cells.end() ? nullptr : found->second;
  }
  const CellRecord& record(const TreeOctNode* node) const { return preorder[index.at(node)]; }

 private:
  void collect(TreeOctNode* node, int depth, const int offset[3]) {
    index[node] = preorder.size();
    preorder.push_back({node, depth, {offset[0], offset[1], offset[2]}});
    cells[{depth, offset[0], offset[1], offset[2]}] = node;
    if (!node->children) return;
    for (int c = 0; c < 8; ++c) {
      const int child[3] = {2 * offset[0] + (c & 1), 2 * offset[1] + ((c >> 1) & 1),
                            2 * offset[2] + ((c >> 2) & 1)};
      collect(node->children + c, depth + 1, child);
    }
  }

  std::map<std::array<int, 4>, TreeOctNode*> cells;
  std::map<const TreeOctNode*, std::size_t> index;
};
