#pragma once

#include "native/core/image/owned_image.h"
#include "native/core/io/file_view.h"

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>

namespace zorvik::optical {

// How a decoder orients and colour-manages, chosen at construction.
enum class JpegOptimization : std::uint32_t {
    Baseline = 0,          // orientRgb8; every pixel through the colour transform
    VectorOrientation = 1, // orientRgb8Neon; every pixel through the colour transform
    CachedColorTable = 2,  // orientRgb8Neon; an IccColorCache kept from photo to photo
};

// How one decode went. Reset at the start of every decode that is given one:
// durations empty, orientation 1, iccProfileBytes 0, photo size 0 x 0,
// decodeEighths 8. Step names, in order:
// "metadata_map", "turbo_decode", "icc_setup" (a colour transform was made:
// with CachedColorTable only for a profile none of the last few photos had),
// "icc_pixels", "orientation" (and "raw_preview" from rawaf::PhotoDecoder).
struct JpegTimings {
    std::map<std::string, double> durations; // seconds per step
    std::uint16_t orientation = 1;           // EXIF orientation applied
    std::uint64_t iccProfileBytes = 0;       // 0 when the JPEG has no profile
    // The photo's own size, upright (its frame header's, turned by the
    // orientation), whatever size the picture was decoded at.
    std::uint32_t photoWidth = 0;
    std::uint32_t photoHeight = 0;
    // The DCT scale the picture was decoded at, in eighths: 8 is full size
    // (analysisDecodeScale).
    std::uint32_t decodeEighths = 8;
};

// Decodes JPEG files or bytes at full size (at a DCT scale for a file far
// too small for its picture: analysisDecodeScale) to upright, sRGB, tightly
// packed RGB8. Failures throw std::runtime_error with a fixed message ("Empty
// embedded JPEG", "JPEG container orientation must be1..8", the ICC and
// marker messages of assembleIccProfile and IccTransform, "ICC profile
// exceeds limit") or the message of the operation that failed (file read,
// metadata, TurboJPEG decode, orientation), unchanged.
//
// One thread at a time: with CachedColorTable a decode reads and adds to the
// decoder's IccColorCache. Separate decoders share nothing. Move-only.
class JpegDecoder {
public:
    explicit JpegDecoder(JpegOptimization optimization);
    ~JpegDecoder();
    JpegDecoder(JpegDecoder&&) noexcept;
    JpegDecoder& operator=(JpegDecoder&&) noexcept;
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    // Decodes the JPEG file at `path`, read by a bounded snapshot (a user's
    // file is never mapped). `timings` may be null. `stop` is asked between
    // the read's chunks, by the decode (decodeJpegTurbo) and between batches
    // of the colour conversion; a stop in either of the last two throws
    // "JPEG decode cancelled".
    OwnedImage load(const std::string& path, JpegTimings* timings, FileReadCancellation stop = {});

    // Decodes JPEG bytes the caller holds. `containerOrientation` 0 keeps the
    // JPEG's own EXIF orientation; 1-8 replaces it (a RAW container's say).
    OwnedImage loadBytes(std::span<const std::uint8_t> bytes, JpegTimings* timings,
                         std::uint16_t containerOrientation, FileReadCancellation stop = {});

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Decodes a JPEG file with a temporary Baseline decoder; safe to call from
// several threads at once.
OwnedImage loadJpeg(const std::string& path, JpegTimings* timings);

} // namespace zorvik::optical
