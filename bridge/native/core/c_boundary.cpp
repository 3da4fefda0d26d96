#include "native/core/c_boundary.h"

#include "native/core/json_escape.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>

namespace zorvik {

char* copyString(std::string_view text) {
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) {
        return nullptr;
    }
    if (!text.empty()) {
        std::memcpy(copy, text.data(), text.size());
    }
    copy[text.size()] = '\0';
    return copy;
}

namespace {

// A reply of tens of megabytes written into fresh memory takes a page fault
// per 4 KiB page, which costs more than writing the reply itself; in 2 MiB
// pages the faults are few. Only advice: where the system keeps small
// pages, nothing changes.
void adviseLargePages(char* data, std::size_t size) {
    constexpr std::size_t kLargePage = 2 * 1024 * 1024;
    if (size < 2 * kLargePage) {
        return;
    }
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t end = (begin + size) & ~(kLargePage - 1);
    if (end > first) {
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    }
}

} // namespace

MallocText::~MallocText() {
    std::free(data_);
}

void MallocText::reserve(std::size_t bytes) {
    if (capacity_ - size_ >= bytes) {
        return;
    }
    const std::size_t wanted = std::max(size_ + bytes, capacity_ + capacity_ / 2);
    auto* grown = static_cast<char*>(std::realloc(data_, wanted + 1));
    if (grown == nullptr) {
        throw std::bad_alloc();
    }
    data_ = grown;
    capacity_ = wanted;
    adviseLargePages(data_, capacity_ + 1);
}

void MallocText::append(std::string_view text) {
    reserve(text.size());
    if (!text.empty()) {
        std::memcpy(data_ + size_, text.data(), text.size());
    }
    size_ += text.size();
}

char* MallocText::release() {
    if (data_ == nullptr) {
        return copyString({});
    }
    data_[size_] = '\0';
    char* text = data_;
    data_ = nullptr;
    size_ = capacity_ = 0;
    return text;
}

std::string errorJson(std::string_view message) {
    std::string reply = "{\"error\":";
    cli::appendJsonString(reply, message);
    reply.push_back('}');
    return reply;
}

char* copyErrorJson(std::string_view message) {
    try {
        return copyString(errorJson(message));
    } catch (...) {
        return nullptr;
    }
}

void clearError(char** error) {
    if (error != nullptr) {
        *error = nullptr;
    }
}

void storeError(char** error, std::string_view message) {
    if (error != nullptr) {
        *error = copyString(message);
    }
}

} // namespace zorvik
