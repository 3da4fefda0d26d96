#pragma once

#include "native/core/result.h"
#include "native/model_runtime/model_description.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

// The description file of a model run by a registered C++ operator,
// "model.native.json":
//
//   {
//     "format": "zorvik-native-model", "format_version": 1,
//     "operator": "<registered operator name>",
//     "parameters": {"<key>": "<text>", ...},
//     "metadata": {"<key>": "<text>", ...},
//     "inputs": [{"name": "rgb", "type": "float16", "shape": [1, 3, 832, 1248],
//                 "shape_ranges": [[1, 1], [3, 3], [800, 1280], [800, 1280]]}],
//     "outputs": [{"name": "p4", "type": "float16", "shape": [1, 5, -1, -1]}, ...]
//   }
//
// Every key above is required except "shape_ranges"; no other key is allowed.
// Parameter keys are lower-case letters, digits and "_"; values are texts
// without line breaks or NUL. Types are "float32" or "float16"; a shape
// dimension is positive, or -1 where the operator leaves it open; ranges, when
// given, hold one [lower, upper] pair per dimension that contains the default.
namespace zorvik::modelrt {

struct NativeModelFile {
    std::string operatorName;
    // Sorted by key.
    std::map<std::string, std::string, std::less<>> parameters;
    // Metadata, inputs, outputs and path; sourceSha256 is left for the
    // operator, which knows which files it loads.
    ModelDescription description;

    std::optional<std::string_view> parameter(std::string_view key) const;
};

// Failures: "native model <path>: <what is wrong>".
Result<NativeModelFile> parseNativeModel(std::string_view jsonText, std::string path);

// The text the operator's source digest starts with: "operator=<name>\n" and
// then "<key>=<value>\n" for every parameter in key order. Keys and values
// cannot hold "=" or line breaks in a way that makes two parameter sets give
// the same text: keys have no "=", values no line break.
std::string canonicalParameterText(const NativeModelFile& native);

// True for a plain name of a file inside the model folder: not empty, not "."
// or "..", no "/" and no NUL.
bool isPlainFileName(std::string_view name);

} // namespace zorvik::modelrt
