/*
 * Calls the native library on an input's snapshot and turns its raw pointers, lengths and error
 * texts into owned C++ values. Each call follows the same order: take ownership of what came back,
 * look at the error or the missing result, check the sizes or values, then return. Because
 * ownership comes first, a later throw or early return still releases the native memory. The focus
 * and clarity calls report failures by throwing, while the two RAW calls return nothing.
 */
#include "ZorvikApp/Engine/NativePhotoImages.h"

#include "ZorvikApp/Engine/BridgeError.h"
#include "ZorvikApp/Engine/EngineBridge.h"

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/Foundation/Tracing.h"
#include "ZorvikCore/Runtime/CancellationError.h"

#include <QtGlobal>

#include <cmath>
#include <limits>

namespace zorvik::app {

namespace NativeImageBounds {

// The sides are bounded before they are multiplied, so the casts see only positive values and the
// product is at most 2048 x 2048 x 4 = 16,777,216. A 100 x 50 mask must have exactly 20,000 bytes.
bool acceptsMask(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                 std::size_t length) {
    constexpr std::int32_t largest = 2048;
    return pixels != nullptr && width >= 1 && width <= largest && height >= 1 &&
           height <= largest &&
           length == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
}

std::optional<std::size_t> rawDisplayLength(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) {
        return std::nullopt;
    }
    constexpr std::size_t most = std::numeric_limits<std::size_t>::max();
    // Dividing avoids the overflow being tested for. The first test ensures that width x 3 fits,
    // which the second needs for its divisor. With a 32-bit size_t, 40,000 x 40,000 is refused
    // because 40,000 exceeds 4,294,967,295 / 120,000 = 35,791; 6000 x 4000 gives 72,000,000.
    if (width > most / 3 || height > most / (static_cast<std::size_t>(width) * 3)) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(width) * 3 * height;
}

std::optional<double> clarityScore(double score) {
    if (!std::isfinite(score) || score < 0 || score > 1) {
        return std::nullopt;
    }
    // -0.0 passes the range test and equals 0, so returning the literal drops its sign.
    return score == 0 ? 0.0 : score;
}

} // namespace NativeImageBounds

namespace {

struct AnalysisFree {
    void operator()(ZorvikFocusFaceAnalysis* analysis) const noexcept {
        zorvik_focus_face_free(analysis);
    }
};

// If the shared_ptr cannot allocate its control block, it calls the deleter on the buffer before
// throwing, so nothing leaks.
NativeBytes adopt(std::uint8_t* buffer, std::size_t size) {
    return NativeBytes{std::shared_ptr<const std::uint8_t>(buffer, EngineBridge::NativeFree{}),
                       size};
}

AnalysisMask readMask(const ZorvikFocusFaceAnalysis* analysis, std::int32_t index) {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::size_t length = 0;
    const std::uint8_t* pixels = zorvik_focus_face_mask(analysis, index, &width, &height, &length);
    if (!NativeImageBounds::acceptsMask(pixels, width, height, length)) {
        throw BridgeError::message("Invalid analysis mask");
    }
    // Copies the pixels, since the analysis they were read from is freed when focusBitmap()
    // returns.
    return AnalysisMask{std::vector<std::uint8_t>(pixels, pixels + length), width, height};
}

} // namespace

namespace EngineBridge {

FocusBitmap focusBitmap(const SourceInput& input, bool raw, const NativeFocusRequest& request) {
    const std::string directory = focusModelDirectory();
    if (request.pointer() == nullptr) {
        throw BridgeError::noMemory();
    }
    char* error = nullptr;
    const std::unique_ptr<ZorvikFocusFaceAnalysis, AnalysisFree> analysis(
        zorvik_focus_face_analyze_snapshot(input.snapshot(), raw ? 1 : 0, directory.c_str(),
                                           request.pointer(), &error));
    const NativeText message(error);
    if (message) {
        throw BridgeError::message(message.get());
    }
    // Neither a result nor an error text means the library stopped because of the request.
    if (!analysis) {
        throw CancellationError();
    }
    const char* text = zorvik_focus_face_json(analysis.get());
    if (text == nullptr) {
        throw BridgeError::message("Missing focus/face metadata");
    }
    PhotoAnalysisMetadata metadata = json::decodeText<PhotoAnalysisMetadata>(text);
    metadata.validate();
    AnalysisMask clarity = readMask(analysis.get(), 0);
    AnalysisMask face = readMask(analysis.get(), 1);
    return FocusBitmap{std::move(clarity), std::move(face), std::move(metadata)};
}

double clarityScore(const SourceInput& input, bool raw, const NativeFocusRequest& request) {
    const std::string directory = focusModelDirectory();
    if (request.pointer() == nullptr) {
        throw BridgeError::noMemory();
    }
    // NaN is refused by the range check below, so a call that reports success without writing a
    // score fails instead of passing as 0.
    double score = std::numeric_limits<double>::quiet_NaN();
    char* error = nullptr;
    const bool scored = zorvik_clarity_score_snapshot(
        input.snapshot(), raw ? 1 : 0, directory.c_str(), request.pointer(), &score, &error);
    const NativeText message(error);
    if (message) {
        throw BridgeError::message(message.get());
    }
    if (!scored) {
        throw CancellationError();
    }
    const auto accepted = NativeImageBounds::clarityScore(score);
    if (!accepted) {
        throw BridgeError::message("Invalid model clarity score");
    }
    return *accepted;
}

std::optional<RawDisplayBitmap> rawDisplayBitmap(const SourceInput& input) {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t length = 0;
    char* error = nullptr;
    std::uint8_t* buffer =
        zorvik_raw_display_snapshot_v2(input.snapshot(), &width, &height, &length, &error);
    // Owns the text until the function returns, as `why` points into it for both the trace and the
    // log.
    const NativeText reason(error);
    if (buffer == nullptr) {
        // The full image shows as unavailable; why goes to the log and the
        // trace (the library gives no reason when even that ran out of
        // memory).
        const char* why = reason ? reason.get() : "no reason given";
        tracing::instant("FullImage.RawDisplayFailed", why);
        qWarning("Zorvik: RAW display failed: %s", why);
        return std::nullopt;
    }
    // Adopted before the size check, so that a buffer with the wrong length is freed on the early
    // return.
    NativeBytes bytes = adopt(buffer, length);
    const auto expected = NativeImageBounds::rawDisplayLength(width, height);
    if (!expected || *expected != length) {
        return std::nullopt;
    }
    return RawDisplayBitmap{std::move(bytes), width, height};
}

std::optional<NativeBytes> rawPreview(const SourceInput& input) {
    std::size_t length = 0;
    std::uint8_t* buffer = zorvik_preview_snapshot(input.snapshot(), &length);
    if (buffer == nullptr) {
        return std::nullopt;
    }
    // Adopted before the length test, because an empty preview can still come with a buffer to
    // free.
    NativeBytes bytes = adopt(buffer, length);
    if (length == 0) {
        return std::nullopt;
    }
    return bytes;
}

} // namespace EngineBridge

} // namespace zorvik::app
