#pragma once

// The words an analysis failure is stored with. A failure is shown to the
// photographer next to other photos' failures, so each names its file and
// says what is wrong with it; the message of the library that failed, where
// it adds something, follows in brackets.

#include "native/core/io/discovery.h"
#include "native/core/result.h"

#include <string>

namespace zorvik {

// The analysis step that failed.
enum class AnalysisStep {
    read,     // opening and reading the file
    preview,  // finding the JPEG bytes to decode (the file, or a RAW preview)
    metadata, // the JPEG's markers and metadata
    decode,   // decoding the JPEG
    measure,  // the exposure and focus measures
};

// `message` from `step`, said for `photo`: e.g. "photo cannot be opened:
// <path> (Permission denied)". A message that already names the file,
// "snapshot read cancelled" and "JPEG decode cancelled" (a stop request,
// never stored), stay as they are.
Failure photoFailure(const SourcePhoto& photo, AnalysisStep step, const std::string& message);

// Whether the first bytes of a file open the way the RAW formats scans take
// do (a TIFF header, or an ISO media box): a file that does not is no RAW
// file, however it is named.
bool startsLikeRawFile(const std::string& path);

} // namespace zorvik
