#pragma once

#include "native/core/io/optical_native/raw_af_photo.h"
#include "native/optical/decoded_source_slots.h"

namespace zorvik::optical {

using PhotoSlots = rawaf::DecodedSourceSlots<rawaf::PhotoDecoder>;

// The process's decoded-source slots for the optical analyses; each slot's
// decoder is a rawaf::PhotoDecoder with the cached colour table
// (JpegOptimization::CachedColorTable). Made on first use and never
// destroyed, so an analysis still running on another thread at exit never
// meets a destroyed object.
PhotoSlots& decodedSourceSlots();

} // namespace zorvik::optical
