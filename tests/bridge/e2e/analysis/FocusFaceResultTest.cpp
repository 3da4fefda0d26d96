/*
 * Checks two conversions of face focus results: boxes given as fractions of the image become an
 * RGBA mask of their outlines, and a summary becomes JSON text. The mask tests build regions with
 * one helper and read pixels back with another, which also fails on a colour that is neither
 * outline nor clear. The JSON test compares the complete text, so field order and number format
 * are fixed too. It switches the process-wide locale while writing and restores it before
 * comparing.
 */
#include "native/analysis/face/m4/face_engine.h"
#include "native/core/io/optical_native/split_focus_face_engine.h"
#include "native/optical/focus_face_result.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>

namespace {

using namespace zorvik;
using optical::faceOutlineMask;
using rawaf::FaceFocusRegion;

bool painted(const rawaf::ClarityDisplay& mask, int column, int row) {
    // Four bytes a pixel, row by row; the caller keeps column and row inside the mask, as nothing
    // here checks them.
    const std::size_t at = (static_cast<std::size_t>(row) * mask.width + column) * 4;
    const bool colour = mask.pixels[at] == 210 && mask.pixels[at + 1] == 70 &&
                        mask.pixels[at + 2] == 210 && mask.pixels[at + 3] == 210;
    const bool clear = mask.pixels[at] == 0 && mask.pixels[at + 1] == 0 &&
                       mask.pixels[at + 2] == 0 && mask.pixels[at + 3] == 0;
    EXPECT_TRUE(colour || clear) << column << ", " << row;
    return colour;
}

FaceFocusRegion box(double x, double y, double width, double height) {
    FaceFocusRegion region;
    region.x = x;
    region.y = y;
    region.width = width;
    region.height = height;
    return region;
}

TEST(FaceOutlineMaskTest, OutlinesAreTwoPixelsInsideTheBox) {
    const auto mask = faceOutlineMask(20, 10, {box(0.25, 0.2, 0.5, 0.6)});
    // Fatal, because painted() would read past the end of a smaller buffer.
    ASSERT_EQ(mask.pixels.size(), 20u * 10 * 4);
    // Columns 5..14, rows 2..7.
    for (int row = 0; row < 10; ++row) {
        for (int column = 0; column < 20; ++column) {
            const bool inside = column >= 5 && column < 15 && row >= 2 && row < 8;
            // Leaves rows 4 and 5 of columns 7 to 12 clear.
            const bool outline = inside && (row < 4 || row >= 6 || column < 7 || column >= 13);
            EXPECT_EQ(painted(mask, column, row), outline) << column << ", " << row;
        }
    }
}

TEST(FaceOutlineMaskTest, BoxesAreLimitedToTheMask) {
    // x 0.9 and width 0.2 on 1,000 columns: columns 900 to 999.
    const auto mask = faceOutlineMask(1000, 600, {box(0.9, 0.5, 0.2, 0.6)});
    // The outline follows the cut box: its right side is columns 998 and 999, its bottom rows 598
    // and 599, though 1.1 * 1000 and 1.1 * 600 lie outside.
    EXPECT_FALSE(painted(mask, 899, 300));
    EXPECT_TRUE(painted(mask, 900, 300));
    EXPECT_TRUE(painted(mask, 901, 450));
    EXPECT_FALSE(painted(mask, 902, 450));
    EXPECT_TRUE(painted(mask, 998, 450));
    EXPECT_TRUE(painted(mask, 999, 599));
    EXPECT_TRUE(painted(mask, 950, 598));
    // A box starting left of and above the mask starts at its edge.
    const auto clamped = faceOutlineMask(100, 100, {box(-0.2, -0.1, 0.3, 0.3)});
    EXPECT_TRUE(painted(clamped, 0, 50 / 5));
    EXPECT_TRUE(painted(clamped, 9, 0));
    // The right edge comes from the uncut box, (-0.2 + 0.3) * 100 = 10, exclusive; keeping the
    // width of 0.3 after the cut would paint this pixel.
    EXPECT_FALSE(painted(clamped, 10, 0));
}

TEST(FaceOutlineMaskTest, ASubPixelBoxIsOnePixelPaintedEntirely) {
    // 0.001 is a tenth of a column and a twentieth of a row, yet the box must not vanish.
    const auto mask = faceOutlineMask(100, 50, {box(0.5, 0.5, 0.001, 0.001)});
    std::size_t count = 0;
    for (int row = 0; row < 50; ++row) {
        for (int column = 0; column < 100; ++column) {
            count += painted(mask, column, row) ? 1 : 0;
        }
    }
    EXPECT_EQ(count, 1u);
    EXPECT_TRUE(painted(mask, 50, 25));
    // A box past the right edge still gets the last column.
    const auto edge = faceOutlineMask(100, 50, {box(1.5, 0.5, 0.1, 0.1)});
    EXPECT_TRUE(painted(edge, 99, 25));
}

TEST(FocusFaceJsonTest, NumbersAreWrittenWithSeventeenDigitsWhateverTheLocale) {
    // A comma locale must not change the text (when the system has one).
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // Copied, since the next setlocale may overwrite the string it points to.
    const std::string saved = previous != nullptr ? previous : "C";
    std::setlocale(LC_ALL, "de_DE.UTF-8");

    rawaf::FaceFocusSummary summary;
    summary.pointX = 0.5;
    summary.pointY = 0.1;
    summary.cameraRecorded = true;
    summary.focusOnFace = true;
    FaceFocusRegion first = box(0.00001, 1.0, 0.25, 0.125);
    first.pixels = 1024;
    first.meanProbability = 0.75;
    first.meanClarity = 1.0 / 3.0;
    first.nativeDetailFraction = 0;
    first.containsFocus = true;
    FaceFocusRegion second = box(0.5, 0.5, 0.1, 0.1);
    // JSON has no NaN, so this and the unset clarity must both come out as null.
    second.meanProbability = std::numeric_limits<double>::quiet_NaN();
    second.meanClarity.reset();
    summary.regions = {first, second};
    const std::string json = optical::focusFaceJson(summary, 6000, 4000);
    std::setlocale(LC_ALL, saved.c_str());

    const std::string expected =
        "{\"schema\":\"m4-focus-face-app-v2\",\"focusSHA\":\"" +
        std::string(splitfocus::kFocusSha) + "\",\"faceSHA\":\"" +
        std::string(face::m4::kWeightSha) +
        "\",\"faceThreshold\":0.5,\"faceGeometry\":\"boxes\",\"imageWidth\":6000,"
        "\"imageHeight\":4000,\"pointX\":0.5,\"pointY\":0.10000000000000001,"
        "\"cameraRecorded\":true,\"focusOnFace\":true,\"regions\":["
        "{\"x\":1.0000000000000001e-05,\"y\":1,\"width\":0.25,\"height\":0.125,"
        "\"pixels\":1024,\"meanProbability\":0.75,\"meanClarity\":0.33333333333333331,"
        "\"nativeDetailFraction\":0,\"containsFocus\":true},"
        "{\"x\":0.5,\"y\":0.5,\"width\":0.10000000000000001,\"height\":0.10000000000000001,"
        "\"pixels\":1024,\"meanProbability\":null,\"meanClarity\":null,"
        "\"nativeDetailFraction\":0,\"containsFocus\":false}]}";
    EXPECT_EQ(json, expected);
    // The expected text uses these same constants, so it would match even if they were empty;
    // their length is checked separately.
    EXPECT_EQ(splitfocus::kFocusSha.size(), 64u);
    EXPECT_EQ(face::m4::kWeightSha.size(), 64u);

    rawaf::FaceFocusSummary none;
    const std::string empty = optical::focusFaceJson(none, 512, 512);
    // 13 is the length of the expected ending.
    EXPECT_EQ(empty.substr(empty.size() - 13), "\"regions\":[]}");
}

} // namespace
