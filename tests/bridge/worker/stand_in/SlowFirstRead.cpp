// Preloaded into the real RAW worker by a test (LD_PRELOAD): the first read
// of the file $ZORVIK_SLOW_FILE names waits $ZORVIK_SLOW_FIRST_READ_MS
// milliseconds, and then reads it, as the first read of a disk waking from
// standby or a network share reconnecting waits. The worker's own code
// around the read runs as it always does; nothing is printed.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace {

using PositionedRead = ssize_t (*)(int, void*, size_t, off_t);

std::atomic<bool> waited{false};

bool isTheSlowFile(int descriptor) {
    const char* path = std::getenv("ZORVIK_SLOW_FILE");
    struct stat slow {};
    struct stat read {};
    return path != nullptr && ::stat(path, &slow) == 0 && ::fstat(descriptor, &read) == 0 &&
           slow.st_dev == read.st_dev && slow.st_ino == read.st_ino;
}

void waitOnce(int descriptor) {
    if (waited.load() || !isTheSlowFile(descriptor) || waited.exchange(true)) {
        return;
    }
    const char* wait = std::getenv("ZORVIK_SLOW_FIRST_READ_MS");
    const long milliseconds = wait != nullptr ? std::atol(wait) : 0;
    timespec left{milliseconds / 1000, (milliseconds % 1000) * 1'000'000};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

PositionedRead following(const char* name) {
    return reinterpret_cast<PositionedRead>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" ssize_t pread(int descriptor, void* destination, size_t bytes, off_t offset) {
    static const PositionedRead next = following("pread");
    waitOnce(descriptor);
    return next(descriptor, destination, bytes, offset);
}

extern "C" ssize_t pread64(int descriptor, void* destination, size_t bytes, off_t offset) {
    static const PositionedRead next = following("pread64");
    waitOnce(descriptor);
    return next(descriptor, destination, bytes, offset);
}
