#pragma once

#include "native/core/io/file_view.h"

#include <cstdint>

namespace zorvik {

// What a budget throws when it stops its stream. Not LibRaw's own exception:
// this budget and the streams over it are also compiled into the library,
// which does not link LibRaw.
struct RawReadStop {};

// The work LibRaw may ask of one RAW file's stream, and the stop request it
// is read under. A damaged container can send LibRaw's parsers round a loop
// of billions of small reads and seeks (past the end of the file, where every
// read is cheap and nothing else ends the loop); the stream counts every
// call and every byte it serves, and past the budget, or once a stop is
// requested, it throws RawReadStop, which the streams LibRaw reads
// (libraw_streams.h) turn into LibRaw's cancellation exception, and LibRaw
// into a failed call within microseconds.
//
// A camera's file is read once for its sensor data, and its densest decoders
// fetch one byte per call (LibRaw's bit readers: exactly 1.0 calls and 1.0
// bytes per byte of a 12-bit packed file); the budget allows four calls and
// sixteen bytes per byte of the file, with floors for small files far above
// what any sound file of that size needs. The stall file that made it needed
// (3 KB, a Phase One container) now fails within a tenth of a second instead
// of two minutes; a stalling 36 MB file takes some seconds.
//
// Not thread-safe: one budget serves one stream on one thread.
class RawReadBudget {
public:
    struct Limits {
        std::uint64_t calls = 0;
        std::uint64_t bytes = 0;
    };
    static constexpr std::uint64_t kCallFloor = std::uint64_t{1} << 20;
    static constexpr std::uint64_t kCallsPerFileByte = 4;
    static constexpr std::uint64_t kByteFloor = std::uint64_t{64} << 20;
    static constexpr std::uint64_t kBytesPerFileByte = 16;
    // The stop request is polled once per this many calls (well under a
    // millisecond of LibRaw's work) and by every read from the file.
    static constexpr std::uint64_t kCallsPerPoll = 1024;

    // The limits for a file of `fileBytes`.
    static Limits limitsFor(std::uint64_t fileBytes);

    RawReadBudget(std::uint64_t fileBytes, FileReadCancellation cancellation);
    RawReadBudget(Limits limits, FileReadCancellation cancellation);

    // Counts one call that serves at most `bytes`. Throws (see above) when
    // the budget is spent or a stop was requested, and again on every later
    // call. Inline with one test per call: LibRaw's bit readers call the
    // stream once per byte of sensor data.
    void charge(std::uint64_t bytes) {
        ++calls_;
        bytes_ += bytes;
        if (calls_ >= nextCheck_ || bytes_ > limits_.bytes) [[unlikely]] {
            check(bytes);
        }
    }
    // Asks the stop request now; throws as charge does.
    void poll();
    // Counts bytes a call asked for past the end of the file, which it could
    // not serve: LibRaw's decoders go on over a short read with whatever
    // their buffers held, so the caller refuses a decode that asked for
    // more than a few (see libraw_sensor_claim.h).
    void unserved(std::uint64_t bytes) {
        unserved_ = bytes > UINT64_MAX - unserved_ ? UINT64_MAX : unserved_ + bytes;
    }

    bool exhausted() const { return exhausted_; }
    bool cancelled() const { return cancelled_; }
    const Limits& limits() const { return limits_; }
    FileReadCancellation cancellation() const { return cancellation_; }
    // Takes on the work and the stops that this budget's work met in a RAW
    // worker, which read the file under a budget of the same limits.
    void recordWorkerUse(std::uint64_t calls, std::uint64_t bytes, bool exhausted, bool cancelled) {
        calls_ += calls;
        bytes_ += bytes;
        exhausted_ = exhausted_ || exhausted;
        cancelled_ = cancelled_ || cancelled;
    }
    std::uint64_t calls() const { return calls_; }
    std::uint64_t bytes() const { return bytes_; }
    std::uint64_t unservedBytes() const { return unserved_; }

private:
    [[noreturn]] static void stop();
    // charge's slow path: a spent budget, a poll, or a stop already made.
    void check(std::uint64_t bytes);
    // The next call count at which check must run.
    std::uint64_t nextCheckAfter(std::uint64_t calls) const;

    Limits limits_;
    FileReadCancellation cancellation_;
    std::uint64_t calls_ = 0;
    std::uint64_t bytes_ = 0;
    std::uint64_t unserved_ = 0;
    std::uint64_t nextCheck_ = 0; // 0 once stopped: every call checks
    bool exhausted_ = false;
    bool cancelled_ = false;
};

// The failure of a LibRaw call that stopped on its stream's budget: the
// caller adds the file's path.
inline constexpr const char* kRawReadTooLong = "RAW file could not be read in reasonable time";
// The failure of a LibRaw call that stopped on its stream's stop request: the
// words a stopped snapshot read uses, so callers treat both alike.
inline constexpr const char* kRawReadCancelled = "snapshot read cancelled";
// The failure of a LibRaw call whose worker process died (a crash, an abort,
// an exit) while it read the file: the caller adds the file's path.
inline constexpr const char* kRawDecoderCrashed = "the RAW decoder crashed on this file";

} // namespace zorvik
