/*
 * Presents two OpenCV cascades as an executor that answers like a four-head face network. Loading
 * checks the parameters, hashes and parses both cascade files and only then builds the operator,
 * so a constructed one holds two non-empty classifiers. A run checks the canvas, has the first
 * cascade propose boxes and the second score them, and writes the scored boxes into grids from
 * which the requested outputs are copied. The parameters stay fixed after construction, but the
 * classifiers are reused from call to call, so calls on one operator must not overlap.
 */
#include "native/model_runtime/cascade_face_operator.h"

#include "native/model_runtime/model_file_bytes.h"
#include "native/model_runtime/sha256.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

namespace zorvik::modelrt::cascadeface {

namespace {

// The order matters: index i serves boxes below strideLimits[i] and the last index takes the rest.
// run accepts only sides that are multiples of 32, the largest stride, so every head divides its
// canvas without a remainder.
constexpr int strides[4] = {4, 8, 16, 32};

// Succeeds only when the whole text is one number: "12px" stops at the p and is refused, and so is
// a leading space. For floating types from_chars also accepts "inf" and "nan", so callers must
// reject those themselves.
template <class T>
bool parseNumber(std::string_view text, T& value) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && result.ec == std::errc() && result.ptr == text.data() + text.size();
}

Failure parameterFailure(const std::string& what) {
    return Failure{"cascade face parameters: " + what};
}

// The byte a normalised channel value stands for.
std::uint8_t toByte(float value, float mean, float std) {
    // Inverts (byte / 255 - mean) / std. With mean and std 0.5, the value 1 gives (0.5 + 0.5) *
    // 255 = 255. Rounding absorbs the float error of the round trip, and the clamp comes before
    // the cast because converting an out-of-range float to an integer type is undefined.
    const float byte = std::nearbyint((value * std + mean) * 255.0f);
    return static_cast<std::uint8_t>(std::clamp(byte, 0.0f, 255.0f));
}

} // namespace

// Defined here so that the header needs no OpenCV objdetect include.
struct CascadeFaceOperator::Cascade {
    cv::CascadeClassifier classifier;
};

// Checks the key set in both directions before reading a value, so the dereferences further down
// always find one. The first problem met is the one reported.
Result<Parameters> readParameters(const NativeModelFile& native) {
    static const std::set<std::string, std::less<>> keys = {
        "cascade",       "detection_scale",  "equalize_histogram", "input_mean",     "input_std",
        "min_neighbors", "min_size",         "scale_factor",       "score_midpoint", "score_scale",
        "stride_limits", "verifier_cascade", "verify_side"};
    for (const auto& [key, value] : native.parameters) {
        if (keys.count(key) == 0) {
            return parameterFailure("unknown key \"" + key + "\"");
        }
    }
    for (const auto& key : keys) {
        if (!native.parameter(key)) {
            return parameterFailure("missing \"" + key + "\"");
        }
    }
    Parameters p;
    p.cascade = std::string(*native.parameter("cascade"));
    p.verifierCascade = std::string(*native.parameter("verifier_cascade"));
    if (!parseNumber(*native.parameter("verify_side"), p.verifySide) || p.verifySide < 24 ||
        p.verifySide > 512) {
        return parameterFailure("verify_side is out of range");
    }
    // The negated comparisons also refuse NaN, which parseNumber lets through: NaN < 0.25 is
    // false, but !(NaN >= 0.25) is true.
    if (!parseNumber(*native.parameter("detection_scale"), p.detectionScale) ||
        !(p.detectionScale >= 0.25) || !(p.detectionScale <= 1.0)) {
        return parameterFailure("detection_scale is out of range");
    }
    const auto equalize = *native.parameter("equalize_histogram");
    if (equalize != "0" && equalize != "1") {
        return parameterFailure("equalize_histogram is not 0 or 1");
    }
    p.equalizeHistogram = equalize == "1";
    // A deviation of 0 would make toByte turn every pixel into the same byte.
    if (!parseNumber(*native.parameter("input_mean"), p.inputMean) || !std::isfinite(p.inputMean) ||
        !parseNumber(*native.parameter("input_std"), p.inputStd) || !std::isfinite(p.inputStd) ||
        p.inputStd <= 0) {
        return parameterFailure("input_mean or input_std is not a usable number");
    }
    if (!parseNumber(*native.parameter("min_neighbors"), p.minNeighbors) || p.minNeighbors < 1 ||
        p.minNeighbors > 100 || !parseNumber(*native.parameter("min_size"), p.minSize) ||
        p.minSize < 8 || p.minSize > 1024) {
        return parameterFailure("min_neighbors or min_size is out of range");
    }
    if (!parseNumber(*native.parameter("scale_factor"), p.scaleFactor) ||
        !(p.scaleFactor >= 1.01) || !(p.scaleFactor <= 2.0)) {
        return parameterFailure("scale_factor is out of range");
    }
    // score_scale divides in the score formula, and its sign must be positive for more verifier
    // detections to mean a higher score.
    if (!parseNumber(*native.parameter("score_midpoint"), p.scoreMidpoint) ||
        !std::isfinite(p.scoreMidpoint) ||
        !parseNumber(*native.parameter("score_scale"), p.scoreScale) ||
        !std::isfinite(p.scoreScale) || p.scoreScale <= 0) {
        return parameterFailure("score_midpoint or score_scale is not a usable number");
    }
    // For "24,48,96" the commas are at 2 and 5, which gives 24, 48 and 96. A fourth number would
    // leave a comma in the last piece, so parseNumber refuses it. The limits must strictly
    // increase, or one of the heads could never be chosen.
    const auto limits = *native.parameter("stride_limits");
    const auto first = limits.find(',');
    const auto second = first == std::string_view::npos ? first : limits.find(',', first + 1);
    if (second == std::string_view::npos ||
        !parseNumber(limits.substr(0, first), p.strideLimits[0]) ||
        !parseNumber(limits.substr(first + 1, second - first - 1), p.strideLimits[1]) ||
        !parseNumber(limits.substr(second + 1), p.strideLimits[2]) || p.strideLimits[0] < 1 ||
        p.strideLimits[1] <= p.strideLimits[0] || p.strideLimits[2] <= p.strideLimits[1]) {
        return parameterFailure("stride_limits is not three increasing sizes");
    }
    return p;
}

// Needs sides of at least 32 pixels: with less, the coarsest head has no cells and the clamps
// below get an upper bound of -1. A 640 x 640 canvas gives grids of 160, 80, 40 and 20 cells a
// side.
std::vector<OutputTensor> encodeHeads(const std::vector<DetectedFace>& faces, int height, int width,
                                      const Parameters& parameters) {
    std::vector<OutputTensor> heads;
    for (const int stride : strides) {
        OutputTensor head;
        // Appended, not "p" + text: g++ 12 warns falsely about the
        // concatenation's inlined copy (-Wrestrict).
        char digits[8];
        const auto written = std::to_chars(digits, digits + sizeof digits, stride);
        head.name = "p";
        head.name.append(digits, written.ptr);
        head.shape = {1, 5, height / stride, width / stride};
        head.strides = denseStrides(head.shape);
        // A score of 0 marks a cell as empty, which the comparison for shared cells relies on.
        head.values.assign(static_cast<std::size_t>(elementCount(head.shape)), 0.0f);
        heads.push_back(std::move(head));
    }
    for (const auto& face : faces) {
        // The longer side picks the head, and a side equal to a limit goes to the next one: with
        // limits 24, 48 and 96, a side of 24 uses stride 8 and a side of 100 uses stride 32.
        const float side = std::max(face.right - face.left, face.bottom - face.top);
        std::size_t level = 3;
        for (std::size_t i = 0; i < 3; ++i) {
            if (side < static_cast<float>(parameters.strideLimits[i])) {
                level = i;
                break;
            }
        }
        auto& head = heads[level];
        const float s = static_cast<float>(strides[level]);
        const auto rows = head.shape[2];
        const auto columns = head.shape[3];
        // A centre on the far edge would fall one cell outside the grid: 64 / 32 is column 2 of a
        // head with columns 0 and 1, so it is clamped to 1.
        const auto column = std::clamp<std::int64_t>(
            static_cast<std::int64_t>(std::floor((face.left + face.right) * 0.5f / s)), 0,
            columns - 1);
        const auto row = std::clamp<std::int64_t>(
            static_cast<std::int64_t>(std::floor((face.top + face.bottom) * 0.5f / s)), 0,
            rows - 1);
        const float centreX = (static_cast<float>(column) + 0.5f) * s;
        const float centreY = (static_cast<float>(row) + 0.5f) * s;
        // Values lie plane after plane, each row by row. In a 2 x 2 head, row 1 and column 0 is
        // cell 2, and its score is at 4 * 4 + 2 = 18.
        const auto plane = rows * columns;
        const auto cell = row * columns + column;
        float* values = head.values.data();
        // Two faces in one cell: the better one keeps it.
        if (values[4 * plane + cell] >= face.score) {
            // On equal scores the earlier face stays, so the order of `faces` decides.
            continue;
        }
        // For left 10, right 50 and stride 16 the centre 30 falls in column 1, whose centre is 24:
        // the distances are 14 / 16 = 0.875 and 26 / 16 = 1.625. A small box may not reach the
        // cell centre, in which case the negative distance becomes 0.
        values[0 * plane + cell] = std::max(0.0f, (centreX - face.left) / s);
        values[1 * plane + cell] = std::max(0.0f, (centreY - face.top) / s);
        values[2 * plane + cell] = std::max(0.0f, (face.right - centreX) / s);
        values[3 * plane + cell] = std::max(0.0f, (face.bottom - centreY) / s);
        values[4 * plane + cell] = face.score;
    }
    return heads;
}

Result<NativeOperatorLoad> load(const NativeModelFile& native, const std::string& folder) {
    auto parameters = readParameters(native);
    if (!parameters) {
        return parameters.failure();
    }
    // Both names come from the model file and are joined to the folder below, so they are checked
    // before anything is read.
    if (!isPlainFileName(parameters->cascade) || !isPlainFileName(parameters->verifierCascade)) {
        return Failure{"cascade face operator: the cascade must be a file of the model folder"};
    }
    // The order of the updates (parameter text, cascade, verifier) is part of the digest: changing
    // it changes sourceSha256 for every model.
    Sha256 digest;
    digest.update(canonicalParameterText(native));
    std::unique_ptr<CascadeFaceOperator::Cascade> cascades[2];
    const std::string* names[2] = {&parameters->cascade, &parameters->verifierCascade};
    for (int i = 0; i < 2; ++i) {
        const std::string& name = *names[i];
        auto bytes = readModelFile(folder + "/" + name);
        if (!bytes) {
            return bytes.failure();
        }
        digest.update(*bytes);
        cascades[i] = std::make_unique<CascadeFaceOperator::Cascade>();
        // Malformed content can show up as an exception or as a false result, so both are turned
        // into a Failure naming the file.
        try {
            // Loaded from the bytes just hashed, never from the path again.
            cv::FileStorage storage(
                std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
                cv::FileStorage::READ | cv::FileStorage::MEMORY);
            if (!storage.isOpened() ||
                !cascades[i]->classifier.read(storage.getFirstTopLevelNode()) ||
                cascades[i]->classifier.empty()) {
                return Failure{"cascade face operator: " + name + " is not an OpenCV cascade"};
            }
        } catch (const cv::Exception& error) {
            return Failure{"cascade face operator: " + name + ": " + error.err};
        }
    }
    std::optional<TensorDescription> input;
    if (const auto* declared = native.description.input("rgb")) {
        input = *declared;
    }
    NativeOperatorLoad loaded;
    loaded.sourceSha256 = digest.finishHex();
    // Plain new, because the constructor is private and only load is a friend, which make_unique
    // is not. The parameters are moved out only here, since `names` points into them during the
    // loop.
    loaded.executor = std::unique_ptr<Executor>(new CascadeFaceOperator(
        parameters.take(), std::move(cascades[0]), std::move(cascades[1]), std::move(input)));
    return loaded;
}

CascadeFaceOperator::CascadeFaceOperator(Parameters parameters, std::unique_ptr<Cascade> cascade,
                                         std::unique_ptr<Cascade> verifier,
                                         std::optional<TensorDescription> input)
    : parameters_(std::move(parameters)), cascade_(std::move(cascade)),
      verifier_(std::move(verifier)), input_(std::move(input)) {}

// Defined here because the unique_ptr members can only delete a Cascade where its type is
// complete.
CascadeFaceOperator::~CascadeFaceOperator() = default;

// Returns the largest merge count among the agreeing boxes, or 0 when none agrees. The method is
// const, but the classifier behind the pointer is not.
int CascadeFaceOperator::verify(const cv::Mat& grey, const DetectedFace& face) const {
    // The proposal's neighbourhood (the box widened by half its size on
    // every side), enlarged so that the box is verifySide pixels wide: the
    // verifier's window is 45 pixels, and a small face needs the room.
    const double side = std::max(1.0f, face.right - face.left);
    const cv::Rect canvas(0, 0, grey.cols, grey.rows);
    // Without the intersection, a box near the border would give a region outside the image, which
    // OpenCV rejects with an exception. A box 40 wide with its left at 100 gives an area from 80
    // to 160.
    const cv::Rect area =
        cv::Rect(static_cast<int>(std::floor(face.left - side / 2)),
                 static_cast<int>(std::floor(face.top - side / 2)),
                 static_cast<int>(std::ceil(2 * side)), static_cast<int>(std::ceil(2 * side))) &
        canvas;
    if (area.empty()) {
        return 0;
    }
    // Never shrinks: with verifySide 96, a box 40 wide is enlarged 2.4 times, while one 200 wide
    // stays as it is.
    const double up = std::max(1.0, parameters_.verifySide / side);
    cv::Mat enlarged;
    cv::resize(grey(area), enlarged, cv::Size(), up, up, cv::INTER_LINEAR);
    const int expected = static_cast<int>(std::lround(side * up));
    std::vector<cv::Rect> boxes;
    std::vector<int> neighbours;
    // The search is limited to windows near the proposal's enlarged size: for an expected 96, from
    // 67 to 134 pixels. The low neighbour threshold leaves the judgement to the score.
    verifier_->classifier.detectMultiScale(enlarged, boxes, neighbours, 1.05, 1, 0,
                                           cv::Size(expected * 7 / 10, expected * 7 / 10),
                                           cv::Size(expected * 14 / 10, expected * 14 / 10));
    // Only verifier detections centred inside the proposal count for it.
    int best = 0;
    for (std::size_t i = 0; i < boxes.size() && i < neighbours.size(); ++i) {
        // Maps a box centre back to the canvas from the cropped area's real origin. With area.x 80
        // and up 2.4, an enlarged centre of 96 becomes 80 + 40 = 120.
        const double x = area.x + (boxes[i].x + boxes[i].width * 0.5) / up;
        const double y = area.y + (boxes[i].y + boxes[i].height * 0.5) / up;
        if (x >= face.left && x <= face.right && y >= face.top && y <= face.bottom) {
            best = std::max(best, neighbours[i]);
        }
    }
    return best;
}

Result<std::vector<DetectedFace>> CascadeFaceOperator::detect(std::span<const float> planes,
                                                              int height, int width) {
    // The signs are tested first, because a negative side cast to size_t would become a huge
    // number.
    if (height < 1 || width < 1 ||
        planes.size() != 3 * static_cast<std::size_t>(height) * static_cast<std::size_t>(width)) {
        return Failure{"cascade face operator: planes do not match the canvas"};
    }
    const std::size_t plane = static_cast<std::size_t>(height) * static_cast<std::size_t>(width);
    const auto& p = parameters_;
    try {
        cv::Mat grey(height, width, CV_8UC1);
        // A newly created Mat has no gaps between rows, so one flat index serves both grey and the
        // planes. The weights add up to 256, so white gives (65280 + 128) >> 8 = 255 and the
        // result always fits a byte.
        for (std::size_t i = 0; i < plane; ++i) {
            const unsigned r = toByte(planes[i], p.inputMean, p.inputStd);
            const unsigned g = toByte(planes[plane + i], p.inputMean, p.inputStd);
            const unsigned b = toByte(planes[2 * plane + i], p.inputMean, p.inputStd);
            // The library's luma weights.
            grey.data[i] = static_cast<std::uint8_t>((54 * r + 183 * g + 19 * b + 128) >> 8);
        }
        // Done in place on grey, so it changes what the verifier sees as well.
        if (p.equalizeHistogram) {
            cv::equalizeHist(grey, grey);
        }
        // The cascade's 20-pixel window needs no full-resolution canvas for
        // faces of min_size and more; a smaller image is faster. The
        // verifier reads the full-resolution canvas.
        cv::Mat searched = grey;
        // Assigning a Mat shares its pixels. The resize writes to `searched` and leaves grey at
        // full size for verify.
        if (p.detectionScale < 1.0) {
            const cv::Size size(
                std::max(1, static_cast<int>(std::lround(width * p.detectionScale))),
                std::max(1, static_cast<int>(std::lround(height * p.detectionScale))));
            cv::resize(grey, searched, size, 0, 0, cv::INTER_AREA);
        }
        // min_size is given in canvas pixels, so it shrinks with the image: 40 at scale 0.5
        // becomes 20.
        const int minSize =
            std::max(1, static_cast<int>(std::lround(p.minSize * p.detectionScale)));
        std::vector<cv::Rect> boxes;
        std::vector<int> neighbours;
        cascade_->classifier.detectMultiScale(searched, boxes, neighbours, p.scaleFactor,
                                              p.minNeighbors, 0, cv::Size(minSize, minSize));
        // Taken from the real sizes, not from 1 / detectionScale, because the searched size was
        // rounded: 32 at scale 0.3 becomes 10, a factor of 3.2 and not 3.33.
        const float toCanvasX = static_cast<float>(width) / static_cast<float>(searched.cols);
        const float toCanvasY = static_cast<float>(height) / static_cast<float>(searched.rows);
        std::vector<DetectedFace> faces;
        for (std::size_t i = 0; i < boxes.size() && i < neighbours.size(); ++i) {
            DetectedFace face;
            face.left = static_cast<float>(boxes[i].x) * toCanvasX;
            face.top = static_cast<float>(boxes[i].y) * toCanvasY;
            face.right = static_cast<float>(boxes[i].x + boxes[i].width) * toCanvasX;
            face.bottom = static_cast<float>(boxes[i].y + boxes[i].height) * toCanvasY;
            face.neighbours = neighbours[i];
            face.verifierNeighbours = verify(grey, face);
            // With midpoint 10 and scale 4, 10 verifier detections score 0.5 and 14 score about
            // 0.73. A proposal without any is kept with a low score, here about 0.08. The first
            // cascade's own count does not enter the score.
            face.score = static_cast<float>(
                1.0 /
                (1.0 + std::exp(-(face.verifierNeighbours - p.scoreMidpoint) / p.scoreScale)));
            faces.push_back(face);
        }
        // Position breaks ties because std::sort does not keep the order of equal elements, and
        // encodeHeads lets the first of two equal faces keep a shared cell.
        std::sort(faces.begin(), faces.end(), [](const DetectedFace& a, const DetectedFace& b) {
            if (a.score != b.score) {
                return a.score > b.score;
            }
            return a.top != b.top ? a.top < b.top : a.left < b.left;
        });
        return faces;
    } catch (const cv::Exception& error) {
        return Failure{"OpenCV cascade: " + error.err};
    }
}

Result<std::vector<OutputTensor>> CascadeFaceOperator::run(std::span<const InputTensor> inputs,
                                                           std::span<const std::string> outputs) {
    const InputTensor* rgb = nullptr;
    for (const auto& input : inputs) {
        if (input.name != "rgb") {
            return Failure{"model has no input '" + input.name + "'"};
        }
        rgb = &input;
    }
    if (rgb == nullptr) {
        return Failure{"cascade face operator: no input \"rgb\""};
    }
    if (input_) {
        if (auto fits = checkInputShape(*input_, *rgb); !fits) {
            return fits.failure();
        }
    }
    // Checked even when a declared input matched, since the declaration is optional and may allow
    // other shapes, while detect needs three planes and encodeHeads whole cells.
    if (rgb->shape.size() != 4 || rgb->shape[0] != 1 || rgb->shape[1] != 3 ||
        rgb->shape[2] % 32 != 0 || rgb->shape[3] % 32 != 0) {
        return Failure{"cascade face operator: the canvas is not [1, 3, H, W] with sides that are "
                       "multiples of 32"};
    }
    // A side of 0 passes the remainder test above; detect refuses it before encodeHeads would need
    // a cell.
    const int height = static_cast<int>(rgb->shape[2]);
    const int width = static_cast<int>(rgb->shape[3]);
    auto faces = detect(rgb->values, height, width);
    if (!faces) {
        return faces.failure();
    }
    auto heads = encodeHeads(*faces, height, width, parameters_);
    std::vector<OutputTensor> results;
    // Results follow the order of the requested names. Heads are copied, not moved, so a name
    // asked for twice gets full data both times.
    for (const auto& name : outputs) {
        const auto found = std::find_if(heads.begin(), heads.end(), [&](const OutputTensor& head) {
            return head.name == name;
        });
        if (found == heads.end()) {
            return Failure{"cascade face operator has no output '" + name + "'"};
        }
        results.push_back(*found);
    }
    return results;
}

} // namespace zorvik::modelrt::cascadeface
