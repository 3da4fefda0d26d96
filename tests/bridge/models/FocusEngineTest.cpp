/*
 * Runs the focus engine from the shipped model folder on a real photo and a blurred copy of it,
 * and checks both the answers and the bookkeeping around them. A window is packed into an input
 * made by the engine, then the AF and defocus predictions are asked of that input. An AF
 * prediction also stores a defocus head under the input's source tag, so the order of calls
 * decides whether a later defocus query runs a model or reads the cache. Starting a new photo
 * empties that cache and resets the counters. Several checks read shared resource counters, so
 * engines and inputs have to be released when their test ends.
 */
#include "native/analysis/focus/native/half_float.h"
#include "native/analysis/focus/native/raw_af_pipeline.h"
#include "native/analysis/focus/native/raw_af_pipeline_clarity.h"
#include "native/core/io/optical_native/split_focus_face_engine.h"
#include "native/optical/resources.h"
#include "native/optical/stage_marker.h"
#include "tests/bridge/models/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <stdexcept>

namespace focus_engine_test {

using namespace zorvik;
namespace models = zorvik::test::models;

// The flag decides whether a folder for a second, defocus-only model is passed. With one model the
// AF model also answers defocus queries, which the accounting test at the end relies on.
std::unique_ptr<splitfocus::FocusEngine> shippedEngine(bool separateDefocus = true) {
    const auto folder = models::shippedFolder();
    return splitfocus::makeFocus((folder / "focus").string(), "cpu", true,
                                 separateDefocus ? (folder / "focus-defocus-q2048").string() : "",
                                 false);
}

// The head holds half-float bit patterns, so the values are decoded before they are added; summed
// as plain integers, a negative logit would count as a large positive one. The head must not be
// empty, or the division gives NaN.
double meanLogit(const std::vector<std::uint16_t>& head) {
    double sum = 0;
    for (const auto value : head) {
        sum += focus::halfToFloat(value);
    }
    return sum / static_cast<double>(head.size());
}

// The photo with its right half replaced by the blurred copy.
OwnedImage halfBlurred(const OwnedImage& sharp, const OwnedImage& blurred) {
    // Starts as a copy of the sharp photo, so the left half and any row padding need no work. In a
    // photo 512 pixels wide, columns 256 to 511 are then overwritten.
    OwnedImage mixed = sharp;
    for (std::uint32_t y = 0; y < sharp.height; ++y) {
        for (std::uint32_t x = sharp.width / 2; x < sharp.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                // One offset serves both images, so they must have the same size and stride. That
                // holds here because the blurred image begins as a copy of the sharp one.
                const auto at = y * sharp.stride + x * 3 + static_cast<std::size_t>(c);
                mixed.pixels[at] = blurred.pixels[at];
            }
        }
    }
    return mixed;
}

// The two photos are made once for the whole suite and shared by its tests, which read them and do
// not change them. A test that needs another picture makes its own copy, as halfBlurred does.
class FocusEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sharp_ = new OwnedImage(models::astronaut());
        // The blur reads the sharp photo, so that one must exist first. Radius 2 averages five
        // pixels along each axis, and two passes widen the effect further.
        blurred_ = new OwnedImage(models::boxBlur(*sharp_, 2, 2));
    }
    static void TearDownTestSuite() {
        delete sharp_;
        delete blurred_;
    }

    // Static because the suite-level set-up and tear-down are static functions and run outside any
    // single test object.
    static OwnedImage* sharp_;
    static OwnedImage* blurred_;
};

OwnedImage* FocusEngineTest::sharp_ = nullptr;
OwnedImage* FocusEngineTest::blurred_ = nullptr;

TEST_F(FocusEngineTest, SharpPhotographOutranksItsBlurredCopy) {
    auto engine = shippedEngine();
    auto input = engine->createInput();
    engine->beginPhoto();

    // One input serves both photos in turn, so both answers for the sharp photo are taken before
    // the next pack overwrites its planes.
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
    // The overview score rises with sharpness, and 0.5 has to separate the two photos: the sharp
    // one lies above it and the blurred one below.
    const double sharpClarity = rawaf::overviewScore(sharpDefocus);
    const double blurredClarity = rawaf::overviewScore(blurredDefocus);
    EXPECT_GT(sharpClarity, 0.5);
    EXPECT_LT(blurredClarity, 0.5);
}

TEST_F(FocusEngineTest, FocusPointAndClarityFollowTheSharpHalf) {
    auto engine = shippedEngine();
    auto input = engine->createInput();
    engine->beginPhoto();
    const auto mixed = halfBlurred(*sharp_, *blurred_);
    rawaf::pack(mixed, {0, 0}, *input, engine->packing(), true);

    // The softmax turns the logits into shares that add up to 1, so the sum over the left half is
    // the part of the focus probability that fell there.
    const auto distribution = rawaf::softmax(engine->predict(*input), true);
    double left = 0;
    for (std::size_t i = 0; i < distribution.size(); ++i) {
        // The grid is stored row by row, so the remainder is the column. With a side of 128, index
        // 130 is row 1, column 2, which counts as left.
        if (i % rawaf::kAfSide < rawaf::kAfSide / 2) {
            left += distribution[i];
        }
    }
    EXPECT_GT(left, 0.9);
    // The peak is an index into the same grid, so its column is found in the same way. This checks
    // the single best point, while the sum above checks the spread.
    EXPECT_LT(rawaf::peak(distribution) % rawaf::kAfSide, rawaf::kAfSide / 2);

    // Clarity has a grid side of its own, so the halves are split with the defocus side here and
    // not with the AF side. The two sums cover equally many cells when that side is even, and can
    // be compared directly.
    const auto clarity = rawaf::overviewClarity(engine->predictDefocus(*input));
    double leftClarity = 0;
    double rightClarity = 0;
    for (std::size_t i = 0; i < clarity.size(); ++i) {
        (i % rawaf::kDefocusSide < rawaf::kDefocusSide / 2 ? leftClarity : rightClarity) +=
            clarity[i];
    }
    EXPECT_GT(leftClarity, rightClarity * 1.5);
}

// An input of another engine family.
class ForeignInput final : public rawaf::Input {
public:
    // Hands out a buffer of the full input length, so a refusal by the engine cannot be blamed on
    // a missing or short buffer. What it lacks is having been made by the engine's own
    // createInput.
    std::uint16_t* data() override { return planes_.data(); }
    void sourceTag(const void*, std::pair<int, int>) override {}

private:
    std::vector<std::uint16_t> planes_ = std::vector<std::uint16_t>(rawaf::inputValues);
};

std::string messageOf(const std::function<void()>& action) {
    // Returns the text of the failure, or a fixed text when nothing was thrown, so that a missing
    // exception shows up as an ordinary string mismatch. Anything not derived from std::exception
    // passes through to the test framework.
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no failure)";
}

TEST_F(FocusEngineTest, TheAfPredictionFillsTheDefocusCacheOfItsWindow) {
    auto engine = shippedEngine();
    auto tagged = engine->createInput();
    auto untagged = engine->createInput();
    engine->beginPhoto();
    rawaf::pack(*sharp_, {0, 0}, *tagged, engine->packing(), true);
    // Copies the planes but not the source tag. The two inputs then hold the same pixels, and a
    // different use of the cache can come only from the tag.
    std::copy_n(tagged->data(), rawaf::inputValues, untagged->data());

    // Both models share the sharpness trunk, so the AF model's defocus output
    // is the defocus model's.
    const auto fromModel = engine->predictDefocus(*untagged);
    EXPECT_EQ(engine->counters().predictions, 1u);
    static_cast<void>(engine->predict(*tagged));
    // A reference to the live counter, so the later checks see the changes without fetching it
    // again. The expected count is absolute: no other engine may still hold cached heads at this
    // point.
    auto& cached = optical::resources::counter(optical::resources::Kind::CachedHeads);
    EXPECT_EQ(cached.live.load(), 1);
    EXPECT_EQ(cached.bytes.load(), 131'072);
    // Served from the head that the AF prediction stored: the prediction count stays at 2, one for
    // each model run so far, and the hit count goes to 1.
    EXPECT_EQ(engine->predictDefocus(*tagged), fromModel);
    EXPECT_EQ(engine->counters().predictions, 2u);
    EXPECT_EQ(engine->counters().cacheHits, 1u);

    // Another input with the same tag shares the entry; an untagged one never
    // reads it.
    auto twin = engine->createInput();
    rawaf::pack(*sharp_, {0, 0}, *twin, engine->packing(), true);
    static_cast<void>(engine->predict(*twin));
    EXPECT_EQ(cached.live.load(), 1);
    static_cast<void>(engine->predictDefocus(*untagged));
    EXPECT_EQ(engine->counters().cacheHits, 1u);

    engine->beginPhoto();
    EXPECT_EQ(cached.live.load(), 0);
    EXPECT_EQ(engine->counters().predictions, 0u);
    // The tag is still on the input, but its head went away with the previous photo, so a model
    // has to run again. That gives one prediction and no hit.
    EXPECT_EQ(engine->predictDefocus(*tagged), fromModel);
    EXPECT_EQ(engine->counters().predictions, 1u);
    EXPECT_EQ(engine->counters().cacheHits, 0u);
}

TEST_F(FocusEngineTest, BatchesMixCachedAndPredictedHeads) {
    auto engine = shippedEngine();
    engine->beginPhoto();
    std::vector<std::unique_ptr<rawaf::Input>> inputs;
    std::vector<rawaf::DefocusHead> singles;
    for (int i = 0; i < 3; ++i) {
        inputs.push_back(engine->createInput());
        rawaf::pack(i == 1 ? *blurred_ : *sharp_, {0, 0}, *inputs.back(), engine->packing(), true);
        // Packing tags an input with its source. The tag is cleared here so that the single
        // answers come from the model, and so that inputs 0 and 2, which show the same photo, do
        // not share a cached head later.
        inputs.back()->sourceTag(nullptr, {0, 0});
        singles.push_back(engine->predictDefocus(*inputs.back()));
    }
    // Only input 0 gets a tag back. Its AF prediction then leaves one head in the cache, while
    // inputs 1 and 2 must still go through the model.
    inputs[0]->sourceTag(sharp_->pixels.data(), {0, 0});
    static_cast<void>(engine->predict(*inputs[0])); // caches input 0's head

    std::vector<rawaf::Input*> pointers{inputs[0].get(), inputs[1].get(), inputs[2].get()};
    const auto result = engine->predictDefocusBatch(pointers, {});
    ASSERT_FALSE(result.cancelled);
    ASSERT_EQ(result.heads.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // Heads come back in the order of the inputs, although the first is read from the cache
        // and the others are predicted.
        EXPECT_EQ(result.heads[i], singles[i]) << i;
    }
    // Three inputs less one cache hit leave two for the model, which take a single model call. The
    // largest batch counts the inputs as asked, so it is 3 and not 2.
    const auto work = engine->defocusBatchWork();
    EXPECT_EQ(work.batchCalls, 1u);
    EXPECT_EQ(work.batchInputs, 3u);
    EXPECT_EQ(work.batchCacheHits, 1u);
    EXPECT_EQ(work.batchModelInputs, 2u);
    EXPECT_EQ(work.modelBatches, 1u);
    EXPECT_EQ(work.largestBatch, 3u);

    // Sixteen cached windows make no model call at all.
    std::vector<rawaf::Input*> cachedOnly(16, inputs[0].get());
    EXPECT_EQ(engine->predictDefocusBatch(cachedOnly, {}).heads.size(), 16u);
    EXPECT_EQ(engine->defocusBatchWork().modelBatches, 1u);
    EXPECT_EQ(engine->defocusBatchWork().largestBatch, 16u);

    // A stop requested before the call: cancelled, no heads, no model call.
    std::stop_source stop;
    stop.request_stop();
    const auto cancelled = engine->predictDefocusBatch(pointers, stop.get_token());
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_TRUE(cancelled.heads.empty());
    EXPECT_EQ(engine->defocusBatchWork().cancelledBatches, 1u);
    EXPECT_EQ(engine->defocusBatchWork().modelBatches, 1u);
}

TEST_F(FocusEngineTest, InputsAndBatchesAreChecked) {
    // One sound input stands beside the bad ones, and a batch of 0 and one of 17 lie just outside
    // the accepted range of 1 to 16.
    auto engine = shippedEngine(false);
    ForeignInput foreign;
    auto input = engine->createInput();
    EXPECT_EQ(messageOf([&] { engine->predict(foreign); }), "Split focus foreign input");
    EXPECT_EQ(messageOf([&] { engine->predictDefocus(foreign); }), "Split focus foreign input");
    const std::vector<rawaf::Input*> empty;
    const std::vector<rawaf::Input*> seventeen(17, input.get());
    // The first entry is valid, so the check has to look past it to find the null. A null and a
    // foreign input are reported with the same text.
    const std::vector<rawaf::Input*> withNull{input.get(), nullptr};
    const std::vector<rawaf::Input*> withForeign{&foreign};
    EXPECT_EQ(messageOf([&] { engine->predictDefocusBatch(empty, {}); }),
              "Defocus batch requires1..16 inputs");
    EXPECT_EQ(messageOf([&] { engine->predictDefocusBatch(seventeen, {}); }),
              "Defocus batch requires1..16 inputs");
    EXPECT_EQ(messageOf([&] { engine->predictDefocusBatch(withNull, {}); }),
              "Split focus foreign batch input");
    EXPECT_EQ(messageOf([&] { engine->predictDefocusBatch(withForeign, {}); }),
              "Split focus foreign batch input");
}

TEST_F(FocusEngineTest, OneModelEngineAndAccounting) {
    auto& models = optical::resources::counter(optical::resources::Kind::SharedModelOwners);
    auto& inputs = optical::resources::counter(optical::resources::Kind::Inputs);
    // Model owners are compared with the count at the start, so owners that are already alive do
    // not disturb the test. Inputs are compared with absolute numbers.
    const auto modelsBefore = models.live.load();
    auto engine = shippedEngine(false);
    EXPECT_EQ(models.live.load(), modelsBefore + 1);
    {
        auto input = engine->createInput();
        EXPECT_EQ(inputs.live.load(), 1);
        // Three planes of 512 x 512 values at two bytes each: 3 * 512 * 512 * 2 = 1,572,864.
        EXPECT_EQ(inputs.bytes.load(), 1'572'864);
        EXPECT_TRUE(std::all_of(input->data(), input->data() + rawaf::inputValues,
                                [](std::uint16_t v) { return v == 0; }));
        // Without a defocus model the AF model answers, under its own stage.
        auto sink = std::make_shared<trace::MemorySink>();
        // setSink hands back the sink it replaces. It is put back before the events are read, so
        // the stages of later work go to the usual place.
        const auto previous = optical::signpostLog().setSink(sink);
        EXPECT_EQ(engine->predictDefocus(*input).size(), rawaf::kDefocusValues);
        optical::signpostLog().setSink(previous);
        ASSERT_FALSE(sink->events().empty());
        // With a defocus model loaded the stage is called Split.DefocusOnly instead, as the model
        // preparation test shows.
        EXPECT_EQ(sink->events().front().message, "Split.Defocus");
    }
    EXPECT_EQ(inputs.live.load(), 0);
    // The packing follows the model's normalisation metadata.
    EXPECT_EQ(engine->packing().normalization.mean, (std::array<float, 3>{0.485f, 0.456f, 0.406f}));
    EXPECT_EQ(engine->packing().normalization.std, (std::array<float, 3>{0.229f, 0.224f, 0.225f}));
    // Destroying the engine must give up its share of the model, which brings the owner count back
    // to where it began.
    engine.reset();
    EXPECT_EQ(models.live.load(), modelsBefore);
}

} // namespace focus_engine_test
