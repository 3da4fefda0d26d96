#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik::test {

// One system call of a traced run, as `strace -f -y` printed it.
struct TracedCall {
    // The thread that made it (strace's pid prefix).
    int thread = 0;
    std::string name;
    // The text between the parentheses: descriptors as "3</path>" (-y).
    std::string arguments;
    // The text after " = ": "0", "3</path>", "-1 ENOENT (...)", or "?" for a
    // call the process died in.
    std::string result;
    // 1-based: how many calls of `name` `thread` had made up to this one.
    std::size_t ordinal = 0;

    // The arguments split at their top-level commas, each trimmed.
    std::vector<std::string> argumentList() const;
    // The path of descriptor argument `index` ("3</a/b>" gives "/a/b"), or
    // of the returned descriptor when `index` is absent.
    std::optional<std::string> descriptorPath(std::optional<std::size_t> index) const;
    // The returned number; absent for "?" and failures.
    std::optional<std::int64_t> returned() const;
    // The call as one line, for messages.
    std::string text() const;
};

// A traced run: how the traced program ended, what it printed and its calls
// in the order strace reported them (a call split by another thread's call
// is put together and counted where it started).
struct TraceRun {
    // The program's exit status, or -1 when a signal ended it.
    int exitStatus = -1;
    // The signal that ended it, 0 when it exited.
    int signal = 0;
    std::string output;
    std::vector<TracedCall> calls;

    bool killed() const { return signal == 9; }
};

struct TraceOptions {
    // strace's -e trace= set, for example "%file,%desc" or "openat,unlinkat".
    std::string calls;
    // strace's -e inject= text, empty for none.
    std::string inject;
    // Extra environment entries ("NAME=value") for the program.
    std::vector<std::string> environment;
};

// Runs `argv` under `strace -f -qq -y -s 0 --seccomp-bpf` with the given
// calls traced and the program's standard output and error captured, and
// parses the log. Throws std::runtime_error when strace cannot run.
TraceRun traced(const std::vector<std::string>& argv, const TraceOptions& options);

// Why strace cannot trace here (not installed, ptrace not permitted), or
// empty: what a test skips with.
std::string tracingUnavailable();

// The calls of an strace -f log (lines "<pid> <call>"), ordinals counted.
std::vector<TracedCall> parseTrace(std::string_view log);

// Whether an openat's flags create a file (O_CREAT or O_TMPFILE).
bool createsFile(const TracedCall& call);

} // namespace zorvik::test
