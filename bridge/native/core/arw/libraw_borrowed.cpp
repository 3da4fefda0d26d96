// The borrowed results of libraw_adapter.h. Apart from the code that runs
// LibRaw: the library builds them from a worker's reply without linking
// LibRaw.
#include "native/core/arw/libraw_adapter.h"

namespace zorvik {

// Both result types pair a keeper that owns the memory with a plain view into it, and a move hands
// over the two together. The keeper's own move empties the source, but the view is only pointers
// and numbers, so it is cleared by hand; otherwise the source would still point at bytes it no
// longer owns.
LibRawBorrowedImage::LibRawBorrowedImage() noexcept = default;
LibRawBorrowedImage::LibRawBorrowedImage(std::unique_ptr<Impl> impl,
                                         const LibRawBayerView& view) noexcept
    : impl_(std::move(impl)), view_(view) {}
LibRawBorrowedImage::LibRawBorrowedImage(LibRawBorrowedImage&& other) noexcept
    : impl_(std::move(other.impl_)), view_(other.view_) {
    other.view_ = LibRawBayerView{};
}
LibRawBorrowedImage& LibRawBorrowedImage::operator=(LibRawBorrowedImage&& other) noexcept {
    // Without this test a self-assignment would end with the view cleared while the keeper is
    // still held.
    if (this != &other) {
        impl_ = std::move(other.impl_);
        view_ = other.view_;
        other.view_ = LibRawBayerView{};
    }
    return *this;
}
LibRawBorrowedImage::~LibRawBorrowedImage() = default;

LibRawBorrowedPreview::LibRawBorrowedPreview() noexcept = default;
LibRawBorrowedPreview::LibRawBorrowedPreview(std::unique_ptr<Impl> impl,
                                             std::span<const std::uint8_t> bytes) noexcept
    : impl_(std::move(impl)), bytes_(bytes) {}
LibRawBorrowedPreview::LibRawBorrowedPreview(LibRawBorrowedPreview&& other) noexcept
    : impl_(std::move(other.impl_)), bytes_(other.bytes_) {
    other.bytes_ = std::span<const std::uint8_t>{};
}
LibRawBorrowedPreview& LibRawBorrowedPreview::operator=(LibRawBorrowedPreview&& other) noexcept {
    if (this != &other) {
        // Destroys the old keeper, and with it the bytes the old view pointed at, so the view is
        // replaced right after.
        impl_ = std::move(other.impl_);
        bytes_ = other.bytes_;
        other.bytes_ = std::span<const std::uint8_t>{};
    }
    return *this;
}
LibRawBorrowedPreview::~LibRawBorrowedPreview() = default;

} // namespace zorvik
