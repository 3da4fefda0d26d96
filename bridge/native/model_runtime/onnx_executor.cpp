/*
 * Runs ONNX models with OpenCV's DNN module on the CPU. load imports the model bytes and keeps the
 * declared inputs; run checks each given input against them, copies it into the network, makes one
 * forward pass and copies the results out. The network object carries the inputs from setInput to
 * forward, which is why runs must not overlap. Both methods turn cv::Exception into a Failure.
 */
#include "native/model_runtime/onnx_executor.h"

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

namespace zorvik::modelrt {

namespace {

// OpenCV's messages span lines ("> Node [...] parse error: ...\n> "); one
// line reads better inside the library's messages.
std::string oneLine(const std::string& message) {
    // "> a\n> b\n> " becomes "> a > b": a run of line breaks adds at most one space, and trailing
    // spaces and ">" are cut off.
    std::string line;
    for (const char c : message) {
        if (c == '\n' || c == '\r') {
            if (!line.empty() && line.back() != ' ') {
                line += ' ';
            }
        } else {
            line += c;
        }
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '>')) {
        line.pop_back();
    }
    return line;
}

} // namespace

struct OnnxExecutor::Network {
    cv::dnn::Net net;
};

OnnxExecutor::OnnxExecutor(std::unique_ptr<Network> network, std::vector<TensorDescription> inputs)
    : network_(std::move(network)), inputs_(std::move(inputs)) {}

// Defaulted here, after Network is defined, because unique_ptr needs the complete type to delete
// it.
OnnxExecutor::~OnnxExecutor() = default;

Result<std::unique_ptr<OnnxExecutor>> OnnxExecutor::load(std::span<const std::uint8_t> fileBytes,
                                                         const ModelDescription& description) {
    auto network = std::make_unique<Network>();
    try {
        network->net = cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(fileBytes.data()),
                                                fileBytes.size());
        // Set explicitly, so the choice does not depend on the defaults of the OpenCV build.
        network->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        network->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    } catch (const cv::Exception& error) {
        return Failure{"OpenCV ONNX import: " + oneLine(error.err)};
    }
    if (network->net.empty()) {
        return Failure{"OpenCV ONNX import: empty network"};
    }
    return std::unique_ptr<OnnxExecutor>(new OnnxExecutor(std::move(network), description.inputs));
}

Result<std::vector<OutputTensor>> OnnxExecutor::run(std::span<const InputTensor> inputs,
                                                    std::span<const std::string> outputs) {
    try {
        for (const auto& input : inputs) {
            const TensorDescription* declared = nullptr;
            for (const auto& candidate : inputs_) {
                if (candidate.name == input.name) {
                    declared = &candidate;
                }
            }
            // Names are matched exactly; an unknown one is refused before it reaches OpenCV.
            if (declared == nullptr) {
                return Failure{"model has no input '" + input.name + "'"};
            }
            if (auto fits = checkInputShape(*declared, input); !fits) {
                return fits.failure();
            }
            std::vector<int> sizes(input.shape.begin(), input.shape.end());
            // A copy: the network keeps the blob and some layers work in
            // place, while the caller's values must stay as they are.
            cv::Mat blob(static_cast<int>(sizes.size()), sizes.data(), CV_32F);
            // checkInputShape has made sure that there are as many values as the shape has
            // elements, so this copy fills the blob exactly.
            std::copy(input.values.begin(), input.values.end(), blob.ptr<float>());
            network_->net.setInput(blob, input.name);
        }
        std::vector<cv::String> names(outputs.begin(), outputs.end());
        std::vector<cv::Mat> blobs;
        // Fills blobs in the order of names, which lets the loop below pair them with outputs by
        // index.
        network_->net.forward(blobs, names);
        std::vector<OutputTensor> results;
        results.reserve(blobs.size());
        for (std::size_t i = 0; i < blobs.size() && i < outputs.size(); ++i) {
            // The copy below reads total() floats in a row, so a blob with gaps between its rows
            // is first cloned into one block.
            cv::Mat blob = blobs[i].isContinuous() ? blobs[i] : blobs[i].clone();
            // A blob without elements is refused with the same message, so an output with a zero
            // dimension counts as a failure.
            if (blob.depth() != CV_32F || blob.channels() != 1 || blob.total() == 0) {
                return Failure{"output '" + outputs[i] + "' is not a float32 tensor"};
            }
            OutputTensor tensor;
            tensor.name = outputs[i];
            for (int d = 0; d < blob.dims; ++d) {
                tensor.shape.push_back(blob.size[d]);
            }
            tensor.strides = denseStrides(tensor.shape);
            const float* values = blob.ptr<float>();
            // The result owns its values, so a later run that reuses the network's memory cannot
            // change them.
            tensor.values.assign(values, values + blob.total());
            results.push_back(std::move(tensor));
        }
        // The loop stops at the shorter of the two lists; this turns a shortfall into a failure,
        // so a success holds one tensor per requested name.
        if (results.size() != outputs.size()) {
            return Failure{"OpenCV forward: fewer outputs than asked for"};
        }
        return results;
    } catch (const cv::Exception& error) {
        return Failure{"OpenCV forward: " + oneLine(error.err)};
    }
}

} // namespace zorvik::modelrt
