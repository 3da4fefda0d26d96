#pragma once

#include <cstdint>

namespace zorvik::libraw_worker {

// A new request's number (libraw_worker_protocol.h): 64 random bits, so
// that a worker cannot tell the number of the next request from the last (a
// message sent unasked with it would be believed as that call's answer),
// never 0 (a worker answers a request it cannot read with 0). Thread-safe.
std::uint64_t newRequestNumber();

} // namespace zorvik::libraw_worker
