#include "ZorvikApp/Program/ZorvikApp.h"

#include "ZorvikApp/Analysis/ImageCaches.h"
#include "ZorvikApp/Browser/ForegroundBrowserContent.h"
#include "ZorvikApp/Engine/BackgroundCatalogAnalyzer.h"
#include "ZorvikApp/Engine/EngineRuntime.h"
#include "ZorvikApp/Engine/FaceClarityStore.h"
#include "ZorvikApp/Engine/FocusModelPreloader.h"
#include "ZorvikApp/Engine/ModelClarityStore.h"
#include "ZorvikApp/Images/EncodedImageCache.h"
#include "ZorvikApp/Images/ThumbnailService.h"
#include "ZorvikApp/Program/PickerWindow.h"
#include "ZorvikApp/Program/WindowThreadPainting.h"
#include "ZorvikApp/Shell/AppLifecycle.h"
#include "ZorvikApp/Shell/ApplicationAppearance.h"
#include "ZorvikApp/Shell/FolderPanel.h"
#include "ZorvikApp/Shell/MainThreadExecutor.h"
#include "ZorvikApp/Shell/MemoryRelease.h"
#include "ZorvikApp/Shell/ProjectCommands.h"
#include "ZorvikApp/Shell/ProjectWindow.h"
#include "ZorvikApp/Shell/QtLifecycleEvents.h"
#include "ZorvikApp/Shell/SettingsUserPreferences.h"
#include "ZorvikApp/Shell/SingleInstance.h"
#include "ZorvikApp/Shell/WindowBridge.h"
#include "ZorvikApp/Stores/ProjectAppStore.h"
#include "ZorvikApp/Stores/UIProfileInterval.h"
#include "ZorvikApp/Stores/WindowStore.h"
#include "ZorvikApp/ViewKit/PhotoImage.h"
#include "ZorvikApp/WindowShell/ContentContext.h"
#include "ZorvikApp/WindowShell/ProjectPickerView.h"
#include "ZorvikApp/WindowShell/ProjectWindowRoot.h"

#include "ZorvikCore/Platform/MemoryPressureMonitor.h"
#include "ZorvikCore/Runtime/BlockingCall.h"
#include "ZorvikCore/Runtime/SystemClock.h"
#include "ZorvikCore/Runtime/ThreadPool.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMenuBar>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <latch>
#include <thread>

namespace zorvik::app {

namespace {

Q_LOGGING_CATEGORY(modelPreparation, "ModelPreparation")

void logMessage(std::string_view category, std::string_view message) {
    const QString text = QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()));
    if (category == "ModelPreparation") {
        qCCritical(modelPreparation, "%s", qUtf8Printable(text));
    } else {
        qCritical("%s", qUtf8Printable(text));
    }
}

// The nice value of the threads of work nobody waits for (the folder's
// background analysis): they get about a third of a core where a thread of
// the window's competes with them.
constexpr int kBackgroundNiceness = 5;
// The nice value of the threads whose work the window waits for (the
// strands, the file, SQLite and decoding lanes): a little below the window's
// own thread, so a worker it wakes takes its core only once its keys and
// paints are done, never in the middle of them, and among the program's
// threads the window's gets a core first when other programs take the rest
// (bench/ZorvikApp/SteppingWindow).
constexpr int kWorkerNiceness = 3;

// Lowers the CPU priority of every worker of `pool`, idle as it is made, to
// the nice value `niceness` (per thread on Linux; threads they start
// inherit it): one job per worker, each held until all have begun, so each
// worker takes exactly one. A worker the kernel refuses stays as it was,
// which only costs the others some of the cores.
void lowerPriority(ThreadPool& pool, int niceness) {
    auto begun = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(pool.threadCount()));
    for (std::size_t i = 0; i < pool.threadCount(); ++i) {
        pool.lane(Lane::userInitiated).post([begun, niceness] {
            (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), niceness);
            begun->arrive_and_wait();
        });
    }
}

std::size_t cores() {
    return std::max(1U, std::thread::hardware_concurrency());
}

Task<void> clearImageCaches() {
    co_await ImageCaches::shared().clearAll();
}

// The coroutines the windows start are free functions taking what they use
// by value: a lambda's captures die with the window that held the lambda,
// before the task has run.
// Once the window's project is closed: with no project window left nothing
// on screen shows a decoded photo, so the image caches go; then the heap
// hands what the window freed back to the system (off the main thread).
Task<void> windowClosed(std::weak_ptr<ProjectAppStore> weakStore, WindowID id) {
    bool lastWindow = false;
    if (auto store = weakStore.lock()) {
        co_await store->closed(id);
        lastWindow = store->windows->empty();
    }
    if (lastWindow) {
        co_await ImageCaches::shared().clearAll();
    }
    co_await runBlocking(EngineRuntime::shared().blocking.lane(Lane::background),
                         [] { return MemoryRelease::releaseFreedMemory(); });
}

Task<void> relocate(std::shared_ptr<ProjectAppStore> store, ProjectID id, std::string folder) {
    co_await store->relocateSource(id, std::move(folder));
}

// Forgets the program's runtime and its disk cache once the pools whose
// work still used them have joined, so that nothing made later (another
// program object in the same process) reaches this program's.
struct RuntimeInstallation {
    const EngineRuntime* runtime = nullptr;

    RuntimeInstallation() = default;
    RuntimeInstallation(const RuntimeInstallation&) = delete;
    RuntimeInstallation& operator=(const RuntimeInstallation&) = delete;
    ~RuntimeInstallation() {
        if (runtime != nullptr) {
            EncodedImageCache::installShared(nullptr);
            EngineRuntime::uninstall(runtime);
        }
    }
};

// The process clock's timers hold plain references to the executors they
// post to, the program's main thread and its pools' strands. While the
// program goes, from before its pools join until after its executors are
// gone, timers are dropped unfired; a later program object (another in the
// same process) gets them back.
struct MainThreadClosed {
    MainThreadExecutor& executor;

    explicit MainThreadClosed(MainThreadExecutor& executor) : executor(executor) {}
    MainThreadClosed(const MainThreadClosed&) = delete;
    MainThreadClosed& operator=(const MainThreadClosed&) = delete;
    ~MainThreadClosed() { executor.close(); }
};

struct ClockTimersAccepted {
    bool discarding = false;

    ClockTimersAccepted() = default;
    ClockTimersAccepted(const ClockTimersAccepted&) = delete;
    ClockTimersAccepted& operator=(const ClockTimersAccepted&) = delete;
    ~ClockTimersAccepted() {
        if (discarding) {
            SystemClock::shared().acceptTimers();
        }
    }
};

struct ClockTimersDiscarded {
    ClockTimersAccepted& accepted;

    explicit ClockTimersDiscarded(ClockTimersAccepted& accepted) : accepted(accepted) {}
    ClockTimersDiscarded(const ClockTimersDiscarded&) = delete;
    ClockTimersDiscarded& operator=(const ClockTimersDiscarded&) = delete;
    ~ClockTimersDiscarded() {
        SystemClock::shared().discardTimers();
        accepted.discarding = true;
    }
};

} // namespace

// Everything the program owns, in the order it is made; torn down in the
// reverse order after the windows are gone (the pools run what they hold,
// then join).
struct ZorvikApp::Parts {
    explicit Parts(QApplication& application) : application(application) {}

    QApplication& application;
    SettingsUserPreferences preferences;
    QtTranslation translation;
    ClockTimersAccepted clockTimers;
    // Closed after the pools and the service instances are gone: their work
    // posts here until the pools joined, and what it queued and has not run
    // by then is dropped instead of reaching freed services. Never freed:
    // work that never ended (a coroutine whose resumption was dropped) keeps
    // threads that may still post to it.
    MainThreadExecutor& mainThread = MainThreadExecutor::lasting();
    MainThreadClosed mainThreadClosed{mainThread};
    // The services' shared instances and the runtime's installation: both
    // outlive the pools, whose work refers to them until the pools joined.
    EngineInstances instances;
    RuntimeInstallation installation;
    // The runtime every service runs on.
    ThreadPool tasks{std::min<std::size_t>(cores(), 4), "zorvik-tasks"};
    // The disk cache of previews and analyses runs its reads and writes one
    // at a time on a thread of its own: the preview on show looks there
    // first, and must not wait until one of the blocking pool's threads,
    // all held for seconds by a large folder's analysis, comes free.
    ThreadPool diskCache{1, "zorvik-cache"};
    ThreadPool blocking{std::max<std::size_t>(cores(), 4), "zorvik-io"};
    // The photo on show's preview: proven, decoded and validated on two
    // threads of its own (EngineRuntime::onScreen).
    ThreadPool onScreen{static_cast<std::size_t>(ThumbnailService::onScreenThreads),
                        "zorvik-onscreen"};
    // The folder's background analysis computes on threads of its own at a
    // lower CPU priority: its decodes of every photo in a large folder keep
    // the cores busy for minutes, and neither the main thread (keys, paints)
    // nor what the window waits for on the blocking pool (a folder change)
    // queues or competes with them on equal terms.
    ThreadPool analysis{static_cast<std::size_t>(BackgroundCatalogAnalyzer::parallelism()),
                        "zorvik-analyse"};
    ClockTimersDiscarded clockTimersGo{clockTimers};
    EngineRuntime runtime{tasks, blocking, mainThread, logMessage, &instances, &onScreen};
    LifecycleEventHub events;
    std::unique_ptr<QtLifecycleEvents> qtEvents;
    std::shared_ptr<ProjectAppStore> store;
    std::unique_ptr<AppLifecycle> lifecycle;
    std::unique_ptr<ProjectCommands> commands;
    std::unique_ptr<SingleInstance> instance;
    QPointer<PickerWindow> picker;
    std::map<std::string, QPointer<ProjectWindow>> windows;
};

ZorvikApp::ZorvikApp(QApplication& application) : parts_(std::make_unique<Parts>(application)) {
    Parts& parts = *parts_;
    // A repaint never waits for threads that wait for a core.
    keepPaintingOnWindowThread();
    QApplication::setApplicationName(QStringLiteral("Zorvik"));
    QApplication::setOrganizationName(QStringLiteral("Zorvik"));
    // The program keeps running without windows: a later launch brings the
    // picker back.
    QApplication::setQuitOnLastWindowClosed(false);
    // The program's own light palette whatever the desktop theme, and Qt's
    // own texts in the interface language the user chose.
    applyAppearance(application);
    parts.translation.follow(parts.preferences);

    lowerPriority(parts.tasks, kWorkerNiceness);
    lowerPriority(parts.blocking, kWorkerNiceness);
    lowerPriority(parts.diskCache, kWorkerNiceness);
    lowerPriority(parts.onScreen, kWorkerNiceness);
    lowerPriority(parts.analysis, kBackgroundNiceness);
    EngineRuntime::install(parts.runtime);
    parts.installation.runtime = &parts.runtime;
    // Previews and analyses kept across launches.
    EncodedImageCache::installShared(
        EncodedImageCache::makeApplicationCache(parts.diskCache.lane(Lane::utility), true));
    parts.qtEvents = std::make_unique<QtLifecycleEvents>(parts.events);

    ProjectStoreServices services{parts.runtime,
                                  SystemClock::shared(),
                                  parts.preferences,
                                  FaceClarityStore::defaultAnalyze(),
                                  ModelClarityStore::defaultAnalyze(),
                                  clearImageCaches,
                                  std::chrono::milliseconds(500),
                                  BackgroundCatalogAnalyzer::defaultCompute(parts.analysis)};
    ProjectAppStore::Shell shell{
        [] { return FolderPanel::choose(false, std::nullopt); },
        [] { return WindowBridge::focusedWindowID(); },
        [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; },
        MemoryPressureMonitor::factory(parts.mainThread),
        [](bool pressured) -> Task<void> {
            co_await ImageCaches::shared().setMemoryPressure(pressured);
        },
        // Volumes: the mount table monitor.
        {}};
    parts.store = ProjectAppStore::make(services, FocusModelPreloader::shared(), std::nullopt,
                                        std::nullopt, {}, {}, &parts.events, std::move(shell));
    // A new launch's folder chooser starts beside the folder opened last.
    FolderPanel::setRecentFolder(
        [weak = std::weak_ptr<ProjectAppStore>(parts.store)]() -> std::optional<std::string> {
            const auto store = weak.lock();
            if (!store) {
                return std::nullopt;
            }
            const std::vector<ProjectSummary> recent = store->recentFolders();
            if (recent.empty()) {
                return std::nullopt;
            }
            return recent.front().project.source.lastKnownPath;
        });

    AppLifecycle::Quitting quitting{
        [](ProjectAppStore& store) { return !store.windows->empty(); },
        [](std::shared_ptr<ProjectAppStore> store) -> Task<void> { co_await store->flushAll(); },
        [](std::shared_ptr<ProjectAppStore> store) -> Task<void> {
            co_await store->closeAllProjects();
        }};
    parts.lifecycle = std::make_unique<AppLifecycle>(AppLifecycle::Environment{
        parts.mainThread, std::move(quitting), [](int code) { QCoreApplication::exit(code); },
        [] {
            const auto windows = QApplication::topLevelWidgets();
            return std::any_of(windows.begin(), windows.end(), [](const QWidget* window) {
                return window->isVisible() && !window->isMinimized() &&
                       qobject_cast<const QMainWindow*>(window) != nullptr;
            });
        }});

    parts.commands = std::make_unique<ProjectCommands>(ProjectCommands::Environment{
        parts.mainThread, parts.preferences, &ProjectCommands::focusedProjectWindow,
        [this](std::shared_ptr<WindowStore> window) {
            parts_->store->chooseFolder(std::move(window),
                                        [this](const WindowID& id) { openProjectWindow(id); });
        },
        [this] { openPicker(); },
        [this] {
            parts_->lifecycle->requestQuit();
        }});
}

ZorvikApp::~ZorvikApp() {
    Parts& parts = *parts_;
    for (auto& [key, window] : parts.windows) {
        delete window.data();
    }
    delete parts.picker.data();
    parts.commands.reset();
    FolderPanel::setRecentFolder({});
}

bool ZorvikApp::start() {
    Parts& parts = *parts_;
    parts.instance = std::make_unique<SingleInstance>();
    if (parts.instance->notifyRunning()) {
        return false;
    }
    parts.instance->reopen = [this] {
        parts_->lifecycle->reopen();
    };
    if (!parts.instance->listen()) {
        qWarning("Zorvik: another launch cannot find this one (%s)",
                 qUtf8Printable(parts.instance->path()));
    }
    openPicker();
    return true;
}

int ZorvikApp::run() {
    if (!start()) {
        return 0;
    }
    return QApplication::exec();
}

void ZorvikApp::openPicker() {
    Parts& parts = *parts_;
    if (parts.picker) {
        parts.picker->showNormal();
        parts.picker->raise();
        parts.picker->activateWindow();
        return;
    }
    ProjectPickerView::Environment environment{
        parts.mainThread,
        [this](const WindowID& id) { openProjectWindow(id); },
        [this] { dismissPicker(); },
        [this] {
            Parts& own = *parts_;
            own.lifecycle->setStore(own.store);
            own.store->focusWindow = [](const WindowID& id) {
                WindowBridge::activate(id);
            };
            own.store->showPicker = [this] {
                openPicker();
            };
        },
        [this](std::function<void(const WindowID&)> completed) {
            parts_->store->chooseFolder(nullptr, std::move(completed));
        },
        [this](const ProjectSummary& summary, std::function<void(const WindowID&)> completed) {
            return parts_->store->openFolderSummary(summary, nullptr, std::move(completed));
        },
        [this](ProjectID id, std::string folder) {
            return relocate(parts_->store, id, std::move(folder));
        }};
    auto* view = new ProjectPickerView(parts.store, parts.preferences, std::move(environment));
    parts.picker = new PickerWindow(view, parts.commands.get());
    parts.picker->show();
}

void ZorvikApp::dismissPicker() {
    if (parts_->picker) {
        parts_->picker->close();
    }
}

void ZorvikApp::openProjectWindow(const WindowID& id) {
    Parts& parts = *parts_;
    if (WindowBridge::contains(id)) {
        WindowBridge::activate(id);
        return;
    }
    // The window's part of an opening's "Window.Create" stage.
    const UIProfileInterval stage("Window.Create");
    const std::weak_ptr<ProjectAppStore> weakStore = parts.store;
    ProjectWindow::Environment environment{
        parts.mainThread,
        [weakStore](WindowID closing) { return windowClosed(weakStore, closing); },
        [weakStore] {
            if (auto store = weakStore.lock()) {
                store->tabLifecycle().evaluate(false);
            }
        }};
    auto* window = new ProjectWindow(id, std::move(environment));
    ProjectWindowRoot::Environment rootEnvironment{
        [weakStore](const WindowID& wanted) -> std::shared_ptr<WindowStore> {
            const auto store = weakStore.lock();
            if (!store) {
                return nullptr;
            }
            const auto& windows = store->windows.value();
            const auto found = windows.find(wanted);
            return found == windows.end() ? nullptr : found->second;
        },
        parts.mainThread,
        WindowActions{[this](const WindowID& shown) { openProjectWindow(shown); },
                      [this] { openPicker(); },
                      {}},
        [this](std::shared_ptr<WindowStore> window) {
            parts_->store->chooseFolder(std::move(window),
                                        [this](const WindowID& id) { openProjectWindow(id); });
        },
        [&preferences = parts.preferences](const std::shared_ptr<WindowStore>& shown,
                                           const std::shared_ptr<TabStore>& tab) -> QWidget* {
            const BrowserServices services = BrowserServices::program(preferences);
            return new ForegroundBrowserContent(
                services, ForegroundBrowserContent::Children::program(services), shown, tab);
        },
        PhotoImage::Services::shared()};
    window->setCentralWidget(
        new ProjectWindowRoot(parts.store, parts.preferences, *window, std::move(rootEnvironment)));
    window->setMenuBar(parts.commands->makeMenuBar(*window));
    parts.windows[id.description()] = window;
    window->show();
}

PickerWindow* ZorvikApp::picker() const {
    return parts_->picker.data();
}

ProjectWindow* ZorvikApp::projectWindow(const WindowID& id) const {
    const auto found = parts_->windows.find(id.description());
    return found == parts_->windows.end() ? nullptr : found->second.data();
}

const std::shared_ptr<ProjectAppStore>& ZorvikApp::store() const {
    return parts_->store;
}
ProjectCommands& ZorvikApp::commands() const {
    return *parts_->commands;
}
AppLifecycle& ZorvikApp::lifecycle() const {
    return *parts_->lifecycle;
}
UserPreferences& ZorvikApp::preferences() const {
    return parts_->preferences;
}

} // namespace zorvik::app
