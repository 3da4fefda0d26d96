#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zorvik {

// A non-owning span of file bytes, passed by value. `data` may be null only
// when `size` is 0. The owner (a MappedFile, a FileSnapshot, a caller's
// buffer) must outlive every use of the view.
struct FileView {
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;

    bool empty() const { return data == nullptr || size == 0; }
    std::span<const std::uint8_t> bytes() const { return {data, static_cast<std::size_t>(size)}; }
};

// A probe that a long read asks, before every chunk, whether it should stop.
// A null `callback` never cancels. The callback runs on the reading thread and
// must be safe to call while another thread requests the stop. Callers build
// probes from their own cancellation sources (a focus request, a scan
// request).
struct FileReadCancellation {
    bool (*callback)(void* context) = nullptr;
    void* context = nullptr;

    bool cancelled() const { return callback != nullptr && callback(context); }
};

} // namespace zorvik
