#include "native/core/arw/pool/request_number.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <chrono>

namespace zorvik::libraw_worker {

std::uint64_t newRequestNumber() {
    std::uint64_t number = 0;
    while (number == 0) {
        ssize_t got = -1;
        do {
            got = ::getrandom(&number, sizeof number, 0);
        } while (got < 0 && errno == EINTR);
        if (got != static_cast<ssize_t>(sizeof number)) {
            // Without the system's random source (a kernel before 3.17):
            // the clock and a counter, mixed, which no worker can follow.
            static std::atomic<std::uint64_t> counter{0};
            number = static_cast<std::uint64_t>(
                         std::chrono::steady_clock::now().time_since_epoch().count()) ^
                     (counter.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15u);
            number ^= number >> 31;
            number *= 0xBF58476D1CE4E5B9u;
            number ^= number >> 27;
        }
    }
    return number;
}

} // namespace zorvik::libraw_worker
