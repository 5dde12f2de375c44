/*
 * Checks the marching cubes and marching squares case tables and helpers of MarchingCubesCases and
 * MarchingSquaresCases against a cube numbering that the test writes out for itself. Corners take
 * their x, y and z coordinates from bits 0, 1 and 2 of their index, faces are numbered axis times
 * two plus one for the upper side, and a case index sets one bit per corner lying below the iso
 * value. Small vector helpers turn edges into midpoints, so that every triangle side lying on a
 * cube face can be checked for orientation, pairing and loop closure, case by case over all 256
 * cases.
 */
#include "MarchingCubes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

namespace {

// The cube numbering written out: edge -> end corners and faces.
const int kEdgeCorners[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                 {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
// Faces follow FaceNormal: face >> 1 is the axis and an odd face is the upper side. Edge 0, from
// corner 0 to corner 1 along x at y = z = 0, therefore lies on faces 2 and 4.
const int kEdgeFaces[12][2] = {{2, 4}, {3, 4}, {2, 5}, {3, 5}, {0, 4}, {1, 4},
                               {0, 5}, {1, 5}, {0, 2}, {1, 2}, {0, 3}, {1, 3}};

// Case bits run around the lower z face as corners 0, 1, 3, 2 and then round the upper face the
// same way, so corner 3 alone below gives case 4.
bool Below(int cubeCase, int corner) {
  const int bit[8] = {0, 1, 3, 2, 4, 5, 7, 6};
  return (cubeCase >> bit[corner]) & 1;
}

// An edge is crossed when exactly one of its ends is below; case 1 (corner 0 below) crosses edges
// 0, 4 and 8.
bool Crossed(int cubeCase, int edge) {
  return Below(cubeCase, kEdgeCorners[edge][0]) != Below(cubeCase, kEdgeCorners[edge][1]);
}

// Returns the face the two edges share, checking a's faces in order, or -1 when they share none,
// as for two edges on opposite sides of the cube.
int CommonFace(int a, int b) {
  for (int f : kEdgeFaces[a])
    if (f == kEdgeFaces[b][0] || f == kEdgeFaces[b][1]) return f;
  return -1;
}

struct Vec {
  double x, y, z;
};
// Unit cube position of a corner, read from its index bits: corner 5 is (1, 0, 1).
Vec Corner(int c) { return {double(c & 1), double((c >> 1) & 1), double((c >> 2) & 1)}; }
Vec Midpoint(int e) {
  const Vec a = Corner(kEdgeCorners[e][0]), b = Corner(kEdgeCorners[e][1]);
  return {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
}
Vec Sub(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec Cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Outward unit normal: face 4 is the lower z face and gets (0, 0, -1).
Vec FaceNormal(int face) {
  const double sign = (face & 1) ? 1 : -1;
  const int axis = face >> 1;
  return {axis == 0 ? sign : 0, axis == 1 ? sign : 0, axis == 2 ? sign : 0};
}

using Triangles = std::vector<std::array<int, 3>>;
using DirectedSides = std::set<std::pair<int, int>>;

// Reads a table row three edge indices at a time, stopping at the first -1 or after 15 entries.
Triangles Row(int cubeCase) {
  Triangles triangles;
  for (int k = 0; k < 15 && MarchingCubesCases::cubeCaseTriangles[cubeCase][k] != -1; k += 3)
    triangles.push_back({MarchingCubesCases::cubeCaseTriangles[cubeCase][k],
                         MarchingCubesCases::cubeCaseTriangles[cubeCase][k + 1],
                         MarchingCubesCases::cubeCaseTriangles[cubeCase][k + 2]});
  return triangles;
}

// Keeps only the directed sides whose two edges share a cube face, which are the segments where
// the surface cuts the cube's faces; sides running through the inside are left out.
DirectedSides FaceSides(const Triangles& triangles) {
  DirectedSides sides;
  for (const auto& t : triangles)
    for (int k = 0; k < 3; ++k)
      if (CommonFace(t[k], t[(k + 1) % 3]) >= 0) sides.insert({t[k], t[(k + 1) % 3]});
  return sides;
}

}  // namespace

TEST(MarchingCubes, EdgeMaskMarksTheCrossedEdges) {
  EXPECT_EQ(MarchingCubesCases::cubeEdgeMask[0], 0);
  EXPECT_EQ(MarchingCubesCases::cubeEdgeMask[255], 0);
  // Case 1 crosses edges 0, 4 and 8: 1 + 16 + 256 = 273. Case 2 (corner 1) crosses 0, 5 and 9,
  // giving 545, and case 3 crosses 4, 5, 8 and 9, giving 816.
  EXPECT_EQ(MarchingCubesCases::cubeEdgeMask[1], 273);
  EXPECT_EQ(MarchingCubesCases::cubeEdgeMask[2], 545);
  EXPECT_EQ(MarchingCubesCases::cubeEdgeMask[3], 816);
  for (int c = 0; c < 256; ++c)
    for (int e = 0; e < 12; ++e) {
      // Bit e of the mask must agree with Crossed for every case and edge, and edgeHasRoot must
      // report the same bit.
      EXPECT_EQ((MarchingCubesCases::cubeEdgeMask[c] >> e) & 1, Crossed(c, e) ? 1 : 0) << c << " " << e;
      EXPECT_EQ(MarchingCubesCases::edgeHasRoot(c, e), Crossed(c, e) ? 1 : 0);
    }
}

TEST(MarchingCubes, EveryCaseRowObeysTheRules) {
  std::map<int, int> casesWithCount;
  int total = 0;
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    const Triangles triangles = Row(c);
    // Each row holds 16 entries and the last must be the -1 end mark, since five triangles fill at
    // most the first 15.
    EXPECT_EQ(MarchingCubesCases::cubeCaseTriangles[c][15], -1);
    ++casesWithCount[static_cast<int>(triangles.size())];
    total += static_cast<int>(triangles.size());
    // The edges used are exactly the crossed ones.
    std::set<int> used;
    for (const auto& t : triangles) used.insert(t.begin(), t.end());
    // used is a set, so the count is 0 or 1: every crossed edge appears in some triangle and no
    // other edge does.
    for (int e = 0; e < 12; ++e) EXPECT_EQ(used.count(e), Crossed(c, e) ? 1u : 0u) << "edge " << e;

    // Sides whose edges share no face run through the cube; they are counted per direction so that
    // the diagonals shared by neighbouring triangles can be checked.
    std::map<std::pair<int, int>, int> interior;
    for (const auto& t : triangles)
      for (int k = 0; k < 3; ++k) {
        const int a = t[k], b = t[(k + 1) % 3];
        const int face = CommonFace(a, b);
        if (face < 0) {
          ++interior[{a, b}];
          continue;
        }
        // Seen from outside, below corners of the side's edges lie on its
        // right, the others on its left.
        const Vec d = Sub(Midpoint(b), Midpoint(a)), rightward = Cross(d, FaceNormal(face));
        for (int edge : {a, b})
          for (int corner : kEdgeCorners[edge]) {
            const double side = Dot(Sub(Corner(corner), Midpoint(a)), rightward);
            // A corner lying on the side's line has no side and is skipped.
            if (side == 0) continue;
            EXPECT_EQ(side > 0, Below(c, corner)) << "side " << a << "->" << b << " corner " << corner;
          }
      }
    // Every inner side occurs once and so does its reverse, so the two triangles sharing it are
    // wound the same way.
    for (const auto& [side, count] : interior) {
      EXPECT_EQ(count, 1);
      EXPECT_EQ(interior.count({side.second, side.first}), 1u) << side.first << "->" << side.second;
    }
    // Per face, the on-face sides pair up the face's crossed edges, each
    // once; on a face with four crossings each pair shares a below corner.
    const DirectedSides sides = FaceSides(triangles);
    std::map<int, int> next;
    for (int face = 0; face < 6; ++face) {
      std::map<int, int> uses;
      int crossedOnFace = 0;
      for (int e = 0; e < 12; ++e)
        if (Crossed(c, e) && (kEdgeFaces[e][0] == face || kEdgeFaces[e][1] == face)) ++crossedOnFace;
      int sidesOnFace = 0;
      for (const auto& [a, b] : sides) {
        if (CommonFace(a, b) != face) continue;  // two edges share at most one face
        ++sidesOnFace;
        ++uses[a];
        ++uses[b];
        // Sharing a below corner means the segment cuts that corner off, so the two below corners
        // on the face's diagonal stay apart and the above corners are joined across the face.
        if (crossedOnFace == 4) {
          bool sharesBelow = false;
          for (int ca : kEdgeCorners[a])
            for (int cb : kEdgeCorners[b]) sharesBelow |= ca == cb && Below(c, ca);
          EXPECT_TRUE(sharesBelow) << a << "->" << b;
        }
      }
      // Two crossings on a face give one segment and four give two; a face without crossings must
      // have no segment.
      EXPECT_EQ(sidesOnFace * 2, crossedOnFace) << "face " << face;
      for (const auto& [edge, count] : uses) EXPECT_EQ(count, 1) << "face " << face << " edge " << edge;
    }
    // A loop of k crossings takes k - 2 triangles.
    for (const auto& [a, b] : sides) next[a] = b;
    std::set<int> seen;
    int loops = 0;
    for (const auto& [start, unused] : next) {
      if (seen.count(start)) continue;
      ++loops;
      for (int e = start; !seen.count(e); e = next[e]) seen.insert(e);
    }
    // Case 5, two separated below corners with three crossings each, has 6 crossings and 2 loops:
    // 6 - 2·2 = 2 triangles.
    EXPECT_EQ(static_cast<int>(triangles.size()), static_cast<int>(used.size()) - 2 * loops);
  }
  // Two cases are empty, and 16·1 + 50·2 + 80·3 + 76·4 + 32·5 = 820 triangles in all, which the
  // next line checks.
  EXPECT_EQ(casesWithCount, (std::map<int, int>{{0, 2}, {1, 16}, {2, 50}, {3, 80}, {4, 76}, {5, 32}}));
  EXPECT_EQ(total, 820);
}

// Only the face segments and the triangle count are compared, so these rows may split their
// polygons by different inner diagonals and still pass.
TEST(MarchingCubes, TellingRowsHaveTheSameFaceSegments) {
  const std::map<int, Triangles> telling = {
      {1, {{0, 4, 8}}},
      {2, {{5, 0, 9}}},
      {3, {{8, 9, 5}, {8, 5, 4}}},
      {5, {{0, 4, 8}, {1, 5, 11}}},
      {7, {{8, 9, 11}, {8, 11, 1}, {8, 1, 4}}},
      {250, {{11, 0, 8}, {5, 0, 11}, {8, 1, 11}, {8, 4, 1}}},
  };
  for (const auto& [c, rows] : telling) {
    EXPECT_EQ(FaceSides(Row(c)), FaceSides(rows)) << c;
    EXPECT_EQ(Row(c).size(), rows.size()) << c;
  }
}

TEST(MarchingCubes, CaseIndicesAndFaces) {
  const float equal[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  // A corner equal to the iso value is not below, and NaN compares false, so both inputs give case
  // 0.
  EXPECT_EQ(MarchingCubesCases::cubeCaseIndex(equal, 1.0f), 0);
  const float nan[8] = {NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN};
  EXPECT_EQ(MarchingCubesCases::cubeCaseIndex(nan, 1.0f), 0);
  double values[8] = {1, 1, 1, 0, 1, 1, 1, 1};  // only corner 3 below 0.5
  // Corner 3 maps to bit 2, giving case 4, and its three edges 1, 5 and 11 are the crossed ones.
  EXPECT_EQ(MarchingCubesCases::cubeCaseIndex(values, 0.5), 4);
  for (int e = 0; e < 12; ++e) EXPECT_EQ(MarchingCubesCases::edgeHasRoot(4, e), e == 1 || e == 5 || e == 11);
  EXPECT_EQ(MarchingCubesCases::cubeHasRoots(values, 0.5), 1);
  EXPECT_EQ(MarchingCubesCases::cubeHasRoots(0), 0);
  EXPECT_EQ(MarchingCubesCases::cubeHasRoots(255), 0);
  // The lower z face reads corners 0, 1, 3, 2 into bits 0 to 3.
  const double lowerZ[8] = {0, 0, 1, 0, 1, 1, 1, 1};  // corners 0, 1, 3 below
  EXPECT_EQ(MarchingCubesCases::faceCaseIndex(lowerZ, 0.5, 4), 1 | 2 | 4);
  const float lowerZf[8] = {0, 0, 1, 0, 1, 1, 1, 1};
  // Float values give the same face case as doubles.
  EXPECT_EQ(MarchingCubesCases::faceCaseIndex(lowerZf, 0.5f, 4), 7);
  for (int face = 0; face < 6; ++face) {
    // Case 1 puts only corner 0 below, and corner 0 lies on the lower faces 0, 2 and 4, so only
    // the even faces see a below corner.
    EXPECT_EQ(MarchingCubesCases::faceCaseIndex(1, face), face % 2 == 0 ? 1 : 0) << face;
    EXPECT_EQ(MarchingCubesCases::faceHasRoots(1, face), face % 2 == 0 ? 1 : 0);
  }
  EXPECT_EQ(MarchingCubesCases::faceIsAmbiguous(5, 4), 1);  // corners 0 and 3 below
  EXPECT_EQ(MarchingCubesCases::faceIsAmbiguous(3, 4), 0);
  // Only edges[0] starts as -7; case 0 has no triangles, so the call returns 0 and must leave it
  // untouched.
  int edges[15] = {-7};
  EXPECT_EQ(MarchingCubesCases::caseTriangleEdges(0, edges), 0);
  EXPECT_EQ(edges[0], -7);
  EXPECT_EQ(MarchingCubesCases::caseTriangleEdges(250, edges), 4);
}

TEST(MarchingCubes, CrossingsAndTriangleOrientation) {
  // The crossing is the fraction t where -1 + t·(3 - (-1)) = 0, that is 0.25.
  EXPECT_EQ(MarchingCubesCases::edgeCrossing(-1.0, 3.0), 0.25);
  EXPECT_EQ(MarchingCubesCases::edgeCrossing(-1.0f, 3.0f), 0.25f);
  // Corner 0 below: the crossing on edge 0 lies a quarter of the way along x.
  const double values[8] = {-1, 3, 3, 3, 3, 3, 3, 3};
  // Room for the five triangles a case can have.
  IsoTriangle out[5];
  ASSERT_EQ(MarchingCubesCases::addCaseTriangles(values, 0.0, out), 1);
  std::set<std::array<double, 3>> corners;
  for (const auto& p : out[0].p) corners.insert({p[0], p[1], p[2]});
  EXPECT_EQ(corners, (std::set<std::array<double, 3>>{{0.25, 0, 0}, {0, 0.25, 0}, {0, 0, 0.25}}));
  auto normal = [](const IsoTriangle& t) {
    const Vec a{t.p[0][0], t.p[0][1], t.p[0][2]}, b{t.p[1][0], t.p[1][1], t.p[1][2]}, c{t.p[2][0], t.p[2][1], t.p[2][2]};
    return Cross(Sub(b, a), Sub(c, a));
  };
  EXPECT_GT(Dot(normal(out[0]), Vec{1, 1, 1}), 0);  // from corner 0 into the cube
  const float inverted[8] = {1, -3, -3, -3, -3, -3, -3, -3};  // case 254
  // Case 254 has the same crossings but the opposite below side, so its triangle must be wound the
  // other way.
  ASSERT_EQ(MarchingCubesCases::addCaseTriangles(inverted, 0.0f, out), 1);
  EXPECT_LT(Dot(normal(out[0]), Vec{1, 1, 1}), 0);
  // cubeCrossingPoints is shared static storage; a case without crossings must return 0 without
  // writing to it.
  const double untouched = MarchingCubesCases::cubeCrossingPoints[0][0];
  const double flat[8] = {2, 2, 2, 2, 2, 2, 2, 2};
  EXPECT_EQ(MarchingCubesCases::addCaseTriangles(flat, 0.0, out), 0);
  EXPECT_EQ(MarchingCubesCases::cubeCrossingPoints[0][0], untouched);
}

TEST(MarchingSquares, SegmentsKeepTheBelowCornersOnTheirRight) {
  // Square corners take x from bit 0 and y from bit 1; edges 0 to 3 run bottom, right, top and
  // left, with their midpoints and end corners listed by edge.
  const double corner[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  const double middle[4][2] = {{0.5, 0}, {1, 0.5}, {0.5, 1}, {0, 0.5}};
  const int ends[4][2] = {{0, 1}, {1, 3}, {2, 3}, {0, 2}};
  for (int squareCase = 0; squareCase < 16; ++squareCase) {
    double values[4];
    // Here case bit k is corner k itself, with no reordering as there is for cubes.
    for (int k = 0; k < 4; ++k) values[k] = (squareCase >> k) & 1 ? -1 : 1;
    int edges[4];
    const int count = MarchingSquaresCases::caseSegmentEdges(values, 0, edges);
    int crossed = 0;
    for (int e = 0; e < 4; ++e) {
      const bool isCrossed = ((squareCase >> ends[e][0]) & 1) != ((squareCase >> ends[e][1]) & 1);
      crossed += isCrossed;
      EXPECT_EQ((MarchingSquaresCases::squareEdgeMask[squareCase] >> e) & 1, isCrossed ? 1 : 0);
    }
    // Each segment joins two crossed edges, so an ambiguous square with four crossings gives two
    // segments.
    EXPECT_EQ(count * 2, crossed) << squareCase;
    for (int s = 0; s < count; ++s) {
      const int a = edges[2 * s], b = edges[2 * s + 1];
      const double dx = middle[b][0] - middle[a][0], dy = middle[b][1] - middle[a][1];
      for (int edge : {a, b})
        for (int c : ends[edge]) {
          // Right of the direction (x to the right, y upwards): cross product negative.
          const double side = dx * (corner[c][1] - middle[a][1]) - dy * (corner[c][0] - middle[a][0]);
          if (side != 0) {
            EXPECT_EQ(side < 0, ((squareCase >> c) & 1) == 1) << squareCase;
          }
        }
    }
  }
  const double column[4] = {-1, 1, -1, 1};  // corners 0 and 2 below: case 5
  EXPECT_EQ(MarchingSquaresCases::squareIsColumnCase(column, 0), 1);
  const double diagonal[4] = {1, -1, -1, 1};  // case 6
  // Corners 1 and 2 lie on a diagonal, which is not a column case.
  EXPECT_EQ(MarchingSquaresCases::squareIsColumnCase(diagonal, 0), 0);
  IsoSegment segments[2];
  const double oneBelow[4] = {-1, 3, 3, 3};
  // Corner 0 at -1 and the others at 3 make edges 0 and 3 cross a quarter of the way from corner
  // 0; going from edge 3 to edge 0 keeps corner 0 on the right.
  ASSERT_EQ(MarchingSquaresCases::addCaseSegments(oneBelow, 0, segments), 1);
  EXPECT_EQ(segments[0].p[0][0], 0);  // from edge 3 at (0, 0.25) ...
  EXPECT_EQ(segments[0].p[0][1], 0.25);
  EXPECT_EQ(segments[0].p[1][0], 0.25);  // ... to edge 0 at (0.25, 0)
  EXPECT_EQ(segments[0].p[1][1], 0);
}
