/*
 * Drives a BoundedTaskScheduler one action at a time on a ManualExecutor and compares its complete
 * visible state with an expected line of text after each step. Scenario tables hold action
 * strings; play feeds them to a Harness, which spawns one coroutine per submitted request, holds
 * its operation at a gate, and runs the executor until nothing is left to do before the state is
 * described. Other tests use the executor directly, either to stop between two hops of a request
 * or because only the result of a call matters, as with request validation, limits and the place
 * where an operation runs.
 */
#include "SchedulingTestSupport.h"

#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Runtime/OneShot.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Scheduling/BoundedTaskScheduler.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace zorvik {
namespace {

using test::scopeAt;

// The project and request identities are drawn anew on each call, so two contexts share only what
// the caller passes in. The scenarios about repeated identities therefore turn on taskID alone.
RequestContext contextFor(TaskID taskID, std::int64_t generation = 0) {
    return RequestContext{ProjectID::random(), std::nullopt, taskID,
                          RequestID::random(), generation,   std::nullopt};
}

// What a finished call ended with: its value, "cancelled", or
// "<kind>: <message>".
template <class T>
std::string outcomeOf(const SharedTask<T>& task) {
    try {
        // The branch is picked at compile time because a void get() has no value to return as
        // text. The other branch needs a T that converts to std::string, which is why the test
        // with an int task calls get() itself.
        if constexpr (std::is_void_v<T>) {
            task.get();
            return "done";
        } else {
            return task.get();
        }
    } catch (const ProjectError& error) {
        return std::string(kindName(error.kind())) + ": " + error.message();
    } catch (const CancellationError&) {
        return "cancelled";
    }
}

// Requests submitted by name to one scheduler on a manual executor. Each
// request's operation records that it started and then waits for the test to
// finish or fail it, so every state is reached on purpose.
class Harness {
public:
    Harness(int concurrent, int waiting) : scheduler_(executor_, concurrent, waiting) {}

    ManualExecutor& executor() { return executor_; }
    BoundedTaskScheduler& scheduler() { return scheduler_; }

    // Action grammar, words separated by spaces:
    //   submit <name> fg|bg [k:key1,key2] [w:/a/b] [r:/a] [w:all] [id:<other name>]
    //   finish <name> | fail <name> | cancel <name>
    // A submit without k: has the key "key-<name>".
    void perform(const std::string& action) {
        // A name that was never submitted makes at() throw below, so a mistyped action ends the
        // test instead of passing unnoticed.
        std::istringstream words(action);
        std::string verb, name;
        words >> verb >> name;
        if (verb == "submit") {
            submit(name, words);
        } else if (verb == "finish") {
            // The gate delivers the request's own name as its value. describe() relies on this to
            // tell a normal finish from an error text.
            requests_.at(name).gate.resume(name);
        } else if (verb == "fail") {
            requests_.at(name).gate.fail(
                std::make_exception_ptr(ProjectError::storage("Disk full")));
        } else if (verb == "cancel") {
            // Cancelling a running request shows nothing until its gate opens: in the tables A is
            // still "run" after "cancel A" and turns to "cancelled" only after "finish A". A
            // waiting request changes at once.
            requests_.at(name).task.cancel();
        } else {
            // FAIL() returns from the enclosing function, which must therefore return void; the
            // executor is not run for an unknown action.
            FAIL() << "unknown action " << action;
        }
        // Lets everything settle before anyone looks. After "finish A" this run delivers A's
        // value, gives the freed slot to the next request and brings that request's operation up
        // to its own gate.
        executor_.runUntilIdle();
    }

    // "A=run B=wait C=done | B": every request in submission order, then the
    // waiting queue in order.
    std::string describe() {
        std::string text;
        // Walks order_ and not requests_, since the map would list the names alphabetically and
        // not by submission.
        for (const std::string& name : order_) {
            const Request& request = requests_.at(name);
            std::string state;
            if (request.task.isDone()) {
                // A value equal to the request's name means the gate was resumed normally and is
                // shortened to "done". Error texts and "cancelled" stay as they are.
                state = outcomeOf(request.task);
                if (state == name) {
                    state = "done";
                }
            } else {
                // Names are never removed from started_, so this is meaningful only once isDone()
                // has ruled out a finished request.
                state = started_->contains(name) ? "run" : "wait";
            }
            text += (text.empty() ? "" : " ") + name + "=" + state;
        }
        text += " |";
        // The scheduler reports contexts, not test names, so each task identity is translated back
        // through nameOf.
        for (const RequestContext& waiting : snapshot().waiting) {
            text += " " + nameOf(waiting.taskID);
        }
        return text;
    }

    // The scheduler's snapshot is itself a task and has a result only after the executor has run
    // it. Running to idle also advances all other pending work, so this must not be called while a
    // test keeps two requests between hops.
    SchedulerSnapshot snapshot() {
        auto task = spawn(executor_, scheduler_.snapshot());
        executor_.runUntilIdle();
        return task.get();
    }

private:
    // The gate kept here and the copy awaited by the operation must refer to the same shot,
    // because perform resumes this one. The identity is stored so that a later "id:" option can
    // reuse it and nameOf can search for it.
    struct Request {
        TaskID taskID;
        OneShot<std::string> gate;
        SharedTask<std::string> task;
    };

    // Everything but the scheduler is taken by value, so it lives in the coroutine frame while the
    // request is suspended and does not depend on the locals of submit. The scheduler is held by
    // reference and must outlive the task.
    static Task<std::string>
    runRequest(BoundedTaskScheduler& scheduler, RequestContext context, std::set<std::string> keys,
               std::vector<FileTreeAccess> trees, WorkPriority priority, OneShot<std::string> gate,
               std::shared_ptr<std::set<std::string>> started, std::string name) {
        auto operation = [gate, started, name]() -> Task<std::string> {
            // Runs only when the scheduler really starts the operation, which makes membership in
            // this set the proof of "run". The operation then stays suspended until the test opens
            // the gate.
            started->insert(name);
            co_return co_await gate;
        };
        // A coroutine lambda reads its captures through the closure object, not through its own
        // frame, so the closure is moved into the call and is not left behind as a reference to a
        // local.
        co_return co_await scheduler.run(std::move(context), std::move(keys), std::move(trees),
                                         priority, std::move(operation));
    }

    void submit(const std::string& name, std::istringstream& words) {
        std::string word;
        words >> word;
        // Any word other than "fg" counts as background.
        const WorkPriority priority =
            word == "fg" ? WorkPriority::foreground : WorkPriority::background;
        std::set<std::string> keys;
        std::vector<FileTreeAccess> trees;
        TaskID taskID = TaskID::random();
        // Records that a k: option was present, which decides below whether the default key is
        // added.
        bool keyed = false;
        while (words >> word) {
            // Cuts off the two characters of "k:", "w:" or "r:". The "id:" prefix has three, so
            // that branch cuts the word itself. An option needs at least two characters, since
            // substr throws when the start lies past the end.
            const std::string value = word.substr(2);
            if (word.starts_with("k:")) {
                keyed = true;
                std::istringstream list(value);
                std::string key;
                while (std::getline(list, key, ',')) {
                    keys.insert(key);
                }
            } else if (word.starts_with("w:") || word.starts_with("r:")) {
                trees.emplace_back(treeScope(value), word[0] == 'w' ? FileTreeAccessMode::write
                                                                    : FileTreeAccessMode::read);
            } else if (word.starts_with("id:")) {
                taskID = requests_.at(word.substr(3)).taskID;
            }
        }
        // The default key is unique to the name, so requests without k: do not conflict through
        // keys. With one slot, "submit A bg" and "submit B bg" make B wait for the slot and for
        // nothing else.
        if (!keyed) {
            keys.insert("key-" + name);
        }
        // The task starts out empty because spawning it needs a copy of this request's gate, which
        // has to exist first.
        Request request{taskID, OneShot<std::string>(), {}};
        request.task =
            spawn(executor_, runRequest(scheduler_, contextFor(taskID), std::move(keys),
                                        std::move(trees), priority, request.gate, started_, name));
        // emplace keeps an existing entry while order_ would still gain a second one, so names
        // must be unique within a scenario. A repeated identity is therefore submitted under a new
        // name, such as A2 with id:A.
        requests_.emplace(name, request);
        order_.push_back(name);
    }

    // The leading slash makes the first part empty, and empty parts are skipped: "/a/b" becomes
    // the components a and b. Only the exact word "all" selects the scope of all trees.
    static FileTreeScope treeScope(const std::string& path) {
        if (path == "all") {
            return FileTreeScope::all();
        }
        std::vector<std::string> components;
        std::istringstream parts(path);
        std::string part;
        while (std::getline(parts, part, '/')) {
            if (!part.empty()) {
                components.push_back(part);
            }
        }
        return scopeAt(components);
    }

    // The latest unfinished request with this identity.
    std::string nameOf(const TaskID& id) const {
        // Searches newest first and skips finished requests, because "id:" lets several names
        // share one identity. After "submit A3 bg id:A", the names A, A2 and A3 share it, but A is
        // done and A2 was refused, so the waiting entry is A3.
        for (auto name = order_.rbegin(); name != order_.rend(); ++name) {
            const Request& request = requests_.at(*name);
            if (request.taskID == id && !request.task.isDone()) {
                return *name;
            }
        }
        // An identity that matches no unfinished request shows up as "?" in the compared text and
        // so fails the step visibly.
        return "?";
    }

    // The order of these members matters: scheduler_ is constructed from executor_, and
    // destruction in reverse order drops the requests before the scheduler and the scheduler
    // before the executor.
    ManualExecutor executor_;
    BoundedTaskScheduler scheduler_;
    std::map<std::string, Request> requests_;
    std::vector<std::string> order_;
    // Shared with the coroutine frames of the requests, so the set stays alive as long as one of
    // them can still insert into it.
    std::shared_ptr<std::set<std::string>> started_ = std::make_shared<std::set<std::string>>();
};

// The expected text is the complete output of describe() after the action, so a step also fails
// when a request it does not mention changes state.
struct Step {
    const char* action;
    const char* expected;
};

struct Scenario {
    const char* name;
    int concurrent;
    int waiting;
    std::vector<Step> steps;
};

// Each scenario gets a fresh harness, while its steps build on one another. ASSERT_EQ leaves play
// at the first wrong step, since the later ones would only repeat the damage; the caller's loop
// still goes on to the next scenario.
void play(const Scenario& scenario) {
    SCOPED_TRACE(scenario.name);
    Harness harness(scenario.concurrent, scenario.waiting);
    for (const Step& step : scenario.steps) {
        harness.perform(step.action);
        ASSERT_EQ(harness.describe(), step.expected) << "after: " << step.action;
    }
}

// Priority outranks arrival, and arrival decides among equals: B bg, C fg and D fg wait, and the
// one slot goes to C, then D, then B. The waiting list itself stays in arrival order, "B C D". In
// the last scenario a slot is free, yet C waits because it shares src with B, which itself waits
// for db; D shares nothing with them and starts.
TEST(BoundedTaskScheduler, AdmissionOrderAndPriority) {
    const Scenario scenarios[] = {
        {"first come, first served while the slots are full",
         1,
         4,
         {{"submit A bg", "A=run |"},
          {"submit B bg", "A=run B=wait | B"},
          {"submit C bg", "A=run B=wait C=wait | B C"},
          {"finish A", "A=done B=run C=wait | C"},
          {"finish B", "A=done B=done C=run |"},
          {"finish C", "A=done B=done C=done |"}}},
        {"a later foreground request starts before an earlier background one",
         1,
         4,
         {{"submit A bg", "A=run |"},
          {"submit B bg", "A=run B=wait | B"},
          {"submit C fg", "A=run B=wait C=wait | B C"},
          {"submit D fg", "A=run B=wait C=wait D=wait | B C D"},
          {"finish A", "A=done B=wait C=run D=wait | B D"},
          {"finish C", "A=done B=wait C=done D=run | B"},
          {"finish D", "A=done B=run C=done D=done |"}}},
        {"a foreground request that conflicts holds back a waiting background one",
         2,
         4,
         {{"submit A bg k:db", "A=run |"},
          {"submit B bg k:db", "A=run B=wait | B"},
          {"submit C fg k:db", "A=run B=wait C=wait | B C"},
          {"finish A", "A=done B=wait C=run | B"},
          {"finish C", "A=done B=run C=done |"}}},
        {"of two conflicting equals the earlier goes first, a free one passes both",
         2,
         4,
         {{"submit A bg k:db", "A=run |"},
          {"submit B bg k:db", "A=run B=wait | B"},
          {"submit C bg k:db", "A=run B=wait C=wait | B C"},
          {"submit D bg k:other", "A=run B=wait C=wait D=run | B C"},
          {"finish A", "A=done B=run C=wait D=run | C"},
          {"finish B", "A=done B=done C=run D=run |"}}},
        {"a waiting request behind a blocked one is held back only by what it shares",
         2,
         4,
         {{"submit A bg k:db", "A=run |"},
          {"submit B bg k:db,src", "A=run B=wait | B"},
          {"submit C bg k:src", "A=run B=wait C=wait | B C"},
          {"submit D bg k:log", "A=run B=wait C=wait D=run | B C"},
          {"finish D", "A=run B=wait C=wait D=done | B C"},
          {"finish A", "A=done B=run C=wait D=done | C"}}},
    };
    for (const Scenario& scenario : scenarios) {
        play(scenario);
    }
}

// With four slots and at most four requests the slots never run short, so each wait seen here
// comes from a conflict. Two reads of /a run together, while a write of /a/b has to wait until
// both have finished, not just the first.
TEST(BoundedTaskScheduler, KeyAndTreeConflicts) {
    const Scenario scenarios[] = {
        {"reads of one tree run together, a write inside waits",
         4,
         4,
         {{"submit A bg r:/a", "A=run |"},
          {"submit B bg r:/a", "A=run B=run |"},
          {"submit C bg w:/a/b", "A=run B=run C=wait | C"},
          {"finish A", "A=done B=run C=wait | C"},
          {"finish B", "A=done B=done C=run |"}}},
        {"a write of a parent waits for a read inside it; siblings do not meet",
         4,
         4,
         {{"submit A bg r:/a/b", "A=run |"},
          {"submit B bg w:/a/c", "A=run B=run |"},
          {"submit C bg w:/a", "A=run B=run C=wait | C"},
          {"submit D bg w:/x", "A=run B=run C=wait D=run | C"},
          {"finish A", "A=done B=run C=wait D=run | C"},
          {"finish B", "A=done B=done C=run D=run |"}}},
        {"a write of all conflicts with every tree access, not with none",
         4,
         4,
         {{"submit A bg w:all", "A=run |"},
          {"submit B bg r:/x", "A=run B=wait | B"},
          {"submit C bg", "A=run B=wait C=run | B"},
          {"finish A", "A=done B=run C=run |"}}},
        {"a shared key conflicts even without trees",
         4,
         4,
         {{"submit A bg k:file-operation-mutation,p1 w:/a", "A=run |"},
          {"submit B bg k:file-operation-mutation,p2 w:/x", "A=run B=wait | B"},
          {"submit C fg k:p1,file-operation-mutation", "A=run B=wait C=wait | B C"},
          {"finish A", "A=done B=wait C=run | B"},
          {"finish C", "A=done B=run C=done |"}}},
    };
    for (const Scenario& scenario : scenarios) {
        play(scenario);
    }
}

// Priority does not buy a waiting place: C fg is refused while background B holds the only one. In
// the identity scenario A2 and B2 have a free key and one of two waiting places is still open, so
// only the repeated identity can explain their refusal. Once A has finished its identity may be
// used again, and A3 is accepted.
TEST(BoundedTaskScheduler, WaitingBoundAndDuplicates) {
    const Scenario scenarios[] = {
        {"the queue holds at most maximumWaiting requests",
         1,
         1,
         {{"submit A bg", "A=run |"},
          {"submit B bg", "A=run B=wait | B"},
          {"submit C fg", "A=run B=wait C=conflict: Task queue is full | B"},
          {"finish A", "A=done B=run C=conflict: Task queue is full |"},
          {"submit D bg", "A=done B=run C=conflict: Task queue is full D=wait | D"}}},
        {"without waiting places a request that cannot start is refused",
         1,
         0,
         {{"submit A bg", "A=run |"},
          {"submit B fg k:other", "A=run B=conflict: Task queue is full |"}}},
        {"a task identity runs or waits once, whatever its resources",
         1,
         2,
         {{"submit A bg", "A=run |"},
          {"submit B bg", "A=run B=wait | B"},
          {"submit A2 bg k:free id:A",
           "A=run B=wait A2=conflict: Task identity is already scheduled | B"},
          {"submit B2 fg k:free id:B",
           "A=run B=wait A2=conflict: Task identity is already scheduled "
           "B2=conflict: Task identity is already scheduled | B"},
          {"finish A", "A=done B=run A2=conflict: Task identity is already scheduled "
                       "B2=conflict: Task identity is already scheduled |"},
          {"submit A3 bg id:A", "A=done B=run A2=conflict: Task identity is already scheduled "
                                "B2=conflict: Task identity is already scheduled A3=wait | A3"}}},
    };
    for (const Scenario& scenario : scenarios) {
        play(scenario);
    }
}

// In the first scenario a slot is free all along and C waits only for src, which the waiting B
// also claims. Cancelling B therefore starts C at once, although A still holds db.
TEST(BoundedTaskScheduler, CancellationAndErrors) {
    const Scenario scenarios[] = {
        {"a waiting request leaves the queue at once and lets others pass",
         2,
         4,
         {{"submit A bg k:db", "A=run |"},
          {"submit B bg k:db,src", "A=run B=wait | B"},
          {"submit C bg k:src", "A=run B=wait C=wait | B C"},
          {"cancel B", "A=run B=cancelled C=run |"},
          {"finish A", "A=done B=cancelled C=run |"}}},
        {"a cancelled waiting request frees its waiting place",
         1,
         1,
         {{"submit A bg", "A=run |"},
          {"submit B bg", "A=run B=wait | B"},
          {"cancel B", "A=run B=cancelled |"},
          {"submit C bg", "A=run B=cancelled C=wait | C"}}},
        {"a value returned after the cancel is discarded, the slot released",
         1,
         4,
         {{"submit A bg k:db", "A=run |"},
          {"submit B bg k:db", "A=run B=wait | B"},
          {"cancel A", "A=run B=wait | B"},
          {"finish A", "A=cancelled B=run |"}}},
    };
    for (const Scenario& scenario : scenarios) {
        play(scenario);
    }
    // An operation error reaches the caller unchanged and the next request
    // starts; an error also wins over a cancellation that came while the
    // operation ran.
    Harness harness(1, 4);
    // The two requests have different default keys, so B waits only for the single slot and its
    // start shows that the failed A gave that slot back.
    harness.perform("submit A bg");
    harness.perform("submit B bg");
    harness.perform("fail A");
    EXPECT_EQ(harness.describe(), "A=storage: Disk full B=run |");
    // An error wins over a cancellation that came while the operation ran.
    harness.perform("cancel B");
    harness.perform("fail B");
    EXPECT_EQ(harness.describe(), "A=storage: Disk full B=storage: Disk full |");
}

// The flag is captured by reference and must outlive the task. It shows whether the operation body
// was entered, which the outcome alone would not reveal.
Task<std::string> cancelledFirst(BoundedTaskScheduler& scheduler, bool& ran) {
    co_return co_await scheduler.run(contextFor(TaskID::random()), "key", WorkPriority::foreground,
                                     [&ran]() -> Task<std::string> {
                                         ran = true;
                                         co_return "ran";
                                     });
}

TEST(BoundedTaskScheduler, ARequestCancelledBeforeQueuingIsRefused) {
    ManualExecutor executor;
    BoundedTaskScheduler scheduler(executor, 1, 1);
    bool ran = false;
    auto task = spawn(executor, cancelledFirst(scheduler, ran));
    // The executor has not been run yet, so the cancellation is in place before the request takes
    // its first step. The slot and the waiting place are both free, which rules out a lack of room
    // as the reason for the refusal.
    task.cancel();
    executor.runUntilIdle();
    EXPECT_EQ(outcomeOf(task), "cancelled");
    EXPECT_FALSE(ran);
}

// A stop that lands after the request left its task for the scheduler but
// before the scheduler queued it. Here the stop's removal happens to reach the
// scheduler after the queuing step, with another request's queuing in
// between: the cancelled request must not take the one waiting place, even
// for that moment, or the other request is refused as if the queue were full.
TEST(BoundedTaskScheduler, AStopJustBeforeQueuingTakesNoWaitingPlace) {
    // A occupies the only slot and holds db, which leaves exactly one waiting place for the two
    // requests below.
    Harness harness(1, 1);
    harness.perform("submit A bg k:db");
    ManualExecutor& executor = harness.executor();
    OneShot<std::string> gate;
    const auto operation = [gate]() -> Task<std::string> {
        co_return co_await gate;
    };
    // The lambda is a temporary that is gone before its coroutine first runs. It captures nothing
    // and takes the scheduler and the operation as parameters, because parameters are kept in the
    // coroutine frame and captures are not.
    auto late = spawn(executor, [](BoundedTaskScheduler& s, auto op) -> Task<std::string> {
        co_return co_await s.run(contextFor(TaskID::random()), "db", WorkPriority::background, op);
    }(harness.scheduler(), operation));
    auto other = spawn(executor, [](BoundedTaskScheduler& s, auto op) -> Task<std::string> {
        co_return co_await s.run(contextFor(TaskID::random()), "db", WorkPriority::background, op);
    }(harness.scheduler(), operation));
    // Each task runs up to its hop onto the scheduler's strand.
    ASSERT_TRUE(executor.runOne());
    ASSERT_TRUE(executor.runOne());
    late.cancel();
    executor.runUntilIdle();
    EXPECT_EQ(outcomeOf(late), "cancelled");
    // Had the cancelled request taken the waiting place even briefly, this one would already be
    // done with "conflict: Task queue is full".
    EXPECT_FALSE(other.isDone());
    EXPECT_EQ(harness.snapshot().waiting.size(), 1u);
    // The gate is opened before the operation that awaits it has started. When A finishes, the
    // waiting request starts, finds its value ready and ends within the same run of the executor.
    gate.resume("x");
    harness.perform("finish A");
    EXPECT_EQ(outcomeOf(other), "x");
}

// The operation does nothing, so the outcome is "done" exactly when the request passed validation
// and ran.
Task<void> validation(BoundedTaskScheduler& scheduler, RequestContext context,
                      std::set<std::string> keys, std::vector<FileTreeAccess> trees) {
    co_await scheduler.run(std::move(context), std::move(keys), std::move(trees),
                           WorkPriority::background, []() -> Task<void> { co_return; });
}

TEST(BoundedTaskScheduler, RequestValidationTable) {
    const auto keys = [](int count) {
        std::set<std::string> result;
        for (int i = 0; i < count; ++i) {
            result.insert("key-" + std::to_string(i));
        }
        return result;
    };
    // Repeats one identical read access. The limit thus counts entries and not distinct trees: 128
    // copies pass and 129 are refused.
    const auto trees = [](int count) {
        return std::vector<FileTreeAccess>(
            static_cast<std::size_t>(count),
            FileTreeAccess(scopeAt({"a"}), FileTreeAccessMode::read));
    };
    struct Case {
        const char* name;
        std::int64_t generation;
        std::set<std::string> keys;
        std::vector<FileTreeAccess> trees;
        const char* expected;
    };
    // The cases keep only the pointer from c_str(), so this string must stay alive and unchanged
    // while the table is in use.
    const std::string invalid = "invalid: Invalid request context";
    // Pins both sides of each bound: 1 to 128 keys, at most 128 trees, a generation of zero or
    // more. The key with a zero byte is built with an explicit length of 3, as the literal would
    // otherwise end after "a".
    const Case cases[] = {
        {"one key", 0, keys(1), {}, "done"},
        {"128 keys and 128 trees", 7, keys(128), trees(128), "done"},
        {"negative generation", -1, keys(1), {}, invalid.c_str()},
        {"no key", 0, {}, {}, invalid.c_str()},
        {"129 keys", 0, keys(129), {}, invalid.c_str()},
        {"empty key", 0, {""}, {}, invalid.c_str()},
        {"key with a zero byte", 0, {std::string("a\0b", 3)}, {}, invalid.c_str()},
        {"129 trees", 0, keys(1), trees(129), invalid.c_str()},
    };
    ManualExecutor executor;
    // With no waiting places each request has to finish before the next is submitted; a slot left
    // occupied would turn the next outcome into a full-queue conflict.
    BoundedTaskScheduler scheduler(executor, 1, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto task =
            spawn(executor, validation(scheduler, contextFor(TaskID::random(), c.generation),
                                       c.keys, c.trees));
        executor.runUntilIdle();
        EXPECT_EQ(outcomeOf(task), c.expected);
    }
}

TEST(BoundedTaskScheduler, LimitsTable) {
    struct Case {
        int concurrent;
        int waiting;
        bool accepted;
    };
    // The accepted pairs are the corners of the allowed range, 1 to 64 concurrent and 0 to 10000
    // waiting. Each refused pair steps just outside one bound and keeps the other value valid, so
    // it is clear which limit refused it.
    const Case cases[] = {{1, 0, true},   {64, 10000, true}, {0, 1, false},
                          {65, 1, false}, {1, -1, false},    {1, 10001, false}};
    ManualExecutor executor;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.concurrent) + "/" + std::to_string(c.waiting));
        try {
            BoundedTaskScheduler scheduler(executor, c.concurrent, c.waiting);
            // Reached only if the constructor did not throw, so a limit that is wrongly accepted
            // fails here and one that is wrongly refused fails in the handler.
            EXPECT_TRUE(c.accepted);
        } catch (const ProjectError& error) {
            EXPECT_FALSE(c.accepted);
            EXPECT_EQ(error, ProjectError::invalid("Invalid task scheduler limits"));
        }
    }
}

// The operation notes whether it is on the given strand at the moment it runs. Both the vector and
// the strand are held by reference and must outlive the task.
Task<int> answer(BoundedTaskScheduler& scheduler, std::vector<std::string>& where,
                 const Strand& strand) {
    co_return co_await scheduler.run(contextFor(TaskID::random()), "k", WorkPriority::foreground,
                                     [&where, &strand]() -> Task<int> {
                                         where.push_back(strand.isCurrent() ? "on scheduler"
                                                                            : "off scheduler");
                                         co_return 42;
                                     });
}

TEST(BoundedTaskScheduler, SnapshotAndOperationPlacement) {
    // Two slots but one shared key: A runs, B and C wait for db, and one slot stays free. The
    // operation below uses another key and can therefore run at once in that slot.
    Harness harness(2, 4);
    harness.perform("submit A bg k:db");
    harness.perform("submit B fg k:db");
    harness.perform("submit C bg k:db");
    const SchedulerSnapshot snapshot = harness.snapshot();
    ASSERT_EQ(snapshot.active.size(), 1u);
    ASSERT_EQ(snapshot.waiting.size(), 2u);
    EXPECT_EQ(snapshot.active[0].generation, 0);

    // The operation runs on the caller's executor, not the scheduler's strand.
    std::vector<std::string> where;
    auto task =
        spawn(harness.executor(), answer(harness.scheduler(), where, harness.scheduler().strand()));
    harness.executor().runUntilIdle();
    EXPECT_EQ(task.get(), 42);
    EXPECT_EQ(where, std::vector<std::string>{"off scheduler"});
}

} // namespace
} // namespace zorvik
