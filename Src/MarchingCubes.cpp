/*
 * Builds the marching-cubes tables at compile time from the CubeTopology numbering and turns a
 * cube's eight corner values into iso-surface triangles; the marching-squares counterpart does the
 * same for four values and segments. A case index records which corners lie below the iso-value,
 * and cubeEdgeMask and cubeCaseTriangles map it to crossed edges and to edge triples.
 * addCaseTriangles first writes each crossed edge's crossing point into the shared
 * cubeCrossingPoints and then reads the triangle corners back from there, so that array only holds
 * the latest call's edges. Squares follow the same order with squareCrossingPoints.
 */
#include "MarchingCubes.h"

#include "CubeTopology.h"

namespace {

using CaseRows = std::array<std::array<int, 16>, 256>;

// The permutation only swaps 2 with 3 and 6 with 7, so it is its own inverse: it maps a case bit
// to its corner and a corner to its bit alike.
constexpr int kCornerOrder[8] = {0, 1, 3, 2, 4, 5, 7, 6};

// Corner 2 is read from bit 3, matching cubeCaseIndex, which sets bit 3 from the value of corner
// 2.
constexpr bool CornerBelow(int cubeCase, int corner) { return (cubeCase >> kCornerOrder[corner]) & 1; }

// Example: in case 1 only corner 0 is below, so exactly the edges ending at corner 0 get their
// bits.
constexpr std::array<int, 256> BuildEdgeMask() {
  std::array<int, 256> mask{};
  for (int cubeCase = 0; cubeCase < 256; ++cubeCase)
    for (int edge = 0; edge < 12; ++edge) {
      int c1 = 0, c2 = 0;
      CubeTopology::edgeEndCorners(edge, c1, c2);
      if (CornerBelow(cubeCase, c1) != CornerBelow(cubeCase, c2)) mask[cubeCase] |= 1 << edge;
    }
  return mask;
}

// Twice the coordinates of a corner and of an edge's midpoint.
struct Point {
  int x[3];
};

// Bits of the corner index give the axes: corner 6 (binary 110) becomes (0, 2, 2).
constexpr Point CornerPoint(int corner) {
  return Point{{2 * (corner & 1), 2 * ((corner >> 1) & 1), 2 * ((corner >> 2) & 1)}};
}

constexpr Point EdgeMidpoint(int edge) {
  int c1 = 0, c2 = 0;
  CubeTopology::edgeEndCorners(edge, c1, c2);
  // Each doubled coordinate is 0 or 2, so each sum is 0, 2 or 4 and halving is exact: ends (0,0,0)
  // and (2,0,0) give (1,0,0).
  const Point a = CornerPoint(c1), b = CornerPoint(c2);
  return Point{{(a.x[0] + b.x[0]) / 2, (a.x[1] + b.x[1]) / 2, (a.x[2] + b.x[2]) / 2}};
}

constexpr bool EdgeHasCorner(int edge, int corner) {
  int c1 = 0, c2 = 0;
  CubeTopology::edgeEndCorners(edge, c1, c2);
  return c1 == corner || c2 == corner;
}

constexpr bool EdgeOnFace(int edge, int face) {
  int f1 = 0, f2 = 0;
  CubeTopology::edgeFaces(edge, f1, f2);
  return f1 == face || f2 == face;
}

// Whether, seen from outside the face, `below` lies on the right of p -> q.
constexpr bool OnTheRight(int face, int p, int q, int below) {
  int n[3] = {0, 0, 0};
  CubeTopology::faceSigns(face, n[0], n[1], n[2]);
  const Point P = EdgeMidpoint(p), Q = EdgeMidpoint(q), B = CornerPoint(below);
  const int d[3] = {Q.x[0] - P.x[0], Q.x[1] - P.x[1], Q.x[2] - P.x[2]};
  // dn is d × n, and the test is the sign of (B − P)·dn. With face signs (0, 0, 1) and d = (2, 0,
  // 0), dn = (0, −2, 0), so a corner with smaller y than P is on the right; a corner on the line
  // is not.
  const int dn[3] = {d[1] * n[2] - d[2] * n[1], d[2] * n[0] - d[0] * n[2], d[0] * n[1] - d[1] * n[0]};
  return (B.x[0] - P.x[0]) * dn[0] + (B.x[1] - P.x[1]) * dn[1] + (B.x[2] - P.x[2]) * dn[2] > 0;
}

// The triangles of one case: the face segments of the crossed edges,
// directed with the below corners on their right seen from outside, chained
// into loops, each loop filled by a fan that adds no side on a face.
constexpr std::array<int, 16> BuildRow(int cubeCase) {
  std::array<int, 16> row{};
  for (int& entry : row) entry = -1;
  // next[e] is the crossed edge that follows e in its loop, or -1.
  int next[12] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  for (int face = 0; face < 6; ++face) {
    int crossed[4] = {0, 0, 0, 0}, crossedCount = 0;
    for (int edge = 0; edge < 12; ++edge) {
      int c1 = 0, c2 = 0;
      CubeTopology::edgeEndCorners(edge, c1, c2);
      if (EdgeOnFace(edge, face) && CornerBelow(cubeCase, c1) != CornerBelow(cubeCase, c2))
        crossed[crossedCount++] = edge;
    }
    int corners[4] = {0, 0, 0, 0};
    CubeTopology::faceCornerSet(face, corners[0], corners[1], corners[2], corners[3]);
    // Each segment is cut off by the below corners it separates; with four
    // crossings each below corner gets a segment of its own.
    for (int corner : corners) {
      // A face with no crossed edges adds no segment.
      if (!CornerBelow(cubeCase, corner) || crossedCount == 0) continue;
      int ends[2] = {crossed[0], crossed[1]};
      // Four crossings mean the below corners sit on a diagonal of the face. Both face edges of a
      // below corner are then crossed, so found ends at 2.
      if (crossedCount == 4) {
        int found = 0;
        for (int k = 0; k < 4; ++k)
          if (EdgeHasCorner(crossed[k], corner)) ends[found++] = crossed[k];
      }
      // Example: ends (p, q) with the corner on the right of p -> q give next[p] = q; otherwise
      // the segment runs q -> p.
      if (OnTheRight(face, ends[0], ends[1], corner))
        next[ends[0]] = ends[1];
      else
        next[ends[1]] = ends[0];
      if (crossedCount == 2) break;  // one segment, however many corners are below
    }
  }
  bool visited[12] = {};
  int written = 0;
  for (int start = 0; start < 12; ++start) {
    if (next[start] < 0 || visited[start]) continue;
    int loop[12] = {}, length = 0;
    // Following next from an unvisited edge collects one closed loop; its edges are marked so
    // later starts skip them.
    for (int edge = start; !visited[edge]; edge = next[edge]) {
      visited[edge] = true;
      loop[length++] = edge;
    }
    // A fan corner none of whose diagonals joins two crossings on one face.
    int apex = 0;
    for (int a = 0; a < length; ++a) {
      bool clean = true;
      for (int m = 2; m <= length - 2; ++m)
        if (CubeTopology::faceOfEdgePair(loop[a], loop[(a + m) % length]) >= 0) clean = false;
      if (clean) {
        apex = a;
        break;
      }
    }
    // Example: loop e0..e4 with apex 0 gives (e0,e1,e2), (e0,e2,e3), (e0,e3,e4), each keeping the
    // loop's direction.
    for (int m = 1; m <= length - 2; ++m) {
      row[written++] = loop[apex];
      row[written++] = loop[(apex + m) % length];
      row[written++] = loop[(apex + m + 1) % length];
    }
  }
  return row;
}

constexpr CaseRows BuildCaseTriangles() {
  CaseRows rows{};
  for (int cubeCase = 0; cubeCase < 256; ++cubeCase) rows[cubeCase] = BuildRow(cubeCase);
  return rows;
}

// Both tables are evaluated during compilation; a case with no crossed edge gets a row of -1 only.
constexpr std::array<int, 256> kEdgeMask = BuildEdgeMask();
constexpr CaseRows kCaseTriangles = BuildCaseTriangles();

}  // namespace

const int MarchingCubesCases::cornerOrder[8] = {0, 1, 3, 2, 4, 5, 7, 6};
// The initializers are constant expressions, so these tables are filled before any dynamic
// initialization can read them.
const std::array<int, 256> MarchingCubesCases::cubeEdgeMask = kEdgeMask;
const std::array<std::array<int, 16>, 256> MarchingCubesCases::cubeCaseTriangles = kCaseTriangles;
double MarchingCubesCases::cubeCrossingPoints[12][3] = {};

template <class Real>
int MarchingCubesCases::cubeCaseIndex(const Real values[8], Real iso) {
  // Example: with iso 0.5 and only values[2] = 0.1 below, bit 3 is set (cornerOrder[3] = 2),
  // giving case 8.
  int cubeCase = 0;
  for (int b = 0; b < 8; ++b)
    if (iso > values[cornerOrder[b]]) cubeCase |= 1 << b;
  return cubeCase;
}

int MarchingCubesCases::edgeHasRoot(int cubeCase, int edge) {
  int c1, c2;
  CubeTopology::edgeEndCorners(edge, c1, c2);
  const bool below1 = (cubeCase >> cornerOrder[c1]) & 1, below2 = (cubeCase >> cornerOrder[c2]) & 1;
  return below1 != below2;
}

template <class Real>
int MarchingCubesCases::faceCaseIndex(const Real values[8], Real iso, int face) {
  int c[4];
  CubeTopology::faceCornerSet(face, c[0], c[1], c[2], c[3]);
  // Listing the corners around the face puts opposite corners on bits 0 and 2, or 1 and 3, so the
  // diagonal cases are 5 and 10.
  const int round[4] = {c[0], c[1], c[3], c[2]};  // (0, 0), (1, 0), (1, 1), (0, 1)
  int faceCase = 0;
  for (int k = 0; k < 4; ++k)
    if (static_cast<double>(iso) > static_cast<double>(values[round[k]])) faceCase |= 1 << k;
  return faceCase;
}

int MarchingCubesCases::faceCaseIndex(int cubeCase, int face) {
  int c[4];
  CubeTopology::faceCornerSet(face, c[0], c[1], c[2], c[3]);
  const int round[4] = {c[0], c[1], c[3], c[2]};
  int faceCase = 0;
  for (int k = 0; k < 4; ++k)
    if ((cubeCase >> cornerOrder[round[k]]) & 1) faceCase |= 1 << k;
  return faceCase;
}

int MarchingCubesCases::caseTriangleEdges(int cubeCase, int edges[15]) {
  if (cubeEdgeMask[cubeCase] == 0) return 0;
  int count = 0;
  // Copying stops at the first -1 or at k = 15, so at most five triples, 15 entries, are written.
  for (int k = 0; k + 2 < 16 && cubeCaseTriangles[cubeCase][k] != -1; k += 3, ++count)
    for (int n = 0; n < 3; ++n) edges[k + n] = cubeCaseTriangles[cubeCase][k + n];
  return count;
}

template <class Real>
void MarchingCubesCases::setEdgeVertex(int edge, const Real values[8], Real iso) {
  int axis, i, j, c1, c2;
  CubeTopology::edgeAxisAndOffsets(edge, axis, i, j);
  CubeTopology::edgeEndCorners(edge, c1, c2);
  // t is the fraction of the way from c1 to c2: values 0 and 1 with iso 0.25 give d1 = −0.25, d2 =
  // 0.75, t = 0.25. A crossed edge has one value below iso and one not, so d1 − d2 is not zero.
  const Real t = edgeCrossing(values[c1] - iso, values[c2] - iso);
  // These are the two other axes in increasing order: axis 0 gives 1 and 2, axis 1 gives 0 and 2,
  // axis 2 gives 0 and 1.
  const int first = axis == 0 ? 1 : 0, second = axis == 2 ? 1 : 2;
  cubeCrossingPoints[edge][axis] = t;
  cubeCrossingPoints[edge][first] = i;
  cubeCrossingPoints[edge][second] = j;
}

template <class Real>
int MarchingCubesCases::addCaseTriangles(const Real values[8], Real iso, IsoTriangle out[]) {
  const int cubeCase = cubeCaseIndex(values, iso);
  if (cubeEdgeMask[cubeCase] == 0) return 0;
  // Only crossed edges are refreshed. BuildRow gives a next entry only to crossed edges, so every
  // row entry read below was just written.
  for (int edge = 0; edge < 12; ++edge)
    if (cubeEdgeMask[cubeCase] & (1 << edge)) setEdgeVertex(edge, values, iso);
  int n = 0;
  // out needs room for up to five triangles.
  for (int k = 0; k + 2 < 16 && cubeCaseTriangles[cubeCase][k] != -1; k += 3, ++n)
    for (int corner = 0; corner < 3; ++corner)
      for (int c = 0; c < 3; ++c)
        out[n].p[corner][c] = cubeCrossingPoints[cubeCaseTriangles[cubeCase][k + corner]][c];
  return n;
}

// The definitions live here, so only the float and double forms exist for other files.
template int MarchingCubesCases::cubeCaseIndex<float>(const float[8], float);
template int MarchingCubesCases::cubeCaseIndex<double>(const double[8], double);
template int MarchingCubesCases::faceCaseIndex<float>(const float[8], float, int);
template int MarchingCubesCases::faceCaseIndex<double>(const double[8], double, int);
template void MarchingCubesCases::setEdgeVertex<float>(int, const float[8], float);
template void MarchingCubesCases::setEdgeVertex<double>(int, const double[8], double);
template int MarchingCubesCases::addCaseTriangles<float>(const float[8], float, IsoTriangle[]);
template int MarchingCubesCases::addCaseTriangles<double>(const double[8], double, IsoTriangle[]);

const int MarchingSquaresCases::squareEdgeMask[16] = {0, 9, 3, 10, 12, 5, 15, 6, 6, 15, 5, 12, 10, 3, 9, 0};
const int MarchingSquaresCases::squareCaseSegments[16][5] = {
    {-1, -1, -1, -1, -1}, {3, 0, -1, -1, -1}, {0, 1, -1, -1, -1}, {3, 1, -1, -1, -1},
    {2, 3, -1, -1, -1},   {2, 0, -1, -1, -1}, {0, 1, 2, 3, -1},   {2, 1, -1, -1, -1},
    {1, 2, -1, -1, -1},   {3, 0, 1, 2, -1},   {0, 2, -1, -1, -1}, {3, 2, -1, -1, -1},
    {1, 3, -1, -1, -1},   {1, 0, -1, -1, -1}, {0, 3, -1, -1, -1}, {-1, -1, -1, -1, -1}};
double MarchingSquaresCases::squareCrossingPoints[4][2] = {};

// Bit k stands for values[k] directly, with no reordering.
int MarchingSquaresCases::squareCaseIndex(const double values[4], double iso) {
  int squareCase = 0;
  for (int k = 0; k < 4; ++k)
    if (iso > values[k]) squareCase |= 1 << k;
  return squareCase;
}

int MarchingSquaresCases::squareIsColumnCase(const double values[4], double iso) {
  const int squareCase = squareCaseIndex(values, iso);
  return squareCase == 5 || squareCase == 10;
}

int MarchingSquaresCases::caseSegmentEdges(const double values[4], double iso, int edges[4]) {
  const int squareCase = squareCaseIndex(values, iso);
  if (squareEdgeMask[squareCase] == 0) return 0;
  int count = 0;
  // k takes 0 and 2 only, so at most two segments fill edges[0..3].
  for (int k = 0; k + 1 < 5 && squareCaseSegments[squareCase][k] != -1; k += 2, ++count) {
    edges[k] = squareCaseSegments[squareCase][k];
    edges[k + 1] = squareCaseSegments[squareCase][k + 1];
  }
  return count;
}

void MarchingSquaresCases::setSquareEdgeVertex(int edge, const double values[4], double iso) {
  int orientation = 0, i = 0, c1 = 0, c2 = 0;
  SquareTopology::squareEdgeOrientation(edge, orientation, i);
  SquareTopology::squareEdgeEndCorners(edge, c1, c2);
  // Example: values 0.2 and 0.8 with iso 0.5 give t = −0.3 / −0.6 = 0.5.
  const double t = edgeCrossing(values[c1] - iso, values[c2] - iso);
  squareCrossingPoints[edge][0] = orientation == 0 ? t : i;
  squareCrossingPoints[edge][1] = orientation == 0 ? i : t;
}

int MarchingSquaresCases::addCaseSegments(const double values[4], double iso, IsoSegment out[]) {
  const int squareCase = squareCaseIndex(values, iso);
  if (squareEdgeMask[squareCase] == 0) return 0;
  // As with cubes, only the crossed edges named by the case's segments are refreshed before they
  // are read.
  for (int edge = 0; edge < 4; ++edge)
    if (squareEdgeMask[squareCase] & (1 << edge)) setSquareEdgeVertex(edge, values, iso);
  int n = 0;
  for (int k = 0; k + 1 < 5 && squareCaseSegments[squareCase][k] != -1; k += 2, ++n)
    for (int end = 0; end < 2; ++end)
      for (int c = 0; c < 2; ++c) out[n].p[end][c] = squareCrossingPoints[squareCaseSegments[squareCase][k + end]][c];
  return n;
}
