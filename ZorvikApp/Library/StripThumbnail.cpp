#include "ZorvikApp/Library/StripThumbnail.h"

#include "ZorvikApp/Engine/FaceClarityStore.h"
#include "ZorvikApp/Engine/ModelClarityStore.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/ViewKit/PhotoImage.h"

#include <QVBoxLayout>

namespace zorvik::app {

StripThumbnail::StripThumbnail(PhotoImage::Services images, Executor& main, Clock& clock,
                               QWidget* parent)
    : QWidget(parent), main_(main), image_(new PhotoImage(images, this)),
      badges_(new ThumbnailQualityBadges(main, clock, this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(image_);
}

void StripThumbnail::bind(const std::shared_ptr<TabStore>& tab, const Photo& photo,
                          const std::string& language) {
    if (!scores_ || photo.id() != photo_.id()) {
        scores_ = std::make_shared<ThumbnailQualityState>(main_);
        badges_->setScores(scores_);
    }
    photo_ = photo;
    ProjectStore& project = tab->project();
    badges_->setInputs({photo.readRequest, project.canRead(photo),
                        project.modelClarity().epoch.value(), project.faceClarity().epoch.value(),
                        language});
    PhotoImage::Inputs inputs;
    inputs.path = photo.path;
    inputs.request = photo.readRequest;
    inputs.mode = PhotoContentMode::fill;
    inputs.available = tab->project().canRead(photo);
    inputs.owner = DisplayResourceOwner{tab->project().definition->id, tab->id()};
    inputs.role = DisplayResourceRole::filmstrip;
    image_->setInputs(std::move(inputs));
}

void StripThumbnail::setOnScreen(bool visible) {
    badges_->setOnScreen(visible);
}

void StripThumbnail::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    badges_->setGeometry(rect());
    badges_->raise();
}

} // namespace zorvik::app
