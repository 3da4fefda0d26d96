#pragma once

#include "ZorvikApp/Engine/Photo.h"

#include <QAbstractButton>

#include <cstdint>
#include <optional>
#include <string>

namespace zorvik::app {

class StripThumbnail;

// The frame, label and line over a thumbnail's picture; takes no clicks.
class FilmstripThumbnailDecoration final : public QWidget {
public:
    explicit FilmstripThumbnailDecoration(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One pooled thumbnail of the filmstrip: the photo's StripThumbnail clipped
// to a rounded square, the cobalt frame of the current photo, and on the
// first photo of a group run its boundary label (on paper at 0.85) and a
// hairline along the leading edge. Re-bound to another item as the strip
// scrolls; the accessibility identifier is "photo.filmstrip." + the path.
class FilmstripThumbnailButton final : public QAbstractButton {
public:
    FilmstripThumbnailButton(StripThumbnail* content, QWidget* parent);

    void bind(std::int64_t item, const Photo& photo, bool current,
              std::optional<std::string> boundary);
    std::int64_t item() const noexcept { return item_; }
    const Photo& photo() const noexcept { return photo_; }
    bool isCurrent() const noexcept { return current_; }
    const std::optional<std::string>& boundary() const noexcept { return boundary_; }
    StripThumbnail& content() const noexcept { return *content_; }

    // Placement of the boundary label, for tests and screenshots.
    QRect boundaryRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    StripThumbnail* content_;
    FilmstripThumbnailDecoration* decoration_;
    std::int64_t item_ = -1;
    Photo photo_;
    bool current_ = false;
    std::optional<std::string> boundary_;
};

} // namespace zorvik::app
