// Iso-surface polygons of a leaf: iso edges on its faces (from finer
// neighbours where they are subdivided), chained into loops and triangulated;
// and the two extraction drivers.
#include <cstdio>

#include "CubeTopology.h"
#include "MarchingCubes.h"
#include "MinAreaTriangulation.h"
#include "Octree.h"
#include "ReconLog.h"

namespace {

// Used only to print the low 32 bits of a root key in messages.
int LowBits(std::int64_t key) { return static_cast<int>(static_cast<std::uint32_t>(key)); }

// Counts a root once, then moves its count by delta.
void Count(RootCountMap& counts, const RootInfo& info, int delta) {
  auto found = counts.find(info.rootKey);
  // On first sight, a root is stored with its info and a count of 0.
  if (found == counts.end()) found = counts.emplace(info.rootKey, std::make_pair(info, 0)).first;
  found->second.second += delta;
}

}  // namespace

template <int Degree>
void FaceEdgeCollector<Degree>::Visit(TreeOctNode* node, TreeOctNode*) {
  if (node->children || !MarchingCubesCases::cubeHasRoots(node->data.cubeCase)) return;
  int tri[15];
  // Fills tri with three cube-edge indices per triangle and returns the triangle count. Fifteen
  // slots fit five triangles.
  const int t = MarchingCubesCases::caseTriangleEdges(node->data.cubeCase, tri);
  for (int j = 0; j < t; ++j)
    for (int k = 0; k < 3; ++k) {
      // Takes consecutive edge pairs of the triangle, wrapping from the third back to the first.
      const int e1 = tri[3 * j + k], e2 = tri[3 * j + (k + 1) % 3];
      if (CubeTopology::faceOfEdgePair(e1, e2) != face) continue;
      RootInfo r1{nullptr, 0, 0}, r2{nullptr, 0, 0};
      if (tree->ResolveEdgeRoot(node, e1, maxDepth, r1) && tree->ResolveEdgeRoot(node, e2, maxDepth, r2)) {
        // The edge is stored as (r2, r1), reversed against CollectIsoEdges. As there, the start
        // root gains 1 and the end root loses 1, so a root with net 0 has as many edges leaving as
        // arriving.
        edges->push_back(IsoEdge(r2.rootKey, r1.rootKey));
        Count(*counts, r1, 0);
        Count(*counts, r2, 0);
        (*counts)[r1.rootKey].second -= 1;
        (*counts)[r2.rootKey].second += 1;
      } else {
        std::fprintf(stderr, "Bad Edge 1: %d %d\n", LowBits(r1.rootKey), LowBits(r2.rootKey));
      }
    }
}

template <int Degree>
void Octree<Degree>::CollectIsoEdges(const TreeOctNode* leaf, const int& sDepth, IsoEdgeList& edges) {
  const int maxDepth = basisData.depth;
  RootCountMap counts;
  int tri[15];
  // The leaf's own triangle edges are read once and reused for each face that is not taken from a
  // neighbour.
  const int t = MarchingCubesCases::caseTriangleEdges(leaf->data.cubeCase, tri);
  for (int f = 0; f < 6; ++f) {
    // g is the face index passed to the neighbour's face-children visit.
    const int g = CubeTopology::mirrorFaceAcrossFace(f, f);
    TreeOctNode* neighbour = const_cast<TreeOctNode*>(leaf)->neighborAcrossFace(f, 0);
    // When the face neighbour is subdivided and the face is not a subdivision boundary, edges on
    // that face come from the neighbour's finer leaves. Otherwise they come from this leaf's own
    // triangles.
    if (neighbour && neighbour->children && !IsSubdivisionBoundaryFace(leaf, f, sDepth)) {
      FaceEdgeCollector<Degree> collector{g, maxDepth, &edges, &counts, this};
      neighbour->visitFaceChildren(neighbour, &collector, g, 1);
      continue;
    }
    for (int j = 0; j < t; ++j)
      for (int k = 0; k < 3; ++k) {
        const int e1 = tri[3 * j + k], e2 = tri[3 * j + (k + 1) % 3];
        if (CubeTopology::faceOfEdgePair(e1, e2) != f) continue;
        RootInfo r1{nullptr, 0, 0}, r2{nullptr, 0, 0};
        if (ResolveEdgeRoot(leaf, e1, maxDepth, r1) && ResolveEdgeRoot(leaf, e2, maxDepth, r2)) {
          edges.push_back(IsoEdge(r1.rootKey, r2.rootKey));
          Count(counts, r1, 0);
          Count(counts, r2, 0);
          // Each edge adds 1 at its start root and subtracts 1 at its end root.
          counts[r1.rootKey].second += 1;
          counts[r2.rootKey].second -= 1;
        } else {
          std::fprintf(stderr, "Bad Edge 1: %d %d\n", LowBits(r1.rootKey), LowBits(r2.rootKey));
        }
      }
  }
  // Close the open ends along the leaf's edges.
  for (size_t l = 0; l < edges.size(); ++l)
    for (int end = 0; end < 2; ++end) {
      // The list grows inside this loop, so appended edges are also checked.
      const std::int64_t key = end == 0 ? edges[l].first : edges[l].second;
      const auto found = counts.find(key);
      if (found == counts.end()) {
        std::printf("Could not find vertex: %lld\n", static_cast<long long>(key));
        continue;
      }
      // A balanced root needs no closing edge.
      if (found->second.second == 0) continue;
      RootInfo partner;
      // The closing edge runs to the paired root on the same leaf edge. Both roots must be already
      // counted.
      if (!FindRootPair(found->second.first, maxDepth, partner) || !counts.count(partner.rootKey)) {
        std::printf("Vertex pair not in list\n");
        continue;
      }
      // Direction is chosen to cancel the open end: an open start gets an edge arriving from the
      // partner, and an open end gets an edge leaving to it.
      if (end == 0) {
        edges.push_back(IsoEdge(partner.rootKey, key));
        counts[partner.rootKey].second += 1;
        counts[key].second -= 1;
      } else {
        edges.push_back(IsoEdge(key, partner.rootKey));
        counts[key].second += 1;
        counts[partner.rootKey].second -= 1;
      }
    }
}

template <int Degree>
int Octree<Degree>::FindRootPair(const RootInfo& info, const int& maxDepth, RootInfo& partner) const {
  int c1, c2;
  CubeTopology::edgeEndCorners(info.leafEdge, c1, c2);
  const TreeOctNode* node = info.leaf;
  // Walks up while the node is the child at one of the edge's two end corners. Leaving that path
  // returns 0.
  while (node->parent) {
    const int c = node->childIndex();
    if (c != c1 && c != c2) return 0;
    // If the parent also has a root on this edge, the search continues one level up.
    if (MarchingCubesCases::edgeHasRoot(node->parent->data.cubeCase, info.leafEdge)) {
      node = node->parent;
      continue;
    }
    // At the first parent without a root there, the partner is the root on the same edge of the
    // sibling at the other end corner.
    return ResolveEdgeRoot(&node->parent->children[c == c1 ? c2 : c1], info.leafEdge, maxDepth, partner);
  }
  return 0;
}

template <int Degree>
int Octree<Degree>::ChainEdgeLoops(IsoEdgeList& edges, IsoEdgeLoops& loops) {
  loops.clear();
  // Removes an edge by moving the last one into its place, which is constant time but reorders the
  // list.
  auto removeAt = [&](size_t j) {
    edges[j] = edges.back();
    edges.pop_back();
  };
  // Consumes every edge. Each loop starts from the first remaining edge and grows forward from its
  // second key and backward from its first.
  while (!edges.empty()) {
    const IsoEdge e = edges[0];
    removeAt(0);
    IsoEdgeList front, back;
    std::int64_t frontKey = e.second, backKey = e.first;
    for (long j = static_cast<long>(edges.size()) - 1; j >= 0;) {
      const IsoEdge candidate = edges[j];
      if (candidate.first == frontKey || candidate.second == frontKey) {
        // Matched edges are flipped when needed so the chain keeps one direction.
        const IsoEdge taken = candidate.first == frontKey ? candidate : IsoEdge(candidate.second, candidate.first);
        frontKey = taken.second;
        front.push_back(taken);
      } else if (candidate.first == backKey || candidate.second == backKey) {
        const IsoEdge taken = candidate.second == backKey ? candidate : IsoEdge(candidate.second, candidate.first);
        backKey = taken.first;
        back.push_back(taken);
      } else {
        --j;
        continue;
      }
      removeAt(static_cast<size_t>(j));
      // The scan restarts from the new end, because a match can extend the chain further and the
      // swap moved an edge into slot j.
      j = static_cast<long>(edges.size()) - 1;
    }
    // The loop is the backward part reversed, then the seed edge, then the forward part.
    IsoEdgeList loop(back.rbegin(), back.rend());
    loop.push_back(e);
    loop.insert(loop.end(), front.begin(), front.end());
    loops.push_back(loop);
  }
  return static_cast<int>(loops.size());
}

template <int Degree>
int Octree<Degree>::TriangulateLoop(CoredMeshData* mesh, const std::vector<CoredPointIndex>& vertices,
                                    const std::vector<Point3D<float>>* interiorPositions, const int& offSet,
                                    const bool& manifoldFlag, const bool& polygonMesh) {
  const int n = static_cast<int>(vertices.size());
  auto corner = [](const CoredPointIndex& v) { return CoredVertexIndex{v.pointIndex, v.isCorePoint != 0}; };
  // In polygon mode, the whole loop becomes one polygon.
  if (polygonMesh) {
    std::vector<CoredVertexIndex> polygon;
    for (const CoredPointIndex& v : vertices) polygon.push_back(corner(v));
    mesh->addPolygonIndices(polygon);
    return 1;
  }
  auto position = [&](const CoredPointIndex& v) -> const Point3D<float>& {
    // Core vertices come from mesh->corePoints. Others are read from interiorPositions at index
    // minus offSet, so that vector must exist whenever a non-core vertex appears.
    return v.isCorePoint ? mesh->corePoints[v.pointIndex] : (*interiorPositions)[v.pointIndex - offSet];
  };
  if (n > 3) {
    bool shared = false;
    for (int i = 0; i < n && !shared; ++i)
      for (int j = 0; j < i && !shared; ++j) {
        // Skips adjacent pairs, including the wrap between the last and first vertex. For n 4,
        // only pairs (2,0) and (3,1) are tested.
        if (j == (i + 1) % n || i == j + 1) continue;
        const Point3D<float>&a = position(vertices[i]), &b = position(vertices[j]);
        shared = a[0] == b[0] || a[1] == b[1] || a[2] == b[2];
      }
    // With manifoldFlag and any non-adjacent pair sharing an exact coordinate, the loop is fanned
    // around an added centroid point, giving n triangles.
    if (manifoldFlag && shared) {
      Point3D<float> center{{0, 0, 0}};
      for (const CoredPointIndex& v : vertices)
        for (int a = 0; a < 3; ++a) center[a] += position(v)[a];
      for (int a = 0; a < 3; ++a) center[a] /= n;
      const int extra = mesh->addExtraPoint(center);
      for (int i = 0; i < n; ++i)
        mesh->addPolygonIndices({corner(vertices[i]), corner(vertices[(i + 1) % n]), CoredVertexIndex{extra, false}});
      return n;
    }
    MinAreaTriangulation triangulation;
    for (const CoredPointIndex& v : vertices) triangulation.points.push_back(position(v));
    // Otherwise it starts from a fan at vertex 0. Setting e to -1 after a successful flip restarts
    // the scan at edge 0, until no flip succeeds.
    for (int i = 1; i + 1 < n; ++i) triangulation.insertTriangle(0, i, i + 1);
    for (int e = 0; e < static_cast<int>(triangulation.edges.size()); ++e)
      if (triangulation.flipIfSmaller(e)) e = -1;
    for (int t = 0; t < static_cast<int>(triangulation.triangles.size()); ++t) {
      int a, b, c;
      if (!triangulation.triangleCorners(t, a, b, c)) continue;
      mesh->addPolygonIndices({corner(vertices[a]), corner(vertices[b]), corner(vertices[c])});
    }
    // Returns n - 2 even when triangleCorners rejects a triangle.
    return n - 2;
  }
  if (n == 3) {
    mesh->addPolygonIndices({corner(vertices[0]), corner(vertices[1]), corner(vertices[2])});
    return 1;
  }
  // Loops with fewer than three vertices add nothing.
  return 0;
}

template <int Degree>
int Octree<Degree>::EmitNodePolygons(const TreeOctNode* leaf, CoredMeshData* mesh, const RootIndexMap& coreMap,
                                     const RootIndexMap* interiorMap,
                                     const std::vector<Point3D<float>>* interiorPositions, const int& offSet,
                                     const int& sDepth, const bool& manifoldFlag, const bool& polygonMesh) {
  IsoEdgeList edges;
  CollectIsoEdges(leaf, sDepth, edges);
  IsoEdgeLoops loops;
  ChainEdgeLoops(edges, loops);
  int added = 0;
  for (const IsoEdgeList& loop : loops) {
    std::vector<CoredPointIndex> vertices;
    for (const IsoEdge& edge : loop) {
      CoredPointIndex index;
      // Each edge contributes its first root. A lookup failure is only printed, so vertices can be
      // shorter than the loop.
      if (LookupRootPointIndex(edge.first, coreMap, interiorMap, index))
        vertices.push_back(index);
      else
        std::printf("Bad Point Index\n");
    }
    added += TriangulateLoop(mesh, vertices, interiorPositions, offSet, manifoldFlag, polygonMesh);
  }
  return added;
}

template <int Degree>
void Octree<Degree>::ExtractIsoSurface(const float& isoValue, CoredMeshData* mesh, const int& curvedRootFit,
                                       const bool& manifoldFlag, const bool& polygonMesh) {
  RootIndexMap roots;
  CornerGradientCache* gradientCache = new CornerGradientCache();
  // Subdivide depth 0, so there is no block caching and no pre-validation.
  ComputeCornerValues(isoValue, 0);
  double t = wallSeconds();
  basisData.buildSampleTables(3, 0, static_cast<double>(normalSmoothing));
  CornerGradientCache unusedInterior;
  std::vector<Point3D<float>> unusedPositions;
  for (TreeOctNode* leaf = rootNode.nextLeafPreorder(static_cast<TreeOctNode*>(nullptr)); leaf;
       leaf = rootNode.nextLeafPreorder(leaf))
    PlaceEdgeRoots(leaf, 0, isoValue, roots, nullptr, *gradientCache, unusedInterior, unusedPositions, mesh,
                   curvedRootFit);
  TrackMemoryUsage();
  LogLine("Normal Size: %.2f MB\n", static_cast<double>(gradientCache->size() * 12) / 1000000);
  LogLine("Set %d root positions in: %f\n", static_cast<int>(mesh->corePoints.size()), wallSeconds() - t);
  LogLine("Memory Usage: %.3f MB\n", static_cast<float>(TrackMemoryUsage()));
  // Sample tables and gradients are released before polygons are emitted, since emission reads
  // only roots and the mesh.
  basisData.freeSampleTables();
  delete gradientCache;
  LogLine("Post deletion size: %.3f MB\n", static_cast<float>(TrackMemoryUsage()));
  t = wallSeconds();
  for (TreeOctNode* leaf = rootNode.nextLeafPreorder(static_cast<TreeOctNode*>(nullptr)); leaf;
       leaf = rootNode.nextLeafPreorder(leaf))
    EmitNodePolygons(leaf, mesh, roots, nullptr, nullptr, 0, 0, manifoldFlag, polygonMesh);
  LogLine("Added triangles in: %f\n", wallSeconds() - t);
  LogLine("Memory Usage: %.3f MB\n", static_cast<float>(TrackMemoryUsage()));
}

template <int Degree>
void Octree<Degree>::ExtractIsoSurfaceBlockwise(const float& isoValue, const int& isoDivide, CoredMeshData* mesh,
                                                const int& curvedRootFit, const bool& manifoldFlag,
                                                const bool& polygonMesh) {
  RootIndexMap boundaryRoots;
  // Block depth is depth minus isoDivide, floored at 0. For example, depth 10 and isoDivide 4 give
  // 6.
  int sDepth = isoDivide > 0 ? basisData.depth - isoDivide : 0;
  if (sDepth < 0) sDepth = 0;
  ComputeCornerValues(isoValue, sDepth);
  CornerGradientCache* gradientCache = new CornerGradientCache();
  int offSet = 0;
  DepthSortedNodes sNodes;
  sNodes.build(rootNode, 0);
  basisData.buildSampleTables(3, 0, static_cast<double>(normalSmoothing));
  // Roots on block boundaries are placed once and shared by all blocks. Roots inside a block go
  // into per-block maps.
  PlaceBoundaryEdgeRoots(sDepth, isoValue, boundaryRoots, *gradientCache, mesh, curvedRootFit);
  if (sDepth < sNodes.depthCount)
    for (int b = sNodes.depthStart[sDepth]; b < sNodes.depthStart[sDepth + 1]; ++b) {
      TreeOctNode* block = sNodes.nodes[b];
      RootIndexMap* interiorRoots = new RootIndexMap();
      CornerGradientCache* interiorGradientCache = new CornerGradientCache();
      std::vector<Point3D<float>>* interiorPositions = new std::vector<Point3D<float>>();
      for (TreeOctNode* leaf = block->nextLeafPreorder(static_cast<TreeOctNode*>(nullptr)); leaf;
           leaf = block->nextLeafPreorder(leaf))
        if (MarchingCubesCases::cubeHasRoots(leaf->data.cubeCase))
          PlaceEdgeRoots(leaf, sDepth, isoValue, boundaryRoots, interiorRoots, *gradientCache,
                         *interiorGradientCache, *interiorPositions, mesh, curvedRootFit);
      // The per-block gradient cache is freed before emission. Interior positions stay, because
      // TriangulateLoop reads them.
      delete interiorGradientCache;
      for (TreeOctNode* leaf = block->nextLeafPreorder(static_cast<TreeOctNode*>(nullptr)); leaf;
           leaf = block->nextLeafPreorder(leaf))
        EmitNodePolygons(leaf, mesh, boundaryRoots, interiorRoots, interiorPositions, offSet, sDepth, manifoldFlag,
                         polygonMesh);
      delete interiorRoots;
      delete interiorPositions;
      // TriangulateLoop subtracts offSet from non-core indices. After each block it is set to the
      // mesh's extra-point count.
      offSet = mesh->extraPointCount();
    }
  delete gradientCache;
  for (TreeOctNode* leaf = rootNode.nextLeafPreorder(static_cast<TreeOctNode*>(nullptr)); leaf;
       leaf = rootNode.nextLeafPreorder(leaf))
    if (leaf->getDepth() < sDepth) EmitNodePolygons(leaf, mesh, boundaryRoots, nullptr, nullptr, 0, 0, manifoldFlag, polygonMesh);
}

#define INSTANTIATE_OCTREE_POLYGONS(D)                                                                       \
  template struct FaceEdgeCollector<D>;                                                                      \
  template void Octree<D>::CollectIsoEdges(const TreeOctNode*, const int&, IsoEdgeList&);                    \
  template int Octree<D>::FindRootPair(const RootInfo&, const int&, RootInfo&) const;                        \
  template int Octree<D>::ChainEdgeLoops(IsoEdgeList&, IsoEdgeLoops&);                                       \
  template int Octree<D>::TriangulateLoop(CoredMeshData*, const std::vector<CoredPointIndex>&,               \
                                          const std::vector<Point3D<float>>*, const int&, const bool&,       \
                                          const bool&);                                                      \
  template int Octree<D>::EmitNodePolygons(const TreeOctNode*, CoredMeshData*, const RootIndexMap&,          \
                                           const RootIndexMap*, const std::vector<Point3D<float>>*,          \
                                           const int&, const int&, const bool&, const bool&);                \
  template void Octree<D>::ExtractIsoSurface(const float&, CoredMeshData*, const int&, const bool&,          \
                                             const bool&);                                                   \
  template void Octree<D>::ExtractIsoSurfaceBlockwise(const float&, const int&, CoredMeshData*, const int&,  \
                                                      const bool&, const bool&);
INSTANTIATE_OCTREE_POLYGONS(1)
INSTANTIATE_OCTREE_POLYGONS(2)
INSTANTIATE_OCTREE_POLYGONS(3)
INSTANTIATE_OCTREE_POLYGONS(4)
INSTANTIATE_OCTREE_POLYGONS(5)
