#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "Octree.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"
#include "support/UnreadableFile.h"

namespace {

struct Built {
  Point3D<float> center{{0, 0, 0}};
  float scale = 1;
};

Built Build(Octree<2>& tree, const std::string& path, int maxDepth, int splatDepth, int binary = 0,
            float samplesPerNode = 1, int resetSamples = 1, int confidence = 0) {
  tree.SetupBasis(PiecewisePolynomial<2>::BSplineKernel(0.5), maxDepth, 0, 0);
  Built built;
  tree.BuildTreeFromSamples(path.c_str(), maxDepth, binary, splatDepth, samplesPerNode, 1.1f, built.center,
                            built.scale, resetSamples, confidence);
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

// Quadratic B-spline weights of the cells one step down, level and one step
// up from a cell whose centre lies t cell widths above the position.
struct Spline {
  double low, mid, high;
};
Spline SplineAt(double t) {
  return {0.5 * (t + 0.5) * (t + 0.5), 0.75 - t * t, 0.5 * (t - 0.5) * (t - 0.5)};
}

// The node of that depth and offset, made with the nodes on its way.
TreeOctNode* NodeAt(TreeOctNode& root, int depth, const int offset[3]) {
  TreeOctNode* node = &root;
  for (int d = depth - 1; d >= 0; --d) {
    if (!node->children) node->initChildren();
    int c = 0;
    for (int a = 0; a < 3; ++a) c |= ((offset[a] >> d) & 1) << a;
    node = &node->children[c];
  }
  return node;
}

// A tree with hand-set sample densities around the path to one depth-5
// cell: every node of depth d has sampleWeight s[d]. The sample sits at
// that cell's centre.
struct DensityTree {
  static constexpr int kMaxDepth = 7;
  static constexpr int kOffset[3] = {13, 20, 9};
  Octree<2> tree;
  Point3D<float> position;

  explicit DensityTree(const float (&s)[6]) {
    TreeNodeData::indexMode = 1;
    tree.neighborCache.allocateLevels(kMaxDepth);
    tree.sampleNormals = new std::vector<Point3D<float>>();
    for (int a = 0; a < 3; ++a) position[a] = (kOffset[a] + 0.5f) / 32;
    for (int d = 0; d <= 5; ++d) tree.neighborCache.collectNeighborsCreating(PathNode(d));
    for (TreeOctNode* node = tree.rootNode.nextNodePreorder(static_cast<TreeOctNode*>(nullptr));
         node; node = tree.rootNode.nextNodePreorder(node))
      if (node->getDepth() <= 5) node->data.sampleWeight = s[node->getDepth()];
  }
  TreeOctNode* PathNode(int d) {
    int offset[3];
    for (int a = 0; a < 3; ++a) offset[a] = kOffset[a] >> (5 - d);
    return NodeAt(tree.rootNode, d, offset);
  }
  // The sum over the block at depth d, cells outside the unit cube left out,
  // of the plain B-spline weights.
  double BlockWeight(int d) const {
    double product = 1;
    for (int a = 0; a < 3; ++a) {
      const double width = 1.0 / (1 << d);
      const int offset = kOffset[a] >> (5 - d);
      const Spline f = SplineAt(((offset + 0.5) * width - position[a]) / width);
      product *= f.mid + (offset > 0 ? f.low : 0) + (offset + 1 < (1 << d) ? f.high : 0);
    }
    return product;
  }
  // Splatted normals summed per depth.
  std::map<int, Point3D<double>> NormalsByDepth() {
    std::map<int, Point3D<double>> sums;
    for (TreeOctNode* node = tree.rootNode.nextNodePreorder(static_cast<TreeOctNode*>(nullptr));
         node; node = tree.rootNode.nextNodePreorder(node)) {
      if (node->data.slotIndex < 0) continue;
      Point3D<double>& sum = sums[node->getDepth()];
      for (int a = 0; a < 3; ++a) sum[a] += (*tree.sampleNormals)[node->data.slotIndex][a];
    }
    return sums;
  }
};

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

TEST(OctreeSamples, AReadTheSystemRefusesIsNamedWithItsReasonNotAsABadRecord) {
  TempDir dir;
  const std::vector<UnreadableFile> files = MakeUnreadableFiles(dir.Path(), "PSR.npts");
  ASSERT_FALSE(files.empty());
  for (const UnreadableFile& file : files)
    for (const int binary : {0, 1}) {
      SCOPED_TRACE(std::string(file.kind) + (binary ? ", binary" : ", text"));
      Octree<2> tree;
      tree.SetupBasis(PiecewisePolynomial<2>::BSplineKernel(0.5), 4, 0, 0);
      Point3D<float> center;
      float scale = 1;
      testing::internal::CaptureStderr();
      const int result =
          tree.BuildTreeFromSamples(file.path.c_str(), 4, binary, -1, 1, 1.1f, center, scale, 1, 0);
      EXPECT_EQ(testing::internal::GetCapturedStderr(),
                "Can't read the point file " + file.path + ": " + file.reason + "\n");
      EXPECT_EQ(result, -1);
    }
}

TEST(OctreeSamples, AReadTheSystemRefusesInALaterPassEndsTheBuildThere) {
  // Every pass reads the file again from its start; one read that fails in
  // the second or the third pass must not pass for the end of the file.
  // strace's fault injection makes that read fail in the stand-alone
  // reconstructor.
  TempDir dir;
  const auto runTraced = [&](const std::string& options) {
    const std::string script = dir.Write(
        "traced.sh", "#!/bin/sh\nASAN_OPTIONS=detect_leaks=0 exec strace -f -qq -o '" +
                         dir.File("calls.txt") + "' " + options + " '" RECONSTRUCT_EXE "' --in '" +
                         dir.File("PSR.npts") + "' --out '" + dir.File("m.ply") + "' --depth 5\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    return RunProgram(script, dir.Path());
  };
  std::string points;
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 40; ++j) {
      const double theta = M_PI * (i + 0.5) / 20, phi = 2 * M_PI * j / 40;
      const double n[3] = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                           std::cos(theta)};
      char line[200];
      std::snprintf(line, sizeof line, "%g %g %g %g %g %g\n", 10 * n[0], 10 * n[1], 10 * n[2], n[0],
                    n[1], n[2]);
      points += line;
    }
  const std::string path = dir.Write("PSR.npts", points);
  // The reads of one pass: those before the first seek back to the start.
  if (const std::string reason = WhyStraceCannotTrace(); !reason.empty()) GTEST_SKIP() << reason;
  const ProgramResult plain = runTraced("-P '" + path + "' -e trace=read,lseek");
  ASSERT_EQ(plain.exitCode, 0) << plain.output;
  std::ifstream calls(dir.File("calls.txt"));
  int readsPerPass = 0;
  for (std::string line; std::getline(calls, line) && line.find("lseek(") == std::string::npos;)
    if (line.find("read(") != std::string::npos) ++readsPerPass;
  ASSERT_GT(readsPerPass, 2);
  for (const int pass : {2, 3}) {
    SCOPED_TRACE("pass " + std::to_string(pass));
    std::filesystem::remove(dir.File("m.ply"));
    // The second read of the pass, and no other.
    const int failing = (pass - 1) * readsPerPass + 2;
    const ProgramResult run = runTraced(
        "-P '" + path + "' -e trace=read -e inject=read:error=EIO:when=" + std::to_string(failing));
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("Can't read the point file " + path + ": Input/output error\n"),
              std::string::npos)
        << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir.File("m.ply")));
  }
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

TEST(OctreeSamples, AddedWeightsFavourTheLowerNeighbourAndAreReadBackPlain) {
  TreeNodeData::indexMode = 1;
  Octree<2> tree;
  tree.neighborCache.allocateLevels(3);
  const int offset[3] = {1, 1, 1};  // centre 0.375 on every axis, width 0.25
  TreeOctNode* node = NodeAt(tree.rootNode, 2, offset);
  const double t[3] = {0.25, -0.125, 0.375};
  Point3D<float> position;
  for (int a = 0; a < 3; ++a) position[a] = static_cast<float>(0.375 - t[a] * 0.25);
  tree.AddSampleWeight(node, position, 3);

  double added[3][3], plainTimesAdded = 3;
  for (int a = 0; a < 3; ++a) {
    const Spline f = SplineAt(t[a]);
    const double plain[3] = {f.low, f.mid, f.high};
    added[a][0] = f.low * 32 / 19;
    added[a][1] = f.mid;
    added[a][2] = f.high;
    EXPECT_NEAR(plain[0] + plain[1] + plain[2], 1, 1e-12);
    plainTimesAdded *= plain[0] * added[a][0] + plain[1] * added[a][1] + plain[2] * added[a][2];
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) {
        const int at[3] = {i, j, k};
        const double expected = 3 * added[0][i] * added[1][j] * added[2][k];
        EXPECT_NEAR(NodeAt(tree.rootNode, 2, at)->data.sampleWeight, expected, 1e-6 * expected)
            << i << j << k;
      }
  // The density read back weighs the same block with the plain weights.
  EXPECT_NEAR(tree.SampleWeightAt(node, position), 1 / plainTimesAdded, 1e-6 / plainTimesAdded);
}

TEST(OctreeSamples, TargetDepthFollowsTheDensityInQuartersOfADepth) {
  const float root2 = std::sqrt(2.0f);
  const struct {
    const char* name;
    float densities[6];
    float samplesPerNode;
    double depth;
  } cases[] = {
      {"as dense as asked", {1, 1, 1, 1, 1, 2}, 2, 5.0},
      {"root 2 denser", {1, 1, 1, 1, 1, 2}, 2 / root2, 5.25},
      {"16 times denser", {1, 1, 1, 1, 1, 8}, 0.5f, 7.0},
      // Too sparse at depths 5 and 4; depth 3 reaches it, at twice the
      // density of depth 4.
      {"climb", {1, 1, 1, 8, 2, 1}, 4, 3.5},
      // Depth 4 is sparser than depth 5; the climb goes on past it, and
      // depth 3 is 16 times as dense as depth 4.
      {"climb past a sparser parent", {1, 1, 1, 8, 0.5f, 1}, 4, 3.25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DensityTree density(c.densities);
    float depth = 0, weight = 0;
    density.tree.SampleDepthAndWeight(density.PathNode(5), density.position, c.samplesPerNode,
                                      depth, weight);
    EXPECT_NEAR(depth, c.depth, 1e-5);
    EXPECT_NEAR(weight, std::pow(4.0, -c.depth), 1e-5 * std::pow(4.0, -c.depth));
  }
}

TEST(OctreeSamples, NormalsGoToTheTargetDepthSplitBetweenItsNeighbours) {
  const float root2 = std::sqrt(2.0f);
  const Point3D<float> normal{{1, -2, 64}};
  const struct {
    const char* name;
    float densities[6];
    float samplesPerNode;
    // Depth, then the normal's factor there: 8^depth, its share, 4^-target.
    std::map<int, double> expected;
  } cases[] = {
      {"whole target depth 5", {1, 1, 1, 1, 1, 2}, 2, {{5, std::pow(8.0, 5) * std::pow(4.0, -5)}}},
      {"target depth 5.25",
       {1, 1, 1, 1, 1, 2},
       2 / root2,
       {{6, std::pow(8.0, 6) * 0.25 * std::pow(4.0, -5.25)},
        {5, std::pow(8.0, 5) * 0.75 * std::pow(4.0, -5.25)}}},
      {"target depth 3.5 above the splat depth",
       {1, 1, 1, 8, 2, 1},
       4,
       {{4, std::pow(8.0, 4) * 0.5 / 128}, {3, std::pow(8.0, 3) * 0.5 / 128}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DensityTree density(c.densities);
    testing::internal::CaptureStdout();
    density.tree.NonLinearSplatOrientedPoint(density.position, normal, 5, c.samplesPerNode, 1,
                                             DensityTree::kMaxDepth);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const std::map<int, Point3D<double>> sums = density.NormalsByDepth();
    ASSERT_EQ(sums.size(), c.expected.size());
    for (const auto& [depth, factor] : c.expected) {
      ASSERT_EQ(sums.count(depth), 1u) << depth;
      for (int a = 0; a < 3; ++a) {
        const double want = normal[a] * factor;
        EXPECT_NEAR(sums.at(depth)[a], want, 1e-5 * std::fabs(want)) << depth << " " << a;
      }
    }
  }
}

TEST(OctreeSamples, AClimbThatReachesTheRootShortOfTheDensityEndsThere) {
  // Too sparse at every depth. The target is the root, or its child when the
  // root is no denser than that child; the minimum depth 1 takes the splat.
  const struct {
    const char* name;
    float densities[6];
    double depth;
  } cases[] = {
      {"the root denser than its child", {8, 1, 1, 1, 1, 1}, 0},
      {"the root no denser than its child", {1, 8, 1, 1, 1, 1}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DensityTree density(c.densities);
    const double rootDensity = c.densities[0] * density.BlockWeight(0);
    const double depthOneDensity = c.densities[1] * density.BlockWeight(1);
    ASSERT_LT(std::max(rootDensity, depthOneDensity), 16);
    ASSERT_EQ(rootDensity > depthOneDensity, c.depth == 0);
    float depth = -1, weight = -1;
    density.tree.SampleDepthAndWeight(density.PathNode(5), density.position, 16, depth, weight);
    EXPECT_EQ(depth, c.depth);
    EXPECT_EQ(weight, std::pow(4.0, -c.depth));

    // One splat at depth 1, whole; its block reaches out of the unit cube.
    const Point3D<float> normal{{1, -2, 64}};
    density.tree.NonLinearSplatOrientedPoint(density.position, normal, 5, 16, 1,
                                             DensityTree::kMaxDepth);
    const std::map<int, Point3D<double>> sums = density.NormalsByDepth();
    ASSERT_EQ(sums.size(), 1u);
    ASSERT_EQ(sums.begin()->first, 1);
    for (int a = 0; a < 3; ++a) {
      const double want = normal[a] * std::pow(4.0, -c.depth) * 8 * density.BlockWeight(1);
      EXPECT_NEAR(sums.begin()->second[a], want, 1e-5 * std::fabs(want)) << a;
    }
  }
}

TEST(OctreeSamples, FewSamplesGetFiniteTargetDepthsWithinTheTree) {
  // 3 to 40 random samples at three scales, the driver's depths and density:
  // many climbs reach the root short of one sample per node.
  const int maxDepth = 8, splatDepth = 6;
  const float samplesPerNode = 1;
  std::mt19937 random(11);
  std::uniform_real_distribution<double> unit(0, 1);
  std::normal_distribution<double> gauss;
  int climbsToTheRoot = 0;
  for (const int count : {3, 4, 6, 10, 17, 40})
    for (const double size : {1e-3, 1.0, 1e3}) {
      SCOPED_TRACE(std::to_string(count) + " samples in a cube of " + std::to_string(size));
      std::string text;
      std::vector<Point3D<float>> points;
      for (int i = 0; i < count; ++i) {
        Point3D<float> p, n;
        for (int a = 0; a < 3; ++a) {
          p[a] = static_cast<float>(size * (unit(random) - 0.5));
          n[a] = static_cast<float>(gauss(random));
        }
        char line[200];
        std::snprintf(line, sizeof(line), "%.9g %.9g %.9g %.9g %.9g %.9g\n", p[0], p[1], p[2], n[0],
                      n[1], n[2]);
        text += line;
        std::sscanf(line, "%f %f %f", &p[0], &p[1], &p[2]);  // as the tree reads it
        points.push_back(p);
      }
      TempDir dir;
      Octree<2> tree;
      Point3D<float> center;
      float scale = 0;
      ASSERT_EQ(tree.BuildTreeFromSamples(dir.Write("points.npts", text).c_str(), maxDepth, 0,
                                          splatDepth, samplesPerNode, 1.1f, center, scale, 1, 0),
                0);
      for (const Point3D<float>& n : *tree.sampleNormals)
        for (int a = 0; a < 3; ++a)
          ASSERT_TRUE(std::isfinite(n[a])) << n[0] << " " << n[1] << " " << n[2];
      for (Point3D<float> p : points) {
        for (int a = 0; a < 3; ++a) p[a] = (p[a] - center[a]) / scale;
        // The path down to the splat depth and the densities on it.
        TreeOctNode* node = &tree.rootNode;
        bool shortUpToTheRoot = 1 / tree.SampleWeightAt(node, p) < samplesPerNode;
        for (int d = 0; d < splatDepth; ++d) {
          Point3D<float> c;
          float width;
          node->cellBox(c, width);
          ASSERT_NE(node->children, nullptr);
          node = &node->children[TreeOctNode::childIndexOfPoint(c, p)];
          shortUpToTheRoot = shortUpToTheRoot && 1 / tree.SampleWeightAt(node, p) < samplesPerNode;
        }
        climbsToTheRoot += shortUpToTheRoot;
        float depth = -1, weight = -1;
        tree.SampleDepthAndWeight(node, p, samplesPerNode, depth, weight);
        ASSERT_TRUE(std::isfinite(depth)) << depth;
        EXPECT_GE(depth, 0);
        if (1 / tree.SampleWeightAt(node, p) < samplesPerNode) {
          EXPECT_LE(depth, splatDepth);
        }
        EXPECT_EQ(weight, static_cast<float>(std::pow(4.0, -static_cast<double>(depth))));
        EXPECT_GT(weight, 0);
        EXPECT_LE(weight, 1);
      }
    }
  EXPECT_GT(climbsToTheRoot, 10);
}

TEST(OctreeSamples, ConfidenceWeighsTheSampleByItsNormalsLength) {
  TempDir dir;
  // The cube's corners carry no normal; the sample's normal has length 3.
  const std::string path =
      dir.Write("points.npts", "0 0 0 0 0 0\n1 1 1 0 0 0\n0.43 0.52 0.61 0 0 3\n");
  for (const int confidence : {0, 1}) {
    SCOPED_TRACE(confidence);
    const double strength = confidence ? 3 : 1;
    {
      // Densities at depth 3: the corners' blocks lie apart from the
      // sample's, and with confidence the corners weigh nothing anyway.
      Octree<2> tree;
      tree.SetupBasis(PiecewisePolynomial<2>::BSplineKernel(0.5), 4, 0, 0);
      Point3D<float> center{{0, 0, 0}};
      float scale = 1;
      tree.BuildTreeFromSamples(path.c_str(), 4, 0, 3, 1, 1.1f, center, scale, 0, confidence);
      int cell[3];
      double t[3];
      for (int a = 0; a < 3; ++a) {
        const float u = (static_cast<float>(a == 0   ? 0.43
                                            : a == 1 ? 0.52
                                                     : 0.61) -
                         center[a]) /
                        scale;
        cell[a] = static_cast<int>(u * 8);
        t[a] = ((cell[a] + 0.5) / 8 - u) * 8;
      }
      ASSERT_TRUE(cell[0] >= 2 && cell[0] <= 5 && cell[1] >= 2 && cell[1] <= 5 && cell[2] >= 2 &&
                  cell[2] <= 5);
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          for (int k = 0; k < 3; ++k) {
            const int step[3] = {i, j, k},
                      at[3] = {cell[0] + i - 1, cell[1] + j - 1, cell[2] + k - 1};
            double expected = strength;
            for (int a = 0; a < 3; ++a) {
              const Spline f = SplineAt(t[a]);
              expected *= step[a] == 0 ? f.low * 32 / 19 : step[a] == 1 ? f.mid : f.high;
            }
            EXPECT_NEAR(NodeAt(tree.rootNode, 3, at)->data.sampleWeight, expected, 1e-5 * expected)
                << i << j << k;
          }
    }
    {
      // No density pass: the normal is splatted at depth 5 as it stands.
      Octree<2> tree;
      Build(tree, path, 5, -1, 0, 1, 1, confidence);
      const Point3D<float> sum = Sum(*tree.sampleNormals);
      EXPECT_NEAR(sum[0], 0, 1e-4);
      EXPECT_NEAR(sum[1], 0, 1e-4);
      EXPECT_NEAR(sum[2], strength * 64, 1e-3);
    }
  }
}
