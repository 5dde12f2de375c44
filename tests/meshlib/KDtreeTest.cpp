/*
 * Tests meshlib's PointKdTree, its cells, its queries and the CellPool that allocates cells. A
 * Cell built from an array of point addresses becomes a leaf of up to 8 points, or an inner cell
 * that splits its box on the longest extent at the centre. nearest_point, k_nearest and
 * nearest_to_line are checked against brute force, with and without a Filter, along with their
 * strict bounds, ties and empty results. Queries return addresses into the caller's points, so
 * those points must stay in place while the tree is used.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "meshlib/KDtree.h"

using meshlib::CellPool;
using meshlib::PointKdTree;
using V3 = meshlib::Vec<3, float>;
using Cell = PointKdTree::Cell;

namespace {
// Squared distance computed in float. Both the brute-force side and the tree's answers are
// measured with it, so exact comparison works.
float DistanceSq(const float* a, const float* b) {
  return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
         (a[2] - b[2]) * (a[2] - b[2]);
}

// Squared distance from q to the line through p along dir, worked out in double as |d|^2 minus the
// squared projection onto the unit direction. For q = (1, 1, 0), p at the origin and dir = (2, 0,
// 0): len = 2, along = 1, all = 2, so the result is 1.
float LineDistanceSq(const float* q, const float* p, const float* dir) {
  const double len =
      std::sqrt(double(dir[0]) * dir[0] + double(dir[1]) * dir[1] + double(dir[2]) * dir[2]);
  double d[3], along = 0.0, all = 0.0;
  for (int a = 0; a < 3; a++) {
    d[a] = double(q[a]) - p[a];
    along += d[a] * dir[a] / len;
    all += d[a] * d[a];
  }
  return static_cast<float>(all - along * along);
}

std::vector<V3> RandomCloud(std::mt19937& rng, int n) {
  std::uniform_real_distribution<float> coord(-1.0f, 1.0f);
  std::vector<V3> points;
  for (int i = 0; i < n; i++) points.emplace_back(coord(rng), coord(rng), coord(rng));
  return points;
}

// The addresses point into points' storage and stay valid only while that vector is unchanged.
std::vector<const float*> Addresses(const std::vector<V3>& points) {
  std::vector<const float*> addresses;
  for (const V3& p : points) addresses.push_back(&p[0]);
  return addresses;
}

// Every point a cell holds, with each leaf's count checked on the way.
void CollectLeaves(const Cell* cell, std::vector<const float*>& out) {
  // A nonzero count marks a leaf. Inner cells keep a count of 0 and hold two children.
  if (cell->count) {
    ASSERT_LE(cell->count, 8);
    out.insert(out.end(), cell->points, cell->points + cell->count);
    return;
  }
  CollectLeaves(cell->split.children[0], out);
  CollectLeaves(cell->split.children[1], out);
}

struct RejectAll : PointKdTree::Filter {
  bool operator()(const float*) const override { return false; }
};

// Accepts points with a positive x only.
struct PositiveX : PointKdTree::Filter {
  bool operator()(const float* p) const override { return p[0] > 0.0f; }
};
}  // namespace

TEST(KdTreeCell, EightPointsMakeALeafAndNineAnInnerCellWithTwoLeaves) {
  std::mt19937 rng(3);
  const std::vector<V3> points = RandomCloud(rng, 9);
  std::vector<const float*> addresses = Addresses(points);
  // Eight points stay in one leaf, in their input order. A ninth makes an inner cell whose two
  // leaves split on the axis, with the low side at or below the centre and the high side at or
  // above it.
  const Cell leaf(addresses.data(), 8);
  EXPECT_EQ(leaf.count, 8);
  for (int i = 0; i < 8; i++) EXPECT_EQ(leaf.points[i], addresses[i]);

  const Cell inner(addresses.data(), 9);
  EXPECT_EQ(inner.count, 0);
  EXPECT_GT(inner.split.children[0]->count, 0);
  EXPECT_GT(inner.split.children[1]->count, 0);
  EXPECT_EQ(inner.split.children[0]->count + inner.split.children[1]->count, 9);
  const int axis = inner.split.axis;
  for (int i = 0; i < inner.split.children[0]->count; i++)
    EXPECT_LE(inner.split.children[0]->points[i][axis], inner.split.center[axis]);
  for (int i = 0; i < inner.split.children[1]->count; i++)
    EXPECT_GE(inner.split.children[1]->points[i][axis], inner.split.center[axis]);
}

TEST(KdTreeCell, SplitsTheLongestExtentWithTiesGoingToTheLaterAxis) {
  struct Case {
    V3 extent;
    int axis;
  };
  // The split axis has the longest extent, and on a tie it is the later axis: (2, 2, 1) gives 1,
  // (2, 1, 2) and (1, 1, 1) give 2, and an all-zero extent gives 2.
  const Case cases[] = {{V3(3, 2, 1), 0}, {V3(2, 2, 1), 1}, {V3(2, 1, 2), 2},
                        {V3(1, 1, 1), 2}, {V3(1, 3, 2), 1}, {V3(0, 0, 0), 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.extent[0] << " " << c.extent[1] << " " << c.extent[2]);
    // Nine points from the origin to the extent along the box's diagonal.
    std::vector<V3> points;
    for (int i = 0; i < 9; i++)
      points.emplace_back(c.extent[0] * i / 8.0f, c.extent[1] * i / 8.0f, c.extent[2] * i / 8.0f);
    std::vector<const float*> addresses = Addresses(points);
    const Cell cell(addresses.data(), addresses.size());
    EXPECT_EQ(cell.split.axis, c.axis);
    for (int a = 0; a < 3; a++) EXPECT_FLOAT_EQ(cell.split.center[a], c.extent[a] * 0.5f);
    // The centre is the middle of the bounding box and the radius is half its diagonal.
    EXPECT_FLOAT_EQ(cell.split.radius, 0.5f * meshlib::vec_length(c.extent));
  }
}

TEST(KdTreeCell, EqualPointsSplitEvenlyAndNoSideIsEverEmpty) {
  std::vector<V3> same(9, V3(1, 2, 3));
  std::vector<const float*> addresses = Addresses(same);
  const Cell equal(addresses.data(), 9);
  // Nine equal points split 4 and 5, so neither side is left empty.
  EXPECT_EQ(equal.split.children[0]->count, 4);
  EXPECT_EQ(equal.split.children[1]->count, 5);

  // x one float step apart: the midpoint rounds to the smallest x, held only by
  // the first point, which the partition alone would leave with an empty low side.
  const float low = 1.0f, high = std::nextafter(1.0f, 2.0f);
  // Checks the premise below: the midpoint of the two neighbouring floats rounds down to the
  // smaller one.
  ASSERT_EQ((low + high) * 0.5f, low);
  std::vector<V3> close(20, V3(high, 0, 0));
  close[0] = V3(low, 0, 0);
  addresses = Addresses(close);
  const Cell cell(addresses.data(), addresses.size());
  std::vector<const float*> held;
  CollectLeaves(&cell, held);
  // After sorting, the leaves' addresses must equal the points' addresses in order, so every point
  // sits in exactly one leaf.
  std::sort(held.begin(), held.end());
  std::vector<const float*> expected = Addresses(close);
  EXPECT_EQ(held, expected);
  const PointKdTree tree(close);
  EXPECT_EQ(tree.nearest_point(&close[0][0], 1.0f), &close[0][0]);
}

TEST(KdTreeQueries, AgreeWithBruteForceOnRandomClouds) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> coord(-1.5f, 1.5f);
  PositiveX positive_x;
  // The bound of 100 is beyond any distance between these points and queries, so the filter alone
  // decides whether a query finds nothing.
  for (int n : {1, 5, 9, 40, 300}) {
    SCOPED_TRACE(n);
    const std::vector<V3> points = RandomCloud(rng, n);
    const PointKdTree tree(&points[0][0], points.size());
    for (int trial = 0; trial < 30; trial++) {
      const V3 q(coord(rng), coord(rng), coord(rng));
      for (PointKdTree::Filter* filter : {static_cast<PointKdTree::Filter*>(nullptr),
                                          static_cast<PointKdTree::Filter*>(&positive_x)}) {
        std::vector<float> d2;
        for (const V3& p : points)
          if (!filter || (*filter)(&p[0])) d2.push_back(DistanceSq(&p[0], &q[0]));
        std::sort(d2.begin(), d2.end());

        const float* nearest = tree.nearest_point(&q[0], 100.0f, filter);
        if (d2.empty()) {
          EXPECT_EQ(nearest, nullptr);
        } else {
          ASSERT_NE(nearest, nullptr);
          EXPECT_EQ(DistanceSq(nearest, &q[0]), d2[0]);
        }

        for (int k : {1, 6, 17}) {
          std::vector<const float*> knn;
          // A bound of 0 still yields min(k, eligible points) results, nearest first, each passing
          // the filter.
          tree.k_nearest(knn, k, &q[0], 0.0f, filter);
          ASSERT_EQ(knn.size(), std::min<std::size_t>(k, d2.size()));
          for (std::size_t i = 0; i < knn.size(); i++) {
            EXPECT_EQ(DistanceSq(knn[i], &q[0]), d2[i]);
            EXPECT_TRUE(!filter || (*filter)(knn[i]));
          }
        }

        const V3 dir(coord(rng), coord(rng), coord(rng));
        float best_line = std::numeric_limits<float>::infinity();
        for (const V3& p : points)
          if (!filter || (*filter)(&p[0]))
            best_line = std::min(best_line, LineDistanceSq(&p[0], &q[0], &dir[0]));
        const float* on_line = tree.nearest_to_line(&q[0], &dir[0], 100.0f, filter);
        if (d2.empty()) {
          EXPECT_EQ(on_line, nullptr);
        } else {
          ASSERT_NE(on_line, nullptr);
          // Line distances are compared within 1e-5 rather than exactly.
          EXPECT_NEAR(LineDistanceSq(on_line, &q[0], &dir[0]), best_line, 1e-5f);
        }
      }
    }
  }
}

TEST(KdTreeQueries, KNearestReturnsWhatTheTreeHoldsWhateverTheBound) {
  // The distances from the origin are 3, 1, 4 and 2, so the order is points 1, 3, 0, 2. Asking for
  // 6 returns all four.
  const std::vector<V3> four = {V3(3, 0, 0), V3(1, 0, 0), V3(0, 0, 4), V3(0, 2, 0)};
  const PointKdTree small(four);
  const V3 origin(0, 0, 0);
  std::vector<const float*> knn;
  small.k_nearest(knn, 6, &origin[0]);
  const std::vector<const float*> nearest_first = {&four[1][0], &four[3][0], &four[0][0],
                                                   &four[2][0]};
  EXPECT_EQ(knn, nearest_first);

  std::mt19937 rng(5);
  const std::vector<V3> cloud = RandomCloud(rng, 100);
  const PointKdTree tree(cloud);
  // Even a bound of 1e-12 returns six points, and k = 0 leaves the vector empty.
  tree.k_nearest(knn, 6, &origin[0], 1e-12f);
  EXPECT_EQ(knn.size(), 6u);
  tree.k_nearest(knn, 0, &origin[0]);
  EXPECT_TRUE(knn.empty());
}

TEST(KdTreeQueries, EqualDistancesComeOutLowerAddressFirst) {
  // The tree splits at x = 0 and searches the low side first, where the tied
  // point with the higher address lies.
  std::vector<V3> points = {V3(1, 0, 0), V3(-1, 0, 0)};
  for (int j = -2; j <= 2; j++) {
    points.emplace_back(-5, j, 0);
    points.emplace_back(5, j, 0);
  }
  const PointKdTree tree(points);
  const V3 origin(0, 0, 0);
  std::vector<const float*> knn;
  tree.k_nearest(knn, 2, &origin[0]);
  // Points 0 and 1 are both at distance 1, and every other point is at least 5 away. The lower
  // address, point 0, must come first.
  const std::vector<const float*> expected = {&points[0][0], &points[1][0]};
  EXPECT_EQ(knn, expected);
}

TEST(KdTreeQueries, BoundsAreStrictAndFiltersCanRejectEverything) {
  std::mt19937 rng(9);
  std::vector<V3> points = RandomCloud(rng, 50);
  points.push_back(V3(4, 0, 0));  // the one point near the query, at distance 2
  const PointKdTree tree(points);
  const V3 q(6, 0, 0);
  // The near point is at squared distance 4, so the bound is compared with squared distance and
  // must exceed it strictly: 4 finds nothing, 4.0001 finds the point. Every random point is over 5
  // away.
  EXPECT_EQ(tree.nearest_point(&q[0], 4.0f), nullptr);
  EXPECT_EQ(tree.nearest_point(&q[0], 4.0001f), &points.back()[0]);
  EXPECT_EQ(tree.nearest_point(&q[0], 3.0f), nullptr);

  RejectAll reject;
  // Pre-filled with three entries, to show that k_nearest replaces the contents rather than
  // appending.
  std::vector<const float*> knn(3, nullptr);
  EXPECT_EQ(tree.nearest_point(&points[0][0], 100.0f, &reject), nullptr);
  tree.k_nearest(knn, 6, &points[0][0], 0.0f, &reject);
  EXPECT_TRUE(knn.empty());
  const V3 up(0, 0, 1);
  EXPECT_EQ(tree.nearest_to_line(&points[0][0], &up[0], 100.0f, &reject), nullptr);
}

TEST(KdTreeQueries, DefaultBoundOnALeafRootIsUnbounded) {
  const std::vector<V3> points = {V3(0, 0, 0), V3(1, 0, 0)};
  const PointKdTree tree(points);
  const V3 far(100, 0, 0), dir(0, 1, 0);
  // Two points fit in a single leaf root, and the default bound still reaches the point 99 away.
  EXPECT_EQ(tree.nearest_point(&far[0]), &points[1][0]);
  EXPECT_EQ(tree.nearest_to_line(&far[0], &dir[0]), &points[1][0]);
}

TEST(KdTreeQueries, ALineFindsThePointOnItBeforeNearerPointsOffIt) {
  std::vector<V3> points;
  for (int i = 0; i < 20; i++) points.emplace_back(0.1f * i, 0.5f, 0.5f);
  points.emplace_back(9, 0, 0);  // on the x axis, far from p
  const PointKdTree tree(points);
  const V3 p(0, 0, 0), dir(2, 0, 0);
  // The point (9, 0, 0) lies on the line through the origin along x, so it wins over the nearer
  // points 0.5 off the line in y and z. A zero direction finds nothing.
  EXPECT_EQ(tree.nearest_to_line(&p[0], &dir[0], 100.0f), &points.back()[0]);
  const V3 zero(0, 0, 0);
  EXPECT_EQ(tree.nearest_to_line(&p[0], &zero[0], 100.0f), nullptr);
}

TEST(KdTreeQueries, AnEmptyTreeFindsNothing) {
  const std::vector<V3> none;
  const PointKdTree tree(none);
  const V3 q(0, 0, 0), dir(1, 0, 0);
  // Both null entries must be removed, even though the tree is empty.
  std::vector<const float*> knn(2, nullptr);
  EXPECT_EQ(tree.nearest_point(&q[0]), nullptr);
  EXPECT_EQ(tree.nearest_to_line(&q[0], &dir[0]), nullptr);
  tree.k_nearest(knn, 6, &q[0]);
  EXPECT_TRUE(knn.empty());
}

TEST(CellPool, HandsOutBlocksOfWholeItemsAndReusesTheLastReleased) {
  // Kept for the process, as the library's own pool is.
  static CellPool pool(sizeof(Cell));
  // The test expects each block to hold 4088 / sizeof(Cell) items laid end to end, so the item
  // after them must come from another block.
  const std::size_t per_block = 4088 / sizeof(Cell);
  std::vector<char*> items;
  for (std::size_t i = 0; i <= per_block; i++)
    items.push_back(static_cast<char*>(pool.allocate(sizeof(Cell))));
  for (std::size_t i = 1; i < per_block; i++) EXPECT_EQ(items[i], items[0] + i * sizeof(Cell));
  const char* next = items[per_block];
  const bool in_first_block = next >= items[0] && next < items[0] + per_block * sizeof(Cell);
  EXPECT_FALSE(in_first_block);

  // Releasing null is ignored, and the next allocation returns the item released last.
  pool.release(items[3], sizeof(Cell));
  pool.release(nullptr, sizeof(Cell));
  EXPECT_EQ(pool.allocate(sizeof(Cell)), items[3]);
  // Other sizes pass through to the global allocator.
  void* other = pool.allocate(sizeof(Cell) + 1);
  EXPECT_NE(other, nullptr);
  pool.release(other, sizeof(Cell) + 1);
  // Every item goes back to the static pool, which outlives the test.
  for (char* item : items) pool.release(item, sizeof(Cell));
}
