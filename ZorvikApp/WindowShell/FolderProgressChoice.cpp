/*
 * Draws one button for each candidate in the store's `folderChoices` and keeps the buttons in step
 * with that list. The constructor builds the fixed parts, starts watching the list and calls
 * refresh() once; later changes arrive through the adapter. A click only hands the candidate to
 * the store: the sheet closes when refresh() next finds the list empty. Cancelling takes the other
 * path, through reject(), which tells the store first and then closes the dialog directly.
 */
#include "ZorvikApp/WindowShell/FolderProgressChoice.h"

#include "ZorvikApp/Stores/ProjectAppStore.h"
#include "ZorvikApp/ViewKit/FrameParts.h"
#include "ZorvikApp/ViewKit/RepaintAdapter.h"
#include "ZorvikApp/ViewKit/ShellText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace zorvik::app {

FolderProgressChoice::FolderProgressChoice(std::shared_ptr<ProjectAppStore> app, QWidget* parent)
    : QDialog(parent), app_(std::move(app)) {
    setObjectName(QStringLiteral("folder.progress"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(540);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    // Ties the dialog's size to the layout's hint, so it grows and shrinks as refresh() adds and
    // deletes rows.
    column->setSizeConstraint(QLayout::SetFixedSize);

    auto* title = new QLabel(QStringLiteral("选择沿用的历史进度 / Choose saved progress"), this);
    QFont titleFont = title->font();
    titleFont.setPixelSize(16);
    title->setFont(titleFont);
    column->addWidget(title);

    auto* explanation = new QLabel(
        QStringLiteral(
            "此文件夹有多份记录，其他记录会保留供恢复。 / Other records will be retained."),
        this);
    QFont small = explanation->font();
    small.setPixelSize(11);
    explanation->setFont(small);
    explanation->setStyleSheet(
        QStringLiteral("color: %1;").arg(ShellText::secondary().name(QColor::HexArgb)));
    explanation->setWordWrap(true);
    column->addWidget(explanation);

    // Stays empty here; refresh() adds the rows to this inner layout, which keeps them above the
    // Cancel row.
    list_ = new QVBoxLayout();
    list_->setSpacing(16);
    column->addLayout(list_);

    auto* bottom = new QHBoxLayout();
    bottom->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("取消 / Cancel"), this);
    cancel->setObjectName(QStringLiteral("folder.progress.cancel"));
    // Push buttons in a dialog are auto-default unless told otherwise. With it off here and on the
    // rows, Return does not fire one of them as the dialog's default.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    bottom->addWidget(cancel);
    column->addLayout(bottom);

    adapter_ = new RepaintAdapter(this, [this] { refresh(); });
    adapter_->watch(app_->folderChoices);
    refresh();
}

FolderProgressChoice::~FolderProgressChoice() = default;

QString FolderProgressChoice::countsText(const ProjectCounts& counts) {
    return ShellText::decimal(counts.selected) + QStringLiteral(" / ") +
           ShellText::decimal(counts.total);
}

void FolderProgressChoice::refresh() {
    const std::vector<ProjectSummary>& choices = app_->folderChoices.value();
    // The constructor also gets here before the sheet is shown, hence the visibility test: there
    // is nothing to close yet. done() does not pass through reject(), so the store is not asked to
    // dismiss a list that is already empty.
    if (choices.empty()) {
        // Picked or abandoned: the sheet goes with the list.
        if (isVisible()) {
            done(QDialog::Accepted);
        }
        return;
    }
    // An unchanged list keeps its buttons, and with them the keyboard focus.
    if (choices == shown_) {
        return;
    }
    shown_ = choices;
    // Deleting a button also takes it out of `list_` and destroys its labels; `rows_` must then be
    // cleared, as its pointers dangle.
    for (QPushButton* row : rows_) {
        delete row;
    }
    rows_.clear();
    for (const ProjectSummary& summary : shown_) {
        auto* row = new QPushButton(this);
        row->setObjectName(QStringLiteral("folder.progress.") +
                           QString::fromStdString(summary.id().description()));
        row->setAutoDefault(false);
        auto* label = new QHBoxLayout(row);
        label->setContentsMargins(12, 12, 12, 12);
        auto* name = new QLabel(QString::fromStdString(summary.project.name), row);
        name->setObjectName(QStringLiteral("name"));
        auto* counts = new QLabel(countsText(summary.counts), row);
        counts->setObjectName(QStringLiteral("counts"));
        label->addWidget(name);
        label->addStretch(1);
        label->addWidget(counts);
        // A push button's own size hint ignores a layout placed inside it. Labels 16 high with
        // margins of 12 above and below give a minimum of 40.
        row->setMinimumHeight(label->sizeHint().height());
        row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The click handler needs its own copy: `summary` refers into `shown_`, which the next
        // refresh replaces.
        const ProjectSummary picked = summary;
        connect(row, &QPushButton::clicked, this, [this, picked] { pick(picked); });
        list_->addWidget(row);
        rows_.push_back(row);
    }
}

void FolderProgressChoice::pick(const ProjectSummary& summary) {
    app_->selectFolderProgress(summary);
}

void FolderProgressChoice::reject() {
    // The list may already be empty, for instance after a choice made in another window's sheet;
    // then only the dialog is left to close.
    if (!app_->folderChoices.value().empty()) {
        app_->dismissFolderChoices();
    }
    QDialog::reject();
}

} // namespace zorvik::app
