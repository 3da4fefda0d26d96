/*
 * Checks the JPEG decoders on pictures whose correct result is known beforehand. For orientation,
 * an upright picture is turned the opposite way, stored with the matching EXIF value and must come
 * back upright from every decoder setting tried and from the reduced preview. For colour, a
 * picture with a wide-gamut profile is compared with what the command line tools jpgicc and djpeg
 * make of it, and the cached decoder with the baseline one. The recorded stage durations serve as
 * evidence of which steps ran.
 */
#include "native/core/image/orient_rgb.h"
#include "native/core/io/optical_native/jpeg_adapter.h"
#include "native/core/jpeg/jpeg_decoder.h"
#include "native/core/jpeg/jpeg_metadata.h"
#include "tests/bridge/decoding/ToolRunner.h"
#include "tests/support/ExifBuilder.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/RawFixtures.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdlib>
#include <stdexcept>

namespace zorvik {
namespace {

using optical::JpegDecoder;
using optical::JpegOptimization;

// An upright picture with four flat quadrants of distinct colours.
constexpr std::uint8_t kQuadrants[4][3] = {
    {220, 30, 30}, {30, 200, 40}, {40, 40, 210}, {230, 230, 60}};

// Large flat areas survive JPEG compression nearly unchanged, and four different corners make
// every turn and mirroring distinguishable.
OwnedImage quadrantPicture(std::uint32_t width, std::uint32_t height) {
    OwnedImage image = OwnedImage::packed(width, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // The quadrant number is built from two choices: 2 for the lower half plus 1 for the
            // right half, so the lower right is 3.
            const int q = (y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0);
            std::copy(kQuadrants[q], kQuadrants[q] + 3, &image.pixels[(y * width + x) * 3]);
        }
    }
    return image;
}

// Looks only at the middle of each quadrant, away from the edges where compression mixes colours.
// In a 64 x 48 picture these are x 16 or 48 and y 12 or 36. The size is asserted first because the
// pixel index relies on it.
void expectUpright(const OwnedImage& image, std::uint32_t width, std::uint32_t height,
                   const std::string& what) {
    ASSERT_EQ(image.width, width) << what;
    ASSERT_EQ(image.height, height) << what;
    for (int q = 0; q < 4; ++q) {
        const std::uint32_t x = (q % 2 == 0 ? width / 4 : 3 * width / 4);
        const std::uint32_t y = (q / 2 == 0 ? height / 4 : 3 * height / 4);
        const std::uint8_t* p = &image.pixels[(y * width + x) * 3];
        for (int c = 0; c < 3; ++c) {
            // A tolerance of 12 absorbs the coding loss and is still far below the difference
            // between any two quadrant colours.
            EXPECT_NEAR(p[c], kQuadrants[q][c], 12) << what << " quadrant " << q;
        }
    }
}

// The stored pixels of a picture that orientation `o` turns upright: the
// inverse turn of the upright picture (6 and 8 undo each other, the others
// themselves).
std::vector<std::uint8_t> storedJpeg(const OwnedImage& upright, std::uint16_t o) {
    const std::uint16_t inverse = o == 6 ? 8 : (o == 8 ? 6 : o);
    const auto stored = orientRgb8(upright, inverse);
    // An ASSERT cannot be used here, as it returns without a value and this function has to return
    // one.
    EXPECT_TRUE(stored);
    test::ExifBuilder exif;
    exif.orientation(o);
    test::JpegOptions options;
    // Width and height come from the turned picture: orientations 5 to 8 swap them, so 64 x 48 is
    // stored as 48 x 64.
    options.width = static_cast<int>(stored->width);
    options.height = static_cast<int>(stored->height);
    options.quality = 95;
    options.exif = exif.app1Payload();
    return test::encodeJpeg(stored->pixels.data(), options);
}

TEST(SyntheticExifOrientation, EveryOrientationSamplesUpright) {
    const OwnedImage upright = quadrantPicture(64, 48);
    for (std::uint16_t o = 1; o <= 8; ++o) {
        const auto jpeg = storedJpeg(upright, o);
        const auto metadata = inspectJpegMetadata(jpeg);
        ASSERT_TRUE(metadata) << metadata.error();
        EXPECT_EQ(metadata->orientation, o);
        for (const auto optimization :
             {JpegOptimization::Baseline, JpegOptimization::VectorOrientation,
              JpegOptimization::CachedColorTable}) {
            JpegDecoder decoder(optimization);
            optical::JpegTimings timings;
            const OwnedImage image = decoder.loadBytes(jpeg, &timings, 0);
            expectUpright(image, 64, 48, "orientation " + std::to_string(o));
            // The timings report the orientation found in the file, although the returned pixels
            // are already upright.
            EXPECT_EQ(timings.orientation, o);
            EXPECT_TRUE(timings.durations.count("orientation"));
        }
        // The limit of 32 applies to the longer side, so 64 x 48 becomes 32 x 24 whichever way the
        // picture is stored.
        const auto preview = decodeJpeg(jpeg, 32);
        ASSERT_TRUE(preview) << preview.error();
        expectUpright(*preview, 32, 24, "preview, orientation " + std::to_string(o));
    }
}

TEST(SyntheticExifOrientation, ContainerOrientationOverridesTheJpeg) {
    const OwnedImage upright = quadrantPicture(64, 48);
    // Stored with orientation 1, so only the value passed to the decoder can cause the turn below.
    // The 0 used elsewhere leaves the choice to the JPEG's own EXIF.
    const auto jpeg = storedJpeg(upright, 1);
    JpegDecoder decoder(JpegOptimization::Baseline);
    const OwnedImage turned = decoder.loadBytes(jpeg, nullptr, 6);
    EXPECT_EQ(turned.width, 48u);
    EXPECT_EQ(turned.height, 64u);
    // EXPECT_THROW looks at the exception's type only. The inner handler compares the message and
    // then throws again, so that the outer check still sees the exception.
    EXPECT_THROW(
        {
            try {
                decoder.loadBytes(jpeg, nullptr, 9);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "JPEG container orientation must be1..8");
                throw;
            }
        },
        std::runtime_error);
    try {
        decoder.loadBytes({}, nullptr, 0);
        // Reached only when nothing was thrown; without it a successful decode would pass
        // silently.
        ADD_FAILURE() << "empty bytes decoded";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Empty embedded JPEG");
    }
}

// A wide-gamut RGB profile (Adobe-like primaries, gamma 2.2) made with lcms2.
std::vector<std::uint8_t> wideGamutProfile() {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    // One curve serves all three channels, so it must be freed once and not per channel. The
    // profile holds its own copy by then.
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    cmsUInt32Number size = 0;
    // Called twice: with a null buffer it only reports the size needed, and the second call fills
    // a buffer of that size.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

TEST(SyntheticIccJpeg, ConvertsToSrgbLikeJpgicc) {
    test::TempDirectory dir;
    test::JpegOptions options;
    options.width = 96;
    options.height = 64;
    options.quality = 100;
    options.subsampling = 0; // 4:4:4: fewer differences from re-encoding
    options.icc = wideGamutProfile();
    const auto jpeg = test::makeJpeg(options);

    JpegDecoder baseline(JpegOptimization::Baseline);
    optical::JpegTimings timings;
    const OwnedImage ours = baseline.loadBytes(jpeg, &timings, 0);
    EXPECT_EQ(timings.iccProfileBytes, options.icc.size());
    EXPECT_TRUE(timings.durations.count("icc_pixels"));

    // jpgicc converts with the embedded profile to sRGB (perceptual) and
    // re-encodes; compare after decoding its output.
    test::writeBytes(dir / "in.jpg", jpeg);
    // The paths are put in single quotes for the shell. A missing tool gives a non-zero result and
    // fails the test here.
    ASSERT_EQ(test::run("jpgicc -t0 -q100 '" + (dir / "in.jpg").string() + "' '" +
                        (dir / "out.jpg").string() + "'"),
              0);
    ASSERT_EQ(test::run("djpeg -outfile '" + (dir / "out.ppm").string() + "' '" +
                        (dir / "out.jpg").string() + "'"),
              0);
    const auto reference = test::readPnm(dir / "out.ppm");
    // Both buffers are read with one index below, so a size mismatch has to end the test first.
    ASSERT_EQ(reference.rgb.size(), ours.pixels.size());
    double total = 0;
    int worst = 0;
    for (std::size_t i = 0; i < ours.pixels.size(); ++i) {
        const int d = std::abs(int{ours.pixels[i]} - int{reference.rgb[i]});
        total += d;
        worst = std::max(worst, d);
    }
    // The reference went through one more JPEG encoding, so exact equality is impossible. The mean
    // bounds a general colour shift, the worst value a local error.
    EXPECT_LT(total / static_cast<double>(ours.pixels.size()), 1.5);
    EXPECT_LE(worst, 12);
    // And the conversion did something: the plain decode differs.
    const auto plain = test::makePhotoPixels(96, 64, 1);
    EXPECT_NE(ours.pixels, plain);

    // The cached decoder gives exactly the per-pixel transform, and makes
    // its transform once per profile.
    JpegDecoder cached(JpegOptimization::CachedColorTable);
    // Separate timings for each load, because a setup entry left over from the first would hide
    // that the second made none.
    optical::JpegTimings first, second;
    EXPECT_EQ(cached.loadBytes(jpeg, &first, 0).pixels, ours.pixels);
    EXPECT_TRUE(first.durations.count("icc_setup"));
    EXPECT_EQ(cached.loadBytes(jpeg, &second, 0).pixels, ours.pixels);
    EXPECT_FALSE(second.durations.count("icc_setup"));
    EXPECT_TRUE(second.durations.count("icc_pixels"));
}

TEST(SyntheticIccJpeg, WithoutProfileNoColourStepsRun) {
    JpegDecoder decoder(JpegOptimization::CachedColorTable);
    optical::JpegTimings timings;
    decoder.loadBytes(test::testJpeg(32, 32), &timings, 0);
    EXPECT_EQ(timings.iccProfileBytes, 0u);
    EXPECT_FALSE(timings.durations.count("icc_setup"));
    EXPECT_FALSE(timings.durations.count("icc_pixels"));
    // Shows that the timings were filled in at all, which gives the missing colour entries above
    // their meaning.
    EXPECT_TRUE(timings.durations.count("turbo_decode"));
}

} // namespace
} // namespace zorvik
