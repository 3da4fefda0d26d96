/*
 * Runs the clarity stage, runClarity, against a fake engine and checks that batching, pipelining
 * and the CPU queue change how the work is done but not its result. The fake derives each head
 * from the packed planes, so a window packed wrongly or read from the wrong input shows up as a
 * different map. Expected maps come from reference(), which packs, reads and merges the tiles one
 * by one. Further tests cover input reuse, stopping, composing with an overview, and failures. A
 * hook in the fake engine lets a test stop or throw at a chosen model call.
 */
#include "native/core/engine/clarity_stage.h"

#include "tests/support/JpegFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

namespace {

using namespace zorvik::rawaf;
using zorvik::OwnedImage;

// Planes the engine can read back.
class FakeInput final : public Input {
public:
    // The buffer gets its full size here because data() hands out a raw pointer into it.
    FakeInput() : planes_(zorvik::focus::tileValues, 0) {}
    std::uint16_t* data() override { return planes_.data(); }
    void sourceTag(const void*, std::pair<int, int>) override {}
    const std::vector<std::uint16_t>& planes() const { return planes_; }

private:
    std::vector<std::uint16_t> planes_;
};

// The defocus head of a window: the red plane at every second pixel of every
// second row. Its FP16 values lie in [-2, 2], so the map depends on which
// window was packed where.
DefocusHead headOf(const Input& input) {
    // The cast is unchecked, so the input must be a FakeInput, as every input made by
    // FakeEngine::createInput is.
    const auto& planes = static_cast<const FakeInput&>(input).planes();
    DefocusHead head(kDefocusValues);
    for (std::size_t r = 0; r < 256; ++r) {
        for (std::size_t c = 0; c < 256; ++c) {
            // Rows of the plane are 512 values wide. For r = 1 and c = 3 the head value 259 comes
            // from plane value 2 * 512 + 6 = 1030.
            head[r * 256 + c] = planes[(2 * r) * 512 + 2 * c];
        }
    }
    return head;
}

// An engine that answers from the packed planes and records its calls.
class FakeEngine final : public Engine {
public:
    // These constants account for the range given at headOf: (0 - 0.5) / 0.25 = -2 and (1 - 0.5) /
    // 0.25 = 2.
    FakeEngine()
        : packing_(zorvik::focus::prepareHalfPacking({{0.5f, 0.5f, 0.5f}, {0.25f, 0.25f, 0.25f}})) {
    }

    const zorvik::focus::HalfPacking& packing() const override { return packing_; }
    void beginPhoto() override {}
    std::unique_ptr<Input> createInput() override { return std::make_unique<FakeInput>(); }
    // The stage has to get by with the two defocus calls; a call to this one throws instead of
    // returning a made-up head.
    AfHead predict(Input&) override { throw std::logic_error("not used"); }

    DefocusHead predictDefocus(Input& input) override {
        beforeCall();
        ++singleCalls;
        return headOf(input);
    }

    DefocusBatchResult predictDefocusBatch(std::span<Input* const> inputs,
                                           std::stop_token stop) override {
        // The hook runs before the call is recorded and before the token is read. A throwing hook
        // therefore leaves the call uncounted, while a stop requested by the hook already cancels
        // this same call.
        beforeCall();
        // Recorded ahead of the stop check, so a cancelled batch still counts as a call. An empty
        // list thus proves that the engine was not asked at all.
        batches.emplace_back(inputs.begin(), inputs.end());
        DefocusBatchResult result;
        if (stop.stop_requested()) {
            result.cancelled = true;
            return result;
        }
        // Heads are returned in the order of the inputs, which is what ties each head to its tile.
        for (Input* input : inputs) {
            result.heads.push_back(headOf(*input));
        }
        if (dropLastHead) {
            // Empties the last head but leaves it in the list, so the number of heads still
            // matches the number of inputs and only the head's own size gives the loss away.
            result.heads.back().clear();
        }
        return result;
    }

    DefocusBatchWork defocusBatchWork() const override { return {}; }
    EngineCounters counters() const override { return {}; }

    // Runs before every model call with the number of calls made so far.
    std::function<void(int)> hook;
    bool dropLastHead = false;
    int singleCalls = 0;
    // Non-owning pointers, one list per batch call. They are meant for comparing addresses, since
    // the inputs may be gone once the run is over.
    std::vector<std::vector<Input*>> batches;

private:
    void beforeCall() {
        if (hook) {
            // A batch counts as one call whatever its size, so the first model call sees 0 on
            // either kind of path.
            hook(singleCalls + static_cast<int>(batches.size()));
        }
    }

    zorvik::focus::HalfPacking packing_;
};

std::shared_ptr<const OwnedImage> photo(std::uint32_t width, std::uint32_t height) {
    OwnedImage image = OwnedImage::packed(width, height);
    image.pixels =
        zorvik::test::makePhotoPixels(static_cast<int>(width), static_cast<int>(height), 17);
    return std::make_shared<const OwnedImage>(std::move(image));
}

ClarityInputs makeInputs(Engine& engine, std::size_t count) {
    ClarityInputs inputs;
    for (std::size_t i = 0; i < count; ++i) {
        inputs.push_back(engine.createInput());
    }
    return inputs;
}

// Puts the selection at 40 % of the width and 60 % of the height. For 800 x 600 that is (320,
// 360), the point the path test passes to clarityPlan for its expected tiles.
Record recordFor(const OwnedImage& image) {
    Record record;
    record.width = static_cast<std::int32_t>(image.width);
    record.height = static_cast<std::int32_t>(image.height);
    record.selection.x = image.width * 0.4;
    record.selection.y = image.height * 0.6;
    return record;
}

// The map computed directly: every tile packed, read and merged in order.
ClarityMap reference(const OwnedImage& image, const TilePlan& tiles, bool full,
                     FakeEngine& engine) {
    // Only a full map gives the merge the photo's size; a local one passes 0 x 0.
    ClarityMerge merge(tiles, full ? static_cast<int>(image.width) : 0,
                       full ? static_cast<int>(image.height) : 0);
    // One input serves all tiles, so each head must be read before the next tile is packed over
    // it.
    FakeInput input;
    for (const TileOrigin& origin : tiles) {
        pack(image, origin, input, engine.packing(), true);
        merge.add(headOf(input), origin, true);
    }
    return merge.finish(static_cast<int>(image.width), static_cast<int>(image.height), true);
}

// Returns the text of the exception, or "no error" if the call returns normally, so a test can
// compare both outcomes as strings.
std::string message(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// One way to schedule the stage. A hostBatch of 1 leads to one predictDefocus call per tile, a
// larger one to predictDefocusBatch; queue tells whether the tests pass a CpuQueue or null.
struct Path {
    std::uint32_t hostBatch;
    bool pipeline;
    bool queue;

    // The inputs the stage needs on this path.
    std::size_t inputs() const {
        // Single calls need two inputs with or without a pipeline. Batches of 8 need 16 inputs
        // when pipeline and queue are both on, and 8 otherwise.
        if (hostBatch == 1) {
            return 2;
        }
        return pipeline && queue ? 2 * hostBatch : hostBatch;
    }
};

const Path kPaths[] = {{1, false, false}, {1, true, false}, {1, true, true},  {1, false, true},
                       {8, true, true},   {8, false, true}, {16, true, true}, {16, false, false}};

// Compares the map, tiles, heads and number of model calls of each path with the direct
// computation, in clarity modes 0 and 1.
TEST(ClarityStage, EveryPathGivesTheSameMap) {
    const auto image = photo(800, 600);
    CpuQueue queue(2);
    for (const std::uint32_t mode : {0u, 1u}) {
        FakeEngine engine;
        // In mode 1 the last tiles end at the photo's edge: 800 - 512 = 288 and 600 - 512 = 88.
        const TilePlan tiles =
            mode == 1 ? fullClarityPlan(800, 600) : clarityPlan({320, 360}, 800, 600);
        // Mode 1: x 0, 256, 288 and y 0, 88; mode 0: 4 x 4 tiles 96 and 28
        // apart.
        ASSERT_EQ(tiles.size(), mode == 1 ? 6u : 16u);
        const ClarityMap want = reference(*image, tiles, mode == 1, engine);
        for (const Path& path : kPaths) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " batch " +
                         std::to_string(path.hostBatch) + " pipeline " +
                         std::to_string(path.pipeline) + " queue " + std::to_string(path.queue));
            // A new engine per path keeps the call counts below free of earlier paths.
            FakeEngine fresh;
            ScheduleOptions options;
            options.clarityMode = mode;
            options.hostClarityBatch = path.hostBatch;
            options.pipeline = path.pipeline;
            Record record = recordFor(*image);
            std::vector<DefocusHead> heads;
            ASSERT_TRUE(runClarity(image, fresh, path.queue ? &queue : nullptr, options, record,
                                   &heads, makeInputs(fresh, path.inputs())));
            ASSERT_TRUE(record.clarity.has_value());
            EXPECT_EQ(record.clarity->clarity, want.clarity);
            EXPECT_EQ(record.clarity->views, want.views);
            EXPECT_EQ(record.clarity->columns, want.columns);
            EXPECT_EQ(record.clarityTiles.size(), tiles.size());
            // Modes 0 and 1 store their map directly, so nothing may be left for a compose step.
            EXPECT_FALSE(record.composedClarity.has_value());
            EXPECT_FALSE(record.lazyClarity);
            ASSERT_EQ(heads.size(), tiles.size());
            if (path.hostBatch == 1) {
                EXPECT_EQ(fresh.singleCalls, static_cast<int>(tiles.size()));
            } else {
                // Rounds up, as the last batch may be partly filled: 6 tiles in batches of 8 give
                // (6 + 7) / 8 = 1 call, 16 tiles give 23 / 8 = 2.
                EXPECT_EQ(fresh.batches.size(),
                          (tiles.size() + path.hostBatch - 1) / path.hostBatch);
            }
            for (const char* name : {"clarity_pack", "clarity_model", "clarity_cpu"}) {
                EXPECT_GT(record.timings[name], 0.0) << name;
            }
            // Looks the name up with count(), since indexing a map would insert it.
            EXPECT_EQ(record.timings.count("clarity_compose"), 0u);
        }
    }
}

// Packs each recorded tile again and compares its head with the one at the same index. Two heads
// swapped between or within batches would differ here.
TEST(ClarityStage, HeadsOutHoldsEveryHeadInTileOrder) {
    const auto image = photo(1400, 1100);
    CpuQueue queue(2);
    FakeEngine engine;
    ScheduleOptions options;
    options.hostClarityBatch = 8;
    Record record = recordFor(*image);
    std::vector<DefocusHead> heads;
    ASSERT_TRUE(runClarity(image, engine, &queue, options, record, &heads, makeInputs(engine, 16)));
    EXPECT_GE(heads.capacity(), 16u);
    FakeInput input;
    for (std::size_t i = 0; i < record.clarityTiles.size(); ++i) {
        pack(*image, record.clarityTiles[i], input, engine.packing(), true);
        ASSERT_EQ(heads[i], headOf(input)) << i;
    }
}

TEST(ClarityStage, HostBatchesAlternateInputSets) {
    // 1400 x 1100 in clarity mode 1: 5 x 4 = 20 tiles, batches of 8, 8, 4.
    const auto image = photo(1400, 1100);
    CpuQueue queue(2);
    for (const bool pipeline : {true, false}) {
        FakeEngine engine;
        // Held in a local so that the pointers recorded by the engine can be matched by address to
        // positions in this list.
        const ClarityInputs inputs = makeInputs(engine, 16);
        ScheduleOptions options;
        options.clarityMode = 1;
        options.hostClarityBatch = 8;
        options.pipeline = pipeline;
        Record record = recordFor(*image);
        ASSERT_TRUE(runClarity(image, engine, &queue, options, record, nullptr, inputs));
        ASSERT_EQ(engine.batches.size(), 3u);
        std::vector<std::vector<std::size_t>> used;
        for (const auto& batch : engine.batches) {
            std::vector<std::size_t> indices;
            for (Input* input : batch) {
                // A pointer that is not in the list yields index 16, which none of the expected
                // lists contain.
                const auto found = std::find_if(inputs.begin(), inputs.end(),
                                                [&](const auto& p) { return p.get() == input; });
                indices.push_back(static_cast<std::size_t>(found - inputs.begin()));
            }
            used.push_back(indices);
        }
        const std::vector<std::size_t> first{0, 1, 2, 3, 4, 5, 6, 7};
        // With the pipeline, consecutive batches use separate sets, and the third returns to the
        // first set. Without it, the first eight inputs serve every batch although sixteen are on
        // offer.
        const std::vector<std::size_t> second =
            pipeline ? std::vector<std::size_t>{8, 9, 10, 11, 12, 13, 14, 15} : first;
        EXPECT_EQ(used[0], first);
        EXPECT_EQ(used[1], second);
        EXPECT_EQ(used[2], (std::vector<std::size_t>{0, 1, 2, 3}));
    }
}

// A stop requested before the run makes the stage return false without a model call. The tiles are
// recorded all the same, so planning comes before the stop takes effect.
TEST(ClarityStage, StopBeforeTheCallKeepsTheOldMap) {
    const auto image = photo(1024, 768);
    CpuQueue queue(2);
    for (const Path& path : kPaths) {
        FakeEngine engine;
        std::stop_source stop;
        stop.request_stop();
        ScheduleOptions options;
        options.stop = stop.get_token();
        options.hostClarityBatch = path.hostBatch;
        options.pipeline = path.pipeline;
        Record record = recordFor(*image);
        record.clarity = ClarityMap{};
        // A marker value that shows whether the earlier map was left alone.
        record.clarity->columns = 77;
        EXPECT_FALSE(runClarity(image, engine, path.queue ? &queue : nullptr, options, record,
                                nullptr, makeInputs(engine, path.inputs())));
        ASSERT_TRUE(record.clarity.has_value());
        EXPECT_EQ(record.clarity->columns, 77);
        EXPECT_EQ(engine.singleCalls, 0);
        EXPECT_TRUE(engine.batches.empty());
        EXPECT_FALSE(record.clarityTiles.empty());
    }
}

TEST(ClarityStage, StopDuringTheLoopWaitsForItsTasks) {
    const auto image = photo(1400, 1100);
    CpuQueue queue(3);
    for (const Path& path : kPaths) {
        FakeEngine engine;
        std::stop_source stop;
        // Requests the stop inside the second model call. The hook refers to the local stop
        // source, so it must not run after this iteration ends.
        engine.hook = [&](int calls) {
            if (calls == 1) {
                stop.request_stop();
            }
        };
        ScheduleOptions options;
        options.stop = stop.get_token();
        // Mode 1 gives 20 tiles here, so even batches of 16 make a second call (16 and 4). With 16
        // tiles that path would make one call and the hook would not fire.
        options.clarityMode = 1;
        options.hostClarityBatch = path.hostBatch;
        options.pipeline = path.pipeline;
        Record record = recordFor(*image);
        EXPECT_FALSE(runClarity(image, engine, path.queue ? &queue : nullptr, options, record,
                                nullptr, makeInputs(engine, path.inputs())));
        EXPECT_FALSE(record.clarity.has_value());
        // The second call is the last one on every path. Single calls get no token and still
        // return a head; a batch call comes back cancelled, yet is counted.
        EXPECT_EQ(engine.singleCalls + static_cast<int>(engine.batches.size()), 2);
    }
}

// Mode 2 leaves the local map in composedClarity either way. composeNow decides whether it is
// merged with the overview at once or lazyClarity is set and clarity stays empty.
TEST(ClarityStage, ClarityModeTwoComposesNowOrLater) {
    const auto image = photo(2000, 1500);
    CpuQueue queue(2);
    std::vector<float> overview(kDefocusValues);
    for (std::size_t i = 0; i < overview.size(); ++i) {
        // A ramp along each run of 256 values, from 0 at the first to 1 at the last, so the
        // overview is not uniform.
        overview[i] = static_cast<float>(i % 256) / 255.0f;
    }
    for (const bool composeNow : {false, true}) {
        FakeEngine engine;
        ScheduleOptions options;
        options.clarityMode = 2;
        options.composeNow = composeNow;
        options.hostClarityBatch = 8;
        Record record = recordFor(*image);
        record.overviewClarity = overview;
        record.lazyClarity = composeNow; // a stale flag is cleared
        record.timings["clarity_compose"] = 1000.0;
        ASSERT_TRUE(
            runClarity(image, engine, &queue, options, record, nullptr, makeInputs(engine, 16)));
        // Built from the tiles the stage recorded, as a local map rather than a full one.
        const ClarityMap local = reference(*image, record.clarityTiles, false, engine);
        ASSERT_TRUE(record.composedClarity.has_value());
        EXPECT_EQ(record.composedClarity->clarity, local.clarity);
        if (composeNow) {
            EXPECT_FALSE(record.lazyClarity);
            ASSERT_TRUE(record.clarity.has_value());
            EXPECT_EQ(record.clarity->clarity,
                      composeClarity(overview, local, 2000, 1500, true).clarity);
        } else {
            EXPECT_TRUE(record.lazyClarity);
            EXPECT_FALSE(record.clarity.has_value());
        }
        // Set to the last compose step's duration, not added to.
        EXPECT_LT(record.timings["clarity_compose"], 1000.0);
    }
}

// Each block provokes one kind of failure and compares the exact message. Where a run fails after
// planning, the record keeps its tiles but gets no map.
TEST(ClarityStage, Failures) {
    const auto image = photo(1400, 1100);
    CpuQueue queue(2);
    {
        FakeEngine engine;
        engine.dropLastHead = true;
        for (const bool pipeline : {true, false}) {
            ScheduleOptions options;
            options.hostClarityBatch = 8;
            options.pipeline = pipeline;
            Record record = recordFor(*image);
            EXPECT_EQ(message([&] {
                          runClarity(image, engine, &queue, options, record, nullptr,
                                     makeInputs(engine, 16));
                      }),
                      "Incomplete host clarity outputs");
            EXPECT_FALSE(record.clarity.has_value());
            EXPECT_EQ(record.clarityTiles.size(), 16u);
        }
    }
    {
        FakeEngine engine;
        engine.hook = [](int calls) {
            // Fails the fourth model call, before the fake has counted it.
            if (calls == 3) {
                throw std::runtime_error("Split predict: boom");
            }
        };
        for (const Path& path : kPaths) {
            Record record = recordFor(*image);
            ScheduleOptions options;
            options.hostClarityBatch = path.hostBatch;
            options.pipeline = path.pipeline;
            // The engine is shared by all paths. Without the reset the count would stay at 3 after
            // the first failure, and every later call would throw, including those of the batched
            // paths.
            engine.singleCalls = 0;
            engine.batches.clear();
            const std::string failure = message([&] {
                runClarity(image, engine, path.queue ? &queue : nullptr, options, record, nullptr,
                           makeInputs(engine, path.inputs()));
            });
            if (path.hostBatch == 1) {
                EXPECT_EQ(failure, "Split predict: boom");
            } else {
                EXPECT_EQ(failure, "no error"); // two batches only
            }
        }
    }
    {
        FakeEngine engine;
        ScheduleOptions options;
        options.hostClarityBatch = 8;
        Record record = recordFor(*image);
        EXPECT_EQ(message([&] {
                      // With a queue and the default pipeline setting, batches of 8 need two sets,
                      // so 15 inputs are one short.
                      runClarity(image, engine, &queue, options, record, nullptr,
                                 makeInputs(engine, 15));
                  }),
                  "Too few clarity inputs");
        // Without the pipeline a single set of 8 is enough.
        options.pipeline = false;
        EXPECT_EQ(message([&] {
                      runClarity(image, engine, &queue, options, record, nullptr,
                                 makeInputs(engine, 8));
                  }),
                  "no error");
        // Single calls need two inputs even with neither queue nor pipeline, so one is refused.
        options.hostClarityBatch = 1;
        EXPECT_EQ(message([&] {
                      runClarity(image, engine, nullptr, options, record, nullptr,
                                 makeInputs(engine, 1));
                  }),
                  "Too few clarity inputs");
    }
    {
        FakeEngine engine;
        CpuQueue stopped(1);
        // Shut down before the run, so the stage meets a queue that takes no more work; single and
        // batched calls must both report it.
        stopped.shutdown();
        for (const std::uint32_t batch : {1u, 8u}) {
            ScheduleOptions options;
            options.hostClarityBatch = batch;
            Record record = recordFor(*image);
            EXPECT_EQ(message([&] {
                          runClarity(image, engine, &stopped, options, record, nullptr,
                                     makeInputs(engine, 16));
                      }),
                      "RAW AF queue stopped");
        }
    }
    {
        // A photo smaller than a tile fails in planning, before anything
        // else is touched.
        FakeEngine engine;
        // The photo below has 500 rows, fewer than the 512 a tile needs. Unlike the failures
        // above, this one leaves clarityTiles empty.
        ScheduleOptions options;
        Record record = recordFor(*image);
        EXPECT_EQ(message([&] {
                      runClarity(photo(600, 500), engine, nullptr, options, record, nullptr,
                                 makeInputs(engine, 2));
                  }),
                  "Invalid native AF plan");
        EXPECT_TRUE(record.clarityTiles.empty());
    }
}

} // namespace
