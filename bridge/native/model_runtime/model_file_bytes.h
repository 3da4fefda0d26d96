#pragma once

#include "native/core/result.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zorvik::modelrt {

// The largest model file the runtime reads.
inline constexpr std::uint64_t maximumModelFileBytes = 268'435'456; // 256 MiB

// Reads a whole regular file of the model folder into memory, so that the
// bytes hashed are the bytes handed to the executor. The last path component
// must not be a symbolic link (a model file cannot point out of its folder).
// Failures: "<path>: <system error text>", "<path>: not a regular file of at
// most 256 MiB", "<path>: changed while it was read".
Result<std::vector<std::uint8_t>> readModelFile(const std::string& path);

} // namespace zorvik::modelrt
