#pragma once

#include <cstdint>

namespace zorvik::test {

// A field of this process's /proc/self/status in KiB ("VmRSS:", "VmHWM:",
// "VmSize:"), or -1 where the field is absent. Writing 5 to
// /proc/self/clear_refs resets VmHWM to the present resident size.
std::int64_t processStatusKiB(const char* field);

} // namespace zorvik::test
