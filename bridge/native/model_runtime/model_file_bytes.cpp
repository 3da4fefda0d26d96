/*
 * Reads a model file through one descriptor: open, check with fstat, read exactly the size found,
 * then probe for one byte more. Size and contents come from the same open file, so replacing the
 * path midway cannot mix two files. A file found shorter or longer than its fstat size gives a
 * failure, not a partial result.
 */
#include "native/model_runtime/model_file_bytes.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvik::modelrt {

namespace {

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

Failure systemFailure(const std::string& path, int error) {
    return Failure{path + ": " + std::strerror(error)};
}

} // namespace

Result<std::vector<std::uint8_t>> readModelFile(const std::string& path) {
    Descriptor file;
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the regular-file test
    // below then refuses it.
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (file.fd < 0) {
        return systemFailure(path, errno);
    }
    struct stat status {};
    if (::fstat(file.fd, &status) != 0) {
        return systemFailure(path, errno);
    }
    // The size is bounded before the buffer is allocated, and its sign is tested before the cast
    // to unsigned.
    if (!S_ISREG(status.st_mode) || status.st_size < 0 ||
        static_cast<std::uint64_t>(status.st_size) > maximumModelFileBytes) {
        return Failure{path + ": not a regular file of at most 256 MiB"};
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count =
            ::pread(file.fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return systemFailure(path, errno);
        }
        // End of file before the size fstat gave: the file was shortened.
        if (count == 0) {
            return Failure{path + ": changed while it was read"};
        }
        done += static_cast<std::size_t>(count);
    }
    // One more byte would mean the file grew after fstat.
    std::uint8_t extra = 0;
    ssize_t more = 0;
    do {
        more = ::pread(file.fd, &extra, 1, static_cast<off_t>(done));
    } while (more < 0 && errno == EINTR);
    if (more != 0) {
        return Failure{path + ": changed while it was read"};
    }
    return bytes;
}

} // namespace zorvik::modelrt
