/*
 * Runs the same two photos through the batch scheduler without workers and then with 2 and 8
 * workers, and demands equal records. The serial result is the reference, and its own sizes are
 * checked at the end. Values are compared without a tolerance, so a small numeric drift between
 * the paths also fails.
 */
#include "native/core/engine/raw_af_scheduler.h"
#include "native/optical/model_preparation.h"
#include "tests/bridge/e2e/analysis/AnalysisFixtures.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

namespace {

using namespace zorvik;
using namespace zorvik::rawaf;
using namespace zorvik::test::e2e;

// A failed ASSERT leaves only this helper, and it does so before b is read when just one map is
// present. Past it, a having a value means b has one too.
void expectSameMap(const std::optional<ClarityMap>& a, const std::optional<ClarityMap>& b) {
    ASSERT_EQ(a.has_value(), b.has_value());
    if (a) {
        EXPECT_EQ(a->left, b->left);
        EXPECT_EQ(a->top, b->top);
        EXPECT_EQ(a->columns, b->columns);
        EXPECT_EQ(a->rows, b->rows);
        EXPECT_EQ(a->clarity, b->clarity);
        EXPECT_EQ(a->views, b->views);
    }
}

// The shipped focus and defocus models on real photos: the parallel path,
// pipelined with host clarity batches as the analysis runs it, gives the
// serial path's records.
TEST(BatchWithModelsTest, SerialAndParallelPathsAgree) {
    optical::LoadedModels models;
    // The models must be prepared before the focus engine is taken from them, and must stay alive
    // while the engine reference is used.
    optical::prepareModels(models, modelDirectory().c_str());
    test::TempDirectory folder;
    const auto portrait = astronautJpeg();
    const auto landscape = landscapeJpeg(1100, 760);
    const std::vector<std::string> paths = {
        folder.write("portrait.jpg", portrait.data(), portrait.size()).string(),
        folder.write("landscape.jpg", landscape.data(), landscape.size()).string(),
    };
    Engine& engine = *models.focus;

    ScheduleOptions serial;
    // Zero workers selects the serial path.
    serial.workers = 0;
    serial.clarityMode = 2;
    serial.composeNow = false;
    serial.hostClarityBatch = 8;
    const BatchResult reference =
        runBatch(paths, engine, serial, {}, {}, &engine, {}, nullptr, {}, {});
    // A short result stops the test here, before records are read by index.
    ASSERT_EQ(reference.records.size(), 2u);

    for (std::uint32_t workers : {2u, 8u}) {
        // Copying the serial options leaves the number of workers as the sole difference between
        // the runs.
        ScheduleOptions options = serial;
        options.workers = workers;
        const BatchResult result =
            runBatch(paths, engine, options, {}, {}, &engine, {}, nullptr, {}, {});
        ASSERT_EQ(result.records.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            // Records are matched by index, so the parallel path must keep the order of the paths
            // whichever photo finishes first.
            const Record& a = result.records[i];
            const Record& b = reference.records[i];
            EXPECT_EQ(a.width, b.width);
            EXPECT_EQ(a.tileCount, b.tileCount);
            EXPECT_EQ(a.selection.x, b.selection.x);
            EXPECT_EQ(a.selection.y, b.selection.y);
            EXPECT_EQ(a.selection.score, b.selection.score);
            EXPECT_EQ(a.selected, b.selected);
            EXPECT_EQ(a.overviewDefocus, b.overviewDefocus);
            EXPECT_EQ(a.overviewClarity, b.overviewClarity);
            EXPECT_EQ(a.lazyClarity, b.lazyClarity);
            expectSameMap(a.composedClarity, b.composedClarity);
            expectSameMap(a.clarity, b.clarity);
        }
    }
    // Agreement alone would also hold if both paths were wrong in the same way, so the reference
    // is checked against the known photo widths, portrait first.
    EXPECT_EQ(reference.records[0].width, 512);
    EXPECT_EQ(reference.records[1].width, 1100);
    EXPECT_TRUE(reference.records[1].lazyClarity);
}

} // namespace
