#pragma once

#include "native/core/io/file_view.h"
#include "native/core/result.h"

#include <cstdint>
#include <string>

namespace zorvik {

// Owns one private read-only mapping of a whole regular file.
//
// Use it only for files the library owns or that no other process truncates:
// touching a page of a mapped file that another process has truncated raises
// SIGBUS and kills the program. Photo files of the user are read with
// FileSnapshot (file_snapshot.h) instead.
//
// Move-only; the moved-from object holds null and 0. Not synchronised: several
// threads may read the bytes while none moves or destroys the object. The
// mapping stays valid after the descriptor it was made from is closed.
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Opens `path` read-only (following links), maps it as openDescriptor
    // does and closes the descriptor either way.
    // Failure: "open <path>: <system error text>" or openDescriptor's.
    static Result<MappedFile> open(const std::string& path);

    // Maps the open file; the caller keeps and closes the descriptor. An empty
    // file gives null data and size 0 without a mapping.
    // Failures: "stat descriptor: <text>", "mapping requires a regular file
    // with a supported size", "mmap descriptor: <text>".
    static Result<MappedFile> openDescriptor(int descriptor);

    const std::uint8_t* data() const { return data_; }
    std::uint64_t size() const { return size_; }
    FileView view() const { return FileView{data_, size_}; }

private:
    MappedFile(const std::uint8_t* data, std::uint64_t size) : data_(data), size_(size) {}
    void unmap() noexcept;

    const std::uint8_t* data_ = nullptr;
    std::uint64_t size_ = 0;
};

} // namespace zorvik
