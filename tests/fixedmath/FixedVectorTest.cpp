/*
 * Tests Fixed::Vector's ordering: operator< compares the components' raw bytes from the lowest
 * address up, as unsigned values, so the order is neither numeric nor by component value. It is
 * still a strict ordering with equal vectors as equivalent keys, so Vector works as a std::set
 * key. Difference, Magnitude and the debug index assertion are covered too.
 */
#include <FixedVector>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using Fixed::Vector;
using Fixed::Vector2;
using Fixed::Vector3;

TEST(FixedVector, IntVectorsOrderByRawLittleEndianBytes) {
  struct Case {
    Vector2<int> smaller, larger;
  };
  const Case cases[] = {
      {{256, 0}, {1, 0}},   // byte 0 of 256 is 0, of 1 is 1
      {{0, 5}, {1, 0}},     // component 0 decides before component 1
      {{255, 0}, {-1, 0}},  // -1 is all 255 bytes; the second byte decides
      {{0, 1}, {1, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.smaller < c.larger) << c.smaller.X() << "," << c.smaller.Y();
    EXPECT_FALSE(c.larger < c.smaller);
  }
}

TEST(FixedVector, EqualVectorsAreEquivalentKeys) {
  // Equal vectors collapse into one key, while (3, 7) and (7, 3) stay distinct.
  std::set<Vector2<int>> edges;
  edges.insert(Vector2<int>(3, 7));
  edges.insert(Vector2<int>(3, 7));
  edges.insert(Vector2<int>(7, 3));
  EXPECT_EQ(edges.size(), 2u);
  EXPECT_FALSE(Vector2<int>(3, 7) < Vector2<int>(3, 7));
}

TEST(FixedVector, SetIteratesInByteOrderNotNumericOrder) {
  // The first bytes of 256, 1, 2 and -1 are 0, 1, 2 and 255, which gives the order 256, 1, 2, -1.
  std::set<Vector2<int>> edges = {{1, 0}, {256, 0}, {2, 0}, {-1, 0}};
  std::vector<int> order;
  for (const Vector2<int>& e : edges) order.push_back(e.X());
  EXPECT_EQ(order, (std::vector<int>{256, 1, 2, -1}));
}

TEST(FixedVector, FloatSixVectorsOrderByRawBytes) {
  auto with = [](float first) {
    Vector<6, float> v;
    for (int i = 0; i < 6; ++i) v[i] = 1.0f;
    v[0] = first;
    return v;
  };
  // Only the sign byte differs: 0.0 and -0.0 are different keys, 0.0 first.
  EXPECT_TRUE(with(0.0f) < with(-0.0f));
  EXPECT_FALSE(with(-0.0f) < with(0.0f));
  // The third bytes of 2.0 and 1.0 are 0 and 128.
  EXPECT_TRUE(with(2.0f) < with(1.0f));
  // RawCompare returns 0 when every byte matches.
  EXPECT_EQ((Vector<6, float>::RawCompare(with(1.0f), with(1.0f))), 0);
}

TEST(FixedVector, FiveIntVectorComparesAllTwentyBytes) {
  Vector<5, int> a, b;
  for (int i = 0; i < 5; ++i) a[i] = b[i] = 7;
  EXPECT_FALSE(a < b);
  // Only the last of the twenty bytes differs (7 against 8), so it alone decides the order.
  b[4] = 8;
  EXPECT_TRUE(a < b);
  Vector3<int> p, q;
  p[0] = 1, p[1] = 2, p[2] = 3;
  q = p;
  EXPECT_EQ(q[2], 3);
  q[2] = 4;
  EXPECT_TRUE(p < q);
}

TEST(FixedVector, DifferenceAndMagnitude) {
  const Vector3<float> d = Vector3<float>(1, 2, 3) - Vector3<float>(1, 1, 1);
  EXPECT_EQ(d[0], 0.0f);
  EXPECT_EQ(d[1], 1.0f);
  EXPECT_EQ(d[2], 2.0f);
  EXPECT_EQ(Vector3<float>(3, 4, 0).Magnitude(), 5.0f);
  const Vector3<float> v(0.1f, 0.2f, 0.3f);
  const float sum = 0.1f * 0.1f + 0.2f * 0.2f + 0.3f * 0.3f;
  // The expected value sums the squares in float, takes the square root in double, and rounds back
  // to float.
  EXPECT_EQ(v.Magnitude(), static_cast<float>(std::sqrt(static_cast<double>(sum))));
  EXPECT_EQ(Fixed::SqrtInDouble(2.0f), static_cast<float>(std::sqrt(2.0)));
}

#ifndef NDEBUG
TEST(FixedVectorDeathTest, IndexOutOfRangeAsserts) {
  Vector3<int> v(1, 2, 3);
  int index = 3;
  // Index 3 is one past the end, and the assertion text names the range check.
  EXPECT_DEATH((void)v[index], "0 <= i && i < N");
}
#endif
