/*
 * Holds a progress page until the environment hands out a window store, then builds the content
 * once and keeps it in step with the stores. The work goes through refresh(): the constructor
 * calls it, and so do the two repaint adapters. Its first block runs until a store is found; what
 * follows compares the frame, the rules sheet, the minimum height and the alert with the stores
 * and changes what differs. The sheet and the alert report their dismissal by writing to the
 * stores, whose change leads back to refresh(). Callbacks handed to the stores hold weak pointers,
 * since they can be called after a window is gone.
 */
#include "ZorvikApp/WindowShell/ProjectWindowRoot.h"

#include "ZorvikApp/Shell/FocusedObjects.h"
#include "ZorvikApp/Shell/FolderPanel.h"
#include "ZorvikApp/Shell/ProjectWindow.h"
#include "ZorvikApp/Shell/WindowBridge.h"
#include "ZorvikApp/Stores/Language.h"
#include "ZorvikApp/Stores/ProjectAppStore.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/Stores/UserPreferences.h"
#include "ZorvikApp/Stores/WindowStore.h"
#include "ZorvikApp/ViewKit/RepaintAdapter.h"
#include "ZorvikApp/ViewKit/ShellText.h"
#include "ZorvikApp/WindowShell/ContentView.h"
#include "ZorvikApp/WindowShell/FolderProgressPresenter.h"
#include "ZorvikApp/WindowShell/FolderRulesView.h"

#include "ZorvikCore/ProjectModel/FilmstripThumbnailSize.h"

#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace zorvik::app {

ProjectWindowRoot::ProjectWindowRoot(std::shared_ptr<ProjectAppStore> app,
                                     UserPreferences& preferences, ProjectWindow& window,
                                     Environment environment, QWidget* parent)
    : QWidget(parent), app_(std::move(app)), preferences_(preferences), window_(window),
      environment_(std::move(environment)) {
    setObjectName(QStringLiteral("project.root"));
    stack_ = new QStackedLayout(this);
    waiting_ = new QWidget(this);
    waiting_->setObjectName(QStringLiteral("project.waiting"));
    waiting_->setMinimumSize(waitingWidth, waitingHeight);
    auto* waitingLayout = new QVBoxLayout(waiting_);
    auto* progress = new QProgressBar(waiting_);
    // An empty range turns the bar into a busy indicator: there is no progress to measure while
    // waiting for a store.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setMaximumWidth(240);
    waitingLayout->addStretch(1);
    waitingLayout->addWidget(progress, 0, Qt::AlignHCenter);
    waitingLayout->addStretch(1);
    stack_->addWidget(waiting_);

    // Set up after the stack and the waiting page, which refresh() builds on. The direct call
    // below covers a store that exists already, for which no change would be reported.
    repaint_ = std::make_unique<RepaintAdapter>(this, [this] { refresh(); });
    repaint_->watch(app_->willChange);
    repaint_->watch(preferences_.changed);
    refresh();
}

// Defined here because the header only forward-declares RepaintAdapter, and destroying its
// unique_ptr needs the complete type.
ProjectWindowRoot::~ProjectWindowRoot() = default;

double ProjectWindowRoot::minimumHeight(BrowserMode mode, bool filmstripVisible,
                                        std::optional<double> filmstripPixels,
                                        double displayScale) {
    constexpr double base = 620;
    // The filmstrip counts in detail mode alone, so a hidden strip or another mode gives 620
    // whatever the thumbnail size.
    if (mode != BrowserMode::detail || !filmstripVisible) {
        return base;
    }
    const double points =
        FilmstripThumbnailSize::points(filmstripPixels.value_or(128), displayScale);
    // The strip starts to matter above 320 points: 128 points give 428, so 620 stays, while 400
    // points give 700.
    return std::max(points + 300, base);
}

void ProjectWindowRoot::refresh() {
    // Runs to its end once, as store_ is not reset afterwards. Until the lookup succeeds,
    // refresh() stops here, and the code below may rely on store_, content_ and context_ being
    // set.
    if (!store_) {
        std::shared_ptr<WindowStore> found =
            environment_.windowStore ? environment_.windowStore(window_.id()) : nullptr;
        if (!found) {
            return;
        }
        store_ = std::move(found);
        content_ = new QWidget(this);
        content_->setObjectName(QStringLiteral("project.content"));
        auto* layout = new QVBoxLayout(content_);
        layout->setContentsMargins(0, 0, 0, 0);
        // A copy, because the environment is const and focusTab gets wrapped below. The wrapper
        // publishes the tab to the menu bar first and then calls the environment's own callback,
        // if there is one. Once the root is gone the QPointer is null and that callback alone
        // still runs.
        WindowActions actions = environment_.actions;
        QPointer<ProjectWindowRoot> self(this);
        actions.focusTab =
            [self, focus = environment_.actions.focusTab](const std::shared_ptr<TabStore>& tab) {
                if (self) {
                    FocusedObjects::publishTab(*self, tab);
                }
                if (focus) {
                    focus(tab);
                }
            };
        // Has to exist before updateFrame() below, which passes it by reference to each frame.
        context_ = std::make_unique<ContentContext>(
            ContentContext{app_, preferences_, environment_.main, std::move(actions),
                           environment_.makeBrowser, environment_.tabPreviews});
        stack_->addWidget(content_);
        // The waiting page was added first and stays current until this switch; adding the content
        // alone does not show it.
        stack_->setCurrentWidget(content_);
        // The saved-progress choice while an opening waits for a pick.
        new FolderProgressPresenter(app_, content_);
        window_.attach(store_);
        if (environment_.openFolder) {
            // Weak because the callback is stored in this same store: a shared pointer would make
            // the store own itself and keep it from being freed.
            const std::weak_ptr<WindowStore> weakStore = store_;
            store_->folderOpenRequested = [weakStore, openFolder = environment_.openFolder] {
                if (auto store = weakStore.lock()) {
                    openFolder(store);
                }
            };
        }
        // The folder at the source folder's path, taken as the project's as
        // the picker's "Locate source…" takes the folder chosen there; a
        // failure shows in the window's "Folder unavailable" alert.
        const std::weak_ptr<WindowStore> weakWindow = store_;
        // The application store and the window store are held weakly and looked up at call time;
        // if either is gone the request does nothing. The executor is captured by reference and
        // has to outlive the callback.
        store_->useFolderAtSourcePath = [weakWindow, app = std::weak_ptr(app_),
                                         &main = environment_.main] {
            const std::shared_ptr<WindowStore> window = weakWindow.lock();
            const std::shared_ptr<ProjectAppStore> store = app.lock();
            if (!window || !store) {
                return;
            }
            const ProjectStore& project = *window->project.value();
            // The path resolved for the source wins; without one, the last path saved in the
            // project's definition is used.
            const std::string path = project.sourceStatus->resolvedPath.value_or(
                project.definition->source.lastKnownPath);
            spawnDetached(main, store->relocateSource(project.definition->id, path,
                                                      /*anotherFolder=*/true));
        };
        // A second adapter, since the window store to watch becomes known only here. The first one
        // keeps watching the application store and the preferences.
        storeRepaint_ = std::make_unique<RepaintAdapter>(this, [this] { refresh(); });
        storeRepaint_->watch(store_->willChange);
        // The window may have been shown before the store arrived, and showEvent() skips the hooks
        // in that case, so they are installed here as well.
        installHooks();
    }

    updateFrame();
    updateRulesSheet();
    // No control reacts while the window closes.
    content_->setEnabled(!store_->isClosing());

    const WindowSessionSnapshot& session = store_->session();
    std::optional<double> filmstripPixels;
    // A missing preference or one that is not a number leaves the size absent, and minimumHeight()
    // then takes 128.
    if (const auto stored = preferences_.value(UserPreferences::filmstripThumbnailPixels);
        stored && stored->is_number()) {
        filmstripPixels = stored->get<double>();
    }
    const BrowserMode mode = store_->activeTab().snapshot().mode;
    const double height =
        minimumHeight(mode, session.filmstripVisible, filmstripPixels, window_.devicePixelRatioF());
    // Rounded up so that a fraction is not cut off: 640.2 becomes 641.
    content_->setMinimumSize(waitingWidth, static_cast<int>(std::ceil(height)));

    const std::optional<std::string> error =
        app_->errorText(showsEnglish(preferences_.text(UserPreferences::language)
                                         .value_or(std::string(defaultLanguagePreference))));
    // Three cases act: an error without an alert opens one, an alert without an error is closed,
    // and with both the text is replaced in place. With neither there is nothing to do.
    if (error && !alert_) {
        showAlert(*error);
    } else if (!error && alert_) {
        // Closing runs the alert's finished handler, which finds the error already empty and
        // writes nothing back.
        alert_->close();
    } else if (error && alert_) {
        // The message is the informative text under the alert's heading;
        // setting it as the heading showed every message twice.
        alert_->setInformativeText(QString::fromStdString(*error));
    }
}

// Compares the tab store itself, so a refresh for the same tab keeps the frame and its view state,
// and a switch of tabs builds a new one.
void ProjectWindowRoot::updateFrame() {
    const std::shared_ptr<TabStore> active = store_->activeTabStore();
    if (frame_ != nullptr && frame_->tab() == active) {
        return;
    }
    // Null the first time, which delete ignores. Later, deleting the widget also takes it out of
    // the content's layout, so the layout holds one frame at a time.
    delete frame_;
    frame_ = new ContentView(*context_, store_, active, content_);
    content_->layout()->addWidget(frame_);
    // A child created under a parent that is already visible stays hidden until it is shown.
    frame_->show();
}

// Acts when the flag and the sheet disagree: offered without a sheet builds one, withdrawn with a
// sheet closes it. Otherwise the sheet is left as it is, with whatever was entered.
void ProjectWindowRoot::updateRulesSheet() {
    const bool offered = store_->creatingProject.value();
    if (offered && !rulesSheet_) {
        const std::shared_ptr<ProjectStore>& project = store_->project.value();
        // The flag stays set, so a later refresh tries again once there is a project.
        if (!project) {
            return;
        }
        auto* sheet = new FolderRulesView(project, preferences_, environment_.main, &window_,
                                          FolderPanel::choose);
        // The sheet deletes itself when closed; rulesSheet_ is a QPointer and turns null with it,
        // which lets the next offer build a fresh sheet.
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->setWindowModality(Qt::WindowModal);
        // Saved, cancelled or closed: the window no longer offers the sheet.
        const std::weak_ptr<WindowStore> weakStore = store_;
        // The root is the receiver, so the connection ends with it and can be cut by the
        // disconnect below. The flag is tested first to avoid announcing a change that is none.
        connect(sheet, &QDialog::finished, this, [weakStore] {
            if (auto store = weakStore.lock(); store && store->creatingProject.value()) {
                store->creatingProject = false;
            }
        });
        // Stored before opening, because the queued call compares against it to see whether the
        // sheet is still wanted.
        rulesSheet_ = sheet;
        if (window_.isVisible()) {
            sheet->open();
        } else {
            // The window is still being put together and is shown once that
            // is done: a sheet shown before its window is stacked beneath it
            // by the window manager, out of reach, while its modality blocks
            // the window. It opens on the next turn of the event loop, unless
            // it was withdrawn by then.
            const QPointer<ProjectWindowRoot> self(this);
            // With the sheet as context object, Qt drops the queued call if the sheet is deleted
            // first, so the raw pointer in the lambda is not used after that.
            QMetaObject::invokeMethod(
                sheet,
                [self, sheet] {
                    if (self && self->rulesSheet_ == sheet) {
                        sheet->open();
                    }
                },
                Qt::QueuedConnection);
        }
    } else if (!offered && rulesSheet_) {
        QDialog* sheet = rulesSheet_.data();
        // Cleared before closing, so that a queued open still on its way no longer matches and
        // does not bring the sheet back.
        rulesSheet_ = nullptr;
        // The flag is already false here; without the connection, closing does not run the handler
        // that would lower it.
        sheet->disconnect(this);
        sheet->close();
    }
}

void ProjectWindowRoot::showAlert(const std::string& message) {
    const std::string language = preferences_.text(UserPreferences::language)
                                     .value_or(std::string(defaultLanguagePreference));
    auto* alert = new QMessageBox(&window_);
    alert->setObjectName(QStringLiteral("project.alert"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setIcon(QMessageBox::Warning);
    alert->setWindowTitle(
        ShellText::qText(localized(language, "文件夹不可用", "Folder unavailable")));
    // The heading repeats the window title because macOS does not show a message box's title.
    alert->setText(ShellText::qText(localized(language, "文件夹不可用", "Folder unavailable")));
    alert->setInformativeText(QString::fromStdString(message));
    QPushButton* ok = alert->addButton(ShellText::qText(localized(language, "好", "OK")),
                                       QMessageBox::AcceptRole);
    ok->setObjectName(QStringLiteral("project.alert.ok"));
    alert->setWindowModality(Qt::WindowModal);
    // However the alert goes (OK, Escape, closed), the error is dismissed
    // for every window and the picker.
    const std::weak_ptr<ProjectAppStore> weak = app_;
    // Clearing the error in the shared store makes each window's refresh close its own alert.
    // Those closings end up here too, and the test keeps them from writing again.
    connect(alert, &QMessageBox::finished, this, [weak] {
        if (auto app = weak.lock()) {
            if (app->error.value()) {
                app->error = std::nullopt;
            }
        }
    });
    // Set before open(), so a refresh that follows finds this alert and updates it instead of
    // adding another. open() returns at once; the answer comes through finished.
    alert_ = alert;
    alert->open();
}

// The application store has one slot for each hook, so the window that installed last provides
// them. Neither hook refers to this root, and both still work after it is destroyed.
void ProjectWindowRoot::installHooks() {
    app_->focusWindow = [](const WindowID& id) {
        WindowBridge::activate(id);
    };
    app_->showPicker = environment_.actions.showPicker;
}

// Showing a window again makes its hooks the current ones. Before the store is found there is
// nothing to install; refresh() does it then.
void ProjectWindowRoot::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (store_) {
        installHooks();
    }
}

} // namespace zorvik::app
