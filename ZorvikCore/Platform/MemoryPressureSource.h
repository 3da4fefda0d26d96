#pragma once

#include <functional>
#include <memory>

namespace zorvik {

// How hard the system is pressed for memory. Warning and critical both mean:
// stop caching what can be made again; critical means the kernel is already
// stalling every task on reclaim.
enum class MemoryPressureLevel { normal, warning, critical };

// A source of memory-pressure events. Events arrive through the handler given
// when the source was made, on the executor named there, one call per change
// of level, in the order the changes happened. Destroying the source cancels
// it: no handler call starts afterwards. Destroy it on the thread its handler
// runs on (the main thread), so a call cannot be under way meanwhile.
//
// The program makes a MemoryPressureMonitor; tests make a source of their own
// that fires levels on command.
class MemoryPressureSource {
public:
    using Handler = std::function<void(MemoryPressureLevel)>;
    // Makes a started source that calls `handler`.
    using Factory = std::function<std::unique_ptr<MemoryPressureSource>(Handler handler)>;

    virtual ~MemoryPressureSource() = default;

    // The level last delivered to the handler (normal before the first).
    // Read it on the handler's thread.
    virtual MemoryPressureLevel currentLevel() const = 0;

protected:
    MemoryPressureSource() = default;
    MemoryPressureSource(const MemoryPressureSource&) = delete;
    MemoryPressureSource& operator=(const MemoryPressureSource&) = delete;
};

} // namespace zorvik
