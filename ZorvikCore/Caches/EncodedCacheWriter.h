#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <stop_token>

namespace zorvik {

// Writes the payload of one entry into its staging file, handed to an encode
// callback of EncodedDiskCache::store. Offsets count from the start of the
// payload. Thread-safe: the callback may hand the writer to other threads
// while it runs; once the store has closed the writer, every call fails.
//
// The first failure of a write or replace is kept and thrown again by every
// later call, and fails the store even when the callback returns normally.
// Errors: EncodedDiskCacheError (limit: past the maximum payload, no room
// even after evicting, a closed writer; invalidPayload: a replace outside what
// was written; io), CancellationError when the storing task was cancelled.
class EncodedCacheWriter {
public:
    // Makes room for a payload of the given total length (evicting entries
    // as needed), or throws.
    using Reserve = std::function<void(std::int64_t payloadBytes)>;

    // `descriptor`: the staging file, kept open by the store. `maximum`: the
    // cache's payload bound.
    EncodedCacheWriter(int descriptor, std::int64_t maximum, Reserve reserve, std::stop_token stop);

    EncodedCacheWriter(const EncodedCacheWriter&) = delete;
    EncodedCacheWriter& operator=(const EncodedCacheWriter&) = delete;

    // Payload bytes written so far.
    std::int64_t byteCount() const;

    // Appends the bytes to the payload.
    void write(std::span<const std::uint8_t> bytes);
    void write(const void* bytes, std::size_t count) {
        write(std::span(static_cast<const std::uint8_t*>(bytes), count));
    }

    // Overwrites bytes already written (a field of the encoder's own format
    // written last, say); the range must lie within what was written. Neither
    // reserves room nor changes the length.
    void replace(std::int64_t offset, std::span<const std::uint8_t> bytes);

    // For the store: closes the writer and returns the payload length and
    // the first failure (null when none).
    struct Closed {
        std::int64_t length = 0;
        std::exception_ptr failure;
    };
    Closed close();

private:
    void checkCancellation() const;

    // Set at construction.
    const std::int64_t maximum_;
    const Reserve reserve_;
    const std::stop_token stop_;

    mutable std::mutex mutex_;
    // Guarded by mutex_.
    int descriptor_;
    std::int64_t length_ = 0;
    std::exception_ptr failure_;
};

} // namespace zorvik
