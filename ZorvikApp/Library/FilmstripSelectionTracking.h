#pragma once

#include "ZorvikCore/ProjectModel/BrowserFilmstripViewport.h"
#include "ZorvikCore/ProjectModel/GridAnchor.h"
#include "ZorvikCore/ProjectModel/StableID.h"

#include <optional>

namespace zorvik::app {

// Where the filmstrip belongs when it places itself: centred on the selected
// group while it follows the selection, or back where the user scrolled to
// while the user browses. One per filmstrip, created and dropped with it;
// the strip writes the fields directly on clicks, wheel scrolling and drags.
//
// Main thread only; no locks.
class FilmstripSelectionTracking {
public:
    // The selected group as the tracking last saw it.
    std::optional<GroupID> selection;
    // True: stay centred on `selection`; false: the user browses.
    bool followsSelection = true;
    // Where the wheel last took the strip; wins over the tab's recorded anchor.
    std::optional<GridAnchor> browsingAnchor;

    // The offset the strip should stand at. A selection other than the one
    // last seen returns to following first, whatever the user scrolled.
    // Browsing restores the own wheel anchor, else `anchor` (the tab's
    // recorded one), else 0.
    double target(const std::optional<GroupID>& selected, const BrowserFilmstripViewport& viewport,
                  const std::optional<GridAnchor>& anchor);
};

} // namespace zorvik::app
