// The reconstructor's node type, compiled once.
#include "OctNode.h"

template class OctNode<TreeNodeData, float>;
