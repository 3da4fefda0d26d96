#pragma once

#include "Bridge/ZorvikBridge.h"

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace zorvik::app {

// The cancellation token of one unit of native image work (a snapshot, a
// decode, an analysis, a histogram): the application's wrapper of a native
// focus request. Shared: every holder keeps the native handle alive, so a
// cancel after the work ended, or from another thread while it runs, still
// reaches a valid handle; the last holder frees it. Thread-safe.
class NativeFocusRequest {
public:
    // A new request; an absent native handle is kept as absent, not
    // reported: the work that needs it fails instead.
    static std::shared_ptr<NativeFocusRequest> make();
    // Wraps a handle made elsewhere, taking ownership; null stands for a
    // creation that failed.
    static std::shared_ptr<NativeFocusRequest> adopt(ZorvikFocusRequest* pointer);
    ~NativeFocusRequest();

    NativeFocusRequest(const NativeFocusRequest&) = delete;
    NativeFocusRequest& operator=(const NativeFocusRequest&) = delete;

    // The handle to pass to native calls; null when none could be made.
    ZorvikFocusRequest* pointer() const noexcept { return pointer_; }

    // Sets the flag (under the lock) and then requests the native stop. Any
    // thread, any number of times.
    void cancel();
    bool canceled() const;

    // Runs `observer` on the asking thread each time canceled() is asked,
    // before the answer is read, so a test knows a unit of work has begun and
    // can cancel at a question of its choice. Set it before the request is
    // handed to the work.
    void observeQuestions(std::function<void()> observer) { questions_ = std::move(observer); }

private:
    explicit NativeFocusRequest(ZorvikFocusRequest* pointer) noexcept : pointer_(pointer) {}

    // Set at construction.
    ZorvikFocusRequest* const pointer_;
    // Set before the request is shared.
    std::function<void()> questions_;
    // Guarded by stateLock_.
    mutable std::mutex stateLock_;
    bool canceled_ = false;
};

} // namespace zorvik::app
