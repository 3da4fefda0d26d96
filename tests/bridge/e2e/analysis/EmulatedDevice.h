#pragma once

#include "native/optical/compute_device.h"

#include <atomic>
#include <cstddef>

// A compute device for tests: buffers in host memory, kernels run as loops
// over every thread index of every group (past the dispatch's thread count
// in the last group, as a device does). It counts what it makes and can be
// told to fail.
namespace zorvik::test::e2e {

class EmulatedDevice final : public optical::compute::Device {
public:
    std::unique_ptr<optical::compute::Queue> makeQueue() override;
    std::unique_ptr<optical::compute::Pipeline>
    makePipeline(const optical::compute::Kernel& kernel) override;
    std::unique_ptr<optical::compute::Buffer> makeBuffer(std::size_t length) override;

    // Made so far.
    std::atomic<int> pipelines{0};
    std::atomic<int> commits{0};
    // Bytes of the buffers alive now, and the most ever alive at once.
    std::atomic<std::size_t> liveBytes{0};
    std::atomic<std::size_t> peakBytes{0};

    // Make the next commits report an error.
    std::atomic<bool> failExecution{false};
    // Run no kernel (commits complete at once): for budget tests of large
    // photos, whose outputs are not looked at.
    std::atomic<bool> dryRun{false};
    // Answer null for the kernel of this name.
    const char* missingKernel = nullptr;
};

} // namespace zorvik::test::e2e
