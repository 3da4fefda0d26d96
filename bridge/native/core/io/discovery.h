#pragma once

#include "native/core/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zorvik {

enum class PhotoFormat : std::int32_t { Raw = 0, Jpeg = 1 };

// One photo file at one revision: later steps compare (path, mtimeNs,
// sizeBytes) with the catalogue and a fresh inspection to tell whether the
// file is still the one analysed.
struct SourcePhoto {
    std::string path; // absolute, lexically normalised; links not resolved
    std::uint64_t sizeBytes = 0;
    std::int64_t mtimeNs = 0; // since 1970-01-01 UTC
    PhotoFormat format = PhotoFormat::Raw;
};

struct DiscoveryOptions {
    // Subtrees skipped by the walk; each must be absolute.
    std::vector<std::string> excludedDirectories;
    // Polled before the walk and before every directory entry, on the
    // discovering thread; empty means never cancelled.
    std::function<bool()> cancelled;
    // For tests: called with a photo's path after it was listed and before
    // it is inspected, so a test can remove it in between.
    std::function<void(const std::string&)> beforeInspection;
};

struct PhotoDiscovery {
    std::vector<SourcePhoto> photos; // sorted by path bytes
    bool cancelled = false;          // photos then holds what was found so far
    // What the walk left out, one message each, sorted by bytes: a subfolder
    // that cannot be opened for permission ("folder left out, permission
    // denied: <path>"), a photo or folder whose name is not valid UTF-8
    // ("name is not valid UTF-8: <path, bad bytes as \xHH>").
    std::vector<std::string> failures;
};

// By extension, ASCII case-insensitive: .arw .nef .cr2 .cr3 are Raw, .jpg
// .jpeg are Jpeg; anything else (and a name that is only a dot-extension,
// such as ".jpg") has no format.
std::optional<PhotoFormat> photoFormat(const std::filesystem::path& path);

// The revision of one photo file (status follows links). Failures:
// "unsupported photo extension: <path as passed>", "photo path is not valid
// UTF-8: <path, bad bytes as \xHH>", "could not stat regular photo: <path>",
// "photo modification nanoseconds out of range: <path>", "photo modification
// time out of range: <path>", or the file system's message.
Result<SourcePhoto> inspectPhotoPath(const std::string& path);

// The photos under `root` (a directory walked recursively, or one photo
// file), skipping symbolic links and excluded subtrees; hidden names are
// handled like any other. One bad entry never fails a whole folder: a
// subfolder refused for permission and a name that is not UTF-8 are left out
// and listed in `failures` (paths are stored and sent as JSON, so a name
// that is not UTF-8 could neither be stored exactly nor addressed again), and
// a file or folder that vanishes between listing and inspection is skipped.
// Any other failure fails the whole call; cancellation is not a failure.
// Failures: "excluded directory must be absolute", "scan root is not valid
// UTF-8: <root>", "not a file or directory: <root as passed>", the
// inspection's messages, "could not read folder: <path>: <system text>".
// Holds no shared state.
Result<PhotoDiscovery> discoverPhotos(const std::string& root, const DiscoveryOptions& options);
Result<std::vector<SourcePhoto>> discoverPhotos(const std::string& root);

} // namespace zorvik
