#pragma once

#include <string>

namespace zorvik::modelrt {

// The name of the analysis model folder that the build places next to the
// program's executable.
inline constexpr char modelFolderName[] = "FocusFace";

// The model folder next to the running executable (found through
// /proc/self/exe): "<executable's folder>/FocusFace". Empty when the
// executable's path cannot be read. Whether the folder exists is not checked;
// model preparation reports what is missing.
std::string shippedModelDirectory();

} // namespace zorvik::modelrt
