/*
 * Holds the focus and face analysis record to its rules, along with the region, clarity and result
 * types that go with it. Most rules run from one table: each row alters a fresh valid record and
 * names the message that validation must then give, an empty one standing for acceptance. Further
 * tests take the record through JSON, spell out its cache version and work small sums on regions
 * and bitmaps. One test runs the native library on a fixture photograph, so it needs
 * ZORVIK_SOURCE_DIR in the environment and the models in the bridge's directory.
 */
#include "ZorvikApp/Engine/PhotoAnalysisMetadata.h"
#include "ZorvikApp/Engine/BridgeError.h"
#include "ZorvikApp/Engine/EngineBridge.h"
#include "ZorvikApp/Engine/FocusAnalysis.h"

#include "ZorvikCore/Foundation/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>

namespace photo_analysis_metadata_test {

using namespace zorvik;
using app::BridgeError;
using app::FaceAnalysisRegion;
using app::FaceClarityResult;
using app::PhotoAnalysisMetadata;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The default square runs from 0.2 to 0.5 on both axes, so it holds the point (0.3, 0.3) that
// valid() sets. The region does not claim the focus by itself: a test that wants that sets
// containsFocus.
FaceAnalysisRegion face(double x = 0.2, double y = 0.2, double w = 0.3, double h = 0.3) {
    return FaceAnalysisRegion{x, y, w, h, 1024, 0.9, 0.6, 0.5, false};
}

// Starting point for the table and for the JSON and cache cost tests. The digests are asked of the
// build rather than written out, so the record stays valid when the models change.
PhotoAnalysisMetadata valid() {
    PhotoAnalysisMetadata m;
    m.schema = "m4-focus-face-app-v2";
    m.focusSHA = PhotoAnalysisMetadata::expectedFocusSHA();
    m.faceSHA = PhotoAnalysisMetadata::expectedFaceSHA();
    m.imageWidth = 6000;
    m.imageHeight = 4000;
    m.pointX = 0.3;
    m.pointY = 0.3;
    m.focusOnFace = true;
    m.regions = {face()};
    // Goes with focusOnFace above: a record whose flag disagrees with its regions is refused, so a
    // test that changes one must think of the other.
    m.regions[0].containsFocus = true;
    return m;
}

// Turns both outcomes into text, so one comparison serves accepted and refused records. Only a
// BridgeError is caught; another exception leaves the helper and fails the test.
std::string validationMessage(const PhotoAnalysisMetadata& m) {
    try {
        m.validate();
        return "";
    } catch (const BridgeError& error) {
        EXPECT_EQ(error.kind(), BridgeError::Kind::message);
        return error.description();
    }
}

// These strings must stay above kRules: objects in one file are built in the order they are
// written, and the table copies them while it is being built.
const std::string kMetadata = "Invalid focus/face metadata";
const std::string kRegion = "Invalid face region";
const std::string kInconsistent = "Inconsistent face focus result";

struct Rule {
    const char* name;
    // Edits the record in place, so a row needs to state only what differs from valid().
    std::function<void(PhotoAnalysisMetadata&)> change;
    std::string message;
};

// Limits are tried from both sides: 512 pixels pass and 511 do not, 1000 regions pass and 1001 do
// not, and a region may end exactly at 1 (0.7 + 0.3) but not beyond it.
const Rule kRules[] = {
    {"valid", [](auto&) {}, ""},
    {"other schema", [](auto& m) { m.schema = "m4-focus-face-app-v1"; }, kMetadata},
    {"focus digest", [](auto& m) { m.focusSHA.back() = m.focusSHA.back() == '0' ? '1' : '0'; },
     kMetadata},
    {"face digest upper case",
     [](auto& m) {
         // The same digest in capitals must be refused, since the text is compared letter for
         // letter.
         for (auto& c : m.faceSHA)
             c = static_cast<char>(std::toupper(c));
     },
     kMetadata},
    {"512 x 512", [](auto& m) { m.imageWidth = m.imageHeight = 512; }, ""},
    {"511 wide", [](auto& m) { m.imageWidth = 511; }, kMetadata},
    {"511 high", [](auto& m) { m.imageHeight = 511; }, kMetadata},
    {"point at 0, 0",
     [](auto& m) {
         m.pointX = m.pointY = 0;
         // The point has left the region, so both flags are cleared; the row then tests nothing
         // but the lower end of the range.
         m.regions[0].containsFocus = false;
         m.focusOnFace = false;
     },
     ""},
    {"point at 1, 1",
     [](auto& m) {
         // 1 itself is still inside the range; the row with 1.0000001 shows the first step outside
         // it.
         m.pointX = m.pointY = 1;
         m.regions[0].containsFocus = false;
         m.focusOnFace = false;
     },
     ""},
    {"point NaN", [](auto& m) { m.pointX = kNaN; }, kMetadata},
    {"point infinite", [](auto& m) { m.pointY = kInfinity; }, kMetadata},
    {"point above 1", [](auto& m) { m.pointY = 1.0000001; }, kMetadata},
    {"1000 regions", [](auto& m) { m.regions.resize(1000, m.regions[0]); }, ""},
    // Counted before any region is looked at: the broken one is not reached.
    {"1001 regions",
     [](auto& m) {
         m.regions.resize(1001, m.regions[0]);
         // A zero width would give the region message if regions were checked before they were
         // counted.
         m.regions[5].width = 0;
     },
     kMetadata},
    {"touching right and bottom", [](auto& m) { m.regions.push_back(face(0.7, 0.6, 0.3, 0.4)); },
     ""},
    {"past the right edge", [](auto& m) { m.regions.push_back(face(0.7, 0.6, 0.30001, 0.4)); },
     kRegion},
    {"zero width", [](auto& m) { m.regions.push_back(face(0.1, 0.1, 0, 0.1)); }, kRegion},
    {"negative x", [](auto& m) { m.regions.push_back(face(-0.01, 0.1, 0.1, 0.1)); }, kRegion},
    {"NaN height", [](auto& m) { m.regions.push_back(face(0.1, 0.1, 0.1, kNaN)); }, kRegion},
    {"pixels 0", [](auto& m) { m.regions[0].pixels = 0; }, kRegion},
    {"probability above 1", [](auto& m) { m.regions[0].meanProbability = 1.01; }, kRegion},
    {"detail fraction NaN", [](auto& m) { m.regions[0].nativeDetailFraction = kNaN; }, kRegion},
    {"clarity absent", [](auto& m) { m.regions[0].meanClarity.reset(); }, ""},
    {"clarity 1.5", [](auto& m) { m.regions[0].meanClarity = 1.5; }, kRegion},
    {"no regions, not on a face",
     [](auto& m) {
         // With no region left to hold the focus, the flag has to go too; the row that clears only
         // the regions is refused as inconsistent.
         m.regions.clear();
         m.focusOnFace = false;
     },
     ""},
    {"no regions, on a face", [](auto& m) { m.regions.clear(); }, kInconsistent},
    {"region holds the focus, record says not", [](auto& m) { m.focusOnFace = false; },
     kInconsistent},
    // A broken region is reported before the inconsistency.
    {"region rule before consistency",
     [](auto& m) {
         m.focusOnFace = false;
         m.regions[0].pixels = 0;
     },
     kRegion},
};

TEST(PhotoAnalysisMetadata, ValidationRules) {
    for (const auto& rule : kRules) {
        SCOPED_TRACE(rule.name);
        // Made anew for each row, so no change carries over to the next.
        PhotoAnalysisMetadata m = valid();
        rule.change(m);
        EXPECT_EQ(validationMessage(m), rule.message);
    }
}

TEST(PhotoAnalysisMetadata, JsonKeepsFieldsAndIgnoresForeignKeys) {
    PhotoAnalysisMetadata m = valid();
    // A missing clarity is left out when writing. When reading, a missing key and a null both mean
    // no value, as the two comparisons with m show.
    m.regions[0].meanClarity.reset();
    Json json = m.toJson();
    EXPECT_FALSE(json["regions"][0].contains("meanClarity"));
    EXPECT_EQ(PhotoAnalysisMetadata::fromJson(json), m);
    json["faceThreshold"] = 0.5;
    json["regions"][0]["meanClarity"] = nullptr;
    EXPECT_EQ(PhotoAnalysisMetadata::fromJson(json), m);
    // A fraction in a whole-number field is an error and is not rounded. The good width is put
    // back afterwards, so the next throw can come only from the missing pixels.
    json["imageWidth"] = 6000.5;
    EXPECT_THROW(PhotoAnalysisMetadata::fromJson(json), JsonDecodingError);
    json["imageWidth"] = 6000;
    json["regions"][0].erase("pixels");
    EXPECT_THROW(PhotoAnalysisMetadata::fromJson(json), JsonDecodingError);
}

// The native library's own analysis of a real photograph, made with the
// shipped models, decodes and passes validation against this build's
// digests.
TEST(PhotoAnalysisMetadata, ANativeAnalysisOfARealPhotoValidates) {
    const char* repository = std::getenv("ZORVIK_SOURCE_DIR");
    // Has to stop the test here, because a std::string cannot be built from a null pointer.
    ASSERT_NE(repository, nullptr);
    const std::string photo = std::string(repository) + "/tests/fixtures/astronaut-512.jpg";
    const std::string models = app::EngineBridge::focusModelDirectory();
    ZorvikFocusRequest* request = zorvik_focus_request_create();
    char* error = nullptr;
    ZorvikFocusFaceAnalysis* analysis =
        zorvik_focus_face_analyze(photo.c_str(), models.c_str(), request, &error);
    // Wrapped before the assertion, which leaves the test at once when it fails and still needs
    // the text for its message.
    const app::EngineBridge::NativeText message(error);
    ASSERT_NE(analysis, nullptr) << (message ? message.get() : "");
    // Decoded into a value of its own before the analysis that supplied the text is freed.
    const auto metadata = json::decodeText<PhotoAnalysisMetadata>(zorvik_focus_face_json(analysis));
    zorvik_focus_face_free(analysis);
    zorvik_focus_request_free(request);
    EXPECT_NO_THROW(metadata.validate());
    EXPECT_EQ(metadata.imageWidth, 512);
    EXPECT_FALSE(metadata.regions.empty()) << "the portrait has a face";
}

TEST(PhotoAnalysisMetadata, CacheVersionEmbedsBothDigests) {
    const std::string& version = PhotoAnalysisMetadata::cacheVersion();
    EXPECT_EQ(version, std::string("m4-focus-face-app-v2:") +
                           PhotoAnalysisMetadata::expectedFocusSHA() + ":" +
                           PhotoAnalysisMetadata::expectedFaceSHA() +
                           ":upright-srgb:whole512-m4-canvas9-boxes-score050-grid32-clarity2048-"
                           "local16-display-ellipse-v2-camera-first-v1:");
    // A SHA-256 digest written in hex has 64 characters.
    EXPECT_EQ(std::string(PhotoAnalysisMetadata::expectedFocusSHA()).size(), 64u);
}

TEST(FaceAnalysisRegion, LargestAndIdentity) {
    // Both areas are equal, and the first region wins. In the next check 0.3 x 0.2 = 0.06 beats
    // 0.1 x 0.1 = 0.01. An area of zero or NaN cannot win, so a list with nothing else gives no
    // region.
    EXPECT_EQ(FaceAnalysisRegion::largest({face(0, 0, 0.2, 0.2), face(0.5, 0.5, 0.2, 0.2)})->x, 0);
    EXPECT_EQ(FaceAnalysisRegion::largest({face(0, 0, 0.1, 0.1), face(0.5, 0.5, 0.3, 0.2)})->x,
              0.5);
    EXPECT_FALSE(FaceAnalysisRegion::largest({face(0, 0, 0.2, 0)}));
    EXPECT_FALSE(FaceAnalysisRegion::largest({face(0, 0, kNaN, 0.2)}));
    EXPECT_FALSE(FaceAnalysisRegion::largest({}));
    // The identity joins x, y, width and height in the shortest text that still reads back as the
    // same number: 1.0 becomes 1, while a third needs sixteen digits.
    EXPECT_EQ(face(0.1, 0.25, 0.3, 1.0).identity(), "0.1,0.25,0.3,1");
    EXPECT_EQ(face(1.0 / 3, 0, 2e-7, 0.5).identity(), "0.3333333333333333,0,2e-07,0.5");
}

TEST(FaceClarityResult, Summary) {
    auto small = face(0, 0, 0.1, 0.1);
    auto large = face(0.5, 0.5, 0.4, 0.4);
    large.meanClarity.reset();
    small.meanClarity = 0.8;
    // The first number is the mean over the regions that have a clarity, the second the clarity of
    // the largest face. The large face has none here, and the small one's 0.8 does not stand in
    // for it.
    EXPECT_EQ(FaceClarityResult({small, large}), FaceClarityResult(0.8, std::nullopt));
    large.meanClarity = 0.4;
    // A plain mean, not weighted by area: (0.8 + 0.4) / 2. The comparison is exact, so the
    // expected value carries the rounding of the sum.
    EXPECT_EQ(FaceClarityResult({small, large}), FaceClarityResult(0.6000000000000001, 0.4));
    auto broken = face();
    // Outside 0 to 1, so this clarity counts neither for the mean nor for the largest face.
    broken.meanClarity = 1.5;
    EXPECT_EQ(FaceClarityResult({broken}), FaceClarityResult());
    large.meanClarity.reset();
    small.meanClarity.reset();
    EXPECT_EQ(FaceClarityResult({small, large}), FaceClarityResult());
}

TEST(FocusAnalysis, CacheCostCountsAnImageOnce) {
    const auto overlay = app::ThumbnailBitmap::make(QImage(100, 50, QImage::Format_RGBA8888));
    const auto face = app::ThumbnailBitmap::make(QImage(40, 20, QImage::Format_RGBA8888));
    app::FocusAnalysis analysis{overlay, face, valid(), {}};
    // Bytes per row times height, for both images: 20,000 + 3,200 = 23,200.
    EXPECT_EQ(analysis.cacheCost(), 100 * 4 * 50 + 40 * 4 * 20);
    analysis.faceBitmap = overlay;
    EXPECT_EQ(analysis.cacheCost(), 100 * 4 * 50);
    // A new bitmap object, but QImage shares its pixels between copies, so the memory is still
    // counted once.
    analysis.faceBitmap = app::ThumbnailBitmap::make(overlay->image());
    EXPECT_EQ(analysis.cacheCost(), 100 * 4 * 50) << "two holders of one shared image";
    EXPECT_EQ(analysis.region, (app::NormalizedRect{0, 0, 1, 1}));

    const auto result = app::FocusAnalysisResult::unavailable("No analysis");
    EXPECT_EQ(result.kind(), app::FocusAnalysisResult::Kind::unavailable);
    EXPECT_EQ(result.message(), "No analysis");
    EXPECT_TRUE(app::FocusAnalysisResult::cancelled().message().empty());
}

} // namespace photo_analysis_metadata_test
