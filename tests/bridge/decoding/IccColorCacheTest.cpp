// The analyses' decoder converting photos with embedded ICC profiles to sRGB:
// a decoder kept from photo to photo (JpegOptimization::CachedColorTable,
// the decoded-source slots' kind) must convert each photo exactly as a
// transform made for that photo alone would, whatever profiles came before,
// and a stop must be taken within the conversion.
#include "native/core/io/optical_native/jpeg_adapter.h"
#include "native/core/jpeg/icc_color_cache.h"
#include "native/optical/stage_marker.h"
#include "tests/support/IccProfiles.h"
#include "tests/support/JpegFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorvik {
namespace {

using optical::JpegDecoder;
using optical::JpegOptimization;

std::vector<std::uint8_t> profiledJpeg(const std::vector<std::uint8_t>& profile, std::uint32_t seed,
                                       int width = 160, int height = 120) {
    test::JpegOptions options;
    options.width = width;
    options.height = height;
    options.quality = 95;
    options.subsampling = 0;
    options.seed = seed;
    options.icc = profile;
    return test::makeJpeg(options);
}

// Every photo's pixels through a transform made for it alone.
std::vector<std::uint8_t> alone(const std::vector<std::uint8_t>& jpeg) {
    JpegDecoder decoder(JpegOptimization::Baseline);
    return decoder.loadBytes(jpeg, nullptr, 0).pixels;
}

TEST(IccColorCache, AlternatingProfilesConvertEveryPhotoByItsOwnProfile) {
    const std::vector<std::vector<std::uint8_t>> profiles = {
        test::adobeRgbProfile(),    test::srgbProfile(),        test::adobeRgbProfile(1.8),
        test::adobeRgbProfile(2.4), test::adobeRgbProfile(2.6),
    };
    // Not a profile Little CMS can read.
    const std::vector<std::uint8_t> broken(300, 0x5a);
    enum { A, S, G18, G24, G26, Broken };
    struct Step {
        int profile;
        std::uint32_t seed;
        // Whether a transform is made: the profile is not among the last
        // four the decoder met (IccColorCache::kProfiles).
        bool makesTransform;
    };
    // Seeds 1 and 2 are different photos; the same photo in two profiles
    // meets colours the table already holds for the other profile.
    const Step kSteps[] = {
        {A, 1, true},       {S, 1, true},    {A, 1, false},  {Broken, 1, false}, {S, 2, false},
        {A, 2, false},      {G18, 1, true},  {G24, 2, true}, {G26, 1, true}, // S goes
        {A, 1, false},      {G18, 2, false}, {S, 1, true},                   // G24 goes
        {G24, 1, true},                                                      // G26 goes
        {Broken, 2, false}, {G26, 2, true},                                  // A goes
        {S, 2, false},      {A, 2, true},                                    // G18 goes
    };
    JpegDecoder decoder(JpegOptimization::CachedColorTable);
    int index = 0;
    for (const Step& step : kSteps) {
        const std::string what = "step " + std::to_string(index++);
        const auto jpeg =
            profiledJpeg(step.profile == Broken ? broken : profiles[step.profile], step.seed);
        optical::JpegTimings timings;
        if (step.profile == Broken) {
            try {
                decoder.loadBytes(jpeg, &timings, 0);
                ADD_FAILURE() << what << ": a broken profile converted";
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "Invalid ICC profile") << what;
            }
            continue;
        }
        const OwnedImage image = decoder.loadBytes(jpeg, &timings, 0);
        EXPECT_TRUE(image.pixels == alone(jpeg)) << what;
        EXPECT_EQ(timings.durations.count("icc_setup") == 1, step.makesTransform) << what;
        EXPECT_EQ(timings.durations.count("icc_pixels"), 1u) << what;
    }
}

// The table marks its entries with the profile change they belong to, in a
// byte: hundreds of changes must never let an entry of an earlier profile,
// or the zeroed table's, pass for the current one. Change 1 converts grid
// colours in the first profile; every later change k, in the second and
// third by turns, converts colours of its own (met for the first time until
// change 255, where the zeroed table reads black), and changes 256 and 257
// the grid again, 255 and 256 changes after the first.
TEST(IccColorCache, HundredsOfProfileChangesNeverMixUpTheirEntries) {
    const std::vector<std::vector<std::uint8_t>> profiles = {
        test::adobeRgbProfile(), test::srgbProfile(), test::adobeRgbProfile(1.8)};
    std::vector<IccTransform> transforms;
    for (const auto& profile : profiles) {
        auto transform = IccTransform::toSrgb(profile);
        ASSERT_TRUE(transform) << transform.error();
        transforms.push_back(transform.take());
    }
    std::vector<std::uint8_t> grid;
    for (int r = 0; r < 256; r += 51) {
        for (int g = 0; g < 256; g += 51) {
            for (int b = 0; b < 256; b += 51) {
                grid.insert(grid.end(), {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                         static_cast<std::uint8_t>(b)});
            }
        }
    }
    IccColorCache cache;
    for (int change = 1; change <= 300; ++change) {
        std::vector<std::uint8_t> pixels;
        if (change == 1 || change == 256 || change == 257) {
            pixels = grid;
        }
        for (int i = 0; change > 1 && i < 16; ++i) {
            pixels.insert(pixels.end(), {static_cast<std::uint8_t>(change),
                                         static_cast<std::uint8_t>(17 + i), 200});
        }
        const std::size_t p = change == 1 ? 0 : 1 + static_cast<std::size_t>(change % 2);
        std::vector<std::uint8_t> expected = pixels;
        transforms[p].apply(expected.data(), pixels.size() / 3);
        ASSERT_TRUE(cache.select(profiles[p]));
        ASSERT_TRUE(cache.convert(pixels.data(), pixels.size() / 3, {}));
        ASSERT_TRUE(pixels == expected) << "change " << change;
    }
}

// Sets `entered` when the colour conversion's stage begins.
class ColourStageWatch final : public trace::Sink {
public:
    void record(const trace::Event& event) override {
        if (event.phase == trace::Event::Phase::Begin && event.message == "JPEG.ICCPixels") {
            entered = true;
        }
    }
    std::atomic<bool> entered = false;
};

// Stops at the `stopAt`th question asked once the colour stage began.
struct ColourStop {
    const ColourStageWatch* watch;
    int stopAt;
    int asked = 0;

    static bool probe(void* context) {
        auto* stop = static_cast<ColourStop*>(context);
        return stop->watch->entered && ++stop->asked >= stop->stopAt;
    }
};

TEST(IccColorCache, AStopDuringTheColourConversionIsTakenWithinIt) {
    // 1024 x 768 pixels: twelve batches of IccTransform::kStopBatchPixels.
    const auto adobe = profiledJpeg(test::adobeRgbProfile(), 3, 1024, 768);
    const auto srgb = profiledJpeg(test::srgbProfile(), 3, 1024, 768);
    auto watch = std::make_shared<ColourStageWatch>();
    const auto previous = optical::signpostLog().setSink(watch);
    for (const auto optimization :
         {JpegOptimization::Baseline, JpegOptimization::CachedColorTable}) {
        const std::string what = optimization == JpegOptimization::Baseline ? "baseline" : "cached";
        JpegDecoder decoder(optimization);
        // A first photo leaves something in the cache the stop must not spoil.
        EXPECT_TRUE(decoder.loadBytes(srgb, nullptr, 0).pixels == alone(srgb)) << what;
        watch->entered = false;
        ColourStop stop{watch.get(), 3};
        try {
            decoder.loadBytes(adobe, nullptr, 0, FileReadCancellation{&ColourStop::probe, &stop});
            ADD_FAILURE() << what << ": the conversion never asked the stop";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "JPEG decode cancelled") << what;
        }
        // Asked before every batch, and no more once stopped.
        EXPECT_EQ(stop.asked, 3) << what;
        // What the stopped conversion left behind converts the next photos
        // exactly.
        EXPECT_TRUE(decoder.loadBytes(adobe, nullptr, 0).pixels == alone(adobe)) << what;
        EXPECT_TRUE(decoder.loadBytes(srgb, nullptr, 0).pixels == alone(srgb)) << what;
    }
    optical::signpostLog().setSink(previous);
}

} // namespace
} // namespace zorvik
