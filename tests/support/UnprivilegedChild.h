#pragma once

// Runs a piece of test code as uid/gid 65534 in a forked child. Tests run as
// root, which passes every permission check; a refusal is only real for
// another user. The child drops its groups and ids (as setpriv
// --reuid=65534 --regid=65534 --clear-groups does), runs `body` and sends its
// answer back (see ChildProcess.h: a child that crashes, throws or cannot
// drop root fails the test). Fork only while the test process runs no other
// threads. As any other user `body` runs in the process itself.

#include "tests/support/ChildProcess.h"

#include <functional>
#include <grp.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace zorvik::test {

inline std::string runAsNobody(const std::function<std::string()>& body) {
    if (::geteuid() != 0) {
        return body();
    }
    const ChildAnswer run = runForked([&] {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0) {
            throw std::runtime_error("could not drop privileges");
        }
        return body();
    });
    if (!run.answer) {
        throw ChildFailed("the unprivileged child cannot run here: " + run.reason);
    }
    return *run.answer;
}

} // namespace zorvik::test
