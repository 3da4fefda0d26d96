/*
 * Loads one focus model, checks it against the engine's contract and runs it. The constructor does
 * the checking: it loads the graph, compares its digest and protocol, turns the two normalisation
 * strings into packing_ and compares tensor types and shapes, throwing at the first mismatch. An
 * object that exists has therefore passed each check, and run can give the input's name and shape
 * as constants.
 */
#include "native/core/io/optical_native/split_focus_model.h"

#include "native/optical/stage_marker.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace zorvik::splitfocus::detail {

namespace {

using modelrt::ElementType;

// std::from_chars takes no leading plus, so one is dropped first, but not before a second sign:
// "+0.5" gives 0.5, while "+-1" keeps its plus and fails as having no number.
float parseField(std::string_view field) {
    // Leading white space and a plus sign are skipped, as C's strtof does,
    // but the number itself is read without the process locale.
    std::size_t start = 0;
    while (start < field.size() &&
           (field[start] == ' ' || (field[start] >= '\t' && field[start] <= '\r'))) {
        ++start;
    }
    if (start + 1 < field.size() && field[start] == '+' && field[start + 1] != '-' &&
        field[start + 1] != '+') {
        ++start;
    }
    const char* first = field.data() + start;
    const char* last = field.data() + field.size();
    float value = 0;
    const auto result = std::from_chars(first, last, value);
    if (result.ec == std::errc::invalid_argument) {
        throw std::invalid_argument("Normalization value has no number");
    }
    if (result.ec == std::errc::result_out_of_range) {
        throw std::out_of_range("Normalization value outside float range");
    }
    // std::from_chars stops at the first character it cannot use and accepts "inf" and "nan", so
    // both the end position and finiteness are tested: "0.5 " fails here for its trailing space.
    if (result.ptr != last || !std::isfinite(value)) {
        throw std::runtime_error("Normalization value");
    }
    return value;
}

const modelrt::TensorDescription* tensorOfType(const modelrt::TensorDescription* tensor,
                                               const std::vector<std::int64_t>& shape) {
    if (tensor == nullptr || tensor->type != ElementType::Float16 || tensor->shape != shape) {
        return nullptr;
    }
    return tensor;
}

} // namespace

// The loop judges only how the text splits: "1,2," has nothing left after its second comma and
// fails as a shape, "1,,3" gets through with an empty field that parseField refuses, and "1,2,3,"
// passes because nothing follows the last comma.
std::array<float, 3> parseNormalizationValue(std::optional<std::string_view> value) {
    if (!value) {
        throw std::runtime_error("Missing normalization");
    }
    // Three reads up to a comma each, then a fourth that must find nothing.
    std::string_view rest = *value;
    std::string_view fields[3];
    bool exhausted = rest.empty();
    for (auto& field : fields) {
        if (exhausted) {
            throw std::runtime_error("Normalization shape");
        }
        const auto comma = rest.find(',');
        field = rest.substr(0, comma);
        if (comma == std::string_view::npos) {
            rest = {};
            exhausted = true;
        } else {
            rest.remove_prefix(comma + 1);
            exhausted = rest.empty();
        }
    }
    std::array<float, 3> values{};
    for (std::size_t i = 0; i < 3; ++i) {
        values[i] = parseField(fields[i]);
    }
    // Tested after the fields are converted, so "1,x,3,4" reports the bad number, not the extra
    // value.
    if (!exhausted) {
        throw std::runtime_error("Normalization extra value");
    }
    return values;
}

Model::Model(const std::string& path, const std::string& units, bool /*hints*/, bool defocus,
             std::string_view expectedSourceSha256) {
    // Both settings run on the CPU here; the check keeps callers honest.
    if (units != "ane" && units != "cpu") {
        throw std::runtime_error("Split units:ane|cpu");
    }
    const auto location = modelrt::locateModel(path);
    if (location.kind == modelrt::ModelFileKind::CoreMLPackage) {
        throw std::runtime_error("Split compile: " + modelrt::unloadableReason(location));
    }
    {
        optical::StageMarker marker(defocus ? "Split.Load.Defocus" : "Split.Load.AF");
        auto loaded = modelrt::loadModel(location);
        if (!loaded) {
            throw std::runtime_error("Split load: " + loaded.error());
        }
        loaded_ = loaded.take();
    }
    lifetime_.update(1, 0);

    const auto& description = loaded_.description;
    const auto source = description.metadataValue("source_sha256");
    const auto architecture = description.metadataValue("architecture");
    const auto protocol = description.metadataValue("input_protocol");
    // An absent architecture or protocol compares unequal to the expected value and is refused
    // like a wrong one; the source is tested for presence first because it is dereferenced.
    if (!source || *source != expectedSourceSha256 || *source != description.sourceSha256 ||
        architecture != std::optional<std::string_view>(focusArchitecture) ||
        protocol != std::optional<std::string_view>(focusInputProtocol)) {
        throw std::runtime_error("Split model provenance/contract mismatch");
    }

    focus::Normalization normalization;
    normalization.mean = parseNormalizationValue(description.metadataValue("normalization_mean"));
    normalization.std = parseNormalizationValue(description.metadataValue("normalization_std"));
    packing_ = focus::prepareHalfPacking(normalization);

    if (tensorOfType(description.input("rgb"), {1, 3, 512, 512}) == nullptr) {
        throw std::runtime_error("Split input shape/type");
    }
    // Both kinds of model must give the defocus head; af_logits is required of the AF model alone.
    if (tensorOfType(description.output("defocus"), {1, 256, 256}) == nullptr ||
        (!defocus && tensorOfType(description.output("af_logits"), {1, 128, 128}) == nullptr)) {
        throw std::runtime_error("Split output shape/type");
    }
}

// The caller supplies 786,432 values (3 x 512 x 512) to match the fixed shape; `context` only
// prefixes the error text.
std::vector<modelrt::OutputTensor> Model::run(std::span<const float> input,
                                              std::span<const std::string> outputs,
                                              const char* context) {
    const modelrt::InputTensor tensor{"rgb", {1, 3, 512, 512}, input};
    auto result = loaded_.executor->run(std::span(&tensor, 1), outputs);
    if (!result) {
        throw std::runtime_error(std::string(context) + ": " + result.error());
    }
    return result.take();
}

} // namespace zorvik::splitfocus::detail
