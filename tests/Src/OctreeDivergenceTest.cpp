/*
 * Checks that computing divergence constraints sets each node's coefficient to the sum, over nodes
 * carrying a usable sample normal, of minus the integral of that normal dotted with the source
 * basis gradient times the node's basis function. A hand-built tree is compared node by node with
 * the same sum built from one-dimensional value and mixed inner products of a separately
 * configured FunctionData. The test also checks which buffers the call frees, and that sample
 * weights become normal lengths.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Octree.h"

namespace {

// A tree refined around two splatted normals, the normals placed by hand.
struct Fixture {
  Octree<2> tree;
  TreeOctNode* first;
  TreeOctNode* second;
  Fixture() {
    tree.SetupBasis(PiecewisePolynomial<2>::BSplineKernel(0.5), 3, 0, 0);
    tree.rootNode.initChildren();
    tree.rootNode.children[6].initChildren();
    tree.rootNode.children[6].children[1].initChildren();
    tree.rootNode.children[1].initChildren();
    first = &tree.rootNode.children[6].children[1];        // depth 2
    second = &tree.rootNode.children[6].children[1].children[5];  // depth 3
    // Normal 1 has length 5e-7: the constraint step skips it, yet records its length as the
    // weight, as the last checks expect.
    tree.sampleNormals = new std::vector<Point3D<float>>{{{0.3f, -1.2f, 2.0f}}, {{5e-7f, 0, 0}}, {{-0.5f, 0.25f, 1.0f}}};
    first->data.slotIndex = 0;
    tree.rootNode.children[1].data.slotIndex = 1;  // too short to count
    tree.rootNode.children[1].data.sampleWeight = 7;
    second->data.slotIndex = 2;
    tree.rootNode.children[2].data.sampleWeight = 3;  // a density without a normal
  }
};

}  // namespace

TEST(OctreeDivergence, ConstraintsAreTheNormalsDivergenceAgainstEveryBasisFunction) {
  Fixture f;
  // Copied before the call, because the call releases the tree's normal array.
  const std::vector<Point3D<float>> normals = *f.tree.sampleNormals;
  f.tree.ComputeDivergenceConstraints();
  EXPECT_EQ(f.tree.sampleNormals, nullptr);
  EXPECT_NE(f.tree.basisData.innerProducts, nullptr);
  EXPECT_EQ(f.tree.basisData.mixedInnerProducts, nullptr);

  // Independent: minus the integral of (n . grad B_source) B_node, from the
  // plain one-dimensional inner products of the same basis.
  FunctionData<2, float> plain;
  plain.configure(3, PiecewisePolynomial<2>::BSplineKernel(0.5), 0, 0);
  // Tensor-product form: each gradient component is a 1D derivative factor on its axis times plain
  // values on the other two, so each term is one mixed and two value inner products.
  auto contribution = [&](const TreeOctNode* source, const Point3D<float>& n, const TreeOctNode* node) {
    double value[3], mixed[3];
    for (int a = 0; a < 3; ++a) {
      double cs, ws, cn, wn;
      // centerOf turns a node's per-axis dyadic index into the centre and width that the 1D inner
      // products take.
      DyadicIndex::centerOf(source->dyadicIndex[a], cs, ws);
      DyadicIndex::centerOf(node->dyadicIndex[a], cn, wn);
      value[a] = plain.valueInnerProduct(cs, ws, cn, wn);
      mixed[a] = plain.mixedInnerProduct(cs, ws, cn, wn);
    }
    return -(n[0] * mixed[0] * value[1] * value[2] + n[1] * value[0] * mixed[1] * value[2] +
             n[2] * value[0] * value[1] * mixed[2]);
  };
  int nonZero = 0;
  for (TreeOctNode* node = f.tree.rootNode.nextNodePreorder(static_cast<TreeOctNode*>(nullptr)); node;
       node = f.tree.rootNode.nextNodePreorder(node)) {
    const double expected = contribution(f.first, normals[0], node) + contribution(f.second, normals[2], node);
    // Absolute plus relative tolerance: for expected 0.5 it allows 3e-5; the depth is streamed to
    // locate a failing node.
    EXPECT_NEAR(node->data.coefficient, expected, 2e-5 * (1 + std::fabs(expected))) << node->getDepth();
    nonZero += std::fabs(expected) > 1e-3;
  }
  // Guards against a vacuous pass where nearly every coefficient and expectation is zero.
  EXPECT_GT(nonZero, 20);
  EXPECT_FLOAT_EQ(f.first->data.sampleWeight, static_cast<float>(length(normals[0])));
  EXPECT_FLOAT_EQ(f.tree.rootNode.children[1].data.sampleWeight, 5e-7f);  // counted as no normal, still its length
  // A weight with no normal behind it is cleared.
  EXPECT_EQ(f.tree.rootNode.children[2].data.sampleWeight, 0);
}
