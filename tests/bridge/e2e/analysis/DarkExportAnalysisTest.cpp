// The focus and face analysis of large dark photos, whose files hold few
// bytes for their pictures: a file made to cost memory (a bit a block) is
// analysed at a reduced scale, an editor's export of a dark frame at full
// size, and both report the photo's own size and positions in its own
// frame. Dark 45-61 MP exports were once analysed at 5/8 or 6/8 of their
// size, which moved a portrait's focus point by 1,370 pixels and reported
// the reduced size as the photo's.
#include "native/core/jpeg/analysis_decode_scale.h"
#include "native/optical/focus_face_result.h"
#include "tests/bridge/e2e/analysis/AnalysisFixtures.h"
#include "tests/bridge/e2e/analysis/RealPhotos.h"
#include "tests/support/ExifBuilder.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace zorvik;
using namespace zorvik::test::e2e;

// A box in photo pixels, upright.
struct Box {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

// The portrait at `side` pixels: its face is 95 of its 512, and is found
// from about 2 % of a photo's long side.
OwnedImage portrait(int side) {
    const OwnedImage original = astronaut();
    return side == 512 ? original : photos::resized(original, side, side);
}

struct Photo {
    std::vector<std::uint8_t> bytes;
    int width = 0; // upright
    int height = 0;
    Box subject; // upright
};

// A dark frame of `width` x `height` (stored) with the portrait of `side`
// pixels at (x, y), turned upright by EXIF `orientation` (1 or 6): an
// editor's export, or with `crafted` a grey one coded a bit a block, as
// files made to cost memory are, black but for the portrait.
Photo darkPhoto(int width, int height, int side, int x, int y, bool crafted,
                std::uint16_t orientation = 1) {
    const OwnedImage subject = portrait(side);
    test::DarkFrame frame;
    frame.width = width;
    frame.height = height;
    frame.grayscale = crafted;
    frame.oneBitPerBlock = crafted;
    frame.glow = crafted ? 0 : frame.glow;
    frame.quality = crafted ? 75 : frame.quality;
    frame.subject = subject.pixels.data();
    frame.subjectWidth = static_cast<int>(subject.width);
    frame.subjectHeight = static_cast<int>(subject.height);
    frame.subjectX = x;
    frame.subjectY = y;
    if (orientation != 1) {
        test::ExifBuilder exif;
        exif.orientation(orientation);
        frame.exif = exif.app1Payload();
    }
    Photo photo;
    photo.bytes = test::makeDarkFrameJpeg(frame);
    const double right = x + frame.subjectWidth;
    const double bottom = y + frame.subjectHeight;
    if (orientation == 6) {
        // Turned a quarter clockwise: upright (x', y') shows stored
        // (y', height - 1 - x').
        photo.width = height;
        photo.height = width;
        photo.subject = {height - bottom, double(x), height - double(y), right};
    } else {
        photo.width = width;
        photo.height = height;
        photo.subject = {double(x), double(y), right, bottom};
    }
    return photo;
}

double bytesPer64Pixels(const Photo& photo) {
    return static_cast<double>(photo.bytes.size()) * 64 / (double(photo.width) * photo.height);
}

struct Analysed {
    nlohmann::json json;
    std::uint32_t eighths = 0;
};

Analysed analyze(const Photo& photo, const test::TempDirectory& folder, const std::string& name) {
    const auto path = folder.write(name, photo.bytes.data(), photo.bytes.size());
    const RequestHandle request = newRequest();
    char* error = nullptr;
    const AnalysisHandle analysis(
        zorvik_focus_face_analyze(path.c_str(), modelDirectory().c_str(), request.get(), &error));
    if (!analysis) {
        throw std::runtime_error(name + ": " + takeMessage(error));
    }
    std::filesystem::remove(path);
    return {nlohmann::json::parse(zorvik_focus_face_json(analysis.get())), analysis->decodeEighths};
}

// The analysis reports the photo's own size, and its focus point lies on the
// subject in the photo's own pixels.
void expectOnTheSubject(const Analysed& analysed, const Photo& photo) {
    const nlohmann::json& json = analysed.json;
    EXPECT_EQ(json["imageWidth"], photo.width) << json.dump();
    EXPECT_EQ(json["imageHeight"], photo.height) << json.dump();
    const double x = json["pointX"].get<double>() * photo.width;
    const double y = json["pointY"].get<double>() * photo.height;
    EXPECT_GE(x, photo.subject.left) << json.dump();
    EXPECT_LE(x, photo.subject.right) << json.dump();
    EXPECT_GE(y, photo.subject.top) << json.dump();
    EXPECT_LE(y, photo.subject.bottom) << json.dump();
}

// Frames like the exports that were analysed at a reduced scale: black
// 45-61 MP frames with one sharp portrait, progressive with optimised
// tables, at the bytes those held (0.43-0.68 per 64 pixels). Each is
// analysed at full size; the portrait's face is found where it is.
TEST(DarkExportAnalysis, DarkExportsAreAnalysedAtFullSize) {
    struct Case {
        const char* name;
        int width;
        int height;
        int side; // the portrait's
        int x;
        int y;
    };
    const Case cases[] = {
        // Where the portrait's focus point lay at full size, (0.661, 0.711).
        {"61 MP landscape", 9504, 6336, 1280, 5640, 3860},
        {"61 MP portrait format", 6336, 9504, 1280, 800, 1500},
        {"45 MP landscape", 8256, 5504, 1024, 1500, 1200},
    };
    test::TempDirectory folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Photo photo = darkPhoto(c.width, c.height, c.side, c.x, c.y, false);
        EXPECT_GE(bytesPer64Pixels(photo), 0.43);
        EXPECT_LE(bytesPer64Pixels(photo), 0.68);
        const Analysed analysed = analyze(photo, folder, "export.jpg");
        EXPECT_EQ(analysed.eighths, 8u);
        expectOnTheSubject(analysed, photo);
        const nlohmann::json& regions = analysed.json["regions"];
        ASSERT_EQ(regions.size(), 1u) << analysed.json.dump();
        const double left = regions[0]["x"].get<double>() * photo.width;
        const double top = regions[0]["y"].get<double>() * photo.height;
        EXPECT_GE(left, photo.subject.left);
        EXPECT_GE(top, photo.subject.top);
        EXPECT_LE(left + regions[0]["width"].get<double>() * photo.width, photo.subject.right);
        EXPECT_LE(top + regions[0]["height"].get<double>() * photo.height, photo.subject.bottom);
    }
}

// A grey 48 MP frame coded a bit a block, as files made to cost memory are,
// with a small portrait (0.143 bytes per 64 pixels in all: under the grey
// bound, where a grey export's 0.162 is not) is analysed at 6/8 of its size,
// and reported in the photo's own size and frame: upright as stored, and
// turned a quarter by its orientation.
TEST(DarkExportAnalysis, AFileFarTooSmallForItsPictureIsReportedInThePhotosFrame) {
    struct Case {
        const char* name;
        std::uint16_t orientation;
    };
    const Case cases[] = {{"as stored", 1}, {"turned a quarter clockwise", 6}};
    test::TempDirectory folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Photo photo = darkPhoto(8001, 6001, 256, 5200, 1100, true, c.orientation);
        EXPECT_LT(bytesPer64Pixels(photo), 64.0 / kAnalysisGreyExportPixelsPerByte);
        const Analysed analysed = analyze(photo, folder, "crafted.jpg");
        EXPECT_EQ(analysed.eighths, 6u);
        expectOnTheSubject(analysed, photo);
    }
}

} // namespace
