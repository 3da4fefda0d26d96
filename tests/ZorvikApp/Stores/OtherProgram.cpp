/*
 * Runs a child process joined to the test by two pipes, one carrying its answers and one whose
 * closing lets it go. Both ways of ending it, finish and kill, reap the child and reset pid_, so
 * the destructor does nothing after either.
 */
#include "tests/ZorvikApp/Stores/OtherProgram.h"

#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorvik::test {

OtherProgram::OtherProgram(const std::string& entry, const std::vector<std::string>& arguments) {
    int answer[2];
    int release[2];
    // Close-on-exec keeps the pipes' original descriptors out of the child: if it inherited
    // release[1], its own read would never reach end of file.
    if (::pipe2(answer, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    if (::pipe2(release, O_CLOEXEC) != 0) {
        ::close(answer[0]);
        ::close(answer[1]);
        throw std::runtime_error("pipe2 failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, answer[1], answerDescriptor);
    posix_spawn_file_actions_adddup2(&actions, release[0], releaseDescriptor);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // argv points into these strings, so command must outlive the spawn.
    const std::vector<std::string> command = childEntryCommand(entry, arguments);
    std::vector<char*> argv;
    for (const std::string& part : command) {
        argv.push_back(const_cast<char*>(part.c_str()));
    }
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    // The parent drops the child's ends even after a failed spawn; holding answer[1] would leave
    // answer() blocked once the child died.
    posix_spawn_file_actions_destroy(&actions);
    ::close(answer[1]);
    ::close(release[0]);
    answer_ = answer[0];
    release_ = release[1];
    // A throwing constructor runs no destructor, so the pipes are closed here.
    if (spawned != 0) {
        pid_ = -1;
        closePipes();
        throw std::runtime_error("posix_spawn failed");
    }
}

OtherProgram::~OtherProgram() {
    kill();
}

char OtherProgram::answer() {
    char said = 0;
    ssize_t got = 0;
    while ((got = ::read(answer_, &said, 1)) < 0 && errno == EINTR) {
    }
    if (got != 1) {
        ADD_FAILURE() << "the other program ended without an answer";
        return 0;
    }
    return said;
}

void OtherProgram::closePipes() {
    for (int* descriptor : {&release_, &answer_}) {
        if (*descriptor >= 0) {
            ::close(*descriptor);
            *descriptor = -1;
        }
    }
}

void OtherProgram::finish() {
    // Closing the release pipe must precede the wait, or both processes would wait on each other.
    // Answers not yet read are lost.
    closePipes();
    if (pid_ > 0) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the other program " << describeChildStatus(status);
        pid_ = -1;
    }
}

void OtherProgram::kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    // Closed only after the child is reaped, so it cannot see end of file and finish normally.
    closePipes();
}

void OtherProgram::say(char answer) {
    if (::write(answerDescriptor, &answer, 1) != 1) {
        throw std::runtime_error("the test stopped listening");
    }
}

} // namespace zorvik::test
