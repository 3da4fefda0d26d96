#pragma once

// Pieces the VerifiedFileIO source files share. Not part of the interface:
// include only from ZorvikCore/FileOperations/VerifiedFileIO*.cpp.

#include "ZorvikCore/FileOperations/PinnedFileDirectory.h"
#include "ZorvikCore/FileOperations/PinnedSourceHolding.h"
#include "ZorvikCore/Platform/FileDescriptor.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace zorvik::VerifiedFileIO {

// The storage error of a failed system call: "<operation>: <text> [<code>]".
ProjectError failure(std::string_view operation, int code = errno);

// The component rule; throws invalid "Invalid file operation component".
void name(std::string_view component);

// Opens `components` one by one below `start` (which the walk owns and
// closes), creating missing ones when `create` is true.
PinnedFileDirectory walk(const std::vector<std::string>& components, FileDescriptor start,
                         bool create, std::uint16_t mode);

// fsync of a directory or file, retried on EINTR; `operation` on failure.
void sync(int descriptor, std::string_view operation);

// pread retried on EINTR: the count read (0 at end of file); storage "Read
// operation bytes" on any other failure.
std::size_t readAt(int descriptor, std::uint8_t* buffer, std::size_t count, std::int64_t offset);

// A second open file description of a pinned directory, for listing it: a
// dup would share the directory offset with every other user of the pinned
// descriptor, so two listings running at once would skip each other's
// entries.
FileDescriptor openListing(const PinnedFileDirectory& directory, std::string_view operation);

} // namespace zorvik::VerifiedFileIO
