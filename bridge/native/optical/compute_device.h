#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The small compute-device layer under the clarity score's input
// preparation (clarity_rank_prepare.h): buffers in memory shared by host and
// device, kernels run once per thread index, command buffers of dispatches
// committed to a queue and waited for.
//
// The process has no device unless one is installed: defaultDevice() then
// answers null and every clarity score prepares its input on the CPU. Tests
// install an emulated device that runs the kernels as loops over thread
// indices on the host.
namespace zorvik::optical::compute {

// Memory both the host and the device read and write. Its bytes stay at one
// address for the buffer's life.
class Buffer {
public:
    virtual ~Buffer() = default;
    virtual std::span<std::byte> contents() = 0;
    std::size_t length() { return contents().size(); }
};

// One kernel: its name and what one thread does. A kernel receives its
// thread index and the bytes of its arguments by argument index (a buffer's
// contents, or the bytes passed inline). Threads of one dispatch must not
// depend on each other's order.
using KernelFunction = void (*)(std::uint32_t thread, std::span<const std::span<std::byte>> args);

struct Kernel {
    std::string_view name;
    KernelFunction function = nullptr;
};

// A kernel made ready on one device.
class Pipeline {
public:
    virtual ~Pipeline() = default;
};

// One argument of a dispatch: a buffer, or bytes passed inline (copied at
// commit; at most 4 KiB).
struct Argument {
    Buffer* buffer = nullptr;
    std::vector<std::byte> bytes;
};

// `threads` threads of `pipeline`, launched in groups of `threadsPerGroup`;
// the last group may run past `threads` (kernels check their index).
struct Dispatch {
    std::string label;
    const Pipeline* pipeline = nullptr;
    std::vector<Argument> arguments;
    std::uint32_t threads = 0;
    std::uint32_t threadsPerGroup = 1;
};

// Dispatches run one after another, each finishing before the next starts.
struct CommandBuffer {
    std::string label;
    std::vector<Dispatch> dispatches;
};

enum class CommandStatus { Completed, Error };

class Queue {
public:
    virtual ~Queue() = default;
    // Runs the command buffer and waits until it has finished.
    virtual CommandStatus commitAndWait(const CommandBuffer& commands) = 0;
};

// Thread-safety: a device and what it made are used under one lock by their
// user (the clarity score's preparation lock).
class Device {
public:
    virtual ~Device() = default;
    // Null when the device cannot make one.
    virtual std::unique_ptr<Queue> makeQueue() = 0;
    // Null when the device has no such kernel. Throws the device's compiler
    // message when the kernel cannot be built.
    virtual std::unique_ptr<Pipeline> makePipeline(const Kernel& kernel) = 0;
    // A buffer of `length` bytes (zeroed); null when memory runs out.
    virtual std::unique_ptr<Buffer> makeBuffer(std::size_t length) = 0;
};

// The device of the process, or null (the default). Any thread.
std::shared_ptr<Device> defaultDevice();

// Installs `device` as the default (null removes it) and returns the one
// before. Any thread; objects made on the previous device stay usable.
std::shared_ptr<Device> setDefaultDevice(std::shared_ptr<Device> device);

} // namespace zorvik::optical::compute
