/*
 * Draws the grip and turns drags and accessibility actions into new thumbnail sizes. It stores no
 * size of its own: each change reads the current value through read_ and passes the result to
 * write_. A drag runs from press through moves to release or hiding; it fixes its starting size at
 * the first real movement and computes every later size from that, not from the size last written.
 */
#include "ZorvikApp/Library/FilmstripResizeHandle.h"

#include "ZorvikApp/Stores/Language.h"
#include "ZorvikApp/ViewKit/PhotoUIStyle.h"
#include "ZorvikApp/ViewKit/ShellText.h"

#include "ZorvikCore/ProjectModel/FilmstripThumbnailSize.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <charconv>
#include <cmath>

namespace zorvik::app {

namespace {

// The handle as one adjustable element: its value text and the increase and
// decrease actions that step the size.
// (QAccessibleWidget is already the action interface.)
class HandleAccessible final : public QAccessibleWidget {
public:
    explicit HandleAccessible(FilmstripResizeHandle* handle)
        : QAccessibleWidget(handle, QAccessible::Slider) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) {
            return handle()->valueText();
        }
        return QAccessibleWidget::text(kind);
    }
    // The handle is a single leaf element, so assistive tools find nothing beneath it.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QStringList actionNames() const override { return {increaseAction(), decreaseAction()}; }
    void doAction(const QString& name) override {
        if (name == increaseAction()) {
            handle()->increment();
        } else if (name == decreaseAction()) {
            handle()->decrement();
        }
    }

private:
    FilmstripResizeHandle* handle() const { return static_cast<FilmstripResizeHandle*>(widget()); }
};

// Qt offers class names to the installed factories; returning null leaves all other widgets to
// them. The match on the full class name is what makes the downcast valid.
QAccessibleInterface* accessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("zorvik::app::FilmstripResizeHandle") && object &&
        object->isWidgetType()) {
        return new HandleAccessible(static_cast<FilmstripResizeHandle*>(object));
    }
    return nullptr;
}

} // namespace

FilmstripResizeHandle::FilmstripResizeHandle(Read read, Write write, QWidget* parent)
    : QWidget(parent), read_(std::move(read)), write_(std::move(write)) {
    // The initialiser of a function-local static runs once per process, so the factory is
    // installed once however many handles are created.
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    (void)installed;
    setObjectName(QStringLiteral("filmstrip.resize"));
    // The widget's own cursor: Qt shows it over the handle only and takes
    // it away when the pointer leaves or the handle goes.
    setCursor(Qt::SizeVerCursor);
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setLanguage(language_);
}

FilmstripResizeHandle::~FilmstripResizeHandle() = default;

void FilmstripResizeHandle::setLanguage(const std::string& language) {
    language_ = language;
    setToolTip(ShellText::qText(localized(language_, "上下拖动调整缩略图大小（128–512 px）",
                                          "Drag to resize thumbnails (128–512 px)")));
    setAccessibleName(
        ShellText::qText(localized(language_, "调整缩略图栏大小", "Resize filmstrip")));
}

void FilmstripResizeHandle::increment() {
    // The stored value is clamped before and after the step: 500 gives 532 and is written as 512.
    write_(FilmstripThumbnailSize::pixels(FilmstripThumbnailSize::pixels(read_()) + step));
}

void FilmstripResizeHandle::decrement() {
    // Clamping first matters for stored values out of range: 600 counts as 512 and steps to 480,
    // whereas stepping from the raw value would end at 512 again.
    write_(FilmstripThumbnailSize::pixels(FilmstripThumbnailSize::pixels(read_()) - step));
}

QString FilmstripResizeHandle::valueText() const {
    const double clamped = FilmstripThumbnailSize::pixels(read_());
    // 32 characters hold any long long with its sign. to_chars adds no terminator, so the length
    // comes from the returned end pointer.
    char buffer[32];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(std::trunc(clamped)));
    return QString::fromLatin1(buffer, static_cast<qsizetype>(result.ptr - buffer)) +
           QStringLiteral(" px");
}

double FilmstripResizeHandle::scale() const {
    return displayScale_ ? *displayScale_ : devicePixelRatioF();
}

QSize FilmstripResizeHandle::sizeHint() const {
    return {32, height};
}

QSize FilmstripResizeHandle::minimumSizeHint() const {
    return {32, height};
}

void FilmstripResizeHandle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), PhotoUIStyle::paper());
    QColor grip = PhotoUIStyle::graphite();
    grip.setAlphaF(0.35F);
    // Centres a grip of 32 by 3: in a handle 200 wide and 8 high it starts at x 84 and y 2.5.
    const QRectF capsule((width() - 32) / 2.0, (height - 3) / 2.0, 32, 3);
    QPainterPath path;
    path.addRoundedRect(capsule, 1.5, 1.5);
    painter.fillPath(path, grip);
}

void FilmstripResizeHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Global coordinates are used because the handle itself can move as the filmstrip is
        // resized; a position relative to the widget would shift with it.
        pressedAt_ = event->globalPosition();
        dragging_ = false;
    }
    event->accept();
}

void FilmstripResizeHandle::mouseMoveEvent(QMouseEvent* event) {
    if (!pressedAt_ || !(event->buttons() & Qt::LeftButton)) {
        return;
    }
    const QPointF moved = event->globalPosition() - *pressedAt_;
    // A drag starts once the pointer has moved one point.
    if (!dragging_ && std::hypot(moved.x(), moved.y()) < 1) {
        return;
    }
    // Once set, the threshold no longer applies, so moving back to within a point of the press
    // still writes and can restore the starting size.
    dragging_ = true;
    if (!origin_) {
        // Read once per drag. Reading it again at each move would add the whole translation to a
        // size that already includes part of it.
        origin_ = FilmstripThumbnailSize::pixels(read_());
    }
    // The translation is the total since the press, with y negative when the pointer has gone up.
    write_(FilmstripThumbnailSize::resized(*origin_, moved.y(), scale()));
    event->accept();
}

void FilmstripResizeHandle::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressedAt_.reset();
        dragging_ = false;
        origin_.reset();
    }
    event->accept();
}

void FilmstripResizeHandle::hideEvent(QHideEvent* event) {
    // A handle hidden in mid-drag may get no release event, so the drag is ended here as well;
    // otherwise the next drag would reuse the old starting size.
    pressedAt_.reset();
    dragging_ = false;
    origin_.reset();
    QWidget::hideEvent(event);
}

} // namespace zorvik::app
