#pragma once

#include "ZorvikApp/Images/PreviewHistogram.h"

#include "ZorvikCore/ProjectModel/BrowserEnumerations.h"

#include <QColor>
#include <QPainterPath>
#include <QWidget>

#include <memory>
#include <vector>

namespace zorvik::app {

// The one drawing of a preview histogram: one luminance curve, or red, green
// and blue curves on one common peak, each filled at 0.38 and its open curve
// stroked at 0.85 over a faint background, filling whatever frame it gets.
// Keeps nothing between paints but the histogram it was given. Main thread.
class HistogramPlot final : public QWidget {
public:
    struct Curve {
        // The curve closed along the bottom edge.
        QPainterPath fill;
        // The curve alone: 256 points, x = W j / 255, y = H (1 - count / peak).
        QPainterPath line;
        QColor colour;
    };

    // Luminance in the ink colour; red, green and blue in the system's.
    static QColor channelColour(int channel);
    // The curves in drawing order (luminance: [0]; RGB: [1, 2, 3]); none when
    // the drawn channels are empty, counted nothing or the frame is empty.
    static std::vector<Curve> curves(const PreviewHistogram& histogram, HistogramMode mode,
                                     QSizeF frame);

    explicit HistogramPlot(QWidget* parent = nullptr);

    void setHistogram(std::shared_ptr<const PreviewHistogram> histogram, HistogramMode mode);
    const std::shared_ptr<const PreviewHistogram>& histogram() const noexcept { return histogram_; }
    HistogramMode mode() const noexcept { return mode_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<const PreviewHistogram> histogram_;
    HistogramMode mode_ = HistogramMode::rgb;
};

} // namespace zorvik::app
