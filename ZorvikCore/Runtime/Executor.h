#pragma once

#include <coroutine>
#include <memory>
#include <type_traits>
#include <utility>

namespace zorvik {

// One unit of work handed to an executor: a suspended coroutine to resume, or
// a callable. Move-only; runs at most once. Resuming a coroutine needs no
// allocation. A Job destroyed without running does not destroy its coroutine:
// that coroutine simply never resumes, so executors run what they accept.
class Job {
public:
    Job() noexcept = default;
    Job(std::coroutine_handle<> handle) noexcept : handle_(handle) {}

    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, Job> &&
             !std::is_convertible_v<F, std::coroutine_handle<>> &&
             std::is_invocable_r_v<void, std::decay_t<F>&>) Job(F&& function)
        : callable_(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(function))) {}

    Job(Job&&) noexcept = default;
    Job& operator=(Job&&) noexcept = default;

    explicit operator bool() const noexcept { return handle_ || callable_; }

    // REQUIRES: not empty. Leaves the job empty; a callable's captures are
    // released before this returns.
    void operator()() {
        if (handle_) {
            std::exchange(handle_, {}).resume();
        } else {
            std::unique_ptr<Concept> callable = std::move(callable_);
            callable->run();
        }
    }

private:
    struct Concept {
        virtual ~Concept() = default;
        virtual void run() = 0;
    };
    template <class F>
    struct Model final : Concept {
        template <class G>
        explicit Model(G&& g) : function(std::forward<G>(g)) {}
        void run() override { function(); }
        F function;
    };

    std::coroutine_handle<> handle_;
    std::unique_ptr<Concept> callable_;
};

// Where work runs. Everything in the runtime (tasks, strands, timers, the
// blocking lanes) talks to this one interface, so another event loop needs a
// small class only. The Qt program's main-thread executor is, in essence:
//
//     class MainThreadExecutor final : public Executor {
//         void post(Job job) override {
//             QMetaObject::invokeMethod(qApp, [j = std::move(job)]() mutable { j(); },
//                                       Qt::QueuedConnection);
//         }
//         bool isCurrent() const noexcept override {
//             return QThread::currentThread() == qApp->thread();
//         }
//     };
//
// Contract for implementations:
// - post() is thread-safe and never runs the job inline: it queues the job and
//   returns, so a caller may hold its own locks while posting.
// - Every accepted job runs exactly once (executors that shut down run what
//   they hold first, or document that they drop it).
// - A job must not throw; one that does is reported through
//   reportUnhandledError (UnhandledError.h) and dropped.
// - The executor outlives every job and every task that may still post to it.
class Executor {
public:
    virtual ~Executor() = default;

    virtual void post(Job job) = 0;

    // True when the calling thread is running a job of this executor right
    // now. Used only to skip a needless hop; the default (false) is always
    // correct, merely slower.
    virtual bool isCurrent() const noexcept { return false; }

protected:
    Executor() = default;
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;
};

} // namespace zorvik
