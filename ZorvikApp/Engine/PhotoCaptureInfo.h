#pragma once

#include "ZorvikApp/Engine/CaptureExif.h"

#include "ZorvikCore/Caches/AssetReadRequest.h"
#include "ZorvikCore/Runtime/BlockingCall.h"
#include "ZorvikCore/Runtime/Task.h"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

namespace zorvik::app {

// The capture data the catalogue record does not carry, formatted for the
// capture read-out: lens, focal length, aperture and shutter speed, read on
// demand from the EXIF of the photo file itself. Each field is absent when
// the file gives no usable value (a number must be finite and above 0).
// Numbers become text through std::to_chars, never the process locale.
struct PhotoCaptureInfo {
    // The lens model as stored.
    std::optional<std::string> lens;
    // "50 mm", "23.5 mm" (six significant digits, trailing zeros dropped).
    std::optional<std::string> focal;
    // "ƒ/1.8" (U+0192).
    std::optional<std::string> aperture;
    // "2.5 s" and "1 s" from one second up; below one second the reciprocal:
    // whole from 10 up ("1/250 s"), else with one decimal rounded half up and
    // a trailing ".0" dropped ("1/1.3 s" for 0.8 s, "1/2 s" for 0.5 s).
    std::optional<std::string> shutter;
    // What the catalogue keeps but may lack (a RAW file whose analysis
    // failed): the camera model, the capture time as stored, and an ISO of 1
    // or more, from the same EXIF. The read-outs take them only where the
    // photo record has none.
    std::optional<std::string> cameraModel;
    std::optional<std::string> captureTime;
    std::optional<std::int64_t> iso;

    friend bool operator==(const PhotoCaptureInfo&, const PhotoCaptureInfo&) = default;

    // The formatted fields of what a file's EXIF holds.
    static PhotoCaptureInfo from(const CaptureExif& exif);

    // Blocking: opens a read lease for the request, reads the EXIF through
    // it, re-validates the lease and formats. Absent on any failure (the
    // lease cannot be opened, no EXIF, the file changed).
    static std::optional<PhotoCaptureInfo> readFile(const AssetReadRequest& request);

    // The read of the capture read-out (the gate is not named `slots`: Qt
    // defines that word): none without a request; otherwise
    // waits for an ordinary slot of `gate` (ThumbnailSlots::shared() in the
    // program), reads the file on `blocking` while holding it, releases it in
    // every case, and gives none when the task was cancelled (also while
    // waiting: then no slot is held). Never fails. Nothing is cached.
    template <class Slots>
    static Task<std::optional<PhotoCaptureInfo>> read(std::optional<AssetReadRequest> request,
                                                      Slots& gate, Executor& blocking) {
        if (!request) {
            co_return std::nullopt;
        }
        const bool admitted = co_await gate.acquire(false, false);
        if (!admitted) {
            co_return std::nullopt;
        }
        const std::stop_token stop = co_await this_task::stopToken();
        std::optional<PhotoCaptureInfo> result;
        if (!stop.stop_requested()) {
            try {
                auto work = [request] {
                    return readFile(*request);
                };
                result = co_await runBlocking(blocking, std::move(work));
            } catch (...) {
                result.reset();
            }
        }
        gate.release();
        if (stop.stop_requested()) {
            co_return std::nullopt;
        }
        co_return result;
    }
};

} // namespace zorvik::app
