#include "native/optical/decoded_sources.h"

#include <memory>

namespace zorvik::optical {

PhotoSlots& decodedSourceSlots() {
    static PhotoSlots* const slots = new PhotoSlots(
        [] { return std::make_unique<rawaf::PhotoDecoder>(JpegOptimization::CachedColorTable); });
    return *slots;
}

} // namespace zorvik::optical
