#pragma once

#include "native/core/result.h"
#include "native/model_runtime/model_executor.h"
#include "native/model_runtime/native_model_file.h"
#include "native/model_runtime/native_operators.h"

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A face detector in the shape of a box-head network: it runs an OpenCV Haar
// cascade (from Debian's opencv-data, shipped inside the model folder) on the
// canvas and writes every detection into the four dense heads "p4", "p8",
// "p16" and "p32" that a face model with strides 4, 8, 16 and 32 answers,
// so that the library's face decoding reads it like any such model.
//
// Detection runs in two steps. The Haar cascade searches the canvas with a
// low neighbour threshold, so that faces of only a few dozen canvas pixels
// (about 3 % of a photo's width) are still proposed; on such faces it merges
// few raw detections, as few as on textures that merely resemble a face.
// Every proposal is then checked by a second, independently trained cascade
// (an LBP one) on the proposal's neighbourhood enlarged to a fixed size, and
// the score comes from that check: true faces gather dozens of its raw
// detections at any size, textures almost none. The canvas is not
// histogram-equalised: the cascades normalise each window's contrast
// themselves, and equalising the whole canvas dims a face in front of a
// bright background.
//
// Input "rgb": [1, 3, H, W] with H and W multiples of 32; the values are the
// normalised channel values of the input protocol, (byte / 255 - mean) / std,
// which the operator turns back into bytes.
//
// Output "p" + s: [1, 5, H / s, W / s]; planes 0-3 the distances from a cell
// centre to the left, top, right and bottom sides of a box in units of s,
// plane 4 the score. A face goes to one cell: the one holding its centre, in
// the head whose stride suits its size; every other cell scores 0.
namespace cv {
class Mat;
}

namespace zorvik::modelrt::cascadeface {

inline constexpr std::string_view operatorName = "cascade-face-heads-v1";

// The operator's parameters; every key is required and no other is allowed.
struct Parameters {
    std::string cascade;               // "cascade": file name inside the model folder
    std::string verifierCascade;       // "verifier_cascade": file name inside the model folder
    double detectionScale{};           // "detection_scale": the canvas scale searched, 0.25..1
    bool equalizeHistogram{};          // "equalize_histogram": "0" or "1"
    float inputMean{};                 // "input_mean"
    float inputStd{};                  // "input_std", above 0
    int minNeighbors{};                // "min_neighbors", 1..100
    int minSize{};                     // "min_size": smallest face side in canvas pixels, 8..1024
    double scaleFactor{};              // "scale_factor", 1.01..2
    double scoreMidpoint{};            // "score_midpoint": verifier detections that score one half
    double scoreScale{};               // "score_scale", above 0
    std::array<int, 3> strideLimits{}; // "stride_limits": box sides below which 4, 8, 16 serve
    int verifySide{};                  // "verify_side": a proposal's side when checked, 24..512
};

// Failures: "cascade face parameters: <what is wrong>".
Result<Parameters> readParameters(const NativeModelFile& native);

// One detection in canvas pixels.
struct DetectedFace {
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;
    // Raw detections the cascade merged into this proposal.
    int neighbours = 0;
    // Raw detections of the verifier cascade that agree with it.
    int verifierNeighbours = 0;
    // 1 / (1 + exp(-(verifierNeighbours - scoreMidpoint) / scoreScale)).
    float score = 0;
};

// The heads for `faces` on an H x W canvas, in stride order 4, 8, 16, 32.
std::vector<OutputTensor> encodeHeads(const std::vector<DetectedFace>& faces, int height, int width,
                                      const Parameters& parameters);

// The registered factory: reads the parameters, reads the two cascade files
// of the folder (plain file names, never paths), hashes the canonical
// parameter text, the cascade bytes and the verifier bytes, and loads each
// cascade from the very bytes hashed.
Result<NativeOperatorLoad> load(const NativeModelFile& native, const std::string& folder);

class CascadeFaceOperator final : public Executor {
public:
    ~CascadeFaceOperator() override;

    Result<std::vector<OutputTensor>> run(std::span<const InputTensor> inputs,
                                          std::span<const std::string> outputs) override;

    // The faces of one canvas (planes as the "rgb" input holds them), best
    // score first. Not thread-safe, like run.
    Result<std::vector<DetectedFace>> detect(std::span<const float> planes, int height, int width);

    const Parameters& parameters() const { return parameters_; }

private:
    struct Cascade;
    // Verifier detections that agree with `face` on the grey canvas.
    int verify(const cv::Mat& grey, const DetectedFace& face) const;
    friend Result<NativeOperatorLoad> load(const NativeModelFile& native,
                                           const std::string& folder);
    CascadeFaceOperator(Parameters parameters, std::unique_ptr<Cascade> cascade,
                        std::unique_ptr<Cascade> verifier, std::optional<TensorDescription> input);

    Parameters parameters_;
    std::unique_ptr<Cascade> cascade_;
    std::unique_ptr<Cascade> verifier_;
    // The declared "rgb" input, when the description has one; whether it is
    // the right one is the engine's contract check, not the operator's.
    std::optional<TensorDescription> input_;
};

} // namespace zorvik::modelrt::cascadeface
