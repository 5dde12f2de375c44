/*
 * Checks the cached bounding box and bounding sphere of a mesh, the Bounds::extend step, and the
 * EnclosingBall solver with its Support set. Sphere results on random, flat and collinear point
 * sets are compared with BruteForceBall, which tries every ball spanned by two to four points in
 * double precision. Other cases fix the exact spheres of simple shapes and the reported progress
 * text. They also cover how cached values and empty meshes are handled, and how Support accepts
 * and refuses points.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "meshlib/MeshMessages.h"
#include "meshlib/TriMesh"

using meshlib::EnclosingBall;
using meshlib::TriMesh;
using V3 = meshlib::Vec<3, float>;

namespace {
TriMesh MeshOf(const std::vector<V3>& points) {
  TriMesh mesh;
  mesh.vertices = points;
  return mesh;
}

std::vector<V3> CubeCorners(float lo, float hi) {
  std::vector<V3> corners;
  for (int c = 0; c < 8; c++)
    corners.emplace_back(c & 1 ? hi : lo, c & 2 ? hi : lo, c & 4 ? hi : lo);
  return corners;
}

// Regular tetrahedron centred at (1, 2, 3) with circumradius sqrt(3).
std::vector<V3> Tetrahedron() { return {V3(2, 3, 4), V3(2, 1, 2), V3(0, 3, 2), V3(0, 1, 4)}; }

struct Ball {
  std::array<double, 3> center;
  double radius;
};

// Smallest ball through each subset of two to four points that holds all
// points, by brute force in double precision.
Ball BruteForceBall(const std::vector<V3>& p) {
  // The smallest enclosing ball has at most four points on its surface, and its centre is their
  // circumcentre within their affine hull. The minimum over all such candidates, each widened to
  // hold every point, is therefore that ball. p must not be empty; one point, or points that all
  // coincide, leave best at p[0] with radius 0 because no subset is independent.
  const std::size_t n = p.size();
  auto d = [&](std::size_t i, int a) { return static_cast<double>(p[i][a]); };
  Ball best{{d(0, 0), d(0, 1), d(0, 2)}, 0.0};
  bool found = n == 1;
  // The radius is the largest distance from c to any point, so each candidate holds them all; the
  // first candidate is taken unconditionally.
  auto consider = [&](const std::array<double, 3>& c) {
    double r2 = 0.0;
    for (std::size_t i = 0; i < n; i++) {
      double s = 0.0;
      for (int a = 0; a < 3; a++) s += (d(i, a) - c[a]) * (d(i, a) - c[a]);
      r2 = std::max(r2, s);
    }
    const double r = std::sqrt(r2);
    if (!found || r < best.radius) best = Ball{c, r};
    found = true;
  };
  // The circumcentre of points q0..qk (k = 1..3) in their own affine hull:
  // c = q0 + sum t_i u_i with u_i = q_i - q0 and 2 u_i.(c - q0) = |u_i|^2.
  auto circumcentre = [&](const std::vector<std::size_t>& q, std::array<double, 3>& c) {
    // k is the number of edge vectors u_i. g holds the k by k system 2 u_i.u_j t_j = |u_i|^2, with
    // the right side in column k. For points (0,0,0) and (2,0,0): g = [8 | 4], t = 0.5 and c =
    // (1,0,0).
    const std::size_t k = q.size() - 1;
    double u[3][3], g[3][4];
    for (std::size_t i = 0; i < k; i++)
      for (int a = 0; a < 3; a++) u[i][a] = d(q[i + 1], a) - d(q[0], a);
    for (std::size_t i = 0; i < k; i++) {
      for (std::size_t j = 0; j < k; j++)
        g[i][j] = 2.0 * (u[i][0] * u[j][0] + u[i][1] * u[j][1] + u[i][2] * u[j][2]);
      g[i][k] = u[i][0] * u[i][0] + u[i][1] * u[i][1] + u[i][2] * u[i][2];
    }
    // Gauss-Jordan elimination with partial pivoting leaves g diagonal, so t_i = g[i][k] /
    // g[i][i]. A pivot below 1e-9 means the points are affinely dependent, such as repeated or
    // collinear ones, and the subset is skipped.
    for (std::size_t col = 0; col < k; col++) {
      std::size_t piv = col;
      for (std::size_t r = col + 1; r < k; r++)
        if (std::fabs(g[r][col]) > std::fabs(g[piv][col])) piv = r;
      if (std::fabs(g[piv][col]) < 1e-9) return false;
      for (std::size_t j = 0; j <= k; j++) std::swap(g[col][j], g[piv][j]);
      for (std::size_t r = 0; r < k; r++) {
        if (r == col) continue;
        const double f = g[r][col] / g[col][col];
        for (std::size_t j = 0; j <= k; j++) g[r][j] -= f * g[col][j];
      }
    }
    for (int a = 0; a < 3; a++) c[a] = d(q[0], a);
    for (std::size_t i = 0; i < k; i++)
      for (int a = 0; a < 3; a++) c[a] += g[i][k] / g[i][i] * u[i][a];
    return true;
  };
  std::array<double, 3> c;
  // Every pair, triple and quadruple of indices is tried once, in increasing order.
  for (std::size_t a = 0; a < n; a++)
    for (std::size_t b = a + 1; b < n; b++) {
      if (circumcentre({a, b}, c)) consider(c);
      for (std::size_t e = b + 1; e < n; e++) {
        if (circumcentre({a, b, e}, c)) consider(c);
        for (std::size_t f = e + 1; f < n; f++)
          if (circumcentre({a, b, e, f}, c)) consider(c);
      }
    }
  return best;
}
}  // namespace

TEST(TriMeshBounds, BoxOfShuffledCubeCornersAndReportsMinThenMaxPerAxis) {
  MeshMessages messages;
  // V3(0, 0, 1) lies inside the other points' range on every axis, so it moves no corner.
  std::vector<V3> points = {V3(2, -1, 7), V3(-3, 4, 0.5f), V3(2, 4, 0.5f), V3(-3, -1, 7),
                            V3(0, 0, 1)};
  TriMesh mesh = MeshOf(points);
  meshlib::ensure_bounds(&mesh);
  ASSERT_TRUE(mesh.bounds.valid);
  EXPECT_EQ(mesh.bounds.min[0], -3.0f);
  EXPECT_EQ(mesh.bounds.min[1], -1.0f);
  EXPECT_EQ(mesh.bounds.min[2], 0.5f);
  EXPECT_EQ(mesh.bounds.max[0], 2.0f);
  EXPECT_EQ(mesh.bounds.max[1], 4.0f);
  EXPECT_EQ(mesh.bounds.max[2], 7.0f);
  EXPECT_EQ(MeshMessages::progress(),
            "Computing bounding box... Done.\n  x = -3 .. 2, y = -1 .. 4, z = 0.5 .. 7\n");
}

TEST(TriMeshBounds, ExtendStartsFromTheFirstPointAndPassesOverNaN) {
  TriMesh::Bounds box;
  box.min = V3(-100, -100, -100);  // stale corners of an invalid box are not used
  box.max = V3(-100, -100, -100);
  box.extend(V3(1, 2, 3));
  ASSERT_TRUE(box.valid);
  EXPECT_EQ(box.min[0], 1.0f);
  EXPECT_EQ(box.max[2], 3.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A NaN coordinate leaves that axis unchanged, while the finite y still widens max to 5.
  box.extend(V3(nan, 5, nan));
  EXPECT_EQ(box.min[0], 1.0f);
  EXPECT_EQ(box.max[0], 1.0f);
  EXPECT_EQ(box.max[1], 5.0f);
  EXPECT_EQ(box.min[2], 3.0f);
}

TEST(TriMeshBounds, ValidCachesAreKeptSilentlyAndEmptyMeshesLeftInvalid) {
  MeshMessages messages;
  TriMesh mesh = MeshOf({V3(0, 0, 0), V3(2, 0, 0)});
  // After these calls both caches are valid, holding max x 2 and radius 1 for the segment from 0
  // to 2.
  meshlib::ensure_bounds(&mesh);
  meshlib::ensure_enclosing_sphere(&mesh);
  mesh.vertices[1] = V3(10, 10, 10);  // moving vertices does not refresh the caches
  MeshMessages::progress().clear();
  meshlib::ensure_bounds(&mesh);
  meshlib::ensure_enclosing_sphere(&mesh);
  EXPECT_EQ(MeshMessages::progress(), "");
  EXPECT_EQ(mesh.bounds.max[0], 2.0f);
  EXPECT_EQ(mesh.enclosing_sphere.radius, 1.0f);

  TriMesh empty;
  meshlib::ensure_bounds(&empty);
  meshlib::ensure_enclosing_sphere(&empty);
  EXPECT_FALSE(empty.bounds.valid);
  EXPECT_FALSE(empty.enclosing_sphere.valid);
  EXPECT_EQ(MeshMessages::progress(), "");
}

TEST(TriMeshSphere, KnownShapesGiveTheirExactSmallestSphere) {
  MeshMessages messages;
  const float root3 = std::sqrt(3.0f);
  std::vector<V3> tetraWithCentre = Tetrahedron();
  tetraWithCentre.emplace_back(1, 2, 3);
  std::vector<V3> repeated = {V3(1, 1, 1), V3(5, 1, 1), V3(1, 1, 1), V3(5, 1, 1), V3(3, 1, 1)};
  // The two points are 6 apart, sqrt(4+16+16), so the radius is 3 about their midpoint. Each
  // tetrahedron corner differs from (1,2,3) by (+-1,+-1,+-1), so its radius is sqrt(3). The cube
  // from -1 to 3 has half-diagonal sqrt(3*4) = 2 sqrt(3). Interior, repeated and centre points
  // change nothing.
  struct Case {
    const char* name;
    std::vector<V3> points;
    V3 center;
    float radius;
  } cases[] = {
      {"single vertex", {V3(4, -2, 7)}, V3(4, -2, 7), 0.0f},
      {"two vertices", {V3(1, 2, 3), V3(3, 6, -1)}, V3(2, 4, 1), 3.0f},
      {"regular tetrahedron", Tetrahedron(), V3(1, 2, 3), root3},
      {"tetrahedron with its centre", tetraWithCentre, V3(1, 2, 3), root3},
      {"cube corners", CubeCorners(-1, 3), V3(1, 1, 1), 2.0f * root3},
      {"repeated collinear vertices", repeated, V3(3, 1, 1), 2.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TriMesh mesh = MeshOf(c.points);
    meshlib::ensure_enclosing_sphere(&mesh);
    ASSERT_TRUE(mesh.enclosing_sphere.valid);
    for (int a = 0; a < 3; a++) EXPECT_NEAR(mesh.enclosing_sphere.center[a], c.center[a], 1e-5);
    EXPECT_NEAR(mesh.enclosing_sphere.radius, c.radius, 1e-5);
  }
}

TEST(TriMeshSphere, ReportsCentreAndRadius) {
  MeshMessages messages;
  TriMesh mesh = MeshOf({V3(1, 2, 3), V3(3, 6, -1)});
  meshlib::ensure_enclosing_sphere(&mesh);
  EXPECT_EQ(MeshMessages::progress(),
            "Computing bounding sphere... Done.\n  center = (2, 4, 1), radius = 3\n");
}

TEST(TriMeshSphere, BothDriversMatchBruteForceOnRandomAndFlatSets) {
  std::mt19937 random(12345);
  std::uniform_real_distribution<float> coord(-10.0f, 10.0f);
  for (int trial = 0; trial < 24; trial++) {
    // Every third set is flat (z = 0), every third after that collinear.
    const int shape = trial % 3;
    std::vector<V3> points;
    // Sets hold 2 to 12 points, and the collinear ones lie on (x, 2x+1, -x).
    const int count = 2 + trial % 11;
    for (int i = 0; i < count; i++) {
      const float x = coord(random);
      if (shape == 2)
        points.emplace_back(x, 2 * x + 1, -x);
      else
        points.emplace_back(x, coord(random), shape == 1 ? 0.0f : coord(random));
    }
    const Ball truth = BruteForceBall(points);
    for (bool pivoting : {true, false}) {
      SCOPED_TRACE(testing::Message() << "trial " << trial << " pivoting " << pivoting);
      EnclosingBall ball;
      // add_points takes an iterator range; solve(true) and solve(false) are the two drivers
      // compared.
      ball.add_points(points.begin(), points.end());
      ball.solve(pivoting);
      const V3 center = ball.ball_center();
      // ball_radius_sq returns a float square, so the root is taken in double to compare with
      // BruteForceBall.
      const double radius = std::sqrt(static_cast<double>(ball.ball_radius_sq()));
      EXPECT_NEAR(radius, truth.radius, 1e-4 * truth.radius + 1e-5);
      for (int a = 0; a < 3; a++) EXPECT_NEAR(center[a], truth.center[a], 1e-3);
      EXPECT_EQ(ball.points.size(), points.size());
    }
  }
}

TEST(TriMeshSphere, EmptyListGivesTheEmptyBall) {
  EnclosingBall ball;
  // With no points either driver reports squared radius -1, the same value an empty Support gives.
  ball.solve(true);
  EXPECT_EQ(ball.ball_radius_sq(), -1.0f);
  ball.solve(false);
  EXPECT_EQ(ball.ball_radius_sq(), -1.0f);
}

TEST(TriMeshSphere, SupportRejectsDependentPointsAndAFifthPoint) {
  EnclosingBall::Support support;
  EXPECT_EQ(support.squared_radius(), -1.0f);
  EXPECT_GT(support.outside_by(V3(0, 0, 0)), 0.0f);  // everything is outside the empty ball
  ASSERT_TRUE(support.add_support(V3(0, 0, 0)));
  ASSERT_TRUE(support.add_support(V3(2, 0, 0)));
  // Two points give the ball on their diameter: centre (1,0,0), squared radius 1.
  EXPECT_FLOAT_EQ(support.squared_radius(), 1.0f);
  EXPECT_FALSE(support.add_support(V3(1, 0, 0)));  // on the line of the first two
  EXPECT_EQ(support.support_count(), 2u);
  EXPECT_FLOAT_EQ(support.center()[0], 1.0f);
  // (1,1,0) and then (1,0,1) each lie 1 from (1,0,0) and off the span of the points before them.
  // Both are accepted and the centre stays (1,0,0).
  ASSERT_TRUE(support.add_support(V3(1, 1, 0)));
  ASSERT_TRUE(support.add_support(V3(1, 0, 1)));
  EXPECT_EQ(support.support_count(), 4u);
  // Circumsphere of the four: centre (1, 0, 0), radius 1.
  EXPECT_NEAR(support.center()[1], 0.0f, 1e-6);
  EXPECT_NEAR(support.squared_radius(), 1.0f, 1e-6);
  // With four support points held, another is refused even though it lies outside the ball.
  EXPECT_FALSE(support.add_support(V3(5, 5, 5)));
  EXPECT_EQ(support.support_count(), 4u);
  support.remove_support();
  EXPECT_EQ(support.support_count(), 3u);
  EXPECT_NEAR(support.squared_radius(), 1.0f, 1e-6);  // the last ball stays current
}
