/*
 * Looks up named parts of a loaded model's description and condenses it into the summary for
 * diagnostics; lookups return pointers and views into the description, not copies.
 */
#include "native/model_runtime/model_description.h"

namespace zorvik::modelrt {

namespace {

// Of two tensors with the same name the first wins. The pointer is valid only while the vector is
// neither changed nor destroyed.
const TensorDescription* find(const std::vector<TensorDescription>& tensors,
                              std::string_view name) {
    for (const auto& tensor : tensors) {
        if (tensor.name == name) {
            return &tensor;
        }
    }
    return nullptr;
}

} // namespace

std::string_view elementTypeName(ElementType type) {
    switch (type) {
    case ElementType::Float32:
        return "float32";
    case ElementType::Float16:
        return "float16";
    case ElementType::Other:
        break;
    }
    // Also reached by a value outside the enumeration.
    return "other";
}

const TensorDescription* ModelDescription::input(std::string_view name) const {
    return find(inputs, name);
}

const TensorDescription* ModelDescription::output(std::string_view name) const {
    return find(outputs, name);
}

// Tells an absent key from one with empty text; summarize turns both into an empty string.
std::optional<std::string_view> ModelDescription::metadataValue(std::string_view key) const {
    const auto found = metadata.find(key);
    if (found == metadata.end()) {
        return std::nullopt;
    }
    return std::string_view(found->second);
}

ModelSummary summarize(const ModelDescription& description) {
    ModelSummary summary;
    summary.file = description.path;
    summary.runtime = description.format == ModelFormat::Onnx ? "opencv-dnn" : "native";
    summary.architecture = description.metadataValue("architecture").value_or("");
    summary.implementation = description.metadataValue("implementation").value_or("");
    summary.sourceSha256 = description.sourceSha256;
    return summary;
}

} // namespace zorvik::modelrt
