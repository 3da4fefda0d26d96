/*
 * Serves payload ranges from an entry file by checking them against the payload length and
 * shifting them past the header.
 */
#include "ZorvikCore/Caches/EncodedCacheReader.h"

#include "ZorvikCore/Caches/EncodedCacheFormat.h"
#include "ZorvikCore/Caches/EncodedDiskCacheError.h"

#include <algorithm>

namespace zorvik {

std::size_t EncodedCacheReader::read(std::int64_t offset, std::span<std::uint8_t> buffer) const {
    if (offset < 0 || offset > byteCount_) {
        throw EncodedDiskCacheError::invalidPayload();
    }
    // With 100 payload bytes, offset 90 and a 64-byte buffer, 10 bytes are read from file offset
    // 202. At offset 100 the count is 0.
    const auto count = static_cast<std::size_t>(
        std::min<std::int64_t>(byteCount_ - offset, static_cast<std::int64_t>(buffer.size())));
    encodedcache::readExactly(descriptor_.get(),
                              encodedcache::headerSize + static_cast<std::uint64_t>(offset),
                              buffer.first(count));
    return count;
}

std::vector<std::uint8_t> EncodedCacheReader::data(std::int64_t offset, std::int64_t count) const {
    // Subtracting avoids the overflow that offset + count could cause, and checking first keeps an
    // oversized count from being allocated.
    if (count < 0 || offset < 0 || offset > byteCount_ || count > byteCount_ - offset) {
        throw EncodedDiskCacheError::invalidPayload();
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
    encodedcache::readExactly(descriptor_.get(),
                              encodedcache::headerSize + static_cast<std::uint64_t>(offset), bytes);
    return bytes;
}

} // namespace zorvik
