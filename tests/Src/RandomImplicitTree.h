// A small irregular tree with random coefficients and sample weights, and
// its implicit function summed directly from the B-spline formula.
#pragma once

#include <cmath>
#include <random>

#include "Octree.h"

namespace {

// The degree-2 B-spline divided by its value at 0.
double Spline(double u) {
  u = std::fabs(u);
  if (u < 0.5) return (0.75 - u * u) / 0.75;
  if (u < 1.5) return 0.5 * (1.5 - u) * (1.5 - u) / 0.75;
  return 0;
}

// A small irregular tree with random coefficients, its value table built.
struct Fixture {
  Octree<2> tree;
  Fixture() {
    tree.SetupBasis(PiecewisePolynomial<2>::BSplineKernel(0.5), 4, 0, 0);
    tree.rootNode.initChildren();
    for (int c = 0; c < 8; ++c) tree.rootNode.children[c].initChildren();
    tree.rootNode.children[1].children[6].initChildren();
    tree.rootNode.children[1].children[6].children[0].initChildren();
    tree.rootNode.children[7].children[0].initChildren();
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-1, 1);
    for (TreeOctNode* n = tree.rootNode.nextNodePreorder(static_cast<TreeOctNode*>(nullptr)); n;
         n = tree.rootNode.nextNodePreorder(n)) {
      n->data.coefficient = value(random);
      n->data.sampleWeight = n->getDepth() >= 2 && value(random) > 0 ? std::fabs(value(random)) : 0;
    }
  }
  // F at a point of the finest grid, summed over every node directly.
  double F(const int idx[3]) {
    const double cell = 1.0 / (2 << tree.basisData.depth);
    double sum = 0;
    for (TreeOctNode* n = tree.rootNode.nextNodePreorder(static_cast<TreeOctNode*>(nullptr)); n;
         n = tree.rootNode.nextNodePreorder(n)) {
      double term = n->data.coefficient;
      for (int a = 0; a < 3; ++a) {
        double c, w;
        DyadicIndex::centerOf(n->dyadicIndex[a], c, w);
        term *= Spline((idx[a] * cell - c) / w);
      }
      sum += term;
    }
    return sum;
  }
};

}  // namespace
