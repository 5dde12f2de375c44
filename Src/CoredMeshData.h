// The polygon-mesh sink between the iso-surface extraction and the mesh
// writer: core points in a public vector, extra points and polygons through
// the sink's operations. Each polygon corner says which kind it names.
#pragma once

#include <cstdint>
#include <vector>

#include "Geometry.h"

struct CoredVertexIndex {
  std::int32_t pointIndex;
  bool isCorePoint;
};

class CoredPointIndex {
 public:
  std::int32_t pointIndex;
  char isCorePoint;
};

class CoredMeshData {
 public:
  std::vector<Point3D<float>> corePoints;

  virtual void restartReading() = 0;
  // Returns the new point's extra index.
  virtual int addExtraPoint(const Point3D<float>& point) = 0;
  // Returns the new polygon's index.
  virtual int addPolygonIndices(const std::vector<CoredVertexIndex>& corners) = 0;
  // 1 with the next extra point; 0, argument unchanged, at the end.
  virtual int readNextExtraPoint(Point3D<float>& point) = 0;
  // 1 with the next polygon's corners; 0, argument unchanged, at the end.
  virtual int readNextPolygon(std::vector<CoredVertexIndex>& corners) = 0;
  virtual int extraPointCount() = 0;
  virtual int storedPolygonCount() = 0;

 protected:
  ~CoredMeshData() = default;  // owned and destroyed as its concrete class
};

// Keeps everything in memory. A stored corner is k for core point k and
// -i - 1 for extra point i.
class CoredVectorMeshData : public CoredMeshData {
 public:
  std::vector<Point3D<float>> extraPoints;
  std::vector<std::vector<int>> polygons;
  std::int32_t polygonCursor = 0;
  std::int32_t extraPointCursor = 0;

  void restartReading() override;
  int addExtraPoint(const Point3D<float>& point) override;
  int addPolygonIndices(const std::vector<CoredVertexIndex>& corners) override;
  int readNextExtraPoint(Point3D<float>& point) override;
  int readNextPolygon(std::vector<CoredVertexIndex>& corners) override;
  int extraPointCount() override;
  int storedPolygonCount() override;
};
