#pragma once

#include "ZorvikApp/Engine/CGSize.h"
#include "ZorvikApp/Engine/FaceAnalysisRegion.h"
#include "ZorvikApp/Engine/FocusAnalysis.h"

#include "ZorvikCore/Foundation/JsonFwd.h"
#include "ZorvikCore/ProjectModel/WindowSessionSnapshot.h"

#include <memory>
#include <optional>
#include <string>

namespace zorvik::app {

class PhotoAnalysisState;
class TabStore;

// What the detail screen does with what its viewport reports (size, wheel
// steps, pinches, double clicks, face clicks, pans) and what it hands back
// (the current analysis, whether it loads, whether it failed). Every change
// goes through the tab store; nothing here keeps zoom or pan of its own.
// Main thread only, like the stores.
namespace PhotoDetailInteractions {

// Reports the viewport's size in points and the display scale; the tab
// ignores a report that changes neither.
void reportViewport(TabStore& tab, CGSize size, double displayScale);

// `steps` wheel steps: the pixel scale × 1.2^steps, about the centre.
void wheelZoom(TabStore& tab, double steps);

// A pinch by `factor`: the scale of zoom × factor over fit.
void pinch(TabStore& tab, double factor);

// A double click at (x, y) in viewport points (origin top-left, y down) of a
// viewport `viewport` large: from fit to 100 % keeping the clicked photo
// point under the pointer; from anything else (or at fit when 100 % is fit)
// back to fit with no pan.
void doubleClick(TabStore& tab, double x, double y, CGSize viewport);

// A click on a face of the analysis shown (`shown`, absent: nothing): zooms
// onto it when the analysis is the current photo's.
void faceClick(TabStore& tab, const FaceAnalysisRegion& region,
               const std::shared_ptr<const FocusAnalysis>& shown);

// Whether anything on the detail screen uses the current analysis: the
// information card, the clarity overlay, the face boxes or the focus point.
bool analysisConsumed(const TabStore& tab, const WindowSessionSnapshot& session);

// The analysis of the current photo held by `analysis`: none without a
// readable current photo or while the state holds another photo's.
std::shared_ptr<const FocusAnalysis> currentAnalysis(const TabStore& tab,
                                                     const PhotoAnalysisState& analysis);
// Loading: only with a consumer on; while the state describes another photo
// (or none yet), else its loading flag.
bool analysisLoading(const TabStore& tab, const WindowSessionSnapshot& session,
                     const PhotoAnalysisState& analysis);
// The failure of the current photo's analysis.
std::optional<std::string> analysisError(const TabStore& tab, const PhotoAnalysisState& analysis);

// The filmstrip size in device pixels as the resize handle shows it: the
// stored preference exactly as stored, else the automatic size of a screen
// `outerWidth` points wide, (width / 10 − 8) × displayScale within 128 ... 512.
double filmstripPixels(std::optional<double> stored, double outerWidth, double displayScale);
// The stored "filmstripThumbnailPixels" when it is a number.
std::optional<double> storedFilmstripPixels(const std::optional<Json>& value);

} // namespace PhotoDetailInteractions

} // namespace zorvik::app
