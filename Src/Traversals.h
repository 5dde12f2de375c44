// Adjacency traversals of OctNode over function objects.
//
// The node-pair and point walks work on the integer grid of depth
// maxDepth + 1, where every centre and radius of a node down to maxDepth
// is a whole number. A node taken with width w is the box of w node edge
// lengths centred on it, radius (w * grid width) >> 1; boxes overlap when
// their centres are strictly closer than the sum of the radii on every
// axis. Inside the workers an offset is the walked node's centre minus the
// fixed node's centre (or the point). Children go in index order 0 to 7,
// and a child is looked at for children only after its own visit, so
// children that a visit creates are walked too. The walks read only the
// nodes' depth, position and child links; the function object's Visit is
// called directly, the visited node first.
#pragma once

#include <cmath>

#include "CubeTopology.h"
#include "OctNode.h"

// Node-pair walks: start from the two nodes.

template <class NodeData, class Real>
typename OctNode<NodeData, Real>::PairStart OctNode<NodeData, Real>::pairStart(
    const int& maxDepth, const OctNode* node1, const int& width1, const OctNode* node2,
    const int& width2) {
  const int g = maxDepth + 1;
  int c1[3], c2[3];
  node1->gridCenter(g, c1);
  node2->gridCenter(g, c2);
  const int w1 = node1->gridWidth(g), w2 = node2->gridWidth(g);
  return {c1[0] - c2[0], c1[1] - c2[1], c1[2] - c2[2], (width1 * w1) >> 1, (width2 * w2) >> 1, w2};
}

template <class NodeData, class Real>
template <class F>
void OctNode<NodeData, Real>::visitAdjacentNodes(const int& maxDepth, OctNode* node1,
                                                 const int& width1, OctNode* node2,
                                                 const int& width2, F* functor,
                                                 const int& processCurrent) {
  const PairStart s = pairStart(maxDepth, node1, width1, node2, width2);
  visitAdjacentNodes(s.dx, s.dy, s.dz, node1, s.radius1, node2, s.radius2,
                     s.w2, functor, processCurrent);
}

template <class NodeData, class Real>
template <class F>
void OctNode<NodeData, Real>::visitAdjacentNodesGated(const int& maxDepth, OctNode* node1,
                                                      const int& width1, OctNode* node2,
                                                      const int& width2, F* functor,
                                                      const int& processCurrent) {
  const PairStart s = pairStart(maxDepth, node1, width1, node2, width2);
  visitAdjacentNodesGated(s.dx, s.dy, s.dz, node1, s.radius1, node2,
                          s.radius2, s.w2, functor, processCurrent);
}

template <class NodeData, class Real>
template <class F>
void OctNode<NodeData, Real>::visitAdjacentNodesToDepth(const int& maxDepth, OctNode* node1,
                                                        const int& width1, OctNode* node2,
                                                        const int& width2, const int& depthLimit,
                                                        F* functor, const int& processCurrent) {
  const PairStart s = pairStart(maxDepth, node1, width1, node2, width2);
  visitAdjacentNodesToDepth(s.dx, s.dy, s.dz, node1, s.radius1, node2,
                            s.radius2, s.w2, depthLimit, functor, processCurrent);
}

template <class NodeData, class Real>
template <class F>
void OctNode<NodeData, Real>::visitAdjacentNodesAtDepth(const int& maxDepth, OctNode* node1,
                                                        const int& width1, OctNode* node2,
                                                        const int& width2, const int& depth,
                                                        F* functor, const int& processCurrent) {
  const PairStart s = pairStart(maxDepth, node1, width1, node2, width2);
  visitAdjacentNodesAtDepth(s.dx, s.dy, s.dz, node1, s.radius1, node2,
                            s.radius2, s.w2, depth, functor, processCurrent);
}

// Node-pair walks: start from offsets (centre of node1 minus centre of node2).

template <class NodeData, class Real>
template <class F>
void OctNode<NodeData, Real>::visitAdjacentNodes(const int& dx, const int& dy, const int& dz,
                                                 OctNode* node1, const int& radius1, OctNode* node2,
                                                 const int& radius2, const int& w2, F* functor,
                                                 const int& processCurrent) {
  if (!boxesOverlap(dx, dy, dz, radius1 + radius2)) return;
  if (processCurrent) functor->Visit(node2, node1);
  if (!node2->children) return;
  descendAdjacentNodes(-dx, -dy, -dz, node1, radius1, node2, radius2, w2 >> 1, functor);
}

template <class NodeData, class Real>
template <class F>
void OctNode<NodeData, Real>::visitAdjacentNodesGated(const int& dx, const int& dy, const int& dz,
                                                      OctNode* node1, const int& radius1,
                                                      OctNode* node2, const int& radius2,
                                                      const int& w2, F* functor,
                                                      const int& processCurrent) {
  if (!boxesOverlap(dx, dy, dz, radius1 + radius2)) return;
  // The starting node's answer does not gate the walk below it.
  if (processCurrent) functor->Visit(node2, node1);
  if (!node2->children) return;
  descendAdjacentNodesGated(-dx, -dy, -dz, node1, radius1, node2, radius2, w2 >> 1, functor);
}

template <class NodeData, class Real>
template <class F>
void OctNode<NodeData, Real>::visitAdjacentNodesToDepth(const int& dx, const int& dy, const int& dz,
                                                        OctNode* node1, const int& radius1,
                                                        OctNode* node2, const int& radius2,
                                                        const int& w2, const int& depthLimit,
                                                        F* functor, const int& processCurrent) {
  const int d2 = node2->depth;
  if (d2 > depthLimit) return;
  if (!boxesOverlap(dx, dy, dz, radius1 + radius2)) return;
  if (processCurrent) functor->Visit(node2, node1);
  if (d2 >= depthLimit || !node2->children) return;
  descendAdjacentNodesToDepth(-dx, -dy, -dz, node1, radius1, node2, radius2, w2 >> 1,
                              depthLimit - 1, functor);
}

template <class NodeData, class Real>
template <class F>
void OctNode<NodeData, Real>::visitAdjacentNodesAtDepth(const int& dx, const int& dy, const int& dz,
                                                        OctNode* node1, const int& radius1,
                                                        OctNode* node2, const int& radius2,
                                                        const int& w2, const int& depth, F* functor,
                                                        const int& processCurrent) {
  const int d2 = node2->depth;
  if (d2 > depth) return;
  if (!boxesOverlap(dx, dy, dz, radius1 + radius2)) return;
  if (d2 == depth) {
    if (processCurrent) functor->Visit(node2, node1);
    return;
  }
  if (!node2->children) return;
  descendAdjacentNodesAtDepth(-dx, -dy, -dz, node1, radius1, node2, radius2, w2 >> 1, depth - 1,
                              functor);
}

// Node-pair workers: offsets are node2's centre minus node1's; childWidth is
// the grid width of node2's children.

template <class NodeData, class Real>
template <class F>
void OctNode<NodeData, Real>::descendAdjacentNodes(const int& dx, const int& dy, const int& dz,
                                                   OctNode* node1, const int& radius1,
                                                   OctNode* node2, const int& radius2,
                                                   const int& childWidth, F* functor) {
  const int cWidth = childWidth >> 1;
  const int radius = radius2 >> 1;
  const int mask = overlappingChildMask(dx, dy, dz, radius1 + radius, cWidth);
  if (!mask) return;
  const int xs[2] = {dx - cWidth, dx + cWidth};
  const int ys[2] = {dy - cWidth, dy + cWidth};
  const int zs[2] = {dz - cWidth, dz + cWidth};
  for (int c = 0; c < 8; ++c) {
    if (!(mask & (1 << c))) continue;
    OctNode* child = node2->children + c;
    functor->Visit(child, node1);
    if (child->children)
      descendAdjacentNodes(xs[c & 1], ys[(c >> 1) & 1], zs[(c >> 2) & 1], node1, radius1, child,
                           radius, cWidth, functor);
  }
}

template <class NodeData, class Real>
template <class F>
void OctNode<NodeData, Real>::descendAdjacentNodesGated(const int& dx, const int& dy, const int& dz,
                                                        OctNode* node1, const int& radius1,
                                                        OctNode* node2, const int& radius2,
                                                        const int& childWidth, F* functor) {
  const int cWidth = childWidth >> 1;
  const int radius = radius2 >> 1;
  const int mask = overlappingChildMask(dx, dy, dz, radius1 + radius, cWidth);
  if (!mask) return;
  const int xs[2] = {dx - cWidth, dx + cWidth};
  const int ys[2] = {dy - cWidth, dy + cWidth};
  const int zs[2] = {dz - cWidth, dz + cWidth};
  for (int c = 0; c < 8; ++c) {
    if (!(mask & (1 << c))) continue;
    OctNode* child = node2->children + c;
    if (functor->Visit(child, node1) && child->children)
      descendAdjacentNodesGated(xs[c & 1], ys[(c >> 1) & 1], zs[(c >> 2) & 1], node1, radius1,
                                child, radius, cWidth, functor);
  }
}

// Visits the overlapping children of node2 while node2 lies no deeper than
// depthLimit, then enters those that have children while it lies above it.
template <class NodeData, class Real>
template <class F>
void OctNode<NodeData, Real>::descendAdjacentNodesToDepth(const int& dx, const int& dy,
                                                          const int& dz, OctNode* node1,
                                                          const int& radius1, OctNode* node2,
                                                          const int& radius2, const int& childWidth,
                                                          const int& depthLimit, F* functor) {
  const int cWidth = childWidth >> 1;
  const int radius = radius2 >> 1;
  const int mask = overlappingChildMask(dx, dy, dz, radius1 + radius, cWidth);
  if (!mask) return;
  const int xs[2] = {dx - cWidth, dx + cWidth};
  const int ys[2] = {dy - cWidth, dy + cWidth};
  const int zs[2] = {dz - cWidth, dz + cWidth};
  const int d2 = node2->depth;
  if (d2 <= depthLimit)
    for (int c = 0; c < 8; ++c)
      if (mask & (1 << c)) functor->Visit(node2->children + c, node1);
  if (d2 < depthLimit)
    for (int c = 0; c < 8; ++c) {
      if (!(mask & (1 << c))) continue;
      OctNode* child = node2->children + c;
      if (child->children)
        descendAdjacentNodesToDepth(xs[c & 1], ys[(c >> 1) & 1], zs[(c >> 2) & 1], node1, radius1,
                                    child, radius, cWidth, depthLimit, functor);
    }
}

// Visits the overlapping children of node2 when node2 lies at depth;
// otherwise only descends.
template <class NodeData, class Real>
template <class F>
void OctNode<NodeData, Real>::descendAdjacentNodesAtDepth(const int& dx, const int& dy,
                                                          const int& dz, OctNode* node1,
                                                          const int& radius1, OctNode* node2,
                                                          const int& radius2, const int& childWidth,
                                                          const int& depth, F* functor) {
  const int cWidth = childWidth >> 1;
  const int radius = radius2 >> 1;
  const int mask = overlappingChildMask(dx, dy, dz, radius1 + radius, cWidth);
  if (!mask) return;
  const int xs[2] = {dx - cWidth, dx + cWidth};
  const int ys[2] = {dy - cWidth, dy + cWidth};
  const int zs[2] = {dz - cWidth, dz + cWidth};
  if (int(node2->depth) == depth) {
    for (int c = 0; c < 8; ++c)
      if (mask & (1 << c)) functor->Visit(node2->children + c, node1);
    return;
  }
  for (int c = 0; c < 8; ++c) {
    if (!(mask & (1 << c))) continue;
    OctNode* child = node2->children + c;
    if (child->children)
      descendAdjacentNodesAtDepth(xs[c & 1], ys[(c >> 1) & 1], zs[(c >> 2) & 1], node1, radius1,
                                  child, radius, cWidth, depth, functor);
  }
}

// Point walk: every node whose box strictly contains the grid point.

template <class NodeData, class Real>
template <class F>
void OctNode<NodeData, Real>::visitPointAdjacentNodes(const int& maxDepth, const int point[3],
                                                      OctNode* node, const int& width, F* functor,
                                                      const int& processCurrent) {
  const int g = maxDepth + 1;
  int c[3];
  node->gridCenter(g, c);
  const int w2 = node->gridWidth(g);
  const int nodeRadius = (width * w2) >> 1;
  visitPointAdjacentNodes(point[0] - c[0], point[1] - c[1], point[2] - c[2], node, nodeRadius, w2,
                          functor, processCurrent);
}

template <class NodeData, class Real>
template <class F>
void OctNode<NodeData, Real>::visitPointAdjacentNodes(const int& dx, const int& dy, const int& dz,
                                                      OctNode* node, const int& nodeRadius,
                                                      const int& w2, F* functor,
                                                      const int& processCurrent) {
  if (!boxesOverlap(dx, dy, dz, nodeRadius)) return;
  if (processCurrent) functor->Visit(node);
  if (!node->children) return;
  descendPointAdjacentNodes(-dx, -dy, -dz, node, nodeRadius, w2 >> 1, functor);
}

template <class NodeData, class Real>
template <class F>
void OctNode<NodeData, Real>::descendPointAdjacentNodes(const int& dx, const int& dy, const int& dz,
                                                        OctNode* node, const int& nodeRadius,
                                                        const int& childWidth, F* functor) {
  const int cWidth = childWidth >> 1;
  const int radius = nodeRadius >> 1;
  const int mask = overlappingChildMask(dx, dy, dz, radius, cWidth);
  if (!mask) return;
  const int xs[2] = {dx - cWidth, dx + cWidth};
  const int ys[2] = {dy - cWidth, dy + cWidth};
  const int zs[2] = {dz - cWidth, dz + cWidth};
  for (int c = 0; c < 8; ++c) {
    if (!(mask & (1 << c))) continue;
    OctNode* child = node->children + c;
    functor->Visit(child);
    if (child->children)
      descendPointAdjacentNodes(xs[c & 1], ys[(c >> 1) & 1], zs[(c >> 2) & 1], child, radius,
                                cWidth, functor);
  }
}

// All descendants, without box tests: all children of a node before any
// grandchild.

template <class NodeData, class Real>
template <class F>
void OctNode<NodeData, Real>::visitAllDescendants(OctNode* other, F* functor,
                                                  const int& processCurrent) {
  if (processCurrent) functor->Visit(this, other);
  if (children) descendAllChildren(other, functor);
}

template <class NodeData, class Real>
template <class F>
void OctNode<NodeData, Real>::descendAllChildren(OctNode* other, F* functor) {
  for (int c = 0; c < 8; ++c) functor->Visit(children + c, other);
  for (int c = 0; c < 8; ++c)
    if (children[c].children) children[c].descendAllChildren(other, functor);
}

// Descendants that touch one face of this node; the children on a face
// have the same corner numbers on every level.

template <class NodeData, class Real>
template <class F>
void OctNode<NodeData, Real>::visitFaceChildren(OctNode* other, F* functor, const int& face,
                                                const int& processCurrent) {
  if (processCurrent) functor->Visit(this, other);
  if (!children) return;
  int c1, c2, c3, c4;
  CubeTopology::faceCornerSet(face, c1, c2, c3, c4);
  descendFaceChildren(other, functor, c1, c2, c3, c4);
}

template <class NodeData, class Real>
template <class F>
void OctNode<NodeData, Real>::descendFaceChildren(OctNode* other, F* functor, const int& c1,
                                                  const int& c2, const int& c3, const int& c4) {
  const int corners[4] = {c1, c2, c3, c4};
  for (int c : corners) functor->Visit(children + c, other);
  for (int c : corners)
    if (children[c].children) children[c].descendFaceChildren(other, functor, c1, c2, c3, c4);
}

// Scaled box test between a cell of depth1 and a cell of depth2, each grown
// to the given radius in its own edge lengths. With s = depth2 - depth1,
// positions are counted in cells of depth2; the depth1 cell's centre lies
// 2^(s-1) - 0.5 above offset1 << s. Depths in the other order are swapped.
template <class NodeData, class Real>
int OctNode<NodeData, Real>::overlapsScaled(const int& depth1, const int offset1[3],
                                            const Real& radius1, const int& depth2,
                                            const int offset2[3], const Real& radius2) {
  if (depth2 < depth1) return overlapsScaled(depth2, offset2, radius2, depth1, offset1, radius1);
  const int s = depth2 - depth1;
  const Real r = radius2 + radius1 * static_cast<Real>(1 << s);
  const Real h = static_cast<Real>(std::ldexp(1.0, s - 1) - 0.5);
  for (int a = 0; a < 3; ++a) {
    const Real v = static_cast<Real>(offset2[a] - (offset1[a] << s)) - h;
    if (std::fabs(v) >= r) return 0;
  }
  return 1;
}
