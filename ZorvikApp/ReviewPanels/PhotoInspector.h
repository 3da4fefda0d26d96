#pragma once

#include "ZorvikApp/ReviewPanels/ReviewPanelServices.h"
#include "ZorvikApp/ViewKit/ViewTask.h"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QScrollArea;

namespace zorvik::app {

class HistogramPanel;
class PhotoFileInfoView;
class TabStore;
class WholeText;

// The details popover of a tab's current photo: file name, camera and ISO,
// the histogram panel, the overlay switches (detail mode only), the file
// information card, the exposure verdict and, last, a notice for a decision
// left in conflict by the legacy import. Everything it changes is the tab's
// snapshot, so the switches, the card's expansion and the scroll offset
// outlive the popover. A new instance is made at every opening; it scrolls
// back to the saved offset, saving nothing until it arrived there or the
// user took hold. Main thread.
class PhotoInspector final : public QWidget {
public:
    static constexpr int popoverWidth = 300;
    static constexpr int popoverHeight = 420;

    // "Normal", "Review", "Possible issue" for "good", "suspect", "bad"
    // exactly; "Pending analysis" for anything else.
    static std::string exposure(std::string_view verdict, bool english);
    // Camera model and "ISO n", joined by " · ", leaving out an empty model
    // and an ISO below 1 (the catalogue's 0 means the file gave none; it
    // read "ISO 0", which no camera shoots at).
    static std::string captureLine(std::string_view cameraModel, std::int64_t iso);

    PhotoInspector(const ReviewPanelServices& services, std::shared_ptr<TabStore> tab,
                   QWidget* parent = nullptr);
    ~PhotoInspector() override;

    // Scroll state, for tests.
    bool restoring() const noexcept { return restoring_; }
    std::optional<double> restoreTarget() const noexcept { return restoreTarget_; }
    double measuredOffset() const noexcept { return measured_; }

    QScrollArea& scrollArea() const noexcept { return *scroll_; }
    QLabel& placeholder() const noexcept { return *placeholder_; }
    WholeText& fileName() const noexcept { return *fileName_; }
    QLabel& capture() const noexcept { return *capture_; }
    QCheckBox& clarityOverlay() const noexcept { return *clarityOverlay_; }
    QCheckBox& faceBoxes() const noexcept { return *faceBoxes_; }
    HistogramPanel& histogram() const noexcept { return *histogram_; }
    PhotoFileInfoView& fileInfo() const noexcept { return *fileInfo_; }
    QLabel& exposureLabel() const noexcept { return *exposure_; }
    QWidget& conflictNotice() const noexcept { return *conflict_; }
    // The items of the column in order, the hidden ones left out.
    std::vector<QWidget*> shownItems() const;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Metrics {
        double offset = 0;
        double maximum = 0;
        friend bool operator==(const Metrics&, const Metrics&) = default;
    };

    static Task<void> restore(PhotoInspector* inspector);
    void refresh();
    void measure();
    void userTookHold();
    void saveOffset(double offset);

    const ReviewPanelServices& services_;
    const std::shared_ptr<TabStore> tab_;

    bool restoring_ = true;
    std::optional<double> restoreTarget_;
    double measured_ = 0;
    std::optional<Metrics> metrics_;
    std::uint64_t builtGeneration_ = 0;
    bool restoreStarted_ = false;

    QScrollArea* scroll_;
    QWidget* column_;
    QLabel* placeholder_;
    WholeText* fileName_;
    QLabel* capture_;
    QWidget* firstDivider_;
    HistogramPanel* histogram_;
    QWidget* secondDivider_;
    QCheckBox* clarityOverlay_;
    QCheckBox* faceBoxes_;
    PhotoFileInfoView* fileInfo_;
    QLabel* exposure_;
    QWidget* exposureRow_;
    QWidget* conflict_;
    QLabel* conflictText_;
    ViewTask task_;
};

} // namespace zorvik::app
