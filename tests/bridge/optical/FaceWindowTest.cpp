#include "native/optical/face_clarity.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace zorvik;
using zorvik::face::m4::Detection;

// Pixel (x, y) holds (x mod 251, y mod 241, (x + 2y) mod 239): every window
// pixel says which photo pixels it came from.
OwnedImage coordinates(int width, int height) {
    OwnedImage image = OwnedImage::packed(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p =
                image.pixels.data() + static_cast<std::size_t>(y) * image.stride + 3 * x;
            p[0] = static_cast<std::uint8_t>(x % 251);
            p[1] = static_cast<std::uint8_t>(y % 241);
            p[2] = static_cast<std::uint8_t>((x + 2 * y) % 239);
        }
    }
    return image;
}

Detection box(double left, double top, double right, double bottom, int width, int height) {
    return Detection{static_cast<float>(left / width),
                     static_cast<float>(top / height),
                     static_cast<float>(right / width),
                     static_cast<float>(bottom / height),
                     0.9f,
                     0,
                     1};
}

// How far each face is reduced (its side over 256, at least 1: a face of
// 258 is measured at full resolution and, a little, at half), and where its
// window at a whole factor lies: centred on the face, kept inside the photo,
// and centred on a photo smaller than the window's span.
TEST(FaceWindow, PlacementAndScale) {
    const struct {
        const char* name;
        int width, height;
        double left, top, right, bottom; // face box in photo pixels
        double reduction;
        int factor; // of the window below
        double windowLeft, windowTop, scale;
    } cases[] = {
        {"small face mid-photo", 6000, 4000, 2900, 1900, 3080, 2100, 1, 1, 2734, 1744, 1.0},
        {"face of 254", 6000, 4000, 1000, 1000, 1254, 1254, 1, 1, 871, 871, 1.0},
        {"face of 258: full", 6000, 4000, 1000, 1000, 1258, 1258, 258 / 256.0, 1, 873, 873, 1.0},
        {"face of 258: half", 6000, 4000, 1000, 1000, 1258, 1258, 258 / 256.0, 2, 617, 617, 0.5},
        {"face of 600: a third", 6000, 4000, 2000, 1500, 2600, 2100, 600 / 256.0, 3, 1532, 1032,
         1.0 / 3},
        {"at the right and bottom edges", 6000, 4000, 5900, 3900, 6000, 4000, 1, 1, 5488, 3488,
         1.0},
        {"at the left and top edges", 6000, 4000, 0, 0, 100, 100, 1, 1, 0, 0, 1.0},
        {"photo narrower than the span", 600, 512, 50, 0, 550, 500, 500 / 256.0, 2, -212, -256,
         0.5},
    };
    for (const auto& c : cases) {
        const OwnedImage photo = OwnedImage::packed(c.width, c.height);
        const Detection face = box(c.left, c.top, c.right, c.bottom, c.width, c.height);
        EXPECT_NEAR(optical::faceReduction(photo, face), c.reduction, 1e-3) << c.name;
        const auto window = optical::faceWindow(photo, face, c.factor);
        EXPECT_EQ(window.pixels.width, 512u) << c.name;
        EXPECT_EQ(window.pixels.height, 512u) << c.name;
        EXPECT_EQ(window.left, c.windowLeft) << c.name;
        EXPECT_EQ(window.top, c.windowTop) << c.name;
        EXPECT_DOUBLE_EQ(window.scale, c.scale) << c.name;
    }
}

// Window pixels are the photo's pixels at full resolution, k x k averages
// (rounded) when reduced, and the photo's edge pixels outside it.
TEST(FaceWindow, PixelsComeFromThePhoto) {
    const OwnedImage photo = coordinates(1500, 1100);
    auto pixel = [](const OwnedImage& image, int x, int y) {
        return image.pixels.data() + static_cast<std::size_t>(y) * image.stride + 3 * x;
    };
    const auto full = optical::faceWindow(photo, box(700, 500, 800, 600, 1500, 1100), 1);
    ASSERT_EQ(full.scale, 1.0);
    for (int y : {0, 1, 255, 511}) {
        for (int x : {0, 7, 300, 511}) {
            const auto* w = pixel(full.pixels, x, y);
            const auto* p =
                pixel(photo, static_cast<int>(full.left) + x, static_cast<int>(full.top) + y);
            EXPECT_TRUE(std::equal(w, w + 3, p)) << x << "," << y;
        }
    }

    // A face of 500 pixels on a photo 1,100 high: half resolution over 1,024
    // pixels, above and below the photo on no side (1,100 >= 1,024), but the
    // width 1,500 leaves room too.
    const auto half = optical::faceWindow(photo, box(500, 300, 1000, 800, 1500, 1100), 2);
    ASSERT_EQ(half.scale, 0.5);
    for (int y : {0, 100, 511}) {
        for (int x : {0, 33, 511}) {
            const int px = static_cast<int>(half.left) + 2 * x;
            const int py = static_cast<int>(half.top) + 2 * y;
            for (int c = 0; c < 3; ++c) {
                const unsigned sum = pixel(photo, px, py)[c] + pixel(photo, px + 1, py)[c] +
                                     pixel(photo, px, py + 1)[c] + pixel(photo, px + 1, py + 1)[c];
                EXPECT_EQ(pixel(half.pixels, x, y)[c], (sum + 2) / 4) << x << "," << y;
            }
        }
    }

    // A 520 x 520 photo with a face of 400: the span of 1,024 is larger than
    // the photo, which lies centred in it with its edges repeated.
    const OwnedImage small = coordinates(520, 520);
    const auto padded = optical::faceWindow(small, box(60, 60, 460, 460, 520, 520), 2);
    ASSERT_EQ(padded.left, -252);
    // Window column 0 averages photo columns -252 and -251: both column 0.
    EXPECT_EQ(pixel(padded.pixels, 0, 200)[0], 0);
    // Column 511 averages photo columns 770 and 771: both column 519.
    EXPECT_EQ(pixel(padded.pixels, 511, 200)[0], 519 % 251);
}

} // namespace
