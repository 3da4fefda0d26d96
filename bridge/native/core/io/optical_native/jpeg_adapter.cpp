/*
 * Turns JPEG bytes, read from a path or handed in by the caller, into an upright sRGB picture.
 * Both public entries meet in one load with a fixed order: metadata and colour profile, pixel
 * decode, colour conversion in place, then orientation. A failing step throws and ends the decode,
 * so no partly processed picture is returned. The colour cache is the only state that changes from
 * one decode to the next; timings belong to the caller and are filled as steps finish.
 */
#include "native/core/io/optical_native/jpeg_adapter.h"

#include "native/core/image/orient_rgb.h"
#include "native/core/io/file_snapshot.h"
#include "native/core/jpeg/analysis_decode_scale.h"
#include "native/core/jpeg/guarded_jpeg_decompress.h"
#include "native/core/jpeg/icc_color_cache.h"
#include "native/core/jpeg/icc_transform.h"
#include "native/core/jpeg/jpeg_markers.h"
#include "native/core/jpeg/jpeg_metadata.h"
#include "native/core/jpeg/turbo_decoder.h"
#include "native/optical/stage_marker.h"

#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

namespace zorvik::optical {
namespace {

// Hands over the value of a Result or throws its error text unchanged, which lets load chain its
// steps and stop at the first failure.
template <class T>
T orThrow(Result<T> result) {
    if (!result) {
        throw std::runtime_error(result.error());
    }
    return result.take();
}

// Records per-step durations: each covers the work since the previous mark.
class StepClock {
public:
    explicit StepClock(JpegTimings* timings) : timings_(timings) {}
    void record(const char* step) {
        const auto now = std::chrono::steady_clock::now();
        // The mark moves even when no timings are wanted, so callers can record unconditionally.
        if (timings_ != nullptr) {
            timings_->durations[step] = std::chrono::duration<double>(now - mark_).count();
        }
        mark_ = now;
    }
    void restart() { mark_ = std::chrono::steady_clock::now(); }

private:
    JpegTimings* timings_;
    std::chrono::steady_clock::time_point mark_ = std::chrono::steady_clock::now();
};

} // namespace

struct JpegDecoder::Impl {
    explicit Impl(JpegOptimization optimization) : optimization(optimization) {}

    JpegOptimization optimization;
    IccColorCache colors; // CachedColorTable only

    OwnedImage load(const std::string& path, std::span<const std::uint8_t> given,
                    JpegTimings* timings, std::uint16_t containerOrientation,
                    FileReadCancellation stop);
    void convert(const std::vector<std::uint8_t>& profile, OwnedImage& image, StepClock& clock,
                 FileReadCancellation stop);
};

OwnedImage JpegDecoder::Impl::load(const std::string& path, std::span<const std::uint8_t> given,
                                   JpegTimings* timings, std::uint16_t containerOrientation,
                                   FileReadCancellation stop) {
    StageMarker stage("JPEG.DecodeICCOrient");
    if (timings != nullptr) {
        *timings = JpegTimings{};
    }
    StepClock clock(timings);
    std::optional<FileSnapshot> file;
    std::span<const std::uint8_t> bytes = given;
    // Empty bytes mean that the path is to be read, which is why loadBytes refuses an empty span
    // before it gets here. The snapshot lives outside this branch because bytes is only a view
    // into it and is used until the pixels are decoded.
    if (bytes.empty()) {
        file.emplace(orThrow(FileSnapshot::readPath(path, FileSnapshot::kMaximumBytes, stop)));
        bytes = std::span<const std::uint8_t>(file->data(), static_cast<std::size_t>(file->size()));
    }
    const JpegMetadata metadata = orThrow(inspectJpegMetadata(bytes));
    std::uint16_t orientation = metadata.orientation;
    // Zero keeps the orientation found in the metadata; 1 to 8 replaces it, and a larger value
    // throws before pixels are decoded.
    if (containerOrientation != 0) {
        if (containerOrientation > 8) {
            throw std::runtime_error("JPEG container orientation must be1..8");
        }
        orientation = containerOrientation;
    }
    const std::vector<std::uint8_t> profile = orThrow(assembleIccProfile(bytes));
    clock.record("metadata_map");
    if (timings != nullptr) {
        timings->orientation = orientation;
        timings->iccProfileBytes = profile.size();
    }

    // Full size, but for a file far too small for its picture.
    const AnalysisDecodeScale scale = analysisDecodeScale(bytes);
    OwnedImage image;
    {
        StageMarker turbo("JPEG.TurboDecode");
        image = orThrow(decodeJpegTurbo(bytes, scale.side, stop));
    }
    clock.record("turbo_decode");
    if (timings != nullptr) {
        // Orientations 5 to 8 swap the axes, so a stored 6000 x 4000 frame with orientation 6 is
        // reported as 4000 x 6000. The size comes from the metadata, not from the picture, which
        // may have been decoded smaller.
        const bool turned = orientation >= 5;
        timings->photoWidth = turned ? metadata.height : metadata.width;
        timings->photoHeight = turned ? metadata.width : metadata.height;
        timings->decodeEighths = scale.eighths;
    }
    if (!profile.empty()) {
        convert(profile, image, clock, stop);
    }
    // Drops the time since the last mark, so that the orientation step covers only the turn.
    clock.restart();
    if (orientation != 1) {
        StageMarker orient("JPEG.Orientation");
        image = orThrow(optimization == JpegOptimization::Baseline
                            ? orientRgb8(image, orientation)
                            : orientRgb8Neon(image, orientation));
    }
    clock.record("orientation");
    return image;
}

void JpegDecoder::Impl::convert(const std::vector<std::uint8_t>& profile, OwnedImage& image,
                                StepClock& clock, FileReadCancellation stop) {
    const std::uint64_t count = std::uint64_t{image.width} * image.height;
    bool converted = false;
    if (optimization == JpegOptimization::CachedColorTable) {
        // When select returns false the mark stays put, so the time spent on the lookup is counted
        // in icc_pixels.
        if (orThrow(colors.select(profile))) {
            clock.record("icc_setup");
        }
        StageMarker pixels("JPEG.ICCPixels");
        converted = colors.convert(image.pixels.data(), count, stop);
    } else {
        const IccTransform transform = orThrow(IccTransform::toSrgb(profile));
        clock.record("icc_setup");
        StageMarker pixels("JPEG.ICCPixels");
        converted = transform.apply(image.pixels.data(), count, stop);
    }
    // A false result from either converter is reported as a cancellation.
    if (!converted) {
        throw std::runtime_error(std::string(kJpegDecodeCancelled));
    }
    clock.record("icc_pixels");
}

JpegDecoder::JpegDecoder(JpegOptimization optimization)
    : impl_(std::make_unique<Impl>(optimization)) {}
// Defaulted here because unique_ptr needs the complete Impl to destroy it. A moved-from decoder
// holds no Impl and must be assigned to before it decodes again.
JpegDecoder::~JpegDecoder() = default;
JpegDecoder::JpegDecoder(JpegDecoder&&) noexcept = default;
JpegDecoder& JpegDecoder::operator=(JpegDecoder&&) noexcept = default;

OwnedImage JpegDecoder::load(const std::string& path, JpegTimings* timings,
                             FileReadCancellation stop) {
    return impl_->load(path, {}, timings, 0, stop);
}

OwnedImage JpegDecoder::loadBytes(std::span<const std::uint8_t> bytes, JpegTimings* timings,
                                  std::uint16_t containerOrientation, FileReadCancellation stop) {
    if (bytes.empty()) {
        throw std::runtime_error("Empty embedded JPEG");
    }
    return impl_->load({}, bytes, timings, containerOrientation, stop);
}

OwnedImage loadJpeg(const std::string& path, JpegTimings* timings) {
    JpegDecoder decoder(JpegOptimization::Baseline);
    return decoder.load(path, timings);
}

} // namespace zorvik::optical
