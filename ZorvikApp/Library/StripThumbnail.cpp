#include "ZorvikApp/Library/StripThumbnail.h"

#include "ZorvikApp/PhotoCanvas/PhotoImage.h"
#include "ZorvikApp/ProjectStores/ProjectStore.h"
#include "ZorvikApp/Shell/Stores/TabStore.h"

#include <QVBoxLayout>

namespace zorvik::app {

StripThumbnail::StripThumbnail(PhotoImage::Services images, QWidget* parent)
    : QWidget(parent), image_(new PhotoImage(images, this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(image_);
}

void StripThumbnail::bind(const std::shared_ptr<TabStore>& tab, const Photo& photo,
                          const std::string&) {
    photo_ = photo;
    PhotoImage::Inputs inputs;
    inputs.path = photo.path;
    inputs.request = photo.readRequest;
    inputs.mode = PhotoContentMode::fill;
    inputs.available = tab->project().canRead(photo);
    inputs.owner = DisplayResourceOwner{tab->project().definition->id, tab->id()};
    inputs.role = DisplayResourceRole::filmstrip;
    image_->setInputs(std::move(inputs));
}

} // namespace zorvik::app
