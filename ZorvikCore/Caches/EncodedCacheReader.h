#pragma once

#include "ZorvikCore/Platform/FileDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zorvik {

// The payload of one verified cache entry, handed to a decode callback of
// EncodedDiskCache::read. Offsets count from the start of the payload. The
// callback may read from several threads while it runs, but must not keep the
// reader: it is closed when the read ends.
//
// Errors: EncodedDiskCacheError::invalidPayload for a range outside the
// payload, io for a failed read.
class EncodedCacheReader {
public:
    // Takes ownership of `descriptor`, the entry file opened read-only.
    EncodedCacheReader(FileDescriptor descriptor, std::int64_t byteCount)
        : descriptor_(std::move(descriptor)), byteCount_(byteCount) {}

    // The payload length.
    std::int64_t byteCount() const { return byteCount_; }
    // The entry file (for the cache; decoders use read() and data()).
    int descriptor() const { return descriptor_.get(); }

    // Reads min(byteCount - offset, buffer size) bytes at `offset`, exactly;
    // offset must lie in 0 ... byteCount.
    std::size_t read(std::int64_t offset, std::span<std::uint8_t> buffer) const;
    // Exactly `count` bytes at `offset`; the range must lie in the payload.
    std::vector<std::uint8_t> data(std::int64_t offset, std::int64_t count) const;

private:
    FileDescriptor descriptor_;
    std::int64_t byteCount_;
};

} // namespace zorvik
