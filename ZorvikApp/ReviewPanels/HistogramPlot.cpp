/*
 * Turns histogram counts into curves and paints them. setHistogram() keeps the shared histogram
 * and the mode and asks for a repaint when one of them changes; paintEvent() has curves() build
 * the paths for the present size on each paint, so a resize leaves nothing stale. The bins are one
 * flat array with 256 counts per channel.
 */
#include "ZorvikApp/ReviewPanels/HistogramPlot.h"

#include "ZorvikApp/ViewKit/PhotoUIStyle.h"

#include <QPainter>

#include <algorithm>

namespace zorvik::app {

namespace {

constexpr int binsPerChannel = 256;

QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

} // namespace

QColor HistogramPlot::channelColour(int channel) {
    switch (channel) {
    case 1:
        return QColor(255, 59, 48);
    case 2:
        return QColor(52, 199, 89);
    case 3:
        return QColor(0, 122, 255);
    default:
        return PhotoUIStyle::graphite();
    }
}

std::vector<HistogramPlot::Curve> HistogramPlot::curves(const PreviewHistogram& histogram,
                                                        HistogramMode mode, QSizeF frame) {
    const std::vector<int> channels =
        mode == HistogramMode::luminance ? std::vector<int>{0} : std::vector<int>{1, 2, 3};
    const auto& bins = histogram.bins();
    // One peak for the drawn channels keeps them comparable: with a red peak of 200, a blue count
    // of 50 rises to a quarter of the height.
    std::uint64_t peak = 0;
    for (const int channel : channels) {
        const auto begin = static_cast<std::size_t>(channel) * binsPerChannel;
        // Channel 3 starts at 768 and needs 1024 bins. A shorter array gives no curves at all
        // rather than some of them.
        if (begin + binsPerChannel > bins.size()) {
            return {};
        }
        for (std::size_t j = 0; j < binsPerChannel; ++j) {
            peak = std::max(peak, bins[begin + j]);
        }
    }
    const double width = frame.width();
    const double height = frame.height();
    // A zero peak would be a divisor below. The negated tests also turn away a NaN size.
    if (peak == 0 || !(width > 0) || !(height > 0)) {
        return {};
    }
    std::vector<Curve> result;
    for (const int channel : channels) {
        const auto begin = static_cast<std::size_t>(channel) * binsPerChannel;
        QPainterPath line;
        for (std::size_t j = 0; j < binsPerChannel; ++j) {
            // At a height of 72 the peak count lies at y = 0, half of it at 36 and a zero count at
            // 72.
            const QPointF point(
                width * static_cast<double>(j) / 255.0,
                height * (1.0 - static_cast<double>(bins[begin + j]) / static_cast<double>(peak)));
            if (j == 0) {
                line.moveTo(point);
            } else {
                line.lineTo(point);
            }
        }
        // Copied before closing, so the stroked line does not run along the sides and the bottom.
        QPainterPath fill = line;
        fill.lineTo(width, height);
        fill.lineTo(0, height);
        fill.closeSubpath();
        fill.setFillRule(Qt::WindingFill);
        result.push_back(Curve{std::move(fill), std::move(line), channelColour(channel)});
    }
    return result;
}

HistogramPlot::HistogramPlot(QWidget* parent) : QWidget(parent) {
    setObjectName("histogram.plot");
}

void HistogramPlot::setHistogram(std::shared_ptr<const PreviewHistogram> histogram,
                                 HistogramMode mode) {
    if (histogram == histogram_ && mode == mode_) {
        return;
    }
    histogram_ = std::move(histogram);
    mode_ = mode;
    update();
}

void HistogramPlot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setClipRect(rect());
    // A faint ground (the fourth-level ink at 0.3) so an empty plot still
    // shows its frame.
    painter.fillRect(rect(), withAlpha(PhotoUIStyle::graphite(), 0.18 * 0.3));
    if (!histogram_) {
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    for (const Curve& curve : curves(*histogram_, mode_, QSizeF(size()))) {
        // The RGB fills overlap; being translucent, later ones let the earlier show through.
        painter.fillPath(curve.fill, withAlpha(curve.colour, 0.38));
        painter.strokePath(curve.line, QPen(withAlpha(curve.colour, 0.85), 1.0));
    }
}

} // namespace zorvik::app
