/*
 * Sets indexMode to 1, so new node payloads start with slotIndex -1.
 */
#include "TreeNodeData.h"

int TreeNodeData::indexMode = 1;
