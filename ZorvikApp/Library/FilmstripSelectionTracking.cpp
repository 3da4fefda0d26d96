/*
 * Picks the strip's offset from a fixed order of sources and, when the selection has changed,
 * first resets the follow-or-browse state that later calls read.
 */
#include "ZorvikApp/Library/FilmstripSelectionTracking.h"

namespace zorvik::app {

double FilmstripSelectionTracking::target(const std::optional<GroupID>& selected,
                                          const BrowserFilmstripViewport& viewport,
                                          const std::optional<GridAnchor>& anchor) {
    // A selection cleared to absent counts as a change too.
    if (selected != selection) {
        selection = selected;
        followsSelection = true;
        browsingAnchor.reset();
    }
    if (followsSelection) {
        return viewport.centeredOffset(selection);
    }
    if (browsingAnchor) {
        return viewport.restoredOffset(*browsingAnchor);
    }
    if (anchor) {
        return viewport.restoredOffset(*anchor);
    }
    return 0;
}

} // namespace zorvik::app
