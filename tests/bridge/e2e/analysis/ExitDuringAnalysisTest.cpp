#include "Bridge/ZorvikBridge.h"
#include "tests/bridge/e2e/analysis/AnalysisFixtures.h"
#include "tests/support/TempDirectory.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace zorvik::test::e2e;

constexpr const char* kPhotoVariable = "ZORVIK_EXIT_TEST_PHOTO";
constexpr const char* kDelayVariable = "ZORVIK_EXIT_TEST_DELAY_MS";
// Set: the process exits during its very first analysis, while the models
// load for the first time.
constexpr const char* kColdVariable = "ZORVIK_EXIT_TEST_COLD";

// Run only as the child of the test below: analyses run on a thread the
// process never joins, and the process exits while one of them is inside
// the models.
TEST(ExitDuringAnalysisTest, DISABLED_Child) {
    const char* photo = std::getenv(kPhotoVariable);
    const char* delay = std::getenv(kDelayVariable);
    if (photo == nullptr || delay == nullptr) {
        GTEST_SKIP() << "run by the tests below";
    }
    const std::string path = photo;
    const std::string models = modelDirectory();
    // Warm: as the application does, the models are prepared (and have run
    // once) before analyses come and go.
    if (std::getenv(kColdVariable) == nullptr) {
        const auto request = newRequest();
        AnalysisHandle first(
            zorvik_focus_face_analyze(path.c_str(), models.c_str(), request.get(), nullptr));
        ASSERT_TRUE(first);
    }
    std::thread([path, models] {
        for (;;) {
            const auto request = newRequest();
            zorvik_focus_face_free(
                zorvik_focus_face_analyze(path.c_str(), models.c_str(), request.get(), nullptr));
        }
    }).detach();
    std::size_t active = 0;
    while (active == 0) {
        zorvik_optical_resource_statistics(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, &active, nullptr, nullptr, nullptr);
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
    std::exit(0);
}

// Runs the child with the photo, the delay and, when `cold`, no warm-up;
// fails unless it exits with status 0.
void expectCleanExit(const std::string& photo, int delay, bool cold) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    environment.push_back(std::string(kPhotoVariable) + "=" + photo);
    environment.push_back(std::string(kDelayVariable) + "=" + std::to_string(delay));
    if (cold) {
        environment.push_back(std::string(kColdVariable) + "=1");
    }
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string program = "/proc/self/exe";
    std::string alsoDisabled = "--gtest_also_run_disabled_tests";
    std::string filter = "--gtest_filter=ExitDuringAnalysisTest.DISABLED_Child";
    std::vector<char*> argv = {program.data(), alsoDisabled.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned =
        posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << (cold ? "cold, " : "warm, ") << "delay " << delay
                                   << ": signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "delay " << delay;
}

// Quitting while an application thread is inside an analysis must not
// crash the process: the engines, the model lock and the slots outlive it,
// and exit stops and waits for the analysis before the model runtime's
// libraries tear down their own state.
TEST(ExitDuringAnalysisTest, TheProcessExitsCleanlyWhileAnAnalysisRuns) {
    zorvik::test::TempDirectory folder;
    const auto bytes = astronautJpeg();
    const auto photo = folder.write("astronaut.jpg", bytes.data(), bytes.size());
    for (int delay : {0, 40, 120, 400, 700}) {
        expectCleanExit(photo.string(), delay, false);
    }
}

// The first analysis of a process loads the models, and the model runtime's
// libraries make their static state then unless it was made before the exit
// handler was registered. Exits in the first 40 ms of that load crashed
// about one run in three.
TEST(ExitDuringAnalysisTest, TheProcessExitsCleanlyDuringItsFirstModelLoad) {
    zorvik::test::TempDirectory folder;
    const auto bytes = astronautJpeg();
    const auto photo = folder.write("astronaut.jpg", bytes.data(), bytes.size());
    for (int delay = 0; delay < 40; delay += 2) {
        expectCleanExit(photo.string(), delay, true);
    }
}

} // namespace
