#pragma once

#include "ZorvikCore/ProjectModel/StableID.h"

#include <cstddef>
#include <vector>

namespace zorvik {

// The neighbours a scroll anchor records around the item at `position` of
// `ordered`: up to four items after it, nearest first, then up to four before
// it, nearest first. Restoring layouts try them in this order when the anchor
// group itself is gone. REQUIRES: position < ordered.size().
std::vector<GroupID> anchorNeighbors(const std::vector<GroupID>& ordered, std::size_t position);

} // namespace zorvik
