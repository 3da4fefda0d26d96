/*
 * Turns a path into a runnable model in two steps. locateModel classifies the path by existence
 * and name without opening a model file; loadModel then branches on that kind. The ONNX and the
 * native branch each read the file, parse it, make an executor and fill a LoadedModel only once
 * every stage has succeeded. For the remaining kinds the failure text comes from unloadableReason.
 */
#include "native/model_runtime/model_loader.h"

#include "native/model_runtime/model_file_bytes.h"
#include "native/model_runtime/native_model_file.h"
#include "native/model_runtime/native_operators.h"
#include "native/model_runtime/onnx_executor.h"
#include "native/model_runtime/onnx_model_file.h"

#include <sys/stat.h>

namespace zorvik::modelrt {

namespace {

constexpr std::string_view onnxName = "model.onnx";
constexpr std::string_view nativeName = "model.native.json";

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// An error from stat, a denied permission included, counts as absent, and isDirectory then keeps
// its old value. stat follows symbolic links, so a linked model file is found here although
// readModelFile refuses to open it.
bool exists(const std::string& path, bool& isDirectory) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return false;
    }
    isDirectory = S_ISDIR(status.st_mode);
    return true;
}

// "models/a.onnx" gives "models", "a.onnx" gives "." and "/a.onnx" gives "/".
std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The suffix tests and parentOf need this: with its trailing slash, "x/face.mlmodelc/" would not
// match ".mlmodelc". A lone "/" is kept.
std::string trimmed(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

Result<LoadedModel> loadOnnx(const ModelLocation& location) {
    auto bytes = readModelFile(location.file);
    // readModelFile's messages already start with the path, so they pass unchanged; the later
    // stages get it added.
    if (!bytes) {
        return bytes.failure();
    }
    auto file = parseOnnxModel(*bytes);
    if (!file) {
        return Failure{location.file + ": " + file.error()};
    }
    auto description = describeOnnxModel(*file, location.file);
    if (!description) {
        return Failure{location.file + ": " + description.error()};
    }
    // Uses the description while it is still in place; take() below hands it to the result.
    auto executor = OnnxExecutor::load(*bytes, *description);
    if (!executor) {
        return Failure{location.file + ": " + executor.error()};
    }
    LoadedModel loaded;
    loaded.description = description.take();
    loaded.executor = executor.take();
    return loaded;
}

Result<LoadedModel> loadNative(const ModelLocation& location) {
    auto bytes = readModelFile(location.file);
    if (!bytes) {
        return bytes.failure();
    }
    // A view into bytes, not a copy, so bytes must stay alive until the parse is done.
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    auto native = parseNativeModel(text, location.file);
    if (!native) {
        return native.failure();
    }
    const auto factory = findNativeOperator(native->operatorName);
    if (factory == nullptr) {
        return Failure{"native model " + location.file + ": no operator '" + native->operatorName +
                       "' is registered"};
    }
    auto made = factory(*native, location.folder);
    if (!made) {
        return made.failure();
    }
    LoadedModel loaded;
    // The factory reads the description, so it is moved out only after that call. The digest is
    // set after the move, which would otherwise overwrite it.
    loaded.description = std::move(native->description);
    loaded.description.sourceSha256 = std::move(made->sourceSha256);
    loaded.executor = std::move(made->executor);
    return loaded;
}

} // namespace

ModelLocation locateModel(const std::string& given) {
    const std::string path = trimmed(given);
    // Starts as Missing with both paths set to the given one; the branches below change only what
    // differs. A searched folder therefore stays its own model folder.
    ModelLocation location{ModelFileKind::Missing, path, path};
    bool isDirectory = false;
    if (!exists(path, isDirectory)) {
        return location;
    }
    if (!isDirectory) {
        location.folder = parentOf(path);
        if (endsWith(path, ".native.json")) {
            location.kind = ModelFileKind::Native;
        } else if (endsWith(path, ".onnx")) {
            location.kind = ModelFileKind::Onnx;
        } else {
            location.kind = ModelFileKind::Unsupported;
        }
        return location;
    }
    // Tested before the search, because a bundle is itself a directory and its folder is the one
    // around it.
    if (endsWith(path, ".mlmodelc") || endsWith(path, ".mlpackage")) {
        location.folder = parentOf(path);
        location.kind = endsWith(path, ".mlmodelc") ? ModelFileKind::CoreMLCompiled
                                                    : ModelFileKind::CoreMLPackage;
        return location;
    }
    bool unused = false;
    const std::string onnx = path + "/" + std::string(onnxName);
    const std::string native = path + "/" + std::string(nativeName);
    // Existence alone decides here: a directory named model.onnx is picked too, and readModelFile
    // refuses it later as not regular.
    const bool hasOnnx = exists(onnx, unused);
    const bool hasNative = exists(native, unused);
    if (hasOnnx && hasNative) {
        // The file stays the folder's path, so the message names the folder holding both.
        location.kind = ModelFileKind::Ambiguous;
    } else if (hasOnnx || hasNative) {
        location.kind = hasOnnx ? ModelFileKind::Onnx : ModelFileKind::Native;
        location.file = hasOnnx ? onnx : native;
    } else if (exists(path + "/model.mlmodelc", unused)) {
        location.kind = ModelFileKind::CoreMLCompiled;
        location.file = path + "/model.mlmodelc";
    } else if (exists(path + "/model.mlpackage", unused)) {
        location.kind = ModelFileKind::CoreMLPackage;
        location.file = path + "/model.mlpackage";
    }
    return location;
}

std::string unloadableReason(const ModelLocation& location) {
    static const std::string runs = "; this runtime loads model.onnx or model.native.json";
    switch (location.kind) {
    case ModelFileKind::Onnx:
    case ModelFileKind::Native:
        return {};
    case ModelFileKind::CoreMLPackage:
        return location.file + ": Core ML packages cannot be compiled on this system" + runs;
    case ModelFileKind::CoreMLCompiled:
        return location.file + ": compiled Core ML models cannot run on this system" + runs;
    case ModelFileKind::Ambiguous:
        return location.file + ": holds both model.onnx and model.native.json";
    case ModelFileKind::Missing:
        return location.file + ": no model.onnx or model.native.json";
    case ModelFileKind::Unsupported:
        break;
    }
    return location.file + ": not a model file" + runs;
}

Result<LoadedModel> loadModel(const ModelLocation& location) {
    switch (location.kind) {
    case ModelFileKind::Onnx:
        return loadOnnx(location);
    case ModelFileKind::Native:
        return loadNative(location);
    default:
        return Failure{unloadableReason(location)};
    }
}

} // namespace zorvik::modelrt
