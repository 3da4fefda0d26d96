#pragma once

#include "ZorvikCore/FileOperations/FileOperationRecord.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace zorvik {

// The journal payload of a file-operation record: its JSON text, at most
// 1 MiB. The project database stores one per record in `file_operations` and
// appends every revision to `file_operation_events`.
namespace FileOperationPayload {

// A payload of exactly this many bytes is stored; one byte more is refused.
inline constexpr std::size_t maximumBytes = 1'048'576;

// Validates the record (FileOperationRecord::validate(), ProjectError::invalid
// with its message) and returns its compact JSON text. A text longer than
// maximumBytes is refused with ProjectError::invalid
// "File operation exceeds 1 MiB".
std::string encode(const FileOperationRecord& record);

// Reads a stored payload: JSON decoding failures are JsonDecodingError (the
// caller turns them into its own errors); a record that decodes but breaks a
// rule is refused with validate()'s ProjectError::invalid. The size limit is
// not applied when reading.
FileOperationRecord decode(std::string_view payload);

} // namespace FileOperationPayload

} // namespace zorvik
