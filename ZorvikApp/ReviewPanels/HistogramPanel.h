#pragma once

#include "ZorvikApp/Analysis/PhotoHistogramState.h"
#include "ZorvikApp/ReviewPanels/ReviewPanelServices.h"
#include "ZorvikApp/ViewKit/ViewTask.h"

#include "ZorvikCore/Caches/AssetReadRequest.h"

#include <QWidget>

#include <memory>
#include <optional>

class QButtonGroup;
class QLabel;
class QToolButton;

namespace zorvik::app {

class HistogramPlot;
class TabStore;

// The details popover's collapsible "Preview histogram": the tab's current
// photo counted on its 2048-pixel preview, one luminance curve or red, green
// and blue curves, or a plain statement that none can be shown. Expanded and
// mode are the tab's snapshot fields. A histogram is asked for only while the
// section is expanded, the tab active (or restoring) and the photo readable,
// and let go as soon as one of these stops or the panel is hidden. Main
// thread.
class HistogramPanel final : public QWidget {
public:
    enum class Content { plot, unavailable, loading };

    HistogramPanel(const ReviewPanelServices& services, std::shared_ptr<TabStore> tab,
                   QWidget* parent = nullptr);
    ~HistogramPanel() override;

    // The request a histogram is wanted for, and the histogram to draw now.
    std::optional<AssetReadRequest> demand() const;
    std::shared_ptr<const PreviewHistogram> value() const;
    // What the expanded section shows.
    Content content() const;
    const PhotoHistogramState& state() const noexcept { return *state_; }

    QToolButton& header() const noexcept { return *header_; }
    QToolButton& luminanceButton() const noexcept { return *luminance_; }
    QToolButton& rgbButton() const noexcept { return *rgb_; }
    HistogramPlot& plot() const noexcept { return *plot_; }
    QLabel& caption() const noexcept { return *caption_; }
    QWidget& unavailableLabel() const noexcept { return *unavailable_; }
    QWidget& loadingLabel() const noexcept { return *loading_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void load();

    const ReviewPanelServices& services_;
    const std::shared_ptr<TabStore> tab_;
    const std::shared_ptr<PhotoHistogramState> state_;
    std::optional<std::optional<AssetReadRequest>> loaded_;

    QToolButton* header_;
    QWidget* body_;
    QWidget* modes_;
    QButtonGroup* group_;
    QToolButton* luminance_;
    QToolButton* rgb_;
    HistogramPlot* plot_;
    QLabel* caption_;
    QWidget* unavailable_;
    QLabel* unavailableText_;
    QWidget* loading_;
    QLabel* loadingText_;
    ViewTask task_;
};

} // namespace zorvik::app
