#pragma once

// Another program that takes every core, as a desktop runs it: a process of
// its own, in a session of its own (where the kernel groups threads by
// session, as Linux does by default, it competes with the window's process
// as a whole, not thread against thread as BusyCores' threads inside the
// benchmark's own process do), at normal priority, while the object lives.

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zorvik::bench {

class BusyProgram {
public:
    BusyProgram() {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        child_ = ::fork();
        if (child_ < 0) {
            throw std::runtime_error("could not start the busy program");
        }
        if (child_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::setsid();
            std::vector<std::thread> threads;
            for (unsigned i = 1; i < cores; ++i) {
                threads.emplace_back(spin);
            }
            spin();
        }
    }
    ~BusyProgram() {
        ::kill(child_, SIGKILL);
        int status = 0;
        ::waitpid(child_, &status, 0);
    }
    BusyProgram(const BusyProgram&) = delete;
    BusyProgram& operator=(const BusyProgram&) = delete;

private:
    [[noreturn]] static void spin() {
        std::uint64_t x = 1;
        for (;;) {
            x = x * 6364136223846793005u + 1442695040888963407u;
            benchmark::DoNotOptimize(x);
        }
    }

    pid_t child_ = -1;
};

} // namespace zorvik::bench
