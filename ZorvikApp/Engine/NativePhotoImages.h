#pragma once

#include "ZorvikApp/Engine/NativeFocusRequest.h"
#include "ZorvikApp/Engine/PhotoAnalysisMetadata.h"
#include "ZorvikApp/Engine/SourceInput.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace zorvik::app {

// One RGBA overlay of a focus analysis, copied out of the native analysis:
// 4 bytes a pixel, width x height x 4 bytes, each side 1...2048.
struct AnalysisMask {
    std::vector<std::uint8_t> data;
    int width = 0;
    int height = 0;
};

// A focus and face analysis as the overlay service keeps it: the clarity
// overlay (the library's mask 0), the face outlines (mask 1) and the
// validated record.
struct FocusBitmap {
    AnalysisMask clarity;
    AnalysisMask face;
    PhotoAnalysisMetadata metadata;
};

// Bytes the library allocated, shared without a copy; the last holder frees
// them with zorvik_free.
struct NativeBytes {
    std::shared_ptr<const std::uint8_t> owner;
    std::size_t size = 0;

    std::span<const std::uint8_t> bytes() const { return {owner.get(), size}; }
};

// A RAW file developed to 8-bit RGB in display orientation: exactly
// width x height x 3 bytes, rows without padding, the library's own buffer.
struct RawDisplayBitmap {
    NativeBytes data;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The bounds every native image result is checked against before it is
// believed; pure, so their edges are tested without the library.
namespace NativeImageBounds {
// A mask's pointer, size and length: not null, each side 1...2048, length
// exactly width x height x 4.
bool acceptsMask(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                 std::size_t length);
// width x height x 3 when both are above 0 and the product fits in size_t.
std::optional<std::size_t> rawDisplayLength(std::uint32_t width, std::uint32_t height);
// The score when finite and within 0...1 (-0 gives 0).
std::optional<double> clarityScore(double score);
} // namespace NativeImageBounds

} // namespace zorvik::app

// The native library's per-photo image work over a frozen input: each call
// hands the library the input's own snapshot, so every result describes the
// bytes its content key was computed from. Blocking: call them inside
// SourceInput::perform or other work on a blocking lane. Any thread,
// concurrently; every analysis, buffer and message the library hands over is
// released on every path.
namespace zorvik::app::EngineBridge {

// The focus and face analysis. Throws the model folder's error; then
// BridgeError::noMemory without a native request handle; the library's
// message; CancellationError when the library saw the request stopped;
// "Missing focus/face metadata"; the record's decoding and validation
// errors; "Invalid analysis mask".
FocusBitmap focusBitmap(const SourceInput& input, bool raw, const NativeFocusRequest& request);

// The whole photo's model clarity score, 0 (blurred) to 1 (sharp). Throws
// as focusBitmap, and "Invalid model clarity score" for a value that is not
// finite or outside 0...1.
double clarityScore(const SourceInput& input, bool raw, const NativeFocusRequest& request);

// The fully developed RAW image; nothing when the library gives none or a
// buffer whose length is not width x height x 3. Never throws.
std::optional<RawDisplayBitmap> rawDisplayBitmap(const SourceInput& input);

// The RAW file's embedded JPEG preview; nothing when there is none. Never
// throws.
std::optional<NativeBytes> rawPreview(const SourceInput& input);

} // namespace zorvik::app::EngineBridge
