#pragma once

// How long a RAW worker may work on a request before it counts as a runaway
// (libraw_worker_pool.h), in processor time and on the clock.

#include "native/core/arw/libraw_worker_protocol.h"

#include <chrono>
#include <cstdint>

namespace zorvik::libraw_worker {

// How much processor time a worker may spend on `request` before it counts
// as a runaway, in proportion to the work: far above what a sound file
// takes, counted in the worker's processor time (all its threads), which
// does not grow with the machine's load. Seconds, plus some for each
// mebibyte of the file or, once the worker's LibRaw has read the file's
// header (`sensorPixels`, 0 before), for each million pixels of its sensor,
// whichever gives more: a file of few bytes may hold many pixels. Reading a
// container, its preview or its focus point: 3 s and 1 s per 32 MiB (a
// 50 MB file: under 5 s). Decoding the sensor data: 10 s and 1 s per 2 MiB
// or per 2 million pixels. Developing a display picture (LibRaw's whole
// processing): 20 s and 1 s per MiB or 2 s per million pixels (61 million:
// 142 s). Never more than kLongestRequest. LibRaw's reads are bounded more
// tightly by the read budget; this bounds its computing.
std::chrono::milliseconds requestDeadline(const Request& request, std::uint64_t sensorPixels = 0);
inline constexpr std::chrono::seconds kLongestRequest{240};
// The longest a call waits for a worker that computes, whatever its load:
// a worker slowed that far is of no use to anyone waiting.
inline constexpr std::chrono::minutes kLongestWait{10};
// The time on the clock a worker may work on `request`: kWallPerProcessorTime
// times its processor time (requestDeadline). Time the worker spends
// waiting for its file (a disk waking up is no work) or for a processor (in
// the run queue of a loaded machine) is not counted, so a sound file is done
// however small a share of a processor the machine gives it; what this
// bounds is a worker that neither computes nor waits for either, as one
// that sleeps between short bursts of work, which is given up in seconds
// (a runaway preview: 12 to 20 s). A runaway that computes all the time it
// is given a processor is given up once it has spent its processor time.
// Never more than kLongestWait.
inline constexpr int kWallPerProcessorTime = 4;
std::chrono::milliseconds requestWallDeadline(const Request& request,
                                              std::uint64_t sensorPixels = 0);
// For tests: a shorter bound on every request's processor time (0 restores
// the default, kLongestRequest).
void setHangLimit(std::chrono::milliseconds limit);

} // namespace zorvik::libraw_worker
