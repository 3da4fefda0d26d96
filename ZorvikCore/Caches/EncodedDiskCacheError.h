#pragma once

#include <exception>
#include <string>
#include <utility>

namespace zorvik {

// What went wrong inside the encoded disk cache. Never reaches the cache's
// callers: the cache records it (as its text) and answers with a miss or a
// refused store. Readers and writers handed to decode and encode callbacks
// throw it, and a callback may let it pass.
//
// Kinds:
// - io: a failed system call, with its error number (a read or write that
//   makes no progress is io(5), EIO);
// - unsafeDirectory: the directory, its owner marker or a file to be removed
//   is not provably the cache's own;
// - busy: another operation (another process, or another cache instance on
//   the same directory) holds the directory's lock;
// - limit: a byte, entry, name, key or payload bound;
// - invalidPayload: an entry failed verification, or a reader or writer was
//   asked for bytes outside its payload.
class EncodedDiskCacheError final : public std::exception {
public:
    enum class Kind { io, unsafeDirectory, busy, limit, invalidPayload };

    static EncodedDiskCacheError io(int errorNumber) { return {Kind::io, errorNumber}; }
    static EncodedDiskCacheError unsafeDirectory() { return {Kind::unsafeDirectory, 0}; }
    // unsafeDirectory with the one fact that made it, as a clause for a log
    // line ("a mount point stands at the marker's name").
    static EncodedDiskCacheError unsafeDirectory(std::string reason) {
        EncodedDiskCacheError error(Kind::unsafeDirectory, 0);
        error.reason_ = std::move(reason);
        return error;
    }
    static EncodedDiskCacheError busy() { return {Kind::busy, 0}; }
    static EncodedDiskCacheError limit() { return {Kind::limit, 0}; }
    static EncodedDiskCacheError invalidPayload() { return {Kind::invalidPayload, 0}; }

    Kind kind() const noexcept { return kind_; }
    // The error number of io; 0 otherwise.
    int errorNumber() const noexcept { return errorNumber_; }
    // The case name, "io(<error number>)" for io: "busy", "io(28)".
    const std::string& text() const noexcept { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }
    // Why an unsafeDirectory was raised, when its raiser said; "" otherwise.
    // Not part of text() nor of equality: the cache records the kind.
    const std::string& reason() const noexcept { return reason_; }

    friend bool operator==(const EncodedDiskCacheError& a, const EncodedDiskCacheError& b) {
        return a.kind_ == b.kind_ && a.errorNumber_ == b.errorNumber_;
    }

private:
    EncodedDiskCacheError(Kind kind, int errorNumber);

    Kind kind_;
    int errorNumber_;
    std::string text_;
    std::string reason_;
};

// How the cache records a failure: an EncodedDiskCacheError as its text; a
// ProjectError as its kind followed by its message in parentheses and quotes
// (storage("Create exclusive staging file: File exists [17]")); anything else
// (a cancellation included) as its what().
std::string encodedCacheFailureText(const std::exception_ptr& error);

} // namespace zorvik
