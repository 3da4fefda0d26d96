// Times the focus input resize of camera-sized photos to the two model
// sides, per instruction set, and the packing of one 512 x 512 tile.
#include "native/analysis/focus/native/focus_input.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <random>

namespace {

using zorvik::OwnedImage;
using zorvik::rawaf::detail::VectorLevel;

// 24 MP (6000 x 4000) and 45 MP (8256 x 5504) photographs. Smooth gradients
// with noise; the resize cost does not depend on the content.
const OwnedImage& photo(int megapixels) {
    // The photos are kept for the whole process, so each size is built once. A std::map does not
    // move its elements on insertion, which keeps references returned earlier valid when the other
    // size is added.
    static std::map<int, OwnedImage> images;
    auto found = images.find(megapixels);
    if (found != images.end()) {
        return found->second;
    }
    // Every value other than 24 selects the 8256 x 5504 size.
    const std::uint32_t width = megapixels == 24 ? 6000 : 8256;
    const std::uint32_t height = megapixels == 24 ? 4000 : 5504;
    OwnedImage image = OwnedImage::packed(width, height);
    // A fixed seed per size gives the same picture in each run.
    std::mt19937 random(megapixels);
    std::size_t i = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t noise = random() & 15;
            // The gradient reaches 254 at the right edge (5999 * 255 / 6000), so with noise of up
            // to 15 the sum can pass 255 and the mask wraps it: 254 + 15 = 269 becomes 13.
            image.pixels[i++] = static_cast<std::uint8_t>((x * 255 / width + noise) & 255);
            image.pixels[i++] = static_cast<std::uint8_t>((y * 255 / height + noise) & 255);
            // Diagonal stripes of 0 or 200; with the noise the largest value is 215, which needs
            // no mask.
            image.pixels[i++] = static_cast<std::uint8_t>(((x + y) / 32 % 2) * 200 + noise);
        }
    }
    return images.emplace(megapixels, std::move(image)).first->second;
}

void resize(benchmark::State& state) {
    const int megapixels = static_cast<int>(state.range(0));
    const int side = static_cast<int>(state.range(1));
    const auto level = static_cast<VectorLevel>(state.range(2));
    // This test comes before photo(), so a case that cannot run does not build an image first.
    if (!zorvik::rawaf::detail::supports(level)) {
        state.SkipWithError("instruction set not available");
        return;
    }
    const OwnedImage& image = photo(megapixels);
    std::uint64_t checksum = 0;
    for (auto _ : state) {
        // One byte of each delivered row goes into the checksum, which gives the output a use at
        // almost no cost.
        zorvik::rawaf::detail::resizeLanczosRowsAt(
            image, side, level, [&](const std::uint8_t* row, int) { checksum += row[0]; });
    }
    benchmark::DoNotOptimize(checksum);
    state.SetLabel(std::to_string(megapixels) + "MP->" + std::to_string(side) +
                   (level == VectorLevel::Scalar  ? " scalar"
                    : level == VectorLevel::Sse41 ? " sse4.1"
                                                  : " avx2"));
    // kIsRate divides the total by the elapsed time, which is wall time because of UseRealTime:
    // ten resizes of the 24 MP photo in 2 s give 120.
    state.counters["MPixel/s"] =
        benchmark::Counter(static_cast<double>(image.width) * image.height / 1e6 *
                               static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

// Twelve cases in all. The last argument is cast straight to VectorLevel, so the list has to
// follow that enum's values.
BENCHMARK(resize)
    ->ArgNames({"MP", "side", "level"})
    ->ArgsProduct({{24, 45}, {512, 1024}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void packTile(benchmark::State& state) {
    const bool vectorized = state.range(0) != 0;
    const OwnedImage& image = photo(24);
    const zorvik::focus::HalfPacking packing =
        zorvik::focus::prepareHalfPacking({{0.485f, 0.456f, 0.406f}, {0.229f, 0.224f, 0.225f}});
    // The buffer is allocated once and overwritten by each pass, so allocation is not part of the
    // time.
    std::vector<std::uint16_t> out(zorvik::focus::tileValues);
    for (auto _ : state) {
        zorvik::focus::packNormalizedHalf(image, {{1000, 1000}}, 1, out.data(), packing,
                                          vectorized);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(vectorized ? "vector" : "table");
}

BENCHMARK(packTile)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
