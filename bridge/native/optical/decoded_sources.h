#pragma once

#include "native/core/io/optical_native/raw_af_photo.h"
#include "native/optical/decoded_source_slots.h"

#include <stop_token>
#include <string>
#include <string_view>

namespace zorvik::optical {

using PhotoSlots = rawaf::DecodedSourceSlots<rawaf::PhotoDecoder>;

// The process's decoded-source slots for the optical analyses; each slot's
// decoder is a rawaf::PhotoDecoder with the cached colour table
// (JpegOptimization::CachedColorTable). Made on first use and never
// destroyed, so an analysis still running on another thread at exit never
// meets a destroyed object.
PhotoSlots& decodedSourceSlots();

// A read cancellation that asks `token`. REQUIRES: `token` outlives the read.
FileReadCancellation tokenCancellation(const std::stop_token& token) noexcept;

// `message`, naming the file `name` (when known) where it is the failure of a
// RAW file LibRaw could not read in reasonable time or crashed on (the
// photographer needs to know which file holds a slot that long, or which one
// cannot be read at all), or of a JPEG (a RAW file's preview when `raw`)
// refused by its bounds (checkJpegDecodeBounds): too many progressive scans,
// or a picture larger than the file can hold.
std::string namingFile(std::string message, std::string_view name, bool raw = false);

// Decodes the photo `bytes` with the lease's decoder (PhotoDecoder::loadBytes),
// LibRaw's reads of a RAW file and the JPEG decode polling `token`. A
// failure is thrown as std::runtime_error with namingFile's message; a stop
// seen while LibRaw read throws "snapshot read cancelled", one seen by the
// decode "JPEG decode cancelled". REQUIRES: the lease holds a slot; `token`
// outlives the call.
OwnedImage decodeSource(PhotoSlots::Lease& lease, FileView bytes, bool raw, JpegTimings* timings,
                        const std::stop_token& token, std::string_view name);

} // namespace zorvik::optical
