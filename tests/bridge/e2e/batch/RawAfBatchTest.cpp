#include "native/analysis/focus/native/half_float.h"
#include "native/core/engine/raw_af_scheduler.h"
#include "tests/bridge/e2e/batch/FakeFocusEngine.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace zorvik;
using namespace zorvik::rawaf;
using namespace zorvik::test::batch;

// Small photos of both orientations, one at the smallest size.
const std::vector<std::string> kPhotos = {"photo-640x560-1", "photo-512x512-2", "photo-720x600-3",
                                          "photo-540x700-4"};

Loader namedLoader() {
    return [](const std::string& path, std::size_t) {
        return loadNamed(path);
    };
}

BatchResult runWith(const std::vector<std::string>& paths, Engine& engine,
                    const ScheduleOptions& options, Auxiliary* auxiliary = nullptr) {
    return runBatch(paths, engine, options, namedLoader(), {}, &engine, {}, auxiliary, {}, {});
}

std::string describe(const ScheduleOptions& o) {
    return "workers " + std::to_string(o.workers) + " inFlight " + std::to_string(o.inFlight) +
           " pipeline " + std::to_string(o.pipeline) + " host " +
           std::to_string(o.hostClarityBatch) + " clarity " + std::to_string(o.clarityMode) +
           " composeNow " + std::to_string(o.composeNow);
}

// The auxiliary face head: a logit per 256 x 256 cell from the photo's
// pixels, positive where the photo is bright, so regions appear.
class FakeAuxiliary final : public Auxiliary {
public:
    struct Prepared final : AuxiliaryInput {
        std::vector<std::uint16_t> head;
    };

    std::unique_ptr<AuxiliaryInput> prepare(const OwnedImage& image, bool) override {
        ++prepares;
        auto input = std::make_unique<Prepared>();
        input->head.resize(kDefocusValues);
        for (std::size_t r = 0; r < 256; ++r) {
            for (std::size_t c = 0; c < 256; ++c) {
                const std::size_t x = c * image.width / 256;
                const std::size_t y = r * image.height / 256;
                const float value =
                    (static_cast<float>(image.pixels[y * image.stride + 3 * x]) - 150.0f) / 20.0f;
                input->head[r * 256 + c] = focus::floatToHalf(value);
            }
        }
        return input;
    }

    std::vector<std::uint16_t> predict(AuxiliaryInput& input) override {
        return static_cast<Prepared&>(input).head;
    }

    std::atomic<int> prepares{0};
};

struct ClarityArrangement {
    std::uint32_t mode;
    bool composeNow;
};

class RawAfBatchPathsTest : public ::testing::TestWithParam<ClarityArrangement> {};

// The parallel path, in every arrangement of workers, window, pipelining and
// clarity batching, gives the records of the serial path.
TEST_P(RawAfBatchPathsTest, ParallelArrangementsGiveTheSerialRecords) {
    struct Arrangement {
        std::uint32_t workers;
        std::uint32_t inFlight;
        bool pipeline;
        std::uint32_t host;
    };
    const Arrangement arrangements[] = {
        {1, 1, true, 1}, {2, 3, true, 1}, {8, 8, false, 1}, {2, 1, true, 8}, {3, 1, true, 16},
    };
    ScheduleOptions serial;
    serial.workers = 0;
    serial.clarityMode = GetParam().mode;
    serial.composeNow = GetParam().composeNow;
    FakeFocusEngine serialEngine;
    const BatchResult reference = runWith(kPhotos, serialEngine, serial);
    ASSERT_EQ(reference.records.size(), kPhotos.size());
    EXPECT_FALSE(reference.cancelled);
    for (const Arrangement& a : arrangements) {
        ScheduleOptions options = serial;
        options.workers = a.workers;
        options.inFlight = a.inFlight;
        options.pipeline = a.pipeline;
        options.hostClarityBatch = a.host;
        FakeFocusEngine engine;
        const BatchResult result = runWith(kPhotos, engine, options);
        const std::string where = describe(options);
        ASSERT_EQ(result.records.size(), kPhotos.size()) << where;
        EXPECT_FALSE(result.cancelled) << where;
        for (std::size_t i = 0; i < kPhotos.size(); ++i) {
            expectSameRecord(result.records[i], reference.records[i],
                             where + " photo " + std::to_string(i));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ClarityModes, RawAfBatchPathsTest,
                         ::testing::Values(ClarityArrangement{2, true},
                                           ClarityArrangement{2, false},
                                           ClarityArrangement{1, true},
                                           ClarityArrangement{0, true}));

TEST(RawAfBatchTest, RecordsDescribeTheSearchOverviewAndClarity) {
    ScheduleOptions options;
    options.workers = 2;
    options.clarityMode = 2;
    FakeFocusEngine engine;
    const BatchResult result = runWith({"photo-1000x700-3"}, engine, options);
    ASSERT_EQ(result.records.size(), 1u);
    const Record& record = result.records[0];
    EXPECT_EQ(record.path, "photo-1000x700-3");
    EXPECT_EQ(record.width, 1000);
    EXPECT_EQ(record.height, 700);
    EXPECT_GT(record.tileCount, 0u);
    EXPECT_EQ(record.tileCount, record.tiles.size());
    ASSERT_LT(record.selected, record.candidates.size());
    EXPECT_EQ(record.selection.x, record.candidates[record.selected].selection.x);
    EXPECT_EQ(record.coarsePoint.x, record.candidates[0].center.x);
    EXPECT_TRUE(record.hasOverview);
    EXPECT_EQ(record.overviewClarity.size(), kDefocusValues);
    ASSERT_TRUE(record.clarity);
    ASSERT_TRUE(record.composedClarity);
    EXPECT_EQ(record.clarity->columns, 500);
    EXPECT_FALSE(record.clarityTiles.empty());
    EXPECT_EQ(record.jpegFacts.orientation, 6);
    EXPECT_EQ(record.jpegFacts.iccProfileBytes, 42u);
    EXPECT_EQ(record.timings.count("jpeg_turbo_decode"), 1u);
    EXPECT_GE(result.seconds, 0.0);
    // One coarse and one fine prediction per tile; the overview comes from
    // the coarse input.
    const auto calls = engine.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "predict"),
              static_cast<long>(1 + record.tileCount));
    EXPECT_EQ(calls.front(), "begin");
    EXPECT_EQ(calls[2], "defocus");
}

TEST(RawAfBatchTest, TimingNamesOfEachPath) {
    ScheduleOptions options;
    options.clarityMode = 2;
    options.workers = 0;
    FakeFocusEngine serialEngine;
    const auto serial = runWith({"photo-768x600-1"}, serialEngine, options);
    ASSERT_EQ(serial.records.size(), 1u);
    const std::vector<std::string> serialNames = {"af_cpu",
                                                  "clarity_compose",
                                                  "clarity_cpu",
                                                  "clarity_model",
                                                  "clarity_overview",
                                                  "clarity_pack",
                                                  "coarse_model",
                                                  "decode",
                                                  "fine_model",
                                                  "jpeg_turbo_decode",
                                                  "latency",
                                                  "pack",
                                                  "resize"};
    EXPECT_EQ(timingNames(serial.records[0]), serialNames);

    // The early path of the focus and face analysis.
    options.workers = 2;
    options.hostClarityBatch = 8;
    FakeFocusEngine engine;
    const auto early = runBatch(
        {"photo-768x600-1"}, engine, options, namedLoader(), {}, &engine, {}, nullptr,
        [](const OwnedImage&, bool) {}, [] {});
    ASSERT_EQ(early.records.size(), 1u);
    const std::vector<std::string> earlyNames = {
        "admitted_latency",    "af_cpu",        "ane_queue_wait",
        "clarity_compose",     "clarity_cpu",   "clarity_model",
        "clarity_overview",    "clarity_pack",  "coarse_model",
        "coarse_wait",         "decode",        "fine_model",
        "jpeg_turbo_decode",   "latency",       "pack",
        "photo_prediction",    "photo_prepare", "photo_prepare_wait",
        "queue_before_decode", "resize"};
    EXPECT_EQ(timingNames(early.records[0]), earlyNames);
}

TEST(RawAfBatchTest, OptionsAreCheckedInOrderBeforeAnyWork) {
    const PhotoPreparation prepare = [](const OwnedImage&, bool) {
    };
    const EarlyPrediction early = [] {
    };
    FakeAuxiliary auxiliary;
    struct Case {
        std::uint32_t workers;
        std::uint32_t inFlight;
        std::uint32_t host;
        bool prepare;
        bool early;
        bool auxiliary;
        const char* message;
    };
    const char* const workers = "RAW AF workers0..8,in-flight1..8";
    const char* const host = "Clarity host batch must be1/8/16";
    const char* const earlyMessage =
        "Early photo prediction requires preparation,workers2..8,in-flight1,no auxiliary";
    const Case cases[] = {
        {9, 1, 1, false, false, false, workers},
        {2, 0, 1, false, false, false, workers},
        {2, 9, 1, false, false, false, workers},
        {9, 1, 4, false, false, false, workers},
        {2, 1, 4, false, false, false, host},
        {2, 2, 16, false, false, false, "Host clarity requires in-flight1"},
        {2, 2, 1, true, false, false, "Photo preparation requires in-flight1"},
        {1, 1, 1, true, true, false, earlyMessage},
        {2, 1, 1, false, true, false, earlyMessage},
        {2, 1, 1, true, true, true, earlyMessage},
    };
    for (const Case& c : cases) {
        ScheduleOptions options;
        options.workers = c.workers;
        options.inFlight = c.inFlight;
        options.hostClarityBatch = c.host;
        FakeFocusEngine engine;
        int loads = 0;
        try {
            runBatch(
                kPhotos, engine, options,
                [&](const std::string& path, std::size_t) {
                    ++loads;
                    return loadNamed(path);
                },
                {}, &engine, {}, c.auxiliary ? &auxiliary : nullptr,
                c.prepare ? prepare : PhotoPreparation{}, c.early ? early : EarlyPrediction{});
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
        EXPECT_EQ(loads, 0);
        EXPECT_EQ(engine.inputsCreated(), 0u);
    }
}

TEST(RawAfBatchTest, EmptyBatchesAndBatchesStoppedBeforeTheyStart) {
    for (std::uint32_t workers : {0u, 2u}) {
        ScheduleOptions options;
        options.workers = workers;
        FakeFocusEngine engine;
        const BatchResult empty = runWith({}, engine, options);
        EXPECT_TRUE(empty.records.empty());
        EXPECT_FALSE(empty.cancelled);
        EXPECT_GE(empty.seconds, 0.0);
        EXPECT_TRUE(engine.calls().empty()) << "workers " << workers;

        std::stop_source stop;
        stop.request_stop();
        options.stop = stop.get_token();
        options.inFlight = workers == 0 ? 1 : 3;
        const BatchResult stopped = runWith(kPhotos, engine, options);
        EXPECT_TRUE(stopped.records.empty());
        EXPECT_TRUE(stopped.cancelled);
        EXPECT_TRUE(engine.calls().empty()) << "workers " << workers;
    }
}

// A stop requested while the third photo loads keeps the two records before.
TEST(RawAfBatchTest, StopBetweenPhotosKeepsTheEarlierRecords) {
    for (std::uint32_t workers : {0u, 1u, 4u}) {
        ScheduleOptions options;
        options.workers = workers;
        options.clarityMode = 2;
        std::stop_source stop;
        options.stop = stop.get_token();
        FakeFocusEngine engine;
        const BatchResult result = runBatch(kPhotos, engine, options,
                                            [&](const std::string& path, std::size_t) {
                                                if (path == kPhotos[2]) {
                                                    stop.request_stop();
                                                }
                                                return loadNamed(path);
                                            },
                                            {}, &engine, {}, nullptr, {}, {});
        EXPECT_TRUE(result.cancelled) << workers;
        ASSERT_EQ(result.records.size(), 2u) << workers;
        EXPECT_EQ(result.records[1].path, kPhotos[1]);
    }
}

// A stop during the fine tiles, seen by the model hook, abandons that photo.
TEST(RawAfBatchTest, StopDuringTheFineTilesAbandonsThePhoto) {
    for (std::uint32_t workers : {0u, 2u}) {
        ScheduleOptions options;
        options.workers = workers;
        std::stop_source stop;
        options.stop = stop.get_token();
        FakeFocusEngine engine;
        int predictions = 0;
        engine.hook = [&](const std::string& call) {
            if (call == "predict" && ++predictions == 3) {
                stop.request_stop();
            }
        };
        const BatchResult result = runWith(kPhotos, engine, options);
        EXPECT_TRUE(result.cancelled);
        EXPECT_TRUE(result.records.empty());
    }
}

TEST(RawAfBatchTest, ACameraRecordedPointReplacesTheSearch) {
    struct Case {
        double x;
        double y;
        double expectedX;
        double expectedY;
    };
    const Case cases[] = {{0.5, 0.5, 399.5, 299.5}, {1.0, 1.0, 799.0, 599.0}, {0, 0, 0, 0}};
    for (std::uint32_t workers : {0u, 2u}) {
        for (const Case& c : cases) {
            ScheduleOptions options;
            options.workers = workers;
            options.clarityMode = 2;
            FakeFocusEngine engine;
            int focusCalls = 0;
            const BatchResult result = runBatch(
                {"photo-800x600-5"}, engine, options,
                [&](const std::string& path, std::size_t) {
                    LoadedPhoto photo = loadNamed(path);
                    photo.focusX = c.x;
                    photo.focusY = c.y;
                    photo.hasFocus = true;
                    return photo;
                },
                [&](std::size_t, const Record&, const LoadedPhoto&, const OwnedImage&,
                    const std::vector<AfHead>&, const Merge&) { ++focusCalls; },
                &engine, {}, nullptr, {}, {});
            ASSERT_EQ(result.records.size(), 1u);
            const Record& record = result.records[0];
            EXPECT_EQ(record.coarsePoint.x, c.expectedX);
            EXPECT_EQ(record.coarsePoint.y, c.expectedY);
            EXPECT_EQ(record.selection.x, c.expectedX);
            EXPECT_EQ(record.selection.y, c.expectedY);
            EXPECT_EQ(record.tileCount, 0u);
            EXPECT_TRUE(record.candidates.empty());
            EXPECT_EQ(record.timings.count("coarse_model"), 0u);
            EXPECT_EQ(focusCalls, 0);
            EXPECT_TRUE(record.hasOverview);
            EXPECT_TRUE(record.clarity);
            const auto calls = engine.calls();
            EXPECT_EQ(std::count(calls.begin(), calls.end(), "predict"), 0);
        }
    }
}

TEST(RawAfBatchTest, AnInvalidCameraPointFailsTheBatch) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const auto& [x, y] : {std::pair{1.2, 0.5}, std::pair{0.5, -0.1}, std::pair{nan, 0.5}}) {
        for (std::uint32_t workers : {0u, 2u}) {
            ScheduleOptions options;
            options.workers = workers;
            FakeFocusEngine engine;
            try {
                runBatch({"photo-768x600-1"}, engine, options,
                         [&](const std::string& path, std::size_t) {
                             LoadedPhoto photo = loadNamed(path);
                             photo.focusX = x;
                             photo.focusY = y;
                             photo.hasFocus = true;
                             return photo;
                         },
                         {}, &engine, {}, nullptr, {}, {});
                ADD_FAILURE() << "accepted " << x << ", " << y;
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "Invalid normalized camera focus");
            }
        }
    }
}

TEST(RawAfBatchTest, AFailingLoaderFailsTheWholeBatch) {
    const std::vector<std::string> paths = {kPhotos[0], kPhotos[1], "broken", kPhotos[2],
                                            kPhotos[3]};
    for (std::uint32_t workers : {0u, 1u, 3u}) {
        for (std::uint32_t inFlight : {1u, 5u}) {
            ScheduleOptions options;
            options.workers = workers;
            options.inFlight = inFlight;
            options.clarityMode = 2;
            FakeFocusEngine engine;
            try {
                runWith(paths, engine, options);
                ADD_FAILURE() << "no failure";
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "no such test photo: broken");
            }
        }
    }
}

TEST(RawAfBatchTest, ASmallPhotoFailsImageValidation) {
    for (std::uint32_t workers : {0u, 2u}) {
        ScheduleOptions options;
        options.workers = workers;
        FakeFocusEngine engine;
        try {
            runWith({"photo-511x700-1"}, engine, options);
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(),
                         "RAW AF requires tightly packed upright RGB8,short edge>=512,<=100MP");
        }
    }
}

TEST(RawAfBatchTest, CallbacksSeeEveryHeadAndTheLoaderItsWorker) {
    for (std::uint32_t workers : {0u, 3u}) {
        ScheduleOptions options;
        options.workers = workers;
        options.inFlight = workers == 0 ? 1 : 3;
        options.clarityMode = 2;
        FakeFocusEngine engine;
        std::mutex mutex;
        std::set<std::size_t> loaderWorkers;
        std::vector<std::size_t> focusIndexes;
        std::vector<std::size_t> clarityIndexes;
        const BatchResult result = runBatch(
            kPhotos, engine, options,
            [&](const std::string& path, std::size_t worker) {
                {
                    std::lock_guard lock(mutex);
                    loaderWorkers.insert(worker);
                }
                return loadNamed(path);
            },
            [&](std::size_t index, const Record& record, const LoadedPhoto& photo,
                const OwnedImage& resized, const std::vector<AfHead>& heads, const Merge& merge) {
                focusIndexes.push_back(index);
                EXPECT_EQ(heads.size(), 1 + record.tileCount);
                EXPECT_EQ(photo.image.width, static_cast<std::uint32_t>(record.width));
                EXPECT_EQ(resized.width, 512u);
                EXPECT_GT(merge.columns, 0);
            },
            &engine,
            [&](std::size_t index, const Record& record, const std::vector<DefocusHead>& heads) {
                clarityIndexes.push_back(index);
                EXPECT_EQ(heads.size(), record.clarityTiles.size());
            },
            nullptr, {}, {});
        ASSERT_EQ(result.records.size(), kPhotos.size());
        EXPECT_EQ(focusIndexes, (std::vector<std::size_t>{0, 1, 2, 3}));
        EXPECT_EQ(clarityIndexes, (std::vector<std::size_t>{0, 1, 2, 3}));
        if (workers == 0) {
            EXPECT_EQ(loaderWorkers, std::set<std::size_t>{0});
        } else {
            EXPECT_LT(*loaderWorkers.rbegin(), std::size_t{workers});
        }
        for (const Record& record : result.records) {
            EXPECT_EQ(record.timings.count("admitted_latency"), workers == 0 ? 0u : 1u);
            EXPECT_EQ(record.timings.count("ane_queue_wait"), workers == 0 ? 0u : 1u);
        }
    }
}

TEST(RawAfBatchTest, WithoutAClarityEngineThereIsNoOverviewAndNoClarity) {
    for (std::uint32_t workers : {0u, 2u}) {
        ScheduleOptions options;
        options.workers = workers;
        options.clarityMode = 2;
        FakeFocusEngine engine;
        int clarityCalls = 0;
        const BatchResult result = runBatch(
            {kPhotos[0]}, engine, options, namedLoader(), {}, nullptr,
            [&](std::size_t, const Record&, const std::vector<DefocusHead>&) { ++clarityCalls; },
            nullptr, {}, {});
        ASSERT_EQ(result.records.size(), 1u);
        EXPECT_FALSE(result.records[0].hasOverview);
        EXPECT_FALSE(result.records[0].clarity);
        EXPECT_EQ(clarityCalls, 0);

        // Another clarity mode keeps the clarity map but has no overview.
        options.clarityMode = 0;
        const BatchResult local = runWith({kPhotos[0]}, engine, options);
        EXPECT_FALSE(local.records[0].hasOverview);
        EXPECT_TRUE(local.records[0].clarity);
    }
}

// An auxiliary face model gives the same face map on every path, prepared
// inside the photo task or in a task of its own.
TEST(RawAfBatchTest, AuxiliaryFaceMapsAgreeOnEveryPath) {
    ScheduleOptions serial;
    serial.workers = 0;
    serial.clarityMode = 2;
    FakeFocusEngine serialEngine;
    FakeAuxiliary serialAuxiliary;
    const BatchResult reference = runWith(kPhotos, serialEngine, serial, &serialAuxiliary);
    ASSERT_EQ(reference.records.size(), kPhotos.size());
    ASSERT_TRUE(reference.records[0].face);
    EXPECT_FALSE(reference.records[0].face->regions.empty());
    EXPECT_EQ(reference.records[0].timings.count("face_cpu"), 1u);

    // Split (its own task), unsplit with pipelining off, unsplit with a
    // window of two.
    const std::tuple<std::uint32_t, std::uint32_t, bool> arrangements[] = {
        {2, 1, true}, {2, 1, false}, {3, 2, true}};
    for (const auto& [workers, inFlight, pipeline] : arrangements) {
        ScheduleOptions options = serial;
        options.workers = workers;
        options.inFlight = inFlight;
        options.pipeline = pipeline;
        FakeFocusEngine engine;
        FakeAuxiliary auxiliary;
        const BatchResult result = runWith(kPhotos, engine, options, &auxiliary);
        ASSERT_EQ(result.records.size(), kPhotos.size());
        EXPECT_EQ(auxiliary.prepares.load(), static_cast<int>(kPhotos.size()));
        for (std::size_t i = 0; i < kPhotos.size(); ++i) {
            expectSameRecord(result.records[i], reference.records[i], describe(options));
            EXPECT_EQ(result.records[i].timings.count("face_prepare"), 1u);
            EXPECT_EQ(result.records[i].timings.count("face_model"), 1u);
        }
    }
}

// The early path: the preparation runs on a worker and has finished before
// the early prediction, which comes before the coarse model step.
TEST(RawAfBatchTest, EarlyPredictionFollowsThePreparationAndPrecedesTheCoarseStep) {
    ScheduleOptions options;
    options.workers = 2;
    options.clarityMode = 2;
    options.hostClarityBatch = 8;
    options.composeNow = false;
    FakeFocusEngine engine;
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> prepared{false};
    std::atomic<int> preparations{0};
    std::vector<std::size_t> callsAtPrediction;
    const BatchResult result = runBatch(
        kPhotos, engine, options, namedLoader(), {}, &engine, {}, nullptr,
        [&](const OwnedImage& image, bool vectorized) {
            EXPECT_NE(std::this_thread::get_id(), caller);
            EXPECT_TRUE(vectorized);
            EXPECT_GE(image.width, 512u);
            ++preparations;
            prepared = true;
        },
        [&] {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            EXPECT_TRUE(prepared.exchange(false));
            callsAtPrediction.push_back(engine.calls().size());
        });
    ASSERT_EQ(result.records.size(), kPhotos.size());
    EXPECT_EQ(preparations.load(), static_cast<int>(kPhotos.size()));
    const auto calls = engine.calls();
    ASSERT_EQ(callsAtPrediction.size(), kPhotos.size());
    for (std::size_t at : callsAtPrediction) {
        ASSERT_LT(at, calls.size());
        EXPECT_EQ(calls[at], "begin");
    }
    for (const Record& record : result.records) {
        EXPECT_TRUE(record.lazyClarity);
        EXPECT_FALSE(record.clarity);
        EXPECT_TRUE(record.composedClarity);
    }
}

TEST(RawAfBatchTest, FailuresOfThePreparationAndOfTheEarlyPredictionFailTheBatch) {
    ScheduleOptions options;
    options.workers = 2;
    for (int failing = 0; failing < 2; ++failing) {
        FakeFocusEngine engine;
        try {
            runBatch(
                kPhotos, engine, options, namedLoader(), {}, &engine, {}, nullptr,
                [&](const OwnedImage&, bool) {
                    if (failing == 0) {
                        throw std::runtime_error("Unsupported M4 canvas");
                    }
                },
                [&] {
                    if (failing == 1) {
                        throw std::out_of_range("no batch entry");
                    }
                });
            ADD_FAILURE() << "no failure";
        } catch (const std::exception& error) {
            EXPECT_STREQ(error.what(), failing == 0 ? "Unsupported M4 canvas" : "no batch entry");
        }
    }
}

TEST(RawAfBatchTest, ClarityInputsPerArrangement) {
    struct Case {
        std::uint32_t host;
        bool pipeline;
        std::uint32_t workers;
        std::size_t inputs;
    };
    const Case cases[] = {{8, true, 2, 16},  {8, true, 0, 8}, {8, false, 2, 8},
                          {16, true, 1, 32}, {1, true, 2, 2}, {1, false, 0, 2}};
    for (const Case& c : cases) {
        ScheduleOptions options;
        options.hostClarityBatch = c.host;
        options.pipeline = c.pipeline;
        options.workers = c.workers;
        FakeFocusEngine engine;
        EXPECT_EQ(clarityInputs(engine, options).size(), c.inputs);
    }
}

// The default loader decodes JPEG files, one decoder per worker.
TEST(RawAfBatchTest, TheDefaultLoaderDecodesFiles) {
    test::TempDirectory folder;
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        test::JpegOptions jpeg;
        jpeg.width = 640 + 64 * i;
        jpeg.height = 560;
        jpeg.seed = static_cast<std::uint32_t>(i + 1);
        const auto bytes = test::makeJpeg(jpeg);
        paths.push_back(
            folder.write("photo" + std::to_string(i) + ".jpg", bytes.data(), bytes.size()));
    }
    ScheduleOptions options;
    options.workers = 0;
    options.clarityMode = 2;
    FakeFocusEngine serialEngine;
    const BatchResult serial =
        runBatch(paths, serialEngine, options, {}, {}, &serialEngine, {}, nullptr, {}, {});
    options.workers = 2;
    options.inFlight = 3;
    FakeFocusEngine engine;
    const BatchResult parallel =
        runBatch(paths, engine, options, {}, {}, &engine, {}, nullptr, {}, {});
    ASSERT_EQ(serial.records.size(), 3u);
    ASSERT_EQ(parallel.records.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        expectSameRecord(parallel.records[i], serial.records[i], "default loader");
        EXPECT_EQ(serial.records[i].width, 640 + 64 * static_cast<int>(i));
        EXPECT_EQ(serial.records[i].timings.count("jpeg_turbo_decode"), 1u);
    }

    options.workers = 0;
    try {
        runBatch({"/nonexistent/photo.png"}, engine, options, {}, {}, &engine, {}, nullptr, {}, {});
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Unsupported photo extension: /nonexistent/photo.png");
    }
}

} // namespace
