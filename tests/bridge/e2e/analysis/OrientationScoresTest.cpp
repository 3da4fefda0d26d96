// The same photo stored upright or turned (EXIF orientation 1, 3, 6, 8)
// gets the same scores: its face the same box and mean clarity, the photo
// the same clarity score, within what the JPEG's rounding of the turned
// pixels allows. A photographer who sorts by face sharpness must not see the
// same shot ranked by how the camera was held.
#include "native/core/image/orient_rgb.h"
#include "tests/bridge/e2e/analysis/AnalysisFixtures.h"
#include "tests/bridge/e2e/analysis/RealPhotos.h"
#include "tests/support/ExifBuilder.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace zorvik;
using namespace zorvik::test::e2e;

// The orientation that stores an upright picture so that `orientation`
// turns it upright again.
std::uint16_t storing(std::uint16_t orientation) {
    return orientation == 6 ? 8 : orientation == 8 ? 6 : orientation;
}

// A dark upright frame of `width` x `height` holding the portrait of `side`
// pixels at (x, y), stored turned so that EXIF `orientation` shows it
// upright: the same picture, as a camera held four ways writes it.
std::vector<std::uint8_t> storedTurned(int width, int height, int side, int x, int y,
                                       std::uint16_t orientation) {
    const OwnedImage astronautImage = astronaut();
    const OwnedImage subject =
        side == 512 ? astronautImage : photos::resized(astronautImage, side, side);
    // The upright frame's pixels: black but for the portrait.
    OwnedImage upright =
        OwnedImage::packed(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    for (int row = 0; row < side; ++row) {
        std::copy_n(subject.pixels.data() + static_cast<std::size_t>(row) * subject.stride,
                    std::size_t{3} * static_cast<std::size_t>(side),
                    upright.pixels.data() + static_cast<std::size_t>(y + row) * upright.stride +
                        std::size_t{3} * static_cast<std::size_t>(x));
    }
    const Result<OwnedImage> stored = orientRgb8(upright, storing(orientation));
    if (!stored) {
        throw std::runtime_error(stored.error());
    }
    test::JpegOptions options;
    options.width = static_cast<int>(stored->width);
    options.height = static_cast<int>(stored->height);
    options.quality = 95;
    if (orientation != 1) {
        test::ExifBuilder exif;
        exif.orientation(orientation);
        options.exif = exif.app1Payload();
    }
    return test::encodeJpeg(stored->pixels.data(), options);
}

struct Scores {
    nlohmann::json json;
    double clarity = 0;
};

Scores analyse(const std::vector<std::uint8_t>& bytes, const test::TempDirectory& folder) {
    const auto path = folder.write("photo.jpg", bytes.data(), bytes.size());
    const RequestHandle request = newRequest();
    char* error = nullptr;
    const AnalysisHandle analysis(
        zorvik_focus_face_analyze(path.c_str(), modelDirectory().c_str(), request.get(), &error));
    if (!analysis) {
        throw std::runtime_error(takeMessage(error));
    }
    Scores scores;
    scores.json = nlohmann::json::parse(zorvik_focus_face_json(analysis.get()));
    const SnapshotHandle snapshot = snapshotOf(bytes, folder.path(), "score.jpg");
    error = nullptr;
    if (!zorvik_clarity_score_snapshot(snapshot.get(), 0, modelDirectory().c_str(), request.get(),
                                       &scores.clarity, &error)) {
        throw std::runtime_error(takeMessage(error));
    }
    return scores;
}

// Each photo stored four ways: its face the same box and mean clarity, the
// photo the same clarity score.
TEST(OrientationScores, EveryOrientationOfOnePhotoScoresTheSame) {
    struct Case {
        const char* name;
        int width, height; // upright
        int side, x, y;    // the portrait's
    };
    const Case cases[] = {
        // A face of 475 pixels, larger than the face's clarity window takes
        // at full resolution (256 pixels): measured reduced.
        {"face well above the window's side", 2600, 3900, 2560, 20, 600},
        // A face of 255-261 pixels as the photo is stored: the box found
        // differs by a step of the detector's canvas (1.7 pixels) with the
        // orientation. Reduced by whole factors, the face stored upside down
        // (255 pixels) was measured at full resolution, the others halved:
        // mean clarity 0.45 against 0.76.
        {"face at the window's side", 1500, 2000, 1338, 80, 300},
    };
    const test::TempDirectory folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Scores upright =
            analyse(storedTurned(c.width, c.height, c.side, c.x, c.y, 1), folder);
        ASSERT_EQ(upright.json["regions"].size(), 1u) << upright.json.dump();
        for (const std::uint16_t orientation : {3, 6, 8}) {
            SCOPED_TRACE("orientation " + std::to_string(orientation));
            const Scores turned =
                analyse(storedTurned(c.width, c.height, c.side, c.x, c.y, orientation), folder);
            EXPECT_EQ(turned.json["imageWidth"], c.width);
            EXPECT_EQ(turned.json["imageHeight"], c.height);
            ASSERT_EQ(turned.json["regions"].size(), 1u) << turned.json.dump();
            const nlohmann::json& face = turned.json["regions"][0];
            const nlohmann::json& same = upright.json["regions"][0];
            // Within what the JPEG's rounding of the turned pixels allows.
            for (const char* key : {"x", "y", "width", "height"}) {
                EXPECT_NEAR(face[key].get<double>(), same[key].get<double>(), 0.005) << key;
            }
            EXPECT_NEAR(face["meanClarity"].get<double>(), same["meanClarity"].get<double>(), 0.02);
            EXPECT_NEAR(turned.clarity, upright.clarity, 0.02);
        }
    }
}

} // namespace
