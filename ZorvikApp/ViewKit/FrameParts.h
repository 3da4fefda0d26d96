#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

#include <string_view>

class QColor;

namespace zorvik::app {

// Small pieces the window's bars share.
namespace FrameParts {

// A one-pixel line across the frame between two rows.
QWidget* horizontalDivider(QWidget* parent);
// A one-pixel upright line `height` high between two groups of a bar.
QWidget* verticalRule(int height, QWidget* parent);
// A label showing only a drawn symbol, `side` pixels square.
QLabel* symbolLabel(std::string_view symbol, int side, const QColor& colour, QWidget* parent);

} // namespace FrameParts

// A one-line label that shortens its text in the middle ("/home/a…/b.jpg")
// to the width it is given; its size hint is the whole text's, and it may be
// squeezed to almost nothing.
class ElidedLabel final : public QWidget {
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const noexcept { return text_; }
    // What is drawn at the current width.
    QString shownText() const;
    void setTextColour(const QColor& colour);
    // Where the text is shortened: in the middle unless set otherwise.
    void setElideMode(Qt::TextElideMode mode);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    Qt::TextElideMode mode_ = Qt::ElideMiddle;
};

} // namespace zorvik::app
