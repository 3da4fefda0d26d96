#pragma once

#include "native/core/io/file_view.h"

#include <string>

namespace zorvik {

// Creates or truncates the file at `path` and writes `bytes` to it. Returns
// the empty string on success, else "invalid output byte range" (null data,
// or a size with the top bit set; checked before anything is opened) or
// "could not write <path>". A failure that shows only when the file is closed
// is not reported. Not for the user's photos: it overwrites.
std::string writeFile(const std::string& path, FileView bytes);

} // namespace zorvik
