/*
 * Runs a program under strace and turns the log into TracedCall records. traced() builds the
 * command line, forks, drains the program's output through a pipe, waits for the end and hands the
 * log to parseTrace(), which joins calls split over two lines and numbers them by thread and name.
 * The TracedCall methods pick the stored text apart on demand, passing over quoted strings and
 * descriptor paths as the parser does. tracingUnavailable() makes a trial run through the same
 * path.
 */
#include "tests/support/SyscallTrace.h"

#include "tests/support/TempDirectory.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorvik::test {

namespace {

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// The index just past the parenthesis that closes the one at `open`,
// skipping quoted strings (with escapes) and -y paths ("<...>" after a
// descriptor number or AT_FDCWD); npos when the text ends first.
std::size_t closingParenthesis(std::string_view text, std::size_t open) {
    // One depth serves all three kinds of bracket. In `read(3</a)b>, "x)", 1) = 1` the parentheses
    // in the path and the string are passed over, so the last one takes the depth from 1 to 0 and
    // the index after it is returned.
    int depth = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                // A backslash takes the next character with it, so an escaped quote does not end
                // the string.
                if (text[i] == '\\') {
                    ++i;
                }
            }
        } else if (c == '<' && i > 0 &&
                   std::isalnum(static_cast<unsigned char>(text[i - 1])) != 0) {
            const auto end = text.find('>', i);
            if (end == std::string_view::npos) {
                return std::string_view::npos;
            }
            i = end;
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            if (--depth == 0 && c == ')') {
                return i + 1;
            }
        }
    }
    return std::string_view::npos;
}

// "<pid> <rest>": the pid and the rest.
bool splitPid(std::string_view line, int& pid, std::string_view& rest) {
    const auto space = line.find(' ');
    if (space == std::string_view::npos) {
        return false;
    }
    const auto [end, error] = std::from_chars(line.data(), line.data() + space, pid);
    // The number must fill the whole span before the space: "12x read(...)" is refused.
    if (error != std::errc() || end != line.data() + space) {
        return false;
    }
    rest = line.substr(space + 1);
    // Short pids may be padded to a column, so further spaces go too and `rest` starts at the
    // call.
    while (!rest.empty() && rest.front() == ' ') {
        rest.remove_prefix(1);
    }
    return true;
}

// Reads until end of file, which comes once no process holds the pipe's write end. A read
// interrupted by a signal is repeated; another error ends the loop and what was gathered so far is
// returned.
std::string readAll(int fd) {
    std::string output;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        output.append(buffer, static_cast<std::size_t>(n));
    }
    return output;
}

} // namespace

std::vector<std::string> TracedCall::argumentList() const {
    std::vector<std::string> list;
    // Wrapped so closingParenthesis-style skipping applies to the whole text.
    const std::string_view text = arguments;
    // The outer parentheses are already gone, so a comma at depth 0 separates arguments. `3</a,b>,
    // {x=1, y=2}, 5` gives three items: the commas in the path and in the braces do not split.
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\') {
                    ++i;
                }
            }
        } else if (c == '<' && i > 0 &&
                   std::isalnum(static_cast<unsigned char>(text[i - 1])) != 0) {
            const auto end = text.find('>', i);
            // A path that never closes takes the rest of the text into the current argument.
            i = end == std::string_view::npos ? text.size() : end;
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            --depth;
        } else if (c == ',' && depth == 0) {
            list.push_back(trimmed(text.substr(start, i - start)));
            start = i + 1;
        }
    }
    // Empty arguments give an empty list, not a list of one empty string.
    if (start < text.size()) {
        list.push_back(trimmed(text.substr(start)));
    }
    return list;
}

std::optional<std::string> TracedCall::descriptorPath(std::optional<std::size_t> index) const {
    std::string text;
    if (index) {
        const auto list = argumentList();
        if (*index >= list.size()) {
            return std::nullopt;
        }
        text = list[*index];
    } else {
        text = result;
    }
    const auto open = text.find('<');
    // The search result is tested first, so back() is not called on empty text. In `3</a/b>`, 7
    // characters long, `open` is 1 and the path is 7 - 1 - 2 = 4 characters: "/a/b".
    if (open == std::string::npos || text.back() != '>' || open == 0) {
        return std::nullopt;
    }
    return text.substr(open + 1, text.size() - open - 2);
}

std::optional<std::int64_t> TracedCall::returned() const {
    std::int64_t value = 0;
    // Parsing stops at the first character that is no digit, so `3</path>` gives 3. "?" fails to
    // parse, and "-1 ENOENT (...)" is dropped as negative.
    const auto [end, error] = std::from_chars(result.data(), result.data() + result.size(), value);
    if (error != std::errc() || end == result.data() || value < 0) {
        return std::nullopt;
    }
    return value;
}

std::string TracedCall::text() const {
    return std::to_string(thread) + " " + name + "(" + arguments + ") = " + result;
}

std::vector<TracedCall> parseTrace(std::string_view log) {
    std::vector<TracedCall> calls;
    // Calls another thread interrupted: the start of their line by thread,
    // and where they stand in `calls`.
    std::map<int, std::pair<std::string, std::size_t>> unfinished;
    // The last ordinal given for a thread and call name; a new pair starts at 0, so the first
    // increment gives 1.
    std::map<std::pair<int, std::string>, std::size_t> counts;
    // Fills name, arguments and result from one whole line. Returns false and leaves `call` as it
    // was when the parentheses do not close.
    const auto complete = [&](TracedCall& call, std::string_view line) {
        const auto open = line.find('(');
        const auto close = closingParenthesis(line, open);
        if (open == std::string_view::npos || close == std::string_view::npos) {
            return false;
        }
        call.name = std::string(line.substr(0, open));
        // `close` is one past the parenthesis, so 2 is taken off: in `close(3) = 0` the indexes
        // are 5 and 8, which leaves 8 - 5 - 2 = 1 character, "3".
        call.arguments = std::string(line.substr(open + 1, close - open - 2));
        // The search for the result starts after the arguments, so a "= " inside them cannot be
        // taken for it.
        auto rest = line.substr(close);
        const auto equals = rest.find("= ");
        call.result = equals == std::string_view::npos ? "" : trimmed(rest.substr(equals + 2));
        return true;
    };
    std::size_t position = 0;
    while (position < log.size()) {
        auto end = log.find('\n', position);
        if (end == std::string_view::npos) {
            end = log.size();
        }
        const std::string_view line = log.substr(position, end - position);
        position = end + 1;
        int pid = 0;
        std::string_view rest;
        // `12 +++ exited with 0 +++` and `12 --- SIGCHLD ... ---` report exits and signals, not
        // calls.
        if (!splitPid(line, pid, rest) || rest.empty() || rest.front() == '+' ||
            rest.front() == '-') {
            continue;
        }
        if (rest.starts_with("<... ")) {
            const auto found = unfinished.find(pid);
            const auto resumed = rest.find("resumed>");
            if (found == unfinished.end() || resumed == std::string_view::npos) {
                continue;
            }
            // 8 is the length of "resumed>". The saved `read(3</a>,` and the resumed ` ""..., 1) =
            // 1` join into a line that parses as if it had never been split.
            const std::string whole = found->second.first + std::string(rest.substr(resumed + 8));
            // Rewrites the entry where it stands, so its place and ordinal stay those of its
            // start. If the joined line does not parse, the entry keeps "?" as its result.
            complete(calls[found->second.second], whole);
            unfinished.erase(found);
            continue;
        }
        TracedCall call;
        call.thread = pid;
        const auto cut = rest.find(" <unfinished ...>");
        if (cut != std::string_view::npos) {
            const std::string_view start = rest.substr(0, cut);
            const auto open = start.find('(');
            if (open == std::string_view::npos) {
                continue;
            }
            call.name = std::string(start.substr(0, open));
            // Holds until a resumed line replaces it, and stays when the process died in the call.
            // The arguments stay empty until then as well.
            call.result = "?";
            call.ordinal = ++counts[{pid, call.name}];
            // An index rather than a pointer, because a later push_back may move the elements.
            // Taken before the push, calls.size() is the index the new entry gets.
            unfinished[pid] = {std::string(start), calls.size()};
            calls.push_back(std::move(call));
            continue;
        }
        if (!complete(call, rest)) {
            continue;
        }
        // Counted only after a successful parse, so a skipped line uses up no ordinal.
        call.ordinal = ++counts[{pid, call.name}];
        calls.push_back(std::move(call));
    }
    return calls;
}

bool createsFile(const TracedCall& call) {
    if (call.name != "openat" && call.name != "open" && call.name != "creat") {
        return false;
    }
    // creat has no flags argument to look at: it creates by definition.
    return call.name == "creat" || call.arguments.find("O_CREAT") != std::string::npos ||
           call.arguments.find("O_TMPFILE") != std::string::npos;
}

TraceRun traced(const std::vector<std::string>& argv, const TraceOptions& options) {
    // Must outlive the reading of the log below, since its destructor deletes the folder the log
    // is in.
    TempDirectory scratch;
    const std::string logPath = (scratch / "strace.log").string();
    // -o keeps the trace out of the program's own output, which goes to the pipe.
    std::vector<std::string> command = {"strace", "-f", "-qq", "-y", "-s", "0", "-o", logPath};
    // Filtering in the kernel makes untraced calls free, but strace 6.1 does
    // not inject faults through the filter: only untargeted runs use it.
    if (options.inject.empty()) {
        command.emplace_back("--seccomp-bpf");
    }
    command.push_back("-e");
    command.push_back("trace=" + options.calls);
    if (!options.inject.empty()) {
        command.push_back("-e");
        command.push_back("inject=" + options.inject);
    }
    for (const auto& entry : options.environment) {
        command.push_back("-E");
        command.push_back(entry);
    }
    command.insert(command.end(), argv.begin(), argv.end());

    // Built before fork: the child of a threaded process only execs.
    std::vector<char*> args;
    // The pointers lead into the strings of `command`, which must not change from here until the
    // exec.
    for (auto& arg : command) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    int ends[2];
    // O_CLOEXEC closes the original ends at exec; the copies dup2 makes as descriptors 1 and 2 do
    // not inherit the flag and stay open for the program.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    const pid_t child = ::fork();
    if (child < 0) {
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (child == 0) {
        ::dup2(ends[1], STDOUT_FILENO);
        ::dup2(ends[1], STDERR_FILENO);
        // Descriptors other threads opened without O_CLOEXEC must not reach
        // the program: they would shift its descriptor numbers (and keep
        // files open) differently from run to run.
        ::close_range(3, ~0u, 0);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(ends[1]);
    TraceRun run;
    // Drained before waitpid, because a program that fills the pipe would block while the parent
    // waited for it. The parent's own write end has to be closed by now, or end of file would
    // never come.
    run.output = readAll(ends[0]);
    ::close(ends[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // strace ends the way the traced program did: with its status, or by
    // raising the signal that killed it.
    if (WIFEXITED(status)) {
        run.exitStatus = WEXITSTATUS(status);
        // The child exits with 127 when execvp fails. A 127 that comes with output is passed on as
        // the run's status.
        if (run.exitStatus == 127 && run.output.empty()) {
            throw std::runtime_error("strace is not installed");
        }
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    std::ifstream log(logPath, std::ios::binary);
    std::ostringstream text;
    text << log.rdbuf();
    run.calls = parseTrace(text.str());
    return run;
}

std::string tracingUnavailable() {
    try {
        // Nothing is injected, so this trial uses the seccomp filter. A dynamically linked `true`
        // opens its libraries with openat, so an empty list means that calls are not being seen.
        const auto run = traced({"true"}, {"openat", "", {}});
        if (run.exitStatus != 0) {
            return "strace cannot trace here: " + run.output;
        }
        if (run.calls.empty()) {
            return "strace traced nothing here: " + run.output;
        }
    } catch (const std::exception& error) {
        return std::string("strace cannot run: ") + error.what();
    }
    return {};
}

} // namespace zorvik::test
