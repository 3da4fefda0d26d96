/*
 * Stacks a tab's title over its thumbnail and keeps the title current. The constructor builds the
 * column, has the adapter watch the tab and its project, then calls refresh() once so the label
 * has text before the first change arrives. refresh() touches text alone, because the thumbnail
 * watches the same two sources itself.
 */
#include "ZorvikApp/WindowShell/TabPreviewView.h"

#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/ViewKit/PhotoUIStyle.h"
#include "ZorvikApp/ViewKit/RepaintAdapter.h"
#include "ZorvikApp/ViewKit/ShellText.h"
#include "ZorvikApp/WindowShell/TabThumbnail.h"

#include <QLabel>
#include <QVBoxLayout>

namespace zorvik::app {

TabPreviewView::TabPreviewView(std::shared_ptr<TabStore> tab,
                               std::optional<PhotoImage::Services> images, QWidget* parent)
    : QWidget(parent), tab_(std::move(tab)), title_(new QLabel(this)),
      adapter_(new RepaintAdapter(this, [this] { refresh(); })) {
    setObjectName(QStringLiteral("tabs.preview"));
    QPalette surface = palette();
    surface.setColor(QPalette::Window, PhotoUIStyle::paper());
    setPalette(surface);
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    title_->setObjectName(QStringLiteral("tabs.preview.title"));
    title_->setFont(ShellText::font(12));
    title_->setWordWrap(true);
    title_->setMaximumWidth(200);
    // Room for two lines: a line spacing of 15 gives a cap of 30 pixels. The font must be set
    // before this, since the height is taken from the label's own metrics.
    title_->setMaximumHeight(2 * title_->fontMetrics().lineSpacing());
    column->addWidget(title_, 0, Qt::AlignLeft);
    // Pass tab_, not the parameter, which was moved from in the initialiser list.
    column->addWidget(new TabThumbnail(tab_, std::move(images), QSize(200, 120), this), 0,
                      Qt::AlignLeft);
    adapter_->watch(tab_->willChange);
    adapter_->watch(tab_->project().willChange);
    refresh();
}

TabPreviewView::~TabPreviewView() = default;

void TabPreviewView::refresh() {
    const QString title = QString::fromStdString(tab_->title());
    title_->setText(title);
    setAccessibleName(title);
}

} // namespace zorvik::app
