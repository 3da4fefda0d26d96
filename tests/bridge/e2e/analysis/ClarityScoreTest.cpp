/*
 * Scores photographs for clarity and checks that preparing them on a compute device gives the same
 * values as preparing them on the CPU. The tests work at three levels: the device preparation
 * itself, the cache that keeps one, and the exported call that uses both. An emulated device
 * stands in for the hardware; its counters and failure switches show what was built, run or
 * refused. The trace sink, the default device and the export's cached preparation belong to the
 * whole process, so the fixture swaps or clears them around each test, and the recorded stages
 * tell which path a score took.
 */
#include "Bridge/ZorvikBridge.h"
#include "native/core/io/optical_native/clarity_rank_prepare.h"
#include "native/core/io/optical_native/split_focus_face_engine.h"
#include "native/optical/clarity_preparation_cache.h"
#include "native/optical/decoded_sources.h"
#include "native/optical/stage_marker.h"
#include "tests/bridge/e2e/analysis/AnalysisFixtures.h"
#include "tests/bridge/e2e/analysis/EmulatedDevice.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/RawFixtures.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

using namespace zorvik;
using namespace zorvik::test::e2e;
namespace compute = zorvik::optical::compute;

// Planes the tests can read.
class PlainInput final : public rawaf::Input {
public:
    // Sized in full at once, because data() hands out a bare pointer that carries no length.
    PlainInput() : planes(focus::tileValues, 0) {}
    std::uint16_t* data() override { return planes.data(); }
    void sourceTag(const void*, std::pair<int, int>) override {}
    std::vector<std::uint16_t> planes;
};

// The pixel buffer is replaced whole while the dimensions stay those of packed(), so
// makePhotoPixels has to return exactly the bytes that layout expects.
OwnedImage photo(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    OwnedImage image = OwnedImage::packed(width, height);
    image.pixels = test::makePhotoPixels(static_cast<int>(width), static_cast<int>(height), seed);
    return image;
}

// The reference for the device tests: resize on the CPU, then pack from the origin. The result is
// compared as 16-bit integers, so EXPECT_EQ allows no rounding difference at all.
std::vector<std::uint16_t> cpuPrepared(const OwnedImage& image, const focus::HalfPacking& packing) {
    PlainInput input;
    rawaf::pack(rawaf::resizeLanczos512(image, true), focus::Origin{0, 0}, input, packing, true);
    return input.planes;
}

// Built once and kept for the life of the process, so a preparation or cache that holds on to the
// reference stays valid.
const focus::HalfPacking& packingA() {
    static const auto packing =
        focus::prepareHalfPacking({{0.485f, 0.456f, 0.406f}, {0.229f, 0.224f, 0.225f}});
    return packing;
}

// Its constants differ from those of packingA, so planes prepared with the wrong packing do not
// match the reference; the cache test switches between the two to force a rebuild.
const focus::HalfPacking& packingB() {
    static const auto packing =
        focus::prepareHalfPacking({{0.5f, 0.5f, 0.5f}, {0.25f, 0.25f, 0.25f}});
    return packing;
}

// Gives "" when the call does not throw, so comparing with an expected message also fails if
// nothing was thrown. Anything not derived from std::exception passes through.
std::string failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

// Installs `device` as the process's compute device for one test.
class ClarityScoreTest : public ::testing::Test {
protected:
    // Each test starts without a device, so scores are prepared on the CPU until the test installs
    // one. The clear keeps a preparation left by an earlier test from being reused, which would
    // upset the pipeline counts.
    void SetUp() override {
        previousSink_ = optical::signpostLog().setSink(sink_);
        previousDevice_ = compute::setDefaultDevice(nullptr);
        zorvik_clarity_prepare_clear();
    }
    void TearDown() override {
        compute::setDefaultDevice(previousDevice_);
        // Drops a preparation the export may have built on this test's device, so that it does not
        // reach the next test.
        zorvik_clarity_prepare_clear();
        optical::signpostLog().setSink(previousSink_);
    }

    // Looks through everything recorded since the sink was last cleared. A test that asks which
    // path one particular score took must clear the sink before that score.
    bool stageOpened(const std::string& stage) const {
        const auto events = sink_->events();
        return std::any_of(events.begin(), events.end(), [&](const trace::Event& event) {
            return event.phase == trace::Event::Phase::Begin && event.message == stage;
        });
    }

    // The score of `bytes` through the export; fails the test on an error.
    double score(const std::vector<std::uint8_t>& bytes, std::uint32_t raw = 0) {
        const auto snapshot = snapshotOf(bytes, folder_.path(), "photo");
        const auto request = newRequest();
        // Scores lie between 0 and 1, so -1 shows that nothing was written.
        double value = -1;
        char* error = nullptr;
        const bool ok = zorvik_clarity_score_snapshot(snapshot.get(), raw, models_.c_str(),
                                                      request.get(), &value, &error);
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value; after a failure the caller goes on with whatever value holds.
        EXPECT_TRUE(ok) << takeMessage(error);
        EXPECT_EQ(error, nullptr);
        return value;
    }

    test::TempDirectory folder_;
    const std::string models_ = modelDirectory();
    std::shared_ptr<trace::MemorySink> sink_ = std::make_shared<trace::MemorySink>();
    // Both previous objects are owned here, so they stay alive until TearDown puts them back.
    std::shared_ptr<trace::Sink> previousSink_;
    std::shared_ptr<compute::Device> previousDevice_;
};

// Increasingly blurred copies of one photograph rank in order.
TEST_F(ClarityScoreTest, ABlurLadderRanksInOrder) {
    const OwnedImage sharp = astronaut();
    std::vector<double> scores = {score(encode(sharp))};
    // Each copy is blurred from the sharp original and not from the step before, so the radius
    // alone sets the amount of blur.
    for (int radius : {1, 2, 4, 8}) {
        scores.push_back(score(encode(blurred(sharp, radius))));
    }
    for (std::size_t i = 0; i < scores.size(); ++i) {
        EXPECT_GE(scores[i], 0.0);
        EXPECT_LE(scores[i], 1.0);
        if (i > 0) {
            EXPECT_LT(scores[i], scores[i - 1]) << "step " << i;
        }
    }
    EXPECT_TRUE(stageOpened("App.ClarityScore.CPUPrepare"));
}

// The kernels give the CPU path's values bit for bit: both shortcuts at 512,
// either pass alone, and both passes.
TEST_F(ClarityScoreTest, DevicePreparationEqualsTheCpuPath) {
    auto device = std::make_shared<EmulatedDevice>();
    rawaf::ClarityRankPrepare prepare(packingA(), device);
    // 512 x 512 needs no resizing, 512 x 777 only the vertical pass, 901 x 512 only the horizontal
    // one, and the last two need both.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
        {512, 512}, {512, 777}, {901, 512}, {1000, 600}, {640, 1100}};
    std::uint32_t seed = 1;
    for (const auto& [width, height] : sizes) {
        const OwnedImage image = photo(width, height, seed++);
        std::vector<std::uint16_t> values(focus::tileValues, 0);
        ASSERT_TRUE(prepare.prepare(image, values)) << width << " x " << height;
        EXPECT_EQ(values, cpuPrepared(image, packingA())) << width << " x " << height;
        // The cached buffers grow to the largest photo.
        EXPECT_GE(prepare.inputBufferBytes(), image.pixels.size());
    }
    // Two pipelines serve all five photos, so they are built with the preparation and not per
    // photo. Five commits mean one per photo, also where both passes run.
    EXPECT_EQ(device->pipelines.load(), 2);
    EXPECT_EQ(device->commits.load(), 5);
}

TEST_F(ClarityScoreTest, PreparationChecksItsInputs) {
    auto device = std::make_shared<EmulatedDevice>();
    rawaf::ClarityRankPrepare prepare(packingA(), device);
    std::vector<std::uint16_t> small(100);
    // The photo is acceptable here, so only the output length, 100 values instead of
    // focus::tileValues, can cause the refusal.
    EXPECT_EQ(failureOf([&] { prepare.prepare(photo(512, 512, 1), small); }),
              "Ranking input shape");
    std::vector<std::uint16_t> values(focus::tileValues);
    EXPECT_EQ(failureOf([&] { prepare.prepare(photo(500, 512, 1), values); }),
              "RAW AF requires tightly packed upright RGB8,short edge>=512,<=100MP");
    // Set after the preparation was built, so the failure comes from running the kernels and not
    // from construction.
    device->failExecution = true;
    EXPECT_EQ(failureOf([&] { prepare.prepare(photo(512, 512, 1), values); }),
              "Ranking GPU execution failed");

    EXPECT_EQ(failureOf([] { rawaf::ClarityRankPrepare none(packingA(), nullptr); }),
              "No ranking Metal device");
    device->missingKernel = "vertical_pack";
    EXPECT_EQ(failureOf([&] { rawaf::ClarityRankPrepare missing(packingA(), device); }),
              "Ranking Metal pipeline");
}

// Over the budget nothing is written and the preparation stays usable;
// cached buffers that would pass the budget are made again at exact sizes.
TEST_F(ClarityScoreTest, TheBudgetBoundsTheBuffers) {
    auto device = std::make_shared<EmulatedDevice>();
    device->dryRun = true;
    rawaf::ClarityRankPrepare prepare(packingA(), device);
    // Filled with 7 and not 0, so that a refused call that cleared or partly wrote the output
    // would be noticed.
    std::vector<std::uint16_t> values(focus::tileValues, 7);
    // 8,000 x 6,000: 144,000,000 bytes of RGB8 alone.
    EXPECT_FALSE(prepare.prepare(OwnedImage::packed(8000, 6000), values));
    EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](auto v) { return v == 7; }));
    // No commit and no input buffer: the photo is refused before anything is allocated or run.
    EXPECT_EQ(device->commits.load(), 0);
    EXPECT_EQ(prepare.inputBufferBytes(), 0u);

    // A wide photo (100,020,000 bytes), then a tall one whose buffers fit
    // but not together with the wide one's input buffer.
    const OwnedImage wide = OwnedImage::packed(20004, 1667);
    EXPECT_TRUE(prepare.prepare(wide, values));
    EXPECT_EQ(prepare.inputBufferBytes(), wide.pixels.size());
    // Its input takes 512 x 40000 x 3 = 61,440,000 bytes and its intermediate 40000 x 1536 =
    // 61,440,000, together 122,880,000. With the wide photo's 100,040,004-byte input kept instead,
    // the sum would be 161,480,004, so that larger buffer has to be given up for a smaller one.
    const OwnedImage tall = OwnedImage::packed(512, 40000);
    EXPECT_TRUE(prepare.prepare(tall, values));
    EXPECT_EQ(prepare.inputBufferBytes(), tall.pixels.size());
    EXPECT_EQ(prepare.intermediateBufferBytes(), 40000u * 1536);
    // The peak covers the whole test, including the moment of replacement, so the old input buffer
    // must be released before the new buffers are made.
    EXPECT_LE(device->peakBytes.load(), rawaf::kRankingBudget);
    // A smaller photo reuses the larger buffers.
    EXPECT_TRUE(prepare.prepare(OwnedImage::packed(600, 600), values));
    EXPECT_EQ(prepare.inputBufferBytes(), tall.pixels.size());
}

// The cache builds one preparation and keeps it; another packing, a
// failure or a clear makes it build again.
TEST_F(ClarityScoreTest, TheCachedPreparationIsRebuiltOnlyWhenItMustBe) {
    auto device = std::make_shared<EmulatedDevice>();
    compute::setDefaultDevice(device);
    optical::ClarityPreparationCache cache;
    const OwnedImage image = photo(700, 560, 3);
    std::vector<std::uint16_t> values(focus::tileValues);
    // A default-constructed token has no stop source, so a stop can never be requested through it.
    const std::stop_token never;
    using optical::DevicePreparation;

    EXPECT_EQ(cache.prepare(image, packingA(), values, never), DevicePreparation::Prepared);
    EXPECT_EQ(values, cpuPrepared(image, packingA()));
    EXPECT_EQ(cache.prepare(image, packingA(), values, never), DevicePreparation::Prepared);
    EXPECT_EQ(device->pipelines.load(), 2);

    EXPECT_EQ(cache.prepare(image, packingB(), values, never), DevicePreparation::Prepared);
    EXPECT_EQ(values, cpuPrepared(image, packingB()));
    EXPECT_EQ(device->pipelines.load(), 4);
    // Going back to the first packing builds two more pipelines, 4 to 6: the cache holds one
    // preparation, not one for each packing.
    EXPECT_EQ(cache.prepare(image, packingA(), values, never), DevicePreparation::Prepared);
    EXPECT_EQ(device->pipelines.load(), 6);

    // Over the budget: the CPU's turn, the preparation stays.
    EXPECT_EQ(cache.prepare(OwnedImage::packed(8000, 6000), packingA(), values, never),
              DevicePreparation::NotPrepared);
    EXPECT_TRUE(cache.cached());

    // A failure drops it; the next call builds a new one.
    device->failExecution = true;
    // The device's exception does not leave the cache; the caller gets the same answer as for a
    // photo over the budget, but here the preparation is dropped.
    EXPECT_EQ(cache.prepare(image, packingA(), values, never), DevicePreparation::NotPrepared);
    EXPECT_FALSE(cache.cached());
    device->failExecution = false;
    EXPECT_EQ(cache.prepare(image, packingA(), values, never), DevicePreparation::Prepared);
    // From 6 to 8 is a single rebuild, so neither the photo over the budget nor the failing call
    // built one.
    EXPECT_EQ(device->pipelines.load(), 8);

    // Cleared before the stopped call, so that cached() being false afterwards proves that the
    // call built nothing.
    cache.clear();
    EXPECT_FALSE(cache.cached());
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(cache.prepare(image, packingA(), values, stop.get_token()),
              DevicePreparation::Stopped);
    EXPECT_FALSE(cache.cached());

    // Without a device every call is the CPU's.
    compute::setDefaultDevice(nullptr);
    EXPECT_EQ(cache.prepare(image, packingA(), values, never), DevicePreparation::NotPrepared);
}

// Through the export: the same score with and without a device; the
// pipeline is built once, again after a clear, and a device failure is
// never reported.
TEST_F(ClarityScoreTest, TheDeviceGivesTheCpuScore) {
    const auto bytes = landscapeJpeg(900, 640);
    // Taken before a device is installed, so this is the CPU's score. Later ones are compared with
    // it exactly, which holds because the prepared planes are equal bit for bit.
    const double cpu = score(bytes);
    EXPECT_TRUE(stageOpened("App.ClarityScore.CPUPrepare"));

    auto device = std::make_shared<EmulatedDevice>();
    compute::setDefaultDevice(device);
    // Forgets the stages of the CPU score, which would otherwise make the check for CPUPrepare
    // below fail.
    sink_->clear();
    EXPECT_EQ(score(bytes), cpu);
    EXPECT_TRUE(stageOpened("App.ClarityScore.GPUPrepare"));
    EXPECT_FALSE(stageOpened("App.ClarityScore.CPUPrepare"));
    EXPECT_EQ(score(bytes), cpu);
    EXPECT_EQ(device->pipelines.load(), 2);

    zorvik_clarity_prepare_clear();
    EXPECT_EQ(score(bytes), cpu);
    EXPECT_EQ(device->pipelines.load(), 4);

    device->failExecution = true;
    sink_->clear();
    // score() also checks that the export succeeded without a message, so the fallback to the CPU
    // is invisible to the caller.
    EXPECT_EQ(score(bytes), cpu);
    EXPECT_TRUE(stageOpened("App.ClarityScore.CPUPrepare"));
}

TEST_F(ClarityScoreTest, ARawFileScoresAsItsPreview) {
    test::ArwOptions options;
    options.preview = landscapeJpeg(640, 520);
    const auto raw = test::makeSyntheticArw(options);
    // Exact equality: the RAW file is scored from its embedded preview alone, and the sensor data
    // around it has no influence.
    EXPECT_EQ(score(raw, 1), score(options.preview, 0));
}

TEST_F(ClarityScoreTest, InvalidArgumentsFailedDecodesAndStops) {
    const auto snapshot = snapshotOf(astronautJpeg(), folder_.path(), "frozen.jpg");
    const auto request = newRequest();
    const char* models = models_.c_str();
    double value = -1;
    struct Case {
        const ZorvikSourceSnapshot* snapshot;
        std::uint32_t raw;
        const char* models;
        const ZorvikFocusRequest* request;
        double* score;
    };
    // Each row spoils one argument and leaves the others valid, so each check is met on its own.
    // The raw flag takes 0 or 1, hence the 2.
    const Case cases[] = {
        {nullptr, 0, models, request.get(), &value},
        {snapshot.get(), 2, models, request.get(), &value},
        {snapshot.get(), 0, nullptr, request.get(), &value},
        {snapshot.get(), 0, models, nullptr, &value},
        {snapshot.get(), 0, models, request.get(), nullptr},
    };
    for (const Case& c : cases) {
        char* error = nullptr;
        EXPECT_FALSE(
            zorvik_clarity_score_snapshot(c.snapshot, c.raw, c.models, c.request, c.score, &error));
        EXPECT_EQ(takeMessage(error), "Invalid clarity score request");
    }
    EXPECT_EQ(value, -1);

    char* error = nullptr;
    const auto garbage = snapshotOf(std::vector<std::uint8_t>(4096, 0x5a), folder_.path(), "x");
    EXPECT_FALSE(
        zorvik_clarity_score_snapshot(garbage.get(), 0, models, request.get(), &value, &error));
    EXPECT_FALSE(takeMessage(error).empty());
    EXPECT_FALSE(
        zorvik_clarity_score_snapshot(snapshot.get(), 0, "", request.get(), &value, &error));
    EXPECT_EQ(takeMessage(error), "Missing focus/face model directory");
    // Starts at 1 so that the 0 has to come from the call. It shows that the failed scores above
    // gave back their decoding slots.
    std::size_t active = 1;
    zorvik_decoded_source_statistics(&active, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(active, 0u);

    sink_->clear();
    // Cancelled before the call begins: it returns false with no message, which is how a caller
    // tells a stop from a failure, and it never reaches the decoding stage.
    zorvik_focus_request_cancel(request.get());
    EXPECT_FALSE(
        zorvik_clarity_score_snapshot(snapshot.get(), 0, models, request.get(), &value, &error));
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(value, -1);
    EXPECT_FALSE(stageOpened("App.Predecode"));
}

TEST_F(ClarityScoreTest, AStopWakesAScoreWaitingForASlot) {
    const auto snapshot = snapshotOf(astronautJpeg(), folder_.path(), "frozen.jpg");
    const auto request = newRequest();
    auto& slots = optical::decodedSourceSlots();
    // Holding both slots until the test ends leaves none for the score, so only the stop can make
    // it return.
    auto first = slots.acquire({});
    auto second = slots.acquire({});
    bool result = true;
    char* error = nullptr;
    double value = -1;
    std::thread scoring([&] {
        result = zorvik_clarity_score_snapshot(snapshot.get(), 0, models_.c_str(), request.get(),
                                               &value, &error);
    });
    // Polls for up to about two seconds. The cancel must come after the score is seen waiting, or
    // the test would only repeat the case of a request cancelled beforehand.
    std::size_t waiting = 0;
    for (int i = 0; i < 2000 && waiting == 0; ++i) {
        zorvik_decoded_source_statistics(nullptr, &waiting, nullptr, nullptr, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(waiting, 1u);
    zorvik_focus_request_cancel(request.get());
    scoring.join();
    // The scoring thread writes these variables without a lock; reading them is sound only after
    // the join.
    EXPECT_FALSE(result);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(value, -1);
}

// Scores from several threads overlap their decoding and preparation and
// agree with one another.
TEST_F(ClarityScoreTest, ConcurrentScoresAgree) {
    compute::setDefaultDevice(std::make_shared<EmulatedDevice>());
    const auto bytes = encode(astronaut());
    const double expected = score(bytes);
    // Never resized while the threads run: each writes its own element, so no lock is needed, and
    // an element left at -1 differs from the expected score.
    std::vector<double> scores(6, -1);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < scores.size(); ++i) {
        threads.emplace_back([&, i] {
            // The threads share one folder, so each snapshot gets a name of its own.
            const auto snapshot = snapshotOf(bytes, folder_.path(), "photo" + std::to_string(i));
            const auto request = newRequest();
            // One thread drops the cached preparation while others may be using it; scores under
            // way must still come out the same.
            if (i == 3) {
                zorvik_clarity_prepare_clear();
            }
            zorvik_clarity_score_snapshot(snapshot.get(), 0, models_.c_str(), request.get(),
                                          &scores[i], nullptr);
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (double value : scores) {
        EXPECT_EQ(value, expected);
    }
}

} // namespace
