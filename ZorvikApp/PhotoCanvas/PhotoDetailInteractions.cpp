/*
 * Turns gestures on the detail view into changes of the tab's scale and pan, and works out which
 * analysis state belongs to the photo on show. The functions keep no state: each reads the tab,
 * and where needed the analysis state, afresh. Analysis results and errors are handed out only
 * while the analysis state's request equals the current photo's, so those of the previous photo do
 * not appear over the next.
 */
#include "ZorvikApp/PhotoCanvas/PhotoDetailInteractions.h"

#include "ZorvikApp/Analysis/PhotoAnalysisState.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/ProjectModel/FilmstripThumbnailSize.h"

#include <algorithm>
#include <cmath>

namespace zorvik::app::PhotoDetailInteractions {

namespace {

// Two absent requests count as equal; an absent one never equals a present one.
bool sameRequest(const std::optional<AssetReadRequest>& a,
                 const std::optional<AssetReadRequest>& b) {
    return a == b;
}

std::optional<AssetReadRequest> currentRequest(const TabStore& tab) {
    const std::optional<Photo> photo = tab.current();
    return photo ? photo->readRequest : std::nullopt;
}

} // namespace

void reportViewport(TabStore& tab, CGSize size, double displayScale) {
    tab.updateViewport(size, displayScale);
}

void wheelZoom(TabStore& tab, double steps) {
    // Exponential, so equal turns feel equal at every scale and opposite turns multiply to 1.
    // Three steps give a factor of 1.728.
    tab.setPixelScale(tab.pixelScale() * std::pow(1.2, steps));
}

void pinch(TabStore& tab, double factor) {
    const double zoom = tab.zoom();
    const double fit = tab.fitPixelScale();
    // The zoom is relative to fit, so zoom times fit is the present pixel scale. A pinch of 1.5 at
    // zoom 2 and fit 0.25 asks for 0.75.
    tab.setPixelScale(factor * zoom * fit);
}

void doubleClick(TabStore& tab, double x, double y, CGSize viewport) {
    const TabSnapshot snapshot = tab.snapshot();
    // A tab with no pixel scale of its own counts as fitted.
    const bool atFit = snapshot.fitsDetail() || !snapshot.detailPixelScale;
    const double fit = tab.fitPixelScale();
    const double target = atFit ? 1.0 : fit;
    // Reached when zoomed, and also at fit when fit itself is 1, where there is no other scale to
    // toggle to. Fill mode and pan are cleared along with the scale.
    if (target == fit) {
        TabSnapshot reset = snapshot;
        reset.detailFill = false;
        reset.detailFit = true;
        reset.detailPixelScale.reset();
        reset.detailZoom = 1;
        reset.panXPoints = 0;
        reset.panYPoints = 0;
        tab.setSnapshot(std::move(reset));
        return;
    }
    // Has to be read before setPixelScale changes it.
    const double before = tab.zoom();
    // setPixelScale scales the pan by the ratio of the scales; moving it by
    // (1 − ratio) of the pointer's distance from the centre then keeps the
    // photo point under the pointer where it was.
    tab.setPixelScale(target);
    const double after = tab.zoom();
    // From zoom 1 to 4, k is -3. A point 100 right of the centre would land at 400, and the pan of
    // -300 brings it back to 100. The lower bound avoids dividing by zero.
    const double k = 1 - after / std::max(before, 0.001);
    const CGSize pan = tab.pan();
    tab.setPan(
        {pan.width + k * (x - viewport.width * 0.5), pan.height + k * (y - viewport.height * 0.5)});
}

void faceClick(TabStore& tab, const FaceAnalysisRegion& region,
               const std::shared_ptr<const FocusAnalysis>& shown) {
    // The image size passed on comes from the analysis on show, so without one there is nothing to
    // measure the region against.
    if (!shown) {
        return;
    }
    const std::optional<Photo> photo = tab.current();
    tab.focusFace(region,
                  {static_cast<double>(shown->metadata.imageWidth),
                   static_cast<double>(shown->metadata.imageHeight)},
                  photo ? photo->readRequest : std::nullopt);
}

bool analysisConsumed(const TabStore& tab, const WindowSessionSnapshot& session) {
    return session.rightSidebar.visible || tab.analysisOverlay() || tab.faceOverlay() ||
           tab.focusOverlay();
}

std::shared_ptr<const FocusAnalysis> currentAnalysis(const TabStore& tab,
                                                     const PhotoAnalysisState& analysis) {
    const std::optional<Photo> photo = tab.current();
    if (!photo || !tab.project().canRead(*photo)) {
        return nullptr;
    }
    // While the state still names another photo, its held analysis must not be drawn on this one.
    if (!sameRequest(analysis.request.value(), photo->readRequest)) {
        return nullptr;
    }
    const auto& held = analysis.heldAnalysis.value();
    return held ? held->value() : nullptr;
}

bool analysisLoading(const TabStore& tab, const WindowSessionSnapshot& session,
                     const PhotoAnalysisState& analysis) {
    if (!analysisConsumed(tab, session)) {
        return false;
    }
    // A photo that cannot be read is never analysed (its key stays absent):
    // it shows as unavailable, not as loading for ever.
    const std::optional<Photo> photo = tab.current();
    if (!photo || !tab.project().canRead(*photo)) {
        return false;
    }
    if (!sameRequest(analysis.request.value(), currentRequest(tab))) {
        // The analysis state has not reached this photo yet, so its own loading flag still speaks
        // of another request.
        return true;
    }
    return analysis.loading.value();
}

std::optional<std::string> analysisError(const TabStore& tab, const PhotoAnalysisState& analysis) {
    if (!sameRequest(analysis.request.value(), currentRequest(tab))) {
        return std::nullopt;
    }
    return analysis.error.value();
}

double filmstripPixels(std::optional<double> stored, double outerWidth, double displayScale) {
    if (stored) {
        return *stored;
    }
    // With nothing stored, the size follows the window: a width of 1200 at display scale 2 passes
    // (120 - 8) * 2 = 224. A stored size skips this step and is returned as it is.
    return FilmstripThumbnailSize::pixels((outerWidth / 10 - 8) * displayScale);
}

std::optional<double> storedFilmstripPixels(const std::optional<Json>& value) {
    // An absent or non-numeric preference reads as nothing stored, which lets filmstripPixels
    // derive the size.
    if (!value || !value->is_number()) {
        return std::nullopt;
    }
    return value->get<double>();
}

} // namespace zorvik::app::PhotoDetailInteractions
