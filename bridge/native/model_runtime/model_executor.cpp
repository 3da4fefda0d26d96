/*
 * Does the shape arithmetic around a run: dense strides, a bounded element count, and the input
 * check that relies on that count.
 */
#include "native/model_runtime/model_executor.h"

namespace zorvik::modelrt {

std::vector<std::int64_t> denseStrides(const std::vector<std::int64_t>& shape) {
    std::vector<std::int64_t> strides(shape.size(), 1);
    // Goes from the last dimension towards the first, so {2, 3, 4} gives {12, 4, 1}; an empty
    // shape skips the loop.
    for (std::size_t i = shape.size(); i-- > 1;) {
        strides[i - 1] = strides[i] * shape[i];
    }
    return strides;
}

std::int64_t elementCount(const std::vector<std::int64_t>& shape) {
    constexpr std::int64_t limit = std::int64_t{1} << 40;
    std::int64_t count = 1;
    for (const auto dim : shape) {
        // Dividing the limit keeps the multiplication below from overflowing, and testing for zero
        // first avoids dividing by it.
        if (dim < 0 || (dim != 0 && count > limit / dim)) {
            return -1;
        }
        count *= dim;
    }
    return count;
}

Status checkInputShape(const TensorDescription& declared, const InputTensor& input) {
    // A rank mismatch stops the loop before it can index past the declared dimensions.
    bool fits = input.shape.size() == declared.shape.size();
    for (std::size_t i = 0; fits && i < input.shape.size(); ++i) {
        const auto dim = input.shape[i];
        if (!declared.ranges.empty()) {
            fits = dim >= declared.ranges[i].lower && dim <= declared.ranges[i].upper;
        } else {
            fits = declared.shape[i] < 0 ? dim > 0 : dim == declared.shape[i];
        }
    }
    const auto count = elementCount(input.shape);
    if (!fits || count < 0 || static_cast<std::uint64_t>(count) != input.values.size()) {
        return Failure{"input '" + input.name + "' does not fit the model's declared shape"};
    }
    return success();
}

} // namespace zorvik::modelrt
