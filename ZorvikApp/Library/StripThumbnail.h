#pragma once

#include "ZorvikApp/Engine/Photo.h"

#include <QWidget>

#include <memory>
#include <string>

namespace zorvik::app {

class TabStore;

// The picture of one filmstrip thumbnail: the photo's 512-pixel preview
// filling the square, with its clarity badges over it. Re-bound with the
// pooled button that holds it.
class StripThumbnail final : public QWidget {
public:
    explicit StripThumbnail(QWidget* parent = nullptr);

    void bind(const std::shared_ptr<TabStore>& tab, const Photo& photo,
              const std::string& language);
    const Photo& photo() const noexcept { return photo_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Photo photo_;
};

} // namespace zorvik::app
