#pragma once

#include "ZorvikCore/ProjectModel/BrowserGridLayout.h"
#include "ZorvikCore/ProjectModel/StableID.h"

#include <optional>

namespace zorvik::app {

// Where the grid's Up and Down keys move the selection: to the photo row
// above or below the selected photo's, in the same column, or to the last
// tile of a shorter row. Rows of collapsed sections are passed over; a photo
// of a collapsed section steps from its header as if from the first column.
// Pure; found through the layout's band() (a few binary searches), never by
// walking every row.
namespace GridRowStep {

// The group a row below `group` (above when `down` is false); absent for a
// group the layout does not hold and when no row lies that way.
std::optional<GroupID> next(const BrowserGridLayout& layout, const GroupID& group, bool down);

} // namespace GridRowStep

} // namespace zorvik::app
