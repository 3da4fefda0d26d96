/*
 * Checks how the focus and face engines of a model directory are loaded, warmed up and kept in a
 * LoadedModels object. The fixture puts a recording sink into the stage log, so a test can tell
 * from the stages opened whether a call did any work. The directory text acts as the key: the same
 * text again does nothing, and another text loads anew. A failed load must leave the engines,
 * directory and face table of the last good load in place.
 */
#include "native/optical/model_preparation.h"
#include "native/optical/stage_marker.h"
#include "tests/bridge/models/ModelTestSupport.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace {

using namespace zorvik;
namespace models = zorvik::test::models;
namespace fs = std::filesystem;

// Records the optical stage markers opened during one test.
class ModelPreparationTest : public ::testing::Test {
protected:
    // The replaced sink is kept so that TearDown can put it back; without that, later tests would
    // go on writing to this fixture's sink.
    void SetUp() override { previous_ = optical::signpostLog().setSink(sink_); }
    void TearDown() override { optical::signpostLog().setSink(previous_); }

    // Returns the begin events in the order they came and then empties the sink. Each call
    // therefore covers just the stages opened since the last one.
    std::vector<std::string> stagesOpened() {
        std::vector<std::string> stages;
        for (const auto& event : sink_->events()) {
            if (event.phase == trace::Event::Phase::Begin) {
                stages.push_back(event.message);
            }
        }
        sink_->clear();
        return stages;
    }

    std::shared_ptr<trace::MemorySink> sink_ = std::make_shared<trace::MemorySink>();
    std::shared_ptr<trace::Sink> previous_;
};

TEST_F(ModelPreparationTest, MissingDirectoryIsAnInvalidArgument) {
    optical::LoadedModels loaded;
    // The cast gives both list entries one type; a bare nullptr beside a string literal would not
    // let the compiler deduce the list.
    for (const char* directory : {static_cast<const char*>(nullptr), ""}) {
        try {
            optical::prepareModels(loaded, directory);
            // Reached only if the call returned normally. An exception of another type is not
            // caught here and fails the test by itself.
            ADD_FAILURE() << "no failure";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "Missing focus/face model directory");
        }
    }
    EXPECT_FALSE(loaded.focus);
}

TEST_F(ModelPreparationTest, LoadsWarmsAndKeepsTheModelsOfOneDirectory) {
    optical::LoadedModels loaded;
    const std::string shipped = models::shippedFolder().string();
    optical::prepareModels(loaded, shipped.c_str());
    ASSERT_TRUE(loaded.focus);
    ASSERT_TRUE(loaded.face);
    EXPECT_EQ(loaded.directory, shipped);
    // Compares the whole table byte for byte, so the copy kept beside the engines must be exactly
    // the table the face engine uses.
    EXPECT_EQ(std::memcmp(loaded.faceNormalization.data(), loaded.face->normalization(),
                          sizeof loaded.faceNormalization),
              0);
    // Diagnostics name what runs: no trained network.
    const auto summaries = loaded.focus->modelSummaries();
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries[0].file, shipped + "/focus/model.onnx");
    EXPECT_EQ(summaries[0].runtime, "opencv-dnn");
    EXPECT_EQ(summaries[0].architecture, "focus-split-v1");
    EXPECT_EQ(summaries[1].implementation, "classical-laplacian-energy-v1");
    EXPECT_EQ(summaries[1].sourceSha256, splitfocus::kDefocusSha);
    const auto face = loaded.face->modelSummary();
    EXPECT_EQ(face.runtime, "native");
    EXPECT_EQ(face.implementation, "cascade-frontalface-v1");
    EXPECT_EQ(face.sourceSha256, face::m4::kWeightSha);
    // The warm-up leaves no cached head and no per-photo count behind.
    EXPECT_EQ(loaded.focus->counters().predictions, 0u);
    EXPECT_EQ(loaded.focus->counters().cacheHits, 0u);
    // The order matters: all models are loaded before the first warm-up begins. Reading the list
    // also empties it, which the check after the second call depends on.
    EXPECT_EQ(stagesOpened(), (std::vector<std::string>{
                                  "App.Models.Load", "Split.Load.AF", "Split.Load.Defocus",
                                  "M4.Model.Load", "App.Models.WarmFocus", "Split.FocusBoth",
                                  "Split.DefocusOnly", "App.Models.WarmFace", "m4-face-predict"}));

    // The same text again: nothing happens.
    const auto* focus = loaded.focus.get();
    optical::prepareModels(loaded, shipped.c_str());
    EXPECT_EQ(loaded.focus.get(), focus);
    EXPECT_TRUE(stagesOpened().empty());

    // The same folder with a trailing separator is another directory text.
    optical::prepareModels(loaded, (shipped + "/").c_str());
    EXPECT_NE(loaded.focus.get(), focus);
    EXPECT_EQ(loaded.directory, shipped + "/");
    EXPECT_EQ(stagesOpened().front(), "App.Models.Load");
}

TEST_F(ModelPreparationTest, EnginesAreReplacedOnlyWhenEverythingSucceeded) {
    optical::LoadedModels loaded;
    const std::string shipped = models::shippedFolder().string();
    optical::prepareModels(loaded, shipped.c_str());
    const auto* focus = loaded.focus.get();
    const auto* face = loaded.face.get();
    // A copy, not a reference, so it still shows the old table if a failed call were to write into
    // the loaded one.
    const auto table = loaded.faceNormalization;

    test::TempDirectory dir;
    // A folder whose face model is missing: the focus models load first.
    models::copyShippedFolder(dir / "noface");
    // The face model comes last in the load order, so this failure arrives when new focus engines
    // already exist. They must not end up in the loaded object.
    fs::remove(dir / "noface" / "m4-face" / "ranged9" / "model.native.json");
    // A folder whose defocus model is broken.
    models::copyShippedFolder(dir / "nodefocus");
    fs::remove(dir / "nodefocus" / "focus-defocus-q2048" / "model.onnx");
    // A folder whose face table differs.
    models::copyShippedFolder(dir / "othertable");
    auto bytes = models::readBytes(dir / "othertable" / "m4-face" / "normalization.f16");
    // Flipping one bit keeps the size right, so it must be the hash that gives the damage away.
    bytes[0] ^= 1;
    models::writeBytes(dir / "othertable" / "m4-face" / "normalization.f16", bytes);

    const struct {
        const char* folder;
        std::string message;
    } cases[] = {
        {"noface", "Load M4 face: " + (dir / "noface" / "m4-face" / "ranged9").string() +
                       ": no model.onnx or model.native.json"},
        {"nodefocus", "Split load: " + (dir / "nodefocus" / "focus-defocus-q2048").string() +
                          ": no model.onnx or model.native.json"},
        {"othertable", "Normalization LUT size/hash mismatch"},
    };
    // One loaded object goes through all the failures in turn, and the full state is compared
    // after each of them. The folder name in the output tells which case broke it.
    for (const auto& c : cases) {
        try {
            optical::prepareModels(loaded, (dir / c.folder).c_str());
            ADD_FAILURE() << c.folder << ": no failure";
        } catch (const std::exception& error) {
            EXPECT_EQ(error.what(), c.message) << c.folder;
        }
        EXPECT_EQ(loaded.focus.get(), focus) << c.folder;
        EXPECT_EQ(loaded.face.get(), face) << c.folder;
        EXPECT_EQ(loaded.directory, shipped) << c.folder;
        EXPECT_EQ(loaded.faceNormalization, table) << c.folder;
    }

    // The old directory still needs no reload.
    sink_->clear();
    optical::prepareModels(loaded, shipped.c_str());
    EXPECT_TRUE(stagesOpened().empty());
}

} // namespace
