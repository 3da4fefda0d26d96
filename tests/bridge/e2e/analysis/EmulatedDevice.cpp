/*
 * Runs compute kernels as plain function calls on the thread that commits them, over buffers held
 * in host memory. A queue takes the dispatches of a command buffer in order, lays out each one's
 * arguments as byte spans and calls the kernel once per thread index. Queues and buffers keep a
 * reference to the device for its counters and switches, so the device must outlive them.
 */
#include "tests/bridge/e2e/analysis/EmulatedDevice.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace zorvik::test::e2e {

namespace {

namespace compute = optical::compute;

class HostBuffer final : public compute::Buffer {
public:
    HostBuffer(EmulatedDevice& device, std::size_t length) : device_(device), bytes_(length) {
        const std::size_t live = device_.liveBytes += length;
        std::size_t peak = device_.peakBytes.load();
        // A failed exchange reloads peak, so the loop ends once this total is stored or another
        // thread has recorded one at least as large.
        while (live > peak && !device_.peakBytes.compare_exchange_weak(peak, live)) {
        }
    }
    ~HostBuffer() override { device_.liveBytes -= bytes_.size(); }
    std::span<std::byte> contents() override { return bytes_; }

private:
    EmulatedDevice& device_;
    std::vector<std::byte> bytes_;
};

class HostPipeline final : public compute::Pipeline {
public:
    explicit HostPipeline(compute::KernelFunction function) : function(function) {}
    const compute::KernelFunction function;
};

class HostQueue final : public compute::Queue {
public:
    explicit HostQueue(EmulatedDevice& device) : device_(device) {}

    compute::CommandStatus commitAndWait(const compute::CommandBuffer& commands) override {
        ++device_.commits;
        // The commit is counted before this, so failed and dry runs count too.
        if (device_.failExecution) {
            return compute::CommandStatus::Error;
        }
        if (device_.dryRun) {
            return compute::CommandStatus::Completed;
        }
        for (const compute::Dispatch& dispatch : commands.dispatches) {
            // Inline bytes are copied at commit, as a device does.
            std::vector<std::vector<std::byte>> inlineCopies;
            inlineCopies.reserve(dispatch.arguments.size());
            std::vector<std::span<std::byte>> args;
            for (const compute::Argument& argument : dispatch.arguments) {
                if (argument.buffer != nullptr) {
                    args.push_back(argument.buffer->contents());
                } else {
                    // The span must view this stored copy, which lives until the dispatch's last
                    // kernel call.
                    inlineCopies.push_back(argument.bytes);
                    args.push_back(inlineCopies.back());
                }
            }
            // The cast holds because makePipeline makes nothing but HostPipeline; a pipeline of
            // another device must not come here.
            const auto& pipeline = static_cast<const HostPipeline&>(*dispatch.pipeline);
            const std::uint32_t group = dispatch.threadsPerGroup;
            // Rounds up: 10 threads in groups of 4 give 3 groups, so the kernel sees indices 0 to
            // 11. A group size of 0 would divide by zero.
            const std::uint32_t groups = (dispatch.threads + group - 1) / group;
            for (std::uint32_t t = 0; t < groups * group; ++t) {
                pipeline.function(t, args);
            }
        }
        return compute::CommandStatus::Completed;
    }

private:
    EmulatedDevice& device_;
};

} // namespace

std::unique_ptr<compute::Queue> EmulatedDevice::makeQueue() {
    return std::make_unique<HostQueue>(*this);
}

std::unique_ptr<compute::Pipeline> EmulatedDevice::makePipeline(const compute::Kernel& kernel) {
    if (missingKernel != nullptr && kernel.name == std::string_view(missingKernel)) {
        return nullptr;
    }
    ++pipelines;
    return std::make_unique<HostPipeline>(kernel.function);
}

std::unique_ptr<compute::Buffer> EmulatedDevice::makeBuffer(std::size_t length) {
    return std::make_unique<HostBuffer>(*this, length);
}

} // namespace zorvik::test::e2e
