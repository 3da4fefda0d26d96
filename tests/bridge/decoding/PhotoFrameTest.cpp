// Positions found on a picture decoded at a reduced scale, said in the
// photo's own frame: the decoded picture reaches past the photo's stored far
// edges by less than one of its pixels, on the side the orientation turns
// them to.
#include "native/core/io/optical_native/photo_frame.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace zorvik::optical {
namespace {

JpegTimings decodeOf(std::uint32_t photoWidth, std::uint32_t photoHeight, std::uint32_t eighths,
                     std::uint16_t orientation) {
    JpegTimings decode;
    decode.photoWidth = photoWidth;
    decode.photoHeight = photoHeight;
    decode.decodeEighths = eighths;
    decode.orientation = orientation;
    return decode;
}

TEST(PhotoFrame, PositionsOnTheDecodedPictureInThePhotosFrame) {
    struct Case {
        const char* name;
        JpegTimings decode;  // photo size upright, scale, orientation
        std::uint32_t width; // the decoded picture, upright
        std::uint32_t height;
        double pictureX; // a position on the decoded picture
        double pictureY;
        double photoX; // the same in the photo
        double photoY;
        // The photo's position maps back to the picture's (not for a
        // position in the part beyond the photo).
        bool back = true;
    };
    // 1001 pixels at 1/8 decode to 126, which cover 1008 of the photo's: the
    // decoded picture's middle (63 of its pixels) is the photo's pixel 504
    // from the stored frame's start, 497 from its far edge.
    const double start = 504.0 / 1001;
    const double end = 497.0 / 1001;
    const Case cases[] = {
        {"full size", decodeOf(1001, 600, 8, 1), 1001, 600, 0.3, 0.7, 0.3, 0.7},
        {"full size, turned", decodeOf(600, 1001, 8, 6), 600, 1001, 0.3, 0.7, 0.3, 0.7},
        {"a scale that divides the sides", decodeOf(10000, 9990, 4, 1), 5000, 4995, 0.3, 0.7, 0.3,
         0.7},
        {"stored as shown", decodeOf(1001, 600, 1, 1), 126, 75, 0.5, 0.5, start, 0.5},
        {"mirrored", decodeOf(1001, 600, 1, 2), 126, 75, 0.5, 0.5, end, 0.5},
        {"turned half round", decodeOf(1001, 600, 1, 3), 126, 75, 0.5, 0.5, end, 0.5},
        {"flipped", decodeOf(600, 1001, 1, 4), 75, 126, 0.5, 0.5, 0.5, end},
        {"transposed", decodeOf(600, 1001, 1, 5), 75, 126, 0.5, 0.5, 0.5, start},
        {"turned a quarter clockwise", decodeOf(600, 1001, 1, 6), 75, 126, 0.5, 0.5, 0.5, start},
        {"transversed", decodeOf(1001, 600, 1, 7), 126, 75, 0.5, 0.5, end, 0.5},
        {"turned a quarter anticlockwise", decodeOf(600, 1001, 1, 8), 75, 126, 0.5, 0.5, 0.5, end},
        {"both sides reach past, turned half round", decodeOf(1001, 1001, 1, 3), 126, 126, 0.5, 0.5,
         end, end},
        // The decoded picture's last pixel reaches past the photo's edge.
        {"the far edge", decodeOf(1001, 600, 1, 1), 126, 75, 1.0, 1.0, 1.0, 1.0, false},
        {"the far edge, mirrored", decodeOf(1001, 600, 1, 2), 126, 75, 0.0, 0.0, 0.0, 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PhotoFrame frame(c.decode, c.width, c.height);
        EXPECT_DOUBLE_EQ(frame.photoX(c.pictureX), c.photoX);
        EXPECT_DOUBLE_EQ(frame.photoY(c.pictureY), c.photoY);
        if (!c.back) {
            continue;
        }
        // And back, for a position the photo gives (the camera's focus
        // point).
        EXPECT_DOUBLE_EQ(frame.pictureX(c.photoX), c.pictureX);
        EXPECT_DOUBLE_EQ(frame.pictureY(c.photoY), c.pictureY);
    }
}

TEST(PhotoFrame, ADecodeWithoutAPhotoSizeKeepsEveryPosition) {
    const PhotoFrame frame(decodeOf(0, 0, 1, 3), 126, 75);
    EXPECT_DOUBLE_EQ(frame.photoX(0.25), 0.25);
    EXPECT_DOUBLE_EQ(frame.pictureY(0.75), 0.75);
}

} // namespace
} // namespace zorvik::optical
