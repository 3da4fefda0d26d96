#pragma once

#include <string_view>

namespace zorvik {

// Whether `name` is the name of a private Trash packet that file operations
// leave next to the user's files: "Zorvik Trash " (as written), then two UUID
// texts (hex digits of either case) joined by "-". Discovery never enters such
// a folder; verified file access recognises its own packets by it. Never fails.
bool isTrashPacketName(std::string_view name);

} // namespace zorvik
