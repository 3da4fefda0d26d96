/*
 * Runs the face model on the CPU: construction loads the normalisation table, loads the model,
 * checks its declared contract and then allocates one FP16 input buffer. A caller binds a canvas,
 * writes its planes into the input span and asks for a prediction, which widens the values to
 * float32, runs the executor and packs the four strided outputs into FP16 heads. The bound shape
 * is the state these steps share: it sizes the span, the tensor given to the executor and the
 * heads expected back. A canvas must therefore be bound before the span is taken and filled.
 */
#include "native/analysis/face/m4/face_engine.h"

#include "native/analysis/focus/native/half_float.h"
#include "native/model_runtime/model_file_bytes.h"
#include "native/model_runtime/model_loader.h"
#include "native/model_runtime/sha256.h"
#include "native/optical/resources.h"
#include "native/optical/stage_marker.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace zorvik::face::m4 {

namespace {

using modelrt::ElementType;
using optical::StageMarker;
using optical::resources::Kind;
using optical::resources::Lifetime;

// Serves twice: as the canvas bound at construction and as the input shape the model must declare,
// so a change here also changes which models checkContract accepts.
constexpr Shape defaultShape{832, 1248};
// FP16 values of the largest canvas, 1,024 x 1,024, in three planes.
constexpr std::size_t bufferValues = 3 * 1024 * 1024;
// std::aligned_alloc wants a size that is a multiple of the alignment: 3 x 1,048,576 values of 2
// bytes are 6,291,456 bytes, or 49,152 x 128.
constexpr std::size_t bufferAlignment = 128;
// Upper limits for reported head strides. They keep the offset sum in head() well inside 64 bits:
// with at most 320 rows or columns it cannot exceed (4 + 319 + 319) x 10,000,000 = 6.42 billion.
constexpr std::int64_t maximumFirstStride = 40'000'000;
constexpr std::int64_t maximumStride = 10'000'000;

// These three texts are compared whole with the model's metadata; a model stating anything else,
// or lacking the key, is refused at load.
constexpr char architecture[] = "m4-face-half-box-vote-v1";
constexpr char inputProtocol[] = "rgb8-fp32-div255-half-sub-half-div-half-lut";
constexpr char canvasKind[] = "ranged9";

// Being noreturn, it lets callers go on after a failed check without an else branch; checkContract
// relies on this when it uses rgb after the null test.
[[noreturn]] void fail(const char* message) {
    throw std::runtime_error(message);
}

// The integer value of a metadata text as the platform's string reading
// gives it: leading white space, an optional sign and the digits that
// follow; no digits at all reads as 0.
long long integerValue(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Once the value has 13 digits, further digits are read but ignored, so a very long number
        // stays below 10^13 instead of overflowing. Text after the digits is ignored too: "1.5"
        // reads as 1.
        if (value < 1'000'000'000'000LL) {
            value = value * 10 + (text[i] - '0');
        }
    }
    return negative ? -value : value;
}

// True only for a JSON array of [height, width] integer pairs equal to kShapes in number, values
// and order; a missing text or the same canvases in another order fail.
bool canvasesMatch(std::optional<std::string_view> text) {
    if (!text) {
        return false;
    }
    // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
    // test turns into a plain mismatch.
    const auto parsed = nlohmann::json::parse(text->begin(), text->end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array() || parsed.size() != kShapes.size()) {
        return false;
    }
    for (std::size_t i = 0; i < kShapes.size(); ++i) {
        const auto& pair = parsed[i];
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_integer() ||
            !pair[1].is_number_integer() || pair[0].get<std::int64_t>() != kShapes[i].height ||
            pair[1].get<std::int64_t>() != kShapes[i].width) {
            return false;
        }
    }
    return true;
}

// Memory from std::aligned_alloc must go back through std::free; the default deleter of unique_ptr
// would call delete, which is undefined for it.
struct AlignedFree {
    void operator()(std::uint16_t* values) const { std::free(values); }
};

class FlexibleEngine final : public Engine {
public:
    FlexibleEngine(const std::string& directory, const std::string& units) {
        if (!validShape(shape_)) {
            throw std::invalid_argument("Unsupported canvas");
        }
        // The table is loaded before `units` is examined, so with both wrong the caller sees the
        // table's failure.
        table_ = loadNormalization(directory);
        // Both settings run on the CPU here; the check keeps callers honest.
        if (units != "ane" && units != "cpu") {
            throw std::invalid_argument("units must be ane or cpu");
        }
        StageMarker marker("M4.Model.Load");
        const auto location = modelrt::locateModel(directory + "/ranged9");
        if (location.kind == modelrt::ModelFileKind::CoreMLPackage) {
            throw std::runtime_error("Compile M4 face: " + modelrt::unloadableReason(location));
        }
        auto loaded = modelrt::loadModel(location);
        if (!loaded) {
            throw std::runtime_error("Load M4 face: " + loaded.error());
        }
        model_ = loaded.take();
        checkContract(model_.description);
        // Allocated once at the largest canvas, so later canvas changes keep the same address and
        // need no new allocation.
        buffer_.reset(static_cast<std::uint16_t*>(
            std::aligned_alloc(bufferAlignment, bufferValues * sizeof(std::uint16_t))));
        if (!buffer_) {
            throw std::bad_alloc();
        }
        // Fresh memory is indeterminate; all-zero bits are FP16 0.0, so a prediction made before
        // any input is written still reads defined values.
        std::memset(buffer_.get(), 0, bufferValues * sizeof(std::uint16_t));
        // Comes after every step that can throw, so a failed construction does not reach this
        // update.
        lifetime_.update(1, 0);
    }

    Shape shape() const override { return shape_; }

    std::int32_t batch() const override { return 1; }

    // The span's length follows the bound canvas: 3,115,008 values at 832 x 1248, out of 3,145,728
    // allocated. Planes are packed for that canvas, so after a rebind old values sit at the wrong
    // positions; take a new span and refill it.
    std::span<std::uint16_t> input() override { return {buffer_.get(), planeValues(shape_) * 3}; }

    std::vector<Heads> predictBatch() override {
        StageMarker marker("m4-face-predict");
        const std::size_t count = planeValues(shape_) * 3;
        // OpenCV and the native operators exchange float32; the FP16 input
        // widens exactly.
        widened_.resize(bufferValues);
        focus::halvesToFloats(buffer_.get(), widened_.data(), count);
        // The tensor only views widened_, which must stay unchanged until the run returns. Its
        // shape is that of the bound canvas, not the one the model declares.
        const modelrt::InputTensor rgb{"rgb",
                                       {1, 3, shape_.height, shape_.width},
                                       std::span<const float>(widened_.data(), count)};
        // The order must match kStrides, because the loop below pairs output i with stride i.
        static const std::string names[] = {"p4", "p8", "p16", "p32"};
        auto outputs = model_.executor->run(std::span(&rgb, 1), names);
        if (!outputs) {
            throw std::runtime_error("Predict M4 face: " + outputs.error());
        }
        std::vector<Heads> batch(1);
        for (std::size_t i = 0; i < kStrides.size(); ++i) {
            batch[0][i] = head(outputs->at(i), kStrides[i]);
        }
        return batch;
    }

    const std::uint16_t* normalization() const override { return table_.data(); }

    bool selectShape(Shape shape) override {
        if (!validShape(shape)) {
            return false;
        }
        // Binding the current canvas again succeeds without opening a marker or touching the
        // shape.
        if (shape == shape_) {
            return true;
        }
        // Rebinding has nothing to build here: the buffer already fits the
        // largest canvas and the shape travels with each run.
        StageMarker marker("M4.Input.Reshape");
        shape_ = shape;
        return true;
    }

    modelrt::ModelSummary modelSummary() const override {
        return modelrt::summarize(model_.description);
    }

private:
    static std::size_t planeValues(Shape shape) {
        return static_cast<std::size_t>(shape.height) * static_cast<std::size_t>(shape.width);
    }

    // Compares what the model declares with what this engine assumes, throwing at the first
    // difference. Checks that depend on the bound canvas, such as head sizes, wait for head().
    static void checkContract(const modelrt::ModelDescription& description) {
        const auto value = [&](const char* key) {
            return description.metadataValue(key);
        };
        const auto source = value("source_sha256");
        if (!source || *source != kWeightSha || *source != description.sourceSha256 ||
            value("recipe_sha256") != recipeSha || value("normalization_sha256") != lutSha ||
            value("architecture") != std::string_view(architecture) ||
            value("input_protocol") != std::string_view(inputProtocol) ||
            value("canvas") != std::string_view(canvasKind)) {
            fail("M4 face provenance mismatch");
        }
        // The batch size is optional: an absent key passes, while a present one must read as 1.
        if (const auto batch = value("batch_size"); batch && integerValue(*batch) != 1) {
            fail("M4 face batch metadata mismatch");
        }
        const auto* rgb = description.input("rgb");
        if (rgb == nullptr || rgb->type != ElementType::Float16 ||
            rgb->shape !=
                std::vector<std::int64_t>{1, 3, defaultShape.height, defaultShape.width}) {
            fail("M4 face input contract mismatch");
        }
        if (rgb->ranges.size() != 4) {
            fail("M4 dynamic input constraint mismatch");
        }
        // Batch, channels, height and width. These ranges also admit 1280 x 1280, which is larger
        // than the input buffer; the canvas list checked next and selectShape narrow them to the
        // supported sizes.
        const std::vector<modelrt::DimensionRange> bounds{{1, 1}, {3, 3}, {800, 1280}, {800, 1280}};
        if (rgb->ranges != bounds) {
            fail("M4 dynamic input bounds mismatch");
        }
        if (!canvasesMatch(value("canvases"))) {
            fail("M4 allowed canvases mismatch");
        }
        for (const char* name : {"p4", "p8", "p16", "p32"}) {
            const auto* output = description.output(name);
            if (output == nullptr || output->type != ElementType::Float16) {
                fail("M4 face output contract mismatch");
            }
        }
    }

    // Checks one output against the bound canvas and copies it into a packed head. At 832 x 1248
    // and stride 32 that means 26 rows, 39 columns and 5 x 1,014 = 5,070 values.
    Head head(const modelrt::OutputTensor& output, int stride) const {
        const std::int64_t rows = shape_.height / stride;
        const std::int64_t columns = shape_.width / stride;
        if (output.shape != std::vector<std::int64_t>{1, 5, rows, columns} ||
            output.strides.size() != 4) {
            fail("M4 face runtime head shape/type mismatch");
        }
        // Strides count values, not bytes. The lower limit of 1 rules out offsets that stand still
        // or run backwards, which the bounds test below depends on.
        const auto& s = output.strides;
        if (s[0] < 1 || s[0] > maximumFirstStride || s[1] < 1 || s[1] > maximumStride || s[2] < 1 ||
            s[2] > maximumStride || s[3] < 1 || s[3] > maximumStride) {
            fail("Invalid head strides");
        }
        // The left side is the largest offset the copy reads: last plane, last row, last column.
        // For a packed 26 x 39 head it is 4 x 1,014 + 25 x 39 + 38 = 5,069, just inside 5,070
        // values.
        if (4 * s[1] + (rows - 1) * s[2] + (columns - 1) * s[3] >=
            static_cast<std::int64_t>(output.values.size())) {
            fail("M4 face runtime head shape/type mismatch");
        }
        Head head;
        head.rows = static_cast<std::int32_t>(rows);
        head.columns = static_cast<std::int32_t>(columns);
        head.values.resize(static_cast<std::size_t>(5 * rows * columns));
        // The model's values round to FP16, ties to even, as a half-precision
        // output would hold them.
        if (s[3] == 1 && s[2] == columns && s[1] == rows * columns) {
            // The source is already packed in the head's own order, so one bulk conversion does
            // it. The batch stride plays no part, as there is a single batch entry.
            focus::floatsToHalves(output.values.data(), head.values.data(), head.values.size());
            return head;
        }
        // Gaps or another memory layout in the source are removed here: the values are visited
        // plane by plane, row by row, and written without gaps.
        std::size_t at = 0;
        for (std::int64_t plane = 0; plane < 5; ++plane) {
            for (std::int64_t row = 0; row < rows; ++row) {
                for (std::int64_t column = 0; column < columns; ++column) {
                    head.values[at++] = focus::floatToHalf(output.values[static_cast<std::size_t>(
                        plane * s[1] + row * s[2] + column * s[3])]);
                }
            }
        }
        return head;
    }

    // Set at construction.
    Lifetime lifetime_{Kind::SharedModelOwners, 0, 0};
    std::array<std::uint16_t, kNormalizationValues> table_{};
    std::unique_ptr<std::uint16_t, AlignedFree> buffer_;
    modelrt::LoadedModel model_;

    // Bound canvas and run scratch.
    Shape shape_ = defaultShape;
    // Kept between runs to avoid reallocating; since it is shared, two predictions must not
    // overlap.
    std::vector<float> widened_;
};

} // namespace

std::array<std::uint16_t, kNormalizationValues> loadNormalization(std::string directory) {
    constexpr std::size_t size = kNormalizationValues * sizeof(std::uint16_t);
    auto bytes = modelrt::readModelFile(directory + "/normalization.f16");
    // The size is tested before the digest, and both before the loop below indexes 1,536 bytes.
    if (!bytes || bytes->size() != size || modelrt::sha256Hex(*bytes) != lutSha) {
        fail("Normalization LUT size/hash mismatch");
    }
    std::array<std::uint16_t, kNormalizationValues> table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Low byte first, whatever the host's byte order: bytes 00 3C become 0x3C00, which is FP16
        // 1.0.
        table[i] = static_cast<std::uint16_t>((*bytes)[2 * i] | ((*bytes)[2 * i + 1] << 8));
    }
    return table;
}

std::unique_ptr<Engine> makeFlexibleEngine(std::string directory, std::string units) {
    return std::make_unique<FlexibleEngine>(directory, units);
}

} // namespace zorvik::face::m4
