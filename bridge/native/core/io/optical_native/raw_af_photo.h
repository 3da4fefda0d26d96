#pragma once

#include "native/core/io/file_view.h"
#include "native/core/io/optical_native/jpeg_adapter.h"

#include <string>

namespace zorvik::rawaf {

// Decodes either kind of photo source to the analysis picture (upright, sRGB,
// tightly packed RGB8): a JPEG file, or a camera RAW file whose embedded JPEG
// preview it extracts with LibRaw and decodes, turned as the RAW container
// says. LibRaw reads through the library's guarded stream
// (libraw_adapter.h): a damaged container that sends it round a loop fails
// with "RAW file could not be read in reasonable time" (the caller names the
// file), and a stop the cancellation asks for while LibRaw reads ends the
// decode with "snapshot read cancelled". Holds one JpegDecoder; one thread at
// a time. Failures throw std::runtime_error: "Unsupported photo extension:
// <path>", "RAW AF open:<LibRaw text>", "RAW AF unsupported LibRaw flip",
// "RAW AF preview:<LibRaw text>", "RAW AF expected bounded JPEG preview" (not
// JPEG, missing, or not 1-67,108,864 bytes), the two above, or the message of
// the file read or JPEG decode that failed.
class PhotoDecoder {
public:
    explicit PhotoDecoder(optical::JpegOptimization optimization) : jpeg_(optimization) {}

    // Picks the kind of source by the path's extension. `cancellation` is
    // polled by the file's read and by the decode.
    OwnedImage load(const std::string& path, optical::JpegTimings* timings,
                    FileReadCancellation cancellation = {});

    // `raw` false: the bytes are a JPEG (its own orientation applies).
    // `cancellation` is polled while LibRaw reads a RAW file and by the JPEG
    // decode (a stop throws "snapshot read cancelled" or "JPEG decode
    // cancelled").
    OwnedImage loadBytes(FileView view, bool raw, optical::JpegTimings* timings,
                         FileReadCancellation cancellation = {});

    // Reads the open descriptor (not closed) by a bounded snapshot, polling
    // `cancellation` between chunks, then decodes as loadBytes with it.
    OwnedImage loadDescriptor(int descriptor, bool raw, optical::JpegTimings* timings,
                              FileReadCancellation cancellation);
    OwnedImage loadDescriptor(int descriptor, bool raw, optical::JpegTimings* timings) {
        return loadDescriptor(descriptor, raw, timings, FileReadCancellation{});
    }

private:
    OwnedImage loadRawPreview(FileView view, optical::JpegTimings* timings,
                              FileReadCancellation cancellation);

    optical::JpegDecoder jpeg_;
};

} // namespace zorvik::rawaf
