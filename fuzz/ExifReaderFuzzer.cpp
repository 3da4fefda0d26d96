// Fuzz target of the EXIF reader (the TIFF block of a JPEG's APP1 segment).
#include "fuzz/FuzzSink.h"
#include "native/core/jpeg/exif_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto facts = zorvik::readExif(zorvik::FileView{data, size});
    if (facts) {
        zorvik::fuzz::consume(facts->model);
        zorvik::fuzz::consume(facts->dateTime);
        zorvik::fuzz::consume(facts->dateTimeOriginal);
        zorvik::fuzz::consumeValue(facts->orientation.value_or(0) +
                                   facts->isoSpeedRatings.value_or(0) +
                                   facts->isoSpeed.value_or(0));
    } else {
        zorvik::fuzz::consume(facts.error());
    }
    return 0;
}
