/*
 * Shrinks or enlarges an RGB8 image to 512 x 512 and turns each byte into a 16-bit value through a
 * table per channel, written as three planes. The filter is separable: filter weights are computed
 * on the CPU, then one dispatch resizes the rows into an intermediate buffer and a second resizes
 * its columns and applies the tables. Both go into one command buffer, in that order, and the
 * caller waits for it. The input, intermediate and output buffers are reused between calls, so
 * calls on one object must not overlap.
 */
#include "native/core/io/optical_native/clarity_rank_prepare.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace zorvik::rawaf {

namespace {

namespace compute = optical::compute;

constexpr std::uint32_t kSide = 512;
constexpr std::uint32_t kOutputPixels = kSide * kSide; // 262,144
// verticalPack writes 3 x 262,144 values, so tileValues must be at least 786,432 for its output to
// fit.
constexpr std::size_t kOutputBytes = focus::tileValues * sizeof(std::uint16_t);
constexpr std::size_t kTableBytes = 3 * 256 * sizeof(std::uint16_t);
constexpr std::size_t kIntermediateRowBytes = kSide * 3; // 1,536
constexpr std::uint32_t kThreadsPerGroup = 256;

// Per output pixel of one axis, shared with the kernels.
struct Tap {
    // Index of the first source pixel or row; `offset` is where its weights start in
    // Axis::weights, and `count` is how many follow.
    std::int32_t first;
    std::int32_t offset;
    std::int32_t count;
};

// Copied byte for byte into the last argument of both kernels, so the field order and widths must
// match on both sides.
struct Parameters {
    std::int32_t width;
    std::int32_t height;
    std::int32_t stride;
};

// The taps and Q22 weights of one axis, flattened.
struct Axis {
    std::vector<Tap> taps;
    std::vector<std::int32_t> weights;

    std::size_t bytes() const {
        return taps.size() * sizeof(Tap) + weights.size() * sizeof(std::int32_t);
    }
};

// The offset is taken before the weights are appended, so it points at the entry's own first
// weight: two entries of 6 weights each get offsets 0 and 6.
Axis axisFor(int sourceSize) {
    Axis axis;
    for (const detail::Taps& taps : detail::coefficients(sourceSize, kSide, false)) {
        axis.taps.push_back(Tap{taps.first, static_cast<std::int32_t>(axis.weights.size()),
                                static_cast<std::int32_t>(taps.weights.size())});
        axis.weights.insert(axis.weights.end(), taps.weights.begin(), taps.weights.end());
    }
    return axis;
}

template <class T>
T read(std::span<const std::byte> bytes, std::size_t index) {
    // Copied with memcpy because the bytes need not be aligned for T. `index` counts elements, not
    // bytes, and is not range-checked.
    T value;
    std::memcpy(&value, bytes.data() + index * sizeof(T), sizeof(T));
    return value;
}

// The rounding of rawaf::resizeLanczos512: bias 1 << 21, shift 22, clamp to
// a byte. The sum wraps as 32-bit unsigned arithmetic, as on a device.
std::uint8_t roundSum(std::uint32_t sum) {
    // The signed cast turns a wrapped sum back into a negative value, which clamps to 0. With
    // weights adding up to 1 << 22 and every pixel 200, the sum is 838,860,800 plus the bias
    // 2,097,152, and the shift gives 200. The sign bit is reached only at 512, which leaves room
    // for overshoot above 255.
    const std::int32_t value = static_cast<std::int32_t>(sum) >> 22;
    return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

std::unique_ptr<compute::Buffer> bufferOf(compute::Device& device, const void* data,
                                          std::size_t bytes) {
    auto buffer = device.makeBuffer(bytes);
    if (!buffer) {
        throw std::bad_alloc();
    }
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (bytes > 0) {
        std::memcpy(buffer->contents().data(), data, bytes);
    }
    return buffer;
}

// Holds only a pointer: the buffer must stay alive until the command buffer has completed.
compute::Argument argument(compute::Buffer& buffer) {
    return compute::Argument{&buffer, {}};
}

compute::Argument inlineArgument(const Parameters& parameters) {
    compute::Argument argument;
    argument.bytes.resize(sizeof parameters);
    std::memcpy(argument.bytes.data(), &parameters, sizeof parameters);
    return argument;
}

} // namespace

namespace detail {

// Computes one pixel of the intermediate image per thread, which is 512 wide and as high as the
// source. Arguments: source, taps, weights, intermediate, parameters. Thread 1,030 is x 6, y 2 and
// writes its three bytes from offset 3,090.
void horizontalRgb(std::uint32_t thread, std::span<const std::span<std::byte>> args) {
    const auto p = read<Parameters>(args[4], 0);
    if (thread >= kSide * static_cast<std::uint32_t>(p.height)) {
        return;
    }
    const std::uint32_t x = thread % kSide;
    const std::uint32_t y = thread / kSide;
    const std::byte* row = args[0].data() + static_cast<std::size_t>(y) * p.stride;
    std::byte* out = args[3].data() + 3 * static_cast<std::size_t>(thread);
    // A source already 512 wide is copied unfiltered; its taps are not read.
    if (p.width == static_cast<std::int32_t>(kSide)) {
        std::memcpy(out, row + 3 * x, 3);
        return;
    }
    const auto tap = read<Tap>(args[1], x);
    for (int c = 0; c < 3; ++c) {
        std::uint32_t sum = 1u << 21;
        for (std::int32_t k = 0; k < tap.count; ++k) {
            const auto pixel = static_cast<std::uint32_t>(row[3 * (tap.first + k) + c]);
            // Negative weights are multiplied as unsigned numbers; modulo 2^32 the sum has the
            // same bits as a signed one, without signed overflow.
            sum += pixel * static_cast<std::uint32_t>(read<std::int32_t>(args[2], tap.offset + k));
        }
        out[c] = static_cast<std::byte>(roundSum(sum));
    }
}

// Computes one output pixel per thread from the intermediate image. Arguments: intermediate, taps,
// weights, tables, output, parameters.
void verticalPack(std::uint32_t thread, std::span<const std::span<std::byte>> args) {
    if (thread >= kOutputPixels) {
        return;
    }
    const auto p = read<Parameters>(args[5], 0);
    const std::uint32_t x = thread % kSide;
    const std::uint32_t y = thread / kSide;
    std::uint8_t rgb[3];
    // At a height of 512 the intermediate already has the output's shape, so the thread number
    // addresses the pixel directly.
    if (p.height == static_cast<std::int32_t>(kSide)) {
        std::memcpy(rgb, args[0].data() + 3 * static_cast<std::size_t>(thread), 3);
    } else {
        const auto tap = read<Tap>(args[1], y);
        for (int c = 0; c < 3; ++c) {
            std::uint32_t sum = 1u << 21;
            for (std::int32_t k = 0; k < tap.count; ++k) {
                // Walks down one column: each step of k moves a whole intermediate row of 1,536
                // bytes, while x and c stay fixed.
                const std::size_t at =
                    static_cast<std::size_t>(tap.first + k) * kIntermediateRowBytes + 3 * x + c;
                sum += static_cast<std::uint32_t>(args[0][at]) *
                       static_cast<std::uint32_t>(read<std::int32_t>(args[2], tap.offset + k));
            }
            rgb[c] = roundSum(sum);
        }
    }
    std::byte* out = args[4].data();
    for (std::size_t c = 0; c < 3; ++c) {
        // The tables lie one after another, so byte 10 of channel 1 reads entry 266. The output is
        // planar: for thread 5 that value goes to index 262,149, not next to channel 0's.
        const auto value = read<std::uint16_t>(args[3], c * 256 + rgb[c]);
        std::memcpy(out + (c * kOutputPixels + thread) * sizeof(std::uint16_t), &value,
                    sizeof value);
    }
}

} // namespace detail

// The device is declared first, so this object lets go of it last, after the queue, pipelines and
// buffers made from it.
struct ClarityRankPrepare::Impl {
    std::shared_ptr<compute::Device> device;
    std::unique_ptr<compute::Queue> commandQueue;
    std::unique_ptr<compute::Pipeline> horizontalPipeline;
    std::unique_ptr<compute::Pipeline> verticalPipeline;
    std::unique_ptr<compute::Buffer> inputBuffer;
    std::unique_ptr<compute::Buffer> intermediateBuffer;
    std::unique_ptr<compute::Buffer> outputBuffer;
    std::unique_ptr<compute::Buffer> tableBuffer;

    Impl(const focus::HalfPacking& packing, std::shared_ptr<compute::Device> from)
        : device(std::move(from)) {
        if (!device) {
            throw std::runtime_error("No ranking Metal device");
        }
        commandQueue = device->makeQueue();
        horizontalPipeline =
            device->makePipeline(compute::Kernel{"horizontal_rgb", &detail::horizontalRgb});
        verticalPipeline =
            device->makePipeline(compute::Kernel{"vertical_pack", &detail::verticalPack});
        if (!horizontalPipeline || !verticalPipeline) {
            throw std::runtime_error("Ranking Metal pipeline");
        }
        std::uint16_t tables[3 * 256];
        for (std::size_t c = 0; c < 3; ++c) {
            std::memcpy(tables + c * 256, packing.table[c].data(), 256 * sizeof(std::uint16_t));
        }
        // The table and output sizes do not depend on the photo, so both buffers are made once
        // here, and the tables are uploaded only once.
        tableBuffer = device->makeBuffer(kTableBytes);
        outputBuffer = device->makeBuffer(kOutputBytes);
        if (!tableBuffer || !outputBuffer || !commandQueue) {
            throw std::bad_alloc();
        }
        std::memcpy(tableBuffer->contents().data(), tables, kTableBytes);
    }

    // The cached buffer if it holds `bytes`, else a new one of exactly that
    // size.
    void ensure(std::unique_ptr<compute::Buffer>& cached, std::size_t bytes) {
        if (cached && cached->length() >= bytes) {
            return;
        }
        // The old buffer goes before the new one is made, so the two never take up memory
        // together.
        cached.reset();
        cached = device->makeBuffer(bytes);
        if (!cached) {
            throw std::bad_alloc();
        }
    }

    std::size_t lengthOf(const std::unique_ptr<compute::Buffer>& buffer) const {
        return buffer ? buffer->length() : 0;
    }
};

ClarityRankPrepare::ClarityRankPrepare(const focus::HalfPacking& packing)
    : ClarityRankPrepare(packing, optical::compute::defaultDevice()) {}

ClarityRankPrepare::ClarityRankPrepare(const focus::HalfPacking& packing,
                                       std::shared_ptr<optical::compute::Device> device)
    : impl_(std::make_unique<Impl>(packing, std::move(device))) {}

ClarityRankPrepare::~ClarityRankPrepare() = default;

// 0 until a photo has needed the buffer; afterwards it may exceed the latest photo's size, because
// a large enough buffer is kept.
std::size_t ClarityRankPrepare::inputBufferBytes() const {
    return impl_->lengthOf(impl_->inputBuffer);
}

std::size_t ClarityRankPrepare::intermediateBufferBytes() const {
    return impl_->lengthOf(impl_->intermediateBuffer);
}

// Returns false when the photo does not fit the memory budget, with `destination` untouched; other
// failures throw.
bool ClarityRankPrepare::prepare(const OwnedImage& image, std::span<std::uint16_t> destination) {
    validateImage(image);
    if (destination.size() != focus::tileValues) {
        throw std::runtime_error("Ranking input shape");
    }
    Impl& s = *impl_;
    const std::uint64_t imageBytes = image.stride * image.height;
    const std::uint64_t intermediateBytes = std::uint64_t{image.height} * kIntermediateRowBytes;
    // A first check without the coefficients, so that a photo far too large is turned away before
    // its weights are computed. A height of 4,000 needs 6,144,000 intermediate bytes.
    if (imageBytes + intermediateBytes + kRankingFixedBytes > kRankingBudget) {
        return false;
    }
    const Axis horizontal = axisFor(static_cast<int>(image.width));
    const Axis vertical = axisFor(static_cast<int>(image.height));
    const std::uint64_t coefficientBytes = horizontal.bytes() + vertical.bytes();
    if (imageBytes + intermediateBytes + coefficientBytes + kRankingFixedBytes > kRankingBudget) {
        return false;
    }
    // Keeping larger buffers from an earlier photo would pass the budget:
    // make them again at this photo's sizes.
    if (coefficientBytes + kRankingFixedBytes + std::max(imageBytes, s.lengthOf(s.inputBuffer)) +
            std::max(intermediateBytes, s.lengthOf(s.intermediateBuffer)) >
        kRankingBudget) {
        // The sum takes the larger of kept and needed because `ensure` never shrinks a buffer. A
        // wide photo's input kept beside a tall photo's intermediate can pass the budget although
        // each photo alone fits.
        s.inputBuffer.reset();
        s.intermediateBuffer.reset();
    }
    compute::Device& device = *s.device;
    // The four coefficient buffers belong to this call and must outlive the wait below, since the
    // dispatches only point to them.
    const auto horizontalTaps =
        bufferOf(device, horizontal.taps.data(), horizontal.taps.size() * sizeof(Tap));
    const auto horizontalWeights = bufferOf(device, horizontal.weights.data(),
                                            horizontal.weights.size() * sizeof(std::int32_t));
    const auto verticalTaps =
        bufferOf(device, vertical.taps.data(), vertical.taps.size() * sizeof(Tap));
    const auto verticalWeights =
        bufferOf(device, vertical.weights.data(), vertical.weights.size() * sizeof(std::int32_t));
    s.ensure(s.inputBuffer, imageBytes);
    s.ensure(s.intermediateBuffer, intermediateBytes);
    // A kept buffer may be longer than this image; the bytes after it are stale, and the kernels
    // stay clear of them by using this photo's height and stride.
    std::memcpy(s.inputBuffer->contents().data(), image.pixels.data(), imageBytes);
    const Parameters parameters{static_cast<std::int32_t>(image.width),
                                static_cast<std::int32_t>(image.height),
                                static_cast<std::int32_t>(image.stride)};

    compute::CommandBuffer commands;
    commands.label = "Zorvik clarity ranking";
    compute::Dispatch first;
    first.label = "Exact Lanczos horizontal RGB8";
    first.pipeline = s.horizontalPipeline.get();
    // The order of these pushes is the index order horizontalRgb reads, 0 to 4; change both
    // together.
    first.arguments.push_back(argument(*s.inputBuffer));
    first.arguments.push_back(argument(*horizontalTaps));
    first.arguments.push_back(argument(*horizontalWeights));
    first.arguments.push_back(argument(*s.intermediateBuffer));
    first.arguments.push_back(inlineArgument(parameters));
    first.threads = image.height * kSide;
    first.threadsPerGroup = kThreadsPerGroup;
    commands.dispatches.push_back(std::move(first));
    compute::Dispatch second;
    second.label = "Exact Lanczos vertical and FP16 LUT";
    second.pipeline = s.verticalPipeline.get();
    // Reads what the first dispatch wrote, so it must stay second. The indices are those of
    // verticalPack, 0 to 5.
    second.arguments.push_back(argument(*s.intermediateBuffer));
    second.arguments.push_back(argument(*verticalTaps));
    second.arguments.push_back(argument(*verticalWeights));
    second.arguments.push_back(argument(*s.tableBuffer));
    second.arguments.push_back(argument(*s.outputBuffer));
    second.arguments.push_back(inlineArgument(parameters));
    // 262,144 threads, which make 1,024 full groups of 256.
    second.threads = kOutputPixels;
    second.threadsPerGroup = kThreadsPerGroup;
    commands.dispatches.push_back(std::move(second));

    // The wait must end before the output is copied and before the local coefficient buffers are
    // destroyed.
    if (s.commandQueue->commitAndWait(commands) != compute::CommandStatus::Completed) {
        throw std::runtime_error("Ranking GPU execution failed");
    }
    std::memcpy(destination.data(), s.outputBuffer->contents().data(), kOutputBytes);
    return true;
}

} // namespace zorvik::rawaf
