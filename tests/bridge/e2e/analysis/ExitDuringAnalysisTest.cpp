#include "Bridge/ZorvikBridge.h"
#include "tests/bridge/e2e/analysis/AnalysisFixtures.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDirectory.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zorvik::test::e2e;

constexpr const char* kPhotoVariable = "ZORVIK_EXIT_TEST_PHOTO";
constexpr const char* kDelayVariable = "ZORVIK_EXIT_TEST_DELAY_MS";
// Set: the process exits during its very first analysis, while the models
// load for the first time.
constexpr const char* kColdVariable = "ZORVIK_EXIT_TEST_COLD";

// A step of the tests below, in a process of its own: analyses run on a
// thread the process never joins, and the process exits while one of them is
// inside the models.
TEST(ExitDuringAnalysisChildStep, ExitsWhileAnAnalysisRuns) {
    const char* photo = std::getenv(kPhotoVariable);
    const char* delay = std::getenv(kDelayVariable);
    ASSERT_TRUE(photo != nullptr && delay != nullptr) << "the step needs its photo and delay";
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

// Runs the step with the photo, the delay and, when `cold`, no warm-up;
// fails unless it exits with status 0.
void expectCleanExit(const std::string& photo, int delay, bool cold) {
    SCOPED_TRACE(std::string(cold ? "cold, " : "warm, ") + "delay " + std::to_string(delay));
    std::vector<std::string> environment = {std::string(kPhotoVariable) + "=" + photo,
                                            std::string(kDelayVariable) + "=" +
                                                std::to_string(delay)};
    if (cold) {
        environment.push_back(std::string(kColdVariable) + "=1");
    }
    const auto step = zorvik::test::runProgram(
        zorvik::test::childStepCommand("ExitDuringAnalysisChildStep.ExitsWhileAnAnalysisRuns"),
        environment);
    EXPECT_TRUE(step.answer) << step.reason;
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
