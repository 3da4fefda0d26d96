/*
 * Turns raw EXIF values into the short texts of a capture read-out, and reads them from a photo
 * file on request. readFile() opens a lease, lets the EXIF reader pull bytes through it, validates
 * the lease again and passes the result to from(). from() filters each number through usable()
 * before formatting it, so one bad value leaves only its own field absent.
 */
#include "ZorvikApp/Engine/PhotoCaptureInfo.h"

#include "ZorvikCore/Caches/AssetReadLease.h"

#include <array>
#include <charconv>
#include <cmath>
#include <exception>

namespace zorvik::app {

namespace {

std::optional<double> usable(std::optional<double> value) {
    if (value && std::isfinite(*value) && *value > 0) {
        return value;
    }
    return std::nullopt;
}

// printf's "%g": six significant digits, the shorter of fixed and exponent
// notation, trailing zeros dropped.
std::string general(double value) {
    // Six significant digits with sign, point and exponent fit easily in 64 characters, so the
    // conversion cannot run out of room.
    std::array<char, 64> buffer{};
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                   std::chars_format::general, 6);
    return std::string(buffer.data(), end.ptr);
}

// printf's "%.0f".
std::string whole(double value) {
    // Fixed notation writes out every integer digit, up to 309 for the largest double, hence the
    // larger buffer.
    std::array<char, 400> buffer{};
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                   std::chars_format::fixed, 0);
    return std::string(buffer.data(), end.ptr);
}

// A reciprocal below 10 with one decimal, rounded half up (1.25 gives
// "1.3"), a trailing ".0" dropped.
std::string oneDecimal(double value) {
    // Works in whole tenths: 1.25 becomes 12.5 + 0.5 = 13, giving "1.3". A value such as 9.96
    // becomes 100 tenths and reads "10".
    const auto tenths = static_cast<long long>(std::floor(value * 10 + 0.5));
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0) {
        text += '.';
        text += static_cast<char>('0' + tenths % 10);
    }
    return text;
}

} // namespace

PhotoCaptureInfo PhotoCaptureInfo::from(const CaptureExif& exif) {
    PhotoCaptureInfo info;
    info.lens = exif.lensModel;
    info.cameraModel = exif.cameraModel;
    info.captureTime = exif.captureTime;
    if (exif.iso && *exif.iso >= 1) {
        info.iso = *exif.iso;
    }
    if (const auto focal = usable(exif.focalLength)) {
        info.focal = general(*focal) + " mm";
    }
    if (const auto aperture = usable(exif.fNumber)) {
        // The two escaped bytes are the UTF-8 form of ƒ. A hex escape runs on through any hex
        // digits after it; the slash ends it here.
        info.aperture = "\xc6\x92/" + general(*aperture);
    }
    if (const auto time = usable(exif.exposureTime)) {
        if (*time >= 1) {
            info.shutter = general(*time) + " s";
        } else {
            // The written form "1/%.0f" read 0.8 s as "1/1 s" and 0.6 s as
            // "1/2 s"; short of 1/10 s the reciprocal keeps a decimal.
            const double reciprocal = 1 / *time;
            // A subnormal exposure time can have an infinite reciprocal. The shutter is then left
            // absent, while the fields set above are still returned.
            if (!std::isfinite(reciprocal)) {
                return info;
            }
            info.shutter =
                "1/" + (reciprocal >= 10 ? whole(reciprocal) : oneDecimal(reciprocal)) + " s";
        }
    }
    return info;
}

std::optional<PhotoCaptureInfo> PhotoCaptureInfo::readFile(const AssetReadRequest& request) {
    try {
        const auto lease = AssetReadLease::open(request);
        // The source holds the lease by reference and must not be used after this block ends.
        const ByteSource source = [&lease](std::int64_t offset, std::span<std::uint8_t> buffer) {
            return lease->readBytes(offset, buffer);
        };
        const auto exif = captureExif::read(source, request.version.byteCount);
        // Must follow the last read: a change made while the EXIF was being read is then noticed
        // before any of it is formatted.
        lease->validate();
        if (!exif) {
            return std::nullopt;
        }
        return from(*exif);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace zorvik::app
