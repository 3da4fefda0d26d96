/*
 * Checks how engine replies in JSON become photo records and reply payloads, and how a photo
 * behaves as a value. The tests start from one well-formed photo text and alter single fragments
 * of it, so an unexpected result points at that fragment. Reply tests wrap such text in a malloc'd
 * buffer and pass it to decodeReply, which takes the buffer over; no test frees one. Unreadable
 * JSON surfaces as JsonDecodingError, while an error reported by the engine, or a null reply,
 * surfaces as BridgeError.
 */
#include "ZorvikApp/Engine/CatalogPayload.h"
#include "ZorvikApp/Engine/ClusterPayload.h"
#include "ZorvikApp/Engine/EngineBridge.h"
#include "ZorvikApp/Engine/Photo.h"
#include "ZorvikApp/Engine/ScanPayload.h"

#include "ZorvikCore/Foundation/Json.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace photo_record_test {

using namespace zorvik;
using app::BridgeError;
using app::CatalogPayload;
using app::Photo;

// The exact spelling matters: the tests cut and swap fragments of this text, commas included. The
// null face_count and the integer preview_focus_score are deliberate inputs, for an optional field
// and for a floating-point field given without a decimal point.
const std::string kPhoto =
    R"({"path":"/p/A.ARW","mtime_ns":17,"size_bytes":25,"capture_time":"2024:05:06 10:00:00",)"
    R"("camera_model":"ILCE-7M3","width":6000,"height":4000,"iso":200,"analysis_state":"complete",)"
    R"("exposure":"good","face_state":"complete","face_count":null,"eye_state":"unknown",)"
    R"("focus_state":"complete","preview_focus_score":1,"cluster_id":"c1","cluster_kind":"burst"})";

// Changes the first occurrence only. A fragment that is not found records a failure and then makes
// replace throw std::out_of_range, so a test cannot go on with unaltered text.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

// A reply as the library hands it over: malloc'd, released with zorvik_free.
char* nativeText(const std::string& text) {
    // The extra byte holds the terminating zero, which is the only mark of the text's end once it
    // is a bare pointer.
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

TEST(Photo, DecodesTheCatalogueObject) {
    const Photo photo = json::decodeText<Photo>(kPhoto);
    EXPECT_EQ(photo.path, "/p/A.ARW");
    EXPECT_EQ(photo.width, 6000);
    EXPECT_FALSE(photo.faceCount);
    EXPECT_EQ(photo.previewFocusScore, 1.0);
    EXPECT_EQ(photo.clusterKind, "burst");
    EXPECT_EQ(photo.modifiedNanoseconds, 17);
    EXPECT_EQ(photo.id(), "/p/A.ARW");
    // The JSON has no key for these two fields: a decoded photo has no read request and counts as
    // available until other code says otherwise.
    EXPECT_EQ(photo.readRequest, std::nullopt);
    EXPECT_TRUE(photo.availableForRead);
    EXPECT_EQ(json::decodeText<Photo>(json::encodeText(photo)), photo);
}

// Every way one photo can be malformed fails the whole catalogue reply with
// the decoder's error.
TEST(Photo, AMalformedPhotoFailsTheWholeReply) {
    // Each entry breaks one field and leaves the rest valid. The size 9223372036854775808 is 2^63,
    // one more than a signed 64-bit integer can hold, so it must be refused rather than wrapped or
    // rounded.
    const std::pair<const char*, std::string> kBroken[] = {
        {"missing camera_model", replaced(kPhoto, R"("camera_model":"ILCE-7M3",)", "")},
        {"null width", replaced(kPhoto, R"("width":6000)", R"("width":null)")},
        {"fractional width", replaced(kPhoto, R"("width":6000)", R"("width":6000.5)")},
        {"text iso", replaced(kPhoto, R"("iso":200)", R"("iso":"200")")},
        {"text score",
         replaced(kPhoto, R"("preview_focus_score":1)", R"("preview_focus_score":"1")")},
        {"numeric cluster id", replaced(kPhoto, R"("cluster_id":"c1")", R"("cluster_id":1)")},
        {"too large size",
         replaced(kPhoto, R"("size_bytes":25)", R"("size_bytes":9223372036854775808)")},
    };
    // A valid photo comes first and the broken one second, so the test also shows that the photo
    // already decoded is not returned as a partial result.
    const std::string good = R"({"total":2,"photos":[)" + kPhoto + ",";
    for (const auto& [name, photo] : kBroken) {
        SCOPED_TRACE(name);
        EXPECT_THROW(
            app::EngineBridge::decodeReply<CatalogPayload>(nativeText(good + photo + "]}")),
            JsonDecodingError);
    }
}

TEST(Photo, AFailedAnalysisCarriesItsReason) {
    const Photo photo = json::decodeText<Photo>(replaced(
        kPhoto, R"("analysis_state":"complete",)",
        R"("analysis_state":"failed","analysis_error":"LibRaw: unsupported file format",)"));
    EXPECT_EQ(photo.analysisState, "failed");
    EXPECT_EQ(photo.analysisError, "LibRaw: unsupported file format");
    EXPECT_EQ(json::decodeText<Photo>(json::encodeText(photo)), photo);
    EXPECT_FALSE(json::decodeText<Photo>(kPhoto).analysisError) << "none while it has not failed";
}

TEST(Photo, OptionalKeysMayBeMissingOrNull) {
    // The cluster_id fragment is removed with its leading comma so that the text stays valid JSON.
    // One key is missing and the other is null; both must give an empty optional.
    const std::string text = replaced(replaced(kPhoto, R"(,"cluster_id":"c1")", ""),
                                      R"("mtime_ns":17,)", R"("mtime_ns":null,)");
    const Photo photo = json::decodeText<Photo>(text);
    EXPECT_FALSE(photo.clusterId);
    EXPECT_FALSE(photo.modifiedNanoseconds);
    EXPECT_FALSE(photo.faceCount);
}

TEST(Photo, EqualityAndHashCoverEveryField) {
    const Photo base = json::decodeText<Photo>(kPhoto);
    const std::hash<Photo> hash;

    // -0.0 and 0.0 compare equal but have different bits. A hash taken from the raw bits would
    // differ for equal photos and break lookups in unordered containers.
    Photo negativeZero = base;
    negativeZero.previewFocusScore = -0.0;
    Photo zero = base;
    zero.previewFocusScore = 0.0;
    EXPECT_EQ(negativeZero, zero);
    EXPECT_EQ(hash(negativeZero), hash(zero));

    Photo unreadable = base;
    unreadable.availableForRead = false;
    EXPECT_NE(unreadable, base);

    Photo withRequest = base;
    withRequest.readRequest = AssetReadRequest{ProjectID::random(), MemberID::random(), base.path,
                                               UUID::random(), SourceVersion{1, 2, "3:4", 5}};
    Photo otherVersion = withRequest;
    // None of the numbers in the initial version is 3, so this changes exactly one nested field.
    // Both equality and the hash have to reach down into the request's version to notice it.
    otherVersion.readRequest->version.modifiedNanoseconds = 3;
    EXPECT_NE(withRequest, otherVersion);
    EXPECT_NE(hash(withRequest), hash(otherVersion));
    EXPECT_EQ(hash(withRequest), hash(Photo(withRequest)));

    Photo grouped = base;
    // The group ID takes precedence over the path as identity; without a group, id() falls back to
    // the path, as the first test shows.
    grouped.assetGroupID = "3f1e0c52-9a3b-4d1e-8c21-1f2e3d4c5b6a";
    EXPECT_EQ(grouped.id(), "3f1e0c52-9a3b-4d1e-8c21-1f2e3d4c5b6a");
}

TEST(Photo, Placeholder) {
    const Photo photo = Photo::placeholder("/p/X.ARW");
    EXPECT_EQ(photo.captureTime, "");
    EXPECT_EQ(photo.width, 0);
    for (const auto* word : {&photo.analysisState, &photo.exposure, &photo.faceState,
                             &photo.eyeState, &photo.focusState}) {
        EXPECT_EQ(*word, "unknown");
    }
    EXPECT_FALSE(photo.clusterKind);
    EXPECT_TRUE(photo.availableForRead);
}

TEST(EngineReplies, DecodeAndFailures) {
    const auto empty = app::EngineBridge::decodeReply<CatalogPayload>(nativeText(R"({"total":0})"));
    EXPECT_EQ(empty.total, 0);
    // A missing photos key stays distinguishable from an empty list.
    EXPECT_FALSE(empty.photos);
    EXPECT_FALSE(empty.error);

    const auto scan = app::EngineBridge::decodeReply<app::ScanPayload>(
        nativeText(R"({"discovered":1,"analyzed":0,"failed":1,"cancelled":false})"));
    EXPECT_EQ(scan.failed, 1);
    EXPECT_EQ(scan.cancelled, false);
    const auto cluster = app::EngineBridge::decodeReply<app::ClusterPayload>(
        nativeText(R"({"photos":3,"groups":1,"fingerprints_reused":2})"));
    EXPECT_EQ(cluster.fingerprintsReused, 2);

    EXPECT_THROW(app::EngineBridge::decodeReply<CatalogPayload>(nativeText("{\"total\":")),
                 JsonDecodingError);
    // The number 0 is not accepted as false.
    EXPECT_THROW(app::EngineBridge::decodeReply<app::ScanPayload>(nativeText(R"({"cancelled":0})")),
                 JsonDecodingError);
    try {
        app::EngineBridge::decodeReply<app::ClusterPayload>(nativeText(R"({"error":"x \u00e9"})"));
        ADD_FAILURE();
    } catch (const BridgeError& error) {
        EXPECT_EQ(error, BridgeError::message("x \xc3\xa9"));
    }
    try {
        // A null reply is taken as a failed allocation in the library, so it gets its own error
        // kind instead of a decoding error.
        app::EngineBridge::decodeReply<CatalogPayload>(nullptr);
        ADD_FAILURE();
    } catch (const BridgeError& error) {
        EXPECT_EQ(error.kind(), BridgeError::Kind::noMemory);
        EXPECT_STREQ(error.what(), "Memory allocation failed");
    }
}

} // namespace photo_record_test
