#pragma once

#include "native/model_runtime/model_description.h"
#include "native/model_runtime/model_executor.h"

#include <cstdint>
#include <memory>
#include <span>

namespace zorvik::modelrt {

// Runs an ONNX graph on OpenCV's DNN module (its own CPU backend). The graph
// is imported from the same bytes the loader hashed, so what runs is what
// the digest covers. OpenCV's importer needs kernel_shape on every Conv and
// the attribute form of Clip (opset 10).
//
// Not thread-safe (see Executor): a cv::dnn::Net keeps per-run state.
class OnnxExecutor final : public Executor {
public:
    // Imports the model. `description` is the file's own description
    // (describeOnnxModel); its inputs are what run checks shapes against.
    // Failure: "OpenCV ONNX import: <OpenCV's message>".
    static Result<std::unique_ptr<OnnxExecutor>> load(std::span<const std::uint8_t> fileBytes,
                                                      const ModelDescription& description);

    ~OnnxExecutor() override;

    // Failures: an input the model does not declare ("model has no input
    // '<name>'"), checkInputShape's, "OpenCV forward: <OpenCV's message>",
    // and an output that is not float32 or has no elements.
    Result<std::vector<OutputTensor>> run(std::span<const InputTensor> inputs,
                                          std::span<const std::string> outputs) override;

private:
    struct Network;
    OnnxExecutor(std::unique_ptr<Network> network, std::vector<TensorDescription> inputs);

    std::unique_ptr<Network> network_;
    std::vector<TensorDescription> inputs_;
};

} // namespace zorvik::modelrt
