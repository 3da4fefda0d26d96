/*
 * Builds the one-row library toolbar and keeps it in step with the stores. State lives in the
 * tab's snapshot, not in the controls: a user's action copies the snapshot or calls a setter on
 * the tab, and refresh() then writes the stored values back into the controls. The constructor
 * creates the controls with empty texts, connects them, hands refresh() to the repaint adapter as
 * its callback and runs it once at the end. Each refresh() ends in fit(), which measures the row
 * in a compact and a full form and picks the one the width allows.
 */
#include "ZorvikApp/WindowShell/DeskControls.h"

#include "ZorvikApp/Stores/Language.h"
#include "ZorvikApp/Stores/ProjectAppStore.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/Stores/WindowStore.h"
#include "ZorvikApp/ViewKit/FrameParts.h"
#include "ZorvikApp/ViewKit/PhotoUIStyle.h"
#include "ZorvikApp/ViewKit/RepaintAdapter.h"
#include "ZorvikApp/ViewKit/ShellText.h"
#include "ZorvikApp/ViewKit/Symbols.h"
#include "ZorvikApp/WindowShell/LibrarySearchField.h"

#include "ZorvikCore/ProjectModel/RawEnum.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionComboBox>

#include <cmath>
#include <string_view>
#include <utility>

namespace zorvik::app {

namespace {

// The position here is the index of the button in filters_ and of its text and count in the labels
// array of refresh(), so a change of order must be made in both lists.
constexpr std::array<BrowserFilter, 3> filterOrder{BrowserFilter::all, BrowserFilter::selected,
                                                   BrowserFilter::undecided};

struct SortText {
    BrowserSort sort;
    std::string_view chinese;
    std::string_view english;
};

// The position in this table is also the item's index in the sort box: the constructor adds one
// item per row, a choice maps its index back through the table, and refresh() searches it for the
// stored sort.
constexpr std::array<SortText, 5> sortTexts{{
    {BrowserSort::filename, "文件名", "Filename"},
    {BrowserSort::captureTime, "拍摄时间", "Capture time"},
    {BrowserSort::clarity, "清晰度", "Clarity"},
    {BrowserSort::faceClarity, "人脸清晰度", "Face clarity"},
    {BrowserSort::previewDetail, "预览细节（对照）", "Preview detail (reference)"},
}};

// Replaces the colour's alpha, whatever it was, and returns the text as #AARRGGBB, the form a
// style sheet reads with its alpha. An opacity of 0.04 gives an alpha of 10 out of 255, so the
// text starts with #0A.
QString rgba(const QColor& colour, double opacity) {
    QColor faded = colour;
    faded.setAlphaF(static_cast<float>(opacity));
    return faded.name(QColor::HexArgb);
}

// Shares of the row's free width; each spacer has one.
constexpr int searchStretch = 24;
// Against the search field's 24 stand these 4 and 1 for each of the four spacers that addRule()
// makes: 24 of 32 shares, or three quarters, until the field reaches its maximum width.
constexpr int sliderStretch = 4;

// A rule followed by a spacer that may shrink to nothing.
void addRule(QHBoxLayout* row, QWidget* parent) {
    row->addWidget(FrameParts::verticalRule(18, parent));
    row->addStretch(1);
}

} // namespace

DeskControls::DeskControls(ContentContext& context, std::shared_ptr<WindowStore> window,
                           std::shared_ptr<TabStore> tab, QWidget* parent)
    : QWidget(parent), context_(context), window_(std::move(window)), tab_(std::move(tab)) {
    setObjectName(QStringLiteral("library.toolbar"));
    setFixedHeight(54);
    QFont font = this->font();
    font.setPixelSize(14);
    setFont(font);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 0, 24, 0);
    row->setSpacing(12);

    // Pressing the face opens a folder; the arrow opens the list.
    folder_ = new QToolButton(this);
    folder_->setObjectName(QStringLiteral("folder.open.sidebar"));
    folder_->setPopupMode(QToolButton::MenuButtonPopup);
    folder_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    folder_->setIcon(Symbols::icon("folder", PhotoUIStyle::graphite()));
    folder_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    folderMenu_ = new QMenu(folder_);
    folder_->setMenu(folderMenu_);
    connect(folder_, &QToolButton::clicked, this, [this] {
        // Copied before the call, so the callable stays alive even if the tab's own is replaced
        // while it runs. When none is set, the click does nothing.
        if (const auto open = tab_->newProject) {
            open();
        }
    });
    // refresh() leaves the menu alone while it is open, so a change that arrives then is picked up
    // here at the latest, just before the next opening.
    connect(folderMenu_, &QMenu::aboutToShow, this, [this] { rebuildFolderMenu(); });
    row->addWidget(folder_);
    addRule(row, this);

    searchSlot_ = new QWidget(this);
    searchSlot_->setObjectName(QStringLiteral("toolbar.search.slot"));
    searchSlot_->setMinimumWidth(95);
    searchSlot_->setMaximumWidth(300);
    searchSlot_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* searchLayout = new QHBoxLayout(searchSlot_);
    searchLayout->setContentsMargins(0, 0, 0, 0);
    searchLayout->addWidget(
        new LibrarySearchField(window_, tab_, context_.preferences, context_.main,
                               LibrarySearchField::Placement::toolbar, searchSlot_));
    // The free width goes to the search field first, until it is 300 wide,
    // then to the slider and the spacers: a field narrower than its
    // placeholder is what a free row should never show.
    row->addWidget(searchSlot_, searchStretch);
    addRule(row, this);

    auto* group = new QWidget(this);
    group->setObjectName(QStringLiteral("filter.group"));
    group->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The dot of the object name is escaped; unescaped, the style sheet would read ".group" as a
    // class selector and the background would not reach this widget.
    group->setStyleSheet(QStringLiteral("#filter\\.group { background: %1; border-radius: 12px; }")
                             .arg(rgba(PhotoUIStyle::graphite(), 0.04)));
    auto* groupRow = new QHBoxLayout(group);
    groupRow->setContentsMargins(0, 0, 0, 0);
    groupRow->setSpacing(1);
    for (std::size_t index = 0; index < filterOrder.size(); ++index) {
        // Made as a child of the toolbar by filterButton(), then moved into the group, whose
        // rounded background lies behind the three.
        filters_[index] = filterButton(filterOrder[index]);
        filters_[index]->setParent(group);
        groupRow->addWidget(filters_[index]);
    }
    row->addWidget(group);
    addRule(row, this);

    sortLabel_ = new QLabel(this);
    sort_ = new QComboBox(this);
    sort_->setObjectName(QStringLiteral("browser.sort"));
    sort_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    sort_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Empty items fix the number and order of the options; refresh() only changes their texts, so
    // a change of language keeps every index valid.
    for (std::size_t index = 0; index < sortTexts.size(); ++index) {
        sort_->addItem(QString());
    }
    // activated comes from a user's choice and not from setCurrentIndex(), so the selection that
    // refresh() sets does not come back here as a new sort.
    connect(sort_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && static_cast<std::size_t>(index) < sortTexts.size()) {
            tab_->setSort(sortTexts[static_cast<std::size_t>(index)].sort);
        }
    });
    row->addWidget(sortLabel_);
    row->addWidget(sort_);

    descending_ = new QToolButton(this);
    descending_->setObjectName(QStringLiteral("browser.descending"));
    descending_->setAutoRaise(true);
    connect(descending_, &QToolButton::clicked, this, [this] {
        // The whole snapshot is copied, one field changed and the whole stored again, so filter,
        // sort and layout keep their values. The menu actions below and setFilter() work the same
        // way.
        TabSnapshot snapshot = tab_->snapshot();
        snapshot.descending = !snapshot.descending;
        tab_->setSnapshot(std::move(snapshot));
    });
    row->addWidget(descending_);
    addRule(row, this);

    sizeLabel_ = new QLabel(this);
    size_ = new QSlider(Qt::Horizontal, this);
    size_->setObjectName(QStringLiteral("thumbnail.size"));
    size_->setRange(100, 260);
    size_->setSingleStep(1);
    size_->setMinimumWidth(80);
    size_->setMaximumWidth(176);
    // Connected after setRange() on purpose: a new slider stands at 0, and the range moves it to
    // 100, which would otherwise be stored as the tab's thumbnail size. This signal also follows
    // changes made by code, hence the blocker in refresh().
    connect(size_, &QSlider::valueChanged, this,
            [this](int value) { tab_->setThumbnailSize(static_cast<double>(value)); });
    row->addWidget(sizeLabel_);
    row->addWidget(size_, sliderStretch);

    layout_ = new QToolButton(this);
    layout_->setObjectName(QStringLiteral("grid.layout"));
    layout_->setPopupMode(QToolButton::InstantPopup);
    layout_->setAutoRaise(true);
    layout_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    layout_->setIcon(Symbols::icon("square.grid.2x2", PhotoUIStyle::graphite()));
    auto* layoutMenu = new QMenu(layout_);
    grouped_ = layoutMenu->addAction(QString());
    grouped_->setObjectName(QStringLiteral("grid.grouped"));
    connect(grouped_, &QAction::triggered, this, [this] {
        TabSnapshot snapshot = tab_->snapshot();
        snapshot.groupedLayout = true;
        tab_->setSnapshot(std::move(snapshot));
    });
    flat_ = layoutMenu->addAction(QString());
    flat_->setObjectName(QStringLiteral("grid.flat"));
    connect(flat_, &QAction::triggered, this, [this] {
        TabSnapshot snapshot = tab_->snapshot();
        snapshot.groupedLayout = false;
        tab_->setSnapshot(std::move(snapshot));
    });
    allGroups_ = layoutMenu->addAction(QString());
    allGroups_->setObjectName(QStringLiteral("grid.group.exit"));
    connect(allGroups_, &QAction::triggered, this, [this] {
        // Leaves the group being browsed by clearing its key; the grouped or flat choice stays as
        // it was. refresh() shows this entry only while a key is set.
        TabSnapshot snapshot = tab_->snapshot();
        snapshot.browsingGroupKey.reset();
        tab_->setSnapshot(std::move(snapshot));
    });
    layoutMenu->addSeparator();
    regroup_ = layoutMenu->addAction(QString());
    regroup_->setObjectName(QStringLiteral("library.regroup"));
    connect(regroup_, &QAction::triggered, this, [this] { tab_->project().cluster(); });
    layout_->setMenu(layoutMenu);
    row->addWidget(layout_);

    // Comes after every control is made, because refresh() uses them without null checks and gives
    // them their first texts.
    adapter_ = new RepaintAdapter(this, [this] { refresh(); });
    adapter_->watch(window_->willChange);
    adapter_->watch(tab_->willChange);
    adapter_->watch(tab_->project().willChange);
    adapter_->watch(tab_->project().rules);
    adapter_->watch(context_.app->willChange);
    adapter_->watch(context_.preferences.changed);
    rebuildFolderMenu();
    refresh();
}

DeskControls::~DeskControls() = default;

void DeskControls::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fit();
}

// fit() switches back and forth between the two forms while measuring, so each branch must fully
// undo the other. Anything newly hidden or narrowed for the compact form needs its counterpart in
// the full one.
void DeskControls::setCompact(bool compact) {
    folder_->setToolButtonStyle(compact ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    sortLabel_->setVisible(!compact);
    sizeLabel_->setVisible(!compact);
    if (compact) {
        // As wide as the option it shows; the open list still shows them all.
        QStyleOptionComboBox option;
        // Asks the style for the size of a closed box holding just the current text, so the frame
        // and arrow are included. The box's own size hint would make room for its longest option.
        option.initFrom(sort_);
        option.editable = false;
        option.currentText = sort_->currentText();
        const QSize text(sort_->fontMetrics().horizontalAdvance(option.currentText),
                         sort_->fontMetrics().height());
        sort_->setFixedWidth(
            style()->sizeFromContents(QStyle::CT_ComboBox, &option, text, sort_).width());
    } else {
        // setFixedWidth() set both the minimum and the maximum; both are lifted here, or the box
        // would keep its compact width in the full form.
        sort_->setMinimumWidth(0);
        sort_->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    compact_ = compact;
}

// Chooses the compact or the full form for the present width. The sort and size labels are missing
// from the key because their texts change only with the language, and the folder button's text
// changes along with it.
void DeskControls::fit() {
    // The row is measured again only when its width or a text that sets a
    // control's width changed: a refresh follows every store publication.
    QStringList key{QString::number(width()), folder_->text(), sort_->currentText()};
    for (const QPushButton* filter : filters_) {
        key.append(filter->text());
    }
    if (key == fittedFor_) {
        return;
    }
    // Stored before the controls are switched: the switching and the new minimum width can cause
    // another resize, and a nested call with the same width and texts then returns at once.
    fittedFor_ = key;
    QLayout* row = layout();
    setCompact(true);
    // The layout caches its sizes; without this the minimum could still be that of the form shown
    // before.
    row->invalidate();
    const int compactWidth = row->minimumSize().width();
    setCompact(false);
    row->invalidate();
    const int fullWidth = row->minimumSize().width();
    // With a full width of 900, a toolbar 800 wide turns compact and one 900 wide stays full. The
    // minimum set below is the compact width in either case, so a full row can still be narrowed
    // until it switches.
    setCompact(fullWidth > width());
    // Counts of many digits may need more than the window's own minimum:
    // the window then stays wide enough instead of cutting them.
    setMinimumWidth(compactWidth);
}

QString DeskControls::filterLabel(const QString& title, std::int64_t count) {
    return title + QStringLiteral("  ") + ShellText::decimal(count);
}

QPushButton* DeskControls::filterButton(BrowserFilter filter) {
    auto* button = new QPushButton(this);
    button->setObjectName(QStringLiteral("filter.") +
                          QString::fromUtf8(std::string(rawValue(filter))));
    button->setCheckable(true);
    button->setFixedHeight(25);
    // The count is the point of the button: it never gives way.
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(button, &QPushButton::clicked, this, [this, filter] { setFilter(filter); });
    return button;
}

// Refreshes directly rather than waiting for a publication: a click on the filter already in force
// unchecks its button while the stored value stays the same, and the button has to be checked
// again.
void DeskControls::setFilter(BrowserFilter filter) {
    TabSnapshot snapshot = tab_->snapshot();
    snapshot.filter = filter;
    tab_->setSnapshot(std::move(snapshot));
    // The button toggled itself; the stored filter decides what it shows.
    refresh();
}

void DeskControls::rebuildFolderMenu() {
    const UserPreferences& preferences = context_.preferences;
    // Deletes the old entries along with their connections, so the menu must not be rebuilt from
    // within one of its own actions' handlers while that action is still needed.
    folderMenu_->clear();
    QAction* picker =
        folderMenu_->addAction(ShellText::pick(preferences, "最近文件夹…", "Recent folders…"));
    picker->setObjectName(QStringLiteral("project.picker.open"));
    connect(picker, &QAction::triggered, this, [this] {
        if (const auto show = context_.actions.showPicker) {
            show();
        }
    });
    for (const ProjectSummary& summary : context_.app->recentFolders()) {
        // The entry shows the last non-empty part of the path: "/photos/trip/" gives "trip",
        // trailing slash or not.
        const QString path = QString::fromStdString(summary.project.source.lastKnownPath);
        QAction* entry = folderMenu_->addAction(
            path.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty));
        entry->setObjectName(QStringLiteral("project.switch.") +
                             QString::fromStdString(summary.id().description()));
        // The summary is captured by value, as the list of recent folders may change between
        // building the menu and the click. The callback likewise holds its own copy of
        // showProjectWindow and does not depend on this toolbar.
        connect(entry, &QAction::triggered, this, [this, summary] {
            (void)context_.app->openFolderSummary(
                summary, window_, [show = context_.actions.showProjectWindow](const WindowID& id) {
                    if (show) {
                        show(id);
                    }
                });
        });
    }
}

// Writes the stores' present values into every control and can run any number of times. It must
// not write to the stores itself, or each publication would lead to another.
void DeskControls::refresh() {
    const UserPreferences& preferences = context_.preferences;
    const TabSnapshot snapshot = tab_->snapshot();
    const ProjectStore& project = tab_->project();
    const LibraryPresentation& presentation = tab_->presentation.value();

    folder_->setText(ShellText::pick(preferences, "打开文件夹", "Open folder"));
    folder_->setToolTip(folder_->text());
    // The list is rebuilt only when the recent folders or the language
    // changed, never under an open menu.
    if (!folderMenu_->isVisible()) {
        // A fingerprint of the menu: the language first, then id and path of each folder in order.
        // A reordered list, a moved folder or a new language makes it differ, and the language
        // entry keeps it from ever being empty.
        std::vector<std::string> listed{std::string(
            rawValue(ShellText::english(preferences) ? Language::english : Language::chinese))};
        for (const ProjectSummary& summary : context_.app->recentFolders()) {
            listed.push_back(summary.id().description() + summary.project.source.lastKnownPath);
        }
        if (listed != listedFolders_) {
            listedFolders_ = std::move(listed);
            rebuildFolderMenu();
        }
    }

    const std::array<std::pair<QString, std::int64_t>, 3> labels{{
        {ShellText::pick(preferences, "全部", "All"),
         static_cast<std::int64_t>(project.scopedPhotoCount())},
        {ShellText::pick(preferences, "已选", "Picks"), presentation.selectedCount},
        {ShellText::pick(preferences, "待定", "Undecided"), presentation.undecidedCount},
    }};
    const QString cobalt = rgba(PhotoUIStyle::cobalt(), 0.12);
    const QString border = rgba(PhotoUIStyle::cobalt(), 0.35);
    for (std::size_t index = 0; index < filters_.size(); ++index) {
        QPushButton* button = filters_[index];
        const bool current = snapshot.filter == filterOrder[index];
        const QString text = filterLabel(labels[index].first, labels[index].second);
        const QString style =
            current ? QStringLiteral("QPushButton { background: %1; border: 1px solid %2; "
                                     "border-radius: 12px; padding: 0 10px; }")
                          .arg(cobalt, border)
                    : QStringLiteral("QPushButton { background: transparent; border: none; "
                                     "border-radius: 12px; padding: 0 10px; }");
        // Only a new text or look polishes the button again (its size as the
        // style sheet measures it follows): the refresh follows every step
        // through the photos, and each polish parses the sheet anew.
        if (button->text() != text || button->styleSheet() != style) {
            button->setText(text);
            button->setStyleSheet(style);
        }
        // The click toggled the button, so its checked state is set on each refresh, even when
        // text and style are unchanged. setChecked() does not emit clicked, so setFilter() is not
        // called again.
        button->setChecked(current);
    }

    sortLabel_->setText(ShellText::pick(preferences, "排序", "Sort"));
    sort_->setAccessibleName(sortLabel_->text());
    {
        const QSignalBlocker quiet(sort_);
        for (std::size_t index = 0; index < sortTexts.size(); ++index) {
            sort_->setItemText(
                static_cast<int>(index),
                ShellText::pick(preferences, sortTexts[index].chinese, sortTexts[index].english));
            // A stored sort without a row in the table leaves the box on the option it showed
            // before.
            if (sortTexts[index].sort == snapshot.sort) {
                sort_->setCurrentIndex(static_cast<int>(index));
            }
        }
    }

    // The button's "symbol" property remembers which arrow it shows. It is unset at the first
    // refresh and reads as an empty string, so the icon is set then too.
    const char* arrow = snapshot.descending ? "arrow.down" : "arrow.up";
    // A new icon asks the row to be laid out again.
    if (descending_->property("symbol").toString() != QLatin1String(arrow)) {
        descending_->setIcon(Symbols::icon(arrow, PhotoUIStyle::graphite()));
        descending_->setProperty("symbol", QString::fromLatin1(arrow));
    }
    descending_->setToolTip(ShellText::pick(preferences, "反转排序", "Reverse order"));

    sizeLabel_->setText(ShellText::pick(preferences, "缩略图", "Thumbnails"));
    size_->setAccessibleName(sizeLabel_->text());
    {
        // Without the blocker the rounded value would be written back: a stored 150.4 shows as 150
        // and would become 150. A stored size outside 100 to 260 is likewise shown at the nearest
        // end without being changed.
        const QSignalBlocker quiet(size_);
        size_->setValue(static_cast<int>(std::lround(snapshot.thumbnailSize)));
    }

    layout_->setToolTip(ShellText::pick(preferences, "网格布局", "Grid layout"));
    grouped_->setText(ShellText::pick(preferences, "分组", "Grouped"));
    flat_->setText(ShellText::pick(preferences, "平铺", "Flat"));
    allGroups_->setText(ShellText::pick(preferences, "全部分组", "All groups"));
    allGroups_->setVisible(snapshot.browsingGroupKey.has_value());
    regroup_->setText(ShellText::pick(preferences, "重新聚类", "Regroup photos"));
    // Greyed out while the project reports itself busy, so no clustering is started from this menu
    // in the meantime.
    regroup_->setEnabled(!project.busy.value());
    // Texts and counts change the widths the row needs.
    fit();
}

} // namespace zorvik::app
