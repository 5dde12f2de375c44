/*
 * Checks CubeTopology and SquareTopology against an independent model of the unit cube. A corner
 * index packs its x, y and z bits as bits 0, 1 and 2, and a face index is 2 * axis + side. Edges
 * are listed in a local table with their end corners and faces. Each query is compared, for every
 * corner, edge or face, with the answer worked out from coordinates, and a few out-of-range inputs
 * are checked for their sentinel results.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "CubeTopology.h"

namespace {

// Edge table of the unit cube: end corners (at 0, at 1) and faces (first, second).
struct EdgeRow {
  // c1 is the end at 0 on the edge's axis and c2 the end at 1; f1 and f2 are the two faces holding
  // the edge, lower index first.
  int c1, c2, f1, f2;
};
// Edges 0-3 run along x, 4-7 along y and 8-11 along z; within each group the first of the two
// remaining axes varies fastest.
const EdgeRow kEdges[12] = {{0, 1, 2, 4}, {2, 3, 3, 4}, {4, 5, 2, 5}, {6, 7, 3, 5},
                            {0, 2, 0, 4}, {1, 3, 1, 4}, {4, 6, 0, 5}, {5, 7, 1, 5},
                            {0, 4, 0, 2}, {1, 5, 1, 2}, {2, 6, 0, 3}, {3, 7, 1, 3}};

// Corner 6 is (0, 1, 1): bit 0 is x, bit 1 is y, bit 2 is z.
std::array<int, 3> coords(int corner) { return {corner & 1, (corner >> 1) & 1, corner >> 2}; }
int cornerAt(const std::array<int, 3>& p) { return p[0] | p[1] << 1 | p[2] << 2; }
// Face 2 * axis + side holds the corners whose coordinate on that axis equals side; face 3 is y =
// 1 and holds corners 2, 3, 6 and 7.
bool faceHolds(int face, int corner) { return coords(corner)[face >> 1] == (face & 1); }

// Edge with these two end corners, in either order; -1 when none.
int edgeBetween(int a, int b) {
  for (int e = 0; e < 12; ++e)
    if ((kEdges[e].c1 == a && kEdges[e].c2 == b) || (kEdges[e].c1 == b && kEdges[e].c2 == a))
      return e;
  return -1;
}

}  // namespace

TEST(CubeTopology, CornerIndicesMatchCoordinates) {
  for (int corner = 0; corner < 8; ++corner) {
    const auto p = coords(corner);
    EXPECT_EQ(CubeTopology::cornerFromBits(p[0], p[1], p[2]), corner);
    int x, y, z;
    CubeTopology::cornerBits(corner, x, y, z);
    EXPECT_EQ((std::array<int, 3>{x, y, z}), p);
    // The opposite corner flips all three bits; a face mirror flips only the bit of that face's
    // axis.
    EXPECT_EQ(CubeTopology::oppositeCorner(corner), cornerAt({1 - p[0], 1 - p[1], 1 - p[2]}));
    for (int face = 0; face < 6; ++face) {
      auto q = p;
      q[face >> 1] ^= 1;
      EXPECT_EQ(CubeTopology::mirrorCornerAcrossFace(corner, face), cornerAt(q));
    }
  }
}

TEST(CubeTopology, EdgesMatchTheirCornersAndFaces) {
  for (int e = 0; e < 12; ++e) {
    SCOPED_TRACE(e);
    int c1, c2, f1, f2;
    CubeTopology::edgeEndCorners(e, c1, c2);
    EXPECT_EQ(c1, kEdges[e].c1);
    EXPECT_EQ(c2, kEdges[e].c2);
    CubeTopology::edgeFaces(e, f1, f2);
    EXPECT_EQ(f1, kEdges[e].f1);
    EXPECT_EQ(f2, kEdges[e].f2);
    // The corners differ only along the edge's axis; both faces hold both corners.
    int axis, i, j;
    CubeTopology::edgeAxisAndOffsets(e, axis, i, j);
    // The end corners differ in exactly the axis bit, with c1 the end at 0.
    EXPECT_EQ(c1 ^ c2, 1 << axis);
    EXPECT_EQ(coords(c1)[axis], 0);
    EXPECT_EQ(CubeTopology::edgeFromAxis(axis, i, j), e);
    for (int f : {f1, f2}) EXPECT_TRUE(faceHolds(f, c1) && faceHolds(f, c2));
    // Exactly two faces contain both ends, so f1 and f2 are the only candidates.
    int holding = 0;
    for (int f = 0; f < 6; ++f) holding += faceHolds(f, c1) && faceHolds(f, c2);
    EXPECT_EQ(holding, 2);
  }
}

TEST(CubeTopology, FaceOfEdgePairIsTheSharedFace) {
  for (int e1 = 0; e1 < 12; ++e1)
    for (int e2 = 0; e2 < 12; ++e2) {
      int expected = -1;
      // An edge paired with itself expects its lower face. Two different edges expect the face
      // holding all four end corners, or -1 when none does: edges 0 and 3 lie on opposite sides.
      if (e1 == e2) {
        expected = kEdges[e1].f1;
      } else {
        for (int f = 0; f < 6; ++f)
          if (faceHolds(f, kEdges[e1].c1) && faceHolds(f, kEdges[e1].c2) &&
              faceHolds(f, kEdges[e2].c1) && faceHolds(f, kEdges[e2].c2))
            expected = f;
      }
      EXPECT_EQ(CubeTopology::faceOfEdgePair(e1, e2), expected) << e1 << " " << e2;
    }
  EXPECT_EQ(CubeTopology::faceOfEdgePair(0, 1), 4);
  EXPECT_EQ(CubeTopology::faceOfEdgePair(0, 3), -1);
  EXPECT_EQ(CubeTopology::faceOfEdgePair(8, 8), 0);
}

TEST(CubeTopology, FacesMatchTheirCornersAndDirections) {
  for (int face = 0; face < 6; ++face) {
    SCOPED_TRACE(face);
    int axis, side;
    CubeTopology::faceAxisAndSide(face, axis, side);
    EXPECT_EQ(CubeTopology::faceFromAxis(axis, side), face);
    // (u, v) = (0,0), (1,0), (0,1), (1,1) with u below v is ascending corner order.
    std::vector<int> onFace;
    for (int corner = 0; corner < 8; ++corner)
      if (faceHolds(face, corner)) onFace.push_back(corner);
    int c[4];
    CubeTopology::faceCornerSet(face, c[0], c[1], c[2], c[3]);
    EXPECT_EQ(std::vector<int>(c, c + 4), onFace);
    int s[3];
    CubeTopology::faceSigns(face, s[0], s[1], s[2]);
    // Signs are 2 * side - 1 on the face's axis and 0 elsewhere: face 3 (y = 1) gives (0, 1, 0).
    for (int a = 0; a < 3; ++a) EXPECT_EQ(s[a], a == axis ? 2 * side - 1 : 0);
    EXPECT_EQ(CubeTopology::faceFromSigns(s[0], s[1], s[2]), face);
    // A mirror on the face's own axis swaps its side (face ^ 1); a mirror on another axis leaves
    // it.
    for (int mirror = 0; mirror < 6; ++mirror)
      EXPECT_EQ(CubeTopology::mirrorFaceAcrossFace(face, mirror),
                (mirror >> 1) == axis ? face ^ 1 : face);
  }
  // A face index past 5 sets all three signs to 0, overwriting the 7s.
  int s[3] = {7, 7, 7};
  CubeTopology::faceSigns(6, s[0], s[1], s[2]);
  EXPECT_EQ((std::array<int, 3>{s[0], s[1], s[2]}), (std::array<int, 3>{0, 0, 0}));
  // The first non-zero value decides, whatever its size.
  struct Case {
    int x, y, z, face;
  };
  // For (0, 9, -1), y is the first non-zero value and is positive, so the face is 3. All zeros
  // give -1.
  for (const Case& c : {Case{0, 0, 0, -1}, Case{-3, 5, 5, 0}, Case{0, 9, -1, 3}, Case{0, 0, -2, 4},
                        Case{2, -7, 0, 1}})
    EXPECT_EQ(CubeTopology::faceFromSigns(c.x, c.y, c.z), c.face);
}

TEST(CubeTopology, MirrorsReflectTheCorners) {
  for (int e = 0; e < 12; ++e) {
    int axis, i, j;
    CubeTopology::edgeAxisAndOffsets(e, axis, i, j);
    for (int face = 0; face < 6; ++face) {
      // Both end corners are reflected on the mirror face's axis, and the expected edge is the one
      // joining the images.
      auto a = coords(kEdges[e].c1), b = coords(kEdges[e].c2);
      a[face >> 1] ^= 1;
      b[face >> 1] ^= 1;
      EXPECT_EQ(CubeTopology::mirrorEdgeAcrossFace(e, face), edgeBetween(cornerAt(a), cornerAt(b)))
          << e << " " << face;
    }
    // Half turn about the cube's axis parallel to the edge.
    const int flip = 7 & ~(1 << axis);
    // flip holds the bits of the two other axes. For edge 4 along y it is 5, taking corners 0 and
    // 2 to 5 and 7, which is edge 7.
    EXPECT_EQ(CubeTopology::mirrorEdgeAcrossEdge(e),
              edgeBetween(kEdges[e].c1 ^ flip, kEdges[e].c2 ^ flip));
    // Mirroring a corner across an edge flips its two coordinates off the edge's axis: corner 0
    // across edge 8 (along z) goes to 3.
    for (int corner = 0; corner < 8; ++corner) {
      auto p = coords(corner);
      for (int other = 0; other < 3; ++other)
        if (other != axis) p[other] ^= 1;
      EXPECT_EQ(CubeTopology::mirrorCornerAcrossEdge(corner, e), cornerAt(p));
    }
  }
  // Edge 4 (x = 0, along y) across face 1 (x = 1) becomes edge 5. Edge 0 runs along x, so the x
  // mirror maps it to itself.
  EXPECT_EQ(CubeTopology::mirrorEdgeAcrossFace(4, 1), 5);
  EXPECT_EQ(CubeTopology::mirrorEdgeAcrossFace(0, 1), 0);
  EXPECT_EQ(CubeTopology::mirrorCornerAcrossEdge(0, 8), 3);
  EXPECT_EQ(CubeTopology::mirrorEdgeAcrossEdge(4), 7);
}

TEST(SquareTopology, EdgesMatchTheirCorners) {
  // Edges around the square: y = 0, x = 1, y = 1, x = 0.
  const int ends[4][2] = {{0, 1}, {1, 3}, {2, 3}, {0, 2}};
  for (int corner = 0; corner < 4; ++corner) {
    int x, y;
    SquareTopology::squareCornerBits(corner, x, y);
    EXPECT_EQ(x, corner & 1);
    EXPECT_EQ(y, corner >> 1);
    EXPECT_EQ(SquareTopology::squareCornerFromBits(x, y), corner);
  }
  for (int e = 0; e < 4; ++e) {
    SCOPED_TRACE(e);
    int c1, c2;
    SquareTopology::squareEdgeEndCorners(e, c1, c2);
    EXPECT_EQ(c1, ends[e][0]);
    EXPECT_EQ(c2, ends[e][1]);
    int orientation = -5, i = -5;
    SquareTopology::squareEdgeOrientation(e, orientation, i);
    // Orientation 0 runs along x (the corners differ in x); i is the fixed coordinate.
    EXPECT_EQ(orientation, (c1 ^ c2) == 1 ? 0 : 1);
    EXPECT_EQ(i, orientation == 0 ? c1 >> 1 : c1 & 1);
    EXPECT_EQ(SquareTopology::squareEdgeFromOrientation(orientation, i), e);
    // An edge moves to its parallel partner (1 - i) only when its orientation equals q % 2, so
    // edge 0 with q = 0 becomes edge 2 while edge 1 stays. In C++, q % 2 is -1 for negative odd q,
    // which matches no orientation.
    for (int q = -3; q <= 3; ++q) {
      const int expected =
          orientation == q % 2 ? SquareTopology::squareEdgeFromOrientation(orientation, 1 - i) : e;
      EXPECT_EQ(SquareTopology::squareMirrorEdge(e, q), expected) << q;
    }
  }
  // Orientations other than 0 and 1 give -1. An edge index of 4 leaves both outputs untouched.
  EXPECT_EQ(SquareTopology::squareEdgeFromOrientation(2, 0), -1);
  EXPECT_EQ(SquareTopology::squareEdgeFromOrientation(-1, 1), -1);
  int orientation = 9, i = 9;
  SquareTopology::squareEdgeOrientation(4, orientation, i);
  EXPECT_EQ(orientation, 9);
  EXPECT_EQ(i, 9);
  EXPECT_EQ(SquareTopology::squareMirrorEdge(0, 0), 2);
  EXPECT_EQ(SquareTopology::squareMirrorEdge(1, 0), 1);
}

TEST(SquareTopology, CornerMirrorFlipsXForEvenAndYForOdd) {
  for (int corner = 0; corner < 4; ++corner)
    for (int q = -4; q <= 4; ++q) {
      // Even q flips x and positive odd q flips y. Negative odd q, where q % 2 is -1, is expected
      // to give -1, as for corner 3 with q = -1.
      const int expected = q % 2 == 0 ? corner ^ 1 : (q % 2 == 1 ? corner ^ 2 : -1);
      EXPECT_EQ(SquareTopology::squareMirrorCorner(corner, q), expected) << corner << " " << q;
    }
  EXPECT_EQ(SquareTopology::squareMirrorCorner(0, 0), 1);
  EXPECT_EQ(SquareTopology::squareMirrorCorner(3, -1), -1);
}
