#pragma once

#include <string>

namespace zorvik {

// The canonical path of the running executable (links resolved as far as the
// path exists), or the empty string on any failure.
std::string executablePath();

} // namespace zorvik
