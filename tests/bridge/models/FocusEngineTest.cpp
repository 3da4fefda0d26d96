#include "native/analysis/focus/native/half_float.h"
#include "native/analysis/focus/native/raw_af_pipeline.h"
#include "native/analysis/focus/native/raw_af_pipeline_clarity.h"
#include "native/core/io/optical_native/split_focus_face_engine.h"
#include "native/optical/resources.h"
#include "native/optical/stage_marker.h"
#include "tests/bridge/models/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>

namespace {

using namespace zorvik;
namespace models = zorvik::test::models;

std::unique_ptr<splitfocus::FocusEngine> shippedEngine(bool separateDefocus = true) {
    const auto folder = models::shippedFolder();
    return splitfocus::makeFocus((folder / "focus").string(), "cpu", true,
                                 separateDefocus ? (folder / "focus-defocus-q2048").string() : "",
                                 false);
}

double meanLogit(const std::vector<std::uint16_t>& head) {
    double sum = 0;
    for (const auto value : head) {
        sum += focus::halfToFloat(value);
    }
    return sum / static_cast<double>(head.size());
}

// The photo with its right half replaced by the blurred copy.
OwnedImage halfBlurred(const OwnedImage& sharp, const OwnedImage& blurred) {
    OwnedImage mixed = sharp;
    for (std::uint32_t y = 0; y < sharp.height; ++y) {
        for (std::uint32_t x = sharp.width / 2; x < sharp.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                const auto at = y * sharp.stride + x * 3 + static_cast<std::size_t>(c);
                mixed.pixels[at] = blurred.pixels[at];
            }
        }
    }
    return mixed;
}

class FocusEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sharp_ = new OwnedImage(models::astronaut());
        blurred_ = new OwnedImage(models::boxBlur(*sharp_, 2, 2));
    }
    static void TearDownTestSuite() {
        delete sharp_;
        delete blurred_;
    }

    static OwnedImage* sharp_;
    static OwnedImage* blurred_;
};

OwnedImage* FocusEngineTest::sharp_ = nullptr;
OwnedImage* FocusEngineTest::blurred_ = nullptr;

TEST_F(FocusEngineTest, SharpPhotographOutranksItsBlurredCopy) {
    auto engine = shippedEngine();
    auto input = engine->createInput();
    engine->beginPhoto();

    rawaf::pack(*sharp_, {0, 0}, *input, engine->packing(), true);
    const auto sharpAf = engine->predict(*input);
    const auto sharpDefocus = engine->predictDefocus(*input);
    rawaf::pack(*blurred_, {0, 0}, *input, engine->packing(), true);
    const auto blurredAf = engine->predict(*input);
    const auto blurredDefocus = engine->predictDefocus(*input);

    ASSERT_EQ(sharpAf.size(), rawaf::kAfValues);
    ASSERT_EQ(sharpDefocus.size(), rawaf::kDefocusValues);
    // More detail, higher AF logits; less detail, more out of focus.
    EXPECT_GT(meanLogit(sharpAf), meanLogit(blurredAf) + 1.0);
    const double sharpClarity = rawaf::overviewScore(sharpDefocus);
    const double blurredClarity = rawaf::overviewScore(blurredDefocus);
    std::printf("clarity sharp %f blurred %f af %f %f\n", sharpClarity, blurredClarity,
                meanLogit(sharpAf), meanLogit(blurredAf));
    EXPECT_GT(sharpClarity, 0.5);
    EXPECT_LT(blurredClarity, 0.5);
}

TEST_F(FocusEngineTest, FocusPointAndClarityFollowTheSharpHalf) {
    auto engine = shippedEngine();
    auto input = engine->createInput();
    engine->beginPhoto();
    const auto mixed = halfBlurred(*sharp_, *blurred_);
    rawaf::pack(mixed, {0, 0}, *input, engine->packing(), true);

    const auto distribution = rawaf::softmax(engine->predict(*input), true);
    double left = 0;
    for (std::size_t i = 0; i < distribution.size(); ++i) {
        if (i % rawaf::kAfSide < rawaf::kAfSide / 2) {
            left += distribution[i];
        }
    }
    EXPECT_GT(left, 0.9);
    EXPECT_LT(rawaf::peak(distribution) % rawaf::kAfSide, rawaf::kAfSide / 2);

    const auto clarity = rawaf::overviewClarity(engine->predictDefocus(*input));
    double leftClarity = 0;
    double rightClarity = 0;
    for (std::size_t i = 0; i < clarity.size(); ++i) {
        (i % rawaf::kDefocusSide < rawaf::kDefocusSide / 2 ? leftClarity : rightClarity) +=
            clarity[i];
    }
    EXPECT_GT(leftClarity, rightClarity * 1.5);
}

} // namespace
