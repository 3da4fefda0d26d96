#pragma once

#include "ZorvikCore/Foundation/UUID.h"

#include <string>
#include <string_view>

// Small file-system questions the folder locators share. Every function
// blocks on the file system, never fails (a refusal is an answer), and may be
// called from any thread.
namespace zorvik::FolderAccess {

// Whether this process, with its effective user and groups, may list the
// folder and reach its entries (read and search), or create entries in it
// (write and search): faccessat with AT_EACCESS, so a read-only mount answers
// not writable as well.
bool isReadable(const std::string& path);
bool isWritable(const std::string& path);

// The text form of a volume identity stored in folder references: the
// canonical upper-case UUID text.
std::string volumeText(const UUID& volume);
// Whether two stored volume identity texts name the same volume: equal UUIDs
// when both parse as UUIDs (in either letter case), else equal text.
bool sameVolume(std::string_view a, std::string_view b);

} // namespace zorvik::FolderAccess
