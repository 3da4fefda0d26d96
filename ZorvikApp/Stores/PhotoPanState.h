#pragma once

#include "ZorvikApp/Engine/CGSize.h"

#include "ZorvikCore/Runtime/Published.h"

namespace zorvik::app {

// The live detail pan of one tab, in points (offset of the image centre from
// the viewport centre). The tab owns one for its whole life and refreshes it
// from its snapshot; the detail views, the hold preview and the overlays
// observe it, and some publish into it while dragging.
//
// Main thread only, like every store.
class PhotoPanState {
public:
    explicit PhotoPanState(CGSize initial) : value(initial, &willChange) {}
    PhotoPanState(const PhotoPanState&) = delete;
    PhotoPanState& operator=(const PhotoPanState&) = delete;

    // Fires before `value` changes.
    ChangeSignal willChange;
    Published<CGSize> value;

    // Publishes `next` only when it differs from the current value, so
    // observers redraw only for a real move.
    void update(CGSize next) {
        if (!(next == value.value())) {
            value = next;
        }
    }
};

} // namespace zorvik::app
