/*
 * Hands text and failures to C callers as malloc'd, NUL-terminated buffers. MallocText gathers a
 * long reply in one growing block, with a byte beyond its capacity for the terminator, and release
 * passes that block on without a copy. The error helpers end in copyString.
 */
#include "native/core/c_boundary.h"

#include "native/core/json_escape.h"
#include "native/core/large_pages.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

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

MallocText::~MallocText() {
    std::free(data_);
}

void MallocText::reserve(std::size_t bytes) {
    if (capacity_ - size_ >= bytes) {
        return;
    }
    // Growing by at least half keeps repeated appends cheap: with capacity 100, size 90 and 20
    // more bytes, the larger of 110 and 150 is taken.
    const std::size_t wanted = std::max(size_ + bytes, capacity_ + capacity_ / 2);
    auto* grown = static_cast<char*>(std::realloc(data_, wanted + 1));
    // A failed realloc leaves the old block in place, so data_ stays valid and the destructor
    // still frees it.
    if (grown == nullptr) {
        throw std::bad_alloc();
    }
    data_ = grown;
    capacity_ = wanted;
    // A reply of tens of megabytes: in large pages (large_pages.h).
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
    // Nothing was allocated yet, so the caller gets a fresh empty string and NULL keeps meaning
    // failure.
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
    // Building the JSON can throw, and no exception may cross into C.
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
