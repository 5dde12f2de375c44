// Triangulates one closed loop of points without adding vertices: a fan
// from the first point, then diagonal flips while a flip lowers the summed
// area of the two triangles involved.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "Geometry.h"

class TriangulationEdge {
 public:
  // triangle[0] runs along the edge from point[0] to point[1], triangle[1]
  // the other way; -1 for none.
  std::int32_t point[2] = {-1, -1};
  std::int32_t triangle[2] = {-1, -1};
};

class TriangulationTriangle {
 public:
  // edge[k] runs from corner k to corner (k + 1) mod 3.
  std::int32_t edge[3] = {-1, -1, -1};
};

// The same key for both directions of an edge.
std::int64_t edgeKey(const int& a, const int& b);

void cross(const Point3D<float>& a, const Point3D<float>& b, Point3D<float>& out);

class MinAreaTriangulation {
 public:
  std::vector<Point3D<float>> points;
  std::vector<TriangulationEdge> edges;
  std::vector<TriangulationTriangle> triangles;
  std::unordered_map<std::int64_t, int> edgeLookup;

  // The new triangle's index, or -1 when one of its sides is already used
  // in the same direction (the triangle then stays, unusable).
  int insertTriangle(const int& p1, const int& p2, const int& p3);
  // 1 with the corners of triangle t in order; 0 when a side is unset.
  int triangleCorners(const int& t, int& p1, int& p2, int& p3) const;
  // Twice the triangle's area.
  double triangleArea(const int& p1, const int& p2, const int& p3) const;
  // Replaces edge e by the other diagonal of its two triangles when that
  // lowers their summed area; 1 when it flipped.
  int flipIfSmaller(const int& e);
};
