/*
 * Shows the recent folders as rows, with loading, empty and error areas around them, and turns
 * clicks into calls on the functions held in the environment. A change in the store or the
 * preferences goes through the repaint adapter to refresh, which rewrites the texts, picks the
 * area on show and rebuilds the rows. A row's handlers keep a project id or a copied summary,
 * because the row itself is thrown away at the next refresh. Choosing and opening pass a callback
 * that ends in showProject; an opening that does not start ends in a notice, which can lead on to
 * relocate. Removal, relocation, start-up and retry are spawned detached on the environment's main
 * executor.
 */
#include "ZorvikApp/WindowShell/ProjectPickerView.h"
#include "ZorvikApp/WindowShell/FolderProgressPresenter.h"

#include "ZorvikApp/Shell/FolderPanel.h"
#include "ZorvikApp/Shell/WindowBridge.h"
#include "ZorvikApp/Stores/Language.h"
#include "ZorvikApp/Stores/ProjectAppStore.h"
#include "ZorvikApp/Stores/UserPreferences.h"
#include "ZorvikApp/ViewKit/PhotoUIStyle.h"
#include "ZorvikApp/ViewKit/RepaintAdapter.h"
#include "ZorvikApp/ViewKit/ShellText.h"
#include "ZorvikApp/ViewKit/Symbols.h"

#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <QAction>
#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace zorvik::app {

namespace {

// The store is passed as a shared pointer by value, so the coroutine keeps it alive even if the
// picker is destroyed meanwhile. Before the store is ready a retry means running the start-up
// again; once it is ready only the summaries are read again.
Task<void> retryBody(std::shared_ptr<ProjectAppStore> app) {
    if (app->ready.value()) {
        co_await app->refreshSummaries();
    } else {
        co_await app->bootstrap();
    }
}

// Both parameters are taken by value: the row and the question that led here may be gone before
// the removal ends, so the coroutine needs its own copy of the summary and its own share of the
// store.
Task<void> removeBody(std::shared_ptr<ProjectAppStore> app, ProjectSummary summary) {
    co_await app->removeRecentFolder(std::move(summary));
}

// A label that lets clicks through to the row button it sits on.
QLabel* passiveLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace

// Builds the fixed widgets once and leaves the language-dependent texts blank; refresh fills them
// in at the end and again after each change. Only the folder rows are made elsewhere, in makeRow.
ProjectPickerView::ProjectPickerView(std::shared_ptr<ProjectAppStore> app,
                                     UserPreferences& preferences, Environment environment,
                                     QWidget* parent)
    : QWidget(parent), app_(std::move(app)), preferences_(preferences),
      environment_(std::move(environment)) {
    setObjectName(QStringLiteral("project.picker.view"));
    setMinimumSize(620, 450);
    // The saved-progress choice while an opening waits for a pick.
    new FolderProgressPresenter(app_, this);
    // A child widget paints no background by itself, so without this the paper colour put in the
    // palette would not show.
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, PhotoUIStyle::paper());
    setPalette(colours);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(16);

    auto* header = new QHBoxLayout;
    title_ = new QLabel(QStringLiteral("Zorvik"), this);
    QFont titleFont = title_->font();
    titleFont.setPointSizeF(16);
    titleFont.setWeight(QFont::Medium);
    title_->setFont(titleFont);
    header->addWidget(title_);
    header->addStretch(1);
    create_ = new QPushButton(this);
    create_->setObjectName(QStringLiteral("project.create"));
    create_->setIcon(Symbols::icon("folder", Qt::white));
    // Qt honours this only inside a dialog, where Return then presses the button.
    create_->setDefault(true);
    // The prominent button: white on the accent colour, faded while the
    // start-up runs.
    const QString accent = PhotoUIStyle::cobalt().name();
    create_->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: white; border: none;"
                       " border-radius: 5px; padding: 5px 12px; }"
                       " QPushButton:disabled { background-color: %2; }")
            .arg(accent, PhotoUIStyle::cobalt().lighter(160).name()));
    connect(create_, &QPushButton::clicked, this, [this] { chooseFolder(); });
    header->addWidget(create_);
    stack->addLayout(header);

    loading_ = new QWidget(this);
    auto* loadingLayout = new QVBoxLayout(loading_);
    auto* progress = new QProgressBar(loading_);
    // An equal minimum and maximum of 0 turns the bar into a busy indicator, since the start-up
    // gives no measure of its progress here.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    loadingLabel_ = new QLabel(loading_);
    loadingLabel_->setObjectName(QStringLiteral("project.loading"));
    loadingLayout->addStretch(1);
    loadingLayout->addWidget(progress);
    loadingLayout->addWidget(loadingLabel_, 0, Qt::AlignHCenter);
    loadingLayout->addStretch(1);
    // The loading, empty and list areas all have stretch 1 and refresh shows one of them at a
    // time, so the one on show fills the space between the header and the error area.
    stack->addWidget(loading_, 1);

    empty_ = new QWidget(this);
    auto* emptyLayout = new QVBoxLayout(empty_);
    auto* emptyIcon = new QLabel(empty_);
    emptyIcon->setPixmap(
        Symbols::pixmap("photo.stack", 48, PhotoUIStyle::graphite(), devicePixelRatioF()));
    emptyTitle_ = new QLabel(empty_);
    emptyTitle_->setObjectName(QStringLiteral("project.empty"));
    QFont emptyFont = emptyTitle_->font();
    emptyFont.setPointSizeF(emptyFont.pointSizeF() * 1.4);
    emptyFont.setWeight(QFont::DemiBold);
    emptyTitle_->setFont(emptyFont);
    emptyDescription_ = new QLabel(empty_);
    emptyDescription_->setForegroundRole(QPalette::PlaceholderText);
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(emptyIcon, 0, Qt::AlignHCenter);
    emptyLayout->addWidget(emptyTitle_, 0, Qt::AlignHCenter);
    emptyLayout->addWidget(emptyDescription_, 0, Qt::AlignHCenter);
    emptyLayout->addStretch(1);
    stack->addWidget(empty_, 1);

    list_ = new QScrollArea(this);
    list_->setObjectName(QStringLiteral("project.picker"));
    // Lets the holder follow the width of the scroll area, so the rows stretch with the window.
    // Without it the holder would not be resized along with the view.
    list_->setWidgetResizable(true);
    list_->setFrameShape(QFrame::NoFrame);
    auto* rowsHolder = new QWidget(list_);
    rows_ = new QVBoxLayout(rowsHolder);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(2);
    // This stretch keeps a short list at the top. It is also the one item refresh leaves in place
    // when it clears the rows, so it must stay last and stay the only item that is not a row.
    rows_->addStretch(1);
    list_->setWidget(rowsHolder);
    stack->addWidget(list_, 1);

    errorArea_ = new QWidget(this);
    auto* errorLayout = new QVBoxLayout(errorArea_);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorText_ = new QLabel(errorArea_);
    errorText_->setObjectName(QStringLiteral("project.error"));
    errorText_->setWordWrap(true);
    errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Errors can contain paths or other text with angle brackets; as plain text they are shown
    // literally and not read as markup.
    errorText_->setTextFormat(Qt::PlainText);
    QFont caption = errorText_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    errorText_->setFont(caption);
    QPalette red = errorText_->palette();
    red.setColor(QPalette::WindowText, QColor(0xd7, 0x26, 0x1e));
    errorText_->setPalette(red);
    retry_ = new QPushButton(errorArea_);
    retry_->setObjectName(QStringLiteral("project.retry"));
    connect(retry_, &QPushButton::clicked, this, [this] { retry(); });
    errorLayout->addWidget(errorText_);
    errorLayout->addWidget(retry_, 0, Qt::AlignLeft);
    // Has no stretch and is separate from the three areas above, so an error takes only the height
    // it needs and can stand under the list as well as under the loading bar.
    stack->addWidget(errorArea_);

    // Set up last because refresh writes to the widgets made above, which must all exist before a
    // change can reach it. The direct call then fills in the blank texts and chooses the first
    // area without waiting for a change.
    repaint_ = std::make_unique<RepaintAdapter>(this, [this] { refresh(); });
    repaint_->watch(app_->willChange);
    repaint_->watch(preferences_.changed);
    refresh();
}

// RepaintAdapter is a complete type here, which a std::unique_ptr needs in order to destroy it.
ProjectPickerView::~ProjectPickerView() = default;

// The language is read at each call, so a changed preference takes effect at the next refresh;
// with no stored preference the default one applies. The result is a view that owns no text, so
// callers that join pieces copy it into a std::string first.
std::string_view ProjectPickerView::text(std::string_view chinese, std::string_view english) const {
    const std::string language = preferences_.text(UserPreferences::language)
                                     .value_or(std::string(defaultLanguagePreference));
    return localized(language, chinese, english);
}

// Derives everything from the current store and preferences and remembers nothing of the last run,
// so it can be called any number of times.
void ProjectPickerView::refresh() {
    const bool ready = app_->ready.value();
    create_->setText(ShellText::qText(text("打开文件夹…", "Open folder…")));
    // An opening the program cannot start is not offered.
    create_->setEnabled(ready && environment_.chooseFolder);
    loadingLabel_->setText(ShellText::qText(text("正在读取文件夹…", "Loading folders…")));
    emptyTitle_->setText(ShellText::qText(text("还没有最近文件夹", "No recent folders")));
    emptyDescription_->setText(ShellText::qText(
        text("打开真实文件夹，进度自动保存。", "Open a folder. Progress is saved automatically.")));
    retry_->setText(ShellText::qText(text("重试", "Retry")));

    const bool hasSummaries = !app_->summaries->empty();
    // Exactly one of the three conditions holds. Not ready gives the loading area even if there
    // are summaries already; ready with no summaries gives the empty area; ready with two gives
    // the list.
    loading_->setVisible(!ready);
    empty_->setVisible(ready && !hasSummaries);
    list_->setVisible(ready && hasSummaries);

    // Rows are rebuilt whole: there are at most ten, and the refresh runs
    // after the event that changed the store, never inside a row's click.
    while (rows_->count() > 1) {
        // takeAt hands over the layout item but does not delete its widget, so both are deleted
        // here, the widget first because it is reached through the item. With three rows the count
        // goes from 4 to 1 and the loop stops at the stretch.
        QLayoutItem* item = rows_->takeAt(0);
        delete item->widget();
        delete item;
    }
    if (ready && hasSummaries) {
        int index = 0;
        for (const ProjectSummary& summary : app_->recentFolders()) {
            // Counting from 0 keeps the order of recentFolders and puts each row before the
            // stretch: two folders land at 0 and 1, and the stretch moves to 2.
            rows_->insertWidget(index++, makeRow(summary));
        }
    }

    const std::string language = preferences_.text(UserPreferences::language)
                                     .value_or(std::string(defaultLanguagePreference));
    // Asked for whatever the ready state is, so a failed start-up can show its error and the retry
    // button while the loading area is still up. No error hides the whole area, button included.
    const std::optional<std::string> error = app_->errorText(showsEnglish(language));
    errorArea_->setVisible(error.has_value());
    errorText_->setText(error ? QString::fromStdString(*error) : QString());
}

// Returns a row without a parent; inserting it in the layout gives it to the list's holder, and
// refresh deletes it. What it shows is fixed when it is built, so a later change appears only in
// the row that replaces it. The id in the object names tells the rows apart.
QWidget* ProjectPickerView::makeRow(const ProjectSummary& summary) {
    const ProjectID id = summary.project.id;
    const std::string idText = id.description();
    auto* row = new QWidget;
    row->setObjectName(ShellText::qText("project.rowbox." + idText));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* openButton = new QPushButton(row);
    openButton->setObjectName(ShellText::qText("project.row." + idText));
    openButton->setFlat(true);
    openButton->setMinimumHeight(48);
    // The button has no text of its own; its face is made of labels in this layout. A push button
    // does not take its size hint from such a layout, so the minimum height has to be set by hand
    // once the labels are in.
    auto* label = new QHBoxLayout(openButton);
    label->setContentsMargins(8, 5, 8, 5);
    label->setSpacing(12);
    auto* icon = passiveLabel(QString(), openButton);
    icon->setPixmap(Symbols::pixmap("folder", 18, PhotoUIStyle::cobalt(), devicePixelRatioF()));
    label->addWidget(icon);

    const auto& states = app_->sourceStates.value();
    // A folder may have no entry here. It is then shown under its last known path and without a
    // problem line, the same as one whose source has nothing to report.
    const auto state = states.find(id);
    // The name and the path line can come from different places. With a last known path of /a/Trip
    // and a resolved path of /b/Journey, the row is titled Journey while the smaller line still
    // reads /a/Trip.
    const std::string& lastKnown = summary.project.source.lastKnownPath;
    const std::string shownPath = state != states.end() && state->second.resolvedPath
                                      ? *state->second.resolvedPath
                                      : lastKnown;
    auto* names = new QVBoxLayout;
    names->setSpacing(4);
    auto* name = passiveLabel(ShellText::qText(SourcePaths::lastComponent(shownPath)), openButton);
    name->setObjectName(QStringLiteral("project.row.name"));
    QFont nameFont = name->font();
    nameFont.setPointSizeF(13);
    name->setFont(nameFont);
    auto* path = passiveLabel(QString(), openButton);
    path->setObjectName(QStringLiteral("project.row.path"));
    QFont captionFont = path->font();
    captionFont.setPointSizeF(captionFont.pointSizeF() * 0.85);
    path->setFont(captionFont);
    path->setForegroundRole(QPalette::PlaceholderText);
    const QString fullPath = QString::fromStdString(lastKnown);
    // Measured after the caption font is set, since the width in pixels depends on it. Cutting in
    // the middle keeps both the start of the path and the folder's own name readable within 360
    // pixels.
    path->setText(path->fontMetrics().elidedText(fullPath, Qt::ElideMiddle, 360));
    path->setToolTip(fullPath);
    names->addWidget(name);
    names->addWidget(path);
    label->addLayout(names);
    label->addStretch(1);

    auto* facts = new QVBoxLayout;
    facts->setSpacing(4);
    // Selected photos come first, then the total: 12 selected out of 340 reads "12 / 340".
    auto* counts = passiveLabel(ShellText::qText(numberText::integer(summary.counts.selected) +
                                                 " / " + numberText::integer(summary.counts.total)),
                                openButton);
    counts->setObjectName(QStringLiteral("project.row.counts"));
    // Digits of equal width, together with the right alignment, keep the figures in line from row
    // to row.
    counts->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    facts->addWidget(counts, 0, Qt::AlignRight);
    if (state != states.end() && !state->second.available()) {
        const std::string language = preferences_.text(UserPreferences::language).value_or("");
        auto* problem = passiveLabel(
            ShellText::qText(sourceLabel(state->second.state, showsEnglish(language))), openButton);
        problem->setObjectName(QStringLiteral("project.row.problem"));
        problem->setFont(captionFont);
        QPalette orange = problem->palette();
        orange.setColor(QPalette::WindowText, QColor(0xe0, 0x7a, 0x10));
        problem->setPalette(orange);
        facts->addWidget(problem, 0, Qt::AlignRight);
    }
    // The facts have to be in the layout before the height is measured below, because the problem
    // line can make the row taller.
    label->addLayout(facts);
    // At least 48 high, and as high as its lines need: a folder name with a
    // character the font lacks takes a fallback font's taller line, which a
    // 48-point row squeezed until the name's underscores and descenders were
    // cut at its bottom edge.
    openButton->setMinimumHeight(std::max(48, label->totalMinimumSize().height()));
    // A row cannot be opened while its history is being removed. A disabled button opens no
    // context menu either, so relocating is held back for that time too.
    openButton->setEnabled(!app_->removingHistory->contains(id) && environment_.openSummary);
    // Captures the id and not the summary, so open looks up the summary that is current at the
    // click.
    connect(openButton, &QPushButton::clicked, this, [this, id] { open(id); });

    // Qt builds the menu from the actions added to the button. They are children of the button and
    // go away with it when the row is rebuilt.
    openButton->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* openAction = new QAction(ShellText::qText(text("打开文件夹", "Open folder")), openButton);
    openAction->setObjectName(QStringLiteral("project.open"));
    connect(openAction, &QAction::triggered, this, [this, id] { open(id); });
    auto* relocateAction =
        new QAction(ShellText::qText(text("重新定位源…", "Locate source…")), openButton);
    relocateAction->setObjectName(QStringLiteral("project.source.relocate"));
    connect(relocateAction, &QAction::triggered, this, [this, id] { relocate(id); });
    openAction->setEnabled(static_cast<bool>(environment_.openSummary));
    relocateAction->setEnabled(static_cast<bool>(environment_.relocateSource));
    openButton->addAction(openAction);
    openButton->addAction(relocateAction);
    layout->addWidget(openButton, 1);

    auto* remove = new QToolButton(row);
    remove->setObjectName(ShellText::qText("project.delete." + idText));
    remove->setAutoRaise(true);
    remove->setFixedSize(28, 28);
    remove->setIcon(Symbols::icon("trash", QColor(0xd7, 0x26, 0x1e)));
    // One answer drives both the button and its tool tip, so a bin that cannot be pressed says
    // why.
    const bool removable = app_->canRemoveRecentFolder(summary, app_->summaries.value());
    remove->setEnabled(removable);
    // The button shows only an icon, so a screen reader depends on this name; the folder's name in
    // it tells one bin from the next, as in "Delete history: Trip".
    remove->setAccessibleName(ShellText::qText(std::string(text("删除历史记录", "Delete history")) +
                                               ": " +
                                               std::string(SourcePaths::lastComponent(lastKnown))));
    remove->setToolTip(
        removable ? ShellText::qText(text("删除历史进度和缓存，保留照片",
                                          "Delete saved progress and caches; keep photos"))
                  : ShellText::qText(text("关闭此文件夹后可删除记录",
                                          "Close this folder before deleting its history")));
    // Copies the summary, because the reference passed to makeRow need not outlive the call.
    connect(remove, &QToolButton::clicked, this, [this, summary] { confirmRemoval(summary); });
    layout->addWidget(remove);
    return row;
}

void ProjectPickerView::confirmRemoval(const ProjectSummary& summary) {
    // Deleting a folder's history drops every decision made in it and cannot
    // be undone, and the rows change places whenever a folder is opened: one
    // stray click on the row's bin must not do it.
    if (removalQuestion_) {
        // A question already open is brought forward and keeps the folder it was asked about; the
        // new request is dropped, not queued.
        removalQuestion_->raise();
        return;
    }
    const std::string name(SourcePaths::lastComponent(summary.project.source.lastKnownPath));
    auto* question = new QMessageBox(this);
    question->setObjectName(QStringLiteral("project.delete.confirm"));
    question->setAttribute(Qt::WA_DeleteOnClose);
    question->setWindowModality(Qt::WindowModal);
    question->setIcon(QMessageBox::Warning);
    question->setWindowTitle(ShellText::qText(text("删除历史记录", "Delete History")));
    question->setText(ShellText::qText(std::string(text("删除“", "Delete the history of “")) +
                                       name + std::string(text("”的历史记录？", "”?"))));
    question->setInformativeText(ShellText::qText(
        text("此文件夹的选片决定、进度和缓存都会删除，且无法撤销。照片和已保存的副本保留原位。",
             "Every decision, the progress and the caches of this folder are deleted and "
             "cannot be restored. The photos and the copies already saved stay where they "
             "are.")));
    QPushButton* remove = question->addButton(
        ShellText::qText(text("删除历史记录", "Delete History")), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("project.delete.confirm.delete"));
    QPushButton* cancel =
        question->addButton(ShellText::qText(text("取消", "Cancel")), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("project.delete.confirm.cancel"));
    // Cancel is both the default and the escape button, so Return, Esc and closing the box all
    // keep the history. Deleting takes a deliberate choice of the other button.
    question->setDefaultButton(cancel);
    question->setEscapeButton(cancel);
    // The clicked button is compared by pointer, which does not depend on the translated text. The
    // summary is captured by value because the list may be rebuilt while the question is open.
    connect(question, &QMessageBox::buttonClicked, this,
            [this, summary, remove](QAbstractButton* clicked) {
                if (clicked == remove) {
                    spawnDetached(environment_.main, removeBody(app_, summary));
                }
            });
    removalQuestion_ = question;
    // Returns at once, unlike exec, so the answer arrives later through the connection above. The
    // box is on the heap for that reason and deletes itself when closed.
    question->open();
}

void ProjectPickerView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt sends a show event each time the picker is shown, and also when a minimised window is
    // restored, so this hook can run more than once in the life of one picker. It runs before the
    // start-up is spawned.
    if (environment_.appeared) {
        environment_.appeared();
    }
    // The store runs one start-up and joins it: showing the picker again
    // never starts a second.
    spawnDetached(environment_.main, app_->bootstrap());
}

void ProjectPickerView::chooseFolder() {
    // Tests again what refresh used to enable the button: the refresh comes after the store has
    // changed, so the button can lag behind it for a moment.
    if (!app_->ready.value() || !environment_.chooseFolder) {
        return;
    }
    // The callback may come after the picker has been closed and destroyed. The guarded pointer is
    // null by then, and the answer is ignored.
    QPointer<ProjectPickerView> self(this);
    environment_.chooseFolder([self](const WindowID& windowID) {
        if (self) {
            self->showProject(windowID);
        }
    });
}

void ProjectPickerView::open(const ProjectID& id) {
    const auto& summaries = app_->summaries.value();
    const auto found =
        std::find_if(summaries.begin(), summaries.end(),
                     [&id](const ProjectSummary& each) { return each.project.id == id; });
    // The folder may have left the summaries since its row was built; the click then does nothing.
    if (found == summaries.end() || !environment_.openSummary) {
        return;
    }
    QPointer<ProjectPickerView> self(this);
    // A false result means that no opening began, and the notice explains it. Otherwise the
    // window's id comes back through the callback, which does nothing if the picker is gone.
    const bool opening = environment_.openSummary(*found, [self](const WindowID& windowID) {
        if (self) {
            self->showProject(windowID);
        }
    });
    if (!opening) {
        explainUnavailable(*found);
    }
}

void ProjectPickerView::explainUnavailable(const ProjectSummary& summary) {
    if (unavailableNotice_) {
        // Only the newest failure is of interest, so an older notice gives way to it; the deletion
        // question does the opposite and keeps the first one.
        unavailableNotice_->close();
    }
    const std::string language = preferences_.text(UserPreferences::language)
                                     .value_or(std::string(defaultLanguagePreference));
    const ProjectID id = summary.project.id;
    const auto& states = app_->sourceStates.value();
    // Three cases meet here: an entry that reports a problem gives its own state, while a missing
    // entry and one that still reads as available both give directoryMissing. The notice thus
    // never names "available" as the reason for a failure.
    const auto state = states.find(id);
    // A state checked before the folder went away still reads "available".
    const SourceState reason = state != states.end() && !state->second.available()
                                   ? state->second.state
                                   : SourceState::directoryMissing;
    const std::string& path = summary.project.source.lastKnownPath;
    const std::string name(SourcePaths::lastComponent(path));

    auto* notice = new QMessageBox(this);
    notice->setObjectName(QStringLiteral("project.unavailable"));
    notice->setAttribute(Qt::WA_DeleteOnClose);
    notice->setWindowModality(Qt::WindowModal);
    notice->setIcon(QMessageBox::Warning);
    notice->setWindowTitle(ShellText::qText(text("无法打开文件夹", "Folder Cannot Be Opened")));
    const std::string_view label = sourceLabel(reason, showsEnglish(language));
    // The sentence is joined from pieces because the name and the reason stand inside it, with
    // quotation marks and a full stop that differ between the two languages.
    notice->setText(ShellText::qText(std::string(text("无法打开“", "“")) + name +
                                     std::string(text("”：", "” cannot be opened: ")) +
                                     std::string(label) + std::string(text("。", "."))));
    notice->setInformativeText(ShellText::qText(
        std::string(text("Zorvik 在此处查找过它：", "Zorvik looked for it at ")) + path +
        std::string(text("。请把文件夹放回原处，或连接它所在的磁盘，然后再次打开；也可以选择"
                         "“重新定位源…”并选中它。",
                         ". Put the folder back in that place or connect the disk it is on, then "
                         "open it again; or choose “Locate source…” and select the folder."))));
    QPushButton* locate = notice->addButton(ShellText::qText(text("重新定位源…", "Locate source…")),
                                            QMessageBox::AcceptRole);
    locate->setObjectName(QStringLiteral("project.unavailable.relocate"));
    locate->setEnabled(static_cast<bool>(environment_.relocateSource));
    QPushButton* cancel =
        notice->addButton(ShellText::qText(text("取消", "Cancel")), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("project.unavailable.cancel"));
    // Return leads on to the chooser here, where the deletion question defaults to Cancel: the
    // chooser can still be cancelled with nothing changed.
    notice->setDefaultButton(locate);
    notice->setEscapeButton(cancel);
    // The picker is the context both of this connection and of the queued call, so neither runs
    // once it is destroyed. The id is copied because the summary is only borrowed for this call.
    connect(notice, &QMessageBox::buttonClicked, this,
            [this, id, locate](QAbstractButton* clicked) {
                if (clicked == locate) {
                    // After the notice has closed: the chooser is modal.
                    QMetaObject::invokeMethod(
                        this, [this, id] { relocate(id); }, Qt::QueuedConnection);
                }
            });
    unavailableNotice_ = notice;
    notice->open();
}

void ProjectPickerView::relocate(const ProjectID& id) {
    if (!environment_.relocateSource) {
        return;
    }
    // The first argument turns folder creation off, since the source being located has to exist
    // already; the second gives no starting folder. A cancelled chooser returns nothing, and the
    // source stays as it was.
    const std::optional<std::string> folder = FolderPanel::choose(false, std::nullopt);
    if (!folder) {
        return;
    }
    // The task is not awaited, so this method ends before the relocation does and receives no
    // result from it.
    spawnDetached(environment_.main, environment_.relocateSource(id, *folder));
}

void ProjectPickerView::retry() {
    spawnDetached(environment_.main, retryBody(app_));
}

void ProjectPickerView::showProject(const WindowID& windowID) {
    // A window the bridge already knows is not asked for again; it is only brought forward by the
    // activation below. The check keeps one project from being given a second window for the same
    // id.
    if (!WindowBridge::contains(windowID) && environment_.showProjectWindow) {
        environment_.showProjectWindow(windowID);
    }
    // Dismissing may bring the picker to its end, so the activation is queued on the application
    // with its own copy of the window id and uses nothing of the picker.
    if (environment_.dismiss) {
        environment_.dismiss();
    }
    // After the window was asked to open and the picker to close.
    QMetaObject::invokeMethod(
        qApp, [windowID] { WindowBridge::activate(windowID); }, Qt::QueuedConnection);
}

} // namespace zorvik::app
