#pragma once

#include <functional>
#include <optional>
#include <stop_token>

// The analyses and clarity scores in progress, so that process exit can stop
// them and wait for them before the libraries they run in (OpenCV's model
// runtime among them) tear down their own static state.
//
// An exit handler (armed with armExitDrain) marks the process as exiting,
// requests stop on every call in progress and waits, up to 10 seconds, until
// none is left; calls that start afterwards are refused. Exit handlers run in
// the reverse order of their registration, so the drain must be registered
// after the libraries made the state it protects: it is armed when the
// library loads, by the first call, and again after a model load and after
// the first completed analysis and score.
namespace zorvik::optical {

// One analysis or score call, from its start to its end. Not movable.
class ActiveCall {
public:
    // Joins the request's stop token. Arms the drain on the process's first
    // call.
    explicit ActiveCall(const std::stop_token& request);
    ~ActiveCall();
    ActiveCall(const ActiveCall&) = delete;
    ActiveCall& operator=(const ActiveCall&) = delete;

    // False when the process is exiting: the call must do nothing.
    bool admitted() const noexcept { return admitted_; }
    // Stops when the request stops or the process exits.
    std::stop_token token() const noexcept { return source_.get_token(); }

private:
    struct Forward {
        std::stop_source* source;
        void operator()() const noexcept { source->request_stop(); }
    };

    std::stop_source source_;
    std::optional<std::stop_callback<Forward>> forward_;
    bool admitted_ = false;
};

// Registers the drain as an exit handler once more (at most 32 times in all),
// so that it runs before every exit handler registered so far.
void armExitDrain() noexcept;

// Runs the drain now, as process exit does (for tests: afterwards every call
// is refused for the rest of the process).
void drainForExit() noexcept;

} // namespace zorvik::optical
