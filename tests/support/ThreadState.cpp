#include "tests/support/ThreadState.h"

#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

namespace zorvik::test {

namespace {

// The state letter of the thread's stat line (after the parenthesised
// name, which may itself hold parentheses), 0 when it cannot be read.
char threadState(pid_t thread) {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return 0;
    }
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

} // namespace

pid_t currentThreadId() {
    return ::gettid();
}

bool waitUntilAsleep(pid_t thread, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (threadState(thread) != 'S') {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace zorvik::test
