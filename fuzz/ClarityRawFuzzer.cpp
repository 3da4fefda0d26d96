// Fuzz target of the RAW read of the model clarity score and of the focus and
// face analysis (zorvik_clarity_score_snapshot and the analysis exports with
// `raw` 1): the decoded-source slot's photo decoder opens the bytes with
// LibRaw through the budgeted memory stream, takes the container's flip,
// unpacks the embedded preview and decodes it with TurboJPEG and Little CMS,
// turned upright. The decoder is the slots' kind (cached colour table) and
// lives across inputs, as a slot's does. A refusal is fine; a crash or an
// input slower than the fuzzer's limit is a finding.
#include "fuzz/FuzzSink.h"
#include "native/core/io/optical_native/raw_af_photo.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static zorvik::rawaf::PhotoDecoder decoder(zorvik::optical::JpegOptimization::CachedColorTable);
    zorvik::optical::JpegTimings timings;
    try {
        const zorvik::OwnedImage image =
            decoder.loadBytes(zorvik::FileView{data, size}, true, &timings);
        zorvik::fuzz::consume(image.pixels.data(), image.pixels.size());
        zorvik::fuzz::consumeValue(image.width + image.height + image.stride);
        zorvik::fuzz::consumeValue(timings.orientation);
    } catch (const std::exception& failure) {
        zorvik::fuzz::consume(failure.what());
    }
    return 0;
}
