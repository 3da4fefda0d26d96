// The part of ChildProcess.h that drives GoogleTest: a test binary's start,
// its child steps kept out of its own test list.

#include "ChildProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>

namespace zorvik::test {

namespace detail {
void answerEntryRequest(int argc, char** argv);
} // namespace detail

namespace {

constexpr const char* childStepFlag = "--zorvik-child-step";
constexpr const char* childStepSuites = "*ChildStep.*";

// Set by initTests: this process runs child steps.
bool runsChildSteps = false;

} // namespace

std::vector<std::string> childStepCommand(const std::string& filter) {
    return {selfExecutable(), childStepFlag, "--gtest_filter=" + filter};
}

void initTests(int* argc, char** argv) {
    detail::answerEntryRequest(*argc, argv);
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        if (std::string_view(argv[i]) == childStepFlag) {
            runsChildSteps = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    *argc = kept;
    argv[kept] = nullptr;
    testing::InitGoogleMock(argc, argv);
    if (!runsChildSteps) {
        // Listed (for test discovery) and run without them.
        const std::string filter = GTEST_FLAG_GET(filter);
        GTEST_FLAG_SET(filter, filter + (filter.find('-') == std::string::npos ? "-" : ":") +
                                   childStepSuites);
    }
}

int runTests() {
    const int status = RUN_ALL_TESTS();
    if (!runsChildSteps || status != 0) {
        return status;
    }
    const auto& tests = *testing::UnitTest::GetInstance();
    if (tests.test_to_run_count() == 0 || tests.skipped_test_count() != 0) {
        std::fprintf(stderr, "the child step filter ran no test, or a step skipped\n");
        return 1;
    }
    return 0;
}

} // namespace zorvik::test
