#include "tests/bridge/e2e/analysis/RealPhotos.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

// The focus and face analysis on real photographs (mate-backgrounds' nature
// photos, the astronaut portrait) resized to 24 megapixels and blurred,
// where a stand-in model's shortcuts show: the photo's overview is twelve
// times smaller than the photo, and focus on a defocused photo is decided by
// a little real detail against any artefact.
namespace {

using namespace zorvik;
using namespace zorvik::test::e2e;

constexpr int kWidth = photos::kWidth24;
constexpr int kHeight = photos::kHeight24;

// YellowFlower.jpg at 24 megapixels: a macro of yellow petals before a dark
// background.
const OwnedImage& sharpFlower() {
    static const OwnedImage image =
        photos::resized(photos::mateNature("YellowFlower.jpg"), kWidth, kHeight);
    return image;
}

// The same defocused (Gaussian, 6 pixels). With the focus models' former
// edge handling its focus point lay on the right border.
const OwnedImage& defocusedFlower() {
    static const OwnedImage image = photos::gaussianBlur(sharpFlower(), 6);
    return image;
}

double pointX(const nlohmann::json& analysis) {
    return analysis["pointX"].get<double>();
}
double pointY(const nlohmann::json& analysis) {
    return analysis["pointY"].get<double>();
}

// With nothing sharp anywhere, the focus point goes to the strongest of the
// little detail left, never to a border: any energy there could only come
// from the focus model's own edge handling.
TEST(RealPhotoAnalysis, ADefocusedPhotoKeepsItsFocusPointOffTheBorders) {
    test::TempDirectory folder;
    const auto analysis = photos::analyze(defocusedFlower(), folder.path(), "defocused.jpg");
    for (const double v : {pointX(analysis), pointY(analysis)}) {
        EXPECT_GT(v, 0.02) << analysis.dump();
        EXPECT_LT(v, 0.98) << analysis.dump();
    }
    EXPECT_TRUE(analysis["regions"].empty());
}

// A sharp square of the photo on its defocused copy: the focus point lies
// inside the square.
TEST(RealPhotoAnalysis, TheFocusPointLiesInASharpSquare) {
    test::TempDirectory folder;
    OwnedImage composite = defocusedFlower();
    // Petal tips against the dark background, far from where the defocused
    // photo's focus point lies (the flower's heart, near (4800, 2900)).
    constexpr int kLeft = 1900, kTop = 900, kSide = 1000;
    photos::paste(composite, photos::crop(sharpFlower(), kLeft, kTop, kSide, kSide), kLeft, kTop);
    const auto analysis = photos::analyze(composite, folder.path(), "square.jpg");
    EXPECT_GE(pointX(analysis) * kWidth, kLeft) << analysis.dump();
    EXPECT_LE(pointX(analysis) * kWidth, kLeft + kSide) << analysis.dump();
    EXPECT_GE(pointY(analysis) * kHeight, kTop) << analysis.dump();
    EXPECT_LE(pointY(analysis) * kHeight, kTop + kSide) << analysis.dump();
}

// The portrait's face, scaled so that the detector's box is 3 % of the
// frame width, twice on a defocused background: sharp on the left, blurred
// (Gaussian 3 pixels) on the right, far from each other so that at most one
// of them lies in the local clarity map. The frame is upright (4,000 x
// 6,000), where 3 % of the width is only 120 pixels. Both faces are found;
// the blurred face reads clearly less sharp than the same face sharp.
TEST(RealPhotoAnalysis, FacesOfThreePercentAreFoundAndTheBlurredOneReadsLower) {
    test::TempDirectory folder;
    constexpr int kUprightWidth = kHeight, kUprightHeight = kWidth;
    // The background blurred before it is enlarged (cheaper than blurring
    // 24 megapixels, and as soft).
    OwnedImage composite = photos::resized(
        photos::gaussianBlur(photos::resized(photos::mateNature("Storm.jpg"), 1000, 1500), 1.5),
        kUprightWidth, kUprightHeight);
    // In the 512-pixel portrait the face's box is 95 pixels wide inside this
    // 220 x 240 crop.
    const OwnedImage face = photos::crop(photos::portrait(), 120, 20, 220, 240);
    const double box = 0.03 * kUprightWidth;
    const int width = static_cast<int>(box * 220 / 95);
    const int height = width * 240 / 220;
    const OwnedImage sharp = photos::resized(face, width, height);
    photos::pasteFeathered(composite, sharp, 500, 2500, width / 5);
    photos::pasteFeathered(composite, photos::gaussianBlur(sharp, 3), 3000, 2500, width / 5);
    const auto analysis = photos::analyze(composite, folder.path(), "faces.jpg");

    const auto& regions = analysis["regions"];
    ASSERT_EQ(regions.size(), 2u) << analysis.dump();
    const nlohmann::json* left = &regions[0];
    const nlohmann::json* right = &regions[1];
    if ((*left)["x"].get<double>() > (*right)["x"].get<double>()) {
        std::swap(left, right);
    }
    for (const auto* region : {left, right}) {
        // The boxes are the size the test means.
        EXPECT_NEAR((*region)["width"].get<double>(), 0.03, 0.006) << analysis.dump();
        EXPECT_GE((*region)["meanProbability"].get<double>(), 0.5);
    }
    EXPECT_LT((*left)["x"].get<double>(), 0.25);
    EXPECT_GT((*right)["x"].get<double>(), 0.7);
    const double sharpClarity = (*left)["meanClarity"].get<double>();
    const double blurredClarity = (*right)["meanClarity"].get<double>();
    EXPECT_GT(sharpClarity - blurredClarity, 0.25) << analysis.dump();
}

// The nature photos hold no face: none is reported, at their own size (the
// face model sees every photo on the same canvas of about a megapixel).
TEST(RealPhotoAnalysis, NoFaceOnFaceFreePhotos) {
    test::TempDirectory folder;
    for (const char* name : {"Aqua.jpg", "Blinds.jpg", "Dune.jpg", "FreshFlower.jpg", "Garden.jpg",
                             "GreenMeadow.jpg", "LadyBird.jpg", "RainDrops.jpg", "Storm.jpg",
                             "TwoWings.jpg", "Wood.jpg", "YellowFlower.jpg"}) {
        const auto analysis = photos::analyze(photos::mateNature(name), folder.path(), name);
        EXPECT_TRUE(analysis["regions"].empty()) << name << ": " << analysis["regions"].dump();
    }
}

} // namespace
