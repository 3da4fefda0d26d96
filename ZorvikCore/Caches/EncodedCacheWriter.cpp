/*
 * Appends an encoder's output to a file behind a fixed-size header, under one mutex that also
 * guards the length and the first failure. Room is claimed through the reserve callback before the
 * file is touched. close() drops the descriptor without closing it, so the file must stay open
 * until then.
 */
#include "ZorvikCore/Caches/EncodedCacheWriter.h"

#include "ZorvikCore/Caches/EncodedCacheFormat.h"
#include "ZorvikCore/Caches/EncodedDiskCacheError.h"
#include "ZorvikCore/Runtime/CancellationError.h"

namespace zorvik {

EncodedCacheWriter::EncodedCacheWriter(int descriptor, std::int64_t maximum, Reserve reserve,
                                       std::stop_token stop)
    : maximum_(maximum), reserve_(std::move(reserve)), stop_(std::move(stop)),
      descriptor_(descriptor) {}

std::int64_t EncodedCacheWriter::byteCount() const {
    std::lock_guard lock(mutex_);
    return length_;
}

void EncodedCacheWriter::checkCancellation() const {
    throwIfCancelled(stop_);
}

void EncodedCacheWriter::write(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    if (failure_) {
        std::rethrow_exception(failure_);
    }
    if (descriptor_ < 0) {
        throw EncodedDiskCacheError::limit();
    }
    try {
        const auto count = static_cast<std::int64_t>(bytes.size());
        // length_ stays between 0 and maximum_, so this subtraction cannot overflow, as length_ +
        // count could. With a maximum of 100 and 90 bytes written, 10 more pass and 11 are
        // refused.
        if (count > maximum_ - length_) {
            throw EncodedDiskCacheError::limit();
        }
        checkCancellation();
        reserve_(length_ + count);
        encodedcache::writeAll(
            descriptor_, encodedcache::headerSize + static_cast<std::uint64_t>(length_), bytes);
        length_ += count;
    } catch (...) {
        failure_ = std::current_exception();
        throw;
    }
}

void EncodedCacheWriter::replace(std::int64_t offset, std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    if (failure_) {
        std::rethrow_exception(failure_);
    }
    const auto count = static_cast<std::int64_t>(bytes.size());
    try {
        if (descriptor_ < 0 || offset < 0 || offset > length_ || count > length_ - offset) {
            throw EncodedDiskCacheError::invalidPayload();
        }
        checkCancellation();
        encodedcache::writeAll(
            descriptor_, encodedcache::headerSize + static_cast<std::uint64_t>(offset), bytes);
    } catch (...) {
        // After close() the refusal is thrown but not stored, so a late call cannot add a failure
        // to a writer whose result was already taken.
        if (descriptor_ >= 0) {
            failure_ = std::current_exception();
        }
        throw;
    }
}

EncodedCacheWriter::Closed EncodedCacheWriter::close() {
    std::lock_guard lock(mutex_);
    descriptor_ = -1;
    return Closed{length_, failure_};
}

} // namespace zorvik
