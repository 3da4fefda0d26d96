/*
 * Builds a project window over real stores and gives tests the means to step it. The application
 * store is started and the project registered first, then the project is opened and made the
 * focused window, and a content frame is built only when a test asks for one. Callbacks placed in
 * the context and the store record what was requested in lists and a counter. Store work moves
 * only when the test runs the main queue, so the helpers alternate between that queue and Qt's
 * events. Teardown runs the other way, from the frame down to the stores.
 */
#include "tests/ZorvikApp/WindowShell/FrameFixture.h"

#include "ZorvikCore/Scheduling/RequestContext.h"

#include "ZorvikApp/Analysis/PhotoAnalysisState.h"
#include "ZorvikApp/Browser/ForegroundBrowserContent.h"
#include "ZorvikApp/Images/DisplayResourceLedger.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QToolButton>

#include <chrono>
#include <filesystem>
#include <stdexcept>

namespace zorvik::test {

namespace {

Task<void> nothing() {
    co_return;
}

// The cancellation check comes first, so a cancelled request ends as cancelled and not with the
// runtime error.
Task<app::FocusAnalysisResult> noAnalysis(AssetReadRequest, Lane) {
    co_await this_task::checkCancellation();
    throw std::runtime_error("no analysis in the frame's tests");
}

// The name serves as both text and object name, so find("grid") reaches the label and
// textOf("grid") gives "grid".
QLabel* standIn(const char* name) {
    auto* label = new QLabel(QString::fromLatin1(name));
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

} // namespace

FrameOverProject::FrameOverProject() : context{nullptr, app.preferences, app.runtime.main, {}} {
    const auto opened = app.open(shoot.id());
    EXPECT_TRUE(opened) << "the project did not open";
    if (opened) {
        focus(*opened);
    }
    // The context starts with a null store and is filled in here, which is early enough because
    // only showFrame() builds a frame from it.
    context.app = app.store;
    context.actions.showProjectWindow = [this](const WindowID& id) {
        shownWindows.push_back(id);
    };
    context.actions.showPicker = [this] {
        ++pickerRequests;
    };
    // This list shares ownership of the tabs it records, so it has to be cleared wherever a window
    // is meant to go away.
    context.actions.focusTab = [this](const std::shared_ptr<app::TabStore>& shown) {
        focusedTabs.push_back(shown);
    };
    // The real browser body; its grid and detail screen stand in as labels.
    context.makeBrowser = [this](const std::shared_ptr<app::WindowStore>& shownWindow,
                                 const std::shared_ptr<app::TabStore>& shownTab) -> QWidget* {
        app::BrowserServices services{app.runtime.main, app.clock, app.preferences,
                                      [this] {
                                          return std::make_shared<app::PhotoAnalysisState>(
                                              app.runtime.main, noAnalysis,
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

// Runs as the initializer of shoot, when app exists but the window, the context and the recording
// lists do not. It may use app directly, but must not touch the members declared after shoot.
ProjectSummary FrameOverProject::startWithShoot() {
    app.bootstrap();
    app.store->focusWindow = [this](const WindowID& id) {
        focusedWindows.push_back(id);
    };
    app.store->showPicker = [this] {
        ++pickerRequests;
    };
    const ProjectSummary added = app.addShoot("Shoot", 1, 12);
    app.run(app.store->refreshSummaries());
    return added;
}

FrameOverProject::~FrameOverProject() {
    // The frame goes first because it was built on the window and its tab; events still queued are
    // then delivered while both exist.
    frame.reset();
    QApplication::processEvents();
    focusedTabs.clear();
    window.reset();
    context.app.reset();
}

app::ContentView& FrameOverProject::showFrame() {
    // Assigning alone would build the new frame before destroying the old one, leaving two on the
    // same window for a moment. The returned reference ends with the next showFrame() or
    // reopenWindow().
    frame.reset();
    frame = std::make_unique<app::ContentView>(context, window, window->activeTabStore());
    frame->resize(1440, 900);
    frame->show();
    pump();
    return *frame;
}

void FrameOverProject::pump() {
    // Store work can post Qt events and those can queue store work again, so one pass is not
    // enough. The count is fixed: a chain that needs more than four rounds is left unfinished, and
    // waitFor() suits it better.
    for (int round = 0; round < 4; ++round) {
        app.runtime.main.runUntilIdle();
        QApplication::sendPostedEvents();
        QApplication::processEvents();
    }
}

void FrameOverProject::waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        // A failed assertion returns from this function alone, so the caller carries on with the
        // failure recorded and without the final pump.
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "gave up waiting";
        // One step at a time, so that done() is checked after each. With nothing queued, Qt gets
        // its turn, and then up to a second is spent waiting for other threads to queue work.
        if (!app.runtime.main.runOne()) {
            QApplication::processEvents();
            app.runUntilWithin([this] { return app.runtime.main.queuedCount() > 0; },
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
    // Reached for a missing widget, which find() has already reported, and for one that is neither
    // label nor button.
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
    // The whole snapshot is taken, changed and set again, so several fields changed in one call
    // reach the tab together.
    TabSnapshot snapshot = tab().snapshot();
    change(snapshot);
    tab().setSnapshot(std::move(snapshot));
}

void FrameOverProject::setLeftSidebar(bool visible) {
    WindowSessionSnapshot session = window->session();
    session.leftSidebar.visible = visible;
    window->setSession(std::move(session));
}

app::Photo FrameOverProject::photo(const std::string& name) const {
    for (const app::Photo& candidate : project().photos.value()) {
        // Compares the last path component only, so "a/IMG_0001.JPG" answers to "IMG_0001.JPG";
        // the first match wins.
        if (std::filesystem::path(candidate.path).filename() == name) {
            return candidate;
        }
    }
    ADD_FAILURE() << "no photo named " << name;
    return app::Photo::placeholder(name);
}

void FrameOverProject::reopenWindow() {
    // The frame and the recorded tabs are dropped before the window, and the id is copied while
    // the window can still give it. No frame exists afterwards until showFrame() is called.
    frame.reset();
    focusedTabs.clear();
    const WindowID id = window->id();
    // As the window's close does: its session is written first.
    app.run(window->flush());
    window.reset();
    app.run(app.store->closed(id));
    const auto opened = app.open(shoot.id());
    ASSERT_TRUE(opened);
    focus(*opened);
}

void FrameOverProject::focus(const WindowID& id, std::size_t photos) {
    window = app.window(id);
    // Waits for exactly this many photos, not at least: the default of 12 matches the shoot
    // registered at the start, so another project size has to be passed in. The window is set
    // first because project() and tab() read through it.
    app.runUntilWithin([this, photos] { return project().photos->size() == photos; });
    // The window is the focused one of the active application: its tab is
    // in the foreground.
    app.focusedWindow = id.description();
    app.store->tabLifecycle().evaluate(false);
    app.runUntilWithin(
        [this] { return tab().lifecycle().phase() == TabSuspensionState::Phase::active; });
    // The analysis every opening starts has ended: the project is idle.
    app.runUntilWithin([this] { return !project().busy.value(); });
}

ProjectDatabaseHold::ProjectDatabaseHold(AppHarness& app, app::ProjectStore& project) : app_(app) {
    const RequestContext request{project.definition->id,
                                 std::nullopt,
                                 TaskID::random(),
                                 RequestID::random(),
                                 0,
                                 std::nullopt};
    // The job captures its own copy of the gate, not this object; resuming gate_ in open() is what
    // lets it finish.
    OneShot<> gate = gate_;
    auto held = [gate]() -> Task<void> {
        co_await gate;
    };
    BoundedTaskScheduler& scheduler = *app.store->scheduler();
    running_ = spawn(app.runtime.main, scheduler.run(request, project.repository()->databasePath(),
                                                     WorkPriority::foreground, std::move(held)));
    // Returning only once the job is active means the key is already held when the constructor
    // ends. The count must be exactly one, so no other job may be running in the scheduler at this
    // point.
    app.runUntilWithin([&scheduler] { return syncWait(scheduler.snapshot()).active.size() == 1; });
}

void ProjectDatabaseHold::open() {
    if (gate_.resume()) {
        // Waits for the job itself to end, not just for the gate. The destructor also comes
        // through here, and waits only if resume() returns true.
        app_.runUntilWithin([this] { return running_.isDone(); });
    }
}

} // namespace zorvik::test
