#pragma once

// A tab store over a real project: ten TurboJPEG photos IMG_0001 ... IMG_0010
// in a registered project, loaded through the open-project store, the main
// thread stepped by the test.

#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"

#include <gtest/gtest.h>

#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::test {

using app::Photo;
using app::PhotoDecision;
using app::ProjectStore;
using app::TabStore;

inline std::string fileName(const Photo& photo) {
    return std::filesystem::path(photo.path).filename().string();
}

inline std::string fileName(const std::optional<Photo>& photo) {
    return photo ? fileName(*photo) : "(none)";
}

inline std::vector<std::string> names(const app::PhotoList& photos) {
    std::vector<std::string> result;
    for (const Photo& photo : photos) {
        result.push_back(fileName(photo));
    }
    return result;
}

// A tab over a real project of ten TurboJPEG photos, IMG_0001 ... IMG_0010,
// loaded through the open-project store; the window's callback counts.
class TabOverProject : public ::testing::Test {
public:
    explicit TabOverProject(const std::function<void(ShootProject&)>& prepare = {})
        : harness(10, prepare) {}

    void SetUp() override { harness.run(store.load()); }

    std::shared_ptr<TabStore> makeTab(const std::function<void(TabSnapshot&)>& adjust = {},
                                      bool loadBrowser = true) {
        TabSnapshot snapshot(TabID::random(), store.definition->id);
        if (adjust) {
            adjust(snapshot);
        }
        auto tab = TabStore::make(harness.store, snapshot, loadBrowser, harness.runtime.main);
        tab->changed = [this] {
            ++windowTold;
        };
        announcements.push_back(tab->willChange.subscribe([this] { ++announced; }));
        return tab;
    }

    // Runs the main thread until the tab's decision task has ended.
    void finish(const SharedTask<void>& task) {
        ASSERT_TRUE(task) << "the decision was ignored";
        harness.runUntil([&task] { return task.isDone(); });
        task.get();
    }

    // Decides directly through the project, as another tab would.
    void decideInProject(PhotoDecision decision, const std::string& name) {
        const GroupID group = *store.group(photoNamed(store, name));
        harness.run(store.decide(decision, group));
    }

    StoreHarness harness;
    ProjectStore& store = *harness.store;
    int windowTold = 0;
    int announced = 0;
    std::vector<Subscription> announcements;
};

} // namespace zorvik::test
