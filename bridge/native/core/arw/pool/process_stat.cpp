#include "native/core/arw/pool/process_stat.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace zorvik::libraw_worker {

std::optional<ProcessStat> parseProcessStat(std::string_view line, long ticksPerSecond) {
    const auto nameEnd = line.rfind(')');
    if (nameEnd == std::string_view::npos || ticksPerSecond <= 0) {
        return std::nullopt;
    }
    // After the name: state is the 3rd field, utime the 14th, stime the 15th.
    const char* at = line.data() + nameEnd + 1;
    const char* const end = line.data() + line.size();
    ProcessStat stat;
    std::uint64_t ticks[2] = {};
    int field = 3;
    for (; field <= 15 && at < end; ++field) {
        while (at < end && *at == ' ') {
            ++at;
        }
        const char* fieldEnd = at;
        while (fieldEnd < end && *fieldEnd != ' ' && *fieldEnd != '\n') {
            ++fieldEnd;
        }
        if (fieldEnd == at) {
            break;
        }
        if (field == 3) {
            stat.state = *at;
        } else if (field >= 14) {
            const auto parsed = std::from_chars(at, fieldEnd, ticks[field - 14]);
            if (parsed.ec != std::errc() || parsed.ptr != fieldEnd) {
                return std::nullopt;
            }
        }
        at = fieldEnd;
    }
    if (field <= 15) {
        return std::nullopt;
    }
    const auto perSecond = static_cast<std::uint64_t>(ticksPerSecond);
    const std::uint64_t total = ticks[0] + ticks[1];
    stat.processorTime = std::chrono::milliseconds(
        static_cast<std::int64_t>(total / perSecond * 1000 + total % perSecond * 1000 / perSecond));
    return stat;
}

std::optional<ProcessStat> readProcessStat(pid_t pid) {
    char path[32] = "/proc/";
    const auto written = std::to_chars(path + 6, path + sizeof path - 6, pid);
    std::memcpy(written.ptr, "/stat", 6);
    const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return std::nullopt;
    }
    char text[1024];
    ssize_t length = 0;
    do {
        length = ::read(descriptor, text, sizeof text);
    } while (length < 0 && errno == EINTR);
    ::close(descriptor);
    if (length <= 0) {
        return std::nullopt;
    }
    static const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    return parseProcessStat(std::string_view(text, static_cast<std::size_t>(length)),
                            ticksPerSecond);
}

} // namespace zorvik::libraw_worker
