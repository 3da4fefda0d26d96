#pragma once

// Test code that runs in a process of its own: forked (to drop root, or to
// enter a mount namespace, without touching the test process), or this test
// binary started again for a named entry point.
//
// A child has exactly three outcomes:
//  - it answers: it exits 0, and its answer is its standard output (the
//    text its body returned, after anything the body printed there);
//  - it cannot run on this machine (no loop device, no mount namespace, no
//    strace, not root): it exits with `cannotRunHereStatus` and its standard
//    error says why; the caller skips the test with that reason;
//  - anything else (a signal, another exit status, an exception leaving the
//    body, a "cannot run here" without a reason) throws `ChildFailed` in the
//    parent, naming what happened and carrying the child's standard error and
//    output, so the test fails.
// A crash in a child is never a skip.

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorvik::test {

// The exit status of a child that cannot run on this machine.
inline constexpr int cannotRunHereStatus = 77;
// The exit status of a child whose body let an exception out.
inline constexpr int exceptionStatus = 70;

// Thrown inside a child (or by the code that prepares it) when this machine
// lacks what the child needs; the message is the reason.
class CannotRunHere : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Thrown in the parent when a child neither answered nor said it cannot run.
class ChildFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ChildAnswer {
    // Absent when the child cannot run on this machine; `reason` then says why.
    std::optional<std::string> answer;
    std::string reason;
};

// "exited with status 3", "was killed by signal SIGSEGV (Segmentation fault)".
std::string describeChildStatus(int waitStatus);

// Runs `body` in a forked child and returns its answer. Fork only while the
// test process runs no other threads (the child has only the forking one).
ChildAnswer runForked(const std::function<std::string()>& body);

// Runs a program; its standard output is the answer. `environment` entries
// ("NAME=value") are added to (or replace those of) this process's.
ChildAnswer runProgram(const std::vector<std::string>& argv,
                       const std::vector<std::string>& environment = {});

// A named entry point of the test binary, run only as a child: this binary
// started again with "--zorvik-child <name> <arguments...>".
using ChildEntry = std::function<std::string(const std::vector<std::string>& arguments)>;

// Registers an entry point under a name (at static initialisation).
struct ChildEntryRegistration {
    ChildEntryRegistration(const std::string& name, ChildEntry entry);
};

// The entry point's answer when run in this process (REQUIRES: registered).
std::string runChildEntryHere(const std::string& name, const std::vector<std::string>& arguments);

// The command line that runs the entry point in a new process of this binary.
std::vector<std::string> childEntryCommand(const std::string& name,
                                           const std::vector<std::string>& arguments);

// The command line that runs the tests `filter` selects, of suites whose
// names end in "ChildStep", in a new process of this binary. Such suites are
// steps of another test (each a process of the program), never tests of
// their own: a test binary lists and runs them only when started this way.
// The child fails unless it ran at least one test and every test passed.
std::vector<std::string> childStepCommand(const std::string& filter);

// The path of this test binary.
std::string selfExecutable();

// What a test binary's main() does first: when asked for an entry point,
// runs it and exits the process with its outcome; otherwise prepares
// GoogleTest (consuming its flags from argv).
void initTests(int* argc, char** argv);

// Runs the tests initTests prepared; the process's exit status.
int runTests();

} // namespace zorvik::test
