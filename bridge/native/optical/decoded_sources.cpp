/*
 * Connects the generic slot pool to photo decoding. One pool per process hands out leases,
 * decodeSource runs the leased decoder with the caller's stop token as its cancellation probe, and
 * failures pass through namingFile on the way out so that selected messages gain the file's name.
 */
#include "native/optical/decoded_sources.h"

#include "native/core/arw/raw_read_budget.h"
#include "native/core/fork_generation.h"
#include "native/core/jpeg/guarded_jpeg_decompress.h"

#include <memory>
#include <stdexcept>

namespace zorvik::optical {

namespace {

// A forked child has slots of its own: the parent's may be leased by calls
// that never end in the child.
fork_generation::PerProcess<PhotoSlots> slots;

} // namespace

PhotoSlots& decodedSourceSlots() {
    // This is the pool's decoder factory: acquire runs it at a slot's first lease, and the slot
    // then keeps the decoder.
    return slots.get(
        [] { return std::make_unique<rawaf::PhotoDecoder>(JpegOptimization::CachedColorTable); });
}

namespace {

bool tokenStopProbe(void* context) noexcept {
    return static_cast<const std::stop_token*>(context)->stop_requested();
}

} // namespace

FileReadCancellation tokenCancellation(const std::stop_token& token) noexcept {
    // The const_cast only fits the token into the void pointer; the probe casts it back to const
    // and merely reads it. The address is stored, not a copy.
    return FileReadCancellation{&tokenStopProbe, const_cast<std::stop_token*>(&token)};
}

std::string namingFile(std::string message, std::string_view name, bool raw) {
    if (name.empty()) {
        return message;
    }
    // These two are matched as whole messages, while the JPEG refusals below keep their original
    // text in parentheses.
    if (message == kRawReadTooLong || message == kRawDecoderCrashed) {
        message.append(": ").append(name);
    } else if (isJpegScanRefusal(message)) {
        return std::string(raw ? "RAW file's embedded preview has too many progressive scans to "
                                 "decode: "
                               : "photo has too many progressive scans to decode: ") +
               std::string(name) + " (" + message + ")";
    } else if (message.ends_with(kJpegPictureBeyondFileSize)) {
        return std::string(raw ? "RAW file's embedded preview is damaged: "
                               : "JPEG photo is damaged or incomplete: ") +
               std::string(name) + " (" + message + ")";
    }
    return message;
}

OwnedImage decodeSource(PhotoSlots::Lease& lease, FileView bytes, bool raw, JpegTimings* timings,
                        const std::stop_token& token, std::string_view name) {
    try {
        // A std::runtime_error of a derived type leaves here as a plain std::runtime_error, so
        // callers can tell failures apart by message only. Exceptions of other types pass
        // unchanged.
        return lease.decoder().loadBytes(bytes, raw, timings, tokenCancellation(token));
    } catch (const std::runtime_error& failure) {
        throw std::runtime_error(namingFile(failure.what(), name, raw));
    }
}

} // namespace zorvik::optical
