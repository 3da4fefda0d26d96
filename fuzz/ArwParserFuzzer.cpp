// Fuzz target of the Sony ARW reader: a refusal is fine, a crash is a bug.
#include "fuzz/FuzzSink.h"
#include "native/core/arw/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto info = zorvik::parseA7M3(zorvik::FileView{data, size});
    if (info) {
        zorvik::fuzz::consume(info->model);
        zorvik::fuzz::consume(info->captureTime);
        zorvik::fuzz::consumeValue(info->jpegOffset + info->jpegLength + info->rawOffset +
                                   info->rawLength + info->width + info->height + info->iso +
                                   info->jpegWidth + info->jpegHeight + info->rawWidth +
                                   info->rawHeight + info->bitsPerSample + info->rawBytesPerPixel);
    } else {
        zorvik::fuzz::consume(info.error());
    }
    return 0;
}
