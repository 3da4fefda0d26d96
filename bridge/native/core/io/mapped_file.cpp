/*
 * Maps a whole regular file read-only and ties the mapping's life to a move-only object. A path is
 * opened and its descriptor handed to the mapping step, which takes the length from fstat; that
 * same length is later given to munmap. A null pointer means nothing is mapped, the state that a
 * move, an unmap and an empty file share.
 */
#include "native/core/io/mapped_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvik {

MappedFile::~MappedFile() {
    unmap();
}

MappedFile::MappedFile(MappedFile&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    // Without this test a self-move would unmap the bytes and leave the object empty.
    if (this != &other) {
        unmap();
        data_ = other.data_;
        size_ = other.size_;
        other.data_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

void MappedFile::unmap() noexcept {
    if (data_ != nullptr) {
        ::munmap(const_cast<std::uint8_t*>(data_), static_cast<std::size_t>(size_));
    }
    data_ = nullptr;
    size_ = 0;
}

Result<MappedFile> MappedFile::open(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return Failure{"open " + path + ": " + std::strerror(errno)};
    }
    // A failure's text is built inside this call, so the close below cannot disturb the errno it
    // reports.
    auto mapped = openDescriptor(descriptor);
    ::close(descriptor);
    return mapped;
}

Result<MappedFile> MappedFile::openDescriptor(int descriptor) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        return Failure{std::string("stat descriptor: ") + std::strerror(errno)};
    }
    if (!S_ISREG(status.st_mode) || status.st_size < 0) {
        return Failure{"mapping requires a regular file with a supported size"};
    }
    // mmap refuses a length of 0, so an empty file must return before it.
    if (status.st_size == 0) {
        return MappedFile();
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    void* mapping =
        ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, descriptor, 0);
    if (mapping == MAP_FAILED) {
        return Failure{std::string("mmap descriptor: ") + std::strerror(errno)};
    }
    return MappedFile(static_cast<const std::uint8_t*>(mapping), size);
}

} // namespace zorvik
