// Every way a child can end, through each way of starting one: only an
// answer passes, only an explicit "cannot run here" with its reason skips,
// and anything else fails the test saying what happened.

#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace zorvik::test {
namespace {

// No core file for the children that crash on purpose.
void withoutCoreFile() {
    // The limit belongs to the calling process, so the bodies call this inside the child and the
    // test process keeps its own limit.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

// One expected ending. `body` is a plain function pointer, so the lambdas in the table can capture
// nothing. The table of child steps further down reuses this type with a null `body`, since those
// steps are started by test name.
struct Case {
    const char* name;
    std::string (*body)();
    // Exactly one of the three is set: the answer, the reason to skip, or
    // texts the failure's message holds.
    const char* answer;
    const char* reason;
    // Each text must occur somewhere in the message; their order doesn't matter.
    std::vector<std::string> failure;
};

const Case cases[] = {
    {"answers", [] { return std::string("forty-two"); }, "forty-two", nullptr, {}},
    {"cannot-run-here",
     []() -> std::string { throw CannotRunHere("no usable loop device control"); },
     nullptr,
     "no usable loop device control",
     {}},
    {"cannot-run-here-without-reason",
     []() -> std::string { ::_exit(cannotRunHereStatus); },
     nullptr,
     nullptr,
     {"exited with status 77 (cannot run here) without saying why"}},
    {"aborts",
     []() -> std::string {
         withoutCoreFile();
         // stderr is unbuffered, so this text is out before abort() ends the process without
         // flushing stdio.
         std::fputs("journal record 3 is torn\n", stderr);
         std::abort();
     },
     nullptr,
     nullptr,
     {"was killed by signal SIGABRT (Aborted)", "journal record 3 is torn"}},
    {"segfaults",
     []() -> std::string {
         withoutCoreFile();
         std::raise(SIGSEGV);
         // Reached only if the signal did not kill the child; the answer then makes expectOutcome
         // report "passed as still here".
         return "still here";
     },
     nullptr,
     nullptr,
     {"was killed by signal SIGSEGV (Segmentation fault)"}},
    {"throws",
     []() -> std::string { throw std::runtime_error("the holder is not empty"); },
     nullptr,
     nullptr,
     {"exited with status 70", "exception: the holder is not empty"}},
    {"exits-with-another-status",
     []() -> std::string {
         std::fputs("half done\n", stdout);
         // _exit() skips the stdio flush, so without this call the buffered text would be lost and
         // "half done" could not appear in the message.
         std::fflush(stdout);
         ::_exit(3);
     },
     nullptr,
     nullptr,
     {"exited with status 3", "its standard error is empty", "half done"}},
};

// Runs during static initialization, after `cases` above it in the same file, so the entries are
// registered before main() starts, also when this binary is started again as a child.
const bool registered = [] {
    for (const Case& c : cases) {
        // Being static, this is one vector shared by all iterations, and the registrations live
        // until the program exits. The lambdas may hold `c` by reference because `cases` lives as
        // long.
        static std::vector<ChildEntryRegistration> registrations;
        registrations.emplace_back(c.name,
                                   [&c](const std::vector<std::string>&) { return c.body(); });
    }
    return true;
}();

// Runs one case and checks its ending against whichever expectation is set. A returned ChildAnswer
// means an answer or a skip; a failure arrives as ChildFailed.
void expectOutcome(const Case& c, const std::function<ChildAnswer()>& run) {
    try {
        const ChildAnswer outcome = run();
        if (c.answer != nullptr) {
            EXPECT_EQ(outcome.answer, std::optional<std::string>(c.answer));
        } else if (c.reason != nullptr) {
            EXPECT_EQ(outcome.answer, std::nullopt);
            EXPECT_EQ(outcome.reason, c.reason);
        } else {
            // The child was expected to fail but run() returned, so show the answer it gave or, if
            // it gave none, the skip reason.
            ADD_FAILURE() << "passed as " << outcome.answer.value_or("skip: " + outcome.reason);
        }
    } catch (const ChildFailed& failure) {
        const std::string message = failure.what();
        // A case expecting an answer or a skip has no failure texts. Without this check the loop
        // below would run zero times and let the unexpected failure pass.
        EXPECT_TRUE(!c.failure.empty()) << message;
        for (const auto& text : c.failure) {
            EXPECT_NE(message.find(text), std::string::npos) << message;
        }
    }
}

TEST(ChildProcess, OnlyAnAnswerPassesAndOnlyAReasonSkips) {
    ASSERT_TRUE(registered);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            SCOPED_TRACE("forked");
            expectOutcome(c, [&] { return runForked(c.body); });
        }
        {
            SCOPED_TRACE("this binary started again");
            expectOutcome(c, [&] { return runProgram(childEntryCommand(c.name, {})); });
        }
    }
}

// Steps of another test, run only through childStepCommand.
TEST(ChildProcessChildStep, Passes) {
    SUCCEED();
}

TEST(ChildProcessChildStep, Fails) {
    ADD_FAILURE() << "the step's own failure";
}

TEST(ChildProcessChildStep, Skips) {
    GTEST_SKIP() << "a step that skips";
}

TEST(ChildProcess, ChildStepsRunOnlyAsChildrenAndFailAsTheirTestsDo) {
    const auto listed = runProgram({selfExecutable(), "--gtest_list_tests"}).answer.value();
    EXPECT_EQ(listed.find("ChildProcessChildStep"), std::string::npos) << listed;
    // Guards the check above, which an empty listing would also satisfy.
    EXPECT_NE(listed.find("OnlyAnAnswerPassesAndOnlyAReasonSkips"), std::string::npos);

    // Here a non-null `answer` only marks the step that should pass; its text is not compared. No
    // test is called "Renamed", so that row covers a step name that matches nothing, which must
    // fail instead of passing with zero tests run.
    const Case steps[] = {
        {"ChildProcessChildStep.Passes", nullptr, "", nullptr, {}},
        {"ChildProcessChildStep.Fails",
         nullptr,
         nullptr,
         nullptr,
         {"exited with status 1", "the step's own failure"}},
        {"ChildProcessChildStep.Skips", nullptr, nullptr, nullptr, {"a step skipped"}},
        {"ChildProcessChildStep.Renamed", nullptr, nullptr, nullptr, {"ran no test"}},
    };
    for (const Case& step : steps) {
        SCOPED_TRACE(step.name);
        try {
            const auto outcome = runProgram(childStepCommand(step.name));
            EXPECT_NE(step.answer, nullptr) << "passed";
            // A missing answer becomes an empty text, which fails the search.
            EXPECT_NE(outcome.answer.value_or("").find("[  PASSED  ] 1 test"), std::string::npos);
        } catch (const ChildFailed& failure) {
            const std::string message = failure.what();
            EXPECT_TRUE(!step.failure.empty()) << message;
            for (const auto& text : step.failure) {
                EXPECT_NE(message.find(text), std::string::npos) << message;
            }
        }
    }
}

} // namespace
} // namespace zorvik::test
