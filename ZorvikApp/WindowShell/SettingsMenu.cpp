/*
 * A tool button whose menu turns each item into a call on the tab, the window store, the open
 * project or the preferences. The constructor creates the actions, mostly without text, and
 * refresh() finds them again by object name to set texts, checks and enabled states. Commands
 * change the stores and not the menu; the watched stores then bring the new state back through
 * refresh(). An identifier therefore has to be spelled the same in both places.
 */
#include "ZorvikApp/WindowShell/SettingsMenu.h"

#include "ZorvikApp/Stores/Language.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/Stores/UserPreferences.h"
#include "ZorvikApp/Stores/WindowStore.h"
#include "ZorvikApp/ViewKit/PhotoUIStyle.h"
#include "ZorvikApp/ViewKit/RepaintAdapter.h"
#include "ZorvikApp/ViewKit/ShellText.h"
#include "ZorvikApp/ViewKit/Symbols.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

#include <string>
#include <utility>

namespace zorvik::app {

namespace {

// Each language row reads the same in both interface languages.
struct LanguageRow {
    Language language;
    // UTF-8 text, read with fromUtf8 when the row is added.
    const char* text;
};

constexpr std::array<LanguageRow, 2> languageRows{{
    {Language::chinese, "简体中文"},
    {Language::english, "English"},
}};

} // namespace

SettingsMenu::SettingsMenu(ContentContext& context, std::shared_ptr<WindowStore> window,
                           std::shared_ptr<TabStore> tab, QWidget* parent)
    : QToolButton(parent), context_(context), window_(std::move(window)), tab_(std::move(tab)) {
    setObjectName(QStringLiteral("settings.menu"));
    setIcon(Symbols::icon("ellipsis", PhotoUIStyle::graphite()));
    setAutoRaise(true);
    // A press opens the menu directly; the button has no action of its own.
    setPopupMode(QToolButton::InstantPopup);
    // Hides the arrow Qt draws on a button with a menu, leaving the ellipsis alone.
    setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    menu_ = new QMenu(this);
    setMenu(menu_);

    // The callback is read at the click, so one set or replaced after construction is used; an
    // unset one makes the item do nothing. The copy stays valid even if the tab's callback is
    // replaced while it runs.
    connect(addItem("folder.open"), &QAction::triggered, this, [this] {
        if (const auto open = tab_->newProject) {
            open();
        }
    });
    connect(addItem("project.picker.open"), &QAction::triggered, this, [this] {
        if (const auto show = context_.actions.showPicker) {
            show();
        }
    });
    // Raises a flag only; ProjectWindowRoot opens the rules sheet when it sees it.
    connect(addItem("folder.rules"), &QAction::triggered, this,
            [this] { window_->creatingProject = true; });

    QAction* left = addItem("sidebar.left.toggle");
    left->setCheckable(true);
    // `triggered` comes from the user's choice and not from setChecked(), so refresh() can set the
    // check without writing the session again. `on` is the state after the click.
    connect(left, &QAction::triggered, this, [this](bool on) { setSidebar(true, on); });
    QAction* right = addItem("sidebar.right.toggle");
    right->setCheckable(true);
    connect(right, &QAction::triggered, this, [this](bool on) { setSidebar(false, on); });

    // A section is a separator with a title; refresh() fills the title in the current language.
    languageTitle_ = menu_->addSection(QString());
    languages_ = new QActionGroup(this);
    languages_->setExclusive(true);
    for (const LanguageRow& row : languageRows) {
        // The raw value serves twice: as the end of the object name, which refresh() compares with
        // "language.en", and as the value stored in the preferences.
        const std::string value(rawValue(row.language));
        QAction* action = menu_->addAction(QString::fromUtf8(row.text));
        action->setObjectName(QStringLiteral("language.") + QString::fromStdString(value));
        action->setCheckable(true);
        languages_->addAction(action);
        connect(action, &QAction::triggered, this,
                [this, value] { context_.preferences.setValue(UserPreferences::language, value); });
    }
    menu_->addSeparator();

    connect(addItem("library.rescan"), &QAction::triggered, this,
            [this] { tab_->project().scan(true); });
    connect(addItem("library.regroup"), &QAction::triggered, this,
            [this] { tab_->project().cluster(); });
    connect(addItem("cache.clear"), &QAction::triggered, this,
            [this] { tab_->project().clearCaches(); });

    // The menu is drawn from the stores as they are when it opens.
    connect(menu_, &QMenu::aboutToShow, this, [this] { refresh(); });
    adapter_ = new RepaintAdapter(this, [this] { refresh(); });
    adapter_->watch(window_->willChange);
    adapter_->watch(tab_->project().willChange);
    adapter_->watch(context_.preferences.changed);
    // The first call is skipped: `initial` is true, exchange returns that and leaves false, so
    // only the second and later calls schedule a refresh. The refresh() at the end of the
    // constructor covers the starting state.
    sessionWatch_ =
        window_->observeSession([this, initial = true](const WindowSessionSnapshot&) mutable {
            if (!std::exchange(initial, false)) {
                adapter_->schedule();
            }
        });
    refresh();
}

SettingsMenu::~SettingsMenu() = default;

// The action stays blank until refresh() labels it, so a new item needs a label() line there.
QAction* SettingsMenu::addItem(const char* identifier) {
    QAction* action = menu_->addAction(QString());
    action->setObjectName(QString::fromLatin1(identifier));
    return action;
}

// Searches by object name, language rows included. refresh() uses the result without a null test,
// so it may ask only for items the constructor added.
QAction* SettingsMenu::item(const QString& identifier) const {
    for (QAction* action : menu_->actions()) {
        if (action->objectName() == identifier) {
            return action;
        }
    }
    return nullptr;
}

// Copies the whole session, changes one flag and hands the copy back, so the other panel and the
// remaining session values go through unchanged.
void SettingsMenu::setSidebar(bool left, bool visible) {
    WindowSessionSnapshot session = window_->session();
    (left ? session.leftSidebar : session.rightSidebar).visible = visible;
    window_->setSession(std::move(session));
}

void SettingsMenu::refresh() {
    const UserPreferences& preferences = context_.preferences;
    // Returns the action, so a check or an enabled state can be set in the same statement.
    const auto label = [this, &preferences](const char* identifier, std::string_view chinese,
                                            std::string_view english) {
        QAction* action = item(QString::fromLatin1(identifier));
        action->setText(ShellText::pick(preferences, chinese, english));
        return action;
    };
    setToolTip(ShellText::pick(preferences, "设置", "Settings"));
    label("folder.open", "打开文件夹…", "Open folder…");
    label("project.picker.open", "最近文件夹…", "Recent folders…");
    label("folder.rules", "选片规则…", "Culling rules…");
    const WindowSessionSnapshot& session = window_->session();
    label("sidebar.left.toggle", "图库工具栏", "Library controls")
        ->setChecked(session.leftSidebar.visible);
    label("sidebar.right.toggle", "照片信息卡", "Photo information card")
        ->setChecked(session.rightSidebar.visible);
    languageTitle_->setText(ShellText::pick(preferences, "语言", "Language"));
    const bool english = ShellText::english(preferences);
    for (QAction* action : languages_->actions()) {
        // True for the row that fits: in English, "language.en" gives true == true and the Chinese
        // row false == true; in Chinese the results swap. A third language would need another
        // test, since each row other than "language.en" counts as Chinese here.
        action->setChecked((action->objectName() == QStringLiteral("language.en")) == english);
    }
    // A running project operation blocks rescanning and regrouping; clearing the cache stays
    // available.
    const bool busy = tab_->project().busy.value();
    label("library.rescan", "重新扫描", "Rescan")->setEnabled(!busy);
    label("library.regroup", "重新聚类", "Regroup photos")->setEnabled(!busy);
    label("cache.clear", "清空缓存", "Clear cache");
}

} // namespace zorvik::app
