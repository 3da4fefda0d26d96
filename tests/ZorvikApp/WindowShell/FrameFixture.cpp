#include "tests/ZorvikApp/WindowShell/FrameFixture.h"

#include "ZorvikApp/Engine/PhotoAnalysisState.h"
#include "ZorvikApp/Images/DisplayResourceLedger.h"
#include "ZorvikApp/Library/ForegroundBrowserContent.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QToolButton>

#include <chrono>
#include <stdexcept>

namespace zorvik::test {

namespace {

Task<std::optional<app::FaceClarityResult>> noFaceResult(AssetReadRequest) {
    co_return std::nullopt;
}

Task<std::optional<double>> noModelScore(AssetReadRequest) {
    co_return std::nullopt;
}

Task<void> countCall(int* calls) {
    ++*calls;
    co_return;
}

Task<void> nothing() {
    co_return;
}

Task<app::FocusAnalysisResult> noAnalysis(AssetReadRequest, Lane) {
    co_await this_task::checkCancellation();
    throw std::runtime_error("no analysis in the frame's tests");
}

QLabel* standIn(const char* name) {
    auto* label = new QLabel(QString::fromLatin1(name));
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

} // namespace

FrameOverProject::FrameOverProject()
    : harness(12), preloader(harness.runtime.main, [this] { return countCall(&preloads); }, {}),
      context{nullptr, harness.preferences, harness.runtime.main, {}} {
    app::ProjectStoreServices services{harness.runtime.runtime,
                                       harness.clock,
                                       harness.preferences,
                                       noFaceResult,
                                       noModelScore,
                                       [] {
                                           return nothing();
                                       }};
    app = app::ProjectAppStore::make(
        services, preloader, std::nullopt, (harness.shoot.disk.path() / "Pictures").string(),
        [] { return nothing(); }, {}, &events);
    harness.run(app->bootstrap());
    harness.run(project().load());
    window = app::WindowStore::make({harness.runtime.runtime, harness.clock}, WindowID::random(),
                                    harness.store, std::nullopt, true);
    context.app = app;
    context.actions.showProjectWindow = [this](const WindowID& id) {
        shownWindows.push_back(id);
    };
    context.actions.showPicker = [this] {
        ++pickerRequests;
    };
    context.actions.focusTab = [this](const std::shared_ptr<app::TabStore>& shown) {
        focusedTabs.push_back(shown);
    };
    // The real browser body; its grid and detail screen stand in as labels.
    context.makeBrowser = [this](const std::shared_ptr<app::WindowStore>& shownWindow,
                                 const std::shared_ptr<app::TabStore>& shownTab) -> QWidget* {
        app::BrowserServices services{harness.runtime.main, harness.clock, harness.preferences,
                                      [this] {
                                          return std::make_shared<app::PhotoAnalysisState>(
                                              harness.runtime.main, noAnalysis,
                                              app::DisplayResourceLedger::make(64));
                                      },
                                      [](AssetReadRequest) {
                                          return nothing();
                                      }};
        app::ForegroundBrowserContent::Children children{
            [](const auto&, const auto&) { return standIn("grid"); },
            [](const auto&, const auto&, const auto&) { return standIn("detail"); },
            {},
            {}};
        return new app::ForegroundBrowserContent(services, children, shownWindow, shownTab);
    };
}

FrameOverProject::~FrameOverProject() {
    frame.reset();
    QApplication::processEvents();
    window->closeBrowsers();
    try {
        harness.run(window->flush());
    } catch (const std::exception&) {
        // A test whose save failed on purpose has nothing armed.
    }
    window.reset();
    harness.settle();
    // The application store's tasks hold it while they wait on the pools.
    context.app.reset();
    harness.runUntilWithin([this] { return app.use_count() <= 1; });
    app.reset();
    harness.runtime.main.runUntilIdle();
}

app::ContentView& FrameOverProject::showFrame() {
    frame.reset();
    frame = std::make_unique<app::ContentView>(context, window, window->activeTabStore());
    frame->resize(1440, 900);
    frame->show();
    pump();
    return *frame;
}

void FrameOverProject::pump() {
    for (int round = 0; round < 4; ++round) {
        harness.runtime.main.runUntilIdle();
        QApplication::sendPostedEvents();
        QApplication::processEvents();
    }
}

void FrameOverProject::waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "gave up waiting";
        if (!harness.runtime.main.runOne()) {
            QApplication::processEvents();
            harness.runUntilWithin([this] { return harness.runtime.main.queuedCount() > 0; },
                                   std::chrono::seconds(1));
        }
    }
    pump();
}

QString FrameOverProject::textOf(const char* identifier) const {
    QWidget* widget = find(identifier);
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        return label->text();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        return button->text();
    }
    return {};
}

QAction* FrameOverProject::menuItem(const char* button, const char* identifier) const {
    auto* owner = find<QToolButton>(button);
    if (!owner || !owner->menu()) {
        return nullptr;
    }
    for (QAction* action : owner->menu()->actions()) {
        if (action->objectName() == QString::fromLatin1(identifier)) {
            return action;
        }
    }
    ADD_FAILURE() << identifier << " is not in " << button;
    return nullptr;
}

void FrameOverProject::adjust(const std::function<void(TabSnapshot&)>& change) {
    TabSnapshot snapshot = tab().snapshot();
    change(snapshot);
    tab().setSnapshot(std::move(snapshot));
}

void FrameOverProject::setLeftSidebar(bool visible) {
    WindowSessionSnapshot session = window->session();
    session.leftSidebar.visible = visible;
    window->setSession(std::move(session));
}

} // namespace zorvik::test
