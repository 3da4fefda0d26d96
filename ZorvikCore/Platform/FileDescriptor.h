#pragma once

#include <utility>

namespace zorvik {

// Owns one open file descriptor and closes it when destroyed. Move-only.
// A default-constructed or released object holds -1.
class FileDescriptor {
public:
    FileDescriptor() = default;
    // Takes ownership of descriptor (which may be -1).
    explicit FileDescriptor(int descriptor) noexcept : descriptor_(descriptor) {}
    ~FileDescriptor() { reset(); }

    FileDescriptor(FileDescriptor&& other) noexcept : descriptor_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const noexcept { return descriptor_; }
    bool valid() const noexcept { return descriptor_ >= 0; }
    explicit operator bool() const noexcept { return valid(); }

    // Gives up ownership without closing.
    int release() noexcept { return std::exchange(descriptor_, -1); }
    // Closes the held descriptor (its close error is ignored: on Linux the
    // descriptor is gone either way) and takes the new one.
    void reset(int descriptor = -1) noexcept;

private:
    int descriptor_ = -1;
};

} // namespace zorvik
