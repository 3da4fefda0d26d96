#include "native/core/io/optical_native/photo_frame.h"

#include <algorithm>

namespace zorvik::optical {

PhotoFrame::PhotoFrame(const JpegTimings& decode, std::uint32_t width, std::uint32_t height) {
    const std::uint32_t eighths = decode.decodeEighths;
    if (eighths == 0 || eighths >= 8 || decode.photoWidth == 0 || decode.photoHeight == 0) {
        return;
    }
    // The upright x axis runs against the stored frame's for orientations
    // 2, 3 (mirrored, turned half round), 6 and 7 (the stored y axis
    // reversed); the upright y axis for 3, 4, 7 and 8.
    const std::uint16_t o = decode.orientation;
    x_.beyondAtStart = o == 2 || o == 3 || o == 6 || o == 7;
    y_.beyondAtStart = o == 3 || o == 4 || o == 7 || o == 8;
    x_.extent = 8.0 * width / (static_cast<double>(eighths) * decode.photoWidth);
    y_.extent = 8.0 * height / (static_cast<double>(eighths) * decode.photoHeight);
}

double PhotoFrame::Axis::toPhoto(double position) const {
    const double photo = beyondAtStart ? 1.0 - (1.0 - position) * extent : position * extent;
    return std::clamp(photo, 0.0, 1.0);
}

double PhotoFrame::Axis::toPicture(double position) const {
    return beyondAtStart ? 1.0 - (1.0 - position) / extent : position / extent;
}

} // namespace zorvik::optical
