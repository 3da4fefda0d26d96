/*
 * Exercises the binding to the native engine: shared request handles and their cancel flags, the
 * model folder lookup, and a preloader that runs one attempt at a time until one succeeds. Handle
 * checks compare a live count from the library before and after. Preloader checks drive a
 * ManualExecutor by hand, so an attempt stays in its running state until the test pumps the
 * executor.
 */
#include "ZorvikApp/Engine/BridgeError.h"
#include "ZorvikApp/Engine/EngineBridge.h"
#include "ZorvikApp/Engine/FocusModelPreloader.h"
#include "ZorvikApp/Engine/NativeFocusRequest.h"
#include "ZorvikApp/Engine/NativeScanRequest.h"

#include "ZorvikCore/Runtime/ManualExecutor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>

namespace native_binding_test {

using namespace zorvik;
using app::BridgeError;
using app::FocusModelPreloader;

// Results come back through out-pointers; the eighth slot is the focus request count, and null is
// passed for the other eleven.
std::size_t liveFocusRequests() {
    std::size_t requests = 0;
    zorvik_optical_resource_statistics(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, &requests, nullptr, nullptr, nullptr, nullptr);
    return requests;
}

TEST(NativeRequests, CancelSetsBothFlagsAndTheLastHolderFreesTheHandle) {
    // Handles already alive in the process are part of this baseline, so later checks look only at
    // the difference.
    const std::size_t before = liveFocusRequests();
    auto request = app::NativeFocusRequest::make();
    ASSERT_NE(request->pointer(), nullptr);
    EXPECT_EQ(liveFocusRequests(), before + 1);
    EXPECT_FALSE(request->canceled());
    EXPECT_FALSE(zorvik_focus_request_is_cancelled(request->pointer()));

    auto holder = request;
    // The lambda copies the shared pointer. That copy is gone once the thread is joined, which
    // leaves request and holder as the two owners counted below.
    std::thread other([holder] { holder->cancel(); });
    other.join();
    request->cancel();
    EXPECT_TRUE(request->canceled());
    EXPECT_TRUE(zorvik_focus_request_is_cancelled(request->pointer()));

    request.reset();
    EXPECT_EQ(liveFocusRequests(), before + 1) << "another holder keeps the handle";
    holder->cancel();
    holder.reset();
    EXPECT_EQ(liveFocusRequests(), before);

    auto scan = app::NativeScanRequest::make();
    ASSERT_NE(scan->pointer(), nullptr);
    scan->cancel();
    scan->cancel();
    EXPECT_TRUE(scan->canceled());
}

TEST(EngineBridge, FindsAndPreparesTheShippedModels) {
    const std::string directory = app::EngineBridge::focusModelDirectory();
    const auto expected =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "FocusFace";
    EXPECT_EQ(directory, expected.string());
    EXPECT_NO_THROW(app::EngineBridge::prepareFocusModels());
}

// Both lambdas capture this, so the object must stay in place and outlive the preloader it makes.
// outcome is read on each call, which lets a test swap it between attempts.
struct Preloading {
    ManualExecutor main;
    std::vector<std::string> log;
    int calls = 0;
    std::function<Task<void>()> outcome;

    FocusModelPreloader make() {
        return FocusModelPreloader(
            main,
            [this]() -> Task<void> {
                ++calls;
                return outcome();
            },
            [this](const std::string& message) { log.push_back(message); });
    }
};

Task<void> succeed() {
    co_return;
}

Task<void> fail() {
    throw BridgeError::message("Cannot prepare focus/face models");
    // Unreachable, yet it makes this function a coroutine, so the exception is delivered through
    // the task instead of leaving the call itself.
    co_return;
}

TEST(FocusModelPreloader, PreparesOnceAndRetriesAfterAFailure) {
    Preloading p;
    p.outcome = fail;
    FocusModelPreloader preloader = p.make();
    preloader.start();
    preloader.start();
    EXPECT_TRUE(preloader.isRunning());
    p.main.runUntilIdle();
    EXPECT_EQ(p.calls, 1) << "one attempt at a time";
    EXPECT_FALSE(preloader.isPrepared());
    EXPECT_FALSE(preloader.isRunning());
    EXPECT_EQ(p.log, std::vector<std::string>{
                         "Model preparation failed: Cannot prepare focus/face models"});

    p.outcome = succeed;
    preloader.start();
    p.main.runUntilIdle();
    EXPECT_EQ(p.calls, 2) << "a failure is retried by the next start";
    EXPECT_TRUE(preloader.isPrepared());
    preloader.start();
    p.main.runUntilIdle();
    EXPECT_EQ(p.calls, 2) << "nothing after a success";
    EXPECT_EQ(p.log.size(), 1u);
}

// The default loader prepares the real models on a blocking lane; two starts
// prepare once.
TEST(FocusModelPreloader, TheDefaultLoaderPreparesTheShippedModelsOnce) {
    ThreadPool blocking(1, "test-io");
    ManualExecutor main;
    std::vector<std::string> log;
    int calls = 0;
    const auto loader = FocusModelPreloader::defaultLoader(blocking);
    FocusModelPreloader preloader(
        main,
        [&]() {
            ++calls;
            return loader();
        },
        [&](const std::string& message) { log.push_back(message); });
    preloader.start();
    preloader.start();
    // The pool thread finishes at its own pace, so an empty queue does not mean the attempt is
    // over. Wait for new work and continue until the running state clears.
    while (preloader.isRunning()) {
        if (!main.runOne()) {
            main.waitForWork();
        }
    }
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(preloader.isPrepared());
    // The streamed message is evaluated only when the check fails, and then the log has a first
    // entry.
    EXPECT_TRUE(log.empty()) << log.front();
}

} // namespace native_binding_test
