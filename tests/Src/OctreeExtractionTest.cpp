// The reconstruction steps end to end on points sampled from a sphere.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "Octree.h"
#include "support/TempDir.h"

namespace {

// Writes count points on the unit sphere, each followed by itself as its outward normal, six
// numbers per line. z steps evenly through (-1, 1), giving equal-area bands, and the angle
// advances by a fixed step per point, spreading the points in a spiral.
std::string SpherePoints(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    const double z = -1 + 2.0 * (i + 0.5) / count, r = std::sqrt(1 - z * z), theta = 2.399963 * i;
    const double x = r * std::cos(theta), y = r * std::sin(theta);
    char line[160];
    std::snprintf(line, sizeof(line), "%f %f %f %f %f %f\n", x, y, z, x, y, z);
    text += line;
  }
  return text;
}

struct Mesh {
  // Polygon indices into extra points are offset by the core count so that they index this
  // combined list.
  std::vector<Point3D<float>> points;  // core points, then extra points
  std::vector<std::vector<int>> polygons;
};

// Runs the steps in the driver's order and reads the sink back in input coordinates.
Mesh Reconstruct(const std::string& path, int maxDepth, int isoDivide, int solverDivide = 8) {
  Octree<2> tree;
  tree.SetupBasis(PiecewisePolynomial<2>::BSplineKernel(0.5), maxDepth, 0, 1.0f / (1 << maxDepth));
  Point3D<float> center{{0, 0, 0}};
  float scale = 1;
  // center and scale come back filled with the mapping into the tree's cube; toInput undoes it
  // with p * scale + center.
  tree.BuildTreeFromSamples(path.c_str(), maxDepth, 0, maxDepth - 2, 1.0f, 1.25f, center, scale, 1, 0);
  tree.PruneEmptyBranches();
  tree.RefineAroundSamples(3);
  // Constraints consume the sample normals, so refinement around samples must run before them and
  // refinement around constraints after.
  tree.ComputeDivergenceConstraints();
  tree.RefineAroundConstraints(3);
  tree.SolveAllDepths(solverDivide);
  const float iso = tree.ComputeIsoValue();
  CoredVectorMeshData sink;
  // isoDivide 0 selects whole-tree extraction; a positive value extracts block by block.
  if (isoDivide > 0)
    tree.ExtractIsoSurfaceBlockwise(iso, isoDivide, &sink, 1, false, false);
  else
    tree.ExtractIsoSurface(iso, &sink, 1, false, false);
  // indexMode is static and shared by every tree, so it is set back to 1, the value other tests
  // also restore.
  TreeNodeData::indexMode = 1;
  Mesh mesh;
  // Rewinds the sink so that extra points and polygons are read from their start.
  sink.restartReading();
  auto toInput = [&](Point3D<float> p) {
    for (int a = 0; a < 3; ++a) p[a] = p[a] * scale + center[a];
    return p;
  };
  for (const Point3D<float>& p : sink.corePoints) mesh.points.push_back(toInput(p));
  Point3D<float> extra;
  while (sink.readNextExtraPoint(extra)) mesh.points.push_back(toInput(extra));
  std::vector<CoredVertexIndex> polygon;
  const int coreCount = static_cast<int>(sink.corePoints.size());
  while (sink.readNextPolygon(polygon)) {
    std::vector<int> corners;
    // Extra-point indices count from zero within their own list, so they are shifted past the core
    // points.
    for (const CoredVertexIndex& c : polygon) corners.push_back(c.isCorePoint ? c.pointIndex : coreCount + c.pointIndex);
    mesh.polygons.push_back(corners);
  }
  return mesh;
}

// Accepts the mesh only if it has more than 100 polygons, every point lies within 0.06 of the unit
// sphere, every directed edge occurs once with its reverse present, and more than 99% of the
// triangles face outward.
void ExpectAClosedSphere(const Mesh& mesh) {
  ASSERT_GT(mesh.polygons.size(), 100u);
  double worst = 0;
  for (const Point3D<float>& p : mesh.points)
    worst = std::max(worst, std::fabs(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) - 1.0));
  EXPECT_LT(worst, 0.06);
  // Watertight and consistently oriented: every directed edge once, and its
  // reverse once.
  std::map<std::pair<int, int>, int> directed;
  for (const auto& polygon : mesh.polygons) {
    ASSERT_EQ(polygon.size(), 3u);
    for (int k = 0; k < 3; ++k) {
      ASSERT_LT(polygon[k], static_cast<int>(mesh.points.size()));
      ++directed[{polygon[k], polygon[(k + 1) % 3]}];
    }
  }
  int problems = 0;
  for (const auto& [edge, count] : directed)
    if (count != 1 || !directed.count({edge.second, edge.first})) ++problems;
  EXPECT_EQ(problems, 0);
  // Outward normals: the triangles' normals point away from the centre.
  int outward = 0;
  for (const auto& polygon : mesh.polygons) {
    const Point3D<float>&a = mesh.points[polygon[0]], &b = mesh.points[polygon[1]], &c = mesh.points[polygon[2]];
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    // With the sphere centred at the origin, vertex a is itself a radial direction, so a positive
    // dot product with the cross-product normal means the triangle faces outward.
    outward += n[0] * a[0] + n[1] * a[1] + n[2] * a[2] > 0;
  }
  EXPECT_GT(outward, 0.99 * mesh.polygons.size());
}

}  // namespace

TEST(OctreeExtraction, WholeTreeExtractionGivesAClosedSphere) {
  TempDir dir;
  const std::string path = dir.Write("sphere.npts", SpherePoints(2000));
  ExpectAClosedSphere(Reconstruct(path, 5, 0));
}

TEST(OctreeExtraction, BlockwiseExtractionGivesAClosedSphere) {
  TempDir dir;
  const std::string path = dir.Write("sphere.npts", SpherePoints(2000));
  ExpectAClosedSphere(Reconstruct(path, 5, 3));
}

// Depths 3 to 5 solved in blocks rooted two levels up, and blocks of
// extraction two levels above the leaves, as the pipeline does at depth 12.
TEST(OctreeExtraction, BlockSolveAndBlockExtractionGiveAClosedSphere) {
  TempDir dir;
  const std::string path = dir.Write("sphere.npts", SpherePoints(2000));
  ExpectAClosedSphere(Reconstruct(path, 5, 2, 2));
}

TEST(OctreeExtraction, ChainingTurnsEdgesIntoDirectedLoops) {
  // {3, 2} meets {1, 2} head to head at vertex 2, so a passing loop must carry it reversed; the
  // second loop is already directed.
  IsoEdgeList edges = {{1, 2}, {3, 2}, {3, 4}, {4, 1}, {10, 11}, {11, 12}, {12, 10}};
  IsoEdgeLoops loops;
  EXPECT_EQ(Octree<2>::ChainEdgeLoops(edges, loops), 2);
  // Chaining consumes its input list.
  EXPECT_TRUE(edges.empty());
  for (const IsoEdgeList& loop : loops)
    for (size_t k = 0; k < loop.size(); ++k) EXPECT_EQ(loop[k].second, loop[(k + 1) % loop.size()].first);
}
