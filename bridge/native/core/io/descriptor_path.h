#pragma once

#include <string>

namespace zorvik {

// The path an open descriptor names now, for messages: what
// /proc/self/fd/<descriptor> links to. Empty when there is none to give: a
// negative descriptor, a failed lookup, a path longer than 4,096 bytes, or a
// file that was removed (the link ends in " (deleted)", or the file has no
// links left). Never fails otherwise; any thread.
std::string descriptorPath(int descriptor);

} // namespace zorvik
