/*
 * Draws a photo's analysis over it and keeps small child widgets in step with the drawing. A new
 * configuration is stored first, then the children are rebuilt if what they show has changed, the
 * mask is made ready and everything is laid out. A published pan takes a shorter path: it is
 * copied, the children move and the widget repaints. Painting and layout both derive from the same
 * fitted size, zoom and pan, so a change to one of these formulas has to be made in the others
 * too, or mask, brackets and marker drift apart.
 */
#include "ZorvikApp/PhotoCanvas/PhotoAnalysisOverlay.h"

#include "ZorvikApp/Stores/Language.h"
#include "ZorvikApp/Stores/PhotoPanState.h"
#include "ZorvikApp/ViewKit/PhotoUIStyle.h"
#include "ZorvikApp/ViewKit/ShellText.h"

#include "ZorvikCore/Foundation/NumberText.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace zorvik::app {

namespace {

// Side of the marker's box. The ticks end 11 from the centre and the widest round cap adds 3,
// which makes 14, exactly half of it.
constexpr double markerSide = 28;

// A face bracket as assistive technologies see it: a widget without
// painting of its own whose press action zooms to the face.
class FaceBox final : public QWidget {
public:
    FaceBox(QWidget* parent, std::function<void()> press)
        : QWidget(parent), press_(std::move(press)) {
        // The box lies over the photo, so mouse events have to pass through it to what is below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    void press() const {
        if (press_) {
            press_();
        }
    }

private:
    std::function<void()> press_;
};

// Presents a face box as a button with the press action, which runs the box's own callback. Other
// action names are ignored.
class FaceBoxAccessible final : public QAccessibleWidget {
public:
    explicit FaceBoxAccessible(FaceBox* box) : QAccessibleWidget(box, QAccessible::Button) {}
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction()) {
            static_cast<FaceBox*>(widget())->press();
        }
    }
};

// Qt offers each object that needs an accessible interface to the installed factories. Null for
// anything but a face box leaves that object to the others.
QAccessibleInterface* faceBoxFactory(const QString&, QObject* object) {
    if (auto* box = dynamic_cast<FaceBox*>(object)) {
        return new FaceBoxAccessible(box);
    }
    return nullptr;
}

// The focus marker as a child: drawn by itself so it keeps its size.
class FocusMarker final : public QWidget {
public:
    explicit FocusMarker(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFixedSize(static_cast<int>(markerSide), static_cast<int>(markerSide));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintFocusMarker(painter, QPointF(width() / 2.0, height() / 2.0));
    }
};

// Four separate corners, each drawn as one stroke through its corner point so that the two arms
// join there. An arm is 14% of the shorter side: a face of 100 by 50 gets arms of 7.
QPainterPath bracketPath(const QRectF& r) {
    const double arm = 0.14 * std::min(r.width(), r.height());
    QPainterPath path;
    path.moveTo(r.left() + arm, r.top());
    path.lineTo(r.left(), r.top());
    path.lineTo(r.left(), r.top() + arm);
    path.moveTo(r.left() + arm, r.bottom());
    path.lineTo(r.left(), r.bottom());
    path.lineTo(r.left(), r.bottom() - arm);
    path.moveTo(r.right() - arm, r.top());
    path.lineTo(r.right(), r.top());
    path.lineTo(r.right(), r.top() + arm);
    path.moveTo(r.right() - arm, r.bottom());
    path.lineTo(r.right(), r.bottom());
    path.lineTo(r.right(), r.bottom() - arm);
    return path;
}

} // namespace

void paintFocusMarker(QPainter& painter, QPointF c) {
    // Four ticks from 6 to 11 points off the centre, leaving the middle open so the focused detail
    // stays visible.
    QPainterPath path;
    path.moveTo(c.x() - 6, c.y());
    path.lineTo(c.x() - 11, c.y());
    path.moveTo(c.x(), c.y() - 6);
    path.lineTo(c.x(), c.y() - 11);
    path.moveTo(c.x() + 6, c.y());
    path.lineTo(c.x() + 11, c.y());
    path.moveTo(c.x(), c.y() + 6);
    path.lineTo(c.x(), c.y() + 11);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    const auto stroke = [&painter, &path](QColor colour, double width) {
        QPen pen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter.setPen(pen);
        painter.drawPath(path);
    };
    // Widest first: each narrower stroke covers the middle of the one before and leaves a rim 1
    // point wide on each side, so the blue line has a white and a dark edge against bright and
    // dark photos alike.
    stroke(QColor(0, 0, 0, static_cast<int>(std::lround(0.85 * 255))), 6);
    stroke(Qt::white, 4);
    stroke(PhotoUIStyle::cobalt(), 2);
    painter.restore();
}

PhotoAnalysisOverlay::PhotoAnalysisOverlay(QWidget* parent) : QWidget(parent) {
    // A function-local static runs its initialiser once for the whole program, so further overlays
    // do not install the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(faceBoxFactory);
        return true;
    }();
    (void)installed;
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setObjectName(QStringLiteral("analysis.ready"));
}

PhotoAnalysisOverlay::~PhotoAnalysisOverlay() = default;

void PhotoAnalysisOverlay::configure(Configuration configuration) {
    // Compared before the move below replaces the old values. Viewport, source, zoom and the mask
    // switch are left out because they need only a new layout and a repaint, which keeps the
    // children alive while zooming. A std::function has no equality, so only the presence of
    // selectFace counts; existing boxes keep the copy they were built with.
    const bool rebuild =
        configuration.analysis != configuration_.analysis ||
        configuration.faceOverlay != configuration_.faceOverlay ||
        configuration.focusOverlay != configuration_.focusOverlay ||
        configuration.language != configuration_.language ||
        static_cast<bool>(configuration.selectFace) != static_cast<bool>(configuration_.selectFace);
    configuration_ = std::move(configuration);
    if (rebuild) {
        rebuildChildren();
    }
    prepareMask();
    layoutChildren();
    update();
}

void PhotoAnalysisOverlay::prepareMask() {
    const auto& analysis = configuration_.analysis;
    const QImage image = analysis && analysis->bitmap ? analysis->bitmap->image() : QImage();
    // Without a mask the old one is dropped too, which also makes the next mask count as new.
    if (image.isNull()) {
        maskSource_ = QImage();
        mask_ = QImage();
        return;
    }
    // Same pixel buffer and same size mean the same mask. Since configure comes here on every
    // call, this is what spares a conversion at each zoom step.
    if (image.constBits() == maskSource_.constBits() && image.size() == maskSource_.size()) {
        return;
    }
    // The focus service hands the mask over in the paint format; another
    // would have the painter convert every span of it at every paint of a
    // drag.
    maskSource_ = image;
    mask_ = image.format() == QImage::Format_ARGB32_Premultiplied
                ? image
                : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Counts each newly taken mask, including one that already had the paint format.
    ++maskConversions_;
}

void PhotoAnalysisOverlay::observe(const std::shared_ptr<PhotoPanState>& pan) {
    if (!pan || observed_.lock() == pan) {
        return;
    }
    observed_ = pan;
    // The callback may outlive the widget's use of the pan state, so it holds a guarded pointer
    // that turns null once the widget is destroyed.
    QPointer<PhotoAnalysisOverlay> self(this);
    // The value arrives before the state object takes it: keep it.
    subscription_ = pan->value.subscribe([self](const CGSize& value) {
        if (self) {
            self->pan_ = value;
            self->layoutChildren();
            self->update();
        }
    });
}

// The photo's size at zoom 1, scaled to fit inside the viewport with its proportions kept. A
// source of 4000 by 2000 in a viewport of 800 by 600 has scales 0.2 and 0.3; the smaller gives 800
// by 400. A zero source size makes the division infinite or NaN, and the empty result tells
// callers to draw nothing.
CGSize PhotoAnalysisOverlay::fittedSize() const {
    const CGSize& v = configuration_.viewport;
    const CGSize& s = configuration_.source;
    const double fit = std::min(v.width / s.width, v.height / s.height);
    if (!std::isfinite(fit) || fit <= 0) {
        return {};
    }
    return {s.width * fit, s.height * fit};
}

CGSize PhotoAnalysisOverlay::pan() const {
    return pan_;
}

QTransform PhotoAnalysisOverlay::zoomedTransform() const {
    const CGSize& v = configuration_.viewport;
    const CGSize p = pan();
    const double zoom = configuration_.zoom;
    QTransform transform;
    // QTransform applies the last call to a point first: the viewport's centre goes to the origin,
    // the zoom scales about it, then centre and pan are added. With width 800, zoom 2 and pan 30,
    // x = 500 becomes (500 - 400) * 2 + 400 + 30 = 630.
    transform.translate(v.width / 2 + p.width, v.height / 2 + p.height);
    transform.scale(zoom, zoom);
    transform.translate(-v.width / 2, -v.height / 2);
    return transform;
}

QRectF PhotoAnalysisOverlay::maskRect() const {
    const CGSize fitted = fittedSize();
    if (!configuration_.overlay || !configuration_.analysis || fitted.width <= 0) {
        return {};
    }
    const CGSize& v = configuration_.viewport;
    const QRectF atFit((v.width - fitted.width) / 2, (v.height - fitted.height) / 2, fitted.width,
                       fitted.height);
    return zoomedTransform().mapRect(atFit);
}

// Regions are fractions of the photo measured from its top-left corner. With a fitted width of 800
// in a viewport of 800, x = 0.25 and width = 0.1 put the centre at 400 + 800 * (0.3 - 0.5) = 240
// and the frame from 200 to 280. An index past the regions gives an empty rectangle.
QRectF PhotoAnalysisOverlay::faceFrame(std::size_t index) const {
    if (!configuration_.analysis || index >= configuration_.analysis->metadata.regions.size()) {
        return {};
    }
    const FaceAnalysisRegion& r = configuration_.analysis->metadata.regions[index];
    const CGSize fitted = fittedSize();
    const CGSize& v = configuration_.viewport;
    const QPointF centre(v.width * 0.5 + fitted.width * (r.x + r.width * 0.5 - 0.5),
                         v.height * 0.5 + fitted.height * (r.y + r.height * 0.5 - 0.5));
    const QSizeF size(fitted.width * r.width, fitted.height * r.height);
    return QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size);
}

QPointF PhotoAnalysisOverlay::focusPoint() const {
    if (!configuration_.analysis) {
        return {};
    }
    const PhotoAnalysisMetadata& m = configuration_.analysis->metadata;
    const CGSize fitted = fittedSize();
    const CGSize& v = configuration_.viewport;
    const CGSize p = pan();
    const double zoom = configuration_.zoom;
    // Zoom and pan are written out here instead of going through zoomedTransform, with the same
    // result: fitted width 800, zoom 2, pan 30 and pointX 0.75 give 400 + 400 + 30 = 830.
    return {v.width * 0.5 + fitted.width * zoom * (m.pointX - 0.5) + p.width,
            v.height * 0.5 + fitted.height * zoom * (m.pointY - 0.5) + p.height};
}

double PhotoAnalysisOverlay::bracketWidth() const {
    // The painter's zoom multiplies the pen, so dividing by it keeps 1.5 points on screen: at zoom
    // 3 the pen is 0.5. The floor prevents a division by zero.
    return 1.5 / std::max(configuration_.zoom, 0.01);
}

void PhotoAnalysisOverlay::rebuildChildren() {
    for (QWidget* box : faceBoxes_) {
        delete box;
    }
    faceBoxes_.clear();
    delete marker_;
    marker_ = nullptr;
    const auto& analysis = configuration_.analysis;
    if (!analysis) {
        return;
    }
    const std::string& language = configuration_.language;
    if (configuration_.faceOverlay && configuration_.selectFace) {
        const auto& regions = analysis->metadata.regions;
        for (std::size_t i = 0; i < regions.size(); ++i) {
            // Region and callback are copied into the press action, so it does not depend on
            // configuration_, which the next configure replaces.
            const FaceAnalysisRegion region = regions[i];
            auto select = configuration_.selectFace;
            auto* box = new FaceBox(this, [select, region] { select(region); });
            box->setObjectName(QString::fromStdString(
                "photo.face-box." + numberText::integer(static_cast<long long>(i))));
            const std::string number = numberText::integer(static_cast<long long>(i) + 1);
            box->setAccessibleName(
                ShellText::qText(localized(language, "放大人脸 ", "Zoom to face ")) +
                QString::fromStdString(number));
            // A child added to a widget that is already visible stays hidden until it is shown
            // explicitly.
            box->show();
            faceBoxes_.push_back(box);
        }
    }
    if (configuration_.focusOverlay) {
        marker_ = new FocusMarker(this);
        marker_->setObjectName(QStringLiteral("analysis.focus-source"));
        marker_->setAccessibleName(
            analysis->metadata.cameraRecorded
                ? ShellText::qText(localized(language, "相机焦点", "Recorded focus"))
                : ShellText::qText(localized(language, "估计焦点", "Estimated focus")));
        marker_->show();
    }
}

void PhotoAnalysisOverlay::layoutChildren() {
    const QTransform transform = zoomedTransform();
    for (std::size_t i = 0; i < faceBoxes_.size(); ++i) {
        // Rounded outwards to whole points, so the box covers the entire bracket.
        faceBoxes_[i]->setGeometry(transform.mapRect(faceFrame(i)).toAlignedRect());
    }
    if (marker_) {
        const QPointF centre = focusPoint();
        // Only the position follows zoom and pan; the size stays fixed. A centre at 100.4 puts the
        // left edge at 86.
        marker_->move(static_cast<int>(std::lround(centre.x() - markerSide / 2)),
                      static_cast<int>(std::lround(centre.y() - markerSide / 2)));
    }
}

void PhotoAnalysisOverlay::paintEvent(QPaintEvent*) {
    const auto& analysis = configuration_.analysis;
    const CGSize fitted = fittedSize();
    // A zoom that is zero, negative or not finite would give an unusable transform and pen width.
    if (!analysis || fitted.width <= 0 || !std::isfinite(configuration_.zoom) ||
        configuration_.zoom <= 0) {
        return;
    }
    QPainter painter(this);
    painter.setTransform(zoomedTransform());
    const CGSize& v = configuration_.viewport;
    if (configuration_.overlay && analysis->bitmap) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Laid out at zoom 1, as maskRect does before mapping, because the painter's transform
        // already carries zoom and pan.
        const QRectF atFit((v.width - fitted.width) / 2, (v.height - fitted.height) / 2,
                           fitted.width, fitted.height);
        painter.drawImage(atFit, mask_);
    }
    if (configuration_.faceOverlay) {
        painter.setRenderHint(QPainter::Antialiasing);
        QColor colour = PhotoUIStyle::cobalt();
        colour.setAlphaF(0.9f);
        QPen pen(colour, bracketWidth(), Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        for (std::size_t i = 0; i < analysis->metadata.regions.size(); ++i) {
            painter.drawPath(bracketPath(faceFrame(i)));
        }
    }
}

} // namespace zorvik::app
