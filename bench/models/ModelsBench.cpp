// Times one forward pass of each analysis model of the shipped model folder
// (the AF graph with both heads, the defocus graph, the face operator on the
// portrait fixture's canvas), and a whole model preparation.
#include "native/analysis/face/m4/face_engine.h"
#include "native/core/io/optical_native/split_focus_face_engine.h"
#include "native/core/jpeg/jpeg_decoder.h"
#include "native/model_runtime/model_folder.h"
#include "native/optical/model_preparation.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

using namespace zorvik;

std::string folder(const char* name) {
    return modelrt::shippedModelDirectory() + "/" + name;
}

// The JPEG is read and decoded on the first call and then shared by the three forward benchmarks.
// If decoding fails, the initializer throws, the static stays unset and the next call tries again.
const OwnedImage& portrait() {
    static const OwnedImage image = [] {
        std::ifstream in(std::string(ZORVIK_REPOSITORY) + "/tests/fixtures/astronaut-512.jpg",
                         std::ios::binary);
        const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
        auto decoded = decodeJpeg(bytes, 0);
        if (!decoded) {
            throw std::runtime_error(decoded.error());
        }
        return decoded.take();
    }();
    return image;
}

// Each caller gets an engine of its own, built before its timed loop, so the cost of loading the
// graphs stays out of the forward times.
std::unique_ptr<splitfocus::FocusEngine> focusEngine() {
    return splitfocus::makeFocus(folder("focus"), "ane", false, folder("focus-defocus-q2048"),
                                 false);
}

void afForward(benchmark::State& state) {
    auto engine = focusEngine();
    auto input = engine->createInput();
    // The input is packed once, ahead of the loop, so an iteration measures predict() alone and
    // each pass sees the same tile.
    rawaf::pack(portrait(), {0, 0}, *input, engine->packing(), true);
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine->predict(*input));
    }
}
BENCHMARK(afForward)->Unit(benchmark::kMillisecond);

void defocusForward(benchmark::State& state) {
    auto engine = focusEngine();
    auto input = engine->createInput();
    rawaf::pack(portrait(), {0, 0}, *input, engine->packing(), true);
    // The setup matches afForward; only the graph run here differs, which keeps the two times
    // comparable.
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine->predictDefocus(*input));
    }
}
BENCHMARK(defocusForward)->Unit(benchmark::kMillisecond);

void faceForward(benchmark::State& state) {
    auto engine = face::m4::makeFlexibleEngine(folder("m4-face"), "ane");
    const auto& photo = portrait();
    // The 512 x 512 is written out, not taken from the photo, so it has to match the decoded
    // fixture: prepare() reads the photo's pixels through this geometry.
    const auto shape = face::m4::canvas(512, 512);
    const auto letterbox = face::m4::geometry(512, 512, shape);
    engine->selectShape(shape);
    face::m4::prepare(
        photo.pixels.data(), photo.stride, letterbox,
        face::m4::NormalizationTable(engine->normalization(), face::m4::kNormalizationValues),
        engine->input(), true, 1, {}, face::m4::ResizeTile{});
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine->predictBatch());
    }
}
BENCHMARK(faceForward)->Unit(benchmark::kMillisecond);

void prepareModels(benchmark::State& state) {
    const std::string directory = modelrt::shippedModelDirectory();
    for (auto _ : state) {
        // A new LoadedModels in each pass makes every preparation start from nothing. Its
        // destruction at the end of the body falls inside the measured time too.
        optical::LoadedModels models;
        optical::prepareModels(models, directory.c_str());
        benchmark::DoNotOptimize(models.focus.get());
    }
}
BENCHMARK(prepareModels)->Unit(benchmark::kMillisecond);

} // namespace
