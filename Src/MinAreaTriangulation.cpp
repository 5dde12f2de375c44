/*
 * Keeps a triangle mesh over points as edges keyed by their unordered end pair, each edge holding
 * at most one triangle per direction, so two triangles sharing an edge can swap their diagonal in
 * place. insertTriangle registers each directed side in edgeLookup and edges. triangleCorners
 * recovers corner order from the edge directions, and triangleArea measures with a cross product.
 * flipIfSmaller rewrites both triangles, the flipped edge, its key and the neighbouring edges'
 * triangle slots together so that these structures stay consistent.
 */
#include "MinAreaTriangulation.h"

#include <cstdio>

// For nonnegative indices, (3, 7) and (7, 3) both give 7 << 32 | 3.
std::int64_t edgeKey(const int& a, const int& b) {
  const std::int64_t high = a > b ? a : b, low = a > b ? b : a;
  return high << 32 | low;
}

void cross(const Point3D<float>& a, const Point3D<float>& b, Point3D<float>& out) {
  out.coords[0] = a.coords[1] * b.coords[2] - a.coords[2] * b.coords[1];
  out.coords[1] = -a.coords[0] * b.coords[2] + a.coords[2] * b.coords[0];
  out.coords[2] = a.coords[0] * b.coords[1] - a.coords[1] * b.coords[0];
}

int MinAreaTriangulation::insertTriangle(const int& p1, const int& p2, const int& p3) {
  const int t = static_cast<int>(triangles.size());
  triangles.emplace_back();
  const int p[3] = {p1, p2, p3};
  for (int k = 0; k < 3; ++k) {
    const int a = p[k], b = p[(k + 1) % 3];
    const std::int64_t key = edgeKey(a, b);
    const auto found = edgeLookup.find(key);
    int s;
    // A new edge is stored in this side's direction, so the triangle takes slot 0; an existing
    // edge gives slot 0 when stored the same way and slot 1 when reversed.
    if (found == edgeLookup.end()) {
      s = static_cast<int>(edges.size());
      TriangulationEdge edge;
      edge.point[0] = a;
      edge.point[1] = b;
      edge.triangle[0] = t;
      edges.push_back(edge);
      edgeLookup[key] = s;
    } else {
      s = found->second;
      if (edges[s].point[0] == a) {
        if (edges[s].triangle[0] >= 0) {
          std::printf("Edge Triangle in use 1\n");
          // Sides registered earlier in this call stay registered.
          return -1;
        }
        edges[s].triangle[0] = t;
      } else {
        if (edges[s].triangle[1] >= 0) {
          std::printf("Edge Triangle in use 2\n");
          return -1;
        }
        edges[s].triangle[1] = t;
      }
    }
    triangles[t].edge[k] = s;
  }
  return t;
}

int MinAreaTriangulation::triangleCorners(const int& t, int& p1, int& p2, int& p3) const {
  const TriangulationTriangle& triangle = triangles[t];
  for (int k = 0; k < 3; ++k)
    if (triangle.edge[k] < 0) return 0;
  int corner[3];
  for (int k = 0; k < 3; ++k) {
    const TriangulationEdge& edge = edges[triangle.edge[k]];
    // Corner k is where edge k starts: point[0] when this triangle holds the edge's slot 0, else
    // point[1].
    corner[k] = edge.triangle[0] == t ? edge.point[0] : edge.point[1];
  }
  p1 = corner[0];
  p2 = corner[1];
  p3 = corner[2];
  return 1;
}

double MinAreaTriangulation::triangleArea(const int& p1, const int& p2, const int& p3) const {
  Point3D<float> q1, q2, q;
  for (int c = 0; c < 3; ++c) {
    q1.coords[c] = points[p2].coords[c] - points[p1].coords[c];
    q2.coords[c] = points[p3].coords[c] - points[p1].coords[c];
  }
  // The length of (p2 − p1) × (p3 − p1) is used; any constant factor cancels in flipIfSmaller's
  // comparison.
  cross(q1, q2, q);
  return length(q);
}

int MinAreaTriangulation::flipIfSmaller(const int& e) {
  TriangulationEdge& E = edges[e];
  if (E.triangle[0] < 0 || E.triangle[1] < 0) return 0;
  const int T0 = E.triangle[0], T1 = E.triangle[1];
  int oldP[3], oldQ[3];
  if (!triangleCorners(T0, oldP[0], oldP[1], oldP[2])) return 0;
  if (!triangleCorners(T1, oldQ[0], oldQ[1], oldQ[2])) return 0;
  const double oldArea = triangleArea(oldP[0], oldP[1], oldP[2]) + triangleArea(oldQ[0], oldQ[1], oldQ[2]);
  auto among = [](int value, const int (&corners)[3]) {
    return value == corners[0] || value == corners[1] || value == corners[2];
  };
  int i = -1, j = -1;
  // oldP[i] and oldQ[j] are the corners opposite the shared edge; if either is not found, the two
  // triangles do not form a quadrilateral.
  for (int k = 0; k < 3 && i < 0; ++k)
    if (!among(oldP[k], oldQ)) i = k;
  for (int k = 0; k < 3 && j < 0; ++k)
    if (!among(oldQ[k], oldP)) j = k;
  if (i < 0 || j < 0) return 0;
  // Example: T0 = (0,1,2) and T1 = (0,2,3) give i = 1 and j = 2, so newP = (1,2,3) and newQ =
  // (3,0,1), with diagonal 1–3 replacing 0–2 and both keeping the old orientation.
  const int newP[3] = {oldP[i], oldP[(i + 1) % 3], oldQ[j]};
  const int newQ[3] = {oldQ[j], oldP[(i + 2) % 3], oldP[i]};
  const double newArea = triangleArea(newP[0], newP[1], newP[2]) + triangleArea(newQ[0], newQ[1], newQ[2]);
  // Equal areas or a NaN keep the old diagonal.
  if (!(newArea < oldArea)) return 0;
  // The quadrilateral's four outer sides must be edges already.
  const std::int64_t diagonal = edgeKey(oldP[i], oldQ[j]);
  if (edgeLookup.find(diagonal) != edgeLookup.end()) return 0;  // would alias another edge
  for (const int* corners : {newP, newQ})
    for (int k = 0; k < 3; ++k) {
      const std::int64_t key = edgeKey(corners[k], corners[(k + 1) % 3]);
      if (key != diagonal && edgeLookup.find(key) == edgeLookup.end()) return 0;
    }

  edgeLookup.erase(edgeKey(E.point[0], E.point[1]));
  E.point[0] = oldP[i];
  E.point[1] = oldQ[j];
  edgeLookup[diagonal] = e;
  // T0 takes newQ and T1 takes newP. newQ contains oldP[i] -> oldQ[j], the direction e now records
  // with T0 in slot 0, so e's slots stay as they are. Outer edges that change triangle get their
  // slot rewritten.
  for (int k = 0; k < 3; ++k) {
    int s = edgeLookup.find(edgeKey(newQ[k], newQ[(k + 1) % 3]))->second;
    triangles[T0].edge[k] = s;
    if (s != e) {
      if (edges[s].triangle[0] == T1) edges[s].triangle[0] = T0;
      if (edges[s].triangle[1] == T1) edges[s].triangle[1] = T0;
    }
    s = edgeLookup.find(edgeKey(newP[k], newP[(k + 1) % 3]))->second;
    triangles[T1].edge[k] = s;
    if (s != e) {
      if (edges[s].triangle[0] == T0) edges[s].triangle[0] = T1;
      if (edges[s].triangle[1] == T0) edges[s].triangle[1] = T1;
    }
  }
  return 1;
}
