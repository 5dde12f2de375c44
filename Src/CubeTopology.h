// Numbering of the corners, edges and faces of the unit cube and of the
// unit square, and the conversions between indices, coordinates and
// neighbouring elements. Arguments are not checked.
//
// Cube: corner x | y<<1 | z<<2; edge axis<<2 | j<<1 | i, where i and j are
// the edge's coordinates on the two other axes in increasing axis order;
// face axis<<1 | side.
// Square: corner x | y<<1; edges 0 (y = 0), 1 (x = 1), 2 (y = 1), 3 (x = 0).
#pragma once

class CubeTopology {
 public:
  static constexpr int cornerFromBits(int x, int y, int z) { return x | (y << 1) | (z << 2); }
  static constexpr void cornerBits(int corner, int& x, int& y, int& z) {
    x = corner & 1;
    y = (corner >> 1) & 1;
    z = (corner >> 2) & 1;
  }

  static constexpr int edgeFromAxis(int axis, int i, int j) { return (axis << 2) | (j << 1) | i; }
  static constexpr void edgeAxisAndOffsets(int edge, int& axis, int& i, int& j) {
    axis = edge >> 2;
    i = edge & 1;
    j = (edge >> 1) & 1;
  }

  static constexpr int faceFromAxis(int axis, int side) { return (axis << 1) | side; }
  static constexpr void faceAxisAndSide(int face, int& axis, int& side) {
    axis = face >> 1;
    side = face & 1;
  }

  // Face of the first non-zero value in x, y, z order (negative: lower
  // face, positive: upper face); -1 when all are 0.
  static constexpr int faceFromSigns(int x, int y, int z) {
    if (x < 0) return 0;
    if (x > 0) return 1;
    if (y < 0) return 2;
    if (y > 0) return 3;
    if (z < 0) return 4;
    if (z > 0) return 5;
    return -1;
  }
  // Outward direction of the face; all 0 for an index outside 0..5.
  static constexpr void faceSigns(int face, int& x, int& y, int& z) {
    x = y = z = 0;
    if (face < 0 || face > 5) return;
    const int sign = (face & 1) ? 1 : -1;
    switch (face >> 1) {
      case 0:
        x = sign;
        break;
      case 1:
        y = sign;
        break;
      default:
        z = sign;
        break;
    }
  }

  // Corners of the edge at 0 and at 1 along its axis.
  static constexpr void edgeEndCorners(int edge, int& c1, int& c2) {
    int axis = 0, i = 0, j = 0;
    edgeAxisAndOffsets(edge, axis, i, j);
    int first = 0, second = 0;
    otherAxes(axis, first, second);
    const int base = (i << first) | (j << second);
    c1 = base;
    c2 = base | (1 << axis);
  }

  // First face: the first other axis at side i; second: the second at side j.
  static constexpr void edgeFaces(int edge, int& f1, int& f2) {
    int axis = 0, i = 0, j = 0;
    edgeAxisAndOffsets(edge, axis, i, j);
    int first = 0, second = 0;
    otherAxes(axis, first, second);
    f1 = faceFromAxis(first, i);
    f2 = faceFromAxis(second, j);
  }

  // A face of edge1 that edge2 lies on too (edge1's first face preferred); -1 when none.
  static constexpr int faceOfEdgePair(int edge1, int edge2) {
    int f1 = 0, f2 = 0, g1 = 0, g2 = 0;
    edgeFaces(edge1, f1, f2);
    edgeFaces(edge2, g1, g2);
    if (f1 == g1 || f1 == g2) return f1;
    if (f2 == g1 || f2 == g2) return f2;
    return -1;
  }

  // Corners of the face at (u, v) = (0, 0), (1, 0), (0, 1), (1, 1), u and v
  // being its two free axes in increasing order.
  static constexpr void faceCornerSet(int face, int& c1, int& c2, int& c3, int& c4) {
    int axis = 0, side = 0;
    faceAxisAndSide(face, axis, side);
    int u = 0, v = 0;
    otherAxes(axis, u, v);
    const int base = side << axis;
    c1 = base;
    c2 = base | (1 << u);
    c3 = base | (1 << v);
    c4 = base | (1 << u) | (1 << v);
  }

  static constexpr int oppositeCorner(int corner) { return 7 - corner; }

  static constexpr int mirrorFaceAcrossFace(int face, int mirror) {
    return (face >> 1) == (mirror >> 1) ? (face ^ 1) : face;
  }

  // The edge reflected in the mid-plane of the face's axis; an edge that
  // runs along that axis is returned unchanged.
  static constexpr int mirrorEdgeAcrossFace(int edge, int face) {
    int axis = 0, i = 0, j = 0;
    edgeAxisAndOffsets(edge, axis, i, j);
    const int mirrorAxis = face >> 1;
    if (mirrorAxis == axis) return edge;
    int first = 0, second = 0;
    otherAxes(axis, first, second);
    if (mirrorAxis == first)
      i ^= 1;
    else
      j ^= 1;
    return edgeFromAxis(axis, i, j);
  }

  static constexpr int mirrorCornerAcrossFace(int corner, int face) { return corner ^ (1 << (face >> 1)); }

  // Flips the two bits of the axes that the edge does not run along.
  static constexpr int mirrorCornerAcrossEdge(int corner, int edge) {
    return corner ^ (7 & ~(1 << (edge >> 2)));
  }

  // The parallel edge diagonally across the cube.
  static constexpr int mirrorEdgeAcrossEdge(int edge) { return edge ^ 3; }

 private:
  // The two axes other than `axis`, in increasing order.
  static constexpr void otherAxes(int axis, int& first, int& second) {
    first = axis == 0 ? 1 : 0;
    second = axis == 2 ? 1 : 2;
  }
};

class SquareTopology {
 public:
  static constexpr int squareCornerFromBits(int x, int y) { return x | (y << 1); }
  static constexpr void squareCornerBits(int corner, int& x, int& y) {
    x = corner & 1;
    y = (corner >> 1) & 1;
  }

  // Orientation 0 (along x): edge 0 at y = 0, edge 2 at y = 1; orientation 1
  // (along y): edge 3 at x = 0, edge 1 at x = 1; -1 for other orientations.
  static constexpr int squareEdgeFromOrientation(int orientation, int i) {
    if (orientation == 0) return i == 0 ? 0 : 2;
    if (orientation == 1) return i == 0 ? 3 : 1;
    return -1;
  }
  // Leaves both outputs unchanged for an edge outside 0..3.
  static constexpr void squareEdgeOrientation(int edge, int& orientation, int& i) {
    switch (edge) {
      case 0:
      case 2:
        orientation = 0;
        i = edge / 2;
        break;
      case 1:
        orientation = 1;
        i = 1;
        break;
      case 3:
        orientation = 1;
        i = 0;
        break;
      default:
        break;
    }
  }

  static constexpr void squareEdgeEndCorners(int edge, int& c1, int& c2) {
    int orientation = 0, i = 0;
    squareEdgeOrientation(edge, orientation, i);
    if (orientation == 0) {
      c1 = squareCornerFromBits(0, i);
      c2 = squareCornerFromBits(1, i);
    } else {
      c1 = squareCornerFromBits(i, 0);
      c2 = squareCornerFromBits(i, 1);
    }
  }

  // The parallel edge across the square when the edge's orientation is
  // q mod 2, else the edge itself.
  static constexpr int squareMirrorEdge(int edge, int q) {
    int orientation = 0, i = 0;
    squareEdgeOrientation(edge, orientation, i);
    if (orientation == q % 2) return squareEdgeFromOrientation(orientation, i ^ 1);
    return edge;
  }

  // q mod 2 = 0 flips x, 1 flips y; -1 for a negative odd q.
  static constexpr int squareMirrorCorner(int corner, int q) {
    const int r = q % 2;
    if (r == 0) return corner ^ 1;
    if (r == 1) return corner ^ 2;
    return -1;
  }
};
