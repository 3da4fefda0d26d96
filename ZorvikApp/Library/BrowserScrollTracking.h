#pragma once

#include <optional>

namespace zorvik::app {

// How a scrolling view tells its own programmatic scrolls from the user's.
// `restoring`: a programmatic scroll is on its way (or the view has not yet
// placed itself), so no position is recorded; `restoreTarget`: the offset it
// heads for; `measuredOffset`: the view's own idea of its offset. Views
// create it restoring and change the fields themselves.
struct BrowserScrollTracking {
    bool restoring = true;
    std::optional<double> restoreTarget;
    double measuredOffset = 0;
};

} // namespace zorvik::app
