#pragma once

#include "ZorvikCore/Runtime/Executor.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/Task.h"

#include <QObject>
#include <QPointer>

#include <optional>
#include <string>

class QWidget;

namespace zorvik::app {

// The one piece of asynchronous work a view keeps running for what it shows:
// a thumbnail load, a score fetch, a hover delay. Each `restart` stops the
// run before it and starts the new one on the main executor, so a result
// that arrives late belongs to a run that was told to stop.
//
// Stopping is cooperative: a run must check its stop token after every await
// (`co_await this_task::checkCancellation()`, or the runtime's cancellable
// waits such as `clock.sleep`) and then change nothing. A stopped run that
// throws CancellationError ends silently; any other failure is reported as
// an unhandled error, never lost.
//
// Given a widget, the run also stops when the widget is hidden, and always
// when the ViewTask is destroyed (a member of its view: the view's
// destruction stops it). Main thread only.
//
// A QObject only to watch its widget's events; it declares no signals or
// slots (moc cannot read the coroutine headers this one includes).
class ViewTask final : public QObject {
public:
    explicit ViewTask(Executor& main, QWidget* owner = nullptr);
    ~ViewTask() override;

    ViewTask(const ViewTask&) = delete;
    ViewTask& operator=(const ViewTask&) = delete;

    // Stops the current run (if any) and starts `run` under `key`.
    void restart(std::string key, Task<void> run);

    // Starts `makeRun()` under `key` unless a run with this key is still
    // going: the `.task(id:)` of a view whose input may be re-announced
    // unchanged. `makeRun` is called only when a run starts.
    template <class MakeRun>
    void ensure(const std::string& key, MakeRun&& makeRun) {
        if (isRunning() && key_ == key) {
            return;
        }
        restart(key, std::forward<MakeRun>(makeRun)());
    }

    // Stops the current run; the key is forgotten.
    void cancel() noexcept;

    // Whether a run was started and has neither finished nor been stopped.
    bool isRunning() const;
    // The key of the last run started, while it was not stopped.
    const std::optional<std::string>& key() const noexcept { return key_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Executor& main_;
    QPointer<QWidget> owner_;
    SharedTask<void> current_;
    std::optional<std::string> key_;
};

} // namespace zorvik::app
