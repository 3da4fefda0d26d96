#include "bench/FileOperationEngine/ProcessIO.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include <sys/syscall.h>
#include <unistd.h>

namespace zorvik::bench {

namespace {

std::atomic<std::uint64_t> fileSyncCount{0};
std::atomic<std::uint64_t> databaseSyncCount{0};

void count(int descriptor) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target);
    const std::string_view path(target, n > 0 ? static_cast<std::size_t>(n) : 0);
    const bool database = path.find(".sqlite") != std::string_view::npos;
    (database ? databaseSyncCount : fileSyncCount).fetch_add(1, std::memory_order_relaxed);
}

} // namespace

ProcessIO ProcessIO::now() {
    ProcessIO io;
    io.fileSyncs = fileSyncCount.load();
    io.databaseSyncs = databaseSyncCount.load();
    std::FILE* file = std::fopen("/proc/self/io", "re");
    if (file == nullptr) {
        throw std::runtime_error("cannot read /proc/self/io");
    }
    char line[128];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        unsigned long long value = 0;
        if (std::sscanf(line, "rchar: %llu", &value) == 1) {
            io.readBytes = value;
        }
    }
    std::fclose(file);
    return io;
}

} // namespace zorvik::bench

// The program's own definitions take the place of the C library's for every
// caller in the process (the engine, and SQLite through its shared library):
// each call is counted, then made as the library would make it.
extern "C" int fsync(int descriptor) {
    zorvik::bench::count(descriptor);
    return static_cast<int>(::syscall(SYS_fsync, descriptor));
}

extern "C" int fdatasync(int descriptor) {
    zorvik::bench::count(descriptor);
    return static_cast<int>(::syscall(SYS_fdatasync, descriptor));
}
