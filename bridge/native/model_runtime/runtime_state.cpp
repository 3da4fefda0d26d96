#include "native/model_runtime/runtime_state.h"

#include "native/model_runtime/sha256.h"

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <mutex>
#include <string_view>

namespace zorvik::modelrt {

namespace {

void makeState() noexcept {
    try {
        // OpenSSL registers its own clean-up as an exit handler when it is
        // first used; model files are hashed before they are loaded.
        static_cast<void>(sha256Hex(std::string_view{}));
        // The first layer made makes the layer factory, with every layer
        // type registered. Nothing runs: a forward pass would start the
        // parallel back end's threads while the library is being loaded.
        cv::dnn::LayerParams relu;
        relu.type = "ReLU";
        relu.name = "relu";
        const cv::Ptr<cv::dnn::Layer> layer =
            cv::dnn::LayerFactory::createLayerInstance("ReLU", relu);
        static_cast<void>(layer);
    } catch (...) {
        // The first model load makes the state instead.
    }
}

// Runs while the library is loaded, when no thread of the process can be
// exiting yet.
[[maybe_unused]] const bool initializedAtLoad = (initializeRuntimeState(), true);

} // namespace

void initializeRuntimeState() noexcept {
    static std::once_flag once;
    std::call_once(once, makeState);
}

} // namespace zorvik::modelrt
