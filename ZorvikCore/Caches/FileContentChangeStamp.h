#pragma once

#include <cstdint>

namespace zorvik {

// The status-change time of an open file, as the system reports it for the
// descriptor: kept next to what was derived from the file's contents.
struct FileContentChangeStamp {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;

    friend bool operator==(const FileContentChangeStamp&, const FileContentChangeStamp&) = default;
};

} // namespace zorvik
