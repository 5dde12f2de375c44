// Mesh clean-up: long-edge triangles and small pieces are removed from the
// work folder's Model.obj.
#include <FixedVector>
#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "VideoReconstruction.h"
#include "objmodel/objmodel.h"
#include "platform/FileSystem.h"

namespace Qel_Sorvanta {

namespace {

using EdgeKey = Fixed::Vector2<int>;
using Triangle = std::array<int, 3>;

struct MeshArrays {
  std::vector<Fixed::Vector3<float>> vertexMap;
  std::vector<Triangle> triangleMap;
};

// The edges in raw-byte key order (`edgeVec`) and the numbers of each
// triangle's edges ab, ac, bc (`triangleEdges`).
struct EdgeNumbering {
  std::vector<EdgeKey> edgeVec;
  std::vector<std::array<int, 3>> triangleEdges;
};

EdgeKey MakeEdgeKey(int a, int b) { return EdgeKey(std::min(a, b), std::max(a, b)); }

// The three edges of a triangle (a, b, c): ab, ac, bc.
std::array<EdgeKey, 3> EdgesOf(const Triangle& t) {
  return {MakeEdgeKey(t[0], t[1]), MakeEdgeKey(t[0], t[2]), MakeEdgeKey(t[1], t[2])};
}

// A number whose order is the keys' raw-byte order: their bytes read as one
// big-endian number.
std::uint64_t RawOrder(const EdgeKey& key) {
  const int components[2] = {key.X(), key.Y()};
  unsigned char bytes[sizeof components];
  std::memcpy(bytes, components, sizeof components);
  std::uint64_t order = 0;
  for (unsigned char byte : bytes) order = order << 8 | byte;
  return order;
}

EdgeKey FromRawOrder(std::uint64_t order) {
  unsigned char bytes[2 * sizeof(int)];
  for (std::size_t i = sizeof bytes; i-- > 0; order >>= 8) bytes[i] = static_cast<unsigned char>(order);
  int components[2];
  std::memcpy(components, bytes, sizeof bytes);
  return EdgeKey(components[0], components[1]);
}

EdgeNumbering NumberEdges(const std::vector<Triangle>& triangleMap) {
  // Every corner pair with its slot (triangle * 3 + edge), sorted by key.
  std::vector<std::pair<std::uint64_t, std::size_t>> slots;
  slots.reserve(3 * triangleMap.size());
  for (std::size_t t = 0; t < triangleMap.size(); ++t) {
    const std::array<EdgeKey, 3> keys = EdgesOf(triangleMap[t]);
    for (int k = 0; k < 3; ++k) slots.emplace_back(RawOrder(keys[k]), 3 * t + k);
  }
  std::sort(slots.begin(), slots.end());
  EdgeNumbering numbering;
  numbering.triangleEdges.resize(triangleMap.size());
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const std::size_t t = slots[i].second / 3;
    const int k = static_cast<int>(slots[i].second % 3);
    if (i == 0 || slots[i].first != slots[i - 1].first)
      numbering.edgeVec.push_back(FromRawOrder(slots[i].first));
    numbering.triangleEdges[t][k] = static_cast<int>(numbering.edgeVec.size()) - 1;
  }
  return numbering;
}

float EdgeLength(const std::vector<Fixed::Vector3<float>>& vertexMap, const EdgeKey& key) {
  return (vertexMap[key.X()] - vertexMap[key.Y()]).Magnitude();
}

// Reads the model's vertices and triangles (0-based). False, with a message,
// when the file cannot be opened or its numbers do not fit.
bool ReadMesh(const std::string& path, MeshArrays& mesh) {
  // The library ends the process on a file it cannot open; we report instead.
  errno = 0;
  if (std::FILE* probe = std::fopen(path.c_str(), "r")) {
    std::fclose(probe);
  } else {
    std::cout << "Can't open " << path << ": " << Platform::LastErrorText() << "\n";
    return false;
  }
  auto model = std::make_unique<ObjModel>(path);
  std::cout << path << "\n";
  if (model->vertexCount > static_cast<std::uint32_t>(INT_MAX)) {
    std::cout << "The mesh " << path << " has " << model->vertexCount
              << " vertices, more than the clean-up can number\n";
    return false;
  }
  mesh.vertexMap.clear();
  mesh.triangleMap.clear();
  mesh.vertexMap.reserve(model->vertexCount);
  for (std::uint64_t k = 1; k <= model->vertexCount; ++k) {
    const float* v = &model->vertices[3 * k];
    mesh.vertexMap.emplace_back(v[0], v[1], v[2]);
  }
  mesh.triangleMap.reserve(model->triangleCount);
  for (std::uint32_t j = 0; j < model->triangleCount; ++j) {
    Triangle t;
    for (int c = 0; c < 3; ++c) {
      const std::uint32_t number = model->triangles[j].vertexIndex[c];
      if (number < 1 || number > model->vertexCount) {
        std::cout << "The mesh " << path << " has a triangle with vertex " << number
                  << ", but there are " << model->vertexCount << " vertices\n";
        return false;
      }
      t[c] = static_cast<int>(number) - 1;
    }
    mesh.triangleMap.push_back(t);
  }
  return true;
}

// Writes "v" lines for every vertex and 1-based "f" lines. False, with a
// message, when the file cannot be created or written.
bool WriteMesh(const std::string& path, const std::vector<Fixed::Vector3<float>>& vertexMap,
               const std::vector<Triangle>& triangleMap) {
  // Whole or not at all: a temporary file renamed over the target.
  Platform::AtomicOutput output(path);
  std::string reason;
  std::FILE* file = output.open("w+", &reason);
  if (!file) {
    std::cout << "Can't write " << path << ": " << reason << "\n";
    return false;
  }
  bool written = true;
  for (const Fixed::Vector3<float>& v : vertexMap)
    written = written && std::fprintf(file, "v %f %f %f\n", v[0], v[1], v[2]) > 0;
  for (const Triangle& t : triangleMap)
    written = written && std::fprintf(file, "f %d %d %d\n", t[0] + 1, t[1] + 1, t[2] + 1) > 0;
  if (!written) reason = Platform::LastErrorText();
  errno = 0;
  if (std::fclose(file) != 0 && written) {
    written = false;
    reason = Platform::LastErrorText();
  }
  if (!written) {
    std::cout << "Can't write " << path << ": " << reason << "\n";
    return false;
  }
  if (!output.commit(&reason)) {
    std::cout << "Can't write " << path << ": " << reason << "\n";
    return false;
  }
  return true;
}

// Keeps the unmarked triangles in their order; returns how many were removed.
std::size_t RemoveMarked(std::vector<Triangle>& triangleMap, const std::vector<char>& marked) {
  std::vector<Triangle> kept;
  kept.reserve(triangleMap.size());
  for (std::size_t t = 0; t < triangleMap.size(); ++t)
    if (!marked[t]) kept.push_back(triangleMap[t]);
  const std::size_t removed = triangleMap.size() - kept.size();
  triangleMap.swap(kept);
  return removed;
}

// Removes every piece (triangles linked through shared edges) of fewer than
// minPieceSize triangles; returns how many triangles were removed. The size
// of the largest piece goes to *largestPiece when given.
std::size_t RemoveSmallPieces(std::vector<Triangle>& triangleMap, int minPieceSize,
                              std::size_t* largestPiece = nullptr) {
  const std::size_t triangleCount = triangleMap.size();
  // Neighbours of triangle t: triAglNbrMap[triAglNbrStart[t] ...
  // triAglNbrStart[t + 1]), listed edge by edge in edge order.
  std::vector<std::size_t> triAglNbrStart(triangleCount + 1, 0), triAglNbrMap;
  {
    const EdgeNumbering numbering = NumberEdges(triangleMap);
    // The triangles of each edge, in triangle order, in the same layout.
    std::vector<std::size_t> edgeTriStart(numbering.edgeVec.size() + 1, 0);
    for (const std::array<int, 3>& edges : numbering.triangleEdges)
      for (int edge : edges) ++edgeTriStart[edge + 1];
    for (std::size_t e = 1; e < edgeTriStart.size(); ++e) edgeTriStart[e] += edgeTriStart[e - 1];
    std::vector<std::size_t> edgeTriMap(edgeTriStart.back());
    {
      std::vector<std::size_t> next(edgeTriStart.begin(), edgeTriStart.end() - 1);
      for (std::size_t t = 0; t < triangleCount; ++t)
        for (int edge : numbering.triangleEdges[t]) edgeTriMap[next[edge]++] = t;
    }
    for (std::size_t e = 0; e + 1 < edgeTriStart.size(); ++e) {
      const std::size_t holders = edgeTriStart[e + 1] - edgeTriStart[e];
      for (std::size_t h = edgeTriStart[e]; h < edgeTriStart[e + 1]; ++h)
        triAglNbrStart[edgeTriMap[h] + 1] += holders - 1;
    }
    for (std::size_t t = 1; t <= triangleCount; ++t) triAglNbrStart[t] += triAglNbrStart[t - 1];
    triAglNbrMap.resize(triAglNbrStart.back());
    std::vector<std::size_t> next(triAglNbrStart.begin(), triAglNbrStart.end() - 1);
    for (std::size_t e = 0; e + 1 < edgeTriStart.size(); ++e)
      for (std::size_t h = edgeTriStart[e]; h < edgeTriStart[e + 1]; ++h)
        for (std::size_t l = h + 1; l < edgeTriStart[e + 1]; ++l) {
          triAglNbrMap[next[edgeTriMap[h]]++] = edgeTriMap[l];
          triAglNbrMap[next[edgeTriMap[l]]++] = edgeTriMap[h];
        }
  }

  // Depth-first search; a triangle's scan resumes where it stopped, which
  // visits in the same order as rescanning (visited triangles stay visited).
  std::vector<char> visited(triangleCount, 0), marked(triangleCount, 0);
  std::vector<std::pair<std::size_t, std::size_t>> stackTri;  // triangle, scan position
  std::vector<std::size_t> triAglPiece;
  const std::size_t minimum = static_cast<std::size_t>(std::max(minPieceSize, 0));
  std::size_t largest = 0;
  for (std::size_t seed = 0; seed < triangleCount; ++seed) {
    if (visited[seed]) continue;
    triAglPiece.clear();
    visited[seed] = 1;
    triAglPiece.push_back(seed);
    stackTri.emplace_back(seed, 0);
    while (!stackTri.empty()) {
      auto& top = stackTri.back();
      const std::size_t first = triAglNbrStart[top.first];
      const std::size_t end = triAglNbrStart[top.first + 1] - first;
      while (top.second < end && visited[triAglNbrMap[first + top.second]]) ++top.second;
      if (top.second == end) {
        stackTri.pop_back();
        continue;
      }
      const std::size_t next = triAglNbrMap[first + top.second];
      visited[next] = 1;
      triAglPiece.push_back(next);
      stackTri.emplace_back(next, 0);
    }
    largest = std::max(largest, triAglPiece.size());
    if (triAglPiece.size() < minimum)
      for (std::size_t t : triAglPiece) marked[t] = 1;
  }
  if (largestPiece) *largestPiece = largest;
  return RemoveMarked(triangleMap, marked);
}

// Drops the vertices that no triangle uses; the rest keep their order.
void DropUnusedVertices(MeshArrays& mesh) {
  std::vector<int> vtxIdxMap(mesh.vertexMap.size(), -1);
  for (const Triangle& t : mesh.triangleMap)
    for (int v : t) vtxIdxMap[v] = 0;
  std::vector<Fixed::Vector3<float>> newVtxMap;
  for (std::size_t v = 0; v < vtxIdxMap.size(); ++v) {
    if (vtxIdxMap[v] < 0) continue;
    vtxIdxMap[v] = static_cast<int>(newVtxMap.size());
    newVtxMap.push_back(mesh.vertexMap[v]);
  }
  for (Triangle& t : mesh.triangleMap)
    for (int& v : t) v = vtxIdxMap[v];
  mesh.vertexMap.swap(newVtxMap);
}

void PrintCleaned(std::size_t count) { std::cout << count << " Triangles Cleaned...\n"; }

}  // namespace

bool CVideoReconstruction::CleanMesh() {
  std::cout << "Cleaning Up Mesh!\n";
  const float edgeSzThres = params.EdgeSzThres;
  if (params.MinPieceSz < 0 || !(edgeSzThres >= 0)) {
    std::cout << "Invalid setting in " << configPath << ": "
              << (params.MinPieceSz < 0 ? "MinPieceSz is " + std::to_string(params.MinPieceSz)
                                        : "EdgeSzThres is " + std::to_string(edgeSzThres))
              << ", it must be at least 0\n";
    return false;
  }
  const std::string modelPath = workDir + "Model.obj";
  MeshArrays mesh;
  if (!ReadMesh(modelPath, mesh)) return false;

  // Long-edge pass: lengths summed in key order. Lengths that are not finite
  // stay out of the mean, so that one bad vertex cannot void the limit.
  {
    const EdgeNumbering numbering = NumberEdges(mesh.triangleMap);
    std::vector<char> edgeVldMap(numbering.edgeVec.size(), 0);
    std::vector<float> lengths(numbering.edgeVec.size());
    float sum = 0;
    std::size_t measured = 0;
    for (std::size_t e = 0; e < numbering.edgeVec.size(); ++e) {
      lengths[e] = EdgeLength(mesh.vertexMap, numbering.edgeVec[e]);
      if (std::isfinite(lengths[e])) {
        sum += lengths[e];
        ++measured;
      }
    }
    const float mean = sum / static_cast<float>(measured);
    const float limit = mean * edgeSzThres;
    for (std::size_t e = 0; e < lengths.size(); ++e) edgeVldMap[e] = limit >= lengths[e];
    std::vector<char> marked(mesh.triangleMap.size(), 0);
    for (std::size_t t = 0; t < mesh.triangleMap.size(); ++t)
      for (int edge : numbering.triangleEdges[t])
        if (!edgeVldMap[edge]) marked[t] = 1;
    const bool hadTriangles = !mesh.triangleMap.empty();
    PrintCleaned(RemoveMarked(mesh.triangleMap, marked));
    if (hadTriangles && mesh.triangleMap.empty())
      std::cout << "Every triangle was removed: each has an edge longer than " << limit
                << ", EdgeSzThres " << edgeSzThres << " in " << configPath
                << " times the mean edge length " << mean << "\n";
  }
  if (!WriteMesh(workDir + "ModelMiddle.obj", mesh.vertexMap, mesh.triangleMap)) return false;

  const bool hadTriangles = !mesh.triangleMap.empty();
  std::size_t largestPiece = 0;
  PrintCleaned(RemoveSmallPieces(mesh.triangleMap, params.MinPieceSz, &largestPiece));
  if (hadTriangles && mesh.triangleMap.empty())
    std::cout << "Every triangle was removed: the largest piece has " << largestPiece
              << " triangles, fewer than MinPieceSz " << params.MinPieceSz << " in " << configPath
              << "\n";
  DropUnusedVertices(mesh);
  return WriteMesh(modelPath, mesh.vertexMap, mesh.triangleMap);
}

bool CVideoReconstruction::CleanMeshMargins(int minPieceSize, float marginFactor) {
  std::cout << "Cleaning Up Big Margin!\n";
  if (minPieceSize < 0) {
    std::cout << "Invalid minimum piece size " << minPieceSize << ", it must be at least 0\n";
    return false;
  }
  const std::string modelPath = workDir + "Model.obj";
  MeshArrays mesh;
  if (!ReadMesh(modelPath, mesh)) return false;

  {
    const EdgeNumbering numbering = NumberEdges(mesh.triangleMap);
    const std::size_t edgeCount = numbering.edgeVec.size();
    std::vector<float> EgdeLengthVec(edgeCount);
    std::vector<int> EdgeRefCountMap(edgeCount, 0);
    for (std::size_t e = 0; e < edgeCount; ++e)
      EgdeLengthVec[e] = EdgeLength(mesh.vertexMap, numbering.edgeVec[e]);
    // Limit from the median edge; a mesh without edges has nothing to sweep.
    float limit = 0;
    if (edgeCount > 0) {
      std::vector<float> sorted = EgdeLengthVec;
      // NaN lengths sort last, which keeps the order strict.
      std::sort(sorted.begin(), sorted.end(),
                [](float a, float b) { return std::isnan(b) ? !std::isnan(a) : a < b; });
      limit = sorted[edgeCount / 2] * marginFactor;
    }
    const std::vector<std::array<int, 3>>& triangleEdges = numbering.triangleEdges;
    for (const std::array<int, 3>& edges : triangleEdges)
      for (int edge : edges) ++EdgeRefCountMap[edge];
    // Border edges (used once) longer than the limit peel their triangles,
    // sweep after sweep; a removed triangle is not examined again.
    std::vector<char> marked(mesh.triangleMap.size(), 0);
    bool markedAny = true;
    while (markedAny) {
      markedAny = false;
      for (std::size_t t = 0; t < mesh.triangleMap.size(); ++t) {
        if (marked[t]) continue;
        bool isLong = false;
        for (int e : triangleEdges[t])
          isLong = isLong || (EdgeRefCountMap[e] == 1 && EgdeLengthVec[e] > limit);
        if (!isLong) continue;
        marked[t] = 1;
        markedAny = true;
        for (int e : triangleEdges[t]) --EdgeRefCountMap[e];
      }
    }
    PrintCleaned(RemoveMarked(mesh.triangleMap, marked));
  }

  PrintCleaned(RemoveSmallPieces(mesh.triangleMap, minPieceSize));
  DropUnusedVertices(mesh);
  return WriteMesh(modelPath, mesh.vertexMap, mesh.triangleMap);
}

}  // namespace Qel_Sorvanta
