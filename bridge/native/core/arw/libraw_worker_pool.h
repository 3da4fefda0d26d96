#pragma once

// The RAW worker processes that run LibRaw for libraw_adapter.h. LibRaw 0.20
// can be made to crash by a damaged file (a string overflow that glibc stops
// with an abort, reads and writes out of bounds), and nothing in a process
// survives that; so the library never runs it in its own process. A worker
// is the executable "zorvik-raw-worker" (bridge/worker), started with
// posix_spawn when a call finds no idle one and kept for later calls; each
// serves one call at a time (libraw_worker_service.h).
//
// A call hands the worker the file (the caller's own descriptor, or bytes in
// memory copied to the worker's input area), waits for its reply, and takes
// the result's pixels or preview bytes from the worker's output area (see
// libraw_worker_area.h; both areas stay mapped on both sides from call to
// call). The output area is lent to the call and then to the result made of
// it, until that is released; a call that finds every idle worker's area
// lent starts another worker, and a worker whose area is lent all the same
// sends its bytes in a fresh memory file. Pages beyond 64 MiB of an area go
// back to the system after each call, and all of them once no call has come
// for two seconds. While it waits it asks the caller's stop request every few
// milliseconds and passes a stop on through the worker's control page (its
// budgeted stream polls it); a worker that has not answered 50 ms after a
// stop is killed; a stop while a worker starts, before it says it is ready,
// kills it at once. A worker that dies during a call, or answers nonsense
// (a reply out of its request's bounds, see libraw_worker_protocol.h), is
// killed and reaped, and the call fails with kRawDecoderCrashed. But a
// worker whose first message carries another request's number or is no
// reply (an answer it sent late, or twice, or unasked), or that refuses the
// request or is killed from outside as the call takes it, is at fault, not
// the file: it goes, and the call is tried again on a fresh worker, one
// that has answered nobody (pool/call_retry.h, at most three tries).
// Request numbers are random (pool/request_number.h), so that no worker
// can send the answer of a request not yet made. A worker that stands
// still (see kStallLimit) before it says it is ready is killed and the call
// fails ("did not start: it stood still for 5 s"); one that stands still
// while it serves a request, computes past its request's work
// (requestDeadline) or works on the clock past what that allows
// (requestWallDeadline), is killed and the call fails with kRawReadTooLong.
// A worker waiting for its file (pool/work_watch.h) is not standing still.
// A worker with anything more to say after its answer is killed rather
// than kept, so that nothing it sent unasked is read as a later call's
// answer. A killed worker is replaced by the next call that needs one.
//
// A process forked from one that used workers starts afresh: it closes its
// copies of the parent's workers' descriptors, never signals or waits for
// the parent's workers or threads, and starts workers of its own at its
// first call. The parent's workers go on serving the parent.
//
// Idle workers are watched by the pool's own thread (the one that gives
// their pages back): one that ends while idle (killed from outside) or says
// anything unasked is killed and reaped at once, not when a call comes.
//
// Workers never write to the program's standard output or error: theirs go
// to a memory file, and what LibRaw printed during a call comes back as the
// call's failure (see libraw_adapter.h). Workers keep no state between calls
// beyond LibRaw's allocator and their areas; they exit when the program's
// end closes their socket. Thread-safe.

#include "native/core/arw/libraw_worker_protocol.h"
#include "native/core/arw/pool/request_deadline.h"
#include "native/core/io/file_view.h"
#include "native/core/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zorvik::libraw_worker {

// A descriptor this side owns, closed with it.
class OwnedDescriptor {
public:
    OwnedDescriptor() = default;
    explicit OwnedDescriptor(int descriptor) : descriptor_(descriptor) {}
    OwnedDescriptor(OwnedDescriptor&& other) noexcept : descriptor_(other.release()) {}
    OwnedDescriptor& operator=(OwnedDescriptor&& other) noexcept;
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
    ~OwnedDescriptor();

    int get() const { return descriptor_; }
    int release() {
        const int descriptor = descriptor_;
        descriptor_ = -1;
        return descriptor;
    }

private:
    int descriptor_ = -1;
};

// A worker's output area, lent to one call and then to what holds its bytes;
// the area returns when the lease ends. Move-only.
struct LendableArea;
class AreaLease {
public:
    AreaLease() = default;
    explicit AreaLease(std::shared_ptr<LendableArea> area) : area_(std::move(area)) {}
    AreaLease(AreaLease&&) noexcept = default;
    AreaLease& operator=(AreaLease&& other) noexcept;
    AreaLease(const AreaLease&) = delete;
    AreaLease& operator=(const AreaLease&) = delete;
    ~AreaLease();

    explicit operator bool() const { return area_ != nullptr; }
    // The area's bytes, mapped at least as far as the reply's data.
    const std::uint8_t* data() const;

private:
    void end();
    std::shared_ptr<LendableArea> area_;
};

// A worker's answer: the reply and, when reply.dataBytes > 0, the bytes of
// pixels or preview: in `area` (mapped that far) when reply.dataInArea, else
// in the memory file `data`, sealed against shrinking and at least that long.
struct Exchange {
    Reply reply;
    OwnedDescriptor data;
    AreaLease area;
};

// Runs `request` in a worker, handing it `file` (not closed here) for a
// stream operation or `bytes` (copied to its input area) for one over bytes
// in memory, and returns its reply, checked against the request's bounds.
// Failures: kRawDecoderCrashed, kRawReadTooLong (the request's deadline),
// kRawReadCancelled (a stop while waiting for a worker or its start, or one
// the worker did not answer within 50 ms), "the RAW decoder could not be started:
// <reason>", "the RAW decoder could not be given the file: <reason>".
Result<Exchange> exchange(const Request& request, int file, FileView bytes,
                          FileReadCancellation cancellation);

// The worker executable: $ZORVIK_RAW_WORKER when set, else
// "zorvik-raw-worker" where it was installed (the libexec folder's "zorvik",
// found from the folder of the file that holds this code: the shared
// library libZorvikBridge.so, or a program that links the library
// statically), else in that folder itself, as the build lays it out.
std::string workerExecutable();

// A worker that is computing is not hung, however long a loaded machine
// makes its work take: the waits below watch its processor time and its
// time waiting for a processor (/proc/<pid>/stat and schedstat), not only
// the clock; nor is one waiting for its file (a disk waking from standby),
// which it tells through its control page (pool/work_watch.h). A worker
// that makes no such progress for kStallLimit while it neither answers nor
// says it is ready (it waits for something that will not come) is given up;
// a few seconds, far more than a working process goes without the
// processor, also on a machine loaded many times over.
inline constexpr std::chrono::seconds kStallLimit{5};
// The longest a worker may take to load and say it is ready while it
// computes: it loads in some milliseconds on a quiet machine, in seconds
// under a load of a hundred.
inline constexpr std::chrono::seconds kReadyDeadline{60};
// For tests: another stall limit (0 restores the default, kStallLimit).
void setStallLimit(std::chrono::milliseconds limit);
// For tests: how often a call asks its stop request while a worker works,
// besides once as it starts (0 restores the default, 10 ms).
void setStopPollInterval(std::chrono::milliseconds interval);
// For tests: gives back the pages of every idle worker's areas that are not
// lent, as two seconds without a call do.
void giveBackIdleAreas();
// For tests: the bytes of the pages the idle workers' areas hold.
std::uint64_t idleAreaBytes();
// For tests: how long the workers sit idle before their areas' pages go back
// (0 restores the default, 2 s).
void setIdleBeforeGivingBack(std::chrono::milliseconds idle);
// How many workers may run at once: as many as the machine's cores, from 2
// to 8. For tests: another limit (0 restores the default).
std::size_t maximumWorkers();
void setMaximumWorkers(std::size_t workers);

} // namespace zorvik::libraw_worker
