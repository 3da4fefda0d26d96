/*
 * Runs the shipped face engine on real and synthetic images and checks what comes out of its four
 * heads. A photo is letterboxed into a canvas, normalised into the engine's input and predicted;
 * the heads are then either postprocessed into detections or decoded cell by cell and compared
 * with the detector called directly. The canvas must be selected before the input is filled,
 * because the size of the input follows it.
 */
#include "native/analysis/face/m4/face_engine.h"
#include "native/analysis/focus/native/half_float.h"
#include "native/model_runtime/cascade_face_operator.h"
#include "native/model_runtime/model_loader.h"
#include "native/optical/stage_marker.h"
#include "tests/bridge/models/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace face_engine_test {

using namespace zorvik;
using namespace zorvik::face::m4;
namespace models = zorvik::test::models;

// Each test takes a new engine, since selecting a canvas and filling the input change its state.
std::unique_ptr<Engine> shippedEngine() {
    return makeFlexibleEngine((models::shippedFolder() / "m4-face").string(), "ane");
}

// Fills the engine's input with the photo letterboxed into its canvas.
Geometry prepareInput(Engine& engine, const OwnedImage& photo) {
    const auto shape = canvas(static_cast<int>(photo.width), static_cast<int>(photo.height));
    const auto letterbox =
        geometry(static_cast<int>(photo.width), static_cast<int>(photo.height), shape);
    // Selection comes before the engine's input is fetched below, so the planes written have the
    // size of this canvas. The check does not stop the helper, because a fatal assertion cannot be
    // used in a function that returns a value.
    EXPECT_TRUE(engine.selectShape(shape));
    prepare(photo.pixels.data(), photo.stride, letterbox,
            NormalizationTable(engine.normalization(), kNormalizationValues), engine.input(), true,
            1, {}, ResizeTile{});
    return letterbox;
}

// Overlap area divided by the area covered by either box. Clamping at zero keeps boxes that do not
// touch from yielding a negative width or height. Two unit squares shifted by half a side share
// 0.5 of a total of 1.5, which gives one third.
float intersectionOverUnion(const Detection& a, const Detection& b) {
    const float w = std::max(0.0f, std::min(a.right, b.right) - std::max(a.left, b.left));
    const float h = std::max(0.0f, std::min(a.bottom, b.bottom) - std::max(a.top, b.top));
    const float inter = w * h;
    const float areaA = (a.right - a.left) * (a.bottom - a.top);
    const float areaB = (b.right - b.left) * (b.bottom - b.top);
    return inter / (areaA + areaB - inter);
}

// One scored cell of a head, decoded to a canvas box as a box-head network's
// consumer does.
struct DecodedCell {
    int stride = 0;
    float score = 0;
    float left = 0, top = 0, right = 0, bottom = 0;
    // Kept in units of the stride, before scaling to pixels, to derive the rounding tolerance
    // later.
    float largestDistance = 0;
};

// Each head stores five planes one after another: left, top, right and bottom distances, then the
// score. A cell's values therefore lie one plane length apart.
std::vector<DecodedCell> scoredCells(const Heads& heads) {
    std::vector<DecodedCell> cells;
    for (std::size_t i = 0; i < heads.size(); ++i) {
        const auto& head = heads[i];
        const std::size_t plane = head.cells();
        const float s = static_cast<float>(kStrides[i]);
        for (std::size_t cell = 0; cell < plane; ++cell) {
            const float score = focus::halfToFloat(head.values[4 * plane + cell]);
            // A score of exactly zero marks a cell without a face, so its distances are not read.
            if (score == 0.0f) {
                continue;
            }
            const float l = focus::halfToFloat(head.values[cell]);
            const float t = focus::halfToFloat(head.values[plane + cell]);
            const float r = focus::halfToFloat(head.values[2 * plane + cell]);
            const float b = focus::halfToFloat(head.values[3 * plane + cell]);
            // Distances are measured from the cell centre in strides. With 128 columns and stride
            // 8, cell 130 is column 2 of row 1, its centre is (20, 12), and a left distance of 1.5
            // puts the left edge at 8.
            const float cx = (static_cast<float>(cell % head.columns) + 0.5f) * s;
            const float cy = (static_cast<float>(cell / head.columns) + 0.5f) * s;
            cells.push_back({kStrides[i], score, cx - l * s, cy - t * s, cx + r * s, cy + b * s,
                             std::max({l, t, r, b})});
        }
    }
    return cells;
}

TEST(FaceEngineTest, FindsTheFaceOfTheAstronautPortrait) {
    auto engine = shippedEngine();
    const auto photo = models::astronaut();
    const auto letterbox = prepareInput(*engine, photo);
    EXPECT_EQ(letterbox.canvas, (Shape{1024, 1024}));

    auto batch = engine->predictBatch();
    ASSERT_EQ(batch.size(), 1u);
    const auto detections = postprocess(batch[0], letterbox, true);
    std::vector<Detection> faces;
    std::copy_if(detections.begin(), detections.end(), std::back_inserter(faces),
                 [](const Detection& d) { return d.confidence >= 0.5f; });
    ASSERT_EQ(faces.size(), 1u);
    // The astronaut's face, marked by hand on the 512 x 512 photograph
    // (pixels 172..276 across, 62..166 down).
    const Detection face{172.0f / 512, 62.0f / 512, 276.0f / 512, 166.0f / 512, 1, 0, 1};
    // Both boxes are fractions of the photo, not canvas pixels, so this also covers undoing the
    // letterbox. The bound is loose because the reference was marked by hand.
    EXPECT_GT(intersectionOverUnion(faces[0], face), 0.6f)
        << faces[0].left << " " << faces[0].top << " " << faces[0].right << " " << faces[0].bottom;
    EXPECT_EQ(faces[0].votes, 1);
}

TEST(FaceEngineTest, HeadsDecodeBackToTheDetectorsBoxes) {
    auto engine = shippedEngine();
    // A wider canvas than the portrait's, so the face sits in a letterbox.
    OwnedImage photo = OwnedImage::packed(1024, 640);
    std::fill(photo.pixels.begin(), photo.pixels.end(), std::uint8_t{90});
    const auto portrait = models::astronaut();
    for (std::uint32_t y = 0; y < portrait.height; ++y) {
        // Pastes the portrait row by row at column 300, row 64, with three bytes per pixel. Its
        // 512 pixels end at column 812 and row 576, inside the 1024 by 640 image.
        std::copy_n(portrait.pixels.data() + y * portrait.stride, portrait.stride,
                    photo.pixels.data() + (y + 64) * photo.stride + 3 * 300);
    }
    const auto letterbox = prepareInput(*engine, photo);
    const auto heads = engine->predictBatch().at(0);

    // The detector itself, on the same canvas.
    auto model = modelrt::loadModel(
        modelrt::locateModel((models::shippedFolder() / "m4-face" / "ranged9").string()));
    ASSERT_TRUE(model) << model.error();
    auto* detector =
        dynamic_cast<modelrt::cascadeface::CascadeFaceOperator*>(model->executor.get());
    // The cast reaches the concrete detector behind the general executor; null would mean the
    // model runs on some other kind.
    ASSERT_NE(detector, nullptr);
    const auto planes = engine->input();
    // The detector takes floats while the engine's input holds half floats. Widening is exact, so
    // both work on the same values, provided the prediction above left the input unchanged.
    std::vector<float> widened(planes.size());
    focus::halvesToFloats(planes.data(), widened.data(), planes.size());
    auto faces = detector->detect(widened, letterbox.canvas.height, letterbox.canvas.width);
    ASSERT_TRUE(faces) << faces.error();
    ASSERT_FALSE(faces->empty());

    auto cells = scoredCells(heads);
    // Equal counts mean that no face was lost by sharing a cell with another.
    ASSERT_EQ(cells.size(), faces->size());
    for (const auto& face : *faces) {
        // Cells come out ordered by head and position, not in the detector's order, so boxes are
        // paired by their top left corner within two pixels.
        const auto match = std::find_if(cells.begin(), cells.end(), [&](const DecodedCell& c) {
            return std::abs(c.left - face.left) < 2 && std::abs(c.top - face.top) < 2;
        });
        ASSERT_NE(match, cells.end());
        // Four distances rounded to FP16: within half a unit in the last
        // place of the largest, in pixels of the head's stride.
        const float tolerance =
            static_cast<float>(match->stride) * match->largestDistance * std::ldexp(1.0f, -11);
        // A half float has 11 significant bits, so rounding shifts a distance by at most 2^-11 of
        // its size. At stride 8 with a largest distance of 10, that allows 80 / 2048, about 0.04
        // pixels.
        EXPECT_NEAR(match->left, face.left, tolerance);
        EXPECT_NEAR(match->top, face.top, tolerance);
        EXPECT_NEAR(match->right, face.right, tolerance);
        EXPECT_NEAR(match->bottom, face.bottom, tolerance);
        // The score can be compared exactly, because the expected value goes through the same
        // rounding to half and back.
        EXPECT_EQ(match->score, focus::halfToFloat(focus::floatToHalf(face.score)));
        const float side = std::max(face.right - face.left, face.bottom - face.top);
        // The longer side picks the head, and each limit belongs to the coarser one: a side of 63
        // uses stride 4, and 64 uses stride 8.
        EXPECT_EQ(match->stride, side < 64 ? 4 : side < 128 ? 8 : side < 256 ? 16 : 32);
    }
}

TEST(FaceEngineTest, CanvasBindingAndHeadShapes) {
    auto engine = shippedEngine();
    EXPECT_EQ(engine->shape(), (Shape{832, 1248}));
    EXPECT_EQ(engine->batch(), 1);
    EXPECT_EQ(engine->input().size(), 3u * 832 * 1248);

    // A size outside the allowed canvases is refused, and the canvas bound before must stay in
    // place.
    EXPECT_FALSE(engine->selectShape({1000, 1000}));
    EXPECT_EQ(engine->shape(), (Shape{832, 1248}));

    auto sink = std::make_shared<trace::MemorySink>();
    const auto previous = optical::signpostLog().setSink(sink);
    // Selecting the canvas already bound must do no work, which shows as an empty event log; only
    // a real change reports a reshape.
    EXPECT_TRUE(engine->selectShape({832, 1248}));
    EXPECT_TRUE(sink->events().empty());
    EXPECT_TRUE(engine->selectShape({1024, 1024}));
    // The log is shared, so the earlier sink goes back before the assertion that could end the
    // test.
    optical::signpostLog().setSink(previous);
    ASSERT_FALSE(sink->events().empty());
    EXPECT_EQ(sink->events().front().message, "M4.Input.Reshape");

    ASSERT_EQ(engine->input().size(), 3'145'728u);
    // A uniform grey canvas holds no face.
    std::fill_n(engine->input().data(), 1024 * 1024, engine->normalization()[114]);
    // The table holds 256 entries per channel, so grey level 114 is found at offsets 114, 370 and
    // 626, each filling one plane of the input.
    std::fill_n(engine->input().data() + 1024 * 1024, 1024 * 1024,
                engine->normalization()[256 + 114]);
    std::fill_n(engine->input().data() + 2 * 1024 * 1024, 1024 * 1024,
                engine->normalization()[512 + 114]);
    const auto heads = engine->predictBatch().at(0);
    // The 1024 canvas divided by the strides 4, 8, 16 and 32.
    const int sides[] = {256, 128, 64, 32};
    for (std::size_t i = 0; i < heads.size(); ++i) {
        EXPECT_EQ(heads[i].rows, sides[i]);
        EXPECT_EQ(heads[i].columns, sides[i]);
        EXPECT_EQ(heads[i].values.size(), 5u * sides[i] * sides[i]);
    }
    EXPECT_TRUE(scoredCells(heads).empty());

    // Nothing is written to the input after this change of canvas, so only the head sizes are
    // checked: 800 by 1280 gives 200 by 320 at stride 4 and 25 by 40 at stride 32.
    EXPECT_TRUE(engine->selectShape({800, 1280}));
    const auto wide = engine->predictBatch().at(0);
    EXPECT_EQ(wide[0].rows, 200);
    EXPECT_EQ(wide[0].columns, 320);
    EXPECT_EQ(wide[3].rows, 25);
    EXPECT_EQ(wide[3].columns, 40);
}

} // namespace face_engine_test
