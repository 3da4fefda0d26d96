/*
 * Derives the model folder from the executable's path, not the working directory, and passes an
 * empty executable path on as an empty result.
 */
#include "native/model_runtime/model_folder.h"

#include "native/core/io/executable_path.h"

#include <filesystem>

namespace zorvik::modelrt {

std::string shippedModelDirectory() {
    const std::string executable = executablePath();
    if (executable.empty()) {
        return {};
    }
    return (std::filesystem::path(executable).parent_path() / modelFolderName).string();
}

} // namespace zorvik::modelrt
