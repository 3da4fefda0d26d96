#pragma once

#include "ZorvikApp/Engine/NativeFocusRequest.h"
#include "ZorvikApp/Engine/ThumbnailBitmap.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zorvik::app {

// The tonal distribution of a photo's preview as the histogram panels show
// it: luminance, red, green and blue, 256 bins each, counted by the native
// library over the preview drawn into 8-bit sRGB (luminance is (54 R + 183 G
// + 19 B + 128) / 256, rounded down). Every channel counts every pixel once:
// its bins add up to width x height exactly. Immutable; shared by reference
// (std::shared_ptr<const PreviewHistogram>) between caches and views.
class PreviewHistogram {
public:
    static constexpr std::size_t binCount = 1024;
    static constexpr int maximumSide = 2048;

    // Validates and makes a histogram. Throws BridgeError::message: "Invalid
    // preview histogram dimensions" (not 1024 bins, a side outside
    // 1 ... 2048), "Invalid preview histogram bins" (a channel's running sum
    // passes width x height), "Incomplete preview histogram" (a channel's sum
    // ends below it); channels checked in order, luminance first.
    static std::shared_ptr<const PreviewHistogram> make(std::vector<std::uint64_t> bins,
                                                        std::int64_t width, std::int64_t height);

    // Blocking: counts `bitmap` converted to sRGB (RGBX, 8 bits). Throws
    // CancellationError when `cancellation` is (or becomes) cancelled;
    // BridgeError "Cannot create sRGB histogram preview" for a bitmap of no
    // or more than 2048 pixels a side, a request without native handle or a
    // failed conversion; the native library's message, or "Cannot compute
    // preview histogram", when the count fails.
    static std::shared_ptr<const PreviewHistogram>
    calculate(const ThumbnailBitmap& bitmap, const NativeFocusRequest& cancellation);

    // Luminance 0-255, red 256-511, green 512-767, blue 768-1023.
    const std::vector<std::uint64_t>& bins() const noexcept { return bins_; }
    std::int64_t width() const noexcept { return width_; }
    std::int64_t height() const noexcept { return height_; }

private:
    PreviewHistogram(std::vector<std::uint64_t> bins, std::int64_t width, std::int64_t height)
        : bins_(std::move(bins)), width_(width), height_(height) {}

    const std::vector<std::uint64_t> bins_;
    const std::int64_t width_;
    const std::int64_t height_;
};

// The histogram service's answer: available, unavailable with a message for
// the user, or cancelled (the caller was cancelled or the caches were
// cleared), which carries no message.
class PreviewHistogramResult {
public:
    enum class Kind { available, unavailable, cancelled };

    static PreviewHistogramResult available(std::shared_ptr<const PreviewHistogram> histogram) {
        return PreviewHistogramResult(Kind::available, std::move(histogram), {});
    }
    static PreviewHistogramResult unavailable(std::string message) {
        return PreviewHistogramResult(Kind::unavailable, nullptr, std::move(message));
    }
    static PreviewHistogramResult cancelled() {
        return PreviewHistogramResult(Kind::cancelled, nullptr, {});
    }

    Kind kind() const noexcept { return kind_; }
    const std::shared_ptr<const PreviewHistogram>& histogram() const noexcept { return histogram_; }
    const std::string& message() const noexcept { return message_; }

private:
    PreviewHistogramResult(Kind kind, std::shared_ptr<const PreviewHistogram> histogram,
                           std::string message)
        : kind_(kind), histogram_(std::move(histogram)), message_(std::move(message)) {}

    Kind kind_;
    std::shared_ptr<const PreviewHistogram> histogram_;
    std::string message_;
};

} // namespace zorvik::app
