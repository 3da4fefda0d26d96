#pragma once

#include "ZorvikCore/Runtime/Executor.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace zorvik {

// Tells the program that a volume was mounted, unmounted or changed, as
// seen by this process: the kernel flags /proc/self/mountinfo with POLLPRI
// whenever the mount table changes. Mounts, unmounts and renames are not
// told apart; whoever listens re-checks what it depends on.
//
// One thread waits in poll() and posts one call of the handler per change it
// sees to the executor (the main thread's in the program); changes that come
// in a burst before the handler ran may be reported as one. A call posted
// but not run when the monitor is destroyed is dropped. Destroy the monitor
// on the executor's thread.
class MountTableMonitor final {
public:
    using Handler = std::function<void()>;

    // Throws SystemCallError when the mount table, the wake descriptor or
    // the thread cannot be had.
    static std::unique_ptr<MountTableMonitor>
    start(Executor& executor, Handler handler,
          const std::string& mountInfoPath = "/proc/self/mountinfo");

    ~MountTableMonitor();
    MountTableMonitor(const MountTableMonitor&) = delete;
    MountTableMonitor& operator=(const MountTableMonitor&) = delete;

private:
    struct Delivery;

    MountTableMonitor(int table, int wake, std::shared_ptr<Delivery> delivery);
    void watch();

    const int table_;
    const int wake_;
    const std::shared_ptr<Delivery> delivery_;
    std::thread thread_;
};

} // namespace zorvik
