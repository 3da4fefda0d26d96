#pragma once

#include "native/core/result.h"
#include "native/model_runtime/model_description.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zorvik::modelrt {

// One input of a run: float32 values, dense and row-major in `shape`.
struct InputTensor {
    std::string name;
    std::vector<std::int64_t> shape;
    std::span<const float> values;
};

// One output of a run: float32 values laid out by `strides` (in elements,
// one per dimension of `shape`); executors of this runtime hand out dense
// row-major outputs, but readers follow the strides.
struct OutputTensor {
    std::string name;
    std::vector<std::int64_t> shape;
    std::vector<std::int64_t> strides;
    std::vector<float> values;
};

// Runs one loaded model. Not thread-safe: OpenCV's networks keep per-run
// state in the network object, so one caller at a time (in this library the
// holder of the model lock) may call run. Failures are messages; the executor
// stays usable after one.
class Executor {
public:
    virtual ~Executor() = default;

    // Runs the model on `inputs` and returns the outputs named in `outputs`,
    // in that order. Each input's shape must fit the model's declared shape
    // (fixed dimensions equal, ranged ones inside their range).
    virtual Result<std::vector<OutputTensor>> run(std::span<const InputTensor> inputs,
                                                  std::span<const std::string> outputs) = 0;
};

// Dense row-major strides of `shape`.
std::vector<std::int64_t> denseStrides(const std::vector<std::int64_t>& shape);

// The number of elements of `shape`, or -1 when a dimension is negative or
// the product passes 2^40.
std::int64_t elementCount(const std::vector<std::int64_t>& shape);

// Checks that `input` fits `declared`: the same rank, every dimension equal
// to the declared one (or inside its range when the tensor has ranges; any
// positive size where the model leaves it open), and exactly as many values
// as the shape holds.
Status checkInputShape(const TensorDescription& declared, const InputTensor& input);

} // namespace zorvik::modelrt
