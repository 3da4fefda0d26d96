/*
 * Turns the message of a failed analysis step into a sentence that names the photo and says what
 * is wrong with it. photoFailure first lets through the messages that must stay as they are, then
 * picks the words by step; a failed file read goes on to readFailure, and named puts the sentence
 * together. The choice rests on the exact text of messages made elsewhere, so rewording one of
 * those drops it to a more general sentence. startsLikeRawFile stands apart: it looks at the first
 * eight bytes of a file.
 */
#include "native/core/engine/photo_failure.h"

#include "native/core/jpeg/guarded_jpeg_decompress.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace zorvik {
namespace {

constexpr std::string_view kCancelled = "snapshot read cancelled";

Failure named(const std::string& what, const SourcePhoto& photo, const std::string& detail = {}) {
    std::string text = what + ": " + photo.path;
    // An empty detail leaves the brackets out, so callers pass none where the library's text adds
    // nothing.
    if (!detail.empty()) {
        text += " (" + detail + ")";
    }
    return Failure{std::move(text)};
}

// The system's words after a snapshot step's own prefix, if it has one.
std::string afterPrefix(const std::string& message, std::string_view prefix) {
    return message.starts_with(prefix) ? message.substr(prefix.size()) : std::string();
}

Failure readFailure(const SourcePhoto& photo, const std::string& message) {
    if (message.starts_with("snapshot open: ")) {
        return named("photo cannot be opened", photo, afterPrefix(message, "snapshot open: "));
    }
    if (message == "snapshot requires a regular file within its byte limit") {
        return named("photo is not a regular file, or is larger than 512 MiB", photo);
    }
    if (message == "snapshot source changed during read" ||
        message == "snapshot source ended before its frozen size") {
        return named("photo changed while it was being read", photo);
    }
    if (message == "snapshot allocation failed" || message == "out of memory") {
        return named("not enough memory to read the photo", photo);
    }
    return named("photo cannot be read", photo, message);
}

} // namespace

Failure photoFailure(const SourcePhoto& photo, AnalysisStep step, const std::string& message) {
    // The path must not be empty for the search to count: an empty string is found in every
    // message, and all of them would pass through unnamed.
    if (message == kCancelled || message == kJpegDecodeCancelled ||
        (!photo.path.empty() && message.find(photo.path) != std::string::npos)) {
        return Failure{message};
    }
    const bool raw = photo.format == PhotoFormat::Raw;
    // Tested before the step, so running out of memory is never reported as a damaged photo.
    if (message == "out of memory") {
        return named("not enough memory to analyse the photo", photo);
    }
    switch (step) {
    case AnalysisStep::read:
        return readFailure(photo, message);
    case AnalysisStep::preview:
        return raw ? named("RAW file has no embedded preview", photo)
                   : named("photo file is empty", photo);
    case AnalysisStep::metadata:
        return raw ? named("RAW file's embedded preview cannot be read", photo, message)
                   : named("not a JPEG photo this program can read", photo, message);
    case AnalysisStep::decode:
        // This refusal and the memory limit below are tested before the general case, which would
        // call the JPEG damaged.
        if (isJpegScanRefusal(message)) {
            return named(
                raw ? "RAW file's embedded preview has too many progressive scans to decode"
                    : "photo has too many progressive scans to decode",
                photo, message);
        }
        if (message.find("more than the decode memory limit") != std::string::npos) {
            // Sound but too large for the memory the decoder may take.
            return named(raw ? "RAW file's embedded preview is too large to decode"
                             : "photo is too large to decode",
                         photo, message);
        }
        return raw ? named("RAW file's embedded preview is damaged", photo, message)
                   : named("JPEG photo is damaged or incomplete", photo, message);
    case AnalysisStep::measure:
        break;
    }
    return named("photo could not be measured", photo, message);
}

bool startsLikeRawFile(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. O_NOFOLLOW makes a
    // symbolic link fail to open, which gives true below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // Unreadable now: say nothing new about it.
        return true;
    }
    std::array<unsigned char, 8> head{};
    ssize_t got = -1;
    do {
        got = ::pread(fd, head.data(), head.size(), 0);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got < 0) {
        return true;
    }
    // The length test matters because head starts out as zeros: a three-byte file "II*" would
    // otherwise equal the four bytes "II*\0". An empty file matches nothing and gives false.
    const auto starts = [&](const char* bytes, std::size_t at, std::size_t count) {
        return static_cast<std::size_t>(got) >= at + count &&
               std::memcmp(head.data() + at, bytes, count) == 0;
    };
    // ARW, NEF and CR2 are TIFF files (either byte order); CR3 is an ISO
    // media file, whose first box is "ftyp".
    return starts("II*\0", 0, 4) || starts("MM\0*", 0, 4) || starts("ftyp", 4, 4);
}

} // namespace zorvik
