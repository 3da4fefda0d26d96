/*
 * Shows either a tab's current photo or a grid symbol in a fixed frame. Both children lie in one
 * stacked layout, and refresh() chooses between them by showing one and hiding the other, first
 * from the constructor and then on changes of the tab or its project. Without image services the
 * photo child is not created, so image_ stays null and the symbol remains.
 */
#include "ZorvikApp/WindowShell/TabThumbnail.h"

#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/ViewKit/RepaintAdapter.h"
#include "ZorvikApp/ViewKit/ShellText.h"
#include "ZorvikApp/ViewKit/Symbols.h"

#include <QLabel>
#include <QStackedLayout>

namespace zorvik::app {

TabThumbnail::TabThumbnail(std::shared_ptr<TabStore> tab,
                           std::optional<PhotoImage::Services> images, QSize size, QWidget* parent)
    : QWidget(parent), tab_(std::move(tab)), symbol_(new QLabel(this)),
      adapter_(new RepaintAdapter(this, [this] { refresh(); })) {
    setFixedSize(size);
    auto* stack = new QStackedLayout(this);
    // With the default StackOne mode the layout would decide visibility by its current index;
    // StackAll leaves that to refresh().
    stack->setStackingMode(QStackedLayout::StackAll);
    symbol_->setObjectName(QStringLiteral("tab.thumbnail.grid"));
    symbol_->setAlignment(Qt::AlignCenter);
    // Half the shorter side, at least 10: a 200 by 120 frame gives 60, a 16 by 16 frame gives 10
    // instead of 8.
    const int side = std::max(10, std::min(size.width(), size.height()) / 2);
    symbol_->setPixmap(
        Symbols::pixmap("square.grid.2x2", side, ShellText::secondary(), devicePixelRatioF()));
    stack->addWidget(symbol_);
    if (images) {
        image_ = new PhotoImage(*images, this);
        image_->setObjectName(QStringLiteral("tab.thumbnail.photo"));
        stack->addWidget(image_);
    }
    adapter_->watch(tab_->willChange);
    adapter_->watch(tab_->project().willChange);
    refresh();
}

TabThumbnail::~TabThumbnail() = default;

bool TabThumbnail::showsPhoto() const {
    // isHidden() reports the explicit hide from refresh(), so the answer holds even before the
    // parent window is shown.
    return image_ != nullptr && !image_->isHidden();
}

void TabThumbnail::refresh() {
    const TabSnapshot snapshot = tab_->snapshot();
    ProjectStore& project = tab_->project();
    std::optional<Photo> photo;
    if (snapshot.groupID) {
        photo = project.photo(*snapshot.groupID, snapshot.memberID);
    }
    if (image_ == nullptr || !photo) {
        symbol_->show();
        if (image_ != nullptr) {
            image_->hide();
        }
        return;
    }
    PhotoImage::Inputs inputs;
    inputs.path = photo->path;
    inputs.request = photo->readRequest;
    inputs.mode = PhotoContentMode::fit;
    inputs.available = project.canRead(*photo);
    inputs.owner = DisplayResourceOwner{project.definition->id, tab_->id()};
    inputs.role = DisplayResourceRole::filmstrip;
    image_->setInputs(std::move(inputs));
    symbol_->hide();
    image_->show();
}

} // namespace zorvik::app
