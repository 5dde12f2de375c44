// Marching cubes and marching squares on the cube and square numbering of
// CubeTopology: case indices from corner values, the tables that turn a case
// into crossed edges and iso-surface triangles (segments for a square), and
// the crossing points on the edges.
//
// A corner is below the iso-value when the iso-value is strictly greater
// than its value (a NaN value is not below). Cube case bit b stands for
// corner cornerOrder[b]; square case bit k for square corner k.
#pragma once

#include <array>

struct IsoTriangle {
  double p[3][3];
};

struct IsoSegment {
  double p[2][2];
};

class MarchingSquaresCases {
 public:
  static const int squareEdgeMask[16];
  // Up to two segments as pairs of square edges, then -1; the below corners
  // lie on each segment's right (x to the right, y upwards).
  static const int squareCaseSegments[16][5];
  // Overwritten by every geometry call.
  static double squareCrossingPoints[4][2];

  static int squareCaseIndex(const double values[4], double iso);
  // 1 when exactly corners 0 and 2, or exactly 1 and 3, are below.
  static int squareIsColumnCase(const double values[4], double iso);
  static int caseSegmentEdges(const double values[4], double iso, int edges[4]);
  static void setSquareEdgeVertex(int edge, const double values[4], double iso);
  static int addCaseSegments(const double values[4], double iso, IsoSegment out[]);
  static double edgeCrossing(double d1, double d2) { return d1 / (d1 - d2); }
};

class MarchingCubesCases {
 public:
  static const int cornerOrder[8];
  // Bit e set when edge e has one end below and the other not.
  static const std::array<int, 256> cubeEdgeMask;
  // Up to five triangles as triples of edges, then -1 (entry 15 always -1).
  static const std::array<std::array<int, 16>, 256> cubeCaseTriangles;
  // Overwritten by every geometry call.
  static double cubeCrossingPoints[12][3];

  template <class Real>
  static int cubeCaseIndex(const Real values[8], Real iso);
  static int cubeHasRoots(int cubeCase) { return cubeCase != 0 && cubeCase != 255; }
  template <class Real>
  static int cubeHasRoots(const Real values[8], Real iso) {
    return cubeHasRoots(cubeCaseIndex(values, iso));
  }
  static int edgeHasRoot(int cubeCase, int edge);

  // Face case: bits 0 to 3 for the face corners (u, v) = (0, 0), (1, 0),
  // (1, 1), (0, 1).
  template <class Real>
  static int faceCaseIndex(const Real values[8], Real iso, int face);
  static int faceCaseIndex(int cubeCase, int face);
  template <class Real>
  static int faceIsAmbiguous(const Real values[8], Real iso, int face) {
    return IsAmbiguous(faceCaseIndex(values, iso, face));
  }
  static int faceIsAmbiguous(int cubeCase, int face) { return IsAmbiguous(faceCaseIndex(cubeCase, face)); }
  template <class Real>
  static int faceHasRoots(const Real values[8], Real iso, int face) {
    return HasRoots(faceCaseIndex(values, iso, face));
  }
  static int faceHasRoots(int cubeCase, int face) { return HasRoots(faceCaseIndex(cubeCase, face)); }

  // The case's triangles as edge triples into edges; returns their count.
  static int caseTriangleEdges(int cubeCase, int edges[15]);
  template <class Real>
  static int caseTriangleEdges(const Real values[8], Real iso, int edges[15]) {
    return caseTriangleEdges(cubeCaseIndex(values, iso), edges);
  }
  template <class Real>
  static void setEdgeVertex(int edge, const Real values[8], Real iso);
  template <class Real>
  static int addCaseTriangles(const Real values[8], Real iso, IsoTriangle out[]);
  static float edgeCrossing(float d1, float d2) { return d1 / (d1 - d2); }
  static double edgeCrossing(double d1, double d2) { return d1 / (d1 - d2); }

 private:
  static int IsAmbiguous(int faceCase) { return faceCase == 5 || faceCase == 10; }
  static int HasRoots(int faceCase) { return faceCase != 0 && faceCase != 15; }
};
