#pragma once

#include "native/core/result.h"
#include "native/model_runtime/model_description.h"
#include "native/model_runtime/model_executor.h"

#include <memory>
#include <string>

// Loading a model: the loader picks the executor by the file it finds in the
// model folder, "model.onnx" (OpenCV DNN) or "model.native.json" (a
// registered C++ operator), reads the file once, hashes what will run and
// hands the same bytes to the executor.
namespace zorvik::modelrt {

enum class ModelFileKind {
    Onnx,           // an ONNX file
    Native,         // a native operator description
    CoreMLPackage,  // a Core ML package: it would need compiling, which has no counterpart here
    CoreMLCompiled, // a compiled Core ML model: it cannot run here
    Ambiguous,      // a folder holding both model.onnx and model.native.json
    Missing,        // nothing to load at the path
    Unsupported,    // a file of another kind
};

struct ModelLocation {
    ModelFileKind kind = ModelFileKind::Missing;
    // The model file (or the Core ML bundle), or the path as given.
    std::string file;
    // The folder that holds the model and every file it refers to.
    std::string folder;
};

// Finds the model at `path`: a folder is searched for model.onnx, then
// model.native.json (both present is ambiguous), then a Core ML bundle
// (model.mlmodelc, model.mlpackage); a folder named *.mlmodelc or *.mlpackage
// is that bundle; a file is taken by its name (*.onnx, *.native.json).
ModelLocation locateModel(const std::string& path);

// Why a location that is neither Onnx nor Native cannot be loaded; empty for
// those two.
std::string unloadableReason(const ModelLocation& location);

struct LoadedModel {
    ModelDescription description;
    std::unique_ptr<Executor> executor;
};

// Loads the model at `location`. Failures: unloadableReason for the other
// kinds, readModelFile's, parseOnnxModel's and describeOnnxModel's,
// OnnxExecutor's, parseNativeModel's, "native model <path>: no operator
// '<name>' is registered", and the operator's own.
Result<LoadedModel> loadModel(const ModelLocation& location);

} // namespace zorvik::modelrt
