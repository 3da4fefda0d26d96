#pragma once

#include <chrono>

#include <sys/types.h>

namespace zorvik::test {

// The kernel's id of the calling thread (gettid).
pid_t currentThreadId();

// Waits until thread `thread` of this process is asleep (state S in
// /proc/self/task/<thread>/stat: blocked in a wait, a lock or a sleep), for
// at most `limit`; whether it was seen asleep. For a test that must know
// another thread has gone to wait before it acts: a thread that is still
// running, or not yet scheduled, is not taken for a waiting one.
bool waitUntilAsleep(pid_t thread, std::chrono::milliseconds limit = std::chrono::seconds(30));

} // namespace zorvik::test
