#pragma once

#include "native/core/io/optical_native/jpeg_adapter.h"

#include <cstdint>

namespace zorvik::optical {

// Where a picture decoded for the analyses lies in the photo, so that what
// they find is said in the photo's own frame whatever scale they ran at.
//
// A picture decoded at s/8 of its size (JpegTimings::decodeEighths) has
// ceil(side * s / 8) pixels a side, each covering 8/s of the photo's pixels
// (an 8 x 8 block becomes s x s): it reaches past the photo's far edges (the
// stored frame's right and bottom) by less than one of its pixels. Positions
// normalised to the decoded upright picture (0..1 of its width and height)
// are mapped to positions normalised to the upright photo and back; the
// orientation decides on which side of each upright axis the stored far
// edge lies. At full size both maps keep every position.
class PhotoFrame {
public:
    // Full size: every position as it is.
    PhotoFrame() = default;

    // The frame of a picture decoded to `width` x `height` (upright) by the
    // decode `decode` reports. A report without a photo size (none was
    // decoded) or at full size gives the full-size frame.
    PhotoFrame(const JpegTimings& decode, std::uint32_t width, std::uint32_t height);

    // Decoded picture to photo, limited to 0..1.
    double photoX(double x) const { return x_.toPhoto(x); }
    double photoY(double y) const { return y_.toPhoto(y); }
    // Photo to decoded picture (the inverse, for positions in the photo).
    double pictureX(double x) const { return x_.toPicture(x); }
    double pictureY(double y) const { return y_.toPicture(y); }

private:
    struct Axis {
        // The decoded picture's length over the photo's along the axis (at
        // least 1).
        double extent = 1;
        // The part beyond the photo lies at the axis' start (position 0).
        bool beyondAtStart = false;

        double toPhoto(double position) const;
        double toPicture(double position) const;
    };

    Axis x_;
    Axis y_;
};

} // namespace zorvik::optical
