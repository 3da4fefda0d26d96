// Decoding costs: a 24-megapixel JPEG (baseline, and progressive in
// libjpeg's standard ten scans) to a 512-pixel preview and at full size, the
// ICC colour-table build, and orienting a 6000 x 4000 picture.
#include "native/core/image/orient_rgb.h"
#include "native/core/io/optical_native/jpeg_adapter.h"
#include "native/core/jpeg/jpeg_decoder.h"
#include "native/core/jpeg/turbo_decoder.h"
#include "tests/support/JpegFixture.h"

#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <stdexcept>

namespace {

const std::vector<std::uint8_t>& photo24mp() {
    // Encoded on the first call and kept for the whole run. The benchmarks fetch it before their
    // loops, so the encoding is not timed.
    static const std::vector<std::uint8_t> jpeg = [] {
        zorvik::test::JpegOptions options;
        options.width = 6000;
        options.height = 4000;
        options.quality = 90;
        return zorvik::test::makeJpeg(options);
    }();
    return jpeg;
}

const std::vector<std::uint8_t>& progressive24mp() {
    static const std::vector<std::uint8_t> jpeg = [] {
        zorvik::test::JpegOptions options;
        options.width = 6000;
        options.height = 4000;
        options.quality = 90;
        // The only option that differs from photo24mp, so a gap between the baseline and
        // progressive timings comes from the scan layout.
        options.progressive = true;
        return zorvik::test::makeJpeg(options);
    }();
    return jpeg;
}

void TurboDecodeTo512(benchmark::State& state) {
    const auto& jpeg = photo24mp();
    for (auto _ : state) {
        auto image = zorvik::decodeJpegTurbo(jpeg, 512);
        // A failed decode throws, so it can't pass for a very fast one.
        if (!image) {
            throw std::runtime_error(image.error());
        }
        benchmark::DoNotOptimize(image->pixels.data());
    }
}
BENCHMARK(TurboDecodeTo512)->Unit(benchmark::kMillisecond);

// Same JPEG and size limit as TurboDecodeTo512, but through decodeJpeg, so the two times can be
// set side by side.
void PreviewDecodeTo512(benchmark::State& state) {
    const auto& jpeg = photo24mp();
    for (auto _ : state) {
        auto image = zorvik::decodeJpeg(jpeg, 512);
        if (!image) {
            throw std::runtime_error(image.error());
        }
        benchmark::DoNotOptimize(image->pixels.data());
    }
}
BENCHMARK(PreviewDecodeTo512)->Unit(benchmark::kMillisecond);

void FullSizeDecode(benchmark::State& state) {
    const auto& jpeg = photo24mp();
    // Made once outside the loop, so whatever the decoder keeps between calls is paid for once.
    // ColorCacheFirstUse does the opposite.
    zorvik::optical::JpegDecoder decoder(zorvik::optical::JpegOptimization::CachedColorTable);
    for (auto _ : state) {
        auto image = decoder.loadBytes(jpeg, nullptr, 0);
        benchmark::DoNotOptimize(image.pixels.data());
    }
    // A constant, 6000 x 4000 / 1,000,000, not a measurement; it must follow any change to the
    // fixture's size.
    state.counters["megapixels"] = 24;
}
BENCHMARK(FullSizeDecode)->Unit(benchmark::kMillisecond);

void ProgressiveTurboDecodeTo512(benchmark::State& state) {
    const auto& jpeg = progressive24mp();
    for (auto _ : state) {
        auto image = zorvik::decodeJpegTurbo(jpeg, 512);
        if (!image) {
            throw std::runtime_error(image.error());
        }
        benchmark::DoNotOptimize(image->pixels.data());
    }
}
BENCHMARK(ProgressiveTurboDecodeTo512)->Unit(benchmark::kMillisecond);

void ProgressiveFullSizeDecode(benchmark::State& state) {
    const auto& jpeg = progressive24mp();
    // Same decoder set-up as FullSizeDecode, leaving the JPEG as the only difference.
    zorvik::optical::JpegDecoder decoder(zorvik::optical::JpegOptimization::CachedColorTable);
    for (auto _ : state) {
        auto image = decoder.loadBytes(jpeg, nullptr, 0);
        benchmark::DoNotOptimize(image.pixels.data());
    }
    state.counters["megapixels"] = 24;
}
BENCHMARK(ProgressiveFullSizeDecode)->Unit(benchmark::kMillisecond);

// Makes a small JPEG that carries an RGB profile built in memory with Little CMS: a 6504 K white
// point, its own primaries and a gamma of 2.2.
std::vector<std::uint8_t> iccJpeg() {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    // All three channels share one curve. The profile keeps its own copy, so the curve is freed
    // once, right after the profile is made; freeing every array entry would free it three times.
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    cmsUInt32Number size = 0;
    // With a null buffer the call only reports the size needed; the second call fills the buffer.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    zorvik::test::JpegOptions options;
    options.width = 16;
    options.height = 16;
    options.icc = bytes;
    return zorvik::test::makeJpeg(options);
}

// A fresh decoder per iteration: the first decode of a JPEG with a profile
// (a tiny one) makes the profile's transform and reserves the colour cache.
void ColorCacheFirstUse(benchmark::State& state) {
    const auto jpeg = iccJpeg();
    for (auto _ : state) {
        // Inside the loop on purpose: a decoder kept between iterations would already have its
        // transform after the first decode.
        zorvik::optical::JpegDecoder decoder(zorvik::optical::JpegOptimization::CachedColorTable);
        auto image = decoder.loadBytes(jpeg, nullptr, 0);
        benchmark::DoNotOptimize(image.pixels.data());
    }
}
BENCHMARK(ColorCacheFirstUse)->Unit(benchmark::kMillisecond);

const zorvik::OwnedImage& picture6000x4000() {
    static const zorvik::OwnedImage image = [] {
        zorvik::OwnedImage picture = zorvik::OwnedImage::packed(6000, 4000);
        for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
            // Keeps bits 24 to 31 of the product, which scatters the bytes without a random
            // generator: index 1 gives 158, index 2 gives 60.
            picture.pixels[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
        }
        return picture;
    }();
    return image;
}

void Orient(benchmark::State& state) {
    const auto& image = picture6000x4000();
    // In Exif terms 3 is a half turn, 6 a quarter turn clockwise and 8 one anticlockwise; 6 and 8
    // swap width and height.
    const auto orientation = static_cast<std::uint16_t>(state.range(0));
    const bool vector = state.range(1) != 0;
    for (auto _ : state) {
        // The turned picture is a new object in every iteration, so the time includes creating it
        // as well as moving the pixels.
        auto turned = vector ? zorvik::orientRgb8Neon(image, orientation)
                             : zorvik::orientRgb8(image, orientation);
        benchmark::DoNotOptimize(turned->pixels.data());
    }
    state.SetLabel(vector ? "block" : "per-pixel");
}
BENCHMARK(Orient)->ArgsProduct({{3, 6, 8}, {0, 1}})->Unit(benchmark::kMillisecond);

} // namespace
