/*
 * Describes displayed pictures to the display resource ledger by pixel buffer address, so that
 * copies sharing one buffer are counted as one object.
 */
#include "ZorvikApp/Images/DisplayResourceDescriptors.h"

#include <limits>

namespace zorvik::app::displayResources {

DisplayResourceDescriptor raster(const QImage& image) {
    const std::int64_t row = image.bytesPerLine();
    const std::int64_t height = image.height();
    std::int64_t bytes = 0;
    // A null image has no rows and stays at 0 bytes. The test also keeps height from being a zero
    // divisor in the overflow check.
    if (row > 0 && height > 0) {
        bytes = row > std::numeric_limits<std::int64_t>::max() / height
                    ? std::numeric_limits<std::int64_t>::max()
                    : row * height;
    }
    return DisplayResourceDescriptor{static_cast<const void*>(image.constBits()), "raster", bytes};
}

std::vector<DisplayResourceDescriptor> of(const ThumbnailBitmap& bitmap) {
    return {raster(bitmap.image())};
}

std::vector<DisplayResourceDescriptor> of(const FocusAnalysis& analysis) {
    std::vector<DisplayResourceDescriptor> descriptors;
    // A missing picture is skipped, so the result holds between zero and two entries, overlay
    // first.
    if (analysis.bitmap) {
        descriptors.push_back(raster(analysis.bitmap->image()));
    }
    if (analysis.faceBitmap) {
        descriptors.push_back(raster(analysis.faceBitmap->image()));
    }
    return descriptors;
}

} // namespace zorvik::app::displayResources
