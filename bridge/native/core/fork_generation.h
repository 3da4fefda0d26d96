#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

// The library's process-wide state in a process forked from one that used
// it (a process pool, a server forking per request, a test runner forking
// per test). The child has only the thread that forked: the state it
// inherits may be locked, or waited on, by the parent's other threads, and
// counts their calls in flight, none of which will ever end in the child.
// So the child never touches it, neither locking, signalling nor destroying
// it, and makes its own at its first use: every piece of such state is held
// as a PerProcess. State that must be let go of at once in the child (the
// RAW worker pool closes its copies of the workers' descriptors) adds a step
// to the library's one fork handler with atChildStart.
namespace zorvik::fork_generation {

// 0 in the process that loaded the library; one more in each forked child
// than in its parent, counted by the library's fork handler.
std::uint64_t current() noexcept;

// Adds `step` to what the fork handler runs in a forked child, right after
// the fork and before anything else there, after the count and the steps
// added before it. It runs with the child's one thread: it may neither lock
// nor allocate. At most 8 steps; false when there is no room.
bool atChildStart(void (*step)()) noexcept;

// The process-wide `T` of this process, made at its first use here from the
// arguments `get` was given then, and never destroyed (calls may run on
// threads that outlive static destruction). Lock-free; concurrent first
// uses agree on one `T`. A forked child leaves its parent's `T` as the fork
// left it.
template <class T>
class PerProcess {
public:
    constexpr PerProcess() noexcept = default;
    PerProcess(const PerProcess&) = delete;
    PerProcess& operator=(const PerProcess&) = delete;

    template <class... Arguments>
    T& get(Arguments&&... arguments) {
        const std::uint64_t generation = current();
        Held* held = held_.load(std::memory_order_acquire);
        if (held != nullptr && held->generation == generation) {
            return held->value;
        }
        auto made = std::make_unique<Held>(generation, std::forward<Arguments>(arguments)...);
        while (true) {
            if (held_.compare_exchange_weak(held, made.get(), std::memory_order_acq_rel,
                                            std::memory_order_acquire)) {
                // The parent's (held), if any, is left as it is.
                return made.release()->value;
            }
            if (held != nullptr && held->generation == generation) {
                return held->value;
            }
        }
    }

private:
    struct Held {
        template <class... Arguments>
        explicit Held(std::uint64_t made, Arguments&&... arguments)
            : value(std::forward<Arguments>(arguments)...), generation(made) {}
        T value;
        const std::uint64_t generation;
    };

    std::atomic<Held*> held_{nullptr};
};

} // namespace zorvik::fork_generation
