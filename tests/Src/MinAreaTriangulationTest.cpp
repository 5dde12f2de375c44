/*
 * Checks MinAreaTriangulation, which triangulates a closed loop of 3D points with an initial fan
 * and then edge flips that lower the summed area. Triangulate fills in the points, inserts the fan
 * from point 0 and flips edges until a whole pass changes nothing, then reads back each triangle's
 * corners. The tests cover edge keys and the area measure, flips on a flat and a bent square,
 * refused insertions of a directed side already in use, and random loops whose results must be
 * complete, consistently wound and locally minimal under single flips.
 */
#include "MinAreaTriangulation.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <random>

namespace {

Point3D<float> P(float x, float y, float z) { return Point3D<float>{{x, y, z}}; }

// Fan from point 0, then flips until stable, as the extraction does.
std::vector<std::array<int, 3>> Triangulate(MinAreaTriangulation& t, const std::vector<Point3D<float>>& loop) {
  t.points = loop;
  const int n = static_cast<int>(loop.size());
  for (int i = 1; i + 1 < n; ++i) t.insertTriangle(0, i, i + 1);
  for (int e = 0; e < static_cast<int>(t.edges.size()); ++e)
    if (t.flipIfSmaller(e)) e = -1;
  std::vector<std::array<int, 3>> result;
  for (int k = 0; k < static_cast<int>(t.triangles.size()); ++k) {
    std::array<int, 3> c;
    EXPECT_EQ(t.triangleCorners(k, c[0], c[1], c[2]), 1);
    result.push_back(c);
  }
  return result;
}

// The area measure: float cross product, double square root.
double Area(const std::vector<Point3D<float>>& p, int a, int b, int c) {
  // The measure is the length of the cross product, twice the geometric area, so the unit right
  // triangle scores 1, as triangleArea does below.
  const float u[3] = {p[b].coords[0] - p[a].coords[0], p[b].coords[1] - p[a].coords[1], p[b].coords[2] - p[a].coords[2]};
  const float v[3] = {p[c].coords[0] - p[a].coords[0], p[c].coords[1] - p[a].coords[1], p[c].coords[2] - p[a].coords[2]};
  const float x = u[1] * v[2] - u[2] * v[1], y = -u[0] * v[2] + u[2] * v[0], z = u[0] * v[1] - u[1] * v[0];
  return std::sqrt(static_cast<double>(x * x + y * y + z * z));
}

}  // namespace

TEST(MinAreaTriangulation, EdgeKeysAndAreas) {
  // The larger index goes into the high 32 bits and the smaller into the low ones, so both orders
  // give the same key.
  EXPECT_EQ(edgeKey(3, 7), (std::int64_t{7} << 32) + 3);
  EXPECT_EQ(edgeKey(7, 3), edgeKey(3, 7));
  MinAreaTriangulation t;
  t.points = {P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(2, 0, 0)};
  EXPECT_EQ(t.triangleArea(0, 1, 2), 1);
  // Collinear points give area 0.
  EXPECT_EQ(t.triangleArea(0, 1, 3), 0);
}

TEST(MinAreaTriangulation, SquareKeepsItsFanAndABentSquareFlipsOnce) {
  MinAreaTriangulation square;
  // On the flat square both diagonals give a total of 2, and the fan is kept.
  const auto flat = Triangulate(square, {P(0, 0, 0), P(1, 0, 0), P(1, 1, 0), P(0, 1, 0)});
  EXPECT_EQ(flat, (std::vector<std::array<int, 3>>{{0, 1, 2}, {0, 2, 3}}));
  MinAreaTriangulation bent;
  // Raising point 2 to z = 1 makes the fan's diagonal 0-2 cost 1.414 + 1.414 = 2.83, while
  // diagonal 1-3 costs 1 + 1.732 = 2.73, so one flip happens.
  const auto flipped = Triangulate(bent, {P(0, 0, 0), P(1, 0, 0), P(1, 1, 1), P(0, 1, 0)});
  EXPECT_EQ(flipped, (std::vector<std::array<int, 3>>{{3, 0, 1}, {1, 2, 3}}));
  // After that flip no further flip of edge 0 lowers the total, so it returns 0.
  EXPECT_EQ(bent.flipIfSmaller(0), 0);
}

TEST(MinAreaTriangulation, ConflictsAreReportedAndTheTriangleIsRefused) {
  MinAreaTriangulation t;
  // insertTriangle returns the index of the new triangle.
  EXPECT_EQ(t.insertTriangle(0, 1, 2), 0);
  testing::internal::CaptureStdout();
  // Side 0->1 is already used in that direction, so the insertion is refused with -1 and a printed
  // message.
  EXPECT_EQ(t.insertTriangle(0, 1, 3), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Edge Triangle in use 1\n");
  int a = -9, b = -9, c = -9;
  // The refused insertion still takes slot 1, but triangleCorners reports 0 for it and leaves the
  // outputs alone.
  EXPECT_EQ(t.triangleCorners(1, a, b, c), 0);
  EXPECT_EQ(a, -9);

  MinAreaTriangulation against;
  EXPECT_EQ(against.insertTriangle(0, 1, 2), 0);
  // The reverse side 1->0 is accepted once, giving triangle 1; a second use of 1->0 is refused.
  EXPECT_EQ(against.insertTriangle(1, 0, 3), 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(against.insertTriangle(1, 0, 4), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Edge Triangle in use 2\n");
  // The refused triangle's edge slots 0 and 2 stay at -1.
  EXPECT_EQ(t.triangles[1].edge[0], -1);
  EXPECT_EQ(t.triangles[1].edge[2], -1);
}

TEST(MinAreaTriangulation, RandomLoopsGiveValidMinimalTriangulations) {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> coordinate(-1, 1);
  for (int trial = 0; trial < 200; ++trial) {
    // Loops of 4 to 8 points around the unit circle in the xy plane, moved by up to 0.3 in x and y
    // and by up to 0.5 in z; 6.2831853 is a full turn.
    const int n = 4 + trial % 5;
    std::vector<Point3D<float>> loop;
    for (int i = 0; i < n; ++i) {
      const float angle = 6.2831853f * i / n;
      loop.push_back(P(std::cos(angle) + 0.3f * coordinate(random), std::sin(angle) + 0.3f * coordinate(random),
                       0.5f * coordinate(random)));
    }
    MinAreaTriangulation t;
    const auto triangles = Triangulate(t, loop);
    // A loop of n points splits into n - 2 triangles.
    ASSERT_EQ(triangles.size(), static_cast<size_t>(n - 2));
    // Loop sides once in loop direction, inner edges once in each direction.
    std::map<std::pair<int, int>, int> directed;
    for (const auto& tri : triangles)
      for (int k = 0; k < 3; ++k) ++directed[{tri[k], tri[(k + 1) % 3]}];
    for (const auto& [side, count] : directed) {
      EXPECT_EQ(count, 1);
      const bool loopSide = (side.first + 1) % n == side.second;
      const bool reversedLoopSide = (side.second + 1) % n == side.first;
      EXPECT_FALSE(reversedLoopSide) << side.first << "->" << side.second;
      if (!loopSide) {
        EXPECT_EQ(directed.count({side.second, side.first}), 1u);
      }
    }
    for (int i = 0; i < n; ++i) EXPECT_EQ(directed.count({i, (i + 1) % n}), 1u);
    // No single flip of an inner edge lowers the summed area.
    for (size_t x = 0; x < triangles.size(); ++x)
      for (size_t y = 0; y < triangles.size(); ++y) {
        const auto& p = triangles[x];
        const auto& q = triangles[y];
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) {
            // p holds the side p[i+1] -> p[i+2] and q holds its reverse, so they are the two
            // triangles on an inner edge; after is their total with the other diagonal, p[i] to
            // q[j], keeping the winding.
            if (p[(i + 1) % 3] != q[(j + 2) % 3] || p[(i + 2) % 3] != q[(j + 1) % 3]) continue;
            // p and q share the side p[i+1] -> p[i+2]; apexes p[i] and q[j].
            const double before = Area(loop, p[0], p[1], p[2]) + Area(loop, q[0], q[1], q[2]);
            const double after = Area(loop, p[i], p[(i + 1) % 3], q[j]) + Area(loop, q[j], p[(i + 2) % 3], p[i]);
            // A minimal triangulation must not get smaller from any single flip.
            EXPECT_GE(after, before) << "trial " << trial;
          }
      }
  }
}
