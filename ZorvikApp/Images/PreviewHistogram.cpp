/*
 * Turns a preview bitmap into checked histogram bins. calculate() brings the pixels to sRGB in one
 * fixed layout, has the engine count them and passes the bins to make(), which accepts them only
 * if every channel accounts for each pixel exactly once.
 */
#include "ZorvikApp/Images/PreviewHistogram.h"

#include "ZorvikApp/Engine/BridgeError.h"
#include "ZorvikApp/Engine/EngineBridge.h"

#include "ZorvikCore/Runtime/CancellationError.h"

#include <QColorSpace>

#include <utility>

namespace zorvik::app {

std::shared_ptr<const PreviewHistogram>
PreviewHistogram::make(std::vector<std::uint64_t> bins, std::int64_t width, std::int64_t height) {
    if (bins.size() != binCount || width < 1 || width > maximumSide || height < 1 ||
        height > maximumSide) {
        throw BridgeError::message("Invalid preview histogram dimensions");
    }
    // The sides were bounded above, so the product is positive.
    const auto pixels = static_cast<std::uint64_t>(width * height);
    for (std::size_t channel = 0; channel < 4; ++channel) {
        std::uint64_t sum = 0;
        for (std::size_t bin = 0; bin < 256; ++bin) {
            // The channels lie one after another, 256 bins each: bin 10 of channel 2 is at 522.
            const std::uint64_t count = bins[channel * 256 + bin];
            // Compares with what is left instead of adding first, so a huge count cannot overflow
            // the sum. With 100 pixels and 90 counted, a bin of 20 is refused because only 10
            // remain.
            if (count > pixels - sum) {
                throw BridgeError::message("Invalid preview histogram bins");
            }
            sum += count;
        }
        // A sum above the pixel count was refused in the loop, so passing here means the two are
        // equal.
        if (sum < pixels) {
            throw BridgeError::message("Incomplete preview histogram");
        }
    }
    return std::shared_ptr<const PreviewHistogram>(
        new PreviewHistogram(std::move(bins), width, height));
}

std::shared_ptr<const PreviewHistogram>
PreviewHistogram::calculate(const ThumbnailBitmap& bitmap, const NativeFocusRequest& cancellation) {
    // Checked before the conversions, which would be wasted on a cancelled request.
    if (cancellation.canceled()) {
        throw CancellationError();
    }
    const QImage& source = bitmap.image();
    if (source.width() < 1 || source.width() > maximumSide || source.height() < 1 ||
        source.height() > maximumSide || cancellation.pointer() == nullptr) {
        throw BridgeError::message("Cannot create sRGB histogram preview");
    }
    // What the panels count is the picture as an sRGB display shows it: a
    // preview in another colour space is converted first. Pixels of no
    // stated colour space count as sRGB.
    QImage counted = source;
    const QColorSpace space = source.colorSpace();
    if (space.isValid() && space != QColorSpace(QColorSpace::SRgb)) {
        counted = counted.convertedToColorSpace(QColorSpace(QColorSpace::SRgb));
    }
    counted = counted.convertToFormat(QImage::Format_RGBX8888);
    // Qt returns a null image when a conversion fails.
    if (counted.isNull() || counted.size() != source.size()) {
        throw BridgeError::message("Cannot create sRGB histogram preview");
    }
    std::vector<std::uint64_t> bins(binCount, 0);
    // Rows may be padded, so the engine is given the stride as well as the width.
    const auto rowBytes = static_cast<std::uint64_t>(counted.bytesPerLine());
    char* error = nullptr;
    const bool counted_ = zorvik_display_histogram(
        counted.constBits(), rowBytes * static_cast<std::uint64_t>(counted.height()),
        static_cast<std::uint32_t>(counted.width()), static_cast<std::uint32_t>(counted.height()),
        rowBytes, cancellation.pointer(), bins.data(), bins.size(), &error);
    const EngineBridge::NativeText message(error);
    // Cancellation goes before the engine's own result, so a cancelled count throws
    // CancellationError whether the call failed or finished.
    if (cancellation.canceled()) {
        throw CancellationError();
    }
    if (!counted_) {
        throw BridgeError::message(message ? message.get() : "Cannot compute preview histogram");
    }
    return make(std::move(bins), counted.width(), counted.height());
}

} // namespace zorvik::app
