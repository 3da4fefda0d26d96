#pragma once

#include "native/analysis/focus/native/focus_input.h"
#include "native/core/image/owned_image.h"
#include "native/optical/compute_device.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

// The clarity score's model input prepared on a compute device: the whole
// photo resized to 512 x 512 by the exact integer Lanczos-3 of
// rawaf::resizeLanczos512 (a horizontal pass into an intermediate of height
// x 512 pixels, then a vertical pass) and packed through the engine's FP16
// tables, in two kernels. The result equals the CPU path (resizeLanczos512,
// then pack at the origin) bit for bit.
//
// Buffers (all shared by host and device):
//   source        the photo's RGB8 rows (height x stride bytes)
//   intermediate  height rows x 512 pixels x 3 bytes
//   output        three planes of 512 x 512 FP16 values (R, G, B)
//   table         the packing's three 256-entry FP16 tables (R, G, B)
// The source and intermediate buffers are kept between calls and grow to the
// largest photo seen within the budget; the output and table buffers are
// made with the pipeline.
namespace zorvik::rawaf {

// At most this many bytes of device buffers for one preparation.
inline constexpr std::uint64_t kRankingBudget = 134'217'728; // 128 MiB
// Output (1,572,864) and table (1,536) bytes.
inline constexpr std::uint64_t kRankingFixedBytes = 1'574'400;

// Not synchronised: its user holds one lock around construction, prepare and
// destruction (the clarity score's preparation lock).
class ClarityRankPrepare {
public:
    // Makes the pipeline on compute::defaultDevice() for `packing`'s tables.
    // Throws "No ranking Metal device" without a device, the device's
    // compiler message, "Ranking Metal pipeline" when a kernel is missing,
    // and std::bad_alloc when the queue or a buffer cannot be made.
    explicit ClarityRankPrepare(const focus::HalfPacking& packing);
    // The same on `device` (may be null: no device).
    ClarityRankPrepare(const focus::HalfPacking& packing,
                       std::shared_ptr<optical::compute::Device> device);
    ~ClarityRankPrepare();
    ClarityRankPrepare(const ClarityRankPrepare&) = delete;
    ClarityRankPrepare& operator=(const ClarityRankPrepare&) = delete;

    // Writes the 786,432 FP16 input values of `image` into `destination`
    // and returns true; returns false, writing nothing, when the work would
    // use more than kRankingBudget bytes of buffers. Throws the message of
    // rawaf::validateImage, "Ranking input shape" (destination not 786,432
    // values), std::bad_alloc when a buffer cannot be made, and "Ranking GPU
    // execution failed" when the device does not complete the work.
    bool prepare(const OwnedImage& image, std::span<std::uint16_t> destination);

    // The lengths of the cached source and intermediate buffers (0 when
    // absent); for tests and diagnostics.
    std::size_t inputBufferBytes() const;
    std::size_t intermediateBufferBytes() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

namespace detail {

// The two kernels, as every device runs them.
// horizontal_rgb, one thread per intermediate pixel; arguments: 0 source,
// 1 taps, 2 weights, 3 intermediate, 4 parameters (width, height, stride as
// signed 32-bit).
void horizontalRgb(std::uint32_t thread, std::span<const std::span<std::byte>> args);
// vertical_pack, one thread per output pixel; arguments: 0 intermediate,
// 1 taps, 2 weights, 3 table, 4 output, 5 parameters.
void verticalPack(std::uint32_t thread, std::span<const std::span<std::byte>> args);

} // namespace detail

} // namespace zorvik::rawaf
