#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Helpers shared by the exports of bridge/Bridge: how texts and failures
// cross the C boundary (see the conventions at the top of ZorvikBridge.h).
namespace zorvik {

// A malloc'd, NUL-terminated copy of `text` for the caller to release with
// zorvik_free; NULL when the allocation fails.
char* copyString(std::string_view text);

// A reply built straight into a malloc'd buffer that is handed to the
// caller, for replies too large to build in a std::string and then copy
// (the catalogue's runs to tens of megabytes). Grows with realloc, which
// moves large blocks by remapping their pages rather than copying them.
class MallocText {
public:
    MallocText() = default;
    ~MallocText();
    MallocText(const MallocText&) = delete;
    MallocText& operator=(const MallocText&) = delete;

    // Makes room for `bytes` more; throws std::bad_alloc when it cannot.
    void reserve(std::size_t bytes);
    void append(std::string_view text);
    // What was appended so far, valid until the next change.
    std::string_view view() const { return {data_, size_}; }
    // The NUL-terminated text for the caller to release with zorvik_free;
    // this holds nothing afterwards. NULL when the allocation fails.
    char* release();

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0; // excluding the terminating NUL
};

// The JSON error reply {"error":"<message escaped>"}.
std::string errorJson(std::string_view message);

// errorJson as a malloc'd text; NULL only when even that cannot be allocated.
char* copyErrorJson(std::string_view message);

// The error out-parameter convention: clearError stores NULL where `error`
// points (a NULL `error` is allowed and ignored); storeError stores a malloc'd
// copy of `message`, or NULL when that allocation fails.
void clearError(char** error);
void storeError(char** error, std::string_view message);

} // namespace zorvik
