/*
 * Checks that ViewTask keeps one keyed run at a time for a view: restart() replaces the run,
 * ensure() starts one only when needed, and hiding the view or destroying the task stops it.
 * OneShot results are resumed by hand and a manual executor moves the coroutines on, so a result
 * can be made to arrive after its run was stopped.
 */
#include "ZorvikApp/ViewKit/ViewTask.h"

#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Runtime/OneShot.h"
#include "ZorvikCore/Runtime/UnhandledError.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvik::app {
namespace view_task_test {

// A view's load: waits for its result, then shows it unless it was stopped.
Task<void> showWhenDelivered(OneShot<std::string> result, std::vector<std::string>* shown) {
    std::string value = co_await result;
    // Comes after the wait, so a run stopped while its result was on the way ends here and does
    // not reach the push.
    co_await this_task::checkCancellation();
    shown->push_back(std::move(value));
}

TEST(ViewTask, ARestartStopsTheRunBeforeItSoALateResultIsNeverShown) {
    ManualExecutor main;
    ViewTask task(main);
    std::vector<std::string> shown;
    OneShot<std::string> first;
    OneShot<std::string> second;

    task.restart("photo-a", showWhenDelivered(first, &shown));
    main.runUntilIdle();
    EXPECT_TRUE(task.isRunning());
    task.restart("photo-b", showWhenDelivered(second, &shown));
    main.runUntilIdle();
    EXPECT_EQ(task.key(), "photo-b");

    // The stopped run's result is delivered too, and first, yet must not be shown.
    first.resume("a");
    second.resume("b");
    main.runUntilIdle();
    EXPECT_EQ(shown, std::vector<std::string>{"b"});
    EXPECT_FALSE(task.isRunning());
}

TEST(ViewTask, EnsureKeepsARunningRunOfTheSameKeyAndRestartsForAnotherOrAFinishedOne) {
    ManualExecutor main;
    ViewTask task(main);
    std::vector<std::string> shown;
    OneShot<std::string> first;
    int made = 0;
    auto make = [&](OneShot<std::string> result) {
        // The result is captured by value because make's parameter is gone by the time ensure()
        // calls this; `made` counts those calls, and so the runs started.
        return [&, result] {
            ++made;
            return showWhenDelivered(result, &shown);
        };
    };

    task.ensure("photo-a", make(first));
    task.ensure("photo-a", make(OneShot<std::string>()));
    main.runUntilIdle();
    EXPECT_EQ(made, 1);
    first.resume("a");
    main.runUntilIdle();
    EXPECT_EQ(shown, std::vector<std::string>{"a"});

    OneShot<std::string> again;
    again.resume("a again");
    task.ensure("photo-a", make(again)); // the first run has finished
    main.runUntilIdle();
    EXPECT_EQ(made, 2);
    EXPECT_EQ(shown.back(), "a again");
}

TEST(ViewTask, HidingTheViewOrDestroyingTheTaskStopsTheRun) {
    ManualExecutor main;
    std::vector<std::string> shown;
    QWidget view;
    view.show();
    ViewTask task(main, &view);
    OneShot<std::string> hidden;
    task.restart("photo-a", showWhenDelivered(hidden, &shown));
    main.runUntilIdle();
    view.hide();
    // Checked before the executor is stepped again: hiding has to stop the run and clear its key
    // at once.
    EXPECT_FALSE(task.isRunning());
    EXPECT_FALSE(task.key().has_value());
    hidden.resume("a");
    main.runUntilIdle();

    OneShot<std::string> destroyed;
    {
        ViewTask shortLived(main);
        shortLived.restart("photo-b", showWhenDelivered(destroyed, &shown));
        main.runUntilIdle();
    }
    destroyed.resume("b");
    main.runUntilIdle();
    EXPECT_TRUE(shown.empty());
}

TEST(ViewTask, AFailureOtherThanStoppingIsReportedNotLost) {
    ManualExecutor main;
    std::vector<std::string> reported;
    UnhandledErrorReporter previous = setUnhandledErrorReporter(
        [&](std::string_view message) { reported.emplace_back(message); });
    ViewTask task(main);
    // The co_return makes this lambda a coroutine, so the exception is raised inside the run and
    // not at the call. It captures nothing, as the lambda itself is gone before the run starts on
    // the executor.
    task.restart("photo-a", []() -> Task<void> {
        throw std::runtime_error("decoder gone");
        co_return;
    }());
    main.runUntilIdle();
    task.cancel();
    // Put back before the assertions, since a failing ASSERT returns early and would leave a
    // reporter installed that refers to the local `reported`.
    setUnhandledErrorReporter(std::move(previous));
    ASSERT_EQ(reported.size(), 1U);
    EXPECT_NE(reported[0].find("decoder gone"), std::string::npos) << reported[0];
}

} // namespace view_task_test
} // namespace zorvik::app
