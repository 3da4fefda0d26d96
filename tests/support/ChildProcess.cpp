/*
 * Runs test code or a program in a child process and turns the way it ended into an answer, a
 * reason to skip or a thrown ChildFailed. Both launchers give the child a pipe as standard output
 * and a memory file as standard error, read the pipe to its end, reap the child, and then judge
 * its status and error text. A body, whether forked or started as a named entry of this binary,
 * ends in one shared function that maps exceptions to the exit statuses the parent tells apart.
 * Named entries come from one registry, which must be filled before a command line asks for them.
 */
#include "ChildProcess.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zorvik::test {

namespace {

constexpr const char* entryFlag = "--zorvik-child";

std::string decimal(long value) {
    // A 64-bit long takes at most 20 characters with its sign, so 24 always hold it.
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    return std::string(digits.data(), end);
}

std::string errorText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        // A pipe may take only part of the bytes, so the rest is offered again until none is left.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string readToEnd(int fd) {
    std::string bytes;
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // On a pipe, 0 comes only once every copy of its write end is closed.
        if (n <= 0) {
            return bytes;
        }
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

// A file in memory that takes a child's standard error: the parent reads it
// after the child ended, so a child writing much to it never blocks on a
// full pipe while the parent waits for its answer.
int errorCapture() {
    const int fd = ::memfd_create("child-stderr", MFD_CLOEXEC);
    if (fd < 0) {
        throw ChildFailed(errorText("memfd_create"));
    }
    return fd;
}

// Takes over `fd` and closes it. The child's descriptor is a duplicate that shares this file
// offset, so without the rewind the read would start where the child stopped writing.
std::string captured(int fd) {
    ::lseek(fd, 0, SEEK_SET);
    std::string text = readToEnd(fd);
    ::close(fd);
    return text;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

int waitFor(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            throw ChildFailed(errorText("waitpid"));
        }
    }
    return status;
}

// The parent's reading of how a child ended.
ChildAnswer outcome(int status, std::string output, std::string errors) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return {std::move(output), {}};
    }
    // Status 77 counts as "cannot run here" only with a reason: blank or empty error text falls
    // through to the failure below, so a program that merely happens to exit with 77 does not skip
    // a test silently.
    if (WIFEXITED(status) && WEXITSTATUS(status) == cannotRunHereStatus &&
        !trimmed(errors).empty()) {
        return {std::nullopt, trimmed(std::move(errors))};
    }
    std::string message = "the child " + describeChildStatus(status);
    if (WIFEXITED(status) && WEXITSTATUS(status) == cannotRunHereStatus) {
        message += " (cannot run here) without saying why";
    }
    message += errors.empty() ? "; its standard error is empty"
                              : "; its standard error:\n" + trimmed(std::move(errors));
    if (!output.empty()) {
        message += "\nits standard output:\n" + trimmed(std::move(output));
    }
    throw ChildFailed(message);
}

// Runs `body` in the child and ends the child with its outcome; the answer
// goes to `answerFd`.
[[noreturn]] void finishChild(int answerFd, const std::function<std::string()>& body) {
    std::string answer;
    // Nothing may leave this block: in a forked child an exception would unwind into the copied
    // frames of the parent's test. CannotRunHere is itself a std::exception, so its handler has to
    // stand first.
    try {
        answer = body();
    } catch (const CannotRunHere& reason) {
        writeAll(STDERR_FILENO, std::string(reason.what()) + "\n");
        ::_exit(cannotRunHereStatus);
    } catch (const std::exception& error) {
        writeAll(STDERR_FILENO, std::string("exception: ") + error.what() + "\n");
        ::_exit(exceptionStatus);
    } catch (...) {
        writeAll(STDERR_FILENO, "an exception that is no std::exception\n");
        ::_exit(exceptionStatus);
    }
    // _exit flushes no stdio buffers, so text the body printed is pushed out here, ahead of the
    // answer written straight to the descriptor.
    std::fflush(nullptr);
    ::_exit(writeAll(answerFd, answer) ? 0 : 1);
}

std::map<std::string, ChildEntry>& entries() {
    // Built on first use, so registrations made during the static initialisation of other source
    // files find it ready in whatever order they run.
    static std::map<std::string, ChildEntry> registry;
    return registry;
}

} // namespace

std::string describeChildStatus(int waitStatus) {
    if (WIFEXITED(waitStatus)) {
        return "exited with status " + decimal(WEXITSTATUS(waitStatus));
    }
    if (WIFSIGNALED(waitStatus)) {
        const int signal = WTERMSIG(waitStatus);
        // Gives "SEGV" for signal 11, without the prefix, and null for a signal that has no
        // abbreviation, which is then shown by number.
        const char* name = ::sigabbrev_np(signal);
        std::string text = "was killed by signal " +
                           (name != nullptr ? "SIG" + std::string(name) : decimal(signal)) + " (" +
                           ::strsignal(signal) + ")";
        if (WCOREDUMP(waitStatus)) {
            text += ", core dumped";
        }
        return text;
    }
    return "ended with wait status " + decimal(waitStatus);
}

ChildAnswer runForked(const std::function<std::string()>& body) {
    const int errors = errorCapture();
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        ::close(errors);
        throw ChildFailed(errorText("pipe"));
    }
    // The child inherits a copy of unflushed stdio buffers and flushes them at its end, so text
    // pending here would turn up in its answer.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(errors);
        ::close(ends[0]);
        ::close(ends[1]);
        throw ChildFailed(errorText("fork"));
    }
    if (child == 0) {
        ::close(ends[0]);
        ::dup2(ends[1], STDOUT_FILENO);
        ::dup2(errors, STDERR_FILENO);
        finishChild(STDOUT_FILENO, body);
    }
    ::close(ends[1]);
    // Reading comes before waiting: a child whose answer overfills the pipe would block in its
    // write while the parent waited for its exit. The parent's own write end must be closed by
    // now, or the end would never come.
    std::string output = readToEnd(ends[0]);
    ::close(ends[0]);
    const int status = waitFor(child);
    return outcome(status, std::move(output), captured(errors));
}

ChildAnswer runProgram(const std::vector<std::string>& argv,
                       const std::vector<std::string>& environment) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto replaced = [&](const std::string& added) {
            // The name keeps its "=", so "PATH=/x" replaces "PATH=/bin" but leaves "PATHS=/y"
            // alone.
            const auto name = added.substr(0, added.find('=') + 1);
            return text.starts_with(name);
        };
        if (std::none_of(environment.begin(), environment.end(), replaced)) {
            variables.emplace_back(text);
        }
    }
    variables.insert(variables.end(), environment.begin(), environment.end());
    std::vector<std::string> arguments = argv;
    std::vector<char*> argPointers;
    for (auto& argument : arguments) {
        argPointers.push_back(argument.data());
    }
    argPointers.push_back(nullptr);
    // The pointers lead into the strings of `variables`, so they are taken only once that vector
    // has its final size.
    std::vector<char*> envPointers;
    for (auto& variable : variables) {
        envPointers.push_back(variable.data());
    }
    envPointers.push_back(nullptr);

    const int errors = errorCapture();
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        ::close(errors);
        throw ChildFailed(errorText("pipe"));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates lack the close-on-exec flag that the originals carry, so the program keeps
    // just descriptors 1 and 2 of these.
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors, STDERR_FILENO);
    pid_t child = 0;
    // The path is used as given, with no search of PATH. Failure comes back as the returned error
    // number, not through errno.
    const int spawned = ::posix_spawn(&child, arguments.front().c_str(), &actions, nullptr,
                                      argPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (spawned != 0) {
        ::close(ends[0]);
        ::close(errors);
        throw ChildFailed("cannot start " + arguments.front() + ": " + std::strerror(spawned));
    }
    std::string output = readToEnd(ends[0]);
    ::close(ends[0]);
    const int status = waitFor(child);
    return outcome(status, std::move(output), captured(errors));
}

ChildEntryRegistration::ChildEntryRegistration(const std::string& name, ChildEntry entry) {
    // emplace leaves an existing entry in place, so the first registration of a name wins.
    entries().emplace(name, std::move(entry));
}

std::string runChildEntryHere(const std::string& name, const std::vector<std::string>& arguments) {
    const auto found = entries().find(name);
    if (found == entries().end()) {
        throw std::runtime_error("no child entry point named " + name);
    }
    return found->second(arguments);
}

std::vector<std::string> childEntryCommand(const std::string& name,
                                           const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {selfExecutable(), entryFlag, name};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

std::string selfExecutable() {
    std::array<char, 4096> buffer{};
    const auto length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) {
        throw std::runtime_error(errorText("readlink /proc/self/exe"));
    }
    // readlink writes no terminating zero, so the string is built from the returned length.
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

namespace detail {

// Used by initTests: when argv asks for an entry point, runs it and ends the
// process with its outcome.
void answerEntryRequest(int argc, char** argv) {
    if (argc < 3 || std::string_view(argv[1]) != entryFlag) {
        return;
    }
    const std::string name = argv[2];
    // For "--zorvik-child name a b", argc is 5 and the entry receives {"a", "b"}.
    const std::vector<std::string> arguments(argv + 3, argv + argc);
    // Does not return. An unregistered name throws inside the body and so ends the process with
    // exceptionStatus.
    finishChild(STDOUT_FILENO, [&] { return runChildEntryHere(name, arguments); });
}

} // namespace detail

} // namespace zorvik::test
