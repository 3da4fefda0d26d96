#pragma once

// Volume changes a test sends itself. The program's application store hears
// of every mount and unmount on the machine through the mount table monitor;
// a test's store hearing of them refreshes and checks its sources again at
// moments the test does not choose (with another process mounting loop
// devices, widget tests over the store failed about one run in two).

#include "ZorvikApp/Stores/ProjectAppStore.h"

#include "ZorvikCore/Runtime/Published.h"

#include <functional>
#include <utility>

namespace zorvik::test {

class TestVolumeEvents {
public:
    TestVolumeEvents() = default;
    TestVolumeEvents(const TestVolumeEvents&) = delete;
    TestVolumeEvents& operator=(const TestVolumeEvents&) = delete;

    // For ProjectAppStore::Shell::watchVolumes. REQUIRES: these events
    // outlive the stores watching them.
    std::function<Subscription(std::function<void()>)> watch() {
        return [this](std::function<void()> changed) {
            ++watches_;
            return changes_.subscribe(std::move(changed));
        };
    }
    // A mount, an unmount or another change of the mount table, told on the
    // main thread (the test's) as the monitor would.
    void send() { changes_.send(); }
    // How many stores started watching.
    int watches() const { return watches_; }

private:
    ChangeSignal changes_;
    int watches_ = 0;
};

// A shell whose store hears of no volume change at all, for tests that do
// not send any.
inline app::ProjectAppStore::Shell withoutVolumeEvents(app::ProjectAppStore::Shell shell = {}) {
    shell.watchVolumes = [](std::function<void()>) {
        return Subscription();
    };
    return shell;
}

} // namespace zorvik::test
