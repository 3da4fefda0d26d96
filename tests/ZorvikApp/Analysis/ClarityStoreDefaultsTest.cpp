#include "ZorvikApp/Engine/EngineRuntime.h"
#include "ZorvikApp/Engine/FaceClarityStore.h"
#include "ZorvikApp/Engine/ModelClarityStore.h"

#include "ZorvikCore/Runtime/FakeClock.h"
#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/ThreadPool.h"
#include "tests/support/AssetReadFixture.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace zorvik {
namespace clarity_store_defaults_test {

namespace fs = std::filesystem;

// The stores' default analyses reach the process-wide services, which live
// for the whole process: so does the runtime installed for them here.
struct Runtime {
    app::EngineInstances instances;
    ThreadPool tasks{2, "defaults-tasks"};
    ThreadPool blocking{2, "defaults-io"};
    ManualExecutor main;
    app::EngineRuntime runtime{tasks, blocking, main, {}, &instances};
    Runtime() { app::EngineRuntime::install(runtime); }
};

Runtime& runtime() {
    static Runtime made;
    return made;
}

template <class T>
void finish(ManualExecutor& main, const SharedTask<T>& task) {
    while (!task.isDone()) {
        if (!main.runOne()) {
            main.waitForWork();
        }
    }
    main.runUntilIdle();
}

// A portrait scored by both stores without injected analyses: the face
// store's result comes from the shared focus overlay service's analysis, the
// model store's from the shared model clarity service.
TEST(ClarityStoreDefaults, StoresScoreThroughTheSharedServices) {
    Runtime& r = runtime();
    test::TempDirectory temp;
    const fs::path photo = temp.path() / "portrait.jpg";
    fs::copy_file(fs::path(std::getenv("ZORVIK_SOURCE_DIR")) / "tests/fixtures/astronaut-512.jpg",
                  photo);
    const AssetReadRequest request = test::assetReadRequest(photo);
    FakeClock clock;

    app::FaceClarityStore faces(app::FaceClarityStore::defaultAnalyze(), clock);
    finish(r.main, spawn(r.main, faces.load({request})));
    ASSERT_EQ(faces.scores->size(), 1u);
    const app::FaceClarityResult& face = faces.scores->at(request);
    ASSERT_TRUE(face.largestFaceScore);
    EXPECT_GE(*face.largestFaceScore, 0.0);
    EXPECT_LE(*face.largestFaceScore, 1.0);

    app::ModelClarityStore models(app::ModelClarityStore::defaultAnalyze(), clock);
    finish(r.main, spawn(r.main, models.load({request})));
    ASSERT_EQ(models.scores->size(), 1u);
    EXPECT_GE(models.scores->at(request), 0.0);
    EXPECT_LE(models.scores->at(request), 1.0);
}

} // namespace clarity_store_defaults_test
} // namespace zorvik
