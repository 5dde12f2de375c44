/*
 * Keeps a mesh in memory. Extra points and polygons are appended, and each polygon's corners are
 * packed into one signed int per corner. Two independent cursors read the lists back from their
 * starts, and restartReading rewinds both.
 */
#include "CoredMeshData.h"

void CoredVectorMeshData::restartReading() {
  polygonCursor = 0;
  extraPointCursor = 0;
}

int CoredVectorMeshData::addExtraPoint(const Point3D<float>& point) {
  extraPoints.push_back(point);
  return static_cast<int>(extraPoints.size()) - 1;
}

int CoredVectorMeshData::addPolygonIndices(const std::vector<CoredVertexIndex>& corners) {
  std::vector<int> polygon(corners.size());
  for (size_t k = 0; k < corners.size(); ++k)
    polygon[k] = corners[k].isCorePoint ? corners[k].pointIndex : -corners[k].pointIndex - 1;
  polygons.push_back(polygon);
  return static_cast<int>(polygons.size()) - 1;
}

int CoredVectorMeshData::readNextExtraPoint(Point3D<float>& point) {
  if (extraPointCursor >= static_cast<int>(extraPoints.size())) return 0;
  point = extraPoints[extraPointCursor++];
  return 1;
}

int CoredVectorMeshData::readNextPolygon(std::vector<CoredVertexIndex>& corners) {
  if (polygonCursor >= static_cast<int>(polygons.size())) return 0;
  // The cursor moves only on success, so items added after the end was reached are read next
  // without a restart.
  const std::vector<int>& polygon = polygons[polygonCursor++];
  corners.resize(polygon.size());
  for (size_t k = 0; k < polygon.size(); ++k) {
    const int stored = polygon[k];
    corners[k].isCorePoint = stored >= 0;
    corners[k].pointIndex = stored >= 0 ? stored : -stored - 1;
  }
  return 1;
}

int CoredVectorMeshData::extraPointCount() { return static_cast<int>(extraPoints.size()); }

int CoredVectorMeshData::storedPolygonCount() { return static_cast<int>(polygons.size()); }
