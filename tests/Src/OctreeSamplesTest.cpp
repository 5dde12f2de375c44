#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Octree.h"
#include "support/TempDir.h"

namespace {

struct Built {
  Point3D<float> center{{0, 0, 0}};
  float scale = 1;
};

Built Build(Octree<2>& tree, const std::string& path, int maxDepth, int splatDepth, int binary = 0,
            float samplesPerNode = 1, int resetSamples = 1) {
  tree.SetupBasis(PiecewisePolynomial<2>::BSplineKernel(0.5), maxDepth, 0, 0);
  Built built;
  tree.BuildTreeFromSamples(path.c_str(), maxDepth, binary, splatDepth, samplesPerNode, 1.1f, built.center,
                            built.scale, resetSamples, 0);
  return built;
}

Point3D<float> Sum(const std::vector<Point3D<float>>& normals) {
  Point3D<float> sum{{0, 0, 0}};
  for (const auto& n : normals)
    for (int a = 0; a < 3; ++a) sum[a] += n[a];
  return sum;
}

int MaxLeafDepth(TreeOctNode& root, int& minLeafDepth) {
  int deepest = 0;
  minLeafDepth = 99;
  for (TreeOctNode* leaf = root.nextLeafPreorder(static_cast<TreeOctNode*>(nullptr)); leaf;
       leaf = root.nextLeafPreorder(leaf)) {
    deepest = std::max(deepest, leaf->getDepth());
    minLeafDepth = std::min(minLeafDepth, leaf->getDepth());
  }
  return deepest;
}

}  // namespace

TEST(OctreeSamples, RecordsAndTheBoundingCube) {
  TempDir dir;
  // Records split over lines and sharing one; the last without a line end.
  const std::string text = "0 0 0\n0 0 1   2 1\n1 0 0 1\n1 0.5 0.5 0 1 0";
  const std::string path = dir.Write("points.npts", text);
  Octree<2> tree;
  const Built built = Build(tree, path, 4, -1);
  EXPECT_FLOAT_EQ(built.scale, 2.2f);
  EXPECT_FLOAT_EQ(built.center[0], -0.1f);
  EXPECT_FLOAT_EQ(built.center[1], -0.6f);
  EXPECT_FLOAT_EQ(built.center[2], -0.6f);
  EXPECT_NEAR((0 - built.center[0]) / built.scale, 0.0455, 1e-4);

  const float values[3][6] = {{0, 0, 0, 0, 0, 1}, {2, 1, 1, 0, 0, 1}, {1, 0.5f, 0.5f, 0, 1, 0}};
  const std::string binaryPath = dir.Write(
      "points.bnpts", std::string(reinterpret_cast<const char*>(values), sizeof(values)));
  Octree<2> binaryTree;
  const Built fromBinary = Build(binaryTree, binaryPath, 4, -1, 1);
  EXPECT_EQ(fromBinary.scale, built.scale);
  EXPECT_EQ(fromBinary.center[1], built.center[1]);
  EXPECT_EQ(binaryTree.sampleNormals->size(), tree.sampleNormals->size());
}

TEST(OctreeSamples, UnscaledSplatsAtTheMaximumDepthSumToTheScaledNormal) {
  TempDir dir;
  // Corners of the bounding cube, then one interior sample with a normal.
  const std::string path = dir.Write("points.npts",
                                     "0 0 0 0 0 0\n1 1 1 0 0 0\n0.43 0.52 0.61 3 0 4\n");
  Octree<2> tree;
  Build(tree, path, 5, -1);  // a negative splat depth: no density pass
  ASSERT_NE(tree.sampleNormals, nullptr);
  EXPECT_EQ(tree.sampleNormals->size(), 27u);  // one 3 x 3 x 3 block at depth 5
  const Point3D<float> sum = Sum(*tree.sampleNormals);
  // The B-spline weights of the block sum to 1; the unit normal is scaled by 2^6.
  EXPECT_NEAR(sum[0], 0.6 * 64, 1e-3);
  EXPECT_NEAR(sum[1], 0, 1e-3);
  EXPECT_NEAR(sum[2], 0.8 * 64, 1e-3);
  for (TreeOctNode* node = tree.rootNode.nextNodePreorder(static_cast<TreeOctNode*>(nullptr)); node;
       node = tree.rootNode.nextNodePreorder(node))
    if (node->data.slotIndex >= 0) {
      EXPECT_EQ(node->getDepth(), 5);
    }
}

TEST(OctreeSamples, NonLinearSplattingKeepsEveryNormalInsideTheTree) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 400; ++i) {
    const double theta = 0.7 * i, z = -1 + 2.0 * (i + 0.5) / 400, r = std::sqrt(1 - z * z);
    const double x = r * std::cos(theta), y = r * std::sin(theta);
    text += std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z) + " " + std::to_string(x) +
            " " + std::to_string(y) + " " + std::to_string(z) + "\n";
  }
  const std::string path = dir.Write("sphere.npts", text);
  Octree<2> tree;
  testing::internal::CaptureStdout();
  Build(tree, path, 6, 4);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // no descent error
  ASSERT_GT(tree.sampleNormals->size(), 100u);
  // Splatted normals point outward, as the samples' normals do.
  int outward = 0, total = 0;
  for (TreeOctNode* node = tree.rootNode.nextNodePreorder(static_cast<TreeOctNode*>(nullptr)); node;
       node = tree.rootNode.nextNodePreorder(node)) {
    if (node->data.slotIndex < 0) continue;
    ASSERT_LT(node->data.slotIndex, static_cast<int>(tree.sampleNormals->size()));
    Point3D<float> c;
    float w;
    node->cellBox(c, w);
    const Point3D<float>& n = (*tree.sampleNormals)[node->data.slotIndex];
    const double dot = (c[0] - 0.5) * n[0] + (c[1] - 0.5) * n[1] + (c[2] - 0.5) * n[2];
    if (length(n) > 1e-3) {
      ++total;
      outward += dot > 0;
    }
  }
  EXPECT_GT(outward, 0.95 * total);
}

TEST(OctreeSamples, ASampleWithoutADensityToPlaceItByIsDropped) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 100; ++i) {
    const double theta = 0.7 * i, z = -1 + 2.0 * (i + 0.5) / 100, r = std::sqrt(1 - z * z);
    const double x = r * std::cos(theta), y = r * std::sin(theta);
    text += std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z) + " " + std::to_string(x) +
            " " + std::to_string(y) + " " + std::to_string(z) + "\n";
  }
  Octree<2> tree;
  Build(tree, dir.Write("sphere.npts", text), 5, 2);
  const std::vector<Point3D<float>> before = *tree.sampleNormals;
  // A position that is not a number gives a target depth that is not one.
  const float nan = std::nanf("");
  tree.NonLinearSplatOrientedPoint(Point3D<float>{{nan, 0.1f, 0.1f}}, Point3D<float>{{0, 0, 64}}, 2, 1, 1, 5);
  ASSERT_EQ(tree.sampleNormals->size(), before.size());
  EXPECT_EQ(std::memcmp(tree.sampleNormals->data(), before.data(), before.size() * sizeof(before[0])), 0);
}

TEST(OctreeRefinement, PruningAndRefinement) {
  TempDir dir;
  const std::string path = dir.Write("points.npts", "0 0 0 0 0 0\n1 1 1 0 0 0\n0.3 0.3 0.3 1 0 0\n");
  {
    Octree<2> tree;
    Build(tree, path, 4, -1);
    tree.PruneEmptyBranches();
    // The normal's block stays, whole: the root keeps all eight children.
    ASSERT_NE(tree.rootNode.children, nullptr);
    EXPECT_TRUE(tree.SubtreeHasNormals(&tree.rootNode, 1e-6f));
    const int before = tree.rootNode.nodeCount();
    tree.RefineAroundSamples(-5);
    EXPECT_EQ(tree.rootNode.nodeCount(), before);
    tree.RefineAroundSamples(3);  // normals at depth 4: target depth 1
    tree.RefineAroundSamples(0);  // complete around each normal node down to depth 4
    EXPECT_GT(tree.rootNode.nodeCount(), before);
    tree.RefineAroundSamples(-1234);
    int shallowest = 0;
    EXPECT_EQ(MaxLeafDepth(tree.rootNode, shallowest), 4);
    EXPECT_EQ(shallowest, 4);
    const int complete = tree.rootNode.nodeCount();
    EXPECT_EQ(complete, 1 + 8 + 64 + 512 + 4096);
    tree.rootNode.children[3].data.coefficient = 1;
    tree.RefineAroundConstraints(-1234);
    EXPECT_EQ(tree.rootNode.nodeCount(), complete);
  }
  {
    // Normals no longer than 1e-6 count as none: pruning leaves the root alone.
    Octree<2> tree;
    Build(tree, path, 3, -1);
    for (auto& n : *tree.sampleNormals) n = Point3D<float>{{9e-7f, 0, 0}};
    tree.PruneEmptyBranches();
    EXPECT_EQ(tree.rootNode.children, nullptr);
  }
}

TEST(OctreeRefinement, ConstraintsRefineTheirNeighbourhood) {
  Octree<2> tree;
  tree.SetupBasis(PiecewisePolynomial<2>::BSplineKernel(0.5), 3, 0, 0);
  tree.rootNode.initChildren();
  tree.rootNode.children[0].initChildren();
  tree.rootNode.children[0].children[7].data.coefficient = 0.5f;  // at depth 2, near the middle
  tree.RefineAroundConstraints(0);
  // Every depth-1 cell within three cell widths of it has children now.
  for (int c = 0; c < 8; ++c) EXPECT_NE(tree.rootNode.children[c].children, nullptr) << c;
  int shallowest = 0;
  EXPECT_EQ(MaxLeafDepth(tree.rootNode, shallowest), 2);
}
