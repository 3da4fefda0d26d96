/*
 * Builds one set of actions, shares it among the menu bars of the windows, and sends window and
 * photo commands to whatever window and tab have the focus when they are triggered. Those handlers
 * repeat the enabled checks themselves and do not rely on the action's state. Changes of focus,
 * preferences, text editing and the watched stores end in scheduleUpdate(), which folds them into
 * one later update(); a key about to be matched as a shortcut updates at once. update() recomputes
 * texts and enabled states and moves the store subscriptions when the target has changed.
 */
#include "ZorvikApp/Shell/ProjectCommands.h"

#include "ZorvikApp/Shell/FocusedObjects.h"
#include "ZorvikApp/Shell/ProjectUndoCommandState.h"
#include "ZorvikApp/Shell/ProjectWindow.h"
#include "ZorvikApp/Shell/WindowBridge.h"
#include "ZorvikApp/Stores/Language.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/Stores/UserPreferences.h"
#include "ZorvikApp/Stores/WindowStore.h"
#include "ZorvikApp/ViewKit/ShellText.h"

#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Runtime/SharedTask.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QWidget>

#include <exception>
#include <string>

namespace zorvik::app {

namespace {

// Where each action goes, its labels and its keys. Tab n carries no
// identifier of its own; it is found under "menu.tab.<n>".
struct Label {
    // Both views point at the string literals in update(), so building a label copies no text.
    std::string_view chinese;
    std::string_view english;
};

// The dynamic property that action() searches by. Object names would not do, since the numbered
// tab actions have none.
constexpr const char* commandKey = "zorvikCommand";

// A key of the tab is on its way to the project's chain (its task starts
// on the next turn of the event loop), so an Undo pressed now has a decision
// to take back.
bool decisionAsked(const std::shared_ptr<TabStore>& tab) {
    return tab && tab->savingDecision.value();
}

// The project is taken by value, so the coroutine's frame keeps it alive until the undo ends, even
// if its window closes meanwhile. The task runs detached and nobody awaits its result, so an
// exception is handed to the project's report() here.
Task<void> undoDecision(std::shared_ptr<ProjectStore> project) {
    try {
        co_await project->undoLastDecision();
    } catch (...) {
        project->report(std::current_exception());
    }
}

} // namespace

// Each step can come up empty: no focused window, a key that does not parse, or a window that is
// not a ProjectWindow. The result is then returned as constructed, so callers test `store` before
// they use it.
ProjectCommands::Focus ProjectCommands::focusedProjectWindow() {
    Focus focus;
    if (const auto key = WindowBridge::focusedWindowID()) {
        if (const auto id = WindowID::parse(*key)) {
            if (auto* window = dynamic_cast<ProjectWindow*>(WindowBridge::window(*id))) {
                focus.window = window;
                focus.store = window->store();
            }
        }
    }
    return focus;
}

ProjectCommands::ProjectCommands(Environment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)),
      undoCommands_(std::make_unique<ProjectUndoCommandState>()) {
    auto* undo = add("menu.undo", [this] { this->undo(); });
    undo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    // Redo acts on text only. A decision taken back through undo() has no redo here, which is why
    // update() asks canRedoText alone.
    auto* redo = add("menu.redo", [this] { undoCommands_->redoText(); });
    redo->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));

    auto* open = add("menu.open", [this] {
        // Needs no project window, unlike the window commands below: the store passed on may be
        // null. Only a modal dialog or an unset callback stops it.
        if (!undoCommands_->modalPresented.value() && environment_.openFolder) {
            environment_.openFolder(environment_.focus().store);
        }
    });
    open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    add("menu.folder.recent", [this] {
        if (!undoCommands_->modalPresented.value() && environment_.openPicker) {
            environment_.openPicker();
        }
    });
    // Wraps a window command in the common guard and asks for the focus when the action fires, not
    // when it is made. `run` is a plain function pointer, so the lambdas passed below cannot
    // capture anything.
    auto windowCommand = [this](void (*run)(WindowStore&)) {
        return [this, run] {
            if (!windowEnabled()) {
                return;
            }
            if (auto window = environment_.focus().store) {
                run(*window);
            }
        };
    };
    add("menu.tab.new", windowCommand([](WindowStore& window) { window.newTab(); }))
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    add("menu.tab.reopen", windowCommand([](WindowStore& window) {
            const auto& closed = window.session().recentlyClosedTabs;
            if (closed && !closed->empty()) {
                window.reopenClosedTab();
            }
        }))
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T));
    add("menu.tab.close", windowCommand([](WindowStore& window) {
            // value_or() evaluates its argument first, so activeTab() is called even when a
            // requested tab exists and is the one that closes.
            window.closeTab(window.requestedActiveTabID().value_or(window.activeTab().id()));
        }))
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    add("menu.search", windowCommand([](WindowStore& window) { window.focusSearch(); }))
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    add("menu.sidebar.left", windowCommand([](WindowStore& window) {
            // The session is changed in a copy and handed back whole, so the store receives the
            // new state through setSession() and the other fields keep their values.
            WindowSessionSnapshot session = window.session();
            session.leftSidebar.visible = !session.leftSidebar.visible;
            window.setSession(std::move(session));
        }));
    add("menu.sidebar.right", windowCommand([](WindowStore& window) {
            WindowSessionSnapshot session = window.session();
            session.rightSidebar.visible = !session.rightSidebar.visible;
            window.setSession(std::move(session));
        }));
    add("menu.tabs.search",
        windowCommand([](WindowStore& window) { window.tabOverviewVisible = true; }))
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
    for (int number = 1; number <= 9; ++number) {
        // Added without an identifier, so it gets no object name, and the property set next is
        // what lets action("menu.tab.3") find it. Qt's digit keys are consecutive: Key_0 + 3 is
        // Key_3.
        auto* tab = add("", [this, number] { showTab(number); });
        tab->setProperty(commandKey, ShellText::qText("menu.tab." + numberText::integer(number)));
        tab->setShortcut(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_0 + number)));
    }
    add("menu.tab.next", windowCommand([](WindowStore& window) { window.stepTab(1); }))
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab));
    // Qt usually reports Shift+Tab as Key_Backtab, so both forms are bound; with the first alone
    // the shortcut could miss the key press.
    add("menu.tab.previous", windowCommand([](WindowStore& window) { window.stepTab(-1); }))
        ->setShortcuts({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
                        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab)});

    add("menu.select", [this] { decide(0); })->setShortcut(QKeySequence(Qt::Key_P));
    add("menu.skip", [this] { decide(1); })->setShortcut(QKeySequence(Qt::Key_X));
    add("menu.decision.clear", [this] { decide(2); })->setShortcut(QKeySequence(Qt::Key_U));
    add("menu.detail.back", [this] { backToList(); })->setShortcut(QKeySequence(Qt::Key_Escape));
    // "+" needs Shift on most layouts: Ctrl+= zooms in as well.
    add("menu.zoom.in", [this] { zoom(1.25, false); })
        ->setShortcuts(
            {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    add("menu.zoom.out", [this] {
        // The inverse of the zoom-in factor, so a step in and a step out cancel: 1 * 1.25 * 0.8 is
        // 1 again.
        zoom(1 / 1.25, false);
    })->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus));
    add("menu.zoom.actual", [this] {
        zoom(1, true);
    })->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    auto step = [this](std::int64_t offset) {
        return [this, offset] {
            if (!enabled()) {
                return;
            }
            if (auto tab = targetTab()) {
                tab->advance(offset);
            }
        };
    };
    add("menu.previous", step(-1))->setShortcut(QKeySequence(Qt::Key_Left));
    add("menu.next", step(1))->setShortcut(QKeySequence(Qt::Key_Right));
    // The first and the last photo, from the grid and the detail screen
    // alike, wherever a click left the keyboard: stepping as far as the
    // list goes stops at its end.
    auto end = [this](bool last) {
        return [this, last] {
            if (!enabled()) {
                return;
            }
            if (auto tab = targetTab()) {
                // With 120 visible photos the longest move is 119, so an offset of 120 or -120
                // reaches the end from any position. An empty list gives 0.
                const auto count =
                    static_cast<std::int64_t>(tab->presentation.value().visiblePhotos.size());
                tab->advance(last ? count : -count);
            }
        };
    };
    add("menu.first", end(false))->setShortcut(QKeySequence(Qt::Key_Home));
    add("menu.last", end(true))->setShortcut(QKeySequence(Qt::Key_End));

    auto* quit = add("menu.quit", [this] {
        if (environment_.quit) {
            environment_.quit();
        }
    });
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);

    subscriptions_.push_back(
        undoCommands_->objectWillChange.subscribe([this] { scheduleUpdate(); }));
    subscriptions_.push_back(
        environment_.preferences.changed.subscribe([this] { scheduleUpdate(); }));
    connect(qApp, &QApplication::focusChanged, this, [this] { scheduleUpdate(); });
    // A filter on the application object sees the events of the objects in its thread, which is
    // how focus and key events of widgets unknown to this class arrive here.
    qApp->installEventFilter(this);
    update();
}

ProjectCommands::~ProjectCommands() {
    // qApp is null once the application object is gone, and its filter list went with it.
    if (qApp != nullptr) {
        qApp->removeEventFilter(this);
    }
}

// The new action belongs to this object and is recorded in `actions_`, the list that action()
// searches and makeMenuBar() adds to each window. It has no text yet; update() supplies that and
// the enabled state.
QAction* ProjectCommands::add(std::string_view identifier, std::function<void()> run) {
    auto* action = new QAction(this);
    if (!identifier.empty()) {
        action->setObjectName(ShellText::qText(identifier));
        action->setProperty(commandKey, ShellText::qText(identifier));
    }
    // Plain keys and Ctrl combinations belong to the window that is active.
    action->setShortcutContext(Qt::WindowShortcut);
    connect(action, &QAction::triggered, this, [run = std::move(run)] { run(); });
    actions_.push_back(action);
    return action;
}

// Returns null for an unknown identifier. update() uses the result without a check, so an
// identifier listed there must have been added in the constructor.
QAction* ProjectCommands::action(std::string_view identifier) const {
    const QString wanted = ShellText::qText(identifier);
    for (QAction* action : actions_) {
        if (action->property(commandKey).toString() == wanted) {
            return action;
        }
    }
    return nullptr;
}

// The bar belongs to `window`, while the actions stay with this object and appear in several bars
// at once, so one update() serves them all. The menus die with their window and are therefore
// remembered through guarded pointers.
QMenuBar* ProjectCommands::makeMenuBar(QWidget& window) {
    auto* bar = new QMenuBar(&window);
    auto menu = [this, bar](const char* name) {
        // Untitled until the update() at the end of this function, which chooses the title by the
        // object name set here.
        auto* created = bar->addMenu(QString());
        created->setObjectName(QString::fromLatin1(name));
        menus_.emplace_back(created);
        return created;
    };
    QMenu* file = menu("menu.file");
    for (const char* id : {"menu.open", "menu.folder.recent"}) {
        file->addAction(action(id));
    }
    file->addSeparator();
    for (const char* id : {"menu.tab.new", "menu.tab.reopen", "menu.tab.close"}) {
        file->addAction(action(id));
    }
    file->addSeparator();
    file->addAction(action("menu.quit"));
    QMenu* edit = menu("menu.edit");
    edit->addAction(action("menu.undo"));
    edit->addAction(action("menu.redo"));
    QMenu* view = menu("menu.view");
    for (const char* id :
         {"menu.search", "menu.sidebar.left", "menu.sidebar.right", "menu.tabs.search"}) {
        view->addAction(action(id));
    }
    view->addSeparator();
    for (int number = 1; number <= 9; ++number) {
        view->addAction(action("menu.tab." + numberText::integer(number)));
    }
    view->addAction(action("menu.tab.next"));
    view->addAction(action("menu.tab.previous"));
    QMenu* photos = menu("menu.photos");
    for (const char* id : {"menu.select", "menu.skip", "menu.decision.clear", "menu.detail.back"}) {
        photos->addAction(action(id));
    }
    photos->addSeparator();
    for (const char* id : {"menu.zoom.in", "menu.zoom.out", "menu.zoom.actual"}) {
        photos->addAction(action(id));
    }
    photos->addSeparator();
    photos->addAction(action("menu.previous"));
    photos->addAction(action("menu.next"));
    photos->addAction(action("menu.first"));
    photos->addAction(action("menu.last"));
    // The window itself carries the actions too, so their shortcuts work
    // wherever its focus is.
    for (QAction* each : actions_) {
        window.addAction(each);
    }
    update();
    return bar;
}

// The preference is read on each call, so a new language shows at the next update(). An unset
// preference falls back to the default language.
std::string_view ProjectCommands::text(std::string_view chinese, std::string_view english) const {
    const std::string language = environment_.preferences.text(UserPreferences::language)
                                     .value_or(std::string(defaultLanguagePreference));
    return localized(language, chinese, english);
}

// The guard for commands on the window itself. Text being edited does not block them, so Ctrl+T
// opens a tab even while the user types; enabled() adds that condition.
bool ProjectCommands::windowEnabled() const {
    const auto window = environment_.focus().store;
    return window && !window->isClosing() && !window->creatingProject.value() &&
           !undoCommands_->modalPresented.value();
}

std::shared_ptr<TabStore> ProjectCommands::targetTab() const {
    const Focus focus = environment_.focus();
    if (!focus.store) {
        return nullptr;
    }
    if (auto published = FocusedObjects::tab(focus.window)) {
        return published;
    }
    return focus.store->activeTabStore();
}

// The guard for photo commands, several of which use plain keys: a P typed into a text field must
// stay text and not decide a photo. Editing is tracked in two places, the undo state and the
// target tab, and either one blocks. The result can be true with no tab at all, so callers still
// check targetTab().
bool ProjectCommands::enabled() const {
    if (!windowEnabled() || undoCommands_->editingText.value()) {
        return false;
    }
    const auto tab = targetTab();
    return !(tab && tab->editingText.value());
}

// Text comes first: when undoTextIfEditing() returns true the key press is used up and the project
// is left alone. Otherwise the photo guard applies, and the project is asked only if it has a
// decision to take back or one is on its way.
void ProjectCommands::undo() {
    if (undoCommands_->undoTextIfEditing()) {
        return;
    }
    if (!enabled()) {
        return;
    }
    const auto window = environment_.focus().store;
    if (!window) {
        return;
    }
    std::shared_ptr<ProjectStore> project = window->project.value();
    if (project && (project->canUndo() || decisionAsked(targetTab()))) {
        // Behind every decision asked before it, in the project's chain.
        spawnDetached(environment_.main, undoDecision(std::move(project)));
    }
}

// `kind` is 0 for selected, 1 for skipped and 2 for cleared, as the constructor passes them.
// Another value would count as skipped.
void ProjectCommands::decide(int kind) {
    if (!enabled()) {
        return;
    }
    const auto tab = targetTab();
    if (!tab) {
        return;
    }
    // The photo is copied out once and named in the call, so the decision goes to the photo that
    // was current at the key press.
    const std::optional<Photo> photo = tab->current();
    if (!photo) {
        return;
    }
    if (kind == 2) {
        tab->clearDecision(*photo);
    } else {
        tab->decide(kind == 0 ? PhotoDecision::selected : PhotoDecision::skipped, *photo);
    }
}

void ProjectCommands::showTab(int number) {
    if (!windowEnabled()) {
        return;
    }
    const auto window = environment_.focus().store;
    if (!window) {
        return;
    }
    const auto& tabs = window->tabs.value();
    if (tabs.empty()) {
        return;
    }
    const std::size_t count = tabs.size();
    // Nine means the last tab, and a number past the end stops there too. With 4 tabs, 2 gives
    // index 1, 7 gives min(6, 3) = 3 and 9 gives 3. The empty list had to be turned away above,
    // because count - 1 would wrap around at zero.
    const std::size_t index =
        number == 9 ? count - 1 : std::min(static_cast<std::size_t>(number - 1), count - 1);
    window->activateTab(tabs[index]->id());
}

// Used by both backToList() and update(), so what Esc does and what its menu item says follow the
// same test.
bool ProjectCommands::noticeStands() const {
    const auto window = environment_.focus().store;
    const std::shared_ptr<ProjectStore> project = window ? window->project.value() : nullptr;
    return project && !project->error.pending().empty();
}

void ProjectCommands::backToList() {
    if (!enabled()) {
        return;
    }
    // A notice over the window goes first: Esc dismisses it (the next one
    // pending then shows), and only then leaves the detail screen.
    if (noticeStands()) {
        // No null checks are repeated here: noticeStands() has just tested both pointers, and this
        // relies on focus() giving the same answer again within the call.
        environment_.focus().store->project.value()->error.dismissFirst();
        return;
    }
    const auto tab = targetTab();
    if (!tab || tab->snapshot().mode != BrowserMode::detail) {
        return;
    }
    TabSnapshot snapshot = tab->snapshot();
    snapshot.mode = BrowserMode::grid;
    tab->setSnapshot(std::move(snapshot));
}

// Works in the detail screen only. With `reset` the factor is ignored and the scale becomes 1;
// otherwise the scale is multiplied, so two steps in from 1 give 1.25 and then 1.5625. No range is
// applied here.
void ProjectCommands::zoom(double factor, bool reset) {
    if (!enabled()) {
        return;
    }
    const auto tab = targetTab();
    if (!tab || tab->snapshot().mode != BrowserMode::detail) {
        return;
    }
    tab->setPixelScale(reset ? 1.0 : tab->pixelScale() * factor);
}

// Folds any number of requests into one update(). The delay also means that a store announcing a
// change before making it is read afterwards, with the new value in place.
void ProjectCommands::scheduleUpdate() {
    if (updateScheduled_) {
        return;
    }
    updateScheduled_ = true;
    // With `this` as the timer's context, the call is dropped if this object is destroyed first.
    QTimer::singleShot(0, this, [this] {
        // Cleared before update() runs, so a change reported during the update schedules another
        // one and is not lost.
        updateScheduled_ = false;
        update();
    });
}

// Only watches: no event is consumed, since the base class returns false and the event goes on to
// its receiver. It runs for a great many events, so types other than those listed must cost next
// to nothing.
bool ProjectCommands::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // The key is matched against the shortcuts right after this: the
        // enabled states must be those of this moment.
        undoCommands_->update();
        update();
        break;
    // These tend to come in groups as focus moves from one window to another, and one later update
    // covers the group.
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::FocusIn:
    case QEvent::Show:
    case QEvent::Hide:
        scheduleUpdate();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void ProjectCommands::watchTargets(const Focus& focus, const std::shared_ptr<TabStore>& tab) {
    // Comparing the pointers is not enough. A freed store locks to null and so equals a null
    // target, although its subscriptions are still in the list. The last test catches that: a list
    // with entries and no target compares true with false, so the list is cleared below.
    if (watchedWindow_.lock() == focus.store && watchedTab_.lock() == tab &&
        !targetSubscriptions_.empty() == (focus.store || tab)) {
        return;
    }
    targetSubscriptions_.clear();
    // Held weakly, so watching a window or a tab does not keep it alive after it is closed.
    watchedWindow_ = focus.store;
    watchedTab_ = tab;
    if (focus.store) {
        targetSubscriptions_.push_back(
            focus.store->willChange.subscribe([this] { scheduleUpdate(); }));
    }
    if (tab) {
        targetSubscriptions_.push_back(tab->willChange.subscribe([this] { scheduleUpdate(); }));
    }
}

void ProjectCommands::update() {
    // A nested call returns at once and leaves the work to the outer one, since changing actions
    // and menus can set off events that lead back here.
    if (updating_) {
        return;
    }
    updating_ = true;
    // Comes first, because the guards and the undo and redo rows below read the values of this
    // state.
    undoCommands_->update();
    const Focus focus = environment_.focus();
    const auto tab = targetTab();
    watchTargets(focus, tab);
    // The flags narrow step by step: `photos` implies `window`, and `current`, `detail` and
    // `notice` each imply `photos`. While text is edited `window` can be true and `photos` false,
    // so New Tab stays available and the decision, zoom and step items are greyed out.
    const bool window = windowEnabled();
    const bool photos = enabled();
    const bool modal = undoCommands_->modalPresented.value();
    const bool current = photos && tab && tab->current().has_value();
    const bool detail = photos && tab && tab->snapshot().mode == BrowserMode::detail;
    // A standing notice enables the Esc item even in the grid, where there is no detail screen to
    // leave, and changes its label to match.
    const bool notice = photos && noticeStands();
    // Follows the order of undo(): while the undo state reports text editing, only the text's own
    // history counts, even if the project has a decision to take back.
    bool canUndo = false;
    if (undoCommands_->editingText.value()) {
        canUndo = undoCommands_->canUndoText.value();
    } else if (photos && focus.store) {
        const auto& project = focus.store->project.value();
        canUndo = project && (project->canUndo() || decisionAsked(tab));
    }
    bool reopen = false;
    if (window && focus.store) {
        const auto& closed = focus.store->session().recentlyClosedTabs;
        reopen = closed && !closed->empty();
    }

    struct Row {
        const char* id;
        Label label;
        bool enabled;
    };
    // Each action except the nine numbered tabs needs a row here. One added in the constructor
    // without a row would show no text and stay enabled, as a new QAction is by default.
    const Row rows[] = {
        {"menu.undo", {"撤销", "Undo"}, canUndo},
        {"menu.redo", {"重做", "Redo"}, undoCommands_->canRedoText.value()},
        {"menu.open", {"打开文件夹…", "Open Folder…"}, !modal},
        {"menu.folder.recent", {"最近文件夹…", "Recent Folders…"}, !modal},
        {"menu.tab.new", {"新建标签页", "New Tab"}, window},
        {"menu.tab.reopen", {"恢复关闭标签页", "Reopen Closed Tab"}, reopen},
        {"menu.tab.close", {"关闭标签页", "Close Tab"}, window},
        {"menu.search", {"搜索照片", "Find photos"}, window},
        {"menu.sidebar.left", {"图库工具栏", "Library controls"}, window},
        {"menu.sidebar.right", {"照片信息卡", "Photo information card"}, window},
        {"menu.tabs.search", {"搜索打开的标签", "Search open tabs"}, window},
        {"menu.tab.next", {"下一个标签页", "Next tab"}, window},
        {"menu.tab.previous", {"上一个标签页", "Previous tab"}, window},
        {"menu.select", {"已选", "Selected"}, current},
        {"menu.skip", {"未选", "Rejected"}, current},
        {"menu.decision.clear", {"清除决定", "Clear decision"}, current},
        {"menu.detail.back",
         notice ? Label{"关闭通知", "Dismiss notice"} : Label{"返回列表", "Back to list"},
         detail || notice},
        {"menu.zoom.in", {"放大", "Zoom in"}, detail},
        {"menu.zoom.out", {"缩小", "Zoom out"}, detail},
        {"menu.zoom.actual", {"100%", "100%"}, detail},
        {"menu.previous", {"上一张", "Previous"}, photos},
        {"menu.next", {"下一张", "Next"}, photos},
        {"menu.first", {"第一张", "First photo"}, photos},
        {"menu.last", {"最后一张", "Last photo"}, photos},
        {"menu.quit", {"退出 Zorvik", "Quit Zorvik"}, true},
    };
    for (const Row& row : rows) {
        QAction* item = action(row.id);
        item->setText(ShellText::qText(text(row.label.chinese, row.label.english)));
        item->setEnabled(row.enabled);
    }
    for (int number = 1; number <= 9; ++number) {
        QAction* item = action("menu.tab." + numberText::integer(number));
        item->setText(
            ShellText::qText(std::string(text("标签", "Tab")) + " " + numberText::integer(number)));
        // The number of open tabs does not matter, because showTab() leads each number to an
        // existing tab: with two tabs open, Ctrl+5 goes to the second.
        item->setEnabled(window);
    }
    // Menus of closed windows have become null and must go before the loop below, which
    // dereferences each one.
    std::erase_if(menus_, [](const QPointer<QMenu>& menu) { return menu.isNull(); });
    for (const QPointer<QMenu>& menu : menus_) {
        const QString name = menu->objectName();
        // Photos is the fallback for a name not listed, so a further menu needs its own branch
        // here.
        const Label label = name == QLatin1String("menu.file")   ? Label{"文件", "File"}
                            : name == QLatin1String("menu.edit") ? Label{"编辑", "Edit"}
                            : name == QLatin1String("menu.view") ? Label{"显示", "View"}
                                                                 : Label{"照片", "Photos"};
        menu->setTitle(ShellText::qText(text(label.chinese, label.english)));
    }
    // The flag has to be cleared on each way out. A return added above without this would turn
    // away every later update.
    updating_ = false;
}

} // namespace zorvik::app
