// A hand-built tree whose cube cases and corner values come from a sphere
// function evaluated by the test: complete to depth 2, the half x >= 1/2
// split once more, so that depth-2 leaves border depth-3 leaves across the
// plane x = 1/2.
#pragma once

#include <cmath>

#include "MarchingCubes.h"
#include "Octree.h"

struct AnalyticCaseTree {
  static constexpr int maxDepth = 3;
  Octree<2> tree;
  double center[3], radius;
  CornerGradientCache cache;  // every leaf corner: the sphere function and its gradient

  AnalyticCaseTree(double cx, double cy, double cz, double r) : center{cx, cy, cz}, radius(r) {
    tree.SetupBasis(PiecewisePolynomial<2>::BSplineKernel(0.5), maxDepth, 0, 0);
    tree.rootNode.initChildren();
    for (int a = 0; a < 8; ++a) {
      tree.rootNode.children[a].initChildren();
      if (a & 1)
        for (int b = 0; b < 8; ++b) tree.rootNode.children[a].children[b].initChildren();
    }
    TreeNodeData::indexMode = 0;
    for (TreeOctNode* n = tree.rootNode.nextNodePreorder(static_cast<TreeOctNode*>(nullptr)); n;
         n = tree.rootNode.nextNodePreorder(n)) {
      float values[8];
      for (int c = 0; c < 8; ++c) {
        int idx[3];
        const std::int64_t key = CellKeys::CornerKey(n, c, maxDepth, idx);
        double p[3], g[3];
        for (int a = 0; a < 3; ++a) p[a] = idx[a] / double(2 << maxDepth);
        values[c] = static_cast<float>(F(p, g));
        Point3D<float> gradient;
        for (int a = 0; a < 3; ++a) gradient[a] = static_cast<float>(g[a]);
        cache[key] = {values[c], gradient};
      }
      n->data.cubeCase = MarchingCubesCases::cubeCaseIndex(values, 0.0f);
    }
  }
  ~AnalyticCaseTree() { TreeNodeData::indexMode = 1; }

  // Distance to the sphere, negative inside; its gradient.
  double F(const double p[3], double g[3]) const {
    const double d[3] = {p[0] - center[0], p[1] - center[1], p[2] - center[2]};
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int a = 0; a < 3; ++a) g[a] = length > 0 ? d[a] / length : 0;
    return length - radius;
  }
  TreeOctNode* Node(int a, int b) { return &tree.rootNode.children[a].children[b]; }
};
