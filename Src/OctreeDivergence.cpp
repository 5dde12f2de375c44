// The right-hand side of the Poisson systems: the divergence constraints
// that the splatted normals place on the basis functions.
#include "Octree.h"

template <int Degree>
void Octree<Degree>::ComputeDivergenceConstraints() {
  using Data = FunctionData<Degree, float>;
  // Builds the plain and mixed inner-product tables the accumulator reads. The mixed tables are
  // freed once every normal has been splatted, so they live only for the first loop.
  basisData.buildInnerProductTables(Data::InnerProductsFlag | Data::MixedInnerProductsFlag);
  DivergenceAccumulator<Degree> accumulator;
  accumulator.tree = this;
  for (TreeOctNode* node = rootNode.nextNodePreorder(static_cast<TreeOctNode*>(nullptr)); node;
       node = rootNode.nextNodePreorder(node)) {
    // Only nodes that hold a splatted normal add to the constraints.
    if (!HasNormal(node)) continue;
    accumulator.normal = (*sampleNormals)[node->data.slotIndex];
    for (int a = 0; a < 3; ++a) accumulator.offset[a] = node->dyadicIndex[a];
    // Passes the accumulator, holding this node's normal and dyadic offset, to the adjacent-node
    // visit from rootNode, with kernelWidth as both widths.
    TreeOctNode::visitAdjacentNodes(basisData.depth, node, kernelWidth, &rootNode, kernelWidth,
                                    &accumulator, 1);
  }
  basisData.freeInnerProductTables(Data::MixedInnerProductsFlag);
  // Sets each node's sampleWeight to the length of its normal, or 0 when slotIndex is negative.
  // ComputeIsoValue later weights by this value.
  for (TreeOctNode* node = rootNode.nextNodePreorder(static_cast<TreeOctNode*>(nullptr)); node;
       node = rootNode.nextNodePreorder(node))
    node->data.sampleWeight =
        node->data.slotIndex < 0 ? 0 : static_cast<float>(length((*sampleNormals)[node->data.slotIndex]));
  TrackMemoryUsage();
  // The normals are released here, so nothing after this call may read sampleNormals.
  delete sampleNormals;
  sampleNormals = nullptr;
}

template void Octree<1>::ComputeDivergenceConstraints();
template void Octree<2>::ComputeDivergenceConstraints();
template void Octree<3>::ComputeDivergenceConstraints();
template void Octree<4>::ComputeDivergenceConstraints();
template void Octree<5>::ComputeDivergenceConstraints();
