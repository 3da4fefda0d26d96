#pragma once

// The descriptors of the RAW workers this process holds (their sockets and
// areas), noted so that a forked child can close its copies of them as it
// starts (libraw_worker_pool.h): the parent's workers stay the parent's.
// The list is a fixed array of atomics, so the child reads it without a
// lock that a thread it does not have may hold. A descriptor is noted once
// open and forgotten before it is closed, so the list names only open
// descriptors; one that finds no free slot (more than kNotedDescriptors at
// once) stays open in a child. Thread-safe; closeNotedDescriptors is
// async-signal-safe.

#include <cstddef>

namespace zorvik::libraw_worker {

inline constexpr std::size_t kNotedDescriptors = 512;

// Negative descriptors are ignored.
void noteWorkerDescriptor(int descriptor);
void forgetWorkerDescriptor(int descriptor);

// In a forked child, right after the fork: closes every noted descriptor
// and empties the list.
void closeNotedDescriptors();

} // namespace zorvik::libraw_worker
