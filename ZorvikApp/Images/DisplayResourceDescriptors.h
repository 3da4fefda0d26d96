#pragma once

#include "ZorvikApp/Engine/FocusAnalysis.h"
#include "ZorvikApp/Engine/ThumbnailBitmap.h"
#include "ZorvikApp/Images/DisplayResourceLedger.h"

#include <QImage>

#include <vector>

// The descriptors under which displayed payloads are accounted. A raster is
// identified by its shared pixel buffer (constBits() of a const image: equal
// for every copy that shares it), sized bytes per row x height (the largest
// int64 when that overflows), kind "raster".
namespace zorvik::app::displayResources {

DisplayResourceDescriptor raster(const QImage& image);
// One descriptor: the bitmap's image.
std::vector<DisplayResourceDescriptor> of(const ThumbnailBitmap& bitmap);
// Two descriptors: the overlay and the face mask.
std::vector<DisplayResourceDescriptor> of(const FocusAnalysis& analysis);

} // namespace zorvik::app::displayResources
