#pragma once

// Runs a piece of test code as uid/gid 65534 in a forked child. Tests run as
// root, which passes every permission check; a refusal is only real for
// another user. The child drops its groups and ids (as setpriv
// --reuid=65534 --regid=65534 --clear-groups does), runs `body` and sends its
// answer back through a pipe. Fork only while the test process runs no other
// threads. As any other user `body` runs in the process itself.

#include <functional>
#include <grp.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace zorvik::test {

inline std::string runAsNobody(const std::function<std::string()>& body) {
    if (::geteuid() != 0) {
        return body();
    }
    int channel[2];
    if (::pipe(channel) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t child = ::fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        ::close(channel[0]);
        std::string answer;
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0) {
            answer = "could not drop privileges";
        } else {
            try {
                answer = body();
            } catch (const std::exception& error) {
                answer = std::string("exception: ") + error.what();
            }
        }
        std::size_t sent = 0;
        while (sent < answer.size()) {
            const ssize_t n = ::write(channel[1], answer.data() + sent, answer.size() - sent);
            if (n <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string answer;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(channel[0], buffer, sizeof buffer)) > 0) {
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("unprivileged child failed");
    }
    return answer;
}

} // namespace zorvik::test
