#pragma once

#include "native/core/result.h"
#include "native/model_runtime/model_executor.h"
#include "native/model_runtime/native_model_file.h"

#include <memory>
#include <string>
#include <string_view>

namespace zorvik::modelrt {

// What an operator hands the loader: the executor, and the SHA-256 of what it
// runs (its canonical parameter text followed by the bytes of every file it
// loaded, in the order it loaded them).
struct NativeOperatorLoad {
    std::unique_ptr<Executor> executor;
    std::string sourceSha256;
};

// Makes an operator from its description and the folder that holds it (the
// only place its files may come from).
using NativeOperatorFactory = Result<NativeOperatorLoad> (*)(const NativeModelFile& native,
                                                             const std::string& folder);

// The factory registered under `name`, or null. The table is fixed at
// compile time (a static registration could be dropped by the linker from a
// static library): "cascade-face-heads-v1".
NativeOperatorFactory findNativeOperator(std::string_view name);

} // namespace zorvik::modelrt
