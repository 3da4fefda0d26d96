/*
 * Covers the image side of the engine bridge: the pure bounds checks first, then analysis, display
 * and preview calls on synthetic JPEG and ARW files. The fixture writes bytes to a temporary
 * directory and freezes them into a SourceInput, which the bridge calls take along with a request
 * that can stop them. Analysis tests end by checking that no native analysis is still alive.
 */
#include "ZorvikApp/Engine/NativePhotoImages.h"

#include "ZorvikApp/Engine/BridgeError.h"
#include "tests/ZorvikApp/Engine/SourceTestSupport.h"

#include "tests/support/AssetReadFixture.h"
#include "tests/support/RawFixtures.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace native_photo_images_test {

using namespace zorvik;
using app::BridgeError;
using app::NativeFocusRequest;
using app::SourceInput;
namespace EngineBridge = app::EngineBridge;
namespace Bounds = app::NativeImageBounds;

// Same twelve-slot call shape as other statistics queries, here with only the tenth slot asked
// for.
std::size_t liveAnalyses() {
    std::size_t analyses = 0;
    zorvik_optical_resource_statistics(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, &analyses, nullptr, nullptr);
    return analyses;
}

// One real byte backs claims of up to 2048 x 2048 x 4 = 16,777,216 bytes, so acceptsMask has to
// decide from the pointer and the numbers without reading pixels. The length must match exactly:
// 10 x 10 needs 400, and both 399 and 401 are refused.
TEST(NativeImageBounds, Table) {
    const std::uint8_t pixel = 0;
    struct MaskCase {
        const std::uint8_t* pixels;
        std::int32_t width;
        std::int32_t height;
        std::size_t length;
        bool accepted;
    };
    const MaskCase kMasks[] = {
        {&pixel, 2048, 2048, 2048u * 2048 * 4, true},
        {&pixel, 1, 1, 4, true},
        {&pixel, 2049, 10, 2049u * 10 * 4, false},
        {&pixel, 10, 0, 0, false},
        {&pixel, -1, 10, 40, false},
        {&pixel, 10, 10, 399, false},
        {&pixel, 10, 10, 401, false},
        {nullptr, 10, 10, 400, false},
    };
    for (const MaskCase& c : kMasks) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(Bounds::acceptsMask(c.pixels, c.width, c.height, c.length), c.accepted);
    }

    constexpr auto most = std::numeric_limits<std::uint32_t>::max();
    EXPECT_EQ(Bounds::rawDisplayLength(6000, 4000), 72'000'000u);
    EXPECT_EQ(Bounds::rawDisplayLength(0, 4000), std::nullopt);
    EXPECT_EQ(Bounds::rawDisplayLength(6000, 0), std::nullopt);
    // Widening before the multiplication matters: 4,294,967,295 x 3 = 12,884,901,885 no longer
    // fits 32 bits.
    EXPECT_EQ(Bounds::rawDisplayLength(most, 1), static_cast<std::size_t>(most) * 3);
    // The product of the two sides still fits in 64 bits; it is the factor of three bytes per
    // pixel that overflows, so a check on width x height alone would miss this case.
    EXPECT_EQ(Bounds::rawDisplayLength(most, most), std::nullopt) << "overflows 64 bits";

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct ScoreCase {
        double score;
        std::optional<double> accepted;
    };
    // NaN compares false with both limits, so a test written as "below 0 or above 1" would let it
    // through; the row pins its refusal.
    const ScoreCase kScores[] = {{0, 0.0},   {1, 1.0},  {0.42, 0.42},   {1.0000001, {}},
                                 {-0.5, {}}, {nan, {}}, {infinity, {}}, {-infinity, {}}};
    for (const ScoreCase& c : kScores) {
        SCOPED_TRACE(c.score);
        EXPECT_EQ(Bounds::clarityScore(c.score), c.accepted);
    }
    // -0.0 == 0.0 holds, so an equality check cannot see the sign; signbit can.
    EXPECT_FALSE(std::signbit(*Bounds::clarityScore(-0.0))) << "-0 is 0";
}

class NativePhotoImages : public ::testing::Test {
protected:
    // The request passed here is a temporary that lives until the end of the full expression, so
    // it serves the freeze alone and is separate from the one given to later analysis calls.
    std::shared_ptr<const SourceInput> freeze(const char* name,
                                              const std::vector<std::uint8_t>& bytes) {
        const auto file = dir.write(name, bytes.data(), bytes.size());
        return SourceInput::freeze(AssetReadLease::open(test::assetReadRequest(file)),
                                   *NativeFocusRequest::make(), false);
    }

    static std::vector<std::uint8_t> arw(std::vector<std::uint8_t> preview) {
        test::ArwOptions options;
        options.preview = std::move(preview);
        return test::makeSyntheticArw(options);
    }

    // GoogleTest builds a new fixture for each test, so reusing a name such as A.JPG in several
    // tests does not collide.
    const test::TempDirectory dir;
};

TEST_F(NativePhotoImages, FocusBitmapsAndScoresOfARealJpegAndRaw) {
    // The preview is 640 wide and the plain JPEG 768, so the imageWidth check below shows that the
    // ARW was analysed through its embedded preview.
    const auto preview = test::testJpeg(640, 520, 3);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool raw;
    };
    const Case kCases[] = {
        {"A.JPG", test::testJpeg(768, 512, 2), false},
        {"A.ARW", arw(preview), true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto input = freeze(c.name, c.bytes);
        const auto request = NativeFocusRequest::make();
        const app::FocusBitmap bitmap = EngineBridge::focusBitmap(*input, c.raw, *request);
        for (const app::AnalysisMask* mask : {&bitmap.clarity, &bitmap.face}) {
            EXPECT_GE(mask->width, 1);
            EXPECT_GE(mask->height, 1);
            EXPECT_EQ(mask->data.size(), static_cast<std::size_t>(mask->width) *
                                             static_cast<std::size_t>(mask->height) * 4);
        }
        EXPECT_NO_THROW(bitmap.metadata.validate());
        EXPECT_EQ(bitmap.metadata.imageWidth, c.raw ? 640 : 768);

        const double score = EngineBridge::clarityScore(*input, c.raw, *request);
        EXPECT_GE(score, 0.0);
        EXPECT_LE(score, 1.0);
        // The bitmap is still in scope here, so its masks must not keep a native analysis alive.
        EXPECT_EQ(liveAnalyses(), 0u);
    }
}

TEST_F(NativePhotoImages, RequestsWithoutAHandleOrStoppedGiveNoAnalysis) {
    const auto input = freeze("A.JPG", test::testJpeg(640, 480));
    // Adopting null gives a request object with no native handle, which the bridge must report as
    // noMemory.
    const auto noHandle = NativeFocusRequest::adopt(nullptr);
    try {
        EngineBridge::focusBitmap(*input, false, *noHandle);
        // Reached only if the call returns normally; an exception of another type skips the catch
        // and fails the test as well.
        ADD_FAILURE();
    } catch (const BridgeError& error) {
        EXPECT_EQ(error, BridgeError::noMemory());
    }
    EXPECT_THROW(EngineBridge::clarityScore(*input, false, *noHandle), BridgeError);

    const auto stopped = NativeFocusRequest::make();
    stopped->cancel();
    // Cancellation has its own exception type, so callers can tell a stopped request from an
    // engine error.
    EXPECT_THROW(EngineBridge::focusBitmap(*input, false, *stopped), CancellationError);
    EXPECT_THROW(EngineBridge::clarityScore(*input, false, *stopped), CancellationError);
    EXPECT_EQ(liveAnalyses(), 0u);
}

TEST_F(NativePhotoImages, RawDisplayAndEmbeddedPreview) {
    const auto preview = test::testJpeg(320, 240, 5);
    const auto raw = freeze("A.ARW", arw(preview));
    const auto display = EngineBridge::rawDisplayBitmap(*raw);
    ASSERT_TRUE(display);
    EXPECT_GT(display->width, 0u);
    // Three bytes per pixel; starting from size_t keeps the whole product in the wider type.
    EXPECT_EQ(display->data.size, std::size_t{display->width} * display->height * 3);

    const auto embedded = EngineBridge::rawPreview(*raw);
    ASSERT_TRUE(embedded);
    const auto bytes = embedded->bytes();
    // Equality byte for byte means the embedded JPEG is handed out as stored, not decoded and
    // encoded again.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), preview);

    // A JPEG is no RAW file: neither call gives anything.
    const auto jpeg = freeze("B.JPG", test::testJpeg(64, 48));
    EXPECT_FALSE(EngineBridge::rawDisplayBitmap(*jpeg));
    EXPECT_FALSE(EngineBridge::rawPreview(*jpeg));
}

} // namespace native_photo_images_test
