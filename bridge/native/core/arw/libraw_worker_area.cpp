#include "native/core/arw/libraw_worker_area.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace zorvik::libraw_worker {

namespace {

constexpr std::uint64_t kGrowthStep = 1u << 20;
constexpr std::uint64_t kPage = 4096;

std::uint64_t roundUp(std::uint64_t bytes, std::uint64_t step) {
    return (bytes + step - 1) / step * step;
}

} // namespace

SharedArea::SharedArea(SharedArea&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), data_(std::exchange(other.data_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)), fileBytes_(std::exchange(other.fileBytes_, 0)),
      populated_(std::exchange(other.populated_, 0)), used_(std::exchange(other.used_, 0)) {}

SharedArea& SharedArea::operator=(SharedArea&& other) noexcept {
    // The other's state comes here; this one's goes with the temporary.
    SharedArea taken(std::move(other));
    std::swap(descriptor_, taken.descriptor_);
    std::swap(data_, taken.data_);
    std::swap(mapped_, taken.mapped_);
    std::swap(fileBytes_, taken.fileBytes_);
    std::swap(populated_, taken.populated_);
    std::swap(used_, taken.used_);
    return *this;
}

SharedArea::~SharedArea() {
    if (data_ != nullptr) {
        ::munmap(data_, mapped_);
    }
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

SharedArea SharedArea::create(const char* name) {
    const int descriptor = ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (descriptor < 0) {
        return SharedArea();
    }
    if (::fcntl(descriptor, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
        ::close(descriptor);
        return SharedArea();
    }
    return SharedArea(descriptor);
}

bool SharedArea::refreshFileBytes() {
    struct stat status {};
    if (::fstat(descriptor_, &status) != 0 || status.st_size < 0) {
        return false;
    }
    fileBytes_ = static_cast<std::uint64_t>(status.st_size);
    return true;
}

bool SharedArea::map(std::uint64_t bytes) {
    void* mapped = data_ == nullptr
                       ? ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor_, 0)
                       : ::mremap(data_, mapped_, bytes, MREMAP_MAYMOVE);
    if (mapped == MAP_FAILED) {
        return false;
    }
    data_ = static_cast<std::uint8_t*>(mapped);
    mapped_ = bytes;
    return true;
}

void SharedArea::populate(std::uint64_t bytes, bool forWriting) {
    if (bytes <= populated_) {
        return;
    }
    // Without MADV_POPULATE_* (Linux before 5.14) the pages fault in as
    // they are used, which is only slower.
    const std::uint64_t start = populated_ / kPage * kPage;
    if (::madvise(data_ + start, roundUp(bytes, kPage) - start,
                  forWriting ? MADV_POPULATE_WRITE : MADV_POPULATE_READ) == 0) {
        populated_ = bytes;
    }
}

bool SharedArea::grow(std::uint64_t bytes) {
    if (descriptor_ < 0 || (bytes > fileBytes_ && !refreshFileBytes())) {
        return false;
    }
    if (bytes > fileBytes_) {
        const std::uint64_t grown = roundUp(bytes, kGrowthStep);
        if (::ftruncate(descriptor_, static_cast<off_t>(grown)) != 0) {
            return false;
        }
        fileBytes_ = grown;
    }
    used_ = std::max(used_, bytes);
    return true;
}

// How much of a memory file of `fileBytes` to map for `bytes`: what the
// next growth would make of them, and never more than the file nor much more
// than asked, since the other side may have grown the file to any length.
std::uint64_t SharedArea::mappingFor(std::uint64_t bytes) const {
    return std::min(fileBytes_, roundUp(bytes, kGrowthStep));
}

bool SharedArea::reserve(std::uint64_t bytes, std::uint64_t prepared) {
    if (!grow(bytes)) {
        return false;
    }
    if (bytes > mapped_ && !map(mappingFor(bytes))) {
        return false;
    }
    populate(std::min(bytes, prepared), true);
    return true;
}

bool SharedArea::mapAtLeast(std::uint64_t bytes) {
    if (descriptor_ < 0) {
        return false;
    }
    if (bytes > mapped_) {
        if (!refreshFileBytes() || fileBytes_ < bytes || !map(mappingFor(bytes))) {
            return false;
        }
    }
    used_ = std::max(used_, bytes);
    populate(bytes, false);
    return true;
}

void SharedArea::giveBack(std::uint64_t keep) {
    keep = roundUp(keep, kPage);
    // Only a call that failed after the other side wrote may have left pages
    // beyond what this side used, which giving all back (keep 0) finds.
    if (descriptor_ < 0 || (keep > 0 && used_ <= keep) || !refreshFileBytes() ||
        fileBytes_ <= keep) {
        return;
    }
    if (::fallocate(descriptor_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                    static_cast<off_t>(keep), static_cast<off_t>(fileBytes_ - keep)) == 0) {
        populated_ = std::min(populated_, keep);
        used_ = std::min(used_, keep);
    }
}

std::uint64_t SharedArea::residentBytes() const {
    struct stat status {};
    if (descriptor_ < 0 || ::fstat(descriptor_, &status) != 0 || status.st_blocks < 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(status.st_blocks) * 512;
}

} // namespace zorvik::libraw_worker
