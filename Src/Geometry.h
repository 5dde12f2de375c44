// Points of the reconstructor and the flat index of a dyadic interval tree:
// all intervals of all depths numbered 2^depth - 1 + offset.
#pragma once

#include <cmath>

template <class Real>
struct Point3D {
  Real coords[3];
  Real& operator[](int i) { return coords[i]; }
  const Real& operator[](int i) const { return coords[i]; }
};

// (x * x + y * y) + z * z summed in Real, then widened.
template <class Real>
double lengthSquared(const Point3D<Real>& p) {
  return static_cast<double>(p.coords[0] * p.coords[0] + p.coords[1] * p.coords[1] +
                             p.coords[2] * p.coords[2]);
}

template <class Real>
double length(const Point3D<Real>& p) {
  return std::sqrt(lengthSquared(p));
}

namespace DyadicIndex {

// Integer position of the near (forwardCorner 0) or far (1) end of an
// interval of that depth on the grid of maxDepth.
inline int cornerPosition(int maxDepth, int depth, int offset, int forwardCorner) {
  return (offset + forwardCorner) << (maxDepth - depth);
}

inline int flatIndex(int depth, int offset) { return (1 << depth) + offset - 1; }

inline void splitIndex(int index, int& depth, int& offset) {
  depth = -1;
  for (int rest = index + 1; rest != 0; rest >>= 1) ++depth;
  offset = index + 1 - (1 << depth);
}

inline void centerOfCell(int depth, int offset, double& center, double& width) {
  width = 1.0 / (1 << depth);
  center = (offset + 0.5) * width;
}

inline void centerOf(int index, double& center, double& width) {
  int depth, offset;
  splitIndex(index, depth, offset);
  centerOfCell(depth, offset, center, width);
}

// Number of intervals of depths 0 to depth.
inline int countThroughDepth(int depth) { return (1 << (depth + 1)) - 1; }

}  // namespace DyadicIndex
