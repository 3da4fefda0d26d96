#include "DroppedPrivileges.h"

#include "ZorvikCore/Foundation/NumberText.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <map>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zorvik::test {

namespace {

constexpr const char* childFlag = "--dropped-scenario";
constexpr const char* setprivPath = "/usr/bin/setpriv";

std::map<std::string, DroppedScenario>& scenarios() {
    static std::map<std::string, DroppedScenario> registry;
    return registry;
}

std::string selfExecutable() {
    std::array<char, 4096> buffer{};
    const auto length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) {
        throw std::runtime_error("cannot read /proc/self/exe");
    }
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

std::string runScenario(const std::string& name, const std::vector<std::string>& arguments) {
    const auto found = scenarios().find(name);
    if (found == scenarios().end()) {
        throw std::runtime_error("no dropped scenario named " + name);
    }
    return found->second(arguments);
}

} // namespace

DroppedScenarioRegistration::DroppedScenarioRegistration(const std::string& name,
                                                         DroppedScenario scenario) {
    scenarios().emplace(name, std::move(scenario));
}

DroppedRun runDropped(const std::string& name, const std::vector<std::string>& arguments) {
    if (::geteuid() != 0) {
        return {runScenario(name, arguments), {}};
    }
    if (::access(setprivPath, X_OK) != 0) {
        return {std::nullopt, "running as root and setpriv is not installed"};
    }
    std::vector<std::string> argv = {setprivPath,
                                     "--reuid=65534",
                                     "--regid=65534",
                                     "--clear-groups",
                                     selfExecutable(),
                                     childFlag,
                                     name};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (auto& a : argv) {
        pointers.push_back(a.data());
    }
    pointers.push_back(nullptr);

    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, setprivPath, &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        return {std::nullopt, "cannot start setpriv"};
    }
    std::string output;
    std::array<char, 4096> buffer{};
    for (;;) {
        const auto n = ::read(pipeEnds[0], buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        output.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return {std::nullopt, "the unprivileged child failed (exit status " +
                                  numberText::integer(WEXITSTATUS(status)) + "): " + output};
    }
    return {output, {}};
}

int testMain(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == childFlag) {
        try {
            const std::string answer =
                runScenario(argv[2], std::vector<std::string>(argv + 3, argv + argc));
            std::fwrite(answer.data(), 1, answer.size(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 2;
        }
    }
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}

} // namespace zorvik::test

int main(int argc, char** argv) {
    return zorvik::test::testMain(argc, argv);
}
