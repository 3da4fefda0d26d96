#pragma once

#include "Bridge/ZorvikBridge.h"

#include <memory>
#include <mutex>

namespace zorvik::app {

// The application's cancellable wrapper of one native scan request (the
// cancel flag a catalogue analysis polls). Shared: every holder keeps the
// native handle alive, so a cancel after the work ended, or from another
// thread while it runs, still reaches a valid handle; the last holder frees
// it. Thread-safe.
class NativeScanRequest {
public:
    // A new request; an absent native handle (the library could not allocate
    // it) is kept as absent, not reported: the first native call that needs
    // it fails instead.
    static std::shared_ptr<NativeScanRequest> make();
    ~NativeScanRequest();

    NativeScanRequest(const NativeScanRequest&) = delete;
    NativeScanRequest& operator=(const NativeScanRequest&) = delete;

    // The handle to pass to native calls; null when none could be made.
    ZorvikScanRequest* pointer() const noexcept { return pointer_; }

    // Sets the flag (under the lock) and then the native cancel flag. Any
    // thread, any number of times.
    void cancel();
    bool canceled() const;

private:
    explicit NativeScanRequest(ZorvikScanRequest* pointer) noexcept : pointer_(pointer) {}

    // Set at construction.
    ZorvikScanRequest* const pointer_;
    // Guarded by stateLock_.
    mutable std::mutex stateLock_;
    bool canceled_ = false;
};

} // namespace zorvik::app
