/*
 * Reads a process's stat and schedstat files into a small buffer and picks out the few fields
 * needed, without building strings. The two parsers work on text alone and report a malformed line
 * as nothing. readProcessStat joins them: without a readable stat line there is no result, while a
 * missing schedstat only leaves the run-queue time at zero.
 */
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
    // Field 14 goes to index 0 and field 15 to index 1.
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
        // A newline or the end of the text leaves an empty field, which must not be counted.
        if (fieldEnd == at) {
            break;
        }
        if (field == 3) {
            stat.state = *at;
        } else if (field >= 14) {
            // The whole field has to be a number, so 12x is refused.
            const auto parsed = std::from_chars(at, fieldEnd, ticks[field - 14]);
            if (parsed.ec != std::errc() || parsed.ptr != fieldEnd) {
                return std::nullopt;
            }
        }
        at = fieldEnd;
    }
    // The counter reaches 16 only after field 15 was taken; an earlier end leaves it lower.
    if (field <= 15) {
        return std::nullopt;
    }
    const auto perSecond = static_cast<std::uint64_t>(ticksPerSecond);
    const std::uint64_t total = ticks[0] + ticks[1];
    // Whole seconds and the remainder are scaled apart, which keeps the products small: 257 ticks
    // at 100 a second give 2000 + 570 = 2570 ms.
    stat.processorTime = std::chrono::milliseconds(
        static_cast<std::int64_t>(total / perSecond * 1000 + total % perSecond * 1000 / perSecond));
    return stat;
}

std::optional<std::chrono::nanoseconds> parseSchedStat(std::string_view line) {
    const char* at = line.data();
    const char* const end = line.data() + line.size();
    std::uint64_t fields[2] = {};
    for (std::uint64_t& field : fields) {
        while (at < end && *at == ' ') {
            ++at;
        }
        // from_chars skips no spaces itself, and fails on empty text, so an unread file gives
        // nothing.
        const auto parsed = std::from_chars(at, end, field);
        if (parsed.ec != std::errc() ||
            (parsed.ptr < end && *parsed.ptr != ' ' && *parsed.ptr != '\n')) {
            return std::nullopt;
        }
        at = parsed.ptr;
    }
    return std::chrono::nanoseconds(static_cast<std::int64_t>(fields[1]));
}

namespace {

// The text of /proc/<pid>/<name> (at most `size` bytes); 0 when it cannot
// be read.
std::size_t readProcFile(pid_t pid, const char* name, char* text, std::size_t size) {
    char path[48] = "/proc/";
    auto written = std::to_chars(path + 6, path + 24, pid);
    *written.ptr++ = '/';
    // The copy includes the name's terminating zero, which ends the path for open.
    std::memcpy(written.ptr, name, std::strlen(name) + 1);
    const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return 0;
    }
    ssize_t length = 0;
    do {
        length = ::read(descriptor, text, size);
    } while (length < 0 && errno == EINTR);
    ::close(descriptor);
    return length > 0 ? static_cast<std::size_t>(length) : 0;
}

} // namespace

std::optional<ProcessStat> readProcessStat(pid_t pid) {
    char text[1024];
    const std::size_t length = readProcFile(pid, "stat", text, sizeof text);
    if (length == 0) {
        return std::nullopt;
    }
    // Asked once per process; a failure gives -1, which parseProcessStat refuses.
    static const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    auto stat = parseProcessStat(std::string_view(text, length), ticksPerSecond);
    if (stat) {
        // The buffer can be reused because the parsed result holds numbers, not views into the
        // text.
        const std::size_t scheduled = readProcFile(pid, "schedstat", text, sizeof text);
        stat->runQueueTime =
            parseSchedStat(std::string_view(text, scheduled)).value_or(std::chrono::nanoseconds{0});
    }
    return stat;
}

} // namespace zorvik::libraw_worker
